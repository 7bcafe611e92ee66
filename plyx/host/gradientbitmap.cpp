/*
 * Turns gradient stops into pixels in two steps. BuildRamp spreads the stop colours over n
 * entries, and Build packs entries of that ramp into 32-bit words, n being the larger of width and
 * height. A linear gradient copies the ramp into one row; the radial shapes pick the entry by
 * distance from the centre, working out one quadrant and mirroring it into the other three.
 */
#include "plyx/host/gradientbitmap.h"

#include <cstring>

#include "plyx/core/render/fixedmath.h"

namespace plyx {
namespace GradientBitmap {
namespace {

uint32_t FloorLog2(uint32_t n) {
  uint32_t k = 0;
  while ((n >> (k + 1)) != 0) ++k;
  return k;
}

// A stop ratio's position on a ramp of 2^k entries.
int32_t RampPosition(uint32_t ratio, uint32_t k) {
  // With 1024 entries (k = 10) ratio 128 lands on 512, with 16 entries (k = 4) on 8.
  return static_cast<int32_t>(k > 8 ? ratio << (k - 8) : ratio >> (8 - k));
}

uint32_t PackPixel(const uint8_t c[4], uint32_t layout) {
  const uint32_t r = c[0], g = c[1], b = c[2], a = c[3];
  switch (layout) {
    case kRGBA: return r << 24 | g << 16 | b << 8 | a;
    case kARGB: return a << 24 | r << 16 | g << 8 | b;
    // Build has already refused layouts above kABGR, so this case is kABGR.
    default: return a << 24 | b << 16 | g << 8 | r;
  }
}

}  // namespace

void BuildRamp(const GradientDescription& d, uint8_t (*ramp)[4], uint32_t n) {
  if (n == 0) return;
  const uint32_t k = FloorLog2(n);
  const uint32_t stops = d.stopCount > GradientDescription::kMaxStops ? GradientDescription::kMaxStops : d.stopCount;
  if (stops == 0) {
    std::memset(ramp, 0, size_t{n} * 4);
    return;
  }
  int32_t cursor = RampPosition(d.ratios[0], k);
  if (cursor > static_cast<int32_t>(n)) cursor = static_cast<int32_t>(n);
  for (int32_t i = 0; i < cursor; ++i) std::memcpy(ramp[i], d.colors[0], 4);
  uint32_t last = 0;
  const uint32_t end = stops < n ? stops : n;
  for (uint32_t i = 1; i < end; ++i) {
    // A stop at 255 closes the ramp; stops after it are not read.
    if (d.ratios[i - 1] == 255) break;
    last = i;
    int32_t length = RampPosition(d.ratios[i], k) - RampPosition(d.ratios[i - 1], k);
    if (length <= 0) continue;  // ratios going backwards add nothing
    // Backward ratios can leave more length than room: with n = 256, ratios 200, 0, 255 put the
    // cursor at 200 and ask for 255 more entries, cut here to 56. The step below uses the cut
    // length, so the blend still runs its full range.
    if (length > static_cast<int32_t>(n) - cursor) length = static_cast<int32_t>(n) - cursor;
    int32_t value[4], step[4];
    for (int c = 0; c < 4; ++c) {
      const int32_t from = d.colors[i - 1][c], to = d.colors[i][c];
      // Channels run in fixed point with 23 fraction bits. The added half makes the later shift
      // round, and 255 plus that half still fits in 32 signed bits.
      value[c] = (from << 23) + (1 << 22);
      step[c] = static_cast<int32_t>((int64_t{to - from} << 23) / length);
    }
    for (int32_t j = 0; j < length; ++j, ++cursor) {
      for (int c = 0; c < 4; ++c) {
        ramp[cursor][c] = static_cast<uint8_t>(value[c] >> 23);
        value[c] += step[c];
      }
    }
  }
  for (uint32_t i = static_cast<uint32_t>(cursor); i < n; ++i) std::memcpy(ramp[i], d.colors[last], 4);
}

void Build(const GradientDescription& d, uint32_t* pixels, uint32_t width, uint32_t height, uint32_t layout) {
  // The size limit also keeps BuildRamp inside the fixed ramp array below.
  if (layout > kABGR || d.shape > 2 || width == 0 || height == 0 || width > kMaxSize || height > kMaxSize) return;
  const uint32_t n = width > height ? width : height;
  uint8_t ramp[kMaxSize][4];
  BuildRamp(d, ramp, n);
  if (d.shape == 0) {
    for (uint32_t x = 0; x < width; ++x) pixels[x] = PackPixel(ramp[x], layout);
    return;
  }
  // The shorter side is stretched to n, so a 32 x 16 bitmap (vscale 2) gets an ellipse that fills
  // it.
  const uint32_t hscale = n / width, vscale = n / height;
  const uint32_t halfW = width / 2, halfH = height / 2;
  const uint32_t lastPixel = PackPixel(ramp[n - 1], layout);
  for (uint32_t y = 1; y <= halfH; ++y) {
    uint32_t* below = pixels + size_t{halfH + y - 1} * width;
    uint32_t* above = pixels + size_t{halfH - y} * width;
    bool outside = false;
    for (uint32_t x = 1; x <= halfW; ++x) {
      uint32_t pixel = lastPixel;
      if (!outside) {
        const int32_t dx = static_cast<int32_t>(x * hscale) - 1, dy = static_cast<int32_t>(y * vscale) - 1;
        // The shift by 15 instead of 16 doubles the distance, because the radius is n / 2 while
        // the ramp has n entries: with n = 256, dx = 63 and dy = 0 give entry 126.
        const uint32_t index = static_cast<uint32_t>(FixedMath::Hypot(dx << 16, dy << 16)) >> 15;
        if (index >= n - 1) {
          // Distance grows with x, so the rest of this row takes the last colour without further
          // Hypot calls.
          outside = true;
        } else {
          pixel = PackPixel(ramp[index], layout);
        }
      }
      below[halfW + x - 1] = below[halfW - x] = above[halfW + x - 1] = above[halfW - x] = pixel;
    }
  }
}

}  // namespace GradientBitmap
}  // namespace plyx
