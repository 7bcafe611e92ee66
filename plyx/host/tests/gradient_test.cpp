// Gradient bitmaps: the ramp, the linear row, the radial square, the
// request checks and the size estimate.
#include <gtest/gtest.h>

#include <vector>

#include "plyx/host/gradientbitmap.h"
#include "plyx/host/plyxgradient.h"

namespace {

using plyx::GradientDescription;
using plyx::PlyxGradient;
namespace GradientBitmap = plyx::GradientBitmap;

// Colours are written as 0xRRGGBBAA, and the helper uses stopCount as the write index. It does no
// bounds check of its own, so callers must stay within the description's arrays; the tests here
// pass at most three stops.
GradientDescription Stops(std::initializer_list<std::pair<uint8_t, uint32_t>> stops, uint8_t shape = 0) {
  GradientDescription d = {};
  for (const auto& [ratio, rgba] : stops) {
    d.ratios[d.stopCount] = ratio;
    // The shift takes the highest byte first: 0x102030FF becomes 0x10, 0x20, 0x30, 0xFF for c from
    // 0 to 3.
    for (int c = 0; c < 4; ++c) d.colors[d.stopCount][c] = static_cast<uint8_t>(rgba >> (24 - 8 * c));
    ++d.stopCount;
  }
  d.shape = shape;
  return d;
}

TEST(GradientBitmap, BlackToWhiteRowIsAGreyRampInEachLayout) {
  const GradientDescription d = Stops({{0, 0x000000FFu}, {255, 0xFFFFFFFFu}});
  std::vector<uint32_t> row(256);
  GradientBitmap::Build(d, row.data(), 256, 1, GradientBitmap::kRGBA);
  // With 256 entries for ratios 0 to 255, entry i has grey level i exactly, so the ramp can be
  // checked without any tolerance. Alpha stays 0xFF.
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(row[i], i << 24 | i << 16 | i << 8 | 0xFFu) << i;
  // Both stops share one colour, so interpolation plays no part and only the byte order differs.
  // Red 0xFF and alpha 0x80 are distinct enough to show a swapped channel.
  const GradientDescription red = Stops({{0, 0xFF000080u}, {255, 0xFF000080u}});
  const struct {
    uint32_t layout;
    uint32_t word;
  } layouts[] = {{GradientBitmap::kRGBA, 0xFF000080u}, {GradientBitmap::kARGB, 0x80FF0000u},
                 {GradientBitmap::kABGR, 0x800000FFu}};
  for (const auto& l : layouts) {
    GradientBitmap::Build(red, row.data(), 4, 1, l.layout);
    EXPECT_EQ(row[0], l.word) << l.layout;
  }
}

TEST(GradientBitmap, StopsPlaceTheirColoursOnTheRamp) {
  // The filler value marks entries that were never written.
  std::vector<uint32_t> row(256, 0xDEADBEEFu);
  // A first stop at the middle: the left half keeps the first colour.
  GradientBitmap::Build(Stops({{128, 0x102030FFu}, {255, 0xFFFFFFFFu}}), row.data(), 256, 1, 0);
  for (uint32_t i = 0; i <= 128; ++i) ASSERT_EQ(row[i], 0x102030FFu) << i;
  EXPECT_NE(row[200], 0x102030FFu);
  EXPECT_EQ(row[255], 0xFFFFFFFFu);
  // Ratios map onto shorter ramps: 64 entries, the middle stop at 32.
  std::vector<uint32_t> small(64);
  GradientBitmap::Build(Stops({{0, 0x000000FFu}, {128, 0xFF0000FFu}, {255, 0xFF0000FFu}}), small.data(), 64, 1, 0);
  EXPECT_EQ(small[0], 0x000000FFu);
  // Ratio 128 of 256 steps falls on entry 128 x 64 / 256 = 32. Entry 16 lies halfway there, so its
  // red must still be below full.
  EXPECT_EQ(small[32], 0xFF0000FFu);
  EXPECT_LT(small[16] >> 24, 0xFFu);
  // An unknown shape or layout writes nothing.
  std::vector<uint32_t> untouched(16, 0xDEADBEEFu);
  GradientBitmap::Build(Stops({{0, 0}, {255, ~0u}}, 3), untouched.data(), 16, 1, 0);
  GradientBitmap::Build(Stops({{0, 0}, {255, ~0u}}), untouched.data(), 16, 1, 3);
  for (uint32_t v : untouched) EXPECT_EQ(v, 0xDEADBEEFu);
}

TEST(GradientBitmap, BackwardRatiosAndTooManyStopsStayInsideTheRamp) {
  // Descending ratios add nothing; the colour reached fills the rest.
  std::vector<uint32_t> row(4096 + 8, 0xDEADBEEFu);
  GradientBitmap::Build(Stops({{200, 0x000000FFu}, {10, 0xFFFFFFFFu}, {255, 0x00FF00FFu}}), row.data(), 4096, 1, 0);
  for (uint32_t i = 4096; i < row.size(); ++i) EXPECT_EQ(row[i], 0xDEADBEEFu) << "nothing past the row";
  EXPECT_EQ(row[0], 0x000000FFu);
  // Ratio 200 lands on entry 200 x 4096 / 256 = 3200, so the first colour runs to 3199. The second
  // stop's ratio of 10 would map to 160, which is already behind, so its colour begins at 3200
  // instead.
  EXPECT_EQ(row[3199], 0x000000FFu);
  EXPECT_EQ(row[3200], 0xFFFFFFFFu) << "the step from the second stop starts where the ramp stands";
  EXPECT_NE(row[4095], 0xDEADBEEFu);
  // A count above 16 reads 16 stops.
  GradientDescription many = Stops({{0, 0x000000FFu}});
  for (uint8_t i = 1; i < 16; ++i) {
    // The last index gives 15 x 17 = 255, so the sixteenth stop closes the ramp and the final
    // entry must be white.
    many.ratios[i] = static_cast<uint8_t>(i * 17);
    for (int c = 0; c < 4; ++c) many.colors[i][c] = 0xFF;
  }
  // The count now claims far more stops than were filled in.
  many.stopCount = 200;
  std::vector<uint32_t> clamped(256 + 8, 0xDEADBEEFu);
  GradientBitmap::Build(many, clamped.data(), 256, 1, 0);
  EXPECT_EQ(clamped[255], 0xFFFFFFFFu);
  EXPECT_EQ(clamped[256], 0xDEADBEEFu);
}

TEST(GradientBitmap, RadialSquareIsSymmetricWithTheLastColourInTheCorners) {
  // An even side puts the centre between pixels 31 and 32, so the mirror partner of x is 63 - x
  // and pixel (32, 32) is one of the four nearest to the centre.
  const uint32_t n = 64;
  std::vector<uint32_t> square(n * n, 0xDEADBEEFu);
  GradientBitmap::Build(Stops({{0, 0xFF0000FFu}, {128, 0x00FF00FFu}, {255, 0x0000FFFFu}}, 1), square.data(), n, n, 0);
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      ASSERT_NE(square[y * n + x], 0xDEADBEEFu) << x << "," << y;
      ASSERT_EQ(square[y * n + x], square[y * n + (n - 1 - x)]) << x << "," << y;
      ASSERT_EQ(square[y * n + x], square[(n - 1 - y) * n + x]) << x << "," << y;
    }
  }
  // Corners lie farther from the centre than the edges do, beyond the end of the ramp, and take
  // the last colour.
  EXPECT_EQ(square[0], 0x0000FFFFu);
  EXPECT_EQ(square[n * n - 1], 0x0000FFFFu);
  EXPECT_EQ(square[(n / 2) * n + n / 2], 0xFF0000FFu) << "the centre has the first colour";
}

TEST(PlyxGradientApi, RequestsChecksTheSizeAndLayout) {
  PlyxGradient linear;
  ASSERT_TRUE(linear.AddStop(0, 0, 0, 0, 255));
  ASSERT_TRUE(linear.AddStop(255, 255, 255, 255, 255));
  EXPECT_FALSE(linear.AddStop(100, 1, 1, 1, 1)) << "ratios go up";
  // Copied after the stops were added, so both gradients differ only in shape.
  PlyxGradient radial = linear;
  radial.SetShape(1);
  // Sized for 8192 words, enough for the largest request that is accepted, 4096 x 1.
  std::vector<uint32_t> pixels(4096 * 2);
  // A linear gradient is accepted only as a single row, with 2 and 4096 as accepted widths and 1
  // and 8192 refused. The radial one needs more than one row but not a square, as 64 x 2 shows.
  // Layout 3 is refused.
  const struct {
    const PlyxGradient* gradient;
    uint32_t width, height, layout;
    int32_t expected;
  } cases[] = {
      {&linear, 4096, 1, 0, 0},  {&radial, 4096, 1, 0, -12}, {&linear, 3000, 2, 0, -12}, {&linear, 1, 1, 0, -12},
      {&linear, 8192, 1, 0, -12}, {&linear, 2, 1, 2, 0},     {&linear, 2, 1, 3, -12},    {&radial, 64, 2, 1, 0},
      {&linear, 16, 0, 0, -12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.gradient->Request(pixels.data(), c.width, c.height, c.layout), c.expected)
        << c.width << "x" << c.height << " layout " << c.layout;
  }
  EXPECT_EQ(linear.Request(nullptr, 16, 1, 0), -12);
}

TEST(PlyxGradientApi, EstimatesTheSizeFromTheSteepestStep) {
  PlyxGradient jump;
  jump.AddStop(0, 0, 0, 0, 255);
  jump.AddStop(128, 255, 0, 0, 255);
  jump.AddStop(255, 255, 0, 0, 255);
  uint32_t w = 0, h = 0;
  jump.EstimateSize(&w, &h);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 1u);
  // The stops stay the same; the shape alone turns the 64 x 1 row into a 128 x 128 square.
  jump.SetShape(2);
  jump.EstimateSize(&w, &h);
  EXPECT_EQ(w, 128u);
  EXPECT_EQ(h, 128u);
  // A gentle gradient needs 8 entries a stop; steep narrow steps cap at 1024.
  PlyxGradient gentle;
  gentle.AddStop(0, 0, 0, 0, 255);
  gentle.AddStop(255, 100, 0, 0, 255);
  gentle.EstimateSize(&w, &h);
  // Two stops at 8 entries each give 16, which outweighs what the slow rise of 100 over the whole
  // range asks for.
  EXPECT_EQ(w, 16u);
  PlyxGradient steep;
  steep.AddStop(0, 0, 0, 0, 255);
  // A full rise of 255 within a single ratio step is the steepest possible, so the estimate runs
  // into the cap on both sides.
  steep.AddStop(1, 255, 0, 0, 255);
  steep.SetShape(1);
  steep.EstimateSize(&w, &h);
  EXPECT_EQ(w, 1024u);
  EXPECT_EQ(h, 1024u);
}

}  // namespace
