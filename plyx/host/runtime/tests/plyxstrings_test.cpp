// Counted strings, the default services, byte-string routines and key
// records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "plyx/host/runtime/keyrecord.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxservices.h"
#include "plyx/host/runtime/plyxstr.h"
#include "plyx/host/runtime/plyxstrings.h"
#include "testsupport/plyx/plyxmemhost.h"

namespace plyx {
namespace {

class CapturingSink : public PlyxTextSink {
 public:
  void SetText(const char16_t* t) override { text = t; ++calls; }
  std::u16string text;
  int calls = 0;
};

class PlyxStringsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PlyxMem::CreatePoolSet(&context_)); }
  void TearDown() override {
    // Whatever a test allocated was freed: the pools gave every page back.
    EXPECT_EQ(testsupport::Counts().LivePages(), 0);
    // Destroying a set returns the pages of elements still live, so the page check above has to
    // come first or a leak would pass unseen.
    PlyxMem::DestroyPoolSet(&context_);
    // Nothing leaks: only the page bitmap stays, once a page was taken.
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), testsupport::Counts().pageAllocs > 0 ? 1 : 0);
    EXPECT_EQ(testsupport::Counts().LivePages(), 0);
  }
  testsupport::ScopedPlyxMemHost host_;
  MemContext context_;
};

TEST_F(PlyxStringsTest, DefaultTranslatorWritesTheLocalisationToken) {
  PlyxTranslator* translator = DefaultTranslator();
  struct Case {
    const char16_t* key;
    std::u16string want;
  };
  const Case cases[] = {{u"MENU_START", u"{PLYXLOC:MENU_START}"}, {u"", u"{PLYXLOC:}"}, {nullptr, u"{PLYXLOC:}"}};
  for (const Case& c : cases) {
    CapturingSink sink;
    // Starts at 1 so that the 0 below proves the call wrote it; the later calls start at 0 for the
    // same reason and expect -18.
    int32_t result = 1;
    const char16_t* args[1] = {u"ignored"};
    translator->Translate(&result, c.key, 1, args, &sink);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.text, c.want);
  }
  int32_t result = 0;
  DefaultCallHandler()->OnCall(&result, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(result, -18);
  result = 0;
  DefaultCallHandler()->OnQueryValue(&result, nullptr, u"x", nullptr, nullptr);
  EXPECT_EQ(result, -18);
  result = 0;
  DefaultSoundService()->Play(&result, nullptr, 1, 0.0);
  EXPECT_EQ(result, -18);
  EXPECT_EQ(DefaultTranslator()->currentPlayer, nullptr);
}

TEST_F(PlyxStringsTest, FormattingASharedStringLeavesTheOtherAlone) {
  PlyxWideString a(&context_, u"original");
  PlyxWideString b(a);
  EXPECT_TRUE(a.SharesBufferWith(b));
  // Format gives b a buffer of its own before writing, since a still reads the shared one, and
  // answers the length written: "new-5" is 5.
  EXPECT_EQ(b.Format(u"%s-%d", u"new", 5), 5);
  EXPECT_EQ(std::u16string(a.CStr()), u"original");
  EXPECT_EQ(std::u16string(b.CStr()), u"new-5");
  EXPECT_FALSE(a.SharesBufferWith(b));
  // A text of length 0 changes nothing.
  EXPECT_EQ(b.Format(u"%s", u""), 0);
  EXPECT_EQ(std::u16string(b.CStr()), u"new-5");
  PlyxByteString n1(&context_, "abc");
  PlyxByteString n2 = n1;
  n2.Format("%s!", "xyz");
  EXPECT_STREQ(n1.CStr(), "abc");
  EXPECT_STREQ(n2.CStr(), "xyz!");
}

TEST_F(PlyxStringsTest, CountedStringOperations) {
  PlyxWideString w(&context_);
  EXPECT_EQ(w.GetBuffer(), nullptr);
  EXPECT_EQ(std::u16string(w.CStr()), u"");
  ASSERT_NE(w.EnsureBuffer(), nullptr);
  EXPECT_EQ(w.Capacity(), 2u);
  ASSERT_TRUE(w.Allocate(3, u'z'));
  EXPECT_EQ(std::u16string(w.CStr()), u"zzz");
  EXPECT_EQ(w.Capacity(), 4u);
  // Each byte becomes the UTF-16 unit of the same value, 0xE9 to U+00E9, with no UTF-8 decoding.
  ASSERT_TRUE(w.AssignNarrow("\xE9t\xE9"));
  EXPECT_EQ(std::u16string(w.CStr()), u"\u00E9t\u00E9");
  ASSERT_TRUE(w.AssignNarrow(nullptr));
  EXPECT_EQ(w.GetBuffer(), nullptr);
  ASSERT_TRUE(w.Assign(u"hello", 3));
  EXPECT_EQ(std::u16string(w.CStr()), u"hel");
  PlyxWideString shared(w);
  ASSERT_TRUE(w.MakeUnique());
  EXPECT_FALSE(w.SharesBufferWith(shared));
  EXPECT_EQ(w.Capacity(), 4u);

  PlyxByteString s(&context_, "abcdef");
  // Appending a range of the string itself, across a reallocation.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(s.Append(s.CStr() + 1, 3));
  // Five appends of "bcd" to six characters make 21. The source lies in the buffer being replaced,
  // so Append must read it before letting that buffer go.
  EXPECT_STREQ(s.CStr(), "abcdefbcdbcdbcdbcdbcd");
  // A null source is accepted and changes nothing, even with a count of 3.
  ASSERT_TRUE(s.Append(nullptr, 3));
  ASSERT_TRUE(s.Assign(s.CStr() + 2, 4));
  EXPECT_STREQ(s.CStr(), "cdef");
  PlyxByteString joined = PlyxByteString::Concat(&context_, "x-", s);
  EXPECT_STREQ(joined.CStr(), "x-cdef");
  ASSERT_TRUE(s.Assign(nullptr, 0));
  EXPECT_EQ(s.Length(), 0u);
}

TEST(PlyxStrTest, ByteRoutines) {
  // A count of 0 answers 1 here, while MemCompare below answers 0 for it.
  EXPECT_EQ(PlyxStr::CompareN("a", "b", 0), 1);
  // Null equals the empty string, but against other text the sign gives no order: null against "a"
  // is 1, and 0xE9 against null is 23, the negative of that byte read as signed, 233 - 256 = -23.
  EXPECT_EQ(PlyxStr::Compare(nullptr, ""), 0);
  EXPECT_EQ(PlyxStr::Compare(nullptr, "a"), 1);
  EXPECT_EQ(PlyxStr::Compare("\xE9", nullptr), 23);
  // Compare sees 0xE9 as 233, above 'a' at 97, and CompareN sees it as -23, below it, so the two
  // can sort the same text differently.
  EXPECT_GT(PlyxStr::Compare("\xE9", "a"), 0);  // unsigned bytes
  EXPECT_LT(PlyxStr::CompareN("\xE9", "a", 1), 0);  // signed bytes
  EXPECT_EQ(PlyxStr::CompareN("abcx", "abcy", 3), 0);
  EXPECT_EQ(PlyxStr::CompareNoCase("HeLLo", "hello"), 0);
  EXPECT_LT(PlyxStr::CompareNoCaseN("ABC", "abd", 3), 0);
  char out[6];
  std::memset(out, 'x', sizeof out);
  PlyxStr::CopyN(out, "ab", 4);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 'b');
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 'x');
  uint8_t words[8];
  std::memset(words, 0xAA, sizeof words);
  // The size is in bytes and rounds down to whole 4-byte words: 7 clears one word and leaves bytes
  // 4 to 7.
  PlyxStr::ZeroWords(words, 7);
  const uint8_t wantWords[8] = {0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(std::memcmp(words, wantWords, 8), 0);
  // Arguments are text, length and index; the byte is read as signed, and an index below 0 or at
  // the length gives NaN.
  EXPECT_EQ(PlyxStr::CharCodeAt("\xE9", 1, 0), -23.0);
  EXPECT_TRUE(std::isnan(PlyxStr::CharCodeAt("a", 1, 1)));
  EXPECT_TRUE(std::isnan(PlyxStr::CharCodeAt("a", 1, -1)));
  const char* text = "hello world";
  EXPECT_EQ(PlyxStr::FindSubstring(text, "hello world"), text);
  EXPECT_EQ(PlyxStr::FindSubstring(text, "ld"), text + 9);
  EXPECT_EQ(PlyxStr::FindSubstring(text, "o"), text + 4);
  EXPECT_EQ(PlyxStr::FindSubstring(text, ""), text);
  EXPECT_EQ(PlyxStr::FindSubstring(text, "worlds"), nullptr);
  EXPECT_EQ(PlyxStr::FindSubstring("ab", "abc"), nullptr);
  // Searching for the terminator finds nothing, unlike strchr.
  EXPECT_EQ(PlyxStr::FindChar(text, 0), nullptr);
  EXPECT_EQ(PlyxStr::MemCompare("ab", "ac", 0), 0);
  EXPECT_LT(PlyxStr::MemCompare("ab", "ac", 2), 0);
  char buf[16] = "ab";
  EXPECT_STREQ(PlyxStr::Concat(buf, "cd"), "abcd");
  EXPECT_EQ(PlyxStr::Concat(nullptr, "cd"), nullptr);
  EXPECT_STREQ(PlyxStr::Copy(buf, nullptr), "");
  char16_t wide[4];
  // The size counts the terminator, so 4 leaves room for three characters, and the result leaves
  // the terminator out.
  EXPECT_EQ(PlyxStr::NarrowToWide(wide, "\xE9xyz", 4), 3);
  EXPECT_EQ(std::u16string(wide), u"\u00E9xy");
  char narrow[4];
  // Just the low byte is kept: U+0141 becomes 0x41, which is 'A'. The expected literal is split so
  // that the hex escape does not swallow the letters after it.
  EXPECT_EQ(PlyxStr::WideToNarrow(narrow, u"\u0141ab", 4), 3);
  EXPECT_STREQ(narrow, "\x41" "ab");
}

TEST(KeyRecordTest, CharCodes) {
  struct Case {
    uint32_t code;
    uint16_t flags;
    int32_t want;
  };
  const uint16_t S = KeyRecord::kShift, C = KeyRecord::kCapsLock;
  // Shift and Caps Lock cancel for a letter: 65 gives 97 with neither or both and 65 with one of
  // them. A result of 0 means the code has no character, as for 223 without Shift.
  const Case cases[] = {{65, 0, 97},        {65, S, 65},     {65, C, 65},    {65, uint16_t(S | C), 97},
                        {223, S, '['},      {223, 0, 0},     {219, 0, '['},  {222, S, '"'},
                        {49, S, '!'},       {48, S, ')'},    {50, 0, '2'},   {46, 0, 127},
                        {13, 0, 13},        {97, 0, '1'},    {108, 0, 0},    {111, 0, '/'},
                        {186, 0, ';'},      {192, S, '~'},   {200, 0, 0},    {1000, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(KeyRecord::CharCode(c.code, c.flags), c.want) << c.code << " " << c.flags;
}

TEST_F(PlyxStringsTest, KeyRecordsCloneTheirText) {
  KeyText name;
  char chars[] = "Shutdown";
  name.chars = chars;
  name.length = 8;
  name.type = KeyText::kNarrow;
  KeyRecord a = KeyRecord::Init(&context_);
  EXPECT_EQ(a.flags, 16);
  a.code = 65;
  a.text = KeyText::Clone(&context_, &name);
  ASSERT_NE(a.text, nullptr);
  KeyRecord b;
  b.Assign(a);
  // Assigning a record to itself must keep its text, which releasing before cloning would lose.
  b.Assign(b);
  ASSERT_NE(b.text, nullptr);
  EXPECT_NE(b.text->chars, a.text->chars);
  EXPECT_TRUE(KeyRecord::Equals(a, b));
  b.flags |= KeyRecord::kShift;
  EXPECT_FALSE(KeyRecord::EqualsWithModifiers(a, b));
  KeyRecord c;
  // SetState takes a's key but the modifiers given, so c matches b, which got its Shift by hand.
  c.SetState(&context_, a, KeyRecord::kShift);
  EXPECT_EQ(c.flags, KeyRecord::kShift | KeyRecord::kFilled);
  EXPECT_TRUE(KeyRecord::EqualsWithModifiers(b, c));
  KeyRecord::Key key{};
  ASSERT_TRUE(KeyRecord::CloneKey(&context_, a, &key));
  EXPECT_EQ(key.code, 65u);
  ASSERT_NE(key.text, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(key.text->chars)), "Shutdown");
  KeyText::Free(key.text);
  name.type = 3;
  EXPECT_EQ(KeyText::Clone(&context_, &name), nullptr);
  // Each record owns its text; one left out here would show in TearDown's page or heap counts.
  a.Release();
  b.Release();
  c.Release();
}

}  // namespace
}  // namespace plyx
