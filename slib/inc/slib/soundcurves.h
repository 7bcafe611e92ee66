#pragma once
// Counted curve references of sound records: curves named by key in bank
// data arrive through the preloader, are shared between copies of a record
// with one reference each, and are evaluated over time spans.
#include <cstdint>

#include "kernel/big/key.h"

class ColorCurve;

namespace slib {

// Asks the preloader for the curve of a non-zero key; it is stored in
// holder when it arrives.
void RequestCurve(big::Key key, ColorCurve** holder);
// Drops holder's reference and clears it.
void ReleaseCurve(ColorCurve** holder);
// holder takes a reference on curve (null allowed) and drops its own.
void ShareCurve(ColorCurve** holder, ColorCurve* curve);
// A curve's level in millibels at x clamped into its input range.
int32_t CurveLevel(const ColorCurve* curve, float x);
// The curve's value at time t of a span of the given duration mapped onto
// its input range (t itself when the duration is 0), clamped to the range.
float EvaluateCurveOverTime(const ColorCurve* curve, float t, float duration);
// The same, ignoring durations of magnitude 1e-7 or less, and reporting
// whether the span's end was reached.
float EvaluateCurveOverTime(const ColorCurve* curve, float t, float duration, bool* finished);
// Moves x into [x0, x1] by whole lengths of the range, as an input that
// wraps over a curve's range does; a range of no length holds x at x0.
float WrapIntoRange(float x, float x0, float x1);
// Round half away from zero, and the clamp of mixer levels.
int32_t RoundLevel(float value);
int32_t ClampLevel(int64_t level);

}  // namespace slib
