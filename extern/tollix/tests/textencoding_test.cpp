// Byte-order-mark detection and the whole-buffer conversions to 8-bit and
// 16-bit text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assertrecorder.h"
#include "tollix/string/convertutf.h"

namespace {

namespace CU = Tollix::ConvertUTF;
using Bytes = std::vector<uint8_t>;

TEST(TextEncodingTest, DetectsTheMarks) {
  tollix_test::AssertRecorder asserts;
  struct Case {
    Bytes bytes;
    uint32_t kind;
    uint32_t mark;
  };
  // The UTF-16 little-endian mark FF FE is also the start of the UTF-32 one, FF FE 00 00. The
  // longer mark must win, so the two bytes after FF FE decide between a mark of 2 and one of 4.
  const Case cases[] = {
      {{0xFF, 0xFE, 0x41, 0x00}, CU::ENCODING_UTF16_LE, 2}, {{0xEF, 0xBB, 0xBF, 0x41}, CU::ENCODING_UTF8, 3},
      {{0x41, 0x42, 0x43, 0x44}, CU::ENCODING_NONE, 0},     {{0xFF, 0xFE, 0x00, 0x00}, CU::ENCODING_UTF32_LE, 4},
      {{0x00, 0x00, 0xFE, 0xFF}, CU::ENCODING_UTF32_BE, 4}, {{0xFE, 0xFF, 0x00, 0x41}, CU::ENCODING_UTF16_BE, 2},
  };
  for (const Case& c : cases) {
    // 99 is no mark length, so a match proves that the call wrote the value, including the 0 for
    // text without a mark.
    uint32_t mark = 99;
    EXPECT_EQ(CU::DetectEncoding(c.bytes.data(), 4, &mark), c.kind);
    EXPECT_EQ(mark, c.mark);
  }
  EXPECT_EQ(asserts.Count(), 0u);
  uint32_t mark = 99;
  const uint8_t three[] = {0xEF, 0xBB, 0xBF};
  // The three bytes are a whole UTF-8 mark, yet detection needs four bytes of input. The call
  // reports, answers ENCODING_NONE and leaves the mark length untouched.
  EXPECT_EQ(CU::DetectEncoding(three, 3, &mark), CU::ENCODING_NONE);
  EXPECT_EQ(mark, 99u);
  EXPECT_TRUE(asserts.Saw("buffer && bufferSize >= 4"));
}

TEST(TextEncodingTest, NarrowsUtf8ToLatin1) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Code points up to 0xFF become the byte of the same value: C3 A9 is (3 << 6) | 0x29 = 0xE9.
  // Larger ones become a single '?', however many bytes they took, so the four-byte sequence
  // between a and z gives one.
  const Case cases[] = {
      {"\xC3\xA9", "\xE9"},
      {"\xE2\x82\xAC", "?"},
      {"a\xF0\x9F\x98\x80z", "a?z"},
      {"\x80x", "?x"},             // a stray continuation byte, and the text goes on
      {"ab\xE2\x82", "ab"},        // a sequence cut by the end
      {"\xC2\xA0\xC3\xBF", "\xA0\xFF"},
  };
  for (const Case& c : cases) {
    char out[16] = {};
    const auto* s = reinterpret_cast<const uint8_t*>(c.in.data());
    const uint32_t n = CU::Utf8ToChar(s, s + c.in.size(), out, out + sizeof(out));
    EXPECT_EQ(std::string(out, n), c.out) << c.in;
  }
  char small[2];
  const auto* s = reinterpret_cast<const uint8_t*>("abcdef");
  // The returned count may fill the target to its last byte, with no room kept for a terminator.
  // That is why the loop above builds its string from the count, and it differs from ToChar.
  EXPECT_EQ(CU::Utf8ToChar(s, s + 6, small, small + 2), 2u);
}

TEST(TextEncodingTest, ConvertsEveryKindToChar) {
  struct Case {
    Bytes bytes;
    uint32_t kind;
    std::string out;
  };
  // In the UTF-16 little-endian row, five units give four characters: A, 0xE9, one '?' for 0x20AC
  // and one '?' for the surrogate pair D83D DE00.
  const Case cases[] = {
      {{0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, CU::ENCODING_UTF8, "A\xE9?"},
      {{0x41, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}, CU::ENCODING_UTF16_LE, "A\xE9??"},
      {{0x00, 0x41, 0x00, 0x42}, CU::ENCODING_UTF16_BE, "AB"},
      {{0x41, 0, 0, 0, 0xE9, 0, 0, 0, 0x00, 0xF6, 0x01, 0}, CU::ENCODING_UTF32_LE, "A\xE9?"},
      {{0, 0, 0, 0x41, 0, 0, 0, 0x42}, CU::ENCODING_UTF32_BE, "AB"},
      {{0x41, 0x42}, CU::ENCODING_NONE, ""},
  };
  for (const Case& c : cases) {
    // SwapToNative works in place, so it gets a copy of the constant case. ToChar then reads
    // native order, although the kind passed to it still names the original byte order.
    Bytes data = c.bytes;
    CU::SwapToNative(data.data(), static_cast<uint32_t>(data.size()), c.kind);
    char out[32];
    // The filler is never zero, so the string comparison below passes only if ToChar wrote its own
    // terminator, even for ENCODING_NONE with no text.
    std::memset(out, 'x', sizeof(out));
    const uint32_t n = CU::ToChar(data.data(), static_cast<uint32_t>(data.size()), c.kind, out, sizeof(out));
    EXPECT_EQ(n, c.out.size());
    EXPECT_STREQ(out, c.out.c_str()) << "kind " << c.kind;
  }
  // The target bounds the text, terminator included.
  const Bytes wide = {0x41, 0, 0x42, 0, 0x43, 0, 0x44, 0};
  char out[3];
  // Four units are offered, but three bytes hold two characters and the terminator.
  EXPECT_EQ(CU::ToChar(wide.data(), 8, CU::ENCODING_UTF16_LE, out, sizeof(out)), 2u);
  EXPECT_STREQ(out, "AB");
}

TEST(TextEncodingTest, ConvertsEveryKindToWChar) {
  // UTF-16 data is copied as it is: half the byte count.
  const Bytes utf16 = {0x41, 0x00, 0xAC, 0x20};
  char16_t out[8];
  // The target size is in bytes, the result in 16-bit units: 4 source bytes give 2.
  EXPECT_EQ(CU::ToWChar(utf16.data(), 4, CU::ENCODING_UTF16_LE, out, sizeof(out)), 2u);
  EXPECT_EQ(std::u16string(out), u"A\u20AC");

  const std::string utf8 = "a\xE2\x82\xAC\xF0\x9F\x98\x80";
  // Three characters give four units, since the last needs a surrogate pair. 0x1F600 - 0x10000 =
  // 0xF600, whose upper ten bits 0x3D make D83D and whose lower ten 0x200 make DE00.
  EXPECT_EQ(CU::ToWChar(utf8.data(), static_cast<uint32_t>(utf8.size()), CU::ENCODING_UTF8, out, sizeof(out)), 4u);
  EXPECT_EQ(std::u16string(out), u"a\u20AC\xD83D\xDE00");

  Bytes utf32 = {0, 0, 0, 0x41, 0, 0x01, 0xF6, 0x00};
  CU::SwapToNative(utf32.data(), 8, CU::ENCODING_UTF32_BE);
  EXPECT_EQ(CU::ToWChar(utf32.data(), 8, CU::ENCODING_UTF32_BE, out, sizeof(out)), 3u);
  EXPECT_EQ(std::u16string(out), u"A\xD83D\xDE00");

  // An unknown kind converts nothing but still terminates the target, which held the text of the
  // previous call.
  EXPECT_EQ(CU::ToWChar(utf16.data(), 4, CU::ENCODING_NONE, out, sizeof(out)), 0u);
  EXPECT_EQ(out[0], 0);
  char16_t two[2];
  // Four bytes are two units, so one character fits beside the terminator.
  EXPECT_EQ(CU::ToWChar(utf16.data(), 4, CU::ENCODING_UTF16_LE, two, sizeof(two)), 1u);
  EXPECT_EQ(two[1], 0);
}

// A piece that ends inside a character leaves its bytes unconsumed, so a
// reader in parts can carry them over.
TEST(TextEncodingTest, PiecesLeaveCutCharactersForTheNextPiece) {
  struct Case {
    Bytes bytes;
    uint32_t kind;
    bool swap;
    std::string out;
    // Counts source bytes up to the end of the last whole character, not output characters. Six
    // bytes of UTF-32 give 4: one whole character, with two bytes left for the next piece.
    uint32_t consumed;
  };
  const Case cases[] = {
      {{'a', 0xC3}, CU::ENCODING_UTF8, false, "a", 1},
      {{'a', 0xE2, 0x82}, CU::ENCODING_UTF8, false, "a", 1},
      {{0x41, 0x00, 0x3D, 0xD8}, CU::ENCODING_UTF16_LE, false, "A", 2},      // high surrogate last
      {{0x41, 0x00, 0x42}, CU::ENCODING_UTF16_LE, false, "A", 2},            // half a unit
      {{0x00, 0x41, 0xD8, 0x3D}, CU::ENCODING_UTF16_BE, true, "A", 2},       // swapped on the fly
      {{0, 0, 0, 0x41, 0, 0}, CU::ENCODING_UTF32_BE, true, "A", 4},
  };
  for (const Case& c : cases) {
    const Bytes before = c.bytes;
    char out[16];
    uint32_t consumed = 99;
    // Byte order is handled by the swap argument while reading, without SwapToNative, so the
    // source can stay constant and its uncut tail can be carried over as it is.
    const uint32_t n = CU::ToCharPiece(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.kind, c.swap, out,
                                       sizeof(out), &consumed);
    EXPECT_EQ(std::string(out, n), c.out) << "kind " << c.kind;
    EXPECT_EQ(consumed, c.consumed) << "kind " << c.kind;
    EXPECT_EQ(c.bytes, before);  // the source is never changed
  }
}

}  // namespace
