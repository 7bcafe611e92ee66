#pragma once
// The one approximate reciprocal square root of the kernel's fast vector
// code: the hardware estimate refined by one Newton step. The estimate
// differs between processors in its last bits (within 1.5 * 2^-12 relative
// on every x86-64 part); one step brings any of them to within about 1e-6
// relative, so results are close but not bit-identical across machines:
// compare them with a tolerance.
#include <xmmintrin.h>

namespace mth {

// One Newton step for 1/sqrt(x) from the estimate r. The correction is
// added to r rather than multiplied into it, which keeps the last bits.
inline float RsqrtRefine(float x, float r) { return r + (0.5f - 0.5f * x * r * r) * r; }

inline float RsqrtNewton(float x) { return RsqrtRefine(x, _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)))); }

}  // namespace mth
