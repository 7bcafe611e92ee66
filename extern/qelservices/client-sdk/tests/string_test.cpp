// Strings: construction and sharing, UTF-16 and one-byte forms, case
// operations, search and the editing helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "qelservices/core/types/string.h"
#include "qelservices/core/types/stringencoding.h"
#include "tests/qelservicestestsupport.h"

namespace qelservices::testing {
namespace {

class StringTest : public LiveClientTest {};

TEST_F(StringTest, Utf16ConversionStopsAtBytesThatCannotStartACharacter) {
  struct Row {
    const char* bytes;
    std::u16string units;
    bool complete;
    const char* warning;  // the end of the Warning line, or null
  };
  // Conversion stops at the bad byte and does not skip it: for a, C0, z only the a comes out and
  // the z is lost. What was converted before the stop is kept.
  const Row rows[] = {
      {"abc", u"abc", true, nullptr},
      {"x\xC3\xA9\xE2\x82\xAC", u"x\u00E9\u20AC", true, nullptr},
      {"ab\xF0", u"ab", false, "(char will not be UCS2 if we convert) = f0 \n"},
      {"a\xC0z", u"a", false, "(Not a valid UTF-8 lead byte) = c0 \n"},
      {"\x80", u"", false, "(Unexplained) = 80 \n"},
  };
  for (const Row& row : rows) {
    // The fixture's record would otherwise carry over from the row before, and the count of one
    // warning per row would fail.
    m_lines.clear();
    StdWString units;
    EXPECT_EQ(convertUtf8ToUtf16(row.bytes, std::strlen(row.bytes), units), row.complete) << row.bytes;
    EXPECT_EQ(std::u16string(units.begin(), units.end()), row.units);
    if (row.warning) {
      ASSERT_EQ(m_lines.size(), 1u);
      EXPECT_NE(m_lines[0].m_line.find(row.warning), std::string::npos) << m_lines[0].m_line;
      EXPECT_EQ(m_lines[0].m_level, LogLevel_Warning);
    } else {
      EXPECT_TRUE(m_lines.empty());
    }
  }
}

TEST_F(StringTest, CutSequencesNeverReadPastTheText) {
  // Each text lies in a block of exactly its length, so a read past the end
  // is caught by the address checker.
  // The one-byte form keeps what came before the cut sequence.
  const struct {
    const char* text;
    const char* narrow;
  } rows[] = {{"\xC3", ""}, {"a\xE2\x82", "a"}, {"\xF8\x88\x80\x80", ""}, {"\xFC\x84\x80\x80\x80", ""}, {"\xFE", ""}};
  for (const auto& row : rows) {
    const size_t length = std::strlen(row.text);
    // The block has no room for a closing zero, so the length passed along is the only thing that
    // ends the read.
    std::unique_ptr<char[]> exact(new char[length]);
    std::memcpy(exact.get(), row.text, length);
    StdWString units;
    EXPECT_FALSE(convertUtf8ToUtf16(exact.get(), length, units));
    StdString narrow;
    convertUtf8ToNarrow(exact.get(), length, narrow);
    EXPECT_EQ(narrow, row.narrow) << row.text;
  }
  // A whole 5- and 6-byte sequence is one character, outside the one-byte range.
  StdString narrow;
  // Six bytes are one 5-byte character and the letter z. The character becomes a single hash, not
  // one per byte, and reading goes on right after it.
  convertUtf8ToNarrow("\xF8\x88\x80\x80\x80z", 6, narrow);
  EXPECT_EQ(narrow, "#z");
  convertUtf8ToNarrow("\xFC\x84\x80\x80\x80\x80", 6, narrow);
  EXPECT_EQ(narrow, "#");
}

TEST_F(StringTest, NarrowFormIsLatin1WithHashForWiderCharacters) {
  String text("\xC3\xA9-\xE2\x82\xAC-a");
  // U+00E9 fits in one byte and becomes E9. The euro sign, U+20AC, is above FF and becomes a hash.
  EXPECT_STREQ(text.getNarrow(), "\xE9-#-a");
  String wide("\xC3\xA9");
  EXPECT_EQ(wide.getUtf16()[0], u'\u00E9');
  // The UTF-16 form ends with a zero unit.
  EXPECT_EQ(wide.getUtf16()[1], 0);
}

TEST_F(StringTest, CaseCopiesAreAsciiOnlyAndReportEachOtherByte) {
  EXPECT_EQ(String("ABC").toLower(), String("abc"));
  EXPECT_EQ(String("aBc").toUpper(), String("ABC"));
  const String upper = String("\xC3\xA9").toUpper();
  EXPECT_EQ(upper.getLength(), 2u);  // still converted, byte by byte
  // The character is two bytes in UTF-8 and each is reported on its own, hence two failures for
  // one letter.
  ASSERT_EQ(m_engineHook.m_failures.size(), 2u);
  EXPECT_EQ(m_engineHook.m_failures[0].m_message, "Only ASCII charset allows this operation");
  EXPECT_EQ(m_engineHook.m_channels[0], kQelServicesChannel);
}

TEST_F(StringTest, SearchAndEditing) {
  const String hello("Hello");
  EXPECT_EQ(hello.find(String("ll")), 2);
  // An empty text is never found, unlike with std::string, whose find would return 0.
  EXPECT_EQ(hello.find(String("")), -1);
  EXPECT_EQ(String("").find(hello), -1);
  EXPECT_EQ(hello.findNoCase(String("")), -1);
  EXPECT_EQ(hello.findNoCase(String("x")), -1);
  EXPECT_EQ(hello.findNoCase(String("HELLO")), 0);

  // Both kinds of slash separate, and the last one of either kind decides. A text that ends in one
  // has an empty base name.
  EXPECT_EQ(String("a/b\\c.cpp").getBaseName(), String("c.cpp"));
  EXPECT_EQ(String("plain").getBaseName(), String("plain"));
  EXPECT_EQ(String("dir/").getBaseName(), String(""));

  EXPECT_EQ(String("{p}/{p}").replaceFirst(String("{p}"), String("7")), String("7/{p}"));
  // Inserted text is not searched again. Each of the three letters becomes two, giving six;
  // rescanning would never end.
  EXPECT_EQ(String("aaa").replaceAll(String("a"), String("aa")), String("aaaaaa"));
  EXPECT_EQ(hello.left(2), String("He"));
  // A count past the end gives the whole text, and a start past the end, as in from(9) below,
  // gives an empty one.
  EXPECT_EQ(hello.left(99), hello);
  EXPECT_EQ(hello.from(3), String("lo"));
  EXPECT_EQ(hello.from(9), String(""));
  // Each character of the argument separates by itself, and two in a row leave an empty piece
  // between them: a, b, empty, c.
  const auto pieces = String("a,b;;c").split(",;");
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[2], String(""));
  EXPECT_EQ(pieces[3], String("c"));
  EXPECT_EQ(String::format("%s.%lu", "v", 42ul), String("v.42"));
  EXPECT_EQ(String::format("%s", ""), String(""));
  // A text sorts before a longer one that begins with it.
  EXPECT_LT(String("ab"), String("abc"));
  EXPECT_EQ(String("x") + "y" + String("z"), String("xyz"));
}

TEST_F(StringTest, CopiesShareUntilOneChanges) {
  // The cast picks the constructor that takes a character pointer. A null pointer gives an empty
  // string, and so does null with a length of 5 below.
  String null(static_cast<const char*>(nullptr));
  EXPECT_EQ(null, String());
  EXPECT_EQ(null.getLength(), 0u);
  EXPECT_EQ(String(nullptr, 5).getLength(), 0u);

  String original("base");
  String copy(original);
  // This compares the two pointers, not the characters, so equal texts in separate bodies would
  // fail.
  EXPECT_EQ(copy.getUtf8(), original.getUtf8());  // one shared body
  // The append has to give the copy a body of its own first, or the original would change with it.
  copy.append(String("+more"));
  EXPECT_EQ(original, String("base"));
  EXPECT_EQ(copy, String("base+more"));
  // Source and target are the same string, so the append must not read from a body it has already
  // changed or freed. The 9 characters become 18.
  copy.append(copy);
  EXPECT_EQ(copy, String("base+morebase+more"));
}

}  // namespace
}  // namespace qelservices::testing
