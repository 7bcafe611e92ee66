// The bit arrays, the script strings, the image pixels and the
// configuration queries of the core library, called through their
// wrappers on arrays held in the running script's memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "familytestsupport.h"
#include "script/scriptword.h"

namespace {

using familytest::Call;
using familytest::CallVoid;
using mth::Vector3;

// Script functions take arrays by address, so the helpers split the work in two: PushValue puts
// the data in the running script's memory, and PushReference passes its address as an argument.
// Text from the window helpers lies outside that memory, which lets the tests tell sources a
// function may read from destinations it must own.
class ScriptDataFunctionsTest : public familytest::FamilyTest {
 protected:
  // An array of the running script (in the value buffer) passed by its
  // address; the call's arguments follow it.
  template <class T, size_t N>
  static T* PushArray(const T (&values)[N]) {
    auto* p = static_cast<T*>(AIStack::PushValue(values, sizeof(values)));
    EXPECT_NE(p, nullptr);
    EXPECT_TRUE(AIStack::PushReference(p, 4));
    return p;
  }
  // Arrays placed before a call's arguments, passed later by address.
  template <class T, size_t N>
  static T* Place(const T (&values)[N]) {
    // Unlike PushArray this passes no reference, so several arrays can be laid down first and
    // their addresses pushed next to each other afterwards with PushArrayAgain.
    auto* p = static_cast<T*>(AIStack::PushValue(values, sizeof(values)));
    EXPECT_NE(p, nullptr);
    return p;
  }
  static void PushArrayAgain(const void* p) { EXPECT_TRUE(AIStack::PushReference(const_cast<void*>(p), 4)); }
  // Text in the address window that no script owns, named by its word.
  script::Word WindowText(const std::string& text) {
    // The extra byte holds the terminator. The returned word stays valid until TearDown, which
    // frees the block.
    auto* p = static_cast<char*>(familytest::AllocInWindow(text.size() + 1));
    std::memcpy(p, text.c_str(), text.size() + 1);
    blocks_.push_back(p);
    return script::ToWord(p);
  }
  script::Word WindowWideText(const std::u16string& text) {
    auto* p = static_cast<char16_t*>(familytest::AllocInWindow(2 * (text.size() + 1)));
    std::memcpy(p, text.c_str(), 2 * (text.size() + 1));
    blocks_.push_back(p);
    return script::ToWord(p);
  }
  void TearDown() override {
    for (void* p : blocks_) familytest::FreeInWindow(p);
    familytest::FamilyTest::TearDown();
  }
  // Owns the window blocks of a test. A test that calls AllocInWindow itself must add the pointer
  // here, as the image test does, or the block is not freed.
  std::vector<void*> blocks_;
};

TEST_F(ScriptDataFunctionsTest, BitArraysSetTestAndRangeWordWise) {
  const int32_t zeros[4] = {};
  AIStack::Reset(0, 0);
  uint32_t* bits = reinterpret_cast<uint32_t*>(PushArray(zeros));
  // Passes the array again as the first argument of each call, then the integers in order. A
  // function that answers leaves its result on the stack, so the caller pops it before the next
  // call.
  auto op = [&](uint32_t number, std::initializer_list<int32_t> args) {
    PushArrayAgain(bits);
    for (int32_t a : args) familytest::Push(a);
    return familytest::Run(number);
  };
  // Bits are numbered across 32-bit words from the lowest bit up: 37 is word 37 / 32 = 1, bit 37 -
  // 32 = 5.
  ASSERT_TRUE(op(8301, {37}));
  EXPECT_EQ(bits[1], 1u << 5);
  ASSERT_TRUE(op(8303, {37}));
  EXPECT_EQ(familytest::Pop<int32_t>(), 1);
  ASSERT_TRUE(op(8303, {36}));
  EXPECT_EQ(familytest::Pop<int32_t>(), 0);
  ASSERT_TRUE(op(8300, {37}));
  ASSERT_TRUE(op(8300, {37}));
  EXPECT_EQ(bits[1], 1u << 5);
  ASSERT_TRUE(op(8302, {37}));
  EXPECT_EQ(bits[1], 0u);

  // Both ends of the range are inclusive. All four words start as before; after gives the first
  // three, and the fourth must keep its value because no range reaches it.
  struct Range {
    uint32_t number;
    int32_t first, last;
    uint32_t before;
    uint32_t after[3];
  };
  // 8304 sets and 8305 clears. Range 30-33 crosses a word border: bits 30 and 31 of word 0
  // (0xC0000000) and bits 0 and 1 of word 1 (0x3). Clearing 5-70 keeps bits 0-4 of word 0 (0x1F),
  // empties word 1 and removes bits 0-6 of word 2, leaving 0xFFFFFF80.
  const Range ranges[] = {
      {8304, 0, 31, 0, {0xFFFFFFFFu, 0, 0}},
      {8304, 30, 33, 0, {0xC0000000u, 0x3u, 0}},
      {8304, 3, 3, 0, {0x8u, 0, 0}},
      {8305, 5, 70, 0xFFFFFFFFu, {0x1Fu, 0, 0xFFFFFF80u}},
      {8304, 9, 4, 0, {0, 0, 0}},  // first after last: nothing
  };
  for (const Range& r : ranges) {
    SCOPED_TRACE(testing::Message() << r.first << "-" << r.last);
    for (int i = 0; i < 4; ++i) bits[i] = r.before;
    ASSERT_TRUE(op(r.number, {r.first, r.last}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bits[i], r.after[i]) << i;
    EXPECT_EQ(bits[3], r.before);
  }
  // Bits outside the script's memory or negative ones stop the code.
  EXPECT_FALSE(op(8301, {1 << 24}));
  EXPECT_FALSE(op(8301, {-1}));
  // A first bit inside the array is not enough: the end of the range is checked as well.
  EXPECT_FALSE(op(8304, {0, 1 << 24}));
}

TEST_F(ScriptDataFunctionsTest, ExpectedBitListsAndVectorResets) {
  // Entry i of the list asks whether bit indices[i] equals values[i], for the first count entries.
  // excluded names a bit index, not a list position, and -1 excludes none.
  struct ListCase {
    uint32_t number;  // 8306 and, 8307 or
    uint32_t bits;
    int32_t indices[2], values[2];
    int32_t count, excluded;
    int32_t expected;
  };
  // With bits 0x10 only bit 4 is set. Wanting bits 4 and 5 both set fails under 8306, and wanting
  // 4 clear or 5 set fails under 8307, since neither entry matches. An empty list answers 0 for
  // both functions, and so does a matching list whose one entry is excluded.
  const ListCase cases[] = {
      {8306, 0x10, {4, 0}, {1, 0}, 0, -1, 0},   {8306, 0x10, {4, 0}, {1, 0}, 1, -1, 1},
      {8306, 0x00, {4, 0}, {1, 0}, 1, -1, 0},   {8306, 0x10, {4, 0}, {1, 0}, 1, 4, 0},
      {8306, 0x30, {4, 5}, {1, 1}, 2, -1, 1},   {8306, 0x10, {4, 5}, {1, 1}, 2, -1, 0},
      {8307, 0x00, {4, 5}, {0, 1}, 2, -1, 1},   {8307, 0x30, {4, 5}, {0, 1}, 2, -1, 1},
      {8307, 0x10, {4, 5}, {0, 1}, 2, -1, 0},   {8307, 0x00, {4, 5}, {0, 1}, 0, -1, 0},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.number << " bits " << c.bits << " count " << c.count);
    AIStack::Reset(0, 0);
    const uint32_t words[1] = {c.bits};
    // The three arrays are placed before any reference is pushed, so that the call finds its
    // references, count and excluded index together on top of the stack.
    const uint32_t* w = Place(words);
    const int32_t* indices = Place(c.indices);
    const int32_t* values = Place(c.values);
    PushArrayAgain(w);
    PushArrayAgain(indices);
    PushArrayAgain(values);
    familytest::PushArgs(c.count, c.excluded);
    ASSERT_TRUE(familytest::Run(c.number));
    EXPECT_EQ(familytest::Pop<int32_t>(), c.expected);
  }
  // A list longer than the script's memory stops the code.
  AIStack::Reset(0, 0);
  const int32_t one[1] = {0};
  const int32_t* list = Place(one);
  // The same one-element array serves as bits, indices and values; the count of 1 << 24 is what
  // makes the call fail.
  PushArrayAgain(list);
  PushArrayAgain(list);
  PushArrayAgain(list);
  familytest::PushArgs(int32_t{1 << 24}, int32_t{-1});
  EXPECT_FALSE(familytest::Run(8306));

  AIStack::Reset(0, 0);
  const float filled[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  float* vectors = PushArray(filled);
  familytest::Push(int32_t{2});
  ASSERT_TRUE(familytest::Run(8311));
  // The count is in vectors of three floats: 2 vectors clear elements 0 to 5, while 7 and 8 stay.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(vectors[i], i < 6 ? 0.0f : float(i + 1)) << i;
  PushArrayAgain(vectors);
  familytest::Push(int32_t{1 << 20});
  EXPECT_FALSE(familytest::Run(8311));
}

TEST_F(ScriptDataFunctionsTest, NarrowStringsCopyAppendAndCutToTheirRoom) {
  const char sourceText[21] = "abcdefghijklmnopqrst";
  char room[12];
  const char* source = nullptr;
  // The destination and the source placed, the destination passed.
  auto fresh = [&](const char* text) {
    AIStack::Reset(0, 0);
    std::memset(room, 'X', sizeof(room));
    std::strcpy(room, text);
    char* placed = Place(room);
    source = Place(sourceText);
    PushArrayAgain(placed);
    return placed;
  };
  char* dest = fresh("");
  PushArrayAgain(source);
  // The size argument counts 4-byte units, so 2 means 8 bytes: seven characters and the
  // terminator. Byte 8 is the first one outside and must still be 'X'.
  familytest::Push(int32_t{2});
  ASSERT_TRUE(familytest::Run(8600));
  EXPECT_STREQ(dest, "abcdefg");
  EXPECT_EQ(dest[8], 'X');

  // Seven characters already fill the 8 bytes, so nothing is appended; after "12" there is room
  // for five more.
  dest = fresh("1234567");
  PushArrayAgain(source);
  familytest::Push(int32_t{2});
  ASSERT_TRUE(familytest::Run(8601));
  EXPECT_STREQ(dest, "1234567");
  dest = fresh("12");
  PushArrayAgain(source);
  familytest::Push(int32_t{2});
  ASSERT_TRUE(familytest::Run(8601));
  EXPECT_STREQ(dest, "12abcde");

  // Appends that do not fit are cut.
  dest = fresh("abcdef");
  familytest::PushArgs(int32_t{2}, int32_t{12345});
  ASSERT_TRUE(familytest::Run(8607));
  EXPECT_STREQ(dest, "abcdef1");
  dest = fresh("x");
  familytest::PushArgs(int32_t{3}, 2.5f);
  ASSERT_TRUE(familytest::Run(8608));
  EXPECT_STREQ(dest, "x2.500000");
  dest = fresh("x=");
  familytest::PushArgs(int32_t{3}, WindowText("yes"));
  ASSERT_TRUE(familytest::Run(8609));
  EXPECT_STREQ(dest, "x=yes");

  dest = fresh("abc");
  ASSERT_TRUE(familytest::Run(8602));
  EXPECT_EQ(familytest::Pop<int32_t>(), 3);

  dest = fresh("");
  // The source may lie outside the script's memory; only its first seven characters fit.
  familytest::PushArgs(WindowText("0123456789ABCDEF"), int32_t{2});
  ASSERT_TRUE(familytest::Run(8603));
  EXPECT_STREQ(dest, "0123456");

  // A destination the script does not own stops the code.
  AIStack::Reset(0, 0);
  source = Place(sourceText);
  ASSERT_TRUE(AIStack::PushReference(script::FromWord(WindowText("outside")), 4));
  PushArrayAgain(source);
  familytest::Push(int32_t{2});
  EXPECT_FALSE(familytest::Run(8600));
}

TEST_F(ScriptDataFunctionsTest, FormatsAcceptOneConversionOfTheArgumentsType) {
  struct FormatCase {
    uint32_t number;  // 8604 integer, 8605 float
    const char* format;
    int32_t size;
    const char* expected;
  };
  // A refused format does not stop the code: the call succeeds and leaves an empty string. "%d%%"
  // passes because "%%" takes no argument. "no conversion" has 16 bytes available and would fit,
  // so its empty result comes from the check and not from cutting.
  const FormatCase cases[] = {
      {8604, "n=%d!", 3, "n=42!"},   {8604, "%05x", 3, "0002a"},    {8604, "%d%%", 3, "42%"},
      {8604, "%d and more", 2, "42 and "},  // cut to the room
      {8604, "%s", 3, ""},           {8604, "%d %d", 3, ""},        {8604, "%n", 3, ""},
      {8604, "%f", 3, ""},           {8604, "%*d", 3, ""},          {8604, "%ld", 3, ""},
      {8604, "no conversion", 4, ""}, {8605, "%.2f", 3, "2.50"},   {8605, "v%g", 3, "v2.5"},
      {8605, "%d", 3, ""},           {8605, "%99999f", 3, ""},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    AIStack::Reset(0, 0);
    char room[16];
    std::memset(room, 'X', sizeof(room));
    char* dest = PushArray(room);
    familytest::PushArgs(WindowText(c.format), c.size);
    // The pushed argument must have the type the function reads: an integer for 8604, a float for
    // 8605.
    if (c.number == 8604) {
      familytest::Push(int32_t{42});
    } else {
      familytest::Push(2.5f);
    }
    ASSERT_TRUE(familytest::Run(c.number));
    EXPECT_STREQ(dest, c.expected);
  }
  // The wide forms: the same checks, and the room's last character cleared.
  AIStack::Reset(0, 0);
  char16_t wide[8];
  std::fill(std::begin(wide), std::end(wide), u'X');
  char16_t* dest = PushArray(wide);
  // Size 2 is again 8 bytes, here four char16_t: "<-7" and the terminator, so the ">" is cut.
  familytest::PushArgs(WindowWideText(u"<%d>"), int32_t{2}, int32_t{-7});
  ASSERT_TRUE(familytest::Run(8654));
  EXPECT_EQ(std::u16string(dest), u"<-7");
  AIStack::Reset(0, 0);
  dest = PushArray(wide);
  familytest::PushArgs(WindowWideText(u"%ls"), int32_t{2}, 1.0f);
  ASSERT_TRUE(familytest::Run(8655));
  EXPECT_EQ(dest[0], u'\0');
}

TEST_F(ScriptDataFunctionsTest, WideStringsAndConversions) {
  char16_t room[8] = u"ab";
  AIStack::Reset(0, 0);
  char16_t* dest = PushArray(room);
  // The room holds three characters and a terminator, so only the first digit of 57 fits after
  // "ab".
  familytest::PushArgs(int32_t{2}, int32_t{57});
  ASSERT_TRUE(familytest::Run(8657));
  EXPECT_EQ(std::u16string(dest), u"ab5");

  AIStack::Reset(0, 0);
  dest = PushArray(room);
  familytest::PushArgs(WindowWideText(u"\u00e9t\u00e9 \u4e2d"), int32_t{4});
  ASSERT_TRUE(familytest::Run(8653));
  EXPECT_EQ(std::u16string(dest), u"\u00e9t\u00e9 \u4e2d");
  ASSERT_TRUE(AIStack::PushReference(dest, 4));
  ASSERT_TRUE(familytest::Run(8652));
  EXPECT_EQ(familytest::Pop<int32_t>(), 5);

  const script::Word first = Call<script::Word>(8662, WindowText("first"));
  const script::Word second = Call<script::Word>(8662, WindowText("caf\xe9"));
  // Both conversions return the same address, so a later call overwrites the earlier text. A
  // result has to be used or copied before converting again.
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::u16string(script::FromWordAs<char16_t>(second)), u"caf\u00e9");
  const script::Word narrow = Call<script::Word>(8663, WindowWideText(u"a\u00e9\u4e2d"));
  // Characters up to U+00FF in this text keep their code as one byte; U+4E2D does not fit in a
  // byte and becomes '?'.
  EXPECT_STREQ(script::FromWordAs<char>(narrow), "a\xe9?");

  // Letters are lowered and packed with the first in the lowest byte: 'a' 0x61 and 'b' 0x62 give
  // 0x6261, and the digit adds nothing. The second argument limits the characters taken, so
  // "Doors" with 2 gives only 'd' and 'o'. The wide form 8661 uses 16 bits per character.
  EXPECT_EQ(Call<int32_t>(8611, WindowText("AB1"), int32_t{4}), 0x6261);
  EXPECT_EQ(Call<int32_t>(8611, WindowText("Door"), int32_t{4}), 0x726F6F64);
  EXPECT_EQ(Call<int32_t>(8611, WindowText("Doors"), int32_t{2}), 0x6F64);
  EXPECT_EQ(Call<int32_t>(8661, WindowWideText(u"Hi!"), int32_t{4}), 0x00690068);

  // Values read as strings: the address of the value itself.
  AIStack::Reset(0, 0);
  // In little-endian order the bytes are 'A', 'B', 'C' and 0, so the value carries its own
  // terminator. The returned string is the value's own storage and lasts no longer than it does.
  const int32_t* value = familytest::Push(int32_t{0x00434241});
  ASSERT_TRUE(familytest::Run(8610));
  const script::Word word = familytest::Pop<script::Word>();
  EXPECT_EQ(script::FromWord(word), value);
  EXPECT_STREQ(script::FromWordAs<char>(word), "ABC");

  AIContext* context = AIContext::Get();
  // The two instances differ beforehand so that the call's switch of the current instance back to
  // the home one can be seen. Its result is an empty wide string, not a null word.
  context->m_HomeInstance = 0x40;
  context->m_CurrentInstance = 0x80;
  const script::Word empty = Call<script::Word>(8800, script::Word{123});
  EXPECT_EQ(context->m_CurrentInstance, uintptr_t{0x40});
  ASSERT_NE(empty, 0u);
  EXPECT_EQ(*script::FromWordAs<char16_t>(empty), u'\0');

  const uint64_t a = 0x1122334455667788ull;
  EXPECT_EQ(Call<int32_t>(8811, a, a), 1);
  EXPECT_EQ(Call<int32_t>(8811, a, a + 1), 0);
  EXPECT_EQ(Call<int32_t>(8812, uint64_t{0}), 0);
  AIStack::Reset(0, 0);
  uint64_t* id = familytest::Push(uint64_t{0});
  familytest::Push(Vector3(1, 2, 3));
  ASSERT_TRUE(AIStack::PushReference(id, 8));
  ASSERT_TRUE(familytest::Run(8810));
  // The 64-bit id receives the vector's x and y as two raw floats. Only 8 bytes are compared, so z
  // plays no part.
  const Vector3 xy(1, 2, 0);
  EXPECT_EQ(std::memcmp(id, &xy, 8), 0);
}

TEST_F(ScriptDataFunctionsTest, ImagePixelsStayInsideTheImageAndConfigurationAnswersDefaults) {
  constexpr uint16_t kW = 3, kH = 2;
  // The layout is 18 bytes of header, 4 bytes per pixel, and 4 spare bytes behind the last pixel.
  // The spare bytes are never filled here, yet are later expected to read 0, so the test relies on
  // the allocation being zeroed.
  auto* image = static_cast<uint8_t*>(familytest::AllocInWindow(18 + 4 * kW * kH + 4));
  blocks_.push_back(image);
  std::memcpy(image + 12, &kW, 2);
  std::memcpy(image + 14, &kH, 2);
  const script::Word word = script::ToWord(image);
  EXPECT_EQ(Call<int32_t>(8500, word), 3);
  EXPECT_EQ(Call<int32_t>(8501, word), 2);
  CallVoid(8503, word, int32_t{2}, int32_t{1}, uint32_t{0xA1B2C3D4u});
  EXPECT_EQ(Call<uint32_t>(8502, word, int32_t{2}, int32_t{1}), 0xA1B2C3D4u);
  uint32_t stored = 0;
  // Pixels are stored row by row: (2, 1) in an image 3 wide is pixel 2 + 1 * 3 = 5, at byte 18 +
  // 20 = 38.
  std::memcpy(&stored, image + 18 + 4 * (2 + 1 * kW), 4);
  EXPECT_EQ(stored, 0xA1B2C3D4u);
  // Outside the image nothing is read or written.
  CallVoid(8503, word, int32_t{3}, int32_t{1}, uint32_t{0xFFFFFFFFu});
  CallVoid(8503, word, int32_t{0}, int32_t{-1}, uint32_t{0xFFFFFFFFu});
  EXPECT_EQ(Call<uint32_t>(8502, word, int32_t{0}, int32_t{2}), 0u);
  uint32_t tail = 1;
  // Without a check on x, the write to (3, 1) would land on pixel 6, which is exactly these spare
  // bytes.
  std::memcpy(&tail, image + 18 + 4 * kW * kH, 4);
  EXPECT_EQ(tail, 0u);
  EXPECT_EQ(Call<int32_t>(8500, script::Word{0}), 0);
  EXPECT_EQ(Call<uint32_t>(8502, script::Word{0}, int32_t{0}, int32_t{0}), 0u);

  // The vector queries answer zero whatever vector is passed last, whereas 9001 and 9014 hand
  // their last argument back as the default.
  familytest::ExpectNear(Call<Vector3>(9004, int32_t{1}, int32_t{2}, Vector3(1, 2, 3)), Vector3(), 0);
  familytest::ExpectNear(Call<Vector3>(9016, int32_t{1}, int32_t{2}, Vector3(1, 2, 3)), Vector3(), 0);
  EXPECT_EQ(Call<int32_t>(9001, int32_t{1}, int32_t{2}, int32_t{77}), 77);
  EXPECT_EQ(Call<float>(9014, int32_t{1}, int32_t{2}, 2.5f), 2.5f);
  EXPECT_EQ(Call<int32_t>(9000, int32_t{1}, int32_t{2}), 0);
  EXPECT_EQ(Call<int32_t>(9010, int32_t{1}), 0);
}

}  // namespace
