#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/frame/renderer2d.h"
#include "core/frame/screentext.h"
#include "coresupport.h"
#include "kernel/math/transform.h"
#include "testsupport/zev/spritefontbank.h"

namespace {

using zev::Renderer2D;
using zev::Renderer2DGlyph;
using zev::ScreenText;
using zev::TextLine;
using zevtexttest::FontCharOf;
using zevtexttest::SpriteFontBank;

std::vector<uint16_t> TextLayoutWide(const std::string& text) {
  std::vector<uint16_t> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

// A glyph as the tests read it back.
struct LaidGlyph {
  int c;
  float x, y, width, height;
  uint32_t colour;
};

class TextLayoutTest : public zevcoretest::GeometryPoolOnDevice {
 protected:
  void SetUp() override {
    GeometryPoolOnDevice::SetUp();
    ASSERT_TRUE(m_Bank.Complete());
    ASSERT_TRUE(m_Text.Init());
    ASSERT_TRUE(m_2D.Init(&m_Pool, nullptr));
    ASSERT_EQ(m_Text.SetTextBank(m_Bank.List()), 2);
    m_Text.mf_GlyphScaleX = m_Text.mf_GlyphScaleY = 1.0f;
  }
  void TearDown() override {
    m_2D.Release();
    m_Text.Shutdown();
    GeometryPoolOnDevice::TearDown();
  }
  int32_t Show(const std::string& text, float x = 0.0f, float y = 0.0f) {
    const float position[3] = {x, y, 0.0f};
    return m_Text.SetLine(-1, TextLayoutWide(text).data(), position, -1, -1.0f, 0, 0);
  }
  TextLine& LineOf(int32_t index) { return m_Text.mp_Lines[index]; }
  // Lays a fresh line out (and wraps and aligns it) and reads the queue back.
  std::vector<LaidGlyph> Lay(const std::string& text, bool wrap = true) {
    m_2D.BuildGlyphQuads(640.0f, 480.0f);  // empties the queue
    m_Line = Show(text);
    EXPECT_GE(m_Line, 0);
    EXPECT_EQ(m_Text.LayoutLine(LineOf(m_Line), m_2D), 1);
    if (wrap) m_Text.WrapAndAlign(LineOf(m_Line), m_2D);
    std::vector<LaidGlyph> out;
    for (uint32_t i = 0; i < m_2D.GetGlyphCount(); ++i) {
      const Renderer2DGlyph& g = m_2D.GetGlyphs()[i];
      out.push_back({FontCharOf(g.rect[0]), g.x, g.y, g.width, g.height, g.topColour});
    }
    m_Text.FreeLine(m_Line);
    return out;
  }
  static std::string Chars(const std::vector<LaidGlyph>& glyphs) {
    std::string s;
    for (const LaidGlyph& g : glyphs) s.push_back(static_cast<char>(g.c));
    return s;
  }

  ScreenText m_Text;
  Renderer2D m_2D;
  SpriteFontBank m_Bank{2};
  int32_t m_Line = -1;
};

TEST_F(TextLayoutTest, MarkupSetsCharactersColoursAlphaAndFonts) {
  struct Row {
    const char* text;
    const char* drawn;
    std::vector<uint32_t> colours;
  };
  const Row rows[] = {
      {"/c00FF00/ab", "ab", {0xFF00FF00u, 0xFFFFFFFFu}},  // current colour: next character only
      {"/C00FF00/ab", "ab", {0xFF00FF00u, 0xFF00FF00u}},  // default colour: all that follow
      {"/A80/ab", "ab", {0x80FFFFFFu, 0x80FFFFFFu}},
      {"/a80/ab", "ab", {0x80FFFFFFu, 0xFFFFFFFFu}},
      {"/&65/b", "Ab", {}},
      {"a//b", "a/b", {}},
      {"x/M3/y", "xy", {}},       // a marker draws nothing
      {"/&321/", "A", {}},        // above 255: the glyph of the low byte
      {"/Q whatever/z", "z", {}},  // an unknown letter is skipped to its '/'
      {"/f5/ab", "b", {}},        // no font 5: not drawn, and the current font returns to 0
      {"/F1/ab", "ab", {}},
      {"ab/Cff", "ab", {}},       // a sequence left open at the end
      {"a/", "a", {}},
  };
  for (const Row& row : rows) {
    const std::vector<LaidGlyph> glyphs = Lay(row.text);
    EXPECT_EQ(Chars(glyphs), row.drawn) << row.text;
    for (size_t i = 0; i < row.colours.size() && i < glyphs.size(); ++i)
      EXPECT_EQ(glyphs[i].colour, row.colours[i]) << row.text << " glyph " << i;
  }
}

TEST_F(TextLayoutTest, PenAdvancesScalesAndBreaksLines) {
  // Font 5 does not exist: nothing drawn and the pen stays.
  std::vector<LaidGlyph> g = Lay("/F5/ab/F0/c");
  ASSERT_EQ(Chars(g), "c");
  EXPECT_EQ(g[0].x, 0.0f);

  g = Lay("ab/s2/cd\nef/ng");
  ASSERT_EQ(Chars(g), "abcdefg");
  const float xs[7] = {0, 8, 16, 32, 0, 8, 0};
  const float ys[7] = {0, 0, 0, 0, 32, 32, 48};  // the doubled 'c' makes row 0 32 high
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(g[i].x, xs[i]) << i;
    EXPECT_EQ(g[i].y, ys[i]) << i;
  }
  EXPECT_EQ(g[2].width, 16.0f);
  EXPECT_EQ(LineOf(m_Line).mf_Width, 40.0f);
  EXPECT_EQ(LineOf(m_Line).mf_Height, 64.0f);

  // Value readers: decimal with restarting fraction, hex, pairs.
  const uint16_t* text = nullptr;
  std::vector<uint16_t> buffer = TextLayoutWide("12.5.5x/");
  text = buffer.data();
  float number = 0.0f, second = 0.0f;
  EXPECT_EQ(ScreenText::ParseFloat(text, text + buffer.size(), &number), 7);
  EXPECT_FLOAT_EQ(number, 13.0f);
  buffer = TextLayoutWide("0.5,0.25/");
  EXPECT_EQ(ScreenText::ParseFloatPair(buffer.data(), buffer.data() + buffer.size(), &number, &second), 8);
  EXPECT_FLOAT_EQ(number, 0.5f);
  EXPECT_FLOAT_EQ(second, 0.25f);
  buffer = TextLayoutWide("fF9z/");
  uint32_t hex = 0;
  EXPECT_EQ(ScreenText::ParseHex(buffer.data(), buffer.data() + buffer.size(), &hex), 4);
  EXPECT_EQ(hex, 0xFF9u);
}

TEST_F(TextLayoutTest, WrapBreaksAtTheLastFittingSpaceOrCompressesARowWithout) {
  // Three words of 3 glyphs: "abc def ghi" is 88 wide; a wrap width of 64
  // ends inside "ghi", so the row breaks at the second space.
  m_Text.mf_ReferenceWidth = 640.0f;
  std::vector<LaidGlyph> g = Lay("/Fw0.1/abc def ghi");
  ASSERT_EQ(Chars(g), "abc def ghi");
  EXPECT_EQ(g[7].x, -10000.0f) << "the break space is put out of sight";
  EXPECT_EQ(g[3].x, 24.0f) << "the first space stays";
  for (int i = 8; i < 11; ++i) {
    EXPECT_EQ(g[i].x, static_cast<float>((i - 8) * 8)) << i;
    EXPECT_EQ(g[i].y, 16.0f) << i;
  }
  EXPECT_EQ(LineOf(m_Line).mf_Width, 64.0f);
  EXPECT_EQ(LineOf(m_Line).mf_Height, 32.0f);

  // No space: the positions are scaled to fit, the widths stay.
  g = Lay("/Fw0.05/abcdefgh");  // 64 wide into 32
  ASSERT_EQ(g.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(g[i].x, i * 4.0f) << i;
    EXPECT_EQ(g[i].width, 8.0f);
    EXPECT_EQ(g[i].y, 0.0f);
  }
}

TEST_F(TextLayoutTest, AlignmentAndBackgroundBox) {
  struct Row {
    const char* text;
    float firstX, firstY;
  };
  const Row rows[] = {
      {"/Jxc/abcd", -16.0f, 0.0f},   // centred on the position
      {"/Jxr/abcd", -32.0f, 0.0f},   // ends at the position
      {"/jxcyc/abcd", -16.0f, -8.0f},
      {"/Jyb/abcd", 0.0f, -16.0f},
  };
  for (const Row& row : rows) {
    const std::vector<LaidGlyph> g = Lay(row.text);
    ASSERT_EQ(g.size(), 4u) << row.text;
    EXPECT_EQ(g[0].x, row.firstX) << row.text;
    EXPECT_EQ(g[0].y, row.firstY) << row.text;
  }

  // A box of glyph 1 behind the text, 4 pixels wider on each side and 2
  // taller at top and bottom; a quoted character names its own glyph.
  std::vector<LaidGlyph> g = Lay("/Fdbgs=1 X=4 Y=2 bgc=80000000/abcd");
  ASSERT_EQ(g.size(), 5u);
  EXPECT_EQ(g[0].c, 1);
  EXPECT_EQ(g[0].colour, 0x80000000u);
  EXPECT_EQ(g[0].x, -4.0f);
  EXPECT_EQ(g[0].y, -2.0f);
  EXPECT_EQ(g[0].width, 40.0f);
  EXPECT_EQ(g[0].height, 20.0f);
  EXPECT_EQ(m_2D.GetGlyphs()[0].depth, 0.0f) << "a placed background draws as a glyph";
  g = Lay("/FdBGS=' ' bgf=1 X=0 Y=0/ab");
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].c, ' ');
  EXPECT_EQ(g[0].width, 16.0f);
}

// Script text is outside input: damaged and cut-off markup of every kind
// lays out without reading past the line's run (the sanitizers watch) and
// gives finite results, at most one glyph per character (plus a box).
TEST_F(TextLayoutTest, DamagedMarkupStaysInsideItsRun) {
  const std::string alphabet = "/&cCaAfFsSJjxyltcrbMmn0123456789.'= dwhsXYbgfq\n";
  uint32_t seed = 12345;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const size_t length = 1 + round % 60;
    for (size_t i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      text.push_back(alphabet[(seed >> 16) % alphabet.size()]);
    }
    const std::vector<LaidGlyph> glyphs = Lay(text);
    EXPECT_LE(glyphs.size(), text.size() + 1) << text;
    EXPECT_TRUE(std::isfinite(LineOf(m_Line).mf_Width) && std::isfinite(LineOf(m_Line).mf_Height)) << text;
    for (const LaidGlyph& g : glyphs) EXPECT_TRUE(std::isfinite(g.x) && std::isfinite(g.y)) << text;
  }
}

TEST_F(TextLayoutTest, WithoutABankNothingIsQueuedAndTheLineKeepsItsResults) {
  const int32_t line = Show("abc");
  ASSERT_EQ(m_Text.LayoutLine(LineOf(line), m_2D), 1);
  const float width = LineOf(line).mf_Width;
  m_2D.BuildGlyphQuads(640.0f, 480.0f);
  ScreenText bare;
  ASSERT_TRUE(bare.Init());
  EXPECT_EQ(bare.LayoutLine(LineOf(line), m_2D), 0);
  EXPECT_EQ(m_2D.GetGlyphCount(), 0u);
  EXPECT_EQ(LineOf(line).mf_Width, width);
  bare.Shutdown();
}

// ---- the overlay

class TextOverlayTest : public TextLayoutTest {
 protected:
  // The characters of the glyph quads in the order they were queued.
  std::string DrawnChars() {
    std::string out;
    const zev::Renderer2DVertex* v = m_2D.GetVertices();
    for (uint32_t b = 0; b < m_2D.GetBatchCount(); ++b)
      for (uint32_t q = 0; q < m_2D.GetBatch(b).quads; ++q)
        out.push_back(static_cast<char>(FontCharOf(v[(b * 128 + q) * 4].u)));
    return out;
  }
  std::string Overlay(uint32_t screenPass, uint32_t secondPass) {
    m_2D.Reset();
    m_Text.DrawOverlay(m_2D, screenPass, secondPass, m_View);
    EXPECT_EQ(m_2D.mu32_ModeFlags & 7u, 0u) << "the overlay clears the mode bits";
    return DrawnChars();
  }

  zev::TextOverlayView m_View;
};

TEST_F(TextOverlayTest, LinesAreDrawnByAscendingOrderAndOnlyWhenTheyQualify) {
  const char* texts[4] = {"a", "b", "c", "d"};
  const uint8_t orders[4] = {5, 0, 5, 2};
  int32_t lines[4];
  for (int i = 0; i < 4; ++i) {
    lines[i] = Show(texts[i]);
    m_Text.SetOrder(lines[i], orders[i]);
  }
  EXPECT_EQ(Overlay(1, 0), "bdac");
  EXPECT_EQ(m_Text.mf_ReferenceWidth, 640.0f);
  EXPECT_FLOAT_EQ(m_Text.mf_GlyphScaleX, 1.0f);

  m_Text.SetLineVisible(lines[0], 0);
  EXPECT_EQ(Overlay(1, 0), "bdc") << "hidden though shown";
  m_Text.SetLineVisible(lines[0], 1);
  LineOf(lines[3]).mu8_Group = 3;
  m_Text.SetVisibleGroups(0, 8);
  EXPECT_EQ(Overlay(1, 0), "bac");
  m_Text.SetVisibleGroups(8, 0);
  m_Text.SetViewport(lines[1], 2);
  EXPECT_EQ(Overlay(1, 0), "dac") << "another engine viewport";
  m_View.mu32_ViewportIndex = 2;
  EXPECT_EQ(Overlay(1, 0), "b");
  m_View.mu32_ViewportIndex = 0;

  // A line that runs out in this tick is drawn once more, then its slot is
  // free.
  for (int i = 0; i < 4; ++i) m_Text.FreeLine(lines[i]);
  const float position[3] = {0, 0, 0};
  const int32_t brief = m_Text.SetLine(-1, TextLayoutWide("e").data(), position, -1, 2.0f, 0, 0);
  for (int tick = 0; tick < 4; ++tick) {
    m_Text.TickLines(0.5f);
    EXPECT_EQ(Overlay(1, 0), "e") << tick;
  }
  m_Text.TickLines(0.5f);
  EXPECT_EQ(Overlay(1, 0), "e") << "drawn in the frame it expires";
  m_Text.TickLines(0.5f);
  EXPECT_EQ(Overlay(1, 0), "");
  EXPECT_EQ(m_Text.SetLine(-1, TextLayoutWide("f").data(), position, -1, -1.0f, 0, 0), brief);
}

TEST_F(TextOverlayTest, AnchoredLinesFollowTheirPassAndSecondPassGroups) {
  Transform anchor;
  anchor.SetIdentity();
  const int32_t screen = Show("s");
  const int32_t world = Show("w");
  const int32_t debug = Show("d");
  m_Text.SetAnchor(world, &anchor, 0);
  m_Text.SetAnchor(debug, &anchor, TextLine::kFaceCamera | TextLine::kScaleWithDistance);
  LineOf(debug).mu8_Group = 4;
  LineOf(screen).mu8_Group = 4;
  m_Text.SetSecondPassGroups(1u << 4, 0);
  m_View.m_Camera.m[3][0] = 0.0f;
  m_View.m_Camera.m[3][2] = -30.0f;  // the anchor lies 30 along the camera's third axis

  EXPECT_EQ(Overlay(1, 0), "s") << "screen lines regardless of the second-pass mask";
  EXPECT_EQ(Overlay(0, 0), "w");
  EXPECT_EQ(Overlay(0, 1), "d");
  EXPECT_FLOAT_EQ(m_2D.mf_GlyphScale, 3.0f) << "0.1 x the distance along the viewing axis";
  EXPECT_EQ(m_2D.GetBatch(0).mode, 6);
}

TEST_F(TextOverlayTest, SegmentsBecomeQuadsAlongTheirLine) {
  const float start[3] = {0, 0, 0}, end[3] = {1, 0, 0}, same[3] = {0.5f, 0.5f, 0};
  struct Row {
    const float* a;
    const float* b;
    uint16_t glyph;
    uint8_t font;
    uint32_t quads;
  };
  const Row rows[] = {
      {start, end, 'x', 0, 1},
      {same, same, 'x', 0, 0},    // coincident points
      {start, end, 256, 0, 0},    // a font has no glyph 256
      {start, end, 'x', 7, 0},    // no such font
  };
  for (const Row& row : rows) {
    const int32_t s = m_Text.AddSegment(-1, row.a, row.b, 4.0f, 0xFF00FF00u, row.font, row.glyph, -1.0f, 0, 0);
    ASSERT_GE(s, 0);
    Overlay(1, 0);
    EXPECT_EQ(m_2D.GetQuadCount(), row.quads) << row.glyph << " font " << int(row.font);
    if (row.quads == 1) {
      // Along the bottom edge of the 640 x 480 screen, 4 pixels thick.
      const zev::Renderer2DVertex* v = m_2D.GetVertices();
      const float xs[4] = {0, 0, 640, 640}, ys[4] = {482, 478, 478, 482};
      for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(v[k].x, xs[k]) << k;
        EXPECT_FLOAT_EQ(v[k].y, ys[k]) << k;
        EXPECT_EQ(v[k].colour, 0xFF00FF00u);
      }
      EXPECT_EQ(FontCharOf(v[1].u), 'x');
    }
    m_Text.mp_Segments[s].mu32_Flags = 0;
  }
}

TEST_F(TextOverlayTest, WithoutATextBankNothingIsQueued) {
  m_Text.Reset();  // forgets the bank
  Show("abc");
  m_2D.mu32_ModeFlags = Renderer2D::kModeSecondPass;
  EXPECT_EQ(Overlay(1, 0), "");
  EXPECT_EQ(m_2D.GetGlyphCount(), 0u);
}

}  // namespace
