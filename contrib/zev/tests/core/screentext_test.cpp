#include "core/frame/screentext.h"

#include "core/frame/rendererservices.h"
#include "testsupport/zev/spritefontbank.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint16_t> ScreenTextWide(const char* text) {
  std::vector<uint16_t> out;
  for (const char* p = text; *p != 0; ++p) out.push_back(static_cast<unsigned char>(*p));
  out.push_back(0);
  return out;
}

std::string ScreenTextNarrow(const uint16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

class ScreenTextTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_Text.Init()); }
  void TearDown() override { m_Text.Shutdown(); }

  int32_t Line(const char* text, float lifetime = -1.0f) {
    const float position[3] = {0.25f, 0.5f, 0.0f};
    return m_Text.SetLine(-1, ScreenTextWide(text).data(), position, -1, lifetime, 0, 0);
  }
  std::string TextOf(int32_t line) { return ScreenTextNarrow(m_Text.GetLineText(line)); }

  zev::ScreenText m_Text;
};

TEST_F(ScreenTextTest, InsertionPositionsFollowVisibleCharactersMarkersAndRawOffsets) {
  struct Row {
    int32_t position;
    const char* expected;
  };
  const Row rows[] = {
      {20000, "abcx/M1/y/m2/z"},  // raw offset 0
      {-1, "x/M1/y/m2/zabc"},     // append
      {10002, "x/M1/y/m2/abcz"},  // behind marker 2 (small m)
      {10001, "x/M1/abcy/m2/z"},  // behind marker 1 (capital M)
      {10003, "x/M1/y/m2/z"},     // no marker 3: unchanged
      {0, "abcx/M1/y/m2/z"},
      {1, "x/M1/abcy/m2/z"},      // a marker counts as no visible character
      {2, "x/M1/y/m2/abcz"},
      {20100, "x/M1/y/m2/z"},     // raw offset past the run: unchanged
  };
  for (const Row& row : rows) {
    const int32_t line = Line("x/M1/y/m2/z");
    ASSERT_GE(line, 0);
    m_Text.InsertText(line, row.position, ScreenTextWide("abc").data());
    EXPECT_EQ(TextOf(line), row.expected) << row.position;
    m_Text.FreeLine(line);
  }
  EXPECT_EQ(m_Text.mu16_PoolUsed, 0u);
}

TEST_F(ScreenTextTest, RunsStayPackedWhenTheyGrowAndWhenTheyAreFreed) {
  const int32_t a = Line("first");
  const int32_t b = Line("second");
  const int32_t c = Line("third");
  ASSERT_EQ(m_Text.mp_Lines[a].mu16_RunLength, 6u);  // text and terminator: the run is full
  const uint16_t usedBefore = m_Text.mu16_PoolUsed;

  // Inserting into a full run lengthens it by exactly the inserted length
  // and moves the strings behind it; the text bank stays readable.
  m_Text.InsertText(a, -1, ScreenTextWide("++").data());
  EXPECT_EQ(m_Text.mp_Lines[a].mu16_RunLength, 8u);
  EXPECT_EQ(m_Text.mu16_PoolUsed, usedBefore + 2);
  EXPECT_EQ(TextOf(a), "first++");
  EXPECT_EQ(TextOf(b), "second");
  EXPECT_EQ(TextOf(c), "third");
  // Inserting at offset 0 of a full run keeps the line's own start.
  m_Text.InsertText(b, 20000, ScreenTextWide(">").data());
  EXPECT_EQ(TextOf(b), ">second");
  EXPECT_EQ(TextOf(c), "third");

  // Freeing the middle line moves the following string down.
  const uint16_t cOffset = m_Text.mp_Lines[c].mu16_Offset;
  const uint16_t bRun = m_Text.mp_Lines[b].mu16_RunLength;
  m_Text.FreeLine(b);
  EXPECT_EQ(m_Text.mp_Lines[c].mu16_Offset, cOffset - bRun);
  EXPECT_EQ(TextOf(c), "third");
  EXPECT_EQ(m_Text.GetLineText(b), nullptr);
  // A slot that neither owns a run nor is shown takes no insertion.
  m_Text.InsertText(b, -1, ScreenTextWide("x").data());
  EXPECT_EQ(m_Text.GetLineText(b), nullptr);

  // Another line's text copied in through the re-entrant text mutex, held
  // by the caller as the overlay would.
  m_Text.Lock();
  m_Text.InsertLineText(c, -1, a);
  m_Text.Unlock();
  EXPECT_EQ(TextOf(c), "thirdfirst++");
}

TEST_F(ScreenTextTest, LinesExpireAfterTheirLifetimeAndTheirSlotIsReused) {
  const int32_t timed = Line("timed", 2.0f);
  const int32_t forever = Line("forever", -1.0f);
  m_Text.TickLines(0.0f);
  m_Text.TickLines(-1.0f);
  EXPECT_FLOAT_EQ(m_Text.mp_Lines[timed].mf_Lifetime, 2.0f);
  for (int frame = 0; frame < 4; ++frame) {
    m_Text.TickLines(0.5f);
    EXPECT_TRUE(m_Text.mp_Lines[timed].mu32_Flags & zev::TextLine::kShown) << frame;
  }
  // The fifth tick takes the lifetime below zero: drawn once more as
  // expired, its slot is free.
  m_Text.TickLines(0.5f);
  EXPECT_EQ(m_Text.mp_Lines[timed].mu32_Flags & (zev::TextLine::kShown | zev::TextLine::kExpired),
            zev::TextLine::kExpired);
  EXPECT_TRUE(m_Text.mp_Lines[forever].mu32_Flags & zev::TextLine::kShown);
  EXPECT_EQ(Line("again"), timed);
  EXPECT_EQ(TextOf(timed), "again");
  m_Text.TickLines(0.5f);
  EXPECT_FALSE(m_Text.mp_Lines[timed].mu32_Flags & zev::TextLine::kExpired);
}

TEST_F(ScreenTextTest, TablesGrowByThirtyTwoUpToTheirLimit) {
  for (int i = 0; i < 128; ++i) ASSERT_EQ(Line("x"), i);
  EXPECT_EQ(m_Text.mu16_LineCount, 128u);
  EXPECT_EQ(Line("x"), 128);
  EXPECT_EQ(m_Text.mu16_LineCount, 160u);
  for (int i = 129; i < 1024; ++i) ASSERT_EQ(Line("x"), i);
  EXPECT_EQ(Line("x"), -1);
  EXPECT_EQ(m_Text.mu16_LineCount, 1024u);

  const float a[3] = {0, 0, 0}, b[3] = {1, 1, 0};
  EXPECT_EQ(m_Text.AddSegment(-1, a, b, 2.0f, 0xFF00FF00u, 0, 7, -1.0f, 3, 1), 0);
  EXPECT_EQ(m_Text.mu16_SegmentCount, 32u);
  EXPECT_EQ(m_Text.mp_Segments[0].mu16_Glyph, 7u);
  // A shown slot is not taken again by index.
  EXPECT_EQ(m_Text.AddSegment(0, a, b, 2.0f, 0, 0, 0, -1.0f, 0, 0), -1);
  for (int i = 1; i < 1024; ++i) ASSERT_EQ(m_Text.AddSegment(-1, a, b, 1.0f, 0, 0, 0, -1.0f, 0, 0), i);
  EXPECT_EQ(m_Text.AddSegment(-1, a, b, 1.0f, 0, 0, 0, -1.0f, 0, 0), -1);

  // Reset frees every slot and empties the pool; the tables keep their size.
  m_Text.SetVisibleGroups(0, 0xF0);
  EXPECT_EQ(m_Text.Reset(), 1);
  EXPECT_EQ(m_Text.mu16_PoolUsed, 0u);
  EXPECT_EQ(m_Text.mu32_VisibleGroups, 0xFFFFFFFFu);
  EXPECT_EQ(m_Text.mu16_LineCount, 1024u);
  EXPECT_EQ(Line("fresh"), 0);
}

TEST_F(ScreenTextTest, VisibilityModesAndGroupMasks) {
  const int32_t line = Line("shown");
  struct Row {
    int32_t index, mode, result;
    bool hidden;
  };
  const Row rows[] = {{line, 0, 0, true}, {line, 2, 0, true}, {line, 1, 1, false}, {line, 2, 1, false},
                      {-1, 1, 0, false},  {5000, 1, 0, false}};
  for (const Row& row : rows) {
    EXPECT_EQ(m_Text.SetLineVisible(row.index, row.mode), row.result) << row.index << " " << row.mode;
    EXPECT_EQ((m_Text.mp_Lines[line].mu32_Flags & zev::TextLine::kHidden) != 0, row.hidden);
  }
  EXPECT_EQ(m_Text.SetVisibleGroups(0, 0x6), 0xFFFFFFF9u);
  EXPECT_EQ(m_Text.SetVisibleGroups(0x2, 0), 0xFFFFFFFBu);
  EXPECT_EQ(m_Text.SetSecondPassGroups(0x11, 0x1), 0x10u);
  // A shown slot cannot be set again by its index.
  const float position[3] = {0, 0, 0};
  EXPECT_EQ(m_Text.SetLine(line, ScreenTextWide("again").data(), position, -1, -1.0f, 0, 0), -1);
  EXPECT_EQ(m_Text.SetLine(-1, nullptr, position, -1, -1.0f, 0, 0), -1);
}

TEST_F(ScreenTextTest, ThePoolRefusesTextBeyondSixteenBitOffsets) {
  // Lines of 4095 characters until the pool's 16-bit offsets run out.
  const std::string block(4095, 'x');
  int32_t last = -1;
  for (int i = 0; i < 15; ++i) ASSERT_GE(last = Line(block.c_str()), 0) << i;
  ASSERT_EQ(m_Text.mu16_PoolUsed, 15u * 4096u);
  const uint16_t capacity = m_Text.mu16_PoolCapacity;
  // 65,535 characters at most: a 4096-character line cannot be held.
  EXPECT_EQ(Line(block.c_str()), -1);
  const std::string fits(4094, 'y');
  const int32_t extra = Line(fits.c_str());
  ASSERT_GE(extra, 0);
  EXPECT_EQ(m_Text.mu16_PoolUsed, 65535u);
  // An insertion that needs room past the limit changes nothing.
  m_Text.InsertText(last, 20000, ScreenTextWide("zz").data());
  EXPECT_EQ(TextOf(last), block);
  EXPECT_EQ(TextOf(extra), fits);
  EXPECT_EQ(m_Text.mu16_PoolUsed, 65535u);
  EXPECT_GE(m_Text.mu16_PoolCapacity, capacity);
}

TEST_F(ScreenTextTest, SettingAnotherTextBankDropsEveryLineAndSegment) {
  zevtexttest::SpriteFontBank bank(3, 2);  // the third entry has no font texture
  zevtexttest::SpriteFontBank other(1);
  ASSERT_TRUE(bank.Complete() && other.Complete());
  const int32_t line = Line("kept");
  const float start[3] = {0, 0, 0}, end[3] = {1, 1, 0};
  ASSERT_EQ(m_Text.AddSegment(-1, start, end, 2.0f, 0xFFFFFFFFu, 0, 'a', -1.0f, 0, 0), 0);
  EXPECT_EQ(m_Text.SetTextBank(bank.List()), 2);
  EXPECT_EQ(m_Text.GetFontCount(), 3u);
  ASSERT_NE(m_Text.GetFont(1), nullptr);
  EXPECT_EQ(m_Text.GetFont(1)->u16_TextureWidth, zevtexttest::kFontTextureWidth);
  EXPECT_EQ(m_Text.GetFont(2), nullptr);
  EXPECT_EQ(m_Text.GetLineText(line), nullptr) << "a new bank resets the store";
  EXPECT_EQ(m_Text.mp_Segments[0].mu32_Flags, 0u);
  EXPECT_EQ(zev::ScreenText::GetFontGlyphTable(bank.List(), 9), nullptr) << "clamped to the last entry";
  EXPECT_EQ(zev::ScreenText::GetFontGlyphTable(bank.List(), 1), m_Text.GetFont(0));

  const int32_t again = Line("kept");
  EXPECT_EQ(m_Text.SetTextBank(bank.List()), 0) << "the current bank changes nothing";
  EXPECT_EQ(TextOf(again), "kept");
  EXPECT_EQ(m_Text.SetTextBank(other.List()), 1);
  EXPECT_EQ(bank.List()->GetWatcher(), nullptr) << "a bank let go of is no longer watched";
  EXPECT_EQ(other.List()->GetWatcher(), &m_Text);
  EXPECT_EQ(m_Text.GetLineText(again), nullptr);
  m_Text.Reset();
  EXPECT_EQ(m_Text.GetTextBank(), nullptr);
  EXPECT_EQ(m_Text.GetFontCount(), 0u);

  // Releasing the list that serves as the bank empties the store.
  {
    zevtexttest::SpriteFontBank passing(1);
    ASSERT_TRUE(passing.Complete());
    EXPECT_EQ(m_Text.SetTextBank(passing.List()), 1);
    EXPECT_EQ(passing.List()->GetWatcher(), &m_Text);
    ASSERT_GE(Line("gone"), 0);
  }
  EXPECT_EQ(m_Text.GetTextBank(), nullptr);
  EXPECT_EQ(m_Text.GetFontCount(), 0u);
  EXPECT_EQ(m_Text.mu16_PoolUsed, 0u);
}

// The route the script functions take: the renderer service's text entries
// land in the one store, which exists between TextInit and TextShutdown.
TEST(ScreenTextServiceTest, TheServiceEntriesReachTheStore) {
  zev::RendererServices services;
  const float position[3] = {0.5f, 0.5f, 0.0f};
  const auto hello = ScreenTextWide("hello");
  EXPECT_EQ(services.TextSetLine(-1, hello.data(), position, 1.0f, 2, 1), -1);
  services.TextInit();
  const int32_t line = services.TextSetLine(-1, hello.data(), position, 1.0f, 2, 1);
  ASSERT_EQ(line, 0);
  services.TextInsert(line, -1, ScreenTextWide(" world").data());
  EXPECT_EQ(ScreenTextNarrow(services.TextGetLine(line)), "hello world");
  EXPECT_EQ(services.TextSetLineVisible(line, 0), 0);
  EXPECT_EQ(services.TextSetVisibleGroups(0, 0x4), 0xFFFFFFFBu);
  const float end[3] = {1, 1, 0};
  EXPECT_EQ(services.TextAddSegment(position, end, 1.0f, 0xFFFFFFFFu, 0, 0, -1.0f, 0, 0), 0);
  services.TickLines(1.5f);  // the line expires
  EXPECT_EQ(services.TextSetLine(-1, hello.data(), position, 1.0f, 0, 0), line);
  services.TextReset();
  EXPECT_EQ(services.TextGetLine(line), nullptr);
  services.TextShutdown();
  EXPECT_EQ(services.TextGetLine(line), nullptr);
  EXPECT_EQ(services.TextSetLine(-1, hello.data(), position, 1.0f, 0, 0), -1);
}

}  // namespace
