// The device-font cache: fonts per pixel size, glyph records with their
// use counts, the 256-slot texture table, releases that wait for the
// render, and the scaled metrics.
#include <gtest/gtest.h>

#include <string>

#include "plyx/host/fontcache.h"
#include "plyx/host/runtime/plyxlib.h"
#include "testsupport/plyx/plyxmemhost.h"

namespace {

using namespace plyx;

// Each glyph code renders into the texture (code / texturePerCodes); codes
// at or above failFrom fail.
class FakeFont final : public PlyxFont {
 public:
  FakeFont(uint16_t nominal, std::string* log) : nominal_(nominal), log_(log) {}
  uint16_t NominalSize() override { return nominal_; }
  int32_t Metrics(int16_t* x, int16_t* y) override {
    *x = 10;
    *y = 7;
    return 0;
  }
  int32_t RenderGlyph(PlyxGlyphImage* out, uint16_t code) override {
    if (code >= failFrom) return -1;
    out->texture = reinterpret_cast<void*>(uintptr_t{0x1000} + code);
    out->coords[2] = 1.0f;
    out->placement[0] = static_cast<int16_t>(code);
    *log_ += "r" + std::to_string(code) + " ";
    return 0;
  }
  void ReleaseGlyph(uint16_t code) override { *log_ += "x" + std::to_string(code) + " "; }
  int32_t Advance(uint16_t, int32_t* advance) override {
    *advance = 7;
    return 0;
  }
  uint16_t failFrom = 0xFFFF;

 private:
  uint16_t nominal_;
  std::string* log_;
};

class FontServices final : public PlyxHostServices {
 public:
  PlyxFont* CreateFont(const char* family, uint32_t, int32_t size) override {
    if (std::string(family) == "Missing") return nullptr;
    ++created;
    return new FakeFont(static_cast<uint16_t>(size == 15 ? 10 : size), &log);
  }
  void ReleaseFont(PlyxFont* font) override {
    ++released;
    delete font;
  }
  int created = 0;
  int released = 0;
  std::string log;
};

class FontCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PlyxLib::SetHostServices(&services), 0);
    cache = new PlyxFontCache(&memory);
    cache->SetTypeface("Verdana", 0);
  }
  void TearDown() override {
    delete cache;
    EXPECT_EQ(services.created, services.released);
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
  }

  testsupport::ScopedPlyxMemHost mem{0};
  MemContext memory;
  FontServices services;
  PlyxFontCache* cache = nullptr;
};

TEST_F(FontCacheTest, DescriptionsByStyleFlags) {
  const struct {
    uint32_t flags;
    const char* text;
  } kCases[] = {
      {0, "Verdana  Regular [12]"}, {1, "Verdana  Bold [12]"}, {2, "Verdana  Italic [12]"},
      {3, "Verdana  Bold [12]"},    {4, "Verdana  [12]"},       {6, "Verdana  [12]"},
  };
  for (const auto& c : kCases) {
    cache->SetTypeface("Verdana", c.flags);
    EXPECT_STREQ(cache->DescribeFont(12).CStr(), c.text) << c.flags;
  }
}

TEST_F(FontCacheTest, GlyphReleasedAndAcquiredBeforeTheRenderKeepsItsRecord) {
  PlyxGlyphReleaseQueue queue(&memory);
  ASSERT_TRUE(cache->AcquireGlyph(65, 12));
  PlyxGlyphRecord* record = cache->FindGlyph(65, 12);
  ASSERT_NE(record, nullptr);
  cache->ReleaseGlyph(65, 12, &queue);
  EXPECT_EQ(queue.Count(), 1u);
  ASSERT_TRUE(cache->AcquireGlyph(65, 12));
  queue.Drain();
  EXPECT_EQ(cache->FindGlyph(65, 12), record);
  EXPECT_EQ(services.log, "r65 ");
  // Released and queued twice before a render: the glyph goes once, and
  // the second entry does not touch the freed record.
  cache->ReleaseGlyph(65, 12, &queue);
  ASSERT_TRUE(cache->AcquireGlyph(65, 12));
  cache->ReleaseGlyph(65, 12, &queue);
  EXPECT_EQ(queue.Count(), 2u);
  queue.Drain();
  EXPECT_EQ(cache->FindGlyph(65, 12), nullptr);
  EXPECT_EQ(services.log, "r65 x65 ");
  // Its font had no other glyph and went with it.
  EXPECT_EQ(cache->FontCount(), 0u);
  EXPECT_EQ(services.released, 1);
}

TEST_F(FontCacheTest, TextureTableHoldsTwoHundredFiftySixAndReusesTheLowestFreeSlot) {
  for (uint16_t code = 0; code < 256; ++code) ASSERT_TRUE(cache->AcquireGlyph(code, 12)) << code;
  EXPECT_EQ(cache->TextureSlotCount(), 256u);
  // A 257th distinct texture cannot be kept; the host's glyph goes back and
  // the key is remembered without record.
  EXPECT_FALSE(cache->AcquireGlyph(300, 12));
  EXPECT_EQ(services.log.find("x300"), services.log.size() - 5);
  EXPECT_FALSE(cache->AcquireGlyph(300, 12));
  // Slot 17 falls free and is taken by the next new texture.
  cache->ReleaseGlyph(17, 12, nullptr);
  EXPECT_EQ(cache->Texture(17).useCount, 0);
  ASSERT_TRUE(cache->AcquireGlyph(301, 12));
  EXPECT_EQ(cache->FindGlyph(301, 12)->textureSlot, 17);
  EXPECT_EQ(cache->GetTexture(17), reinterpret_cast<void*>(uintptr_t{0x1000} + 301));
}

TEST_F(FontCacheTest, FailedFontsAndGlyphsAreRememberedAsAbsent) {
  cache->SetTypeface("Missing", 0);
  EXPECT_FALSE(cache->AcquireGlyph(1, 12));
  EXPECT_EQ(cache->GetAdvance(1, 12), 0);
  EXPECT_EQ(cache->GetLineHeight(12), 0);
  int16_t x = 3, y = 4;
  EXPECT_EQ(cache->GetMetrics(12, &x, &y), 0);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);
}

TEST_F(FontCacheTest, MetricsScaleFromTheNominalSizeRoundingHalfUp) {
  // Size 15 is served by a font of nominal size 10.
  EXPECT_EQ(cache->GetAdvance(65, 15), 11);  // 7 x 1.5 = 10.5
  EXPECT_EQ(cache->GetLineHeight(15), 200);
  int16_t x = 0, y = 0;
  EXPECT_EQ(cache->GetMetrics(15, &x, &y), 11);  // 7 x 1.5
  EXPECT_EQ(x, 15);
  EXPECT_EQ(cache->GetAdvance(65, 12), 7);
  EXPECT_EQ(cache->FontCount(), 2u);
}

TEST_F(FontCacheTest, KerningPairsWithADefault) {
  cache->SetDefaultKerning(-1);
  ASSERT_TRUE(cache->SetKerning('A', 'V', -40));
  ASSERT_TRUE(cache->SetKerning('V', 'A', -30));
  EXPECT_EQ(cache->GetKerning('A', 'V'), -40);
  EXPECT_EQ(cache->GetKerning('V', 'A'), -30);
  EXPECT_EQ(cache->GetKerning('A', 'A'), -1);
}

}  // namespace
