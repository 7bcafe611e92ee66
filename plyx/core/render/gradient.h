#pragma once
// Gradient ramps (257 premultiplied colours for positions 0..256) and the
// ramp index of a pixel under a linear or radial gradient with its spread
// mode. Stop colours are packed red | green << 8 | blue << 16 | alpha << 24;
// ramp entries blue | green << 8 | red << 16 | alpha << 24.
#include <cstdint>

#include "plyx/core/render/fixedmath.h"

namespace plyx {

struct GradientRamp {
  static constexpr int kEntries = 257;
  uint32_t colors[kEntries];
  uint32_t useCount;

  // Interpolates between the stops (ratios ascending, 0..255), then
  // premultiplies: alpha 0 gives an all-zero entry.
  static void Build(int count, const uint8_t* ratios, const uint32_t* stops, GradientRamp* out);
  // Same stops, same ramp.
  static bool SameStops(int count, const uint8_t* ratios, const uint32_t* stops, const GradientRamp& ramp);
};
static_assert(sizeof(GradientRamp) == 1032, "257 colours and a use count");

namespace GradientIndex {

inline constexpr uint8_t kSpreadMask = 0x0C;
inline constexpr uint8_t kReflect = 0x04;
inline constexpr uint8_t kRepeat = 0x08;

// The smallest i with i * i (limited to 0xFFFF) at least q.
int32_t SquareIndex(uint32_t q);
// A linear position (the gradient's 16.16 position plus half the
// gradient square) shaped by the spread bits.
int32_t Linear(int32_t s, uint8_t spread);
// The ramp index of pixel (x, y) under the gradient's inverse matrix
// (pixel positions in 24.8 map to gradient units times 256).
int32_t At(const FixedMatrix& inverse, bool radial, uint8_t spread, int32_t x, int32_t y);

}  // namespace GradientIndex

}  // namespace plyx
