/*
 * Holds a gradient's stops and shape and turns them into a bitmap. Stops enter through AddStop in
 * rising ratio order; Request checks the size and layout before GradientBitmap::Build writes into
 * the caller's memory, and EstimateSize derives a size from the same stops.
 */
#include "plyx/host/plyxgradient.h"

namespace plyx {
namespace {

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint32_t PowerOfTwoAtLeast(uint32_t v) {
  uint32_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

}  // namespace

bool PlyxGradient::AddStop(uint8_t ratio, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  const uint32_t i = description_.stopCount;
  if (i >= GradientDescription::kMaxStops) return false;
  // Ratios have to rise strictly; a repeated ratio is refused just like a lower one, and nothing
  // is stored.
  if (i > 0 && ratio <= description_.ratios[i - 1]) return false;
  description_.ratios[i] = ratio;
  description_.colors[i][0] = red;
  description_.colors[i][1] = green;
  description_.colors[i][2] = blue;
  description_.colors[i][3] = alpha;
  description_.stopCount = static_cast<uint8_t>(i + 1);
  return true;
}

int32_t PlyxGradient::Request(uint32_t* destination, uint32_t width, uint32_t height, uint32_t layout) const {
  const bool radial = description_.shape == 1 || description_.shape == 2;
  if (!destination || width <= 1 || width > GradientBitmap::kMaxSize || height < (radial ? 2u : 1u) ||
      height > GradientBitmap::kMaxSize || !IsPowerOfTwo(width) || !IsPowerOfTwo(height) ||
      layout > GradientBitmap::kABGR) {
    return kBadArgument;
  }
  GradientBitmap::Build(description_, destination, width, height, layout);
  return 0;
}

void PlyxGradient::EstimateSize(uint32_t* width, uint32_t* height) const {
  const uint32_t count = description_.stopCount;
  uint32_t w = PowerOfTwoAtLeast(8 * count);
  if (count >= 2) {
    float steepest = 0.0f;
    uint32_t smallestStep = 256;
    for (uint32_t i = 1; i < count; ++i) {
      const int32_t d = description_.ratios[i] - description_.ratios[i - 1];
      // The constructor accepts stops in any order, so a step that is zero or negative is left out
      // here, which also keeps the division below from dividing by zero.
      if (d <= 0) continue;
      for (int c = 0; c < 4; ++c) {
        const int32_t diff = description_.colors[i][c] - description_.colors[i - 1][c];
        const float change = static_cast<float>(diff < 0 ? -diff : diff) / static_cast<float>(d);
        if (change > steepest) steepest = change;
      }
      if (static_cast<uint32_t>(d) < smallestStep) smallestStep = static_cast<uint32_t>(d);
    }
    if (steepest >= 1.0f) {
      // Closer stops need more pixels. Two stops 16 apart with a colour change of 100 give 2048 /
      // 16 = 128 against 32 by stop count, so the width is 128, or 256 x 256 when radial.
      const uint32_t bySteps = PowerOfTwoAtLeast(2048 / smallestStep);
      const uint32_t byStops = PowerOfTwoAtLeast(16 * count);
      w = bySteps > byStops ? bySteps : byStops;
    }
  }
  uint32_t h = 1;
  if (description_.shape == 1 || description_.shape == 2) {
    w *= 2;
    h = w;
  }
  if (w > 1024) w = 1024;
  if (h > 1024) h = 1024;
  *width = w;
  *height = h;
}

}  // namespace plyx
