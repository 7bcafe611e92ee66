/*
 * Checks gradient painting from colour stops to finished pixels. Build turns the stops into a
 * table of premultiplied colours indexed 0 to 256, GradientIndex turns a position into such an
 * index, and SpanPaint blends the colours it selects over a target row. The first tests take the
 * table and the index apart from each other; the last one runs them together over a row longer
 * than one working piece.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "plyx/core/render/gradient.h"

namespace plyx {
namespace {

// Stops and table entries hold red and blue in opposite places, so a red stop has the same bits as
// a blue entry. The names keep the two layouts apart.
constexpr uint32_t kRampRedStop = 0xFF0000FFu;   // r | g << 8 | b << 16 | a << 24
constexpr uint32_t kRampBlueStop = 0xFFFF0000u;
constexpr uint32_t kRampRedEntry = 0xFFFF0000u;  // b | g << 8 | r << 16 | a << 24
constexpr uint32_t kRampBlueEntry = 0xFF0000FFu;

TEST(GradientRampTest, StopsInterpolateAndPremultiply) {
  const uint8_t ratios[] = {0, 255};
  const uint32_t stops[] = {kRampRedStop, kRampBlueStop};
  GradientRamp ramp;
  GradientRamp::Build(2, ratios, stops, &ramp);
  EXPECT_EQ(ramp.colors[0], kRampRedEntry);
  EXPECT_EQ(ramp.colors[255], kRampBlueEntry);
  EXPECT_EQ(ramp.colors[256], kRampBlueEntry);
  // Entry 128 lies 128/255 of the way along: red falls to 255 - 128 = 127 (7F) and blue rises to
  // 128 (80).
  EXPECT_EQ(ramp.colors[128], 0xFF7F0080u) << "red 127, blue 128 half way";
  EXPECT_TRUE(GradientRamp::SameStops(2, ratios, stops, ramp));
  const uint32_t other[] = {kRampRedStop, 0xFFFE0000u};
  // One step of blue in the second stop, FE instead of FF, is enough to make the stops differ.
  EXPECT_FALSE(GradientRamp::SameStops(2, ratios, other, ramp));

  // Alpha 0 gives zero whatever the colour; other alphas premultiply.
  const uint8_t r3[] = {0, 100, 200};
  const uint32_t s3[] = {0x00FFFFFFu, 0x80FFFFFFu, 0x80FFFFFFu};
  GradientRamp::Build(3, r3, s3, &ramp);
  EXPECT_EQ(ramp.colors[0], 0u);
  // Entry 150 lies between two equal stops, so interpolation changes nothing and the alpha step
  // shows alone: alpha 128 becomes a factor of 129, and 255 * 129 = 32895, shifted right by 8, is
  // 128.
  EXPECT_EQ(ramp.colors[150], 0x80808080u) << "255 * 129 >> 8 per channel";
  EXPECT_EQ(ramp.colors[256], 0x80808080u) << "beyond the last stop";
  // Before the first stop the first colour.
  const uint8_t r4[] = {64, 255};
  GradientRamp::Build(2, r4, stops, &ramp);
  EXPECT_EQ(ramp.colors[10], kRampRedEntry);
  EXPECT_EQ(ramp.colors[64], kRampRedEntry);
}

TEST(GradientRampTest, SpreadsAndRadialPositions) {
  using GradientIndex::Linear;
  // Positions: 0x400000 is the square's middle, 0x8000 per entry.
  EXPECT_EQ(Linear(-5, 0), 0) << "pad left";
  // 0x808000 is 257 steps of 0x8000, one past the end, and is held at 256.
  EXPECT_EQ(Linear(0x808000, 0), 256) << "pad right";
  EXPECT_EQ(Linear(0x400000, 0), 128);
  EXPECT_EQ(Linear(0x400000 + (256 << 15), GradientIndex::kRepeat), 128) << "repeat: one period on";
  EXPECT_EQ(Linear(10 << 15, GradientIndex::kReflect), 10);
  // Step 266 is 10 into the second period, which counts down from 255, giving 245. Step 522 is 10
  // into the third, which runs forward again and gives 10.
  EXPECT_EQ(Linear((256 + 10) << 15, GradientIndex::kReflect), 245) << "reflect: the second period runs back";
  EXPECT_EQ(Linear((512 + 10) << 15, GradientIndex::kReflect), 10);

  // A radial gradient whose square is 64 pixels from the centre out.
  const FixedMatrix inverse{kFixedOne * 256, 0, 0, kFixedOne * 256, 0, 0};
  EXPECT_EQ(GradientIndex::At(inverse, true, 0, 0, 0), 0) << "centre";
  // The matrix gives 256 units per pixel, so 64 pixels reach 16384 units, the edge of the square.
  // Radially the entries count from the centre outwards, so 32 pixels give 128; in the linear case
  // below, entry 128 is at the centre and entry 0 at pixel -64.
  EXPECT_EQ(GradientIndex::At(inverse, true, 0, 64, 0), 256) << "16384 units out";
  EXPECT_EQ(GradientIndex::At(inverse, true, 0, 0, -64), 256);
  EXPECT_EQ(GradientIndex::At(inverse, true, 0, 32, 0), 128);
  EXPECT_EQ(GradientIndex::At(inverse, true, 0, 500, 500), 256) << "clamped beyond";
  EXPECT_EQ(GradientIndex::At(inverse, false, 0, -64, 0), 0);
  EXPECT_EQ(GradientIndex::At(inverse, false, 0, 0, 0), 128);
  EXPECT_EQ(GradientIndex::At(inverse, false, 0, 64, 9), 256);
  for (uint32_t q : {0u, 1u, 2u, 4u, 5u, 65025u, 65026u, 0xFFFFu, 0x20000u}) {
    const int32_t i = GradientIndex::SquareIndex(q);
    const uint32_t cap = q > 0xFFFF ? 0xFFFF : q;
    // Together the two checks demand the smallest index whose square reaches q, a square root
    // rounded up: 5 gives 3, 65025 gives 255 and 65026 already gives 256. Values of q above 0xFFFF
    // count as 0xFFFF.
    EXPECT_GE(static_cast<uint32_t>(i * i > 0xFFFF ? 0xFFFF : i * i), cap) << q;
    if (i > 0) {
      EXPECT_LT(static_cast<uint32_t>((i - 1) * (i - 1)), cap) << q;
    }
  }
}

}  // namespace
}  // namespace plyx

#include <vector>

#include "plyx/core/render/spanpaint.h"

namespace plyx {
namespace {

TEST(SpanPaintTest, PremultipliedOverAndGradientRows) {
  // 50 % red over opaque white.
  std::vector<uint32_t> row(300, 0xFFFFFFFFu);
  std::vector<WidePixel> dst(SpanPaint::kPiece);
  SpanPaint::ReadTargetRow(row.data(), 3, dst.data());
  SpanPaint::SolidOver(0x80800000u, dst.data(), 3);
  SpanPaint::WriteTargetRow(dst.data(), 3, row.data());
  // The source is already premultiplied, so its red 80 is added as it stands to the white scaled
  // down to 7F, giving FF; green and blue keep just the 7F.
  EXPECT_EQ(row[0], 0xFFFF7F7Fu) << "alpha FF, red FF, green 7F, blue 7F";
  EXPECT_EQ(row[2], 0xFFFF7F7Fu);
  EXPECT_EQ(row[3], 0xFFFFFFFFu) << "nothing beyond the span";
  // Opaque sources replace, transparent ones leave the target.
  SpanPaint::ReadTargetRow(row.data(), 2, dst.data());
  SpanPaint::SolidOver(0xFF102030u, dst.data(), 1);
  SpanPaint::SolidOver(0x00000000u, dst.data() + 1, 1);
  // The results are read from the wide pixels directly; they are not written back, so row keeps
  // its earlier colours.
  EXPECT_EQ(SpanPaint::Pack(dst[0]), 0xFF102030u);
  EXPECT_EQ(SpanPaint::Pack(dst[1]), 0xFFFF7F7Fu);

  // A linear red-to-blue gradient across 300 pixels, painted over white
  // in pieces of 240: every pixel opaque, red falling and blue rising.
  const uint8_t ratios[] = {0, 255};
  const uint32_t stops[] = {0xFF0000FFu, 0xFFFF0000u};
  GradientRamp ramp;
  GradientRamp::Build(2, ratios, stops, &ramp);
  // Gradient units times 256 per pixel: 16384 * 2 units over 256 pixels.
  const FixedMatrix inverse{kFixedOne * 128, 0, 0, kFixedOne * 128, -(16384 << 8), 0};
  std::vector<WidePixel> src(SpanPaint::kPiece);
  std::fill(row.begin(), row.end(), 0xFFFFFFFFu);
  // The two wide buffers are working space for one piece, which is why they can be shorter than
  // the 300 pixels painted.
  SpanPaint::GradientOverRow(ramp, inverse, false, 0, 0, 300, 0, row.data(), src.data(), dst.data());
  EXPECT_EQ(row[0], 0xFFFF0000u);
  EXPECT_EQ(row[256], 0xFF0000FFu);
  EXPECT_EQ(row[299], 0xFF0000FFu) << "padded beyond the square";
  for (size_t x = 1; x < 300; ++x) {
    EXPECT_EQ(row[x] >> 24, 0xFFu);
    // Neighbours may be equal, because pixels from 256 on repeat the last colour.
    EXPECT_LE((row[x] >> 16) & 0xFF, (row[x - 1] >> 16) & 0xFF) << x;
    EXPECT_GE(row[x] & 0xFF, row[x - 1] & 0xFF) << x;
  }
  // Pixel 240 opens the second piece. If the position started afresh there, it would show entry 0,
  // pure red, again.
  EXPECT_EQ(row[240], ramp.colors[240]) << "the second piece continues the first";
}

}  // namespace
}  // namespace plyx
