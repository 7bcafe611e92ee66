/*
 * Fixes the exact results of the string tools: name validation, keys embedded in names, path and
 * token splitting, word replacement and 64-bit hashes. Each test creates its own
 * StringTools::Implementation and calls it directly, so no component boot is needed. Several tools
 * edit the caller's buffer or string in place, so the tests check what is left there as well as
 * what is returned. Returned positions point into the input and are compared as offsets from its
 * start.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storage/names/stringtools.h"

namespace storagetest {
namespace {

TEST(StringTools, ValidationAcceptsAndRefusesExactlyTheListedCases) {
  StringTools::Implementation tools;
  // The longest accepted name has 255 characters; one more gives code 2. The strings are named
  // variables because the table keeps only their c_str pointers.
  const std::string letters255(255, 'a');
  const std::string letters256(256, 'a');
  // When a name breaks several rules, the lowest code wins: "|." gives 3 and " ." gives 4,
  // although both also end in a dot. A leading dot, inner spaces and bytes above 0x7F are
  // accepted.
  struct Case {
    const char* name;
    // 0 is a null name, 2 too long, 3 a forbidden character, 4 white space at either end, 5 a
    // final dot and 6 a valid name.
    int32_t code;
  } const cases[] = {
      {nullptr, 0}, {"", 1}, {letters256.c_str(), 2}, {letters255.c_str(), 6},
      {"a\\b", 3}, {"a/b", 3}, {"a:b", 3}, {"a*b", 3}, {"a?b", 3}, {"a\"b", 3}, {"a<b", 3}, {"a>b", 3}, {"a|b", 3},
      {" door", 4}, {"door ", 4}, {"\tdoor", 4}, {"door.", 5}, {"door.tex", 6}, {"a b#c%&'()+,;=@[]^_`{}~$!", 6},
      {".hidden", 6}, {"|.", 3}, {" .", 4}, {"na\xC3\xAFve", 6}};
  for (const Case& c : cases) EXPECT_EQ(tools.ValidateName(c.name), c.code) << (c.name ? c.name : "(null)");

  char message[128];
  tools.GetValidationMessage(3, sizeof message, message);
  EXPECT_STREQ(message, "Invalid name : name contains a forbidden character \\ / : * ? \" < > |");
  tools.GetValidationMessage(6, sizeof message, message);
  EXPECT_STREQ(message, "Valid name");
  // An unknown code must still write the buffer, or the text of code 6 would remain in it.
  tools.GetValidationMessage(42, sizeof message, message);
  EXPECT_STREQ(message, "");
  // A small buffer is never overrun: the message is cut.
  char small[8];
  // The call is told 6 bytes although the array has 8, so an overrun would land inside the array
  // and show. "Inval" and its terminator fill bytes 0 to 5, and byte 6 must keep its 'x'.
  std::memset(small, 'x', sizeof small);
  tools.GetValidationMessage(0, 6, small);
  EXPECT_STREQ(small, "Inval");
  EXPECT_EQ(small[6], 'x');
}

TEST(StringTools, KeyedNamesRoundTripAndBadDigitsLeaveTheName) {
  StringTools::Implementation tools;
  char buffer[64];
  const big::Key key = 0xAB;
  // The key goes before the extension as a caret and eight upper-case hex digits, padded with
  // zeros.
  tools.FormatKeyedName(buffer, sizeof buffer, "door", &key);
  EXPECT_STREQ(buffer, "door^000000AB");
  tools.FormatKeyedName(buffer, sizeof buffer, "door.tex", &key);
  EXPECT_STREQ(buffer, "door^000000AB.tex");
  big::Key parsed = 1;
  // Parsing cuts the caret and the digits out of the buffer itself, which undoes the formatting
  // above.
  EXPECT_EQ(*tools.ParseKeyedName(&parsed, buffer), 0xABu);
  EXPECT_STREQ(buffer, "door.tex");

  struct Case {
    const char* name;
    big::Key key;
    const char* after;
  } const cases[] = {
      {"door^0000000G.tex", big::InvalidKey, "door^0000000G.tex"},
      {"door^00000000.tex", big::InvalidKey, "door^00000000.tex"},
      {"door^deadBEEF", 0xDEADBEEFu, "door"},
      {"^12345678.a.b", 0x12345678u, ".a.b"},
      {"door_000000AB.tex", big::InvalidKey, "door_000000AB.tex"},
      {"0000AB.tex", big::InvalidKey, "0000AB.tex"},
  };
  for (const Case& c : cases) {
    // Copied afresh for each row, because a successful parse shortens the buffer.
    std::strcpy(buffer, c.name);
    EXPECT_EQ(*tools.ParseKeyedName(&parsed, buffer), c.key) << c.name;
    EXPECT_STREQ(buffer, c.after);
  }
  EXPECT_EQ(*tools.KeyFromPath(&parsed, "dir/sub\\door^00000010.tex"), 0x10u);
  EXPECT_EQ(*tools.KeyFromPath(&parsed, "a\\door^00000011.tex"), 0x11u);
  // The name is looked for after a backslash, so a bare file name gives no key even though its
  // digits are well formed.
  EXPECT_EQ(*tools.KeyFromPath(&parsed, "door^00000012.tex"), big::InvalidKey);
  EXPECT_TRUE(tools.HasKey("x^00000001"));
  EXPECT_FALSE(tools.HasKey("x^0000000Z"));
  // The suffix is well formed, but a name of 309 characters is refused for its length.
  const std::string tooLong = std::string(300, 'a') + "^00000001";
  EXPECT_FALSE(tools.HasKey(tooLong.c_str()));
}

TEST(StringTools, ExtensionsPathsTokensAndWords) {
  StringTools::Implementation tools;
  bool link = false;
  // A final ".link" is reported through the flag and skipped, so the result points at ".geo",
  // offset 4.
  const char* mesh = "mesh.geo.link";
  EXPECT_EQ(tools.FindExtension(mesh, &link), mesh + 4);
  EXPECT_TRUE(link);
  const char* plain = "a.b.c";
  EXPECT_EQ(tools.FindExtension(plain, &link), plain + 3);
  EXPECT_FALSE(link);
  EXPECT_EQ(tools.FindExtension("noext", &link), nullptr);
  // With only ".link" there is no extension to return, yet the flag is set: a null result does not
  // mean that the name is no link.
  const char* bare = "x.link";
  EXPECT_EQ(tools.FindExtension(bare, &link), nullptr);
  EXPECT_TRUE(link);

  char element[8];
  const char* back = "dir\\file";
  EXPECT_EQ(tools.NextPathElement(element, sizeof element, back), back + 4);
  EXPECT_STREQ(element, "dir");
  const char* slash = "dir/file";
  // A backslash is stepped over (offset 4 above), but a slash is not: the result points at the
  // slash itself, offset 3.
  EXPECT_EQ(tools.NextPathElement(element, sizeof element, slash), slash + 3);
  EXPECT_STREQ(element, "dir");
  // The copy is cut to seven characters and a terminator, while the scan still runs to the
  // separator at offset 16 and returns the position after it.
  const char* longer = "averylongelement\\x";
  EXPECT_EQ(tools.NextPathElement(element, sizeof element, longer), longer + 17);
  EXPECT_STREQ(element, "averylo");
  EXPECT_TRUE(tools.HasPathSeparator("a/b"));
  EXPECT_FALSE(tools.HasPathSeparator("ab"));

  // The old entry shows that Tokenize empties the vector before filling it.
  std::vector<std::string> tokens{"stale"};
  tools.Tokenize("a b \"c d\"", tokens, " ");
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c d"}));
  // A quote that is never closed counts as an ordinary character, so the space after it still
  // splits. Leading delimiters give no empty tokens.
  tools.Tokenize("  \"open x", tokens, " ");
  EXPECT_EQ(tokens, (std::vector<std::string>{"\"open", "x"}));
  tools.Tokenize("   ", tokens, " ");
  EXPECT_TRUE(tokens.empty());

  // Letters and digits next to the word make it part of a longer one, so "x1" stays, while '+', a
  // space or the end of the text bounds it.
  struct Replace {
    const char* text;
    const char* after;
  } const replaces[] = {{"x+y", "z+y"}, {"xy", "xy"}, {"ax", "ax"}, {"x x1 x", "z z1 z"}};
  for (const Replace& r : replaces) {
    std::string text = r.text;
    tools.ReplaceWholeWord(text, "x", "z");
    EXPECT_EQ(text, r.after) << r.text;
  }
  std::string growing = "x-x";
  tools.ReplaceWholeWord(growing, "x", "x x");  // holds the word: still ends
  EXPECT_EQ(growing, "x x-x x");

  std::string wildcard = "*.*";
  tools.NormalizeWildcard(wildcard);
  EXPECT_EQ(wildcard, "*");
  wildcard = "Door.TEX";
  tools.NormalizeWildcard(wildcard);
  EXPECT_EQ(wildcard, "door.tex");
  EXPECT_TRUE(tools.StartsWith("prefix", ""));
  EXPECT_TRUE(tools.EndsWith("a.tex", ".tex"));
  EXPECT_FALSE(tools.EndsWith("a.tex", ".TEX"));
  EXPECT_TRUE(tools.EndsWithNoCase("a.tex", ".TEX"));
}

TEST(StringTools, Hash64IsTheCrc64WithAllOnes) {
  StringTools::Implementation tools;
  // The published check value of this CRC-64 for "123456789".
  EXPECT_EQ(tools.Hash64("123456789"), 0x62EC59E3F1A4F00Aull);
  EXPECT_EQ(tools.Hash64(""), 0ull);
  // The caseless hash equals the plain hash of the lower-case text, so the two can be compared
  // with each other.
  EXPECT_EQ(tools.Hash64NoCase("DOOR.Tex"), tools.Hash64("door.tex"));
  EXPECT_NE(tools.Hash64("DOOR.Tex"), tools.Hash64("door.tex"));
}

}  // namespace
}  // namespace storagetest
