// C-string helpers and character tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "assertrecorder.h"
#include "tollix/string/str.h"

namespace {

using Tollix::Char;
using Tollix::WChar;
namespace Str = Tollix::Str;

TEST(StrTest, CharacterTables) {
  struct Case {
    unsigned c;
    uint8_t cls, upper, lower;
  };
  // Rows sit on both sides of range edges, so an off-by-one in the tables shows up: 'F' and 'G'
  // differ in class, and 0xF0 keeps its value in upper case while 0xF1 becomes 0xD1.
  const Case cases[] = {
      {0x00, 0x00, 0x00, 0x00}, {0x09, 0x10, 0x09, 0x09}, {0x0D, 0x10, 0x0D, 0x0D}, {0x0E, 0x00, 0x0E, 0x0E},
      {0x20, 0x90, 0x20, 0x20}, {'!', 0x80, '!', '!'},    {'0', 0x87, '0', '0'},    {'1', 0x87, '1', '1'},
      {'2', 0x86, '2', '2'},    {'9', 0x86, '9', '9'},    {'@', 0x80, '@', '@'},    {'A', 0xCC, 'A', 'a'},
      {'F', 0xCC, 'F', 'f'},    {'G', 0xC8, 'G', 'g'},    {'Z', 0xC8, 'Z', 'z'},    {'[', 0x80, '[', '['},
      {'a', 0xAC, 'A', 'a'},    {'f', 0xAC, 'F', 'f'},    {'g', 0xA8, 'G', 'g'},    {'z', 0xA8, 'Z', 'z'},
      {'~', 0x80, '~', '~'},    {0x7F, 0x00, 0x7F, 0x7F}, {0x90, 0x00, 0x90, 0x90}, {0x91, 0x80, 0x91, 0x91},
      {0x93, 0x00, 0x93, 0x93}, {0xA0, 0x80, 0xA0, 0xA0}, {0xBF, 0x80, 0xBF, 0xBF}, {0xC0, 0xC8, 0xC0, 0xE0},
      {0xD0, 0xC8, 0xD0, 0xD0}, {0xD6, 0xC8, 0xD6, 0xF6}, {0xD7, 0x80, 0xD7, 0xD7}, {0xDD, 0xC8, 0xDD, 0xFD},
      {0xDE, 0x80, 0xDE, 0xDE}, {0xDF, 0x80, 0xDF, 0xDF}, {0xE0, 0xA8, 0xC0, 0xE0}, {0xEF, 0xA8, 0xCF, 0xEF},
      {0xF0, 0x80, 0xF0, 0xF0}, {0xF1, 0xA8, 0xD1, 0xF1}, {0xF7, 0x80, 0xF7, 0xF7}, {0xFD, 0xA8, 0xDD, 0xFD},
      {0xFE, 0x80, 0xFE, 0xFE}, {0xFF, 0xA8, 0xFF, 0xFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str::g_CharClassTable[c.c], c.cls) << std::hex << c.c;
    EXPECT_EQ(Str::g_UpperCaseTable[c.c], c.upper) << std::hex << c.c;
    EXPECT_EQ(Str::g_LowerCaseTable[c.c], c.lower) << std::hex << c.c;
  }
}

TEST(StrTest, LengthFindAndCompare) {
  EXPECT_EQ(Str::StringLength("hello"), 5u);
  EXPECT_EQ(Str::StringLength(u"h\u00e9"), 2u);
  const char* text = "abcabc";
  // The text holds 'c' at offsets 2 and 5; the first match must win.
  EXPECT_EQ(Str::Find(text, 'c'), text + 2);
  EXPECT_EQ(Str::Find(text, 'x'), nullptr);
  const WChar* wide = u"ab\u263Ac";
  EXPECT_EQ(Str::Find(wide, u'\u263A'), wide + 2);
  EXPECT_EQ(Str::Find(wide, u'z'), nullptr);

  EXPECT_EQ(Str::Compare("abc", "abc"), 0);
  // The result is pinned to exactly -1, 0 or 1, which is stricter than the sign-only promise of
  // strcmp.
  EXPECT_EQ(Str::Compare("abc", "abd"), -1);
  EXPECT_EQ(Str::Compare("abd", "abc"), 1);
  EXPECT_EQ(Str::Compare("ab", "abc"), -1);
  // Signed 8-bit comparison: bytes 0x80-0xFF sort below 'A'.
  EXPECT_EQ(Str::Compare("\xE9", "A"), -1);
  EXPECT_EQ(Str::Compare("A", "\x80"), 1);
  EXPECT_EQ(Str::Compare(u"\u00e9", u"A"), 1);  // code units are unsigned

  tollix_test::AssertRecorder asserts;
  // The cast selects the char version, since a bare nullptr has no character type. Null input must
  // both raise the assertion and still return a harmless-looking value; for Compare that is 0, the
  // same as for equal strings.
  EXPECT_EQ(Str::StringLength(static_cast<const char*>(nullptr)), 0u);
  EXPECT_TRUE(asserts.Saw("string"));
  EXPECT_EQ(Str::Find(static_cast<const char*>(nullptr), 'a'), nullptr);
  EXPECT_TRUE(asserts.Saw("source"));
  EXPECT_EQ(Str::Compare(nullptr, "a"), 0);
  EXPECT_TRUE(asserts.Saw("lhs"));
}

TEST(StrTest, CopyAndConcatStayInsideTheBuffer) {
  char buffer[8];
  // The 'Z' fill makes a stray write visible: with a buffer size of 1 only the terminator fits, so
  // buffer[1] must keep its 'Z'.
  std::memset(buffer, 'Z', sizeof(buffer));
  EXPECT_EQ(Str::CopyN(buffer, "abc", 10, 1), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'Z');
  // The third argument limits the characters taken and the fourth is the buffer size including the
  // terminator, so the smaller of 100 and 8 - 1 gives 7.
  EXPECT_EQ(Str::CopyN(buffer, "abcdefghij", 100, 8), 7u);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(Str::CopyN(buffer, "abcdef", 2, 8), 2u);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(Str::Copy(buffer, "0123456789", 5), 4u);
  EXPECT_STREQ(buffer, "0123");

  // Concat returns the characters appended, not the total length. Here 4 + 3 plus the terminator
  // fill all 8 bytes, so the next call appends nothing.
  EXPECT_EQ(Str::Concat(buffer, "xyz", 8), 3u);
  EXPECT_STREQ(buffer, "0123xyz");
  EXPECT_EQ(Str::Concat(buffer, "more", 8), 0u);
  EXPECT_STREQ(buffer, "0123xyz");
  Str::Copy(buffer, "ab", 8);
  EXPECT_EQ(Str::Concat(buffer, "cdef", 2, 8), 2u);
  EXPECT_STREQ(buffer, "abcd");

  WChar wide[4];
  // The size counts characters, not bytes: 4 units hold three characters and the terminator.
  EXPECT_EQ(Str::Copy(wide, u"wxyz", 4), 3u);
  EXPECT_EQ(std::u16string(wide), u"wxy");

  tollix_test::AssertRecorder asserts;
  EXPECT_EQ(Str::CopyN(buffer, "a", 1, 0), 0u);
  EXPECT_TRUE(asserts.Saw("bufferSize != 0"));
  // A target already filling its buffer gets nothing appended.
  asserts.Clear();
  char full[4] = {'a', 'b', 'c', '\0'};
  EXPECT_EQ(Str::Concat(full, "d", 4), 0u);
  EXPECT_STREQ(full, "abc");
  // A size of 3 is already used up by "abc" without its terminator, so this call asserts, while
  // size 4 above just appends nothing.
  EXPECT_EQ(Str::Concat(full, "d", 3), 0u);
  EXPECT_TRUE(asserts.Saw("bufferSize != 0"));
  EXPECT_STREQ(full, "abc");
}

TEST(StrTest, ToUpper) {
  char text[] = "\xE9t\xE9\xFF\xF7z";
  // Source and target are the same buffer, so conversion must work in place. 0xFF and 0xF7 stay
  // unchanged, matching their table rows.
  EXPECT_EQ(Str::ToUpper(text, text), 6u);
  EXPECT_STREQ(text, "\xC9T\xC9\xFF\xF7Z");
  WChar wide[8];
  EXPECT_EQ(Str::ToUpper(wide, u"abC1"), 4u);
  EXPECT_EQ(std::u16string(wide), u"ABC1");
}

TEST(StrTest, Parsing) {
  uint16_t v16 = 0;
  const char* text = "  0x1fz!";
  EXPECT_EQ(Str::ParseHex16(text, &v16), text + 7);  // past the 'z'
  EXPECT_EQ(v16, 0x1F);
  const char* digits = "12345";
  // This pointer is one past the end of the array, so it must not be read through.
  EXPECT_EQ(Str::ParseHex16(digits, &v16), digits + 6);  // past the terminator that ended it
  // Only the low 16 bits survive: 0x12345 becomes 0x2345.
  EXPECT_EQ(v16, 0x2345);
  const char* upper = "0XAbC";
  Str::ParseHex16(upper, &v16);
  EXPECT_EQ(v16, 0xABC);
  const char* none = "g";
  // Even without a digit the stopping character is consumed and the output is overwritten with 0.
  EXPECT_EQ(Str::ParseHex16(none, &v16), none + 1);
  EXPECT_EQ(v16, 0);

  const char* d = "70000x";
  // Unlike ParseHex16, the decimal parsers return a pointer to the stopping character itself. The
  // value wraps: 70000 - 65536 = 4464.
  EXPECT_EQ(Str::ParseU16(d, &v16), d + 5);
  EXPECT_EQ(v16, static_cast<uint16_t>(70000));
  uint32_t v32 = 7;
  const char* big = "4294967297";
  EXPECT_EQ(Str::ParseU32(big, &v32), big + 10);
  // 4294967297 is 2^32 + 1, so it wraps to 1.
  EXPECT_EQ(v32, 1u);
  const char* empty = "x1";
  // An unmoved pointer is what tells "no digits" apart from a parsed 0.
  EXPECT_EQ(Str::ParseU32(empty, &v32), empty);
  EXPECT_EQ(v32, 0u);
}

}  // namespace
