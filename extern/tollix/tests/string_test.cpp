// The copy-on-write string.
#include <gtest/gtest.h>

#include <string>

#include "assertrecorder.h"
#include "tollix/core/initializer.h"
#include "tollix/memory/memalloc.h"
#include "tollix/string/tollixbasicstring.h"

namespace {

using Tollix::String;
using Tollix::WString;

// Every test body runs between StartUp and Shutdown. The strings are locals of the body, so they
// release their buffers before TearDown shuts the library down.
class StringTest : public ::testing::Test {
 protected:
  void SetUp() override { Tollix::StartUp(); }
  void TearDown() override { Tollix::Shutdown(); }
};

// Takes a non-const reference because CStr() may change the string: on an empty one it creates the
// buffer. The result stops at the first zero character.
std::string Text(String& s) { return s.CStr(); }

TEST_F(StringTest, EmptyStringGetsABufferOnCStr) {
  String s;
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.GetBuffer(), nullptr);
  EXPECT_EQ(s.GetAllocator(), Tollix::GetDefaultAllocator());
  // This call creates the buffer, so the checks for a null buffer have to come before it.
  // Afterwards the string owns a buffer of size 0 with one reference and still counts as empty.
  const char* p = s.CStr();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], '\0');
  ASSERT_NE(s.GetBuffer(), nullptr);
  EXPECT_EQ(s.Size(), 0u);
  EXPECT_EQ(s.RefCount(), 1);
  EXPECT_TRUE(s.IsEmpty());

  String fromNull(static_cast<const char*>(nullptr));
  EXPECT_EQ(fromNull.GetBuffer(), nullptr);
  String fromEmpty("");
  EXPECT_STREQ(fromEmpty.CStr(), "");
}

TEST_F(StringTest, CopiesShareUntilOneIsWritten) {
  String a("hello");
  EXPECT_EQ(a.Capacity(), 6u);  // 5 characters and the terminator
  String b(a);
  EXPECT_EQ(a.GetBuffer(), b.GetBuffer());
  EXPECT_EQ(a.RefCount(), 2);
  String c;
  c = b;
  EXPECT_EQ(a.RefCount(), 3);

  // Three strings share one buffer here. The append gives b its own, so the old count falls from 3
  // to 2 and the new buffer starts at 1.
  b.Append(" world");
  EXPECT_EQ(Text(a), "hello");
  EXPECT_EQ(Text(b), "hello world");
  EXPECT_NE(a.GetBuffer(), b.GetBuffer());
  EXPECT_EQ(a.RefCount(), 2);
  EXPECT_EQ(b.RefCount(), 1);

  c.MakeLower();  // a write makes c's buffer its own too
  EXPECT_NE(a.GetBuffer(), c.GetBuffer());
  EXPECT_EQ(a.RefCount(), 1);

  // d starts on a's buffer, so its first write has to separate it. The steps give "hlo", "hl",
  // "zz" and "z", while a keeps its text and its count returns to 1.
  String d(a);
  d.Erase(1, 2);
  d.Resize(2, 'x');
  d.Assign("zz");
  d.SetLength(1);
  EXPECT_EQ(Text(a), "hello");
  EXPECT_EQ(a.RefCount(), 1);

  // Self-assignment keeps the buffer alive.
  String& alias = a;
  a = alias;
  EXPECT_EQ(Text(a), "hello");
  EXPECT_EQ(a.RefCount(), 1);
}

TEST_F(StringTest, AppendingOwnCharacters) {
  String s("abc");
  // The source points into the buffer that the append replaces, so the characters must be copied
  // before the old buffer is released.
  s.Append(s.CStr());
  EXPECT_EQ(Text(s), "abcabc");
  // Offset 4 of "abcabc" is "bc", and both characters go on the end.
  s.Append(s.CStr() + 4, 2);
  EXPECT_EQ(Text(s), "abcabcbc");
  // Also while the buffer is shared.
  String copy(s);
  // Here the old buffer must survive the append, because copy still refers to it.
  s.Append(s.CStr(), 3);
  EXPECT_EQ(Text(s), "abcabcbcabc");
  EXPECT_EQ(Text(copy), "abcabcbc");
  // Every append reallocates to exactly the new size.
  EXPECT_EQ(s.Capacity(), s.Size() + 1);
  s.Append("", 0);
  s.Append(nullptr);
  EXPECT_EQ(Text(s), "abcabcbcabc");

  String fresh;
  fresh.Append("xyz", 2);
  EXPECT_EQ(Text(fresh), "xy");
}

TEST_F(StringTest, AssigningOwnCharacters) {
  String s("hello world");
  // Source and target overlap: offset 6 of "hello world" is "world", which has to move to the
  // front intact.
  s.Assign(s.CStr() + 6);
  EXPECT_EQ(Text(s), "world");
  // Growing from a shared buffer: the old text is carried over first.
  String t("abcdef");
  String keep(t);
  t.Assign(t.CStr() + 2, 3);
  EXPECT_EQ(Text(t), "cde");
  EXPECT_EQ(Text(keep), "abcdef");

  // A null source drops the buffer in Assign, whereas Append(nullptr) leaves the text as it was.
  s.Assign(nullptr);
  EXPECT_EQ(s.GetBuffer(), nullptr);
  s.Assign("abc", 2);
  EXPECT_EQ(Text(s), "ab");
}

TEST_F(StringTest, EraseResizeReserveAndSetLength) {
  String s("abcdef");
  // The count is limited to what follows the position, so npos and 100 both cut "abcdef" after two
  // characters.
  s.Erase(2, String::npos);
  EXPECT_EQ(Text(s), "ab");
  String t("abcdef");
  t.Erase(2, 100);
  EXPECT_EQ(Text(t), "ab");
  String m("abcdef");
  m.Erase(1, 2);
  EXPECT_EQ(Text(m), "adef");
  m.Erase(4, 1);  // at the end: nothing to remove
  EXPECT_EQ(Text(m), "adef");
  {
    tollix_test::AssertRecorder asserts;
    // Position 4 equals the size of "adef" and is accepted as the end. Position 9 lies past it,
    // which is reported and leaves the text unchanged.
    m.Erase(9, 1);
    EXPECT_TRUE(asserts.Saw("pos <= m_string->size"));
    EXPECT_EQ(Text(m), "adef");
  }

  String r("ab");
  r.Resize(5, '*');
  EXPECT_EQ(Text(r), "ab***");
  EXPECT_EQ(r.Capacity(), 6u);
  r.Resize(1, '*');
  EXPECT_EQ(Text(r), "a");
  // Shrinking to nothing gives the buffer back. The next Resize then starts from no buffer and
  // fills all three places.
  r.Resize(0, '*');
  EXPECT_EQ(r.GetBuffer(), nullptr);
  r.Resize(3, '-');
  EXPECT_EQ(Text(r), "---");

  String v;
  // Reserve counts characters without the terminator, so 10 gives a capacity of 11. The size stays
  // 0.
  v.Reserve(10);
  EXPECT_EQ(v.Size(), 0u);
  EXPECT_EQ(v.Capacity(), 11u);
  EXPECT_STREQ(v.CStr(), "");
  v.Assign("abc");
  v.Reserve(20);
  EXPECT_EQ(Text(v), "abc");
  EXPECT_GE(v.Capacity(), 20u);

  String w("abc");
  // Growing by SetLength promises the old text and a terminator at the new end. Characters 3 to 5
  // are not compared, as nothing here sets them.
  w.SetLength(6);
  EXPECT_EQ(w.Size(), 6u);
  EXPECT_EQ(std::string(w.CStr(), 3), "abc");
  EXPECT_EQ(w.CStr()[6], '\0');
  w.SetLength(2);
  EXPECT_EQ(Text(w), "ab");
}

TEST_F(StringTest, FindSubstringAndLower) {
  String s("Hello, W\xC9rld");
  EXPECT_EQ(s.FindChar('l'), 2);
  // The search starts at index 4, past the pair at 2 and 3, and finds the 'l' of the second word
  // at 10. A start beyond the end gives -1.
  EXPECT_EQ(s.FindChar('l', 4), 10);
  EXPECT_EQ(s.FindChar('q'), -1);
  EXPECT_EQ(s.FindChar('H', 50), -1);
  EXPECT_EQ(String().FindChar('a'), -1);

  // The second argument is an end index, not a length: 7 to 12 takes the last five of the 12
  // characters. An end of 40 is reported once and yields an empty string.
  String sub = s.Substring(7, 12);
  EXPECT_EQ(Text(sub), "W\xC9rld");
  EXPECT_EQ(sub.RefCount(), 1);
  EXPECT_TRUE(s.Substring(3, 3).IsEmpty());
  {
    tollix_test::AssertRecorder asserts;
    EXPECT_TRUE(s.Substring(5, 40).IsEmpty());
    EXPECT_EQ(asserts.Count(), 1u);
  }

  // Lowering covers accented Latin-1 letters too: 0xC9 becomes 0xE9.
  s.MakeLower();
  EXPECT_EQ(Text(s), "hello, w\xE9rld");
}

TEST_F(StringTest, FormatMeasuresThenWrites) {
  String s("old");
  // The result is the length without the terminator: 3 + 1 + 2 + 1 + 4 = 11.
  EXPECT_EQ(s.Format("%s-%d-%.2f", "abc", 42, 1.5), 11);
  EXPECT_EQ(Text(s), "abc-42-1.50");
  EXPECT_EQ(s.Size(), 11u);
  EXPECT_EQ(s.Format(""), 0);
  EXPECT_EQ(Text(s), "abc-42-1.50");  // an empty result leaves the string alone

  String shared("0123456789");
  String copy(shared);
  // The new text must not be written into the shared buffer, or copy would lose its digits.
  EXPECT_EQ(shared.Format("%d", 7), 1);
  EXPECT_EQ(Text(shared), "7");
  EXPECT_EQ(Text(copy), "0123456789");
}

TEST_F(StringTest, WideStrings) {
  WString w(u"h\u00e9llo");
  WString copy(w);
  EXPECT_EQ(w.GetBuffer(), copy.GetBuffer());
  w.Append(u" \u263A");
  EXPECT_EQ(std::u16string(w.CStr()), u"h\u00e9llo \u263A");
  EXPECT_EQ(std::u16string(copy.CStr()), u"h\u00e9llo");
  // In the wide Format, %s takes 16-bit text.
  EXPECT_EQ(w.Format(u"%s=%d", u"x", 5), 3);
  EXPECT_EQ(std::u16string(w.CStr()), u"x=5");
  w.Erase(1, WString::npos);
  EXPECT_EQ(std::u16string(w.CStr()), u"x");
}

}  // namespace
