#pragma once
// Scalar views of the cloth solver's vectors, shared by its passes. The
// passes compute with exact square roots and divisions, except the
// triangle kernels, which use the estimates below.
#include <cmath>
#include <cstdint>

#include "runtime/physvector.h"

namespace motion::clothmath {

struct F4 {
  float x, y, z, w;
};

inline F4 Get(const PhysVector4& p) {
  alignas(16) float f[4];
  _mm_store_ps(f, p.v);
  return {f[0], f[1], f[2], f[3]};
}

inline void Set(PhysVector4& p, const F4& f) { p = PhysVector4::Make(f.x, f.y, f.z, f.w); }

// Row i of a collider transform (three axis rows, then the translation)
// with its fourth component cleared.
inline F4 FrameRow(const PhysVector4* frame, int i) {
  F4 r = Get(frame[i]);
  r.w = 0.0f;
  return r;
}

inline bool IsFixed(const PhysVector4& p) { return p.W() < 0.0f; }

inline F4 Add3(const F4& a, const F4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, 0.0f}; }
inline F4 Sub3(const F4& a, const F4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
inline F4 Scale3(const F4& a, float s) { return {a.x * s, a.y * s, a.z * s, 0.0f}; }
inline float Dot3(const F4& a, const F4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline F4 Cross3(const F4& a, const F4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
// The processor's reciprocal and reciprocal square root estimates (about
// 12 bits, no refinement step): the triangle kernels use them, so their
// results differ between processors in the last bits.
inline float RcpEstimate(float x) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x))); }
inline float RsqrtEstimate(float x) { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x))); }
// Moves p by s * d in x, y, z; the weight stays.
inline void MoveBy(PhysVector4& p, const F4& d, float s) {
  const F4 f = Get(p);
  Set(p, {f.x + s * d.x, f.y + s * d.y, f.z + s * d.z, f.w});
}

}  // namespace motion::clothmath
