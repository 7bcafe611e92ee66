/*
 * Registers fills with a renderer's table, releases them and looks them up again, then checks the
 * sampling matrix and opacity decided for bitmap fills. A registration returns the record's index,
 * by which FillAt finds it until FillRecord::Release empties the entry. Index 0 means no fill, so
 * it also reports a refused registration. The matrix and opacity checks need no renderer, since
 * they call static functions of FillRecord.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plyx/core/render/renderer.h"
#include "testsupport/plyx/playerfixture.h"
#include "testsupport/plyx/plyxmemhost.h"

namespace plyx {
namespace {

class FillTableTest : public testsupport::PlayerFixture {
 protected:
  // The renderer was created from the fixture's context, so it goes before the base class tears
  // down. The fill vectors are locals of the test bodies and are already gone here.
  void TearDown() override {
    Renderer::Destroy(renderer);
    PlayerFixture::TearDown();
  }
  Renderer* renderer = nullptr;
};

TEST_F(FillTableTest, IndexesGrowthAndReuse) {
  renderer = Renderer::Create(ctx);
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->FillTableSize(), 64u);
  std::vector<FillRecord> fills(200, FillRecord{});
  // Entry 0 is never handed out, so a table of 64 holds only 63 fills.
  for (uint32_t i = 0; i < 63; ++i) ASSERT_EQ(renderer->RegisterFill(&fills[i]), i + 1) << "in order from 1";
  EXPECT_EQ(renderer->FreeEntries(), 0u);
  EXPECT_EQ(renderer->FillTableSize(), 64u);
  EXPECT_EQ(renderer->RegisterFill(&fills[63]), 64) << "the 64th grows the table";
  EXPECT_EQ(renderer->FillTableSize(), 192u);
  EXPECT_EQ(renderer->FillAt(64), &fills[63]);
  EXPECT_EQ(renderer->FillAt(1), &fills[0]) << "entries survive the growth";
  EXPECT_EQ(renderer->FillAt(65), nullptr) << "a free entry names no fill";
  EXPECT_EQ(renderer->FillAt(0), nullptr);

  FillRecord::Release(&fills[9]);
  EXPECT_EQ(fills[9].index, 0);
  EXPECT_EQ(renderer->FillAt(10), nullptr);
  FillRecord::Release(&fills[9]);  // twice: nothing more happens
  EXPECT_EQ(renderer->RegisterFill(&fills[100]), 10) << "a released index is handed out next";
  // With 10 taken again, the next free index is 65, the lowest unused one of those the growth to
  // 192 added.
  EXPECT_EQ(renderer->RegisterFill(&fills[101]), 65);
  FillRecord::Release(&fills[20]);
  FillRecord::Release(&fills[30]);
  EXPECT_EQ(renderer->RegisterFill(&fills[102]), 31) << "the last released first";
  EXPECT_EQ(renderer->RegisterFill(&fills[103]), 21);
}

TEST_F(FillTableTest, SixteenBitIndexesNeverOverflow) {
  renderer = Renderer::Create(ctx);
  ASSERT_NE(renderer, nullptr);
  std::vector<FillRecord> fills(65536, FillRecord{});
  for (uint32_t i = 0; i < 65535; ++i) {
    ASSERT_EQ(renderer->RegisterFill(&fills[i]), i + 1);
  }
  // The first growth added 128 entries. Steps of that size from 64 would give 65472 and then
  // 65600, so the last must stop at 65536, where the highest index still fits 16 bits.
  EXPECT_EQ(renderer->FillTableSize(), 65536u);
  EXPECT_EQ(renderer->RegisterFill(&fills[65535]), 0) << "refused: nothing is drawn for that fill";
  EXPECT_EQ(fills[65535].index, 0);
  EXPECT_EQ(renderer->FillAt(1), &fills[0]) << "the first entry is not overwritten";
  FillRecord::Release(&fills[500]);
  EXPECT_EQ(renderer->RegisterFill(&fills[65535]), 501);
}

TEST_F(FillTableTest, GrowthFailureKeepsTheTable) {
  renderer = Renderer::Create(ctx);
  ASSERT_NE(renderer, nullptr);
  std::vector<FillRecord> fills(70, FillRecord{});
  for (uint32_t i = 0; i < 63; ++i) renderer->RegisterFill(&fills[i]);
  // One allocation is let through and the next fails, so the growth breaks off halfway and must
  // leave the old table in use.
  testsupport::FailNextHeapAllocs(1, 1);  // the table's marks
  EXPECT_EQ(renderer->RegisterFill(&fills[63]), 0);
  testsupport::FailNextHeapAllocs(0);
  EXPECT_EQ(renderer->FillTableSize(), 64u);
  EXPECT_EQ(renderer->FillAt(63), &fills[62]);
  EXPECT_EQ(renderer->RegisterFill(&fills[63]), 64);
}

TEST(BitmapFillTest, NearUnitScalesSampleExactlyAndAlphaMakesFillsTranslucent) {
  struct Case {
    FixedMatrix product;
    FixedMatrix want;
  };
  const int32_t px = 7 << 16;
  // Sampling needs the inverse, so a shift of 7 pixels becomes -7. On a mirrored axis x' = 7 - x
  // solves to x = 7 - x', which is why that shift keeps its sign.
  const Case cases[] = {
      // a = d = 1.0001, fractions below 15/65536: exactly 1.0, whole pixels.
      {{0x10006, 0, 0, 0x10006, px + 14, (3 << 16) + 1}, {kFixedOne, 0, 0, kFixedOne, -px, -(3 << 16)}},
      // fractions just short of a pixel round up.
      {{0xFFFA, 0, 0, 0x10000, px + 0xFFF2, 0}, {kFixedOne, 0, 0, kFixedOne, -(8 << 16), 0}},
      // a mirrored axis keeps its translation's sign.
      {{-0x10003, 0, 0, 0x10000, px, 5}, {-kFixedOne, 0, 0, kFixedOne, px, 0}},
      // a middle fraction is kept.
      {{0x10000, 0, 0, 0x10000, px + 0x8000, 0}, {kFixedOne, 0, 0, kFixedOne, -(px + 0x8000), 0}},
  };
  for (const Case& c : cases) {
    FixedMatrix m;
    FillRecord::SamplingMatrix(c.product, true, &m);
    EXPECT_EQ(m.a, c.want.a);
    EXPECT_EQ(m.d, c.want.d);
    EXPECT_EQ(m.b, 0);
    EXPECT_EQ(m.c, 0);
    EXPECT_EQ(m.tx, c.want.tx) << c.product.tx;
    EXPECT_EQ(m.ty, c.want.ty) << c.product.ty;
  }
  // Beyond 256/65536, or rotated, the full inverse.
  const FixedMatrix far{0x10100, 0, 0, 0x10000, 0, 0};
  FixedMatrix m;
  FillRecord::SamplingMatrix(far, true, &m);
  // 0x10100 is exactly 256 above 1.0 and already counts as beyond, so the inverse is about 65281
  // rather than kFixedOne.
  EXPECT_LT(m.a, kFixedOne);
  const FixedMatrix near{0x10006, 0, 0, 0x10006, px + 14, 0};
  FillRecord::SamplingMatrix(near, false, &m);
  EXPECT_EQ(m.a, kFixedOne) << "without pixel positions only the scales";
  EXPECT_NE(m.tx, -px);

  ColorTransform ct;
  EXPECT_FALSE(FillRecord::BitmapNotOpaque(false, &ct));
  EXPECT_FALSE(FillRecord::BitmapNotOpaque(false, nullptr));
  EXPECT_TRUE(FillRecord::BitmapNotOpaque(true, nullptr));
  // Channel 0 is alpha and a multiplier of 256 is 1.0.
  ct.channels[0].multiplier = 255;
  EXPECT_TRUE(FillRecord::BitmapNotOpaque(false, &ct)) << "alpha multiplier 255 is not opaque";
  ct.channels[0].multiplier = 256;
  ct.channels[0].offset = -1;
  EXPECT_TRUE(FillRecord::BitmapNotOpaque(false, &ct));
}

}  // namespace
}  // namespace plyx
