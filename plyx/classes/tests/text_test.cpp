// Text routines, the string buffer and the UTF-8 / UTF-16 conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "plyx/classes/text/stringbuffer.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/host/runtime/plyxmem.h"
#include "testsupport/plyx/plyxmemhost.h"

namespace plyx {
namespace {

// Every test runs on its own pool set, made before the body and destroyed after it. A block that a
// test forgets to free keeps its page live and fails the first check in TearDown, so even the
// error and null cases below free what they get.
class PlyxTextTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PlyxMem::CreatePoolSet(&context_)); }
  void TearDown() override {
    // Whatever a test allocated was freed: the pools gave every page back.
    EXPECT_EQ(testsupport::Counts().LivePages(), 0);
    PlyxMem::DestroyPoolSet(&context_);
    EXPECT_EQ(testsupport::Counts().LivePages(), 0);
    // One heap block is expected to outlive the pool set once a page has been requested; a test
    // that requested no page must leave none.
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), testsupport::Counts().pageAllocs > 0 ? 1 : 0);
  }

  // The bytes travel as a C string, so a zero among them would end the text early. A null result
  // becomes the text "<null>", which makes a failed conversion show up as a mismatch instead of a
  // crash.
  std::u16string Wide(const std::vector<uint8_t>& bytes) {
    std::string s(bytes.begin(), bytes.end());
    char16_t* w = PlyxStr::Utf8ToWide(&context_, s.c_str());
    std::u16string out = w ? std::u16string(w) : u"<null>";
    PlyxStr::Free(&context_, w);
    return out;
  }

  // Declared before the context, so the host is constructed first and destroyed last.
  testsupport::ScopedPlyxMemHost host_;
  MemContext context_;
};

TEST_F(PlyxTextTest, Utf8Decoding) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::u16string want;
  };
  // E2 82 AC gives 2<<12 | 2<<6 | 2C = 20AC. A broken sequence gives one FFFD, and the B behind it
  // is lost; a sequence cut off by the end gives nothing; C0 80 ends the text. Four-byte forms
  // become a single FFFD rather than a surrogate pair, while a lone A9 passes through as its own
  // code.
  const Case cases[] = {
      {{0x41, 0xE2, 0x82, 0xAC, 0x42}, u"A\u20ACB"},
      {{0x41, 0xE2, 0x28, 0x42}, u"A\uFFFD"},
      {{0x41, 0xE2, 0x82}, u"A"},
      {{0x41, 0xC0, 0x80, 0x42}, u"A"},
      {{0xF0, 0x9F, 0x98, 0x80}, u"\uFFFD"},
      {{0xA9}, u"\u00A9"},
      {{0xC3, 0xA9, 0x7A}, u"\u00E9z"},
      {{}, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Wide(c.bytes), c.want);
  // Null input still yields an allocated, empty string that the caller has to free.
  char16_t* empty = PlyxStr::Utf8ToWide(&context_, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  PlyxStr::Free(&context_, empty);
  // A long ASCII text with one sequence at the end is shrunk to fit.
  std::string text(300, 'a');
  text += "\xE2\x82\xAC";
  char16_t* w = PlyxStr::Utf8ToWide(&context_, text.c_str());
  ASSERT_NE(w, nullptr);
  // 303 bytes become 301 units: 300 letters and one unit for the three-byte sequence.
  EXPECT_EQ(PlyxStr::WideLength(w), 301);
  EXPECT_EQ(w[300], 0x20AC);
  PlyxStr::Free(&context_, w);
}

TEST_F(PlyxTextTest, Utf8Encoding) {
  // Each half of a surrogate pair is encoded on its own as three bytes, D83D as ED A0 BD, so the
  // result has six bytes and not the four of standard UTF-8.
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  char* s = PlyxStr::WideToUtf8(&context_, pair, false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s), "\xED\xA0\xBD\xED\xB8\x80");
  PlyxStr::Free(&context_, s);
  const char16_t euro[] = {0x20AC, u'x', 0};
  s = PlyxStr::WideToUtf8(&context_, euro, false);
  EXPECT_EQ(std::string(s), "\xE2\x82\xAC" "x");
  PlyxStr::Free(&context_, s);
  // With the last argument true the bytes of each unit are exchanged first: AC20 is read as 20AC
  // and 7800 as 0078, the x.
  const char16_t swapped[] = {0xAC20, 0x7800, 0};
  s = PlyxStr::WideToUtf8(&context_, swapped, true);
  EXPECT_EQ(std::string(s), "\xE2\x82\xAC" "x");
  PlyxStr::Free(&context_, s);
  for (const char16_t* input : {static_cast<const char16_t*>(nullptr), u""}) {
    s = PlyxStr::WideToUtf8(&context_, input, false);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[0], 0);
    PlyxStr::Free(&context_, s);
  }
  char small[4];
  // The text needs 3 + 1 bytes. With room for only 3 nothing partial is kept: the result is 0 and
  // the buffer holds an empty string.
  EXPECT_EQ(PlyxStr::EncodeUtf8(euro, 2, small, 3), 0);  // the x does not fit
  EXPECT_EQ(small[0], 0);
  // A null buffer asks for the size alone, and the 4 doesn't include a terminator.
  EXPECT_EQ(PlyxStr::EncodeUtf8(euro, 2, nullptr, 0), 4);
  // Without a player there is no host to convert the code page.
  s = PlyxStr::DecodeToUtf8(&context_, nullptr, "caf\xE9", 6);
  EXPECT_EQ(std::string(s), "");
  PlyxStr::Free(&context_, s);
  s = PlyxStr::DecodeToUtf8(&context_, nullptr, u"\u00E9", 2);
  EXPECT_EQ(std::string(s), "\xC3\xA9");
  PlyxStr::Free(&context_, s);
  s = PlyxStr::DecodeToUtf8(&context_, nullptr, "x", 9);
  EXPECT_EQ(std::string(s), "");
  PlyxStr::Free(&context_, s);
  s = PlyxStr::NarrowToUtf8(&context_, nullptr, "ab", true);
  EXPECT_EQ(std::string(s), "ab");
  PlyxStr::Free(&context_, s);
}

TEST_F(PlyxTextTest, CaseMappingAndWideComparison) {
  // Mapping is done in place, one unit for one unit, so a character without a single-unit capital,
  // such as 00DF, stays as it is.
  char16_t text[] = {0x00DF, 0x00FF, u'a', 0x03F2, 0x0220, 0x1F80, 0};
  PlyxStr::WideToUpper(text);
  EXPECT_EQ(std::u16string(text), std::u16string({0x00DF, 0x0178, u'A', 0x03A3, 0x0220, 0x1F88}));
  char16_t lower[] = {0x0130, u'Z', 0x0178, 0x1F88, 0};
  PlyxStr::WideToLower(lower);
  EXPECT_EQ(std::u16string(lower), std::u16string({0x0069, u'z', 0x00FF, 0x1F80}));
  EXPECT_EQ(PlyxStr::WideCompare(nullptr, u""), 0);
  // Null equals the empty string but sorts after a non-empty one, whichever side it stands on; -97
  // is the negated code of the letter a.
  EXPECT_EQ(PlyxStr::WideCompare(nullptr, u"a"), 1);
  EXPECT_EQ(PlyxStr::WideCompare(u"a", nullptr), -97);
  // Units compare as unsigned values; as a signed 16-bit number FFFF would be -1 and sort first.
  EXPECT_GT(PlyxStr::WideCompare(u"\uFFFF", u"a"), 0);
  EXPECT_EQ(PlyxStr::WideCompareN(u"abc", u"abd", 2), 0);
  // A count of 0 reports a difference, not equality, so callers can't treat an empty range as a
  // match.
  EXPECT_EQ(PlyxStr::WideCompareN(u"abc", u"abd", 0), 1);
  char16_t copy[4];
  EXPECT_EQ(std::u16string(PlyxStr::WideCopy(copy, nullptr)), u"");
}

TEST_F(PlyxTextTest, StringRoutines) {
  EXPECT_EQ(PlyxStr::ToInt("-12ab"), -12);
  // Only a minus sign may precede the digits; a plus or a blank stops the scan before the first
  // digit and leaves 0.
  EXPECT_EQ(PlyxStr::ToInt("+5"), 0);
  EXPECT_EQ(PlyxStr::ToInt(" 7"), 0);
  EXPECT_STREQ(PlyxStr::SkipPrefixNoCase("Content-Type", "content-"), "Type");
  EXPECT_EQ(PlyxStr::SkipPrefix("Content-Type", "content-"), nullptr);
  EXPECT_TRUE(PlyxStr::EqualsNoCase("ABC", "abc"));
  EXPECT_FALSE(PlyxStr::EqualsNoCase("ABC", "abd"));
  EXPECT_FALSE(PlyxStr::Equals(nullptr, nullptr));
  EXPECT_EQ(PlyxStr::ParseHexByte("aF"), 0xAF);
  // A bad digit gives 0, which a caller can't tell from a valid "00".
  EXPECT_EQ(PlyxStr::ParseHexByte("g1"), 0);
  // Only the low four bits count: 1B & F is 11, written as a capital B.
  EXPECT_EQ(PlyxStr::HexDigitChar(0x1B), 'B');
  char* both = PlyxStr::Concat(&context_, "ab", "cd");
  EXPECT_STREQ(both, "abcd");
  PlyxStr::Free(&context_, both);
  EXPECT_EQ(PlyxStr::Concat(&context_, "ab", nullptr), nullptr);
  EXPECT_EQ(PlyxStr::Duplicate(nullptr, "ab"), nullptr);
  char* part = PlyxStr::DuplicateN(&context_, "abcdef", 2);
  EXPECT_STREQ(part, "ab");
  PlyxStr::Free(&context_, part);
}

TEST_F(PlyxTextTest, StringBufferGrowth) {
  // The 5 is a shift: capacity grows in steps of 1 << 5 = 32 bytes. Capacity includes the
  // terminator, so 1000 + 30 characters need 1031, and (1031 + 256 + 31) / 32 * 32 is 1312.
  StringBuffer big(&context_, 1024, 5);
  ASSERT_EQ(big.Capacity(), 1024);
  const std::string thousand(1000, 'x');
  big.Append(thousand.c_str());
  EXPECT_EQ(big.Capacity(), 1024);
  big.Append(std::string(30, 'y').c_str());  // 1031 needed: +256, rounded to 32
  EXPECT_EQ(big.Capacity(), (1031 + 256 + 31) / 32 * 32);
  EXPECT_EQ(big.Length(), 1030);

  StringBuffer small(&context_, 1000, 5);
  small.Append(std::string(990, 'x').c_str());
  small.Append(std::string(30, 'y').c_str());  // 1021 needed: +32
  // Growing from 1000 instead of 1024 adds the smaller reserve, which comes to 1056.
  EXPECT_EQ(small.Capacity(), (1021 + 32 + 31) / 32 * 32);

  StringBuffer n(&context_);
  n.AppendInt(255, 16);
  n.AppendChar(' ');
  n.AppendInt(-255, 16);
  // Radix 1 and radix 37 append nothing, which is why no 5 shows up in the expected text.
  n.AppendInt(5, 1);
  n.AppendInt(5, 37);
  n.AppendChar(' ');
  n.AppendInt(0, 10);
  n.AppendHexByte(0xA7);
  EXPECT_STREQ(n.Data(), "ff -ff 0A7");

  StringBuffer letters(&context_, "abcdef");
  EXPECT_STREQ(letters.Substring(2, -1).Data(), "cdef");
  // The second argument is an end index, not a length: 4 to 2 is an empty range and yields a
  // buffer without data, while -1 means up to the end.
  EXPECT_EQ(letters.Substring(4, 2).Data(), nullptr);
  EXPECT_EQ(letters.Substring(4, 2).Length(), 0);
  EXPECT_EQ(letters.Substring(2, 3).GrowMask(), 31);
  StringBuffer copy(letters);
  EXPECT_TRUE(copy.Equals(letters));
  copy.Truncate(3);
  EXPECT_TRUE(copy.EqualsCString("abc"));
  EXPECT_EQ(letters.CharCodeAt(1), 'b');
  EXPECT_TRUE(std::isnan(letters.CharCodeAt(6)));
  // A small buffer takes the slack of its pool block before it moves.
  StringBuffer slack(&context_, 20, 5);
  const char* before = slack.Data();
  ASSERT_TRUE(slack.Reserve(30));
  EXPECT_EQ(slack.Data(), before);
  // Reserve sets the capacity to exactly 30, without rounding up to 32.
  EXPECT_EQ(slack.Capacity(), 30);
  // Without a context a buffer can't allocate: appends and assignments are dropped, and only
  // Reserve reports the failure.
  StringBuffer inert(nullptr);
  inert.Append("abc");
  inert.AssignCString("abc");
  EXPECT_EQ(inert.Data(), nullptr);
  EXPECT_FALSE(inert.Reserve(4));
  int32_t length = 0;
  // Detach hands the block to the caller, and Adopt passes it on to another buffer, so it must not
  // be freed here. CopyOut further down makes a separate block, which does need its own Free.
  char* detached = letters.Detach(&length);
  EXPECT_EQ(length, 6);
  StringBuffer adopter(&context_);
  adopter.Adopt(detached, length);
  EXPECT_TRUE(adopter.EqualsCString("abcdef"));
  StringBuffer mover(&context_);
  mover.MoveFrom(adopter);
  EXPECT_EQ(adopter.Data(), nullptr);
  EXPECT_EQ(mover.Capacity(), 7);
  char* out = mover.CopyOut();
  EXPECT_STREQ(out, "abcdef");
  PlyxStr::Free(&context_, out);
}

// Texts cut at every length and random bytes never read past their end:
// the decoder sees exactly the bytes of a heap block of that length.
TEST_F(PlyxTextTest, DamagedUtf8NeverReadsPastItsEnd) {
  // A fixed seed repeats the same byte sequences in every run, so a failure can be reproduced.
  std::mt19937 rng(5);
  const std::string sample = "A\xE2\x82\xAC\xC3\xA9\xF0\x9F\x98\x80z\xC0";
  for (size_t cut = 0; cut <= sample.size(); ++cut) {
    std::vector<uint8_t> exact(sample.begin(), sample.begin() + cut);
    const int32_t count = PlyxStr::DecodeUtf8(exact.data(), static_cast<int32_t>(exact.size()), nullptr, 0);
    std::vector<char16_t> out(exact.size() + 1);
    const int32_t units =
        PlyxStr::DecodeUtf8(exact.data(), static_cast<int32_t>(exact.size()), out.data(), static_cast<int32_t>(out.size()));
    EXPECT_LE(units, count + 1);
  }
  for (int round = 0; round < 500; ++round) {
    std::vector<uint8_t> bytes(1 + rng() % 12);
    // Bytes from 80 to FF are never zero, so the C string passed to Utf8ToWide below covers the
    // whole text.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(0x80 + rng() % 0x80);
    // The output has one unit for each input byte and no spare one.
    std::vector<char16_t> out(bytes.size());
    const int32_t units = PlyxStr::DecodeUtf8(bytes.data(), static_cast<int32_t>(bytes.size()), out.data(),
                                              static_cast<int32_t>(out.size()));
    EXPECT_LE(units, static_cast<int32_t>(out.size()));
    std::string text(bytes.begin(), bytes.end());
    char16_t* w = PlyxStr::Utf8ToWide(&context_, text.c_str());
    if (w) {
      EXPECT_LE(PlyxStr::WideLength(w), static_cast<int32_t>(text.size()));
      PlyxStr::Free(&context_, w);
    }
  }
}

}  // namespace
}  // namespace plyx
