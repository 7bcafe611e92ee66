#pragma once
// Small vector helpers shared by the physics sources: three-lane operations
// on PhysVector4, the same on a plain three-float struct, and on float[3]
// arrays. One definition each, so that every source doing the same sum does
// it with the same operations in the same order.
#include <cmath>

#include "runtime/physvector.h"

namespace motion {

// Four-lane vectors, using x, y and z.
inline float Dot(const PhysVector4& a, const PhysVector4& b) { return PhysVector4::Dot3(a, b).X(); }
inline PhysVector4 Add(const PhysVector4& a, const PhysVector4& b) { return PhysVector4::Add(a, b); }
inline PhysVector4 Sub(const PhysVector4& a, const PhysVector4& b) { return PhysVector4::Sub(a, b); }
inline PhysVector4 Scale(const PhysVector4& a, float s) { return PhysVector4::Mul(a, PhysVector4::Splat(s)); }
inline PhysVector4 Cross(const PhysVector4& a, const PhysVector4& b) { return PhysVector4::Cross3(a, b); }
inline PhysVector4 Load(const float p[3]) { return PhysVector4::Make(p[0], p[1], p[2], 0.0f); }
inline void Store(const PhysVector4& v, float out[3]) { PhysVector4::StoreXyz(v, out); }

// The transform with the w lane of every row cleared.
inline PhysTransform Cleared(const PhysTransform& t) {
  PhysTransform c;
  for (int i = 0; i < 4; ++i) c.row[i] = PhysVector4::ClearW(t.row[i]);
  return c;
}

// The rotation rows of a transform.
inline PhysMatrix33 RotationOf(const PhysTransform& t) { return {{t.row[0], t.row[1], t.row[2]}}; }

// Three plain floats, for the scalar routines.
struct Float3 {
  float x, y, z;
};

inline Float3 Add(const Float3& a, const Float3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Float3 Sub(const Float3& a, const Float3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Float3 Scale(const Float3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(const Float3& a, const Float3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Float3 Cross(const Float3& a, const Float3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Divides by the length: a zero vector gives NaNs.
inline Float3 Normalize(const Float3& a) {
  const float length = std::sqrt(Dot(a, a));
  return {a.x / length, a.y / length, a.z / length};
}

// float[3] arrays.
inline float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void Sub(float out[3], const float a[3], const float b[3]) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}
inline void Cross(float out[3], const float a[3], const float b[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Boxes as {min x, y, z, max x, y, z}.
inline float BoxVolume(const float box[6]) { return (box[3] - box[0]) * (box[4] - box[1]) * (box[5] - box[2]); }
// Grows box to hold other.
inline void BoxUnion(float box[6], const float other[6]) {
  for (int k = 0; k < 3; ++k) {
    if (other[k] < box[k]) box[k] = other[k];
    if (other[k + 3] > box[k + 3]) box[k + 3] = other[k + 3];
  }
}

}  // namespace motion
