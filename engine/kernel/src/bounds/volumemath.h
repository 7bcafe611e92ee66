// Small helpers shared by the bounding volume kinds.
#pragma once

#include "kernel/math/vector.h"

namespace volumemath {

inline float Max3(float a, float b, float c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
inline float Min3(float a, float b, float c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }

// Signed distance of p from the plane (n, w): n.p + w.
inline float PlaneDistance(const mth::Vector4& plane, const mth::Vector3& p) {
  return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w;
}

inline void SetW1(mth::Vector4& v, const mth::Vector3& xyz) { v = mth::Vector4(xyz, 1.0f); }

}  // namespace volumemath
