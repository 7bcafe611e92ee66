#pragma once
// The arithmetic of combining settings records: blends between two records
// with a factor x (0 gives the first, 1 the second) and weighted sums
// (sum + a x) for accumulation.
#include <cstdint>

#include "kernel/color/color32.h"
#include "kernel/math/vector.h"

namespace settings {

inline float Lerp(float a, float b, float x) { return a + (b - a) * x; }
inline float Accumulate(float sum, float a, float x) { return sum + a * x; }

inline mth::Vector4 Lerp(const mth::Vector4& a, const mth::Vector4& b, float x) {
  return {Lerp(a.x, b.x, x), Lerp(a.y, b.y, x), Lerp(a.z, b.z, x), Lerp(a.w, b.w, x)};
}
inline mth::Vector4 Accumulate(const mth::Vector4& sum, const mth::Vector4& a, float x) {
  return {Accumulate(sum.x, a.x, x), Accumulate(sum.y, a.y, x), Accumulate(sum.z, a.z, x), Accumulate(sum.w, a.w, x)};
}

inline void LerpArray(float* out, const float* a, const float* b, uint32_t n, float x) {
  for (uint32_t i = 0; i < n; ++i) out[i] = Lerp(a[i], b[i], x);
}
inline void AccumulateArray(float* sum, const float* a, uint32_t n, float x) {
  for (uint32_t i = 0; i < n; ++i) sum[i] = Accumulate(sum[i], a[i], x);
}

// Nearest integer, clamped to 0..255 (NaN gives 0).
uint8_t RoundToByte(float v);

// Each byte lerped on its own, rounded and clamped.
Color32 LerpColor(Color32 a, Color32 b, float x);
// Each byte becomes round(sum byte + x a byte), clamped.
Color32 AccumulateColor(Color32 sum, Color32 a, float x);
// The colours as four floats (byte / 255), lerped and packed back.
Color32 LerpColorAsFloats(Color32 a, Color32 b, float x);

}  // namespace settings
