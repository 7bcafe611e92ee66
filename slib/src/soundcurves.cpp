/*
 * Requests, shares and evaluates reference-counted colour curves, and turns their values into
 * whole-number levels. A curve is requested into a holder pointer through the preloader, shared by
 * adding a reference, and given up through ReleaseCurve, which also clears the holder. The
 * evaluators clamp the position to the curve's range before sampling.
 */
#include "slib/soundcurves.h"

#include <algorithm>
#include <cmath>

#include "kernel/big/preloader.h"
#include "kernel/color/colorcurve.h"

namespace slib {

void RequestCurve(big::Key key, ColorCurve** holder) {
  loa::Interface* preloader = loa::g_pInterface;
  if (!holder || key == big::InvalidKey || !preloader) return;
  preloader->RequestLoad(key, reinterpret_cast<void**>(holder), &ColorCurve::LoadResource, 0, 0, true,
                         big::InvalidKey);
}

void ReleaseCurve(ColorCurve** holder) {
  if (!holder || !*holder) return;
  ColorCurve::Release(holder);
  *holder = nullptr;
}

void ShareCurve(ColorCurve** holder, ColorCurve* curve) {
  if (*holder == curve) return;
  // The new curve gains its reference before the old one is dropped; the test above keeps a
  // self-share from changing any count.
  if (curve)
    if (loa::Interface* preloader = loa::g_pInterface) preloader->AddRef(curve);
  ReleaseCurve(holder);
  *holder = curve;
}

namespace {
float ClampToRange(const ColorCurve* curve, float t) {
  // The negated test also catches NaN, which becomes the range start.
  if (!(t - curve->mf32_RangeStart >= 0.0f)) t = curve->mf32_RangeStart;
  if (!(curve->mf32_RangeEnd - t >= 0.0f)) t = curve->mf32_RangeEnd;
  return t;
}
}  // namespace

int32_t CurveLevel(const ColorCurve* curve, float x) {
  return RoundLevel(FloatCurve::Evaluate(curve, ClampToRange(curve, x)) * 100.0f);
}

float EvaluateCurveOverTime(const ColorCurve* curve, float t, float duration) {
  if (!curve) return 0.0f;
  // With range 0 to 10, t 0.5 and duration 2 give position 2.5; a zero duration leaves t as the
  // curve position itself.
  if (duration != 0.0f) t = curve->mf32_RangeStart + (curve->mf32_RangeEnd - curve->mf32_RangeStart) * t / duration;
  return FloatCurve::Evaluate(curve, ClampToRange(curve, t));
}

float EvaluateCurveOverTime(const ColorCurve* curve, float t, float duration, bool* finished) {
  if (!curve) {
    if (finished) *finished = true;
    return 0.0f;
  }
  if (std::fabs(duration) > 1e-7f)
    t = curve->mf32_RangeStart + (curve->mf32_RangeEnd - curve->mf32_RangeStart) * t / duration;
  if (finished) *finished = t >= curve->mf32_RangeEnd;
  return FloatCurve::Evaluate(curve, ClampToRange(curve, t));
}

float WrapIntoRange(float x, float x0, float x1) {
  const float length = x1 - x0;
  if (!(length > 0.0f)) return x0;
  // In the range 0 to 10, 25 becomes 25 - 2 * 10 = 5, and -3 becomes 7.
  if (x > x1) x -= std::ceil((x - x1) / length) * length;
  if (x < x0) x += std::ceil((x0 - x) / length) * length;
  return std::clamp(x, x0, x1);
}

int32_t RoundLevel(float value) {
  // Out-of-range values (damaged data) saturate instead of overflowing.
  if (!(value < 2.0e9f)) return value > 0.0f ? 2000000000 : 0;
  if (value < -2.0e9f) return -2000000000;
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
  return static_cast<int32_t>(value > 0.0f ? value + 0.5f : value - 0.5f);
}

int32_t ClampLevel(int64_t level) {
  return level > 600 ? 600 : (level < -10000 ? -10000 : static_cast<int32_t>(level));
}

}  // namespace slib
