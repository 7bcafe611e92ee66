// Rotation builders, Euler and quaternion conversions, projections.
#include <cmath>

#include "kernel/math/matrix44.h"
#include "kernel/math/transform.h"

namespace mth {

namespace {

// An absolute limit, used for angles in radians and for single vector components.
constexpr float kRotationTiny = 1e-7f;

// Zero translation and fourth column (0, 0, 0, 1) around a rotation block.
void ClearAffineFrame(Matrix44& out) {
  out.m[0][3] = out.m[1][3] = out.m[2][3] = 0.0f;
  out.m[3][0] = out.m[3][1] = out.m[3][2] = 0.0f;
  out.m[3][3] = 1.0f;
}

bool NearlyZero(const Vector3& v) { return std::fabs(v.x) <= kRotationTiny && std::fabs(v.y) <= kRotationTiny && std::fabs(v.z) <= kRotationTiny; }

// Snaps tiny angles to exactly 0 and 1, so a zero rotation gives clean matrix entries.
void SinCos(float angle, float& s, float& c) {
  if (std::fabs(angle) <= kRotationTiny) {
    s = 0.0f;
    c = 1.0f;
  } else {
    s = std::sin(angle);
    c = std::cos(angle);
  }
}

}  // namespace

// Angles are in radians and apply to a row vector in the order X, Y, Z. With only z at 90 degrees,
// row 0 becomes (0, 1, 0), so the x axis turns to y. ToEuler reads the angles back from these same
// entries.
void Matrix44::FromEuler(Matrix44& out, const Vector3& angles) {
  float sx, cx, sy, cy, sz, cz;
  SinCos(angles.x, sx, cx);
  SinCos(angles.y, sy, cy);
  SinCos(angles.z, sz, cz);
  out.m[0][0] = cz * cy;
  out.m[0][1] = sz * cy;
  out.m[0][2] = -sy;
  out.m[1][0] = sy * sx * cz - sz * cx;
  out.m[1][1] = sy * sx * sz + cz * cx;
  out.m[1][2] = cy * sx;
  out.m[2][0] = sy * cx * cz + sz * sx;
  out.m[2][1] = sy * cx * sz - cz * sx;
  out.m[2][2] = cy * cx;
  ClearAffineFrame(out);
}

// Expects a unit quaternion; it does not normalize. For a quarter turn about z, (0, 0, 0.7071,
// 0.7071), m[0][0] is 0.5 + (0.5 - 1) = 0 and m[0][1] is 1, which matches FromEuler.
void Matrix44::FromQuaternion(Matrix44& out, const Vector4& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  out.m[0][0] = (0.5f - 2.0f * y * y) + (0.5f - 2.0f * z * z);
  out.m[0][1] = 2.0f * x * y + 2.0f * z * w;
  out.m[0][2] = 2.0f * z * x - 2.0f * y * w;
  out.m[1][0] = 2.0f * x * y - 2.0f * z * w;
  out.m[1][1] = (0.5f - 2.0f * z * z) + (0.5f - 2.0f * x * x);
  out.m[1][2] = 2.0f * y * z + 2.0f * x * w;
  out.m[2][0] = 2.0f * z * x + 2.0f * y * w;
  out.m[2][1] = 2.0f * y * z - 2.0f * x * w;
  out.m[2][2] = (0.5f - 2.0f * y * y) + (0.5f - 2.0f * x * x);
  ClearAffineFrame(out);
}

// The axis must have unit length, because only then is the quaternion built from the half angle a
// unit one.
void Matrix44::FromAxisAngle(Matrix44& out, const Vector3& axis, float angle) {
  const float s = std::sin(angle * 0.5f);
  FromQuaternion(out, Vector4(axis * s, std::cos(angle * 0.5f)));
}

// Row 0 follows a exactly, and b only fixes the turn around it: row 2 ends up along the part of b
// perpendicular to a.
void Matrix44::FromXZ(Matrix44& out, const Vector3& a, const Vector3& b) {
  const Vector3 an = a.Normalized();
  Vector3 bn = b.Normalized();
  Vector3 c = bn.Cross(an);
  if (NearlyZero(c)) {  // direction and hint parallel: nudge the hint
    bn.y += 1.0f;
    c = bn.Cross(an);
  }
  const Vector3 r1 = c.Normalized();
  out.SetRow3(0, an);
  out.SetRow3(1, r1);
  out.SetRow3(2, an.Cross(r1));
  ClearAffineFrame(out);
}

// Row 1 follows a exactly, and row 2 points along the part of b perpendicular to it.
void Matrix44::FromYZ(Matrix44& out, const Vector3& a, const Vector3& b) {
  const Vector3 an = a.Normalized();
  Vector3 bn = b.Normalized();
  Vector3 c = an.Cross(bn);
  if (NearlyZero(c)) {
    bn.y += 1.0f;
    c = an.Cross(bn);
  }
  const Vector3 r0 = c.Normalized();
  out.SetRow3(0, r0);
  out.SetRow3(1, an);
  out.SetRow3(2, r0.Cross(an));
  ClearAffineFrame(out);
}

// Row 2 follows a exactly, and row 1 points along the part of b perpendicular to it. With a = (0,
// 0, 1) and b = (0, 1, 0) the result is the identity.
void Matrix44::FromZY(Matrix44& out, const Vector3& a, const Vector3& b) {
  out.SetIdentity();
  const Vector3 r2 = a.Normalized();
  Vector3 r1 = b.Normalized();
  Vector3 c = r1.Cross(r2);
  if (NearlyZero(c)) {
    r1.x += 1.0f;
    c = r1.Cross(r2);
  }
  const Vector3 r0 = c.Normalized();
  out.SetRow3(0, r0);
  out.SetRow3(1, r2.Cross(r0));
  out.SetRow3(2, r2);
}

void Matrix44::FromY(Matrix44& out, const Vector3& a) {
  out.SetIdentity();
  const Vector3 r1 = a.Normalized();
  // Zeroing the smallest component and swapping the other two, one negated, gives a perpendicular
  // vector that cannot be close to zero length. For a = (0, 1, 0) this is (0, 0, 1), and the
  // result is the identity.
  const float ax = std::fabs(r1.x), ay = std::fabs(r1.y), az = std::fabs(r1.z);
  Vector3 p;
  if (ax <= ay && ax <= az)
    p = Vector3(0.0f, -r1.z, r1.y);
  else if (ay <= az)
    p = Vector3(-r1.z, 0.0f, r1.x);
  else
    p = Vector3(-r1.y, r1.x, 0.0f);
  const Vector3 r2 = p.Normalized();
  out.SetRow3(0, r1.Cross(r2));
  out.SetRow3(1, r1);
  out.SetRow3(2, r2);
}

void Matrix44::RotateAboutAxis(Matrix44& out, const Matrix44& s, float angle, const Vector3& axis) {
  const Matrix44 src = s;
  // The dot products express the axis in the matrix's own frame. Turning about that local axis
  // before src equals turning about the given axis after it, provided the rows of src are
  // orthonormal.
  const Vector3 local =
      Vector3(axis.Dot(src.GetRow3(0)), axis.Dot(src.GetRow3(1)), axis.Dot(src.GetRow3(2))).Normalized();
  Matrix44 r;
  FromAxisAngle(r, local, angle);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      out.m[i][j] = r.m[i][0] * src.m[0][j] + r.m[i][1] * src.m[1][j] + r.m[i][2] * src.m[2][j];
    out.m[i][3] = 0.0f;
  }
  // Only the orientation turns; the position stays that of the source.
  out.SetRow3(3, src.GetTranslation());
  out.m[3][3] = 1.0f;
}

void Matrix44::ToEuler(Vector3& out, const Matrix44& r) {
  // Here y is close to 90 degrees either way, and x and z turn about nearly the same axis. Only
  // their combination can be recovered, so z is set to 0 and x takes the whole turn.
  if (std::fabs(r.m[0][2]) > 0.999f) {
    out.x = static_cast<float>(std::atan2(static_cast<double>(-r.m[2][1]), static_cast<double>(r.m[1][1])));
    out.y = -r.m[0][2] * 1.5707964f;
    out.z = 0.0f;
  } else {
    // Both arguments carry the factor cos(y), which is positive in this branch and cancels in
    // atan2.
    out.x = static_cast<float>(std::atan2(static_cast<double>(r.m[1][2]), static_cast<double>(r.m[2][2])));
    out.y = -std::asin(r.m[0][2]);
    out.z = static_cast<float>(std::atan2(static_cast<double>(r.m[0][1]), static_cast<double>(r.m[0][0])));
  }
}

// Expects a rotation without scale. Each branch takes the root for a component that is large
// enough to divide by, and derives the others from sums or differences of mirrored entries.
void Quaternion::FromMatrix(Vector4& out, const Matrix44& r) {
  const float m00 = r.m[0][0], m11 = r.m[1][1], m22 = r.m[2][2];
  const float trace = m00 + m11 + m22;
  Vector4 q;
  if (trace > 0.0f) {
    // trace + 1 is four times w squared. For the identity s is 2 and w is 1.
    const float s = std::sqrt(trace + 1.0f);
    const float k = 0.5f / s;
    q.w = s * 0.5f;
    q.x = (r.m[1][2] - r.m[2][1]) * k;
    q.y = (r.m[2][0] - r.m[0][2]) * k;
    q.z = (r.m[0][1] - r.m[1][0]) * k;
  } else if (m00 >= m11 && m00 >= m22) {
    // The same idea for x: a half turn about x has the diagonal 1, -1, -1, so s is 2 and x is 1.
    const float s = std::sqrt(m00 - m11 - m22 + 1.0f);
    const float k = 0.5f / s;
    q.x = s * 0.5f;
    q.y = (r.m[1][0] + r.m[0][1]) * k;
    q.z = (r.m[2][0] + r.m[0][2]) * k;
    q.w = (r.m[1][2] - r.m[2][1]) * k;
  } else if (m11 >= m22) {
    const float s = std::sqrt(m11 - m00 - m22 + 1.0f);
    const float k = 0.5f / s;
    q.y = s * 0.5f;
    q.z = (r.m[2][1] + r.m[1][2]) * k;
    q.x = (r.m[1][0] + r.m[0][1]) * k;
    q.w = (r.m[2][0] - r.m[0][2]) * k;
  } else {
    const float s = std::sqrt(m22 - m00 - m11 + 1.0f);
    const float k = 0.5f / s;
    q.z = s * 0.5f;
    q.x = (r.m[2][0] + r.m[0][2]) * k;
    q.y = (r.m[2][1] + r.m[1][2]) * k;
    q.w = (r.m[0][1] - r.m[1][0]) * k;
  }
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // Evens out rounding and slightly unclean input; a zero length yields a zero quaternion instead
  // of a division by zero.
  const float inv = len > 0.0f ? 1.0f / len : 0.0f;
  out = Vector4(q.x * inv, q.y * inv, q.z * inv, q.w * inv);
}

void Quaternion::Slerp(Vector4& out, const Vector4& q0, const Vector4& q1, float t) {
  const float d = q0.x * q1.x + q0.y * q1.y + q0.z * q1.z + q0.w * q1.w;
  // q and -q describe the same rotation, so flipping the sign on a negative dot product takes the
  // shorter way round.
  Vector4 to = d >= 0.0f ? q1 : Vector4(-q1.x, -q1.y, -q1.z, -q1.w);
  float c = d >= 0.0f ? d : -d;
  if (c > 1.0f) c = 1.0f;
  const float angle = std::acos(c);
  // For nearly equal rotations s below would be close to zero, so q0 is returned for every t.
  if (std::fabs(c - 1.0f) <= 1e-7f || angle == 0.0f) {
    out = q0;
    return;
  }
  const float s = std::sqrt(1.0f - c * c);
  const float toLength = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z + to.w * to.w);
  // Dividing by the length corrects a q1 that is not of unit length. Halfway from the identity to
  // a quarter turn about z, both weights are 0.5412 and the result is (0, 0, 0.3827, 0.9239), an
  // eighth turn.
  const float wb = std::sin(t * angle) / s / toLength;
  const float wa = std::sin((1.0f - t) * angle) / s;
  Vector4 q(to.x * wb + q0.x * wa, to.y * wb + q0.y * wa, to.z * wb + q0.z * wa, to.w * wb + q0.w * wa);
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  out = len > 0.0f ? Vector4(q.x / len, q.y / len, q.z / len, q.w / len) : q;
}

// Uses the same X, Y, Z order as FromEuler but takes degrees; the constant converts and halves
// them in one step.
void Quaternion::FromEulerDegrees(Vector4& out, const Vector3& degrees) {
  constexpr float kHalfRadiansPerDegree = 0.017453292f * 0.5f;
  const float hx = degrees.x * kHalfRadiansPerDegree, hy = degrees.y * kHalfRadiansPerDegree,
              hz = degrees.z * kHalfRadiansPerDegree;
  const float cx = std::cos(hx), sx = std::sin(hx), cy = std::cos(hy), sy = std::sin(hy), cz = std::cos(hz),
              sz = std::sin(hz);
  out = Vector4(sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
                cx * cy * cz + sx * sy * sz);
}

// Returns radians, so the result must be converted before it goes into FromEulerDegrees.
void Quaternion::ToEuler(const Vector4& q, Vector3& out) {
  Matrix44 rotation;
  Matrix44::FromQuaternion(rotation, q);
  Matrix44::ToEuler(out, rotation);
}

void Matrix44::FromSlerp(Matrix44& out, const Vector4& q0, const Vector4& q1, float t) {
  Vector4 q;
  Quaternion::Slerp(q, q0, q1, t);
  Matrix44::FromQuaternion(out, q);
}

// Reads only the 3x3 blocks, which should be free of scale, and writes a zero translation. Both
// inputs become quaternions before out is written, so out may be one of them.
void Matrix44::InterpolateRotation(Matrix44& out, const Matrix44& a, const Matrix44& b, float factor) {
  Vector4 qa, qb;
  Quaternion::FromMatrix(qa, a);
  Quaternion::FromMatrix(qb, b);
  Matrix44::FromSlerp(out, qa, qb, factor);
}

// Maps l to r and b to t onto -1 to 1, and depth n to f onto 0 to 1. With n = 1 and f = 11 the
// depth terms are 0.1 and -0.1, so z = 11 gives 1. The two limits of each pair must differ.
void Matrix44::OrthoOffCenter(Matrix44& out, float l, float r, float b, float t, float n, float f) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out.m[i][j] = 0.0f;
  out.m[0][0] = 2.0f / (r - l);
  out.m[1][1] = 2.0f / (t - b);
  out.m[2][2] = 1.0f / (f - n);
  out.m[3][0] = (l + r) / (l - r);
  out.m[3][1] = (t + b) / (b - t);
  out.m[3][2] = n / (n - f);
  out.m[3][3] = 1.0f;
}

// fov is the full vertical angle in radians.
void Matrix44::PerspectiveFov(Matrix44& out, float fov, float aspect, float n, float f) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out.m[i][j] = 0.0f;
  const float g = 1.0f / std::tan(fov * 0.5f);
  out.m[0][0] = g / aspect;
  out.m[1][1] = g;
  out.m[2][2] = f / (f - n);
  // Copies z into w, and the later division by w produces the perspective. With n = 1 and f = 3, z
  // = 3 gives (4.5 - 1.5) / 3 = 1, and z = 1 gives 0.
  out.m[2][3] = 1.0f;
  out.m[3][2] = -n * f / (f - n);
}

// Mirrors at the plane ax + by + cz + d = 0, whose normal must have unit length. For the plane y =
// 2, p is (0, 1, 0, -2) and the height 5 becomes -5 + 4 = -1.
void Matrix44::Reflect(Matrix44& out, const Vector4& p) {
  const float a = p.x, b = p.y, c = p.z, d = p.w;
  out.m[0][0] = 1.0f - 2.0f * a * a;
  out.m[0][1] = out.m[1][0] = -2.0f * a * b;
  out.m[0][2] = out.m[2][0] = -2.0f * a * c;
  out.m[1][1] = 1.0f - 2.0f * b * b;
  out.m[1][2] = out.m[2][1] = -2.0f * b * c;
  out.m[2][2] = 1.0f - 2.0f * c * c;
  out.m[0][3] = out.m[1][3] = out.m[2][3] = 0.0f;
  out.m[3][0] = -2.0f * a * d;
  out.m[3][1] = -2.0f * b * d;
  out.m[3][2] = -2.0f * c * d;
  out.m[3][3] = 1.0f;
}

// Multiplies by the transpose of src, which undoes src when it is a pure rotation. Only the 3x3
// block of out is written.
void Matrix44::MultiplyTransform(Matrix44& out, const ::Transform& transform, const Matrix44& src) {
  const Matrix44& a = transform.m_ScaledMatrix;
  const Matrix44 s = src;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out.m[i][j] = a.m[i][0] * s.m[j][0] + a.m[i][1] * s.m[j][1] + a.m[i][2] * s.m[j][2];
}

// Columns (Post) or rows (Pre) a and b of the 3x3 block mix as
// (a, b) -> (a c - b s, a s + b c).
namespace {

// Multiplies the 3x3 block by a rotation from the right. Row 3 is not touched, so the translation
// does not turn with it.
void MixColumns(Matrix44& m, int a, int b, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  for (int row = 0; row < 3; ++row) {
    const float va = m.m[row][a], vb = m.m[row][b];
    m.m[row][a] = va * c - vb * s;
    m.m[row][b] = va * s + vb * c;
  }
}

// Multiplies by the same rotation from the left, so the turn is about the matrix's own axes.
void MixRows(Matrix44& m, int a, int b, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  for (int col = 0; col < 3; ++col) {
    const float va = m.m[a][col], vb = m.m[b][col];
    m.m[a][col] = va * c + vb * s;
    m.m[b][col] = vb * c - va * s;
  }
}

}  // namespace

void Matrix44::PostRotateX(float angle) { MixColumns(*this, 1, 2, angle); }
// The pair is 2, 0 and not 0, 2, because swapping the columns would reverse the turn. In this
// order the sign agrees with FromEuler.
void Matrix44::PostRotateY(float angle) { MixColumns(*this, 2, 0, angle); }
void Matrix44::PostRotateZ(float angle) { MixColumns(*this, 0, 1, angle); }
void Matrix44::PreRotateX(float angle) { MixRows(*this, 1, 2, angle); }
void Matrix44::PreRotateY(float angle) { MixRows(*this, 2, 0, angle); }
void Matrix44::PreRotateZ(float angle) { MixRows(*this, 0, 1, angle); }

}  // namespace mth
