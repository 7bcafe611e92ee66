/*
 * Converts control values into levels and a cutoff, using the caller's curve or, when it is null,
 * a built-in formula. SnfChannelLevels sends four offset angles through the pan curve or SnfPanLaw
 * and scales each result by the spread. No state is kept between calls.
 */
#include "slib/snflevels.h"

#include "kernel/color/colorcurve.h"
#include "slib/levels.h"
#include "slib/soundcurves.h"

namespace slib {

namespace {

// Exactly 360 stays 360 and does not become 0, which SnfPanLaw treats differently.
float SnfWrapDegrees(float d) {
  while (d < 0.0f) d += 360.0f;
  while (d > 360.0f) d -= 360.0f;
  return d;
}

int32_t SnfClampInt(int64_t v, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

}  // namespace

int32_t SnfLevel(const ColorCurve* curve, float x) {
  const int32_t level = curve ? RoundLevel(FloatCurve::Evaluate(curve, x) * 100.0f) : GainToMillibels(x);
  return SnfClampInt(level, kSnfMinLevel, kSnfMaxLevel);
}

uint32_t SnfCutoff(const ColorCurve* curve, float x) {
  int64_t hz;
  if (curve)
    hz = RoundLevel(FloatCurve::Evaluate(curve, x));
  else if (x <= 0.0f)
    hz = kSnfMinCutoff;
  else if (x < 0.5f)
    hz = kSnfMinCutoff + static_cast<int64_t>(2.0f * 19950.0f * x);
  else
    hz = kSnfMaxCutoff;
  return static_cast<uint32_t>(SnfClampInt(hz, kSnfMinCutoff, kSnfMaxCutoff));
}

// Rises from -10000 at 90 degrees to 0 at 180, holds until 270, then falls again: 135 and 315 both
// give about -5000.
int32_t SnfPanLaw(float degrees) {
  const float d = SnfWrapDegrees(degrees);
  constexpr float kPerDegree = 10000.0f * 0.011111111f;
  if (d < 90.0f) return kSnfMinLevel;
  if (d < 180.0f) return RoundLevel((d - 90.0f) * kPerDegree - 10000.0f);
  if (d < 270.0f) return 0;
  return RoundLevel((270.0f - d) * kPerDegree);
}

void SnfChannelLevels(int32_t out[4], float angle, float spreadInput, const ColorCurve* panCurve,
                      const ColorCurve* spreadCurve) {
  static const float kOffsets[4] = {0.0f, 90.0f, 270.0f, 180.0f};
  float spread;
  if (spreadCurve)
    spread = FloatCurve::Evaluate(spreadCurve, spreadInput);
  else
    spread = spreadInput < 0.5f ? 0.0f : (spreadInput - 0.5f) * 2.0f;
  for (uint32_t c = 0; c < 4; ++c) {
    const float d = SnfWrapDegrees(angle + kOffsets[c]);
    const int32_t level = panCurve ? RoundLevel(FloatCurve::Evaluate(panCurve, d) * 100.0f) : SnfPanLaw(d);
    // The spread scales the level towards 0: input 0.75 gives 0.5, so -5000 becomes -2500.
    out[c] = RoundLevel(static_cast<float>(level) * spread);
  }
}

}  // namespace slib
