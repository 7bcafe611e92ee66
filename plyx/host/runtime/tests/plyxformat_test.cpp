// The player's formatter and its number conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "plyx/host/runtime/plyxformat.h"

namespace plyx {
namespace {

// Formats twice, first only measuring with a null buffer and then writing, and expects both passes
// to report the same length. That length must also equal the distance to the first 0, so results
// have to stay below 512 characters and hold no embedded 0.
std::string Fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[512];
  va_list copy;
  // The measuring pass uses up its list, so the writing pass needs the original untouched.
  va_copy(copy, args);
  const int32_t measured = PlyxVFormat(nullptr, 0, format, copy);
  va_end(copy);
  const int32_t n = PlyxVFormat(buffer, sizeof buffer, format, args);
  va_end(args);
  EXPECT_EQ(measured, n) << format;
  EXPECT_EQ(static_cast<size_t>(n), std::string(buffer).size()) << format;
  return buffer;
}

// Several expectations differ from the C library's printf: %f without a precision gives "1.5", a
// null %s prints nothing and padding goes between sign and digits, so -1.5 with %6.1f is "-  1.5",
// six characters in all.
TEST(PlyxFormatTest, Directives) {
  const float v3[3] = {1, 2, 3};
  const double d3[3] = {1, 2, 3};
  // Matrix elements are taken by column: {1, 2, 3, 4} prints as 1 3 2 4.
  const float m22[4] = {1, 2, 3, 4};
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {Fmt("%5d|%-5d|%05d", 42, 42, 42), "   42|42   |00042"},
      {Fmt("%+d", 0), "+0"},
      {Fmt("% d", 5), " 5"},
      {Fmt("%05d", -42), "-0042"},
      {Fmt("%d %ld %lld", INT32_MIN, static_cast<long>(INT32_MIN), -5LL), "-2147483648 -2147483648 -5"},
      {Fmt("%x|%#X|%#x", 255, 255, 0), "ff|0XFF|0"},
      {Fmt("%o|%#o|%u", 8, 8, 4000000000u), "8|08|4000000000"},
      {Fmt("%.0d|%.3d", 0, 7), "|007"},
      {Fmt("%p", reinterpret_cast<void*>(0x1234)), "00001234"},
      {Fmt("%p", reinterpret_cast<void*>(0x12345678ABull)), "00000012345678AB"},
      {Fmt("%f", 1.5), "1.5"},
      {Fmt("%.3f", 1.5), "1.500"},
      {Fmt("%f", 2.0), "2.0"},
      {Fmt("%g", 0.1), "0.1"},
      {Fmt("%f", 1e70), "toobig"},
      {Fmt("%f", -1e70), "-toobig"},
      {Fmt("%f", -std::numeric_limits<double>::infinity()), "-inf"},
      {Fmt("%6.1f", -1.5), "-  1.5"},
      {Fmt("%06.1f", -1.5), "-001.5"},
      {Fmt("%+.1f|%.1f", 2.5, 2.25), "+2.5|2.2"},  // digits after the offset are cut
      {Fmt("%.2s|%s|%5s|%-3s|", "abc", static_cast<const char*>(nullptr), "ab", "x"), "ab||   ab|x  |"},
      {Fmt("%*d|%-*d|%.*f", 4, 1, -4, 2, 2, 1.0), "   1|2   |1.00"},
      {Fmt("%5%|%n"), "    %|n"},
      {Fmt("%v3f", v3), "1.000000 2.000000 3.000000"},
      {Fmt("%v3d", d3), "1.0 2.0 3.0"},
      {Fmt("%m22f", m22), "1.000000 3.000000 2.000000 4.000000"},
      {Fmt("end%"), "end"},
      {Fmt("%.70f", 0.0), "0." + std::string(64, '0')},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(PlyxFormatTest, CutTextsReportTheirFullLength) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  // The result is the full length 6, although only three characters and the terminator fit.
  EXPECT_EQ(PlyxFormat(buffer, sizeof buffer, "%s", "abcdef"), 6);
  EXPECT_STREQ(buffer, "abc");
  // A 0 character counts as one written character, which the length check in Fmt could not accept.
  EXPECT_EQ(PlyxFormat(buffer, 4, "%c", 0), 1);
  EXPECT_EQ(PlyxFormat(nullptr, 0, "%d-%d", 10, 20), 5);
  EXPECT_EQ(PlyxFormat(buffer, 4, nullptr), 0);
  EXPECT_STREQ(buffer, "");
  // Absurd widths are capped instead of overflowing.
  EXPECT_EQ(PlyxFormat(buffer, 4, "%99999999999999d", 1), 1 << 20);
  EXPECT_STREQ(buffer, "   ");
  // A negative * width means left alignment, so the digit comes first. INT32_MIN has no positive
  // 32-bit counterpart, which makes it the edge case.
  EXPECT_EQ(PlyxFormat(buffer, 4, "%*d", INT32_MIN, 7), 1 << 20);
  EXPECT_STREQ(buffer, "7  ");
  char one[1] = {'x'};
  EXPECT_EQ(PlyxFormat(one, 1, "abc"), 3);
  EXPECT_EQ(one[0], 0);
}

TEST(PlyxFormatTest, WideTwinFormatsUtf16) {
  char16_t buffer[64];
  // 13 units for the braces and their content, then " 7", a space with the single unit 0x20AC, and
  // " AB": 13 + 2 + 2 + 3 = 20.
  EXPECT_EQ(PlyxFormatW(buffer, 64, u"{PLYXLOC:%s} %d %c %X", u"KEY", 7, 0x20AC, 0xABu), 20);
  EXPECT_EQ(std::u16string(buffer), u"{PLYXLOC:KEY} 7 \u20AC AB");
  char16_t small[5];
  EXPECT_EQ(PlyxFormatW(small, 5, u"%f", 12.25), 5);
  EXPECT_EQ(std::u16string(small), u"12.2");
}

TEST(PlyxFormatTest, NumberConversions) {
  char b[80];
  EXPECT_EQ(PlyxIntToText(-255, b, sizeof b, 16), 3);
  EXPECT_STREQ(b, "-ff");
  EXPECT_EQ(PlyxUInt64ToText(UINT64_MAX, b, sizeof b, 10), 20);
  EXPECT_STREQ(b, "18446744073709551615");
  EXPECT_EQ(PlyxInt64ToText(INT64_MIN, b, sizeof b, 10), 20);
  EXPECT_STREQ(b, "-9223372036854775808");
  // Integers are cut to the room there is and the count written is returned: size 4 holds three
  // digits and the terminator.
  EXPECT_EQ(PlyxUIntToText(123456, b, 4, 10), 3);
  EXPECT_STREQ(b, "123");
  b[0] = 'x';
  EXPECT_EQ(PlyxUIntToText(5, b, 1, 10), 0);
  // Only the low 8 bits count: 0x1FF becomes 255.
  EXPECT_EQ(PlyxByteToText(0x1FF, b, sizeof b, 10), 3);
  EXPECT_STREQ(b, "255");
  EXPECT_EQ(PlyxDoubleToText(std::nan(""), b, 4, 6, false), 3);
  EXPECT_STREQ(b, "nan");
  // "nan" needs four bytes with its terminator; a floating-point text that does not fit gives 0
  // instead of a cut text.
  EXPECT_EQ(PlyxDoubleToText(std::nan(""), b, 3, 6, false), 0);
  EXPECT_EQ(PlyxDoubleToText(123.0, b, 5, 2, true), 0);  // no room for 123.00
  EXPECT_EQ(PlyxDoubleToText(0.25, b, sizeof b, 2, true), 4);
  EXPECT_STREQ(b, "0.25");
  // A 1 followed by 64 zeros makes 65 digits.
  EXPECT_EQ(PlyxDoubleToText(1e64, b, sizeof b, 0, false), 65);
}

}  // namespace
}  // namespace plyx
