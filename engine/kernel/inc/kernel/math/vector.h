#pragma once
// The engine's small vector types: plain float records with the few
// operators the maths code needs. Stored as they are in resources (12 and
// 16 bytes), so they hold nothing else.
#include <cmath>
#include <cstdint>

namespace mth {

struct Vector3 {
  float x, y, z;

  constexpr Vector3() : x(0.0f), y(0.0f), z(0.0f) {}
  constexpr Vector3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }

  Vector3 operator+(const Vector3& v) const { return {x + v.x, y + v.y, z + v.z}; }
  Vector3 operator-(const Vector3& v) const { return {x - v.x, y - v.y, z - v.z}; }
  Vector3 operator-() const { return {-x, -y, -z}; }
  Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
  Vector3& operator+=(const Vector3& v) { x += v.x; y += v.y; z += v.z; return *this; }
  Vector3& operator-=(const Vector3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
  Vector3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
  bool operator==(const Vector3& v) const { return x == v.x && y == v.y && z == v.z; }

  float Dot(const Vector3& v) const { return x * v.x + y * v.y + z * v.z; }
  Vector3 Cross(const Vector3& v) const { return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x}; }
  float LengthSquared() const { return Dot(*this); }
  float Length() const { return std::sqrt(LengthSquared()); }
  // A zero vector stays zero.
  Vector3 Normalized() const {
    float len = Length();
    return len > 0.0f ? *this * (1.0f / len) : Vector3();
  }

  // destination = source / |source|; a zero source gives (0, 0, 0).
  static void Normalize(Vector3& destination, const Vector3& source) { destination = source.Normalized(); }

  // Fast forms written with four-wide arithmetic (sse.cpp).
  static float SignedAngle(const Vector3& a, const Vector3& b, const Vector3& reference);
  static void Slerp(Vector3& out, const Vector3& from, const Vector3& to, float t, bool clamp);
  // Normalises the direction in place.
  static void ClampToCone(Vector3& out, const Vector3& v, Vector3& direction, float halfAngle);
  static void RotateAroundAxisTable(Vector3& out, const Vector3& p, float angle, const Vector3& axis);
  static void ClosestPointOnLine(Vector3& out, const Vector3& p, const Vector3& a, const Vector3& b);
  static void RejectFromAxis(Vector3& out, const Vector3& v, const Vector3& axis);
  static void ProjectOnAxis(Vector3& out, const Vector3& v, const Vector3& axis);
  static void RotateAroundAxis(Vector3& out, const Vector3& p, float angle, const Vector3& axis);
};
static_assert(sizeof(Vector3) == 12, "stored as three floats");

inline Vector3 operator*(float s, const Vector3& v) { return v * s; }

struct Vector4 {
  float x, y, z, w;

  constexpr Vector4() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
  constexpr Vector4(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
  constexpr Vector4(const Vector3& v, float aw) : x(v.x), y(v.y), z(v.z), w(aw) {}

  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }
  Vector3 XYZ() const { return {x, y, z}; }
  bool operator==(const Vector4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
};
static_assert(sizeof(Vector4) == 16, "stored as four floats");

// The largest of three, compared as differences (a NaN in a yields b).
inline float MaxOf3(float a, float b, float c) {
  const float ab = (a - b >= 0.0f) ? a : b;
  return (ab - c >= 0.0f) ? ab : c;
}

// Rounds toward minus infinity in steps of whole numbers the way the fixed
// time step counts them: x truncated, minus one for any negative x.
inline float TruncateDown(float x) {
  const float t = std::trunc(x);
  return x >= 0.0f ? t : t - 1.0f;
}

// Angle between a and b in [0, pi] by a polynomial arc cosine, negative when
// (a x b) . axis < 0.
float SignedAngle(const Vector3& a, const Vector3& b, const Vector3& axis);

}  // namespace mth
