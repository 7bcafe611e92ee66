#pragma once
// Four-wide helpers shared by the math sources: rows of a Matrix44 as
// __m128, lane splats, cross products and row-times-matrix sums whose terms
// are added in the same order as the scalar forms.
#include <emmintrin.h>

#include "kernel/math/matrix44.h"

namespace mth::simd {

inline __m128 Row(const Matrix44& m, int i) { return _mm_load_ps(m.m[i]); }

// The integer shuffle leaves its source alone (and can read memory), so a
// splat costs one instruction instead of a copy and a shuffle.
template <int kLane>
inline __m128 SplatLane(__m128 v) {
  return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), _MM_SHUFFLE(kLane, kLane, kLane, kLane)));
}

inline __m128 Splat(__m128 v, int lane) {
  switch (lane) {
    case 0: return SplatLane<0>(v);
    case 1: return SplatLane<1>(v);
    case 2: return SplatLane<2>(v);
    default: return SplatLane<3>(v);
  }
}

// (a.yzx * b.zxy) - (a.zxy * b.yzx); the fourth lane is 0 for finite input.
inline __m128 Cross(__m128 a, __m128 b) {
  const __m128 ayzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
  const __m128 azxy = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2));
  const __m128 byzx = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
  const __m128 bzxy = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
  return _mm_sub_ps(_mm_mul_ps(ayzx, bzxy), _mm_mul_ps(azxy, byzx));
}

// The fourth lane cleared (bitwise, so any pattern there is safe).
inline __m128 Xyz(__m128 v) {
  const __m128 mask = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  return _mm_and_ps(v, mask);
}

// Row i of a.b: a[i][0] b0 + a[i][1] b1 + a[i][2] b2 (+ a[i][3] b3).
inline __m128 ProductRow(__m128 ai, __m128 b0, __m128 b1, __m128 b2, __m128 b3, bool four) {
  __m128 r = _mm_mul_ps(Splat(ai, 0), b0);
  r = _mm_add_ps(r, _mm_mul_ps(Splat(ai, 1), b1));
  r = _mm_add_ps(r, _mm_mul_ps(Splat(ai, 2), b2));
  if (four) r = _mm_add_ps(r, _mm_mul_ps(Splat(ai, 3), b3));
  return r;
}

}  // namespace mth::simd
