#pragma once
// The public gradient of the player library: up to 16 stops and a shape.
// The host asks it for a bitmap of a size it checks, or for the size that
// shows the gradient without visible steps.
#include <cstdint>

#include "plyx/host/gradientbitmap.h"

namespace plyx {

class PlyxGradient {
 public:
  static constexpr int32_t kBadArgument = -12;

  PlyxGradient() = default;
  // Takes the stops as given (a ramp record's), backwards ones included.
  explicit PlyxGradient(const GradientDescription& description) : description_(description) {}

  // False when the 16 stops are taken or the ratio is not above the
  // previous stop's.
  bool AddStop(uint8_t ratio, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
  // 0 linear, 1 and 2 radial.
  void SetShape(uint8_t shape) { description_.shape = shape; }
  const GradientDescription& Description() const { return description_; }

  // Rasterises into width x height words in the layout (0 RGBA, 1 ARGB,
  // 2 ABGR): 0, or -12 unless 1 < width <= 4096, 1 <= height <= 4096
  // (2 for a radial gradient), both powers of two and the layout known.
  int32_t Request(uint32_t* destination, uint32_t width, uint32_t height, uint32_t layout) const;
  // The bitmap size for the stops: wide enough for the steepest colour
  // change, at most 1024; radial gradients get a square twice as wide.
  void EstimateSize(uint32_t* width, uint32_t* height) const;

 private:
  GradientDescription description_ = {};
};

}  // namespace plyx
