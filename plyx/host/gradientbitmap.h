#pragma once
// Gradient fills drawn from bitmaps the player builds itself: a colour ramp
// from the gradient's stops, written as one row (linear) or as a square of
// distances from the centre (radial), in one of three 32-bit pixel layouts.
#include <cstdint>

namespace plyx {

// The gradient as the library hands it over: stop ratios (0 to 255,
// ascending), the stops' colours (red, green, blue, alpha), the stop count
// (at most 16) and the shape (0 linear, 1 and 2 radial; any other builds
// nothing).
struct GradientDescription {
  static constexpr uint32_t kMaxStops = 16;
  uint8_t ratios[kMaxStops];
  uint8_t colors[kMaxStops][4];
  uint8_t stopCount;
  uint8_t shape;
  uint8_t spare[2];
};
static_assert(sizeof(GradientDescription) == 84, "the gradient description is 84 bytes");

namespace GradientBitmap {

// Pixel layouts of the 32-bit words, from the top byte down.
enum Layout : uint32_t { kRGBA = 0, kARGB = 1, kABGR = 2 };
constexpr uint32_t kMaxSize = 4096;

// Writes width x height words into pixels. Width and height are powers of
// two from 2 to 4096 (height 1 for a single row); other layouts write
// nothing. Stops whose ratios go backwards add no entries, and counts above
// 16 are read as 16.
void Build(const GradientDescription& description, uint32_t* pixels, uint32_t width, uint32_t height,
           uint32_t layout);

// The ramp alone: n entries of red, green, blue, alpha (n <= 4096).
void BuildRamp(const GradientDescription& description, uint8_t (*ramp)[4], uint32_t n);

}  // namespace GradientBitmap

}  // namespace plyx
