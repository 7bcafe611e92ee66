// Text projectors: glyph boxes, the measured block and its texture size,
// tab stops, the line order, and the manager creating a projector from a
// loaded font (or refusing an unloaded one, or a text too large).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/textprojector.h"
#include "device/texturedesc.h"
#include "core/base/texture.h"
#include "testsupport/fx/textfont.h"
#include "testsupport/resource/resourcetestutil.h"

namespace {

using zev::TextExtent;
using zev::TextFont;

// Get hands out pointers into data and copies nothing, so a Font has to outlive each TextFont
// taken from it. The pitch is in bytes, four for each texel of a row.
struct Font {
  fxtest::TestFont data;
  TextFont Get() const {
    TextFont f;
    f.letters = &data.letters;
    f.width = fxtest::TestFont::kWidth;
    f.height = fxtest::TestFont::kHeight;
    f.pixels = reinterpret_cast<const uint8_t*>(data.pixels.data());
    f.pitch = fxtest::TestFont::kWidth * 4;
    return f;
  }
};

// The drawn text in a level of its own size.
struct Drawn {
  uint32_t width, height;
  std::vector<uint32_t> pixels;
  // The alpha is the top byte of a texel.
  uint8_t AlphaAt(uint32_t x, uint32_t y) const { return static_cast<uint8_t>(pixels[y * width + x] >> 24); }
};
// Measures the text, sizes the level from the measured block and draws into it. The level is first
// filled with a pattern, so a texel that DrawTextBlock leaves unwritten shows up instead of
// passing for a transparent one.
Drawn DrawText(const TextFont& font, const char* text, Color32 color = Color32{0xFF102030u}) {
  const TextExtent e = zev::MeasureText(font, text);
  Drawn d{zev::TextTextureSide(e.width), zev::TextTextureSide(e.height), {}};
  d.pixels.assign(size_t{d.width} * d.height, 0xDEADBEEFu);
  zev::DrawTextBlock(font, text, e, color, d.pixels.data(), d.width, d.height);
  return d;
}

TEST(TextProjector, GlyphsExtentsAndTextureSides) {
  Font font;
  const TextFont f = font.Get();
  const zev::GlyphBox w = zev::GlyphOf(f, 'w');
  EXPECT_EQ(w.x, 11);
  EXPECT_EQ(w.width, 25);
  EXPECT_EQ(w.height, 12);
  struct Case {
    const char* text;
    uint32_t width, height;
  };
  // A line is as wide as its glyphs and tabs together, and a tab moves on to the next multiple of
  // 20. The block takes the widest line, and each line adds its tallest glyph plus 3 rows. So "ab"
  // is 5 + 6 wide and 10 + 3 high, while in "w\tb" the 25 columns of w push the tab to 40, and b
  // ends at 46.
  const Case cases[] = {
      {"", 0, 3},
      {"ab", 11, 13},
      {"ab\nw", 25, 13 + 15},
      {"a\tb", 26, 13},   // b at 20
      {"w\tb", 46, 15},   // b at 40
      {"\t\t", 40, 3},
      {"iiiiiiiiiiiiiiii", 16, 19},
      {"iiiiiiiiiiiiiiiii", 17, 19},
  };
  for (const Case& c : cases) {
    const TextExtent e = zev::MeasureText(f, c.text);
    EXPECT_EQ(e.width, c.width) << c.text;
    EXPECT_EQ(e.height, c.height) << c.text;
  }
  // Sides round up to a power of two, with 16 as the least and 8192 as the largest. The 0 for 8193
  // means that no texture can hold the text.
  const uint32_t sides[][2] = {{0, 16}, {16, 16}, {17, 32}, {33, 64}, {8192, 8192}, {8193, 0}};
  for (const auto& s : sides) EXPECT_EQ(zev::TextTextureSide(s[0]), s[1]) << s[0];
}

TEST(TextProjector, DrawingTabsAndLineOrder) {
  Font font;
  const TextFont f = font.Get();
  // An empty text: a 16 x 16 transparent texture.
  Drawn empty = DrawText(f, "");
  EXPECT_EQ(empty.width, 16u);
  EXPECT_EQ(empty.height, 16u);
  for (uint32_t p : empty.pixels) EXPECT_EQ(p, 0u);
  // "a\tb": block 26 x 13 centred in 32 x 16 at column 3, row 1; b at 20.
  Drawn tab = DrawText(f, "a\tb");
  ASSERT_EQ(tab.width, 32u);
  EXPECT_EQ(tab.AlphaAt(3, 1), 0x11);
  // Column 19 of the block is the last one before the tab stop and must still be clear.
  EXPECT_EQ(tab.AlphaAt(3 + 19, 1), 0x00);
  EXPECT_EQ(tab.AlphaAt(3 + 20, 1), 0x22);
  EXPECT_EQ(tab.pixels[1 * 32 + 23], 0x22102030u) << "the colour with the glyph's alpha";
  Drawn wide = DrawText(f, "w\tb");
  ASSERT_EQ(wide.width, 64u);
  // The block starts at column 9, so b begins at column 49 and column 48 is empty.
  const uint32_t c0 = (64 - 46) / 2;
  EXPECT_EQ(wide.AlphaAt(c0 + 39, 2), 0x00);
  EXPECT_EQ(wide.AlphaAt(c0 + 40, 2), 0x22);
  // Alpha scales with the colour's alpha.
  Drawn half = DrawText(f, "a", Color32{0x80FFFFFFu});
  // The product is 17 * 128 / 255, which integer division cuts to 8.
  EXPECT_EQ(half.AlphaAt((16 - 5) / 2, (16 - 11) / 2), 0x11 * 0x80 / 255);
  // Two lines: the second on top (rows of q, 4 + 3), the first below it.
  Drawn two = DrawText(f, "a\nq");
  ASSERT_EQ(two.height, 32u);  // 8 + 3 + 4 + 3 = 18
  // The block is 20 x 18 and starts at column 6, row 7. The q fills rows 7 to 10, three empty rows
  // follow, and the a starts at row 14.
  const uint32_t top = (32 - 18) / 2, left = (32 - 20) / 2;
  EXPECT_EQ(two.AlphaAt(left, top), 0x55);
  EXPECT_EQ(two.AlphaAt(left, top + 3), 0x55);
  EXPECT_EQ(two.AlphaAt(left, top + 4), 0x00);
  EXPECT_EQ(two.AlphaAt(left, top + 7), 0x11);
  // A level smaller than the block is clipped, never overrun.
  std::vector<uint32_t> small(4 * 4 + 1, 0x12345678u);
  zev::DrawTextBlock(f, "w\tb", zev::MeasureText(f, "w\tb"), Color32{0xFFFFFFFFu}, small.data(), 4, 4);
  // Element 16 lies just past the 4 x 4 level and keeps its value only if no write runs over the
  // end.
  EXPECT_EQ(small[16], 0x12345678u);
}

// A preloader that knows the font texture by one key.
struct FontPreloader : restest::FakePreloader {
  big::Key key = 0;
  void* font = nullptr;
  // A null answer for a key other than the one set is how the test plays a font that is not
  // loaded.
  void* GetObject(big::Key k) override { return k == key ? font : nullptr; }
};

// Stands in as the global projector interface for as long as it lives and records the calls made
// to it. It destroys the textures given to Create in its own destructor, so a test must not
// destroy them too, and they stay readable after Destroy.
struct RecordingProjectors : textureprojector::Interface {
  RecordingProjectors() { textureprojector::g_pInterface.Set(this); }
  ~RecordingProjectors() override {
    textureprojector::g_pInterface.Set(nullptr);
    for (Texture* t : textures) t->Destroy();
  }
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<textureprojector::Interface>(this, id); }
  int32_t Create(const textureprojector::Params& p) override {
    textures.push_back(p.texture);
    params.push_back(p);
    // The id is the index of the recorded parameters, so the first projector gets 0.
    return static_cast<int32_t>(params.size()) - 1;
  }
  void Destroy(int32_t id, bool) override { destroyed.push_back(id); }
  void SetParams(int32_t, const textureprojector::Params&) override {}
  void SetSize(int32_t, float, float) override {}
  void SetMatrix(int32_t, const float*) override {}
  void SetFarDistance(int32_t, float) override {}
  void SetIntensity(int32_t id, float v) override { values.push_back({id, v}); }
  std::vector<textureprojector::Params> params;
  std::vector<Texture*> textures;
  std::vector<int32_t> destroyed;
  std::vector<std::pair<int32_t, float>> values;
};

TEST(TextProjector, TheManagerProjectsTextFromALoadedFont) {
  Font font;
  Texture fontTexture;
  fontTexture.m_width = fxtest::TestFont::kWidth;
  fontTexture.m_height = fxtest::TestFont::kHeight;
  fontTexture.m_maxMips = 1;
  ASSERT_TRUE(fontTexture.AllocMips(zev::TextureFormat::kA8R8G8B8));
  // One copy covers the whole level because its rows are taken to follow each other without
  // padding, four bytes a texel.
  std::memcpy(fontTexture.GetMipData(0, 0), font.data.pixels.data(), font.data.pixels.size() * 4);
  fontTexture.m_font = &font.data.letters;
  FontPreloader preloader;
  preloader.key = 0x900;
  preloader.font = &fontTexture;
  RecordingProjectors projectors;
  zev::Zev_TextProjectorManager manager;

  textProjector::Request request;
  request.params.textureKey = 0x900;
  request.params.height = 2.0f;
  request.text = "a\tb";
  ASSERT_EQ(manager.CreateTextProjector(request), 0);
  ASSERT_NE(request.params.texture, nullptr);
  EXPECT_EQ(request.params.texture->m_width, 32u);
  EXPECT_EQ(request.params.texture->m_height, 16u);
  // The texture is half as high as it is wide, and the requested height of 2 comes back as 1.
  EXPECT_FLOAT_EQ(request.params.height, 1.0f);
  const uint32_t* level = reinterpret_cast<const uint32_t*>(request.params.texture->GetMipData(0, 0));
  // Row 1, column 23 is the first column of b: the margin of 3 plus the tab stop at 20.
  EXPECT_EQ(level[1 * 32 + 23] >> 24, 0x22u);
  manager.SetProjectorValue(0, 0.5f);
  manager.RemoveProjector(0, false);
  EXPECT_EQ(projectors.values.size(), 1u);
  EXPECT_EQ(projectors.destroyed, std::vector<int32_t>{0});

  // A font that is not loaded, or a text beyond 8192 pixels: -1, nothing.
  textProjector::Request unloaded;
  unloaded.params.textureKey = 0x901;
  unloaded.text = "a";
  EXPECT_EQ(manager.CreateTextProjector(unloaded), -1);
  EXPECT_EQ(unloaded.params.texture, nullptr);
  // That makes 1639 glyphs of 5 columns, 8195 in all and just over the limit.
  const std::string tooWide(8192 / 5 + 1, 'a');
  textProjector::Request wide;
  wide.params.textureKey = 0x900;
  wide.text = tooWide.c_str();
  EXPECT_EQ(manager.CreateTextProjector(wide), -1);
  // Still the one projector from before: neither refused request reached Create.
  EXPECT_EQ(projectors.params.size(), 1u);
  // The letters belong to the local Font, so the texture drops its pointer to them before it is
  // torn down.
  fontTexture.m_font = nullptr;
  fontTexture.ReleaseMips();
}

}  // namespace
