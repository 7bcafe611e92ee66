#pragma once
// A hand-made linear curve from -100 to 0 (or 0 to -100 when falling)
// over [0, rangeEnd], held by a test: descriptors let go of it before
// they are destroyed.
#include "kernel/color/colorcurve.h"

namespace slibtest {

struct LinearTestCurve {
  explicit LinearTestCurve(bool rising, float rangeEnd = 1.0f) {
    keys[0] = {0.0f, rising ? 0.0f : 1.0f, 0.0f, 0.0f, ColorCurve::kLinear};
    keys[1] = {1.0f, rising ? 1.0f : 0.0f, 0.0f, 0.0f, ColorCurve::kLinear};
    curve.mf32_RangeStart = 0.0f;
    curve.mf32_RangeEnd = rangeEnd;
    curve.mf32_ValueMin = -100.0f;
    curve.mf32_ValueMax = 0.0f;
    curve.mu32_KeyCount = 2;
    curve.mp_Keys = keys;
    curve.mu32_Flags = 0;
    curve.mf32_Spare = -1.0f;
    curve.mp_Colors = nullptr;
  }
  ColorCurveKey keys[2];
  ColorCurve curve;
};

}  // namespace slibtest
