// The curve script functions (values, colours, ranges, key points and the
// marker of authored curves, which scripts hold as words) and the running
// averages of a float, an angle or a vector kept in a script variable.
#include <cmath>

#include "kernel/color/colorcurve.h"
#include "mathfamilies.h"
#include "script/scriptword.h"

namespace mth_curve {

using mth::Vector3;

const ColorCurve* CurveOf(script::Word word) { return script::FromWordAs<const ColorCurve>(word); }

float FloatCurveValue(script::Word curve, float x) { return FloatCurve::Evaluate(CurveOf(curve), x); }
uint32_t ColorCurveValue(script::Word curve, float x) {
  return ColorCurve::EvaluateColor(CurveOf(curve), x).mu32_Value;
}
// A range field of the curve; 0 without a curve.
template <float ColorCurve::*Field>
float CurveRangeGet(script::Word word) {
  const ColorCurve* curve = CurveOf(word);
  return curve != nullptr ? curve->*Field : 0.0f;
}
// Every key but the last, in curve units. A curve without keys has no
// point to give (the unsigned count - 1 would admit any index).
Vector3 CurvePointGet(script::Word word, int64_t index) {
  const ColorCurve* curve = CurveOf(word);
  if (curve == nullptr || curve->mp_Keys == nullptr || curve->mu32_KeyCount == 0) return Vector3();
  const auto i = static_cast<uint32_t>(index);
  if (i >= curve->mu32_KeyCount - 1) return Vector3();
  const ColorCurveKey& key = curve->mp_Keys[i];
  return {curve->mf32_RangeStart + (curve->mf32_RangeEnd - curve->mf32_RangeStart) * key.mf32_Time,
          curve->mf32_ValueMin + (curve->mf32_ValueMax - curve->mf32_ValueMin) * key.mf32_Value, 0.0f};
}
void CurveMarkerSet(script::Word word, float value) {
  auto* curve = script::FromWordAs<ColorCurve>(word);
  if (curve == nullptr) return;
  curve->mu32_Flags |= 0x4;
  curve->mf32_Spare = value;
}

// Float and angle averages: {average, last sample, last time step}.
void AvgInit(Vector3* avg, float value) { *avg = Vector3(value, value, 0.0f); }
float AvgValueGet(const Vector3& avg) { return avg.x; }

// The window is at least one step.
float StepWindow(float dt, float window) { return window - dt >= 0.0f ? window : dt; }

// The old average blended with the trapezoid of the last two samples over
// the step, corrected by the previous step. A zero window (no time at all)
// keeps the average.
float BlendAverage(float a, float last, float lastDt, float value, float dt, float window) {
  if (window == 0.0f) return a;
  return (((last + value) * dt + (last - a) * lastDt) * 0.5f + (window - dt) * a) / window;
}

float AvgUpdate(Vector3* avg, float dt, float value, float window) {
  window = StepWindow(dt, window);
  const float a = BlendAverage(avg->x, avg->y, avg->z, value, dt, window);
  *avg = Vector3(a, value, dt);
  return a;
}

float AvgAngleUpdate(Vector3* avg, float dt, float angle, float window) {
  constexpr float kPi = 3.1415927f, kTwoPi = 6.2831855f;
  window = StepWindow(dt, window);
  float a = avg->x;
  const float last = avg->y;
  const float s = std::sin(last) + (std::sin(angle) - std::sin(last)) * 0.5f;
  const float c = std::cos(last) + (std::cos(angle) - std::cos(last)) * 0.5f;
  float m = static_cast<float>(std::atan2(double{s}, double{c}));
  // The shorter way round.
  if (a - m > kPi) {
    m += kTwoPi;
  } else if (a - m < -kPi) {
    a += kTwoPi;
  }
  float r = a + (m - a) * (window != 0.0f ? dt / window : 0.0f);
  const float turns = r * 0.15915494f;
  if (turns > -2147483904.0f && turns < 2147483648.0f) r -= static_cast<float>(static_cast<int32_t>(turns)) * kTwoPi;
  if (r < 0.0f) r += kTwoPi;
  *avg = Vector3(r, angle, dt);
  return r;
}

// Vector averages live in a matrix variable: average x, y, z, last time
// step, last sample x, y, z.
struct VectorAverage {
  float mf_Average[3];
  float mf_LastDt;
  float mf_Last[3];
  float mf_Unused[9];
};
static_assert(sizeof(VectorAverage) == 64, "a matrix variable");

void AvgVecInit(VectorAverage* avg, const Vector3& v) {
  for (int i = 0; i < 3; ++i) avg->mf_Average[i] = avg->mf_Last[i] = v[i];
  avg->mf_LastDt = 0.0f;
}
Vector3 AvgVecUpdate(VectorAverage* avg, float dt, const Vector3& v, float window) {
  window = StepWindow(dt, window);
  Vector3 out;
  if (window != 0.0f) {
    const float k = 1.0f / window;
    for (int i = 0; i < 3; ++i) {
      const float a = avg->mf_Average[i], last = avg->mf_Last[i];
      out[i] = (((last + v[i]) * dt + (last - a) * avg->mf_LastDt) * 0.5f + (window - dt) * a) * k;
    }
  }
  for (int i = 0; i < 3; ++i) {
    avg->mf_Average[i] = out[i];
    avg->mf_Last[i] = v[i];
  }
  avg->mf_LastDt = dt;
  return out;
}

}  // namespace mth_curve

const AILibraryEntry* SCR_CurveFunctions_GetTable(uint32_t* count) {
  using namespace mth_curve;
  using scriptlib::Row;
  // The float and angle averages share their init and value handlers.
  static const AILibraryEntry entries[] = {
      Row<AvgInit>(8181, "MTH_AvgInit"),
      Row<AvgUpdate>(8182, "MTH_AvgUpdate"),
      Row<AvgValueGet>(8184, "MTH_AvgValueGet"),
      Row<AvgVecInit>(8185, "MTH_AvgVecInit"),
      Row<AvgVecUpdate>(8186, "MTH_AvgVecUpdate"),
      Row<AvgInit>(8188, "MTH_AvgAngleInit"),
      Row<AvgAngleUpdate>(8189, "MTH_AvgAngleUpdate"),
      Row<AvgValueGet>(8190, "MTH_AvgAngleValueGet"),
      Row<FloatCurveValue>(8228, "MTH_FloatCurve"),
      Row<CurveRangeGet<&ColorCurve::mf32_RangeStart>>(8231, "MTH_FloatCurveMinXGet"),
      Row<CurveRangeGet<&ColorCurve::mf32_ValueMin>>(8232, "MTH_FloatCurveMinYGet"),
      Row<CurveRangeGet<&ColorCurve::mf32_RangeEnd>>(8233, "MTH_FloatCurveMaxXGet"),
      Row<CurveRangeGet<&ColorCurve::mf32_ValueMax>>(8234, "MTH_FloatCurveMaxYGet"),
      Row<CurvePointGet>(8237, "MTH_FloatCurvePointGet"),
      Row<CurveMarkerSet>(8238, "MTH_FloatCurveMarkerSet"),
      Row<ColorCurveValue>(8239, "MTH_ColorCurve"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
