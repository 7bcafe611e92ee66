// The library's printf and the number conversions under it.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <string>

#include "assertrecorder.h"
#include "tollix/string/str.h"

namespace {

using Tollix::Char;
using Tollix::WChar;
namespace Str = Tollix::Str;

// Formats into a roomy buffer and checks that the returned length is the
// length of the text written.
std::string F(const char* format, ...) {
  char buffer[512];
  // The fill leaves no stray zero byte, so strlen stops only at a terminator that VPrintf wrote; a
  // zeroed buffer would hide a missing one.
  std::memset(buffer, 'Z', sizeof(buffer));
  va_list args;
  va_start(args, format);
  const int n = Str::VPrintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // VPrintf returns the full length even when the text is cut, so this equality holds only for
  // results of at most 511 characters. Longer cases must call Printf directly with a buffer of
  // their own.
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buffer)) << "format " << format;
  return buffer;
}

// The sign counts towards the width, and zero padding goes between sign and digits: -42 in width 5
// gives two spaces and "-42", or "-0042".
TEST(FormatTest, IntegerFlagsWidthAndPrecision) {
  EXPECT_EQ(F("%5d", -42), "  -42");
  EXPECT_EQ(F("%05d", -42), "-0042");
  EXPECT_EQ(F("%-5d|", -42), "-42  |");
  EXPECT_EQ(F("%+d", 0), "+0");
  EXPECT_EQ(F("% d", 7), " 7");
  EXPECT_EQ(F("%+ d|% +d", 7, 7), "+7|+7");  // '+' wins over ' ' in any order
  EXPECT_EQ(F("%+u", 7u), "7");              // the sign flags are for d only
  EXPECT_EQ(F("%.0d", 0), "");
  // A zero value with precision 0 has no digits, and '#' adds no prefix to zero, so both
  // conversions leave only the bar.
  EXPECT_EQ(F("%.0x|%#.0x", 0u, 0u), "|");
  EXPECT_EQ(F("%.3d", 7), "007");
  // Precision counts digits only. The sign comes on top, which makes four characters here.
  EXPECT_EQ(F("%.3d", -7), "-007");
  // '0' fills the width even when a precision is given.
  EXPECT_EQ(F("%08.3d", -7), "-0000007");
  // '-' overrides '0': the padding moves to the right and becomes spaces, since zeros after the 5
  // would change the number.
  EXPECT_EQ(F("%-08d|", 5), "5       |");
  EXPECT_EQ(F("%i %u %o", -3, 4000000000u, 8u), "-3 4000000000 10");
  EXPECT_EQ(F("%'d", 1234567), "1234567");  // the apostrophe is accepted and ignored
  // A negative '*' width means left alignment in its absolute value, so -4 pads the 2 to four
  // characters on the right.
  EXPECT_EQ(F("%*d|%*d|", 4, 1, -4, 2), "   1|2   |");
  // A negative '*' precision counts as none given, so the 2 gets no leading zeros.
  EXPECT_EQ(F("%.*d|%.*d", 3, 1, -1, 2), "001|2");
  // 70000 does not fit in 16 bits. Narrowing to short, as the C library does, would print 4464.
  EXPECT_EQ(F("%hd", 70000), "70000");  // h is read as int
}

TEST(FormatTest, IntegerRadixAndAlternateForms) {
  EXPECT_EQ(F("%#x", 255u), "0xff");
  EXPECT_EQ(F("%#X", 255u), "0XFF");
  EXPECT_EQ(F("%#x", 0u), "0");
  EXPECT_EQ(F("%#o", 8u), "010");
  EXPECT_EQ(F("%#o", 0u), "0");
  // Octal differs from hex here: '#' guarantees a leading zero, so a zero value still prints one
  // digit at precision 0.
  EXPECT_EQ(F("%#.0o", 0u), "0");
  // 8 is "10" in octal and precision 4 makes it "0010". That already starts with a zero, so '#'
  // adds none.
  EXPECT_EQ(F("%#.4o", 8u), "0010");
  EXPECT_EQ(F("%X", 0xabcdefu), "ABCDEF");
  // The prefix counts towards the width. Spaces go before "0x", but zeros go between it and the
  // digits.
  EXPECT_EQ(F("%#8x|%#08x", 255u, 255u), "    0xff|0x0000ff");
  EXPECT_EQ(F("%x", 0xFFFFFFFFu), "ffffffff");
}

TEST(FormatTest, PointersPrintSixteenUpperCaseDigits) {
  EXPECT_EQ(F("%p", reinterpret_cast<void*>(0x1234)), "0000000000001234");
  EXPECT_EQ(F("%p", reinterpret_cast<void*>(0xABCDEF0123456789ull)), "ABCDEF0123456789");
  EXPECT_EQ(F("%p", static_cast<void*>(nullptr)), "0000000000000000");
  // The sixteen digits are fixed, so width 20 adds four spaces, and '#' brings no "0x".
  EXPECT_EQ(F("%#20p|", reinterpret_cast<void*>(0xff)), "    00000000000000FF|");
}

// 'l' reads a long (64-bit here) and 'll' a 64-bit value; D, O and U mean
// ld, lo and lu.
TEST(FormatTest, LengthModifiersReadTheirWholeArgument) {
  // The magnitude of LONG_MIN does not fit in a signed long, so negating it as a signed value
  // would overflow.
  EXPECT_EQ(F("%ld", LONG_MIN), "-9223372036854775808");
  EXPECT_EQ(F("%ld", LONG_MAX), "9223372036854775807");
  EXPECT_EQ(F("%lu", ULONG_MAX), "18446744073709551615");
  EXPECT_EQ(F("%lld", LLONG_MIN), "-9223372036854775808");
  EXPECT_EQ(F("%llx", 0x123456789abcdefull), "123456789abcdef");
  // These values need more than 32 bits; reading only the low half of 5000000000 would print
  // 705032704.
  EXPECT_EQ(F("%D|%U|%O", -5000000000L, 5000000000UL, 8UL), "-5000000000|5000000000|10");
  // The argument after a 64-bit one is read from the right place.
  EXPECT_EQ(F("%lld %d", 1ll << 40, 7), "1099511627776 7");
  EXPECT_EQ(F("%d", INT_MIN), "-2147483648");
}

TEST(FormatTest, FloatsAreFixedPoint) {
  EXPECT_EQ(F("%f", 1.5), "1.5");
  EXPECT_EQ(F("%.3f", 1.5), "1.500");
  EXPECT_EQ(F("%f", 2.0), "2.0");
  EXPECT_EQ(F("%g", 0.125), "0.125");
  // The amount added before truncation is small: 1.236 must stay below 1.24, yet 1.999 must reach
  // 2.00. At two decimals it therefore lies between about 0.001 and 0.004.
  EXPECT_EQ(F("%.2f", 1.236), "1.23");  // truncated, not rounded
  EXPECT_EQ(F("%.2f", 1.999), "2.00");  // the added half unit carries it
  EXPECT_EQ(F("%.0f", 2.5), "2");
  EXPECT_EQ(F("%f", 0.0), "0.0");
  EXPECT_EQ(F("%F", 123456789.25), "123456789.25");
  EXPECT_EQ(F("%f", 1e20), "100000000000000000000.0");  // no exponent form
  // With no precision given, at most eight decimals are produced and trailing zeros are dropped,
  // though one digit stays after the point, as in "2.0".
  EXPECT_EQ(F("%g", 1.0 / 3.0), "0.33333333");
  EXPECT_EQ(F("%.3g", 2.0), "2.0");  // g always drops trailing zeros
  // The whole part is 0 and cannot carry a sign, so the minus has to come from the number itself.
  EXPECT_EQ(F("%f", -0.25), "-0.25");
}

TEST(FormatTest, FloatSignAndPadding) {
  EXPECT_EQ(F("%8.2f", -1.5), "   -1.50");
  EXPECT_EQ(F("%08.2f", -1.5), "-0001.50");
  EXPECT_EQ(F("%-8.2f|", -1.5), "-1.50   |");
  // Unlike %+d, which prints "+0", a floating zero gets no plus sign.
  EXPECT_EQ(F("%+f", 0.0), "0.0");
  EXPECT_EQ(F("%+f", 2.5), "+2.5");
  EXPECT_EQ(F("% f", 2.5), " 2.5");
  EXPECT_EQ(F("%+08.1f", 2.5), "+00002.5");
}

TEST(FormatTest, FloatSpecialValues) {
  EXPECT_EQ(F("%f", 1e70), "toobig");
  EXPECT_EQ(F("%f", -1e70), "-toobig");
  EXPECT_EQ(F("%f", std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(F("%f", -std::numeric_limits<double>::infinity()), "-inf");
  // Positive infinity carries its plus even without the '+' flag, while NaN has no sign at all.
  EXPECT_EQ(F("%f", std::numeric_limits<double>::infinity()), "+inf");
  // The width applies to the special texts too: "-toobig" has seven characters, so one space is
  // added.
  EXPECT_EQ(F("%8f|", -1e70), " -toobig|");
}

TEST(FormatTest, VectorsQuaternionsAndMatrices) {
  const float v3[3] = {1.0f, 2.5f, -3.0f};
  const double d3[3] = {1.0, 2.5, -3.0};
  const float v2[2] = {1.0f, 2.0f};
  // The last letter picks the element type, f for float and d for double, and must match the array
  // passed. It also sets the default style: six fixed decimals for f, trailing zeros dropped for
  // d.
  EXPECT_EQ(F("%v3f", v3), "1.000000 2.500000 -3.000000");
  EXPECT_EQ(F("%v3d", d3), "1.0 2.5 -3.0");
  // Width and precision apply to each element, and a single space separates them: " 1.0", a space,
  // then " 2.0".
  EXPECT_EQ(F("%4.1v2f", v2), " 1.0  2.0");
  const double q[4] = {0.5, 0.25, 0.0, 1.0};
  EXPECT_EQ(F("%qd", q), "0.5 0.25 0.0 1.0");

  // Stored row by row, printed column by column.
  const float m22[4] = {1, 2, 3, 4};
  EXPECT_EQ(F("%.0m22f", m22), "1 3 2 4");
  double m33[9], m34[12], m44[16];
  // Each element holds its own index, so the printed numbers show directly in which order the
  // memory was read.
  for (int i = 0; i < 16; ++i) {
    if (i < 9) m33[i] = i;
    if (i < 12) m34[i] = i;
    m44[i] = i;
  }
  EXPECT_EQ(F("%.0m33d", m33), "0 3 6 1 4 7 2 5 8");
  // The steps of 3 show that m34 is held as four rows of three, so each printed column has four
  // elements.
  EXPECT_EQ(F("%.0m34d", m34), "0 3 6 9 1 4 7 10 2 5 8 11");
  EXPECT_EQ(F("%.0m44d", m44), "0 4 8 12 1 5 9 13 2 6 10 14 3 7 11 15");
}

TEST(FormatTest, MalformedVectorsPrintNothingAndTakeNoArgument) {
  const float v[4] = {1, 2, 3, 4};
  // The broken specifier is swallowed up to the character that makes it invalid or ends it, and
  // the rest prints as text. The 7 must still reach %d, which fails if the vector took an
  // argument.
  EXPECT_EQ(F("[%v5f]%d", 7), "[f]7");
  EXPECT_EQ(F("[%v3x]%d", 7), "[x]7");
  EXPECT_EQ(F("[%m23f]%d", 7), "[f]7");
  EXPECT_EQ(F("[%qz]%d", 7), "[z]7");
  EXPECT_EQ(F("[%.0v4f]", v), "[1 2 3 4]");
  // The format ends inside the specifier, so parsing must stop at the terminator and not step over
  // it.
  EXPECT_EQ(F("%m2"), "");
}

TEST(FormatTest, TextAndOtherConversions) {
  EXPECT_EQ(F("%k"), "k");
  EXPECT_EQ(F("%5k|"), "k|");  // width ignored
  EXPECT_EQ(F("%n|"), "n|");   // no conversion writes through a pointer
  EXPECT_EQ(F("abc%"), "abc");
  EXPECT_EQ(F("abc%-08"), "abc");
  EXPECT_EQ(F("%%"), "%");
  // The percent sign obeys width and '-' like a one-character text.
  EXPECT_EQ(F("%3%|%-3%|"), "  %|%  |");
  EXPECT_EQ(F("%s|", static_cast<const char*>(nullptr)), "|");
  EXPECT_EQ(F("%.3s", "abcdef"), "abc");
  EXPECT_EQ(F("%.10s", "ab"), "ab");
  EXPECT_EQ(F("%6s|%-6s|", "ab", "cd"), "    ab|cd    |");
  EXPECT_EQ(F("%06s", "ab"), "    ab");  // '0' does not pad text
  // The argument arrives as an int and only its low byte is kept, so 0x100 + 'y' prints 'y'.
  EXPECT_EQ(F("%c%c", 'x', 0x100 + 'y'), "xy");
  EXPECT_EQ(F("%03c", 'x'), "  x");
  EXPECT_EQ(F("%.*s", 2, "abc"), "ab");
}

TEST(FormatTest, TruncationKeepsTheFullLength) {
  char buffer[4];
  std::memset(buffer, 'Z', sizeof(buffer));
  // As with snprintf, a result not smaller than the buffer size tells the caller that the text was
  // cut.
  EXPECT_EQ(Str::Printf(buffer, 4, "%s", "0123456789"), 10);
  EXPECT_STREQ(buffer, "012");

  // Every piece is cut where the buffer ends.
  char small[6];
  // The full text is "ab   42xy", nine characters. Five fit beside the terminator, so the cut
  // falls between the padding and the digits.
  EXPECT_EQ(Str::Printf(small, sizeof(small), "ab%5dxy", 42), 9);
  EXPECT_STREQ(small, "ab   ");
  EXPECT_EQ(Str::Printf(small, sizeof(small), "%.3f|%d", 1.5, 7), 7);
  EXPECT_STREQ(small, "1.500");

  // Size 0 only measures; the buffer may be null.
  EXPECT_EQ(Str::Printf(static_cast<char*>(nullptr), 0, "%d-%s", 1234, "abc"), 8);
  char untouched[2] = {'Q', 'Q'};
  // Size 0 must not write even a terminator, which the 'Q' in the first element proves.
  EXPECT_EQ(Str::Printf(untouched, 0, "abc"), 3);
  EXPECT_EQ(untouched[0], 'Q');
  // Size 1 holds only the terminator.
  EXPECT_EQ(Str::Printf(untouched, 1, "abc"), 3);
  EXPECT_EQ(untouched[0], '\0');
  EXPECT_EQ(untouched[1], 'Q');
  EXPECT_EQ(Str::Printf(buffer, 4, static_cast<const char*>(nullptr)), 0);
}

TEST(FormatTest, WideFormsFollowTheSameRules) {
  WChar buffer[64];
  const WChar text[] = u"h\u00e9llo";
  // Lengths count 16-bit units, not bytes: 5 + 5 + 4 + 4 + 1 characters and four bars make 23.
  EXPECT_EQ(Str::Printf(buffer, 64, u"%s|%5d|%#x|%.2f|%c", text, -42, 255u, 1.236, 0x263A), 23);
  EXPECT_EQ(std::u16string(buffer), u"h\u00e9llo|  -42|0xff|1.23|\u263A");
  const float v[2] = {1.0f, 2.0f};
  Str::Printf(buffer, 64, u"%.1v2f", v);
  EXPECT_EQ(std::u16string(buffer), u"1.0 2.0");
  EXPECT_EQ(Str::Printf(buffer, 3, u"%s", text), 5);
  EXPECT_EQ(std::u16string(buffer), u"h\u00e9");
}

TEST(FormatTest, PrecisionBeyondSixtyFourIsReportedAndClamped) {
  tollix_test::AssertRecorder asserts;
  const std::string text = F("%.70f", 0.5);
  // The recorder is asked for the asserted expression as text, so renaming anything inside that
  // expression in the library means changing this string too.
  EXPECT_TRUE(asserts.Saw("(U32)Precision < TOLLIX_ARRAY_NELEMENT(Private::g_powerMap)"));
  // Of the 70 decimals asked for, 64 are printed: the 5 and 63 zeros.
  EXPECT_EQ(text, "0.5" + std::string(63, '0'));
}

TEST(NumberToTextTest, RadixConversions) {
  char buffer[80];
  EXPECT_STREQ(Str::U32ToString(255, buffer, sizeof(buffer), 16), "ff");
  EXPECT_STREQ(Str::S32ToString(-255, buffer, sizeof(buffer), 2), "-11111111");
  EXPECT_STREQ(Str::U8ToString(0x1FF, buffer, sizeof(buffer), 10), "255");
  EXPECT_STREQ(Str::U64ToString(35, buffer, sizeof(buffer), 36), "z");
  EXPECT_STREQ(Str::S64ToString(INT64_MIN, buffer, sizeof(buffer), 10), "-9223372036854775808");
  // Radix 2 gives the longest text: a sign, 64 digits and the terminator need 66 characters.
  EXPECT_STREQ(Str::S64ToString(INT64_MIN, buffer, sizeof(buffer), 2),
               "-1000000000000000000000000000000000000000000000000000000000000000");
  EXPECT_STREQ(Str::S32ToString(INT_MIN, buffer, sizeof(buffer), 16), "-80000000");
  // Despite the 32 in its name, the function takes the whole range of long and does not narrow its
  // argument.
  EXPECT_STREQ(Str::S32ToString(LONG_MIN, buffer, sizeof(buffer), 10), "-9223372036854775808");

  // Cut to bufferSize - 1, the most significant digits kept.
  char two[2] = {'Q', 'Q'};
  EXPECT_STREQ(Str::U32ToString(255, two, 2, 16), "f");
  char one[1] = {'Q'};
  // Unlike Printf, size 1 writes nothing here, not even a terminator, so the caller cannot read
  // the buffer as text.
  Str::U32ToString(255, one, 1, 16);
  EXPECT_EQ(one[0], 'Q');
  char four[4];
  // The sign uses up one of the three places, leaving room for two digits.
  EXPECT_STREQ(Str::S32ToString(-12345, four, 4, 10), "-12");

  WChar wide[8];
  Str::U32ToString(0xBEEF, wide, 8, 16);
  EXPECT_EQ(std::u16string(wide), u"beef");
}

TEST(NumberToTextTest, BadRadixIsReported) {
  tollix_test::AssertRecorder asserts;
  char buffer[8] = "keep";
  Str::U32ToString(5, buffer, sizeof(buffer), 1);
  EXPECT_TRUE(asserts.Saw("radix > 1", "Cannot convert in base smaller than 2 (binary)"));
  EXPECT_STREQ(buffer, "keep");
  // Cleared so that the count of 1 below belongs to radix 37 alone; 36 is the largest radix, with
  // 'z' as its last digit.
  asserts.Clear();
  Str::U32ToString(5, buffer, sizeof(buffer), 37);
  EXPECT_EQ(asserts.Count(), 1u);
  EXPECT_STREQ(buffer, "keep");
}

TEST(NumberToTextTest, FixedPointConversion) {
  char buffer[80];
  // The last argument keeps trailing zeros up to the precision when true and drops them when
  // false.
  EXPECT_STREQ(Str::F64ToString(1.5, buffer, sizeof(buffer), 6, true), "1.500000");
  EXPECT_STREQ(Str::F64ToString(1.5, buffer, sizeof(buffer), 6, false), "1.5");
  EXPECT_STREQ(Str::F64ToString(-0.75, buffer, sizeof(buffer), 2, false), "-0.75");
  // Precision 0 adds 0.1 before truncating.
  EXPECT_STREQ(Str::F64ToString(9.85, buffer, sizeof(buffer), 0, false), "9");
  // 9.95 + 0.1 is 10.05 and truncates to 10, while 9.85 + 0.1 is 9.95 and stays at 9.
  EXPECT_STREQ(Str::F64ToString(9.95, buffer, sizeof(buffer), 0, false), "10");
  EXPECT_STREQ(Str::F64ToString(0.5, buffer, sizeof(buffer), 64, false), "0.5");

  // Too little room gives an empty text.
  char small[8];
  // "1.25" needs five characters with its terminator, and a minus sign needs one more. A number
  // that does not fit is never cut, since a shortened one would read as a different value.
  EXPECT_STREQ(Str::F64ToString(1.25, small, 4, 2, true), "");
  EXPECT_STREQ(Str::F64ToString(1.25, small, 5, 2, true), "1.25");
  EXPECT_STREQ(Str::F64ToString(-1.25, small, 5, 2, true), "");
  EXPECT_STREQ(Str::F64ToString(-1.25, small, 6, 2, true), "-1.25");
  EXPECT_STREQ(Str::F64ToString(0.5, small, 3, 1, true), "");
  EXPECT_STREQ(Str::F64ToString(0.5, small, 4, 1, true), "0.5");
  // Special texts need their whole size, else nothing is written.
  std::strcpy(small, "keep");
  Str::F64ToString(std::nan(""), small, 3, 2, true);
  EXPECT_STREQ(small, "keep");
  EXPECT_STREQ(Str::F64ToString(std::nan(""), small, 4, 2, true), "nan");
  std::strcpy(small, "keep");
  Str::F64ToString(1e65, small, 6, 2, true);
  EXPECT_STREQ(small, "keep");
  // The minus sign is left out here, so seven characters are enough; %f prints "-toobig" for such
  // a value.
  EXPECT_STREQ(Str::F64ToString(-1e65, small, 7, 2, true), "toobig");
}

TEST(NumberToTextTest, ByteSizes) {
  char buffer[32];
  // The width covers only the number, and the unit letter goes between the suffix's space and its
  // B: 1536 / 1024 = 1.5.
  EXPECT_STREQ(Str::FormatByteSize(buffer, sizeof(buffer), 1536, " B", 6), "   1.5 KB");
  EXPECT_STREQ(Str::FormatByteSize(buffer, sizeof(buffer), 1024, " B", 6), "     1 KB");
  EXPECT_STREQ(Str::FormatByteSize(buffer, sizeof(buffer), 1000, nullptr, 6), "  1000");
  EXPECT_STREQ(Str::FormatByteSize(buffer, sizeof(buffer), 3ull << 30, "B", 0), "3GB");
  // 1 << 49 is half of 1 << 50, hence the .5.
  EXPECT_STREQ(Str::FormatByteSize(buffer, sizeof(buffer), (5ull << 50) + (1ull << 49), "B", 0), "5.5PB");
  EXPECT_STREQ(Str::FormatByteSize(buffer, sizeof(buffer), 0, "B", 0), "0B");
  char small[5];
  EXPECT_STREQ(Str::FormatByteSize(small, sizeof(small), 1536, " B", 6), "   1");
}

}  // namespace
