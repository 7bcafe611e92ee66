#pragma once
// What a listener's place in a sound-propagation network does to the
// sounds of the areas around it: the level of each side by progression,
// the low-pass cutoff of radial binds, and the per-speaker levels of
// directional binds. Each takes its curve when the bind has one, else the
// default mapping.
#include <cstdint>

class ColorCurve;

namespace slib {

inline constexpr int32_t kSnfMinLevel = -10000;
inline constexpr int32_t kSnfMaxLevel = 600;
inline constexpr uint32_t kSnfMinCutoff = 50;
inline constexpr uint32_t kSnfMaxCutoff = 20000;

// Millibels for x: curve(x) x 100 rounded, else the gain x in millibels;
// clamped to [-10000, 600].
int32_t SnfLevel(const ColorCurve* curve, float x);
// Hz for x: curve(x) rounded, else 50 up to x = 0, rising linearly to
// 20000 at x = 0.5 and 20000 beyond; clamped to [50, 20000].
uint32_t SnfCutoff(const ColorCurve* curve, float x);
// The default pan law: a speaker at d degrees from the sound's direction
// (wrapped into [0, 360]) gets -10000 below 90, rises to 0 at 180, stays 0
// to 270 and falls back to -10000 at 360.
int32_t SnfPanLaw(float degrees);
// The four speaker levels of a sound heard from `angle` degrees: speakers
// at angle, +90, +270 and +180, each by the pan curve or the default law,
// then scaled by the spread (the spread curve at spreadInput, else 0 below
// 0.5 and rising to 1 at 1) and rounded.
void SnfChannelLevels(int32_t out[4], float angle, float spreadInput, const ColorCurve* panCurve,
                      const ColorCurve* spreadCurve);

}  // namespace slib
