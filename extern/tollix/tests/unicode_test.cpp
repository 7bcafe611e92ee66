// Number parsing and printing for the serializers, C-string search and
// comparison, reallocation, and the Unicode encoding-form converters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "assertrecorder.h"
#include "tollix/core/initializer.h"
#include "tollix/memory/memalloc.h"
#include "tollix/string/textconvert.h"
#include "tollix/string/unicode.h"

namespace {

namespace Str = Tollix::Str;
namespace Utf = Tollix::Utf;

// Checks Tollix's number parsing and printing, its C-string search and comparison, its
// reallocation, and its UTF-8, UTF-16 and UTF-32 converters against fixed expected results. The
// number tests check the value written and often the end pointer too, and an AssertRecorder
// captures the library's assertions so that bad input can be checked by its message. The converter
// tests pass in source and target pointers and read progress from where the two come to rest. Bits
// exposes the raw pattern of a floating-point value, which is needed where == cannot tell the
// answer, as with NaN.
uint64_t Bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof(b));
  return b;
}
uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof(b));
  return b;
}

TEST(NumberTextTest, IntegerParsingSkipsSpacesTakesMinusAndWraps) {
  // Starting at 1 makes a written zero visible. In "  -12x" the end pointer passes two spaces, the
  // minus and two digits, so it rests on the x at offset 5. A plus sign is not accepted: parsing
  // stops on it and still stores 0.
  int8_t s8 = 1;
  const char* text = "  -12x";
  EXPECT_EQ(Str::ParseS8(text, &s8), text + 5);
  EXPECT_EQ(s8, -12);
  EXPECT_EQ(*Str::ParseS8("+12", &s8), '+');
  EXPECT_EQ(s8, 0);

  uint8_t u8 = 1;
  Str::ParseU8(" 12", &u8);
  EXPECT_EQ(u8, 0);  // no spaces for the unsigned forms
  Str::ParseU8("-3", &u8);
  EXPECT_EQ(u8, 0);
  // Overflow keeps the low bits instead of clamping: 300 - 256 = 44 here, and 70000 - 65536 = 4464
  // for the 16-bit form below.
  Str::ParseU8("300", &u8);
  EXPECT_EQ(u8, 44);

  int16_t s16 = 0;
  Str::ParseS16("70000", &s16);
  EXPECT_EQ(s16, 4464);
  int32_t s32 = 0;
  Str::ParseS32("-2147483648", &s32);
  EXPECT_EQ(s32, std::numeric_limits<int32_t>::min());
  int64_t s64 = 0;
  Str::ParseS64(" -9223372036854775807", &s64);
  EXPECT_EQ(s64, -9223372036854775807LL);
  uint64_t u64 = 0;
  Str::ParseU64("18446744073709551615", &u64);
  EXPECT_EQ(u64, std::numeric_limits<uint64_t>::max());
}

TEST(NumberTextTest, FloatParsing) {
  tollix_test::AssertRecorder asserts;
  struct Case {
    const char* text;
    double expected;
    // Counts the characters from the start of the text, leading spaces included, so "  -2.25xyz"
    // gives 7 and "12e+1," stops at the comma after 5.
    size_t consumed;
  };
  const Case cases[] = {
      {"1e3", 1000.0, 3},   {".5", 0.5, 2},          {"  -2.25xyz", -2.25, 7}, {"+7", 7.0, 2},
      {"2.5E-1", 0.25, 6}, {"0.1", 0.1, 3},         {"12e+1,", 120.0, 5},     {"-0.5e1", -5.0, 6},
  };
  for (const Case& c : cases) {
    // No row expects -1, so a parser that left the output untouched would fail the comparison.
    double v = -1;
    const char* end = Str::StringToF64(c.text, &v, -1022, 1023);
    EXPECT_EQ(v, c.expected) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
  }
  // Must come before the malformed inputs below, which raise assertions on purpose.
  EXPECT_EQ(asserts.Count(), 0u);

  double v = 0;
  Str::StringToF64("-inf", &v, -1022, 1023);
  EXPECT_TRUE(std::isinf(v) && v < 0);
  Str::StringToF64("inf", &v, -1022, 1023);
  EXPECT_TRUE(std::isinf(v) && v > 0);
  Str::StringToF64("nan", &v, -1022, 1023);
  // NaN compares unequal even to itself, so the pattern is checked instead: all bits set except
  // the sign. The float form below gives the same shape in 32 bits.
  EXPECT_EQ(Bits(v), 0x7FFFFFFFFFFFFFFFull);
  float f = 0;
  Str::StringToF32("nan", &f, -126, 127);
  EXPECT_EQ(Bits(f), 0x7FFFFFFFu);
  Str::StringToF32("0.1", &f, -126, 127);
  EXPECT_EQ(f, 0.1f);

  // The fraction is divided step by step: one ulp away from the nearest double.
  Str::StringToF64("0.000001", &v, -1022, 1023);
  EXPECT_NE(Bits(v), Bits(0.000001));
  // Neighbouring doubles near 0.000001 are about 2e-22 apart, so this tolerance allows for several
  // dozen steps, while the check above demands that the result is not the nearest double.
  EXPECT_NEAR(v, 0.000001, 1e-20);

  // Failing input still writes the output: no digits, an exponent above the upper bound and one
  // below the lower bound each store 0 and raise their own assertion. The bounds are the last two
  // arguments, so 1e-200 fails here against -126.
  Str::StringToF64("abc", &v, -1022, 1023);
  EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(asserts.Saw("num_digits != 0"));
  Str::StringToF64("1e2000", &v, -1022, 1023);
  EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(asserts.Saw("exponent <= MaxExponent"));
  Str::StringToF32("1e-200", &f, -126, 127);
  EXPECT_EQ(f, 0.0f);
  EXPECT_TRUE(asserts.Saw("exponent >= MinExponent"));
}

TEST(NumberTextTest, Printing) {
  tollix_test::AssertRecorder asserts;
  char buffer[64];
  EXPECT_STREQ(Str::S8ToString(-128, buffer, sizeof(buffer), 10), "-128");
  EXPECT_STREQ(Str::U16ToString(255, buffer, sizeof(buffer), 10), "255");
  // Negative numbers print as a minus and the magnitude in the given radix, not as two's
  // complement: 32768 is 8000 in base 16.
  EXPECT_STREQ(Str::S16ToString(-32768, buffer, sizeof(buffer), 16), "-8000");
  EXPECT_STREQ(Str::U16ToString(65535, buffer, sizeof(buffer), 2), "1111111111111111");
  // A size of 4 leaves room for three digits and the terminator, so the leading digits are the
  // ones kept.
  EXPECT_STREQ(Str::S16ToString(12345, buffer, 4, 10), "123");  // cut to the buffer
  // The known text shows that a size of 1 leaves the buffer wholly untouched; not even a
  // terminator is written.
  std::strcpy(buffer, "keep");
  Str::S8ToString(5, buffer, 1, 10);
  EXPECT_STREQ(buffer, "keep");
  Str::S8ToString(5, buffer, sizeof(buffer), 1);
  EXPECT_TRUE(asserts.Saw("radix > 1", "Cannot convert in base smaller than 2 (binary)"));

  struct Case {
    float value;
    uint32_t precision;
    const char* expected;
  };
  // With the last argument false, trailing zeros are dropped but one decimal stays, so 2.0f gives
  // "2.0"; precision 0 also drops the point. Extra digits are cut, not rounded: 0.0000015f prints
  // as "0.000001".
  const Case cases[] = {
      {1.5f, 6, "1.5"},        {2.0f, 6, "2.0"},   {-0.25f, 6, "-0.25"}, {0.0000015f, 6, "0.000001"},
      {0.1f, 6, "0.1"},        {100.0f, 0, "100"}, {1234.5f, 2, "1234.5"},
  };
  for (const Case& c : cases) EXPECT_STREQ(Str::F32ToString(c.value, buffer, 64, c.precision, false), c.expected);
  // True pads the fraction with zeros up to the full precision.
  EXPECT_STREQ(Str::F32ToString(2.0f, buffer, 64, 3, true), "2.000");
  EXPECT_STREQ(Str::F32ToString(std::numeric_limits<float>::quiet_NaN(), buffer, 64, 6, false), "nan");
  EXPECT_STREQ(Str::F32ToString(-std::numeric_limits<float>::infinity(), buffer, 64, 6, false), "-inf");
  EXPECT_STREQ(Str::F32ToString(123.0f, buffer, 5, 6, false), "");  // no room for the digits
}

TEST(NumberTextTest, SearchAndCompare) {
  const char* text = "aababc";
  // The attempt at offset 1 matches "ab" and then fails, so the search has to resume inside the
  // text it has already compared to find the match at offset 3.
  EXPECT_EQ(Str::FindString(text, "abc"), text + 3);
  EXPECT_EQ(Str::FindString(text, "aab"), text);
  EXPECT_EQ(Str::FindString(text, "abd"), nullptr);
  EXPECT_EQ(Str::FindString("ab", "abc"), nullptr);

  EXPECT_EQ(Str::CompareN("abcX", "abcY", 3), 0);
  EXPECT_EQ(Str::CompareN("abc", "abd", 3), -1);
  // A terminator ends the comparison before the count does, and the shorter string sorts first.
  // Two strings that end together are equal however large the count is.
  EXPECT_EQ(Str::CompareN("a", "ab", 5), -1);
  EXPECT_EQ(Str::CompareN("ab", "ab", 10), 0);
  // As a signed byte 0xE9 is -23, which sorts below 'a' at 97; an unsigned comparison would give
  // the opposite sign.
  EXPECT_EQ(Str::CompareN("\xE9", "a", 1), -1);  // signed bytes

  EXPECT_EQ(Str::CompareNoCase("Version", "VERSION"), 0);
  EXPECT_EQ(Str::CompareNoCase("TRUE", "true"), 0);
  EXPECT_EQ(Str::CompareNoCase("abc", "ABD"), -1);
  EXPECT_EQ(Str::CompareNoCase("abcd", "ABC"), 1);
}

TEST(NumberTextTest, ReallocFindsTheOwnerAndKeepsTheContent) {
  Tollix::StartUp();
  {
    // The inner scope destroys the recorder before Shutdown runs.
    tollix_test::AssertRecorder asserts;
    char* p = static_cast<char*>(Tollix::MemAlloc(Tollix::MEM_RAW_ALLOC, 16, 4, nullptr));
    ASSERT_NE(p, nullptr);
    // Fifteen characters and the terminator fill the 16 bytes exactly, so losing even the last
    // byte in the move would show.
    std::strcpy(p, "fifteen chars!!");
    // Realloc gets no allocation kind, only the pointer and the new size. From here on only q is
    // used and freed.
    char* q = static_cast<char*>(Tollix::Realloc(p, 100000));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "fifteen chars!!");
    Tollix::MemFree(Tollix::MEM_RAW_FREE, q);
    // Unlike the standard realloc, a null pointer does not allocate: the call returns null and
    // asserts. The count of exactly one also proves that the successful call above raised nothing.
    EXPECT_EQ(Tollix::Realloc(nullptr, 10), nullptr);
    ASSERT_EQ(asserts.Count(), 1u);
    EXPECT_NE(asserts.All()[0].explanation.find("null pointer"), std::string::npos);
  }
  Tollix::Shutdown();
}

// --- Encoding forms -----------------------------------------------------------------

std::u16string ToUtf16(const std::vector<uint8_t>& in, Utf::Mode mode, Utf::Result* result, size_t* used,
                       size_t room = 64) {
  std::u16string out(room, u'\0');
  const uint8_t* s = in.data();
  // The converter advances both pointers, so afterwards s - in.data() is the number of bytes
  // consumed and t - out.data() the number of units written. The string is then trimmed to those
  // units, which keeps unused zeros out of the comparison.
  char16_t* t = out.data();
  *result = Utf::ConvertUTF8toUTF16(&s, in.data() + in.size(), &t, out.data() + room, mode);
  *used = static_cast<size_t>(s - in.data());
  out.resize(static_cast<size_t>(t - out.data()));
  return out;
}

TEST(UnicodeTest, Utf8ToUtf16Cases) {
  struct Case {
    std::vector<uint8_t> in;
    Utf::Mode mode;
    Utf::Result result;
    std::u16string out;
    size_t used;
  };
  // On failure the source rests on the first byte of the offending sequence, and what came before
  // it stays converted. Lenient mode does not relax ill-formed UTF-8: F4 90 80 80 would decode to
  // 0x110000 and ED A0 80 to 0xD800, and both are refused. For the emoji, 0x1F600 - 0x10000 =
  // 0xF600, whose upper bits give D83D and lower ten bits DE00.
  const Case cases[] = {
      {{0xE2, 0x82, 0xAC}, Utf::STRICT, Utf::DONE, u"\u20AC", 3},
      {{'a', 0xC3, 0xA9}, Utf::STRICT, Utf::DONE, u"a\u00E9", 3},
      {{0xF0, 0x9F, 0x98, 0x80}, Utf::STRICT, Utf::DONE, u"\xD83D\xDE00", 4},
      {{'a', 0xF0}, Utf::STRICT, Utf::SOURCE_EXHAUSTED, u"a", 1},          // cut sequence
      {{0xE2, 0x82}, Utf::LENIENT, Utf::SOURCE_EXHAUSTED, u"", 0},
      {{0xC0, 0x80}, Utf::LENIENT, Utf::SOURCE_ILLEGAL, u"", 0},           // overlong
      {{'x', 0x80}, Utf::LENIENT, Utf::SOURCE_ILLEGAL, u"x", 1},           // stray continuation
      {{0xE0, 0x80, 0x80}, Utf::LENIENT, Utf::SOURCE_ILLEGAL, u"", 0},     // overlong 3-byte
      {{0xF4, 0x90, 0x80, 0x80}, Utf::LENIENT, Utf::SOURCE_ILLEGAL, u"", 0},  // above U+10FFFF
      {{0xED, 0xA0, 0x80}, Utf::LENIENT, Utf::SOURCE_ILLEGAL, u"", 0},     // surrogate: ill-formed UTF-8
  };
  for (const Case& c : cases) {
    Utf::Result result;
    size_t used;
    const std::u16string out = ToUtf16(c.in, c.mode, &result, &used);
    EXPECT_EQ(result, c.result) << testing::PrintToString(c.in);
    EXPECT_EQ(out, c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(used, c.used) << testing::PrintToString(c.in);
  }
  // A pair that does not fit leaves the source on its first byte.
  Utf::Result result;
  size_t used;
  // With room for two units, 'a' takes one and the pair needs two, so neither half is written.
  const std::u16string out = ToUtf16({'a', 0xF0, 0x9F, 0x98, 0x80}, Utf::STRICT, &result, &used, 2);
  EXPECT_EQ(result, Utf::TARGET_EXHAUSTED);
  EXPECT_EQ(out, u"a");
  EXPECT_EQ(used, 1u);
}

TEST(UnicodeTest, SurrogatesAndOutOfRangeValues) {
  // UTF-16 to UTF-32: a high surrogate at the end waits for more source.
  {
    const char16_t in[] = {u'a', 0xD800};
    char32_t out[4];
    const char16_t* s = in;
    char32_t* t = out;
    EXPECT_EQ(Utf::ConvertUTF16toUTF32(&s, in + 2, &t, out + 4, Utf::STRICT), Utf::SOURCE_EXHAUSTED);
    EXPECT_EQ(s, in + 1);
    EXPECT_EQ(t, out + 1);
  }
  // An unpaired low surrogate: strict stops, lenient passes it through.
  {
    const char16_t in[] = {0xDC00, u'b'};
    char32_t out[4];
    const char16_t* s = in;
    char32_t* t = out;
    EXPECT_EQ(Utf::ConvertUTF16toUTF32(&s, in + 2, &t, out + 4, Utf::STRICT), Utf::SOURCE_ILLEGAL);
    EXPECT_EQ(t, out);
    // Only the source is reset, because the strict run has just been shown to leave t at the start
    // of out.
    s = in;
    EXPECT_EQ(Utf::ConvertUTF16toUTF32(&s, in + 2, &t, out + 4, Utf::LENIENT), Utf::DONE);
    EXPECT_EQ(out[0], 0xDC00u);
    EXPECT_EQ(out[1], U'b');
  }
  // UTF-32 to UTF-8: a surrogate code point is U+FFFD in lenient mode; a
  // value above U+10FFFF becomes U+FFFD, the conversion goes on and ends
  // with SOURCE_ILLEGAL.
  {
    const char32_t in[] = {0xD800, 0x110000, U'z'};
    uint8_t out[16];
    const char32_t* s = in;
    uint8_t* t = out;
    // EF BF BD is U+FFFD in UTF-8, so both bad values are replaced and 'z' still follows. The
    // result therefore reports an error although the whole input was converted.
    EXPECT_EQ(Utf::ConvertUTF32toUTF8(&s, in + 3, &t, out + 16, Utf::LENIENT), Utf::SOURCE_ILLEGAL);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(t - out)), "\xEF\xBF\xBD\xEF\xBF\xBDz");
    s = in;
    t = out;
    EXPECT_EQ(Utf::ConvertUTF32toUTF8(&s, in + 3, &t, out + 16, Utf::STRICT), Utf::SOURCE_ILLEGAL);
    // Strict mode stops at the leading surrogate without consuming it, so 0x110000 is not reached
    // in this run.
    EXPECT_EQ(s, in);
  }
  // UTF-32 to UTF-16 above U+10FFFF: strict skips it, lenient writes U+FFFD.
  {
    const char32_t in[] = {U'a', 0x110000, U'b'};
    char16_t out[8];
    const char32_t* s = in;
    char16_t* t = out;
    EXPECT_EQ(Utf::ConvertUTF32toUTF16(&s, in + 3, &t, out + 8, Utf::STRICT), Utf::SOURCE_ILLEGAL);
    EXPECT_EQ(std::u16string(out, static_cast<size_t>(t - out)), u"ab");
    s = in;
    t = out;
    // Lenient mode returns DONE here, whereas the UTF-8 converter above reports SOURCE_ILLEGAL for
    // the same 0x110000.
    EXPECT_EQ(Utf::ConvertUTF32toUTF16(&s, in + 3, &t, out + 8, Utf::LENIENT), Utf::DONE);
    EXPECT_EQ(std::u16string(out, static_cast<size_t>(t - out)), u"a\uFFFDb");
  }
  EXPECT_TRUE(Utf::IsLegalUTF8Sequence(reinterpret_cast<const uint8_t*>("\xE2\x82\xAC"),
                                       reinterpret_cast<const uint8_t*>("\xE2\x82\xAC") + 3));
  // E2 leads a three-byte sequence and only two bytes lie before the end.
  const uint8_t cut[] = {0xE2, 0x82};
  EXPECT_FALSE(Utf::IsLegalUTF8Sequence(cut, cut + 2));
}

// Every code point of a sample goes through all six converters unchanged.
TEST(UnicodeTest, AllFormsRoundTrip) {
  // The sample sits on the length boundaries: U+07FF is the last two-byte code point, U+0800 the
  // first three-byte one, and U+10000 the first that takes four bytes or a surrogate pair. It
  // needs 26 bytes in UTF-8 and 12 units in UTF-16, so the buffers are ample.
  const std::u32string text = U"A\u00E9\u07FF\u0800\u20AC\uFFFD\U00010000\U0001F600\U0010FFFF";
  uint8_t utf8[64];
  char16_t utf16[32];
  char32_t utf32[32];

  const char32_t* s32 = text.data();
  uint8_t* t8 = utf8;
  ASSERT_EQ(Utf::ConvertUTF32toUTF8(&s32, text.data() + text.size(), &t8, utf8 + 64, Utf::STRICT), Utf::DONE);
  const uint8_t* s8 = utf8;
  char16_t* t16 = utf16;
  // Each step reads up to where the previous one stopped writing, here t8, so stale buffer content
  // past that point is not read.
  ASSERT_EQ(Utf::ConvertUTF8toUTF16(&s8, t8, &t16, utf16 + 32, Utf::STRICT), Utf::DONE);
  const char16_t* s16 = utf16;
  char32_t* t32 = utf32;
  ASSERT_EQ(Utf::ConvertUTF16toUTF32(&s16, t16, &t32, utf32 + 32, Utf::STRICT), Utf::DONE);
  EXPECT_EQ(std::u32string(utf32, static_cast<size_t>(t32 - utf32)), text);

  // The second pass goes through UTF-16 first and UTF-8 second, covering the other three
  // converters. The earlier calls moved the pointers to their ends, so each is set again before
  // reuse.
  s32 = text.data();
  t16 = utf16;
  ASSERT_EQ(Utf::ConvertUTF32toUTF16(&s32, text.data() + text.size(), &t16, utf16 + 32, Utf::STRICT), Utf::DONE);
  s16 = utf16;
  uint8_t other8[64];
  t8 = other8;
  ASSERT_EQ(Utf::ConvertUTF16toUTF8(&s16, t16, &t8, other8 + 64, Utf::STRICT), Utf::DONE);
  s8 = other8;
  t32 = utf32;
  ASSERT_EQ(Utf::ConvertUTF8toUTF32(&s8, t8, &t32, utf32 + 32, Utf::STRICT), Utf::DONE);
  EXPECT_EQ(std::u32string(utf32, static_cast<size_t>(t32 - utf32)), text);
}

}  // namespace
