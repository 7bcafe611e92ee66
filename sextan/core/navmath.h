#pragma once
// Vectors, matrices and boxes of the navigation-mesh library. All four lanes
// are computed alike; positions and directions keep w = 0. The tolerance
// predicates of the library assume plain 32-bit float arithmetic, so this
// code is built without contraction or fast maths.
#include <cstdint>

namespace Sextan {

struct alignas(16) NavVector {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }
};

constexpr NavVector MakeVector(float x, float y, float z, float w = 0.0f) { return NavVector{x, y, z, w}; }
constexpr NavVector Splat(float s) { return NavVector{s, s, s, s}; }

constexpr NavVector operator+(const NavVector& a, const NavVector& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
constexpr NavVector operator-(const NavVector& a, const NavVector& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
constexpr NavVector operator-(const NavVector& a) { return {-a.x, -a.y, -a.z, -a.w}; }
constexpr NavVector operator*(const NavVector& a, const NavVector& b) {
  return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w};
}
constexpr NavVector operator*(const NavVector& a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
constexpr NavVector operator*(float s, const NavVector& a) { return a * s; }
constexpr NavVector operator/(const NavVector& a, float s) { return {a.x / s, a.y / s, a.z / s, a.w / s}; }
inline NavVector& operator+=(NavVector& a, const NavVector& b) { return a = a + b; }
inline NavVector& operator-=(NavVector& a, const NavVector& b) { return a = a - b; }
inline NavVector& operator*=(NavVector& a, float s) { return a = a * s; }

constexpr float Abs(float s) { return s < 0.0f ? -s : s; }
// Every lane of a and b within tolerance of each other.
constexpr bool Near(const NavVector& a, const NavVector& b, float tolerance) {
  for (int i = 0; i < 4; ++i) {
    if (Abs(a[i] - b[i]) > tolerance) return false;
  }
  return true;
}
constexpr NavVector WithW(NavVector a, float w) {
  a.w = w;
  return a;
}

// Four-lane dot product: the w products count, so callers keep w = 0.
constexpr float Dot4(const NavVector& a, const NavVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
constexpr float Dot3(const NavVector& a, const NavVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr float Dot2(const NavVector& a, const NavVector& b) { return a.x * b.x + a.y * b.y; }
constexpr float LengthSq4(const NavVector& a) { return Dot4(a, a); }
constexpr NavVector Cross(const NavVector& a, const NavVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, a.w * b.w - a.w * b.w};
}

// Reciprocal square root estimate with one Newton step (about 23 bits); no
// test for zero length, so the zero vector gives non-finite lanes.
NavVector Normalize(const NavVector& a);
// Normalize when the squared length is positive, else the vector unchanged.
NavVector NormalizeIfNonZero(const NavVector& a);
void NormalizeIfNonZero(NavVector& a);
// True when every lane differs by at most 1e-6.
bool NearlyEqual(const NavVector& a, const NavVector& b);

// Row vectors multiplied on the left; row 3 holds the translation.
struct alignas(16) NavMatrix {
  NavVector row[4];
};

// The library's identity matrix, ready before any library call.
extern const NavMatrix g_IdentityMatrix;

NavVector TransformPoint(const NavMatrix& m, const NavVector& p);      // w = 0
NavVector TransformDirection(const NavMatrix& m, const NavVector& d);  // w = 0
NavVector RotateVector(const NavMatrix& m, const NavVector& v);        // all lanes
// a becomes b x a: a point carried by the result goes through b first.
void Multiply(NavMatrix& a, const NavMatrix& b);
// Cofactor inverse; no test for a singular matrix.
void Inverse(NavMatrix& m);
NavMatrix CopyInverse(const NavMatrix& m);
NavMatrix RotationAboutAxis(float angle, const NavVector& axis);
// Right-handed frame with row 1 along the direction and row 2 as close to
// up as the direction allows.
NavMatrix FrameFromDirection(const NavVector& direction, const NavVector& up = MakeVector(0.0f, 0.0f, 1.0f));

struct OrientedBox;

struct alignas(16) AxisBox {
  NavVector minimum;
  NavVector maximum;
  uint8_t valid = 0;

  void Reset();
  void Add(const NavVector& p);  // x, y, z only; w untouched
  void FromOrientedBox(const OrientedBox& box);
};

struct alignas(16) OrientedBox {
  NavVector centre;
  NavVector axis[3] = {MakeVector(1, 0, 0), MakeVector(0, 1, 0), MakeVector(0, 0, 1)};
  NavVector half;

  // Each sign combination once for k = 0 to 7; any other k gives the centre.
  NavVector Corner(int k) const;
  void Set(const NavVector& centre, const NavVector axes[3], const NavVector& half);
  void FromAxisBox(const NavVector& minimum, const NavVector& maximum);
  void FromDirection(const NavVector& centre, const NavVector& direction, const NavVector& half);
  NavMatrix ToMatrix() const;
  // Carries the box by m; the half extents stay, so scaling does not scale it.
  void Transform(const NavMatrix& m);
};

}  // namespace Sextan
