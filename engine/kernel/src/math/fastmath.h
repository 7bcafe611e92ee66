#pragma once
// Approximate reciprocal square roots refined by one Newton step, as the
// fast vector code uses them. The hardware estimate differs slightly between
// processors; one step brings it to about 23 bits.
#include <xmmintrin.h>

namespace mth::detail {

inline float RsqrtNewton(float x) {
  const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
  return r + (0.5f - 0.5f * x * r * r) * r;
}

}  // namespace mth::detail
