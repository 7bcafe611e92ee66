// Four-wide forms of the matrix and vector routines. The matrix products add
// their terms in the same order as the scalar forms, so with contraction off
// they give the same bits.
#include <cmath>

#include "kernel/math/fastmath.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/tables.h"
#include "kernel/math/simd.h"

namespace mth {

namespace {

using namespace simd;

inline float Dot3(__m128 a, __m128 b) {
  alignas(16) float v[4];
  _mm_store_ps(v, _mm_mul_ps(a, b));
  return v[0] + v[1] + v[2];
}

// Normalised by the approximate reciprocal square root and one Newton step.
inline __m128 Normalize3(__m128 v) { return _mm_mul_ps(v, _mm_set1_ps(RsqrtNewton(Dot3(v, v)))); }

void Product(__m128 out[4], const Matrix44& a, const Matrix44& b) {
  const __m128 b0 = Row(b, 0), b1 = Row(b, 1), b2 = Row(b, 2), b3 = Row(b, 3);
  for (int i = 0; i < 4; ++i) out[i] = ProductRow(Row(a, i), b0, b1, b2, b3, true);
}

// Treats a's fourth column as (0, 0, 0, 1) whatever it holds: rows 0 to 2 get no b3 term, and row
// 3 gets b3 added once, unmultiplied.
void AffineProduct(__m128 out[4], const Matrix44& a, const Matrix44& b) {
  const __m128 b0 = Row(b, 0), b1 = Row(b, 1), b2 = Row(b, 2), b3 = Row(b, 3);
  for (int i = 0; i < 3; ++i) out[i] = ProductRow(Row(a, i), b0, b1, b2, b3, false);
  out[3] = _mm_add_ps(ProductRow(Row(a, 3), b0, b1, b2, b3, false), b3);
}

}  // namespace

// Inverts an affine matrix with its translation in row 3: the upper 3x3, which must be invertible,
// by adjugate over determinant, then the translation through that result. m's fourth column is
// ignored.
void Matrix44::InvertSSE(Matrix44& out, const Matrix44& m) {
  const __m128 r0 = Xyz(Row(m, 0)), r1 = Xyz(Row(m, 1)), r2 = Xyz(Row(m, 2));
  // Columns of the adjugate are the cross products of the rows.
  __m128 c0 = Cross(r1, r2), c1 = Cross(r2, r0), c2 = Cross(r0, r1), c3 = _mm_setzero_ps();
  const float det = Dot3(r0, c0);
  // The estimate has only about 12 good bits, and each Newton step roughly squares its relative
  // error. With det = 4 and a guess of 0.24, the steps give 0.2496 and then 0.24999936.
  float r = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(det)));
  r = r - (r * det - 1.0f) * r;
  r = r - (r * det - 1.0f) * r;
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  const __m128 scale = _mm_set1_ps(r);
  const __m128 i0 = Xyz(_mm_mul_ps(c0, scale)), i1 = Xyz(_mm_mul_ps(c1, scale)), i2 = Xyz(_mm_mul_ps(c2, scale));
  const __m128 t = Row(m, 3);
  // The new translation is -(t.x i0 + t.y i1 + t.z i2). For a uniform scale of 2 and t = (4, 0,
  // 0), i0 is (0.5, 0, 0) and row 3 becomes (-2, 0, 0, 1).
  __m128 i3 = _mm_mul_ps(Splat(t, 0), i0);
  i3 = _mm_add_ps(i3, _mm_mul_ps(Splat(t, 1), i1));
  i3 = _mm_add_ps(i3, _mm_mul_ps(Splat(t, 2), i2));
  i3 = _mm_sub_ps(_mm_setzero_ps(), i3);
  i3 = _mm_add_ps(Xyz(i3), _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f));
  // m has been read in full by now, so out may be m itself.
  _mm_store_ps(out.m[0], i0);
  _mm_store_ps(out.m[1], i1);
  _mm_store_ps(out.m[2], i2);
  _mm_store_ps(out.m[3], i3);
}

void Matrix44::MultiplySSE(Matrix44& out, const Matrix44& a, const Matrix44& b) {
  __m128 p[4];
  Product(p, a, b);
  for (int i = 0; i < 4; ++i) _mm_store_ps(out.m[i], p[i]);
}

// Writes the product transposed, so a translation in row 3 lands in out[3], out[7] and out[11].
// The unaligned stores let out be a plain float array.
void Matrix44::MultiplySSE2(float out[16], const Matrix44& a, const Matrix44& b) {
  __m128 p[4];
  Product(p, a, b);
  _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
  for (int i = 0; i < 4; ++i) _mm_storeu_ps(out + 4 * i, p[i]);
}

void Matrix44::MultiplyAffineSSE(Matrix44& out, const Matrix44& a, const Matrix44& b) {
  __m128 p[4];
  AffineProduct(p, a, b);
  for (int i = 0; i < 4; ++i) _mm_store_ps(out.m[i], p[i]);
}

void Matrix44::MultiplyAffineTo3x4SSE(float out[12], const Matrix44& a, const Matrix44& b) {
  __m128 p[4];
  AffineProduct(p, a, b);
  _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
  for (int i = 0; i < 3; ++i) _mm_storeu_ps(out + 4 * i, p[i]);
}

// Row 0 keeps its direction, row 1 is rebuilt from r2 x r0 and row 2 from the two new rows; m's
// own row 1 is not read. Rows 0 and 2 must not be parallel.
void Matrix44::OrthonormalizeSSE(Matrix44& out, const Matrix44& m) {
  const __m128 r0 = Xyz(Row(m, 0)), r2 = Xyz(Row(m, 2));
  const __m128 n0 = Normalize3(r0);
  const __m128 n1 = Normalize3(Cross(r2, r0));
  const __m128 n2 = Normalize3(Cross(n0, n1));
  // Only the xyz of each row are written.
  alignas(16) float v[4];
  const __m128 rows[3] = {n0, n1, n2};
  for (int i = 0; i < 3; ++i) {
    _mm_store_ps(v, rows[i]);
    out.m[i][0] = v[0];
    out.m[i][1] = v[1];
    out.m[i][2] = v[2];
  }
}

// Gives radians, negative when a x b points away from reference. If a or b has zero length, c
// stays 0 and the result is +pi/2.
float Vector3::SignedAngle(const Vector3& a, const Vector3& b, const Vector3& reference) {
  const float product = a.LengthSquared() * b.LengthSquared();
  float c = product > 0.0f ? a.Dot(b) / std::sqrt(product) : 0.0f;
  // Rounding can push c just past 1 for parallel vectors, where acos would return NaN.
  c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
  const float angle = std::acos(c);
  return a.Cross(b).Dot(reference) < 0.0f ? -angle : angle;
}

namespace {

bool AllWithin(const Vector3& v, float e) { return std::fabs(v.x) <= e && std::fabs(v.y) <= e && std::fabs(v.z) <= e; }

}  // namespace

// Direction and length are blended separately. With clamp off, t = 1.5 rotates past to, while the
// length stops at that of to because tl is clamped regardless. A near-zero endpoint has no
// direction, so the other one is returned whatever t is.
void Vector3::Slerp(Vector3& out, const Vector3& from, const Vector3& to, float t, bool clamp) {
  if (clamp) t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  if (AllWithin(from, 1e-7f)) {
    out = to;
    return;
  }
  if (AllWithin(to, 1e-7f)) {
    out = from;
    return;
  }
  Vector3 axis = from.Cross(to);
  Vector3 direction = from;
  bool rotate = true;
  // Without a usable cross product, equal directions need no rotation, but opposite ones need some
  // axis perpendicular to from. For (2, 0, 0) that is (0, 0, 2), as (0, z, -y) would be zero
  // there.
  if (AllWithin(axis, 1e-5f)) {
    if (from.Dot(to) > 0.0f) {
      rotate = false;
    } else if (std::fabs(from.z) <= 0.001f && std::fabs(from.y) <= 0.001f) {
      axis = Vector3(-from.z, 0.0f, from.x);
    } else {
      axis = Vector3(0.0f, from.z, -from.y);
    }
  }
  if (rotate) {
    Matrix44 r;
    Matrix44::FromAxisAngle(r, axis.Normalized(), t * SignedAngle(from, to, axis));
    direction = r.TransformVector(from);
  }
  const float tl = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  const float fromLength = from.Length();
  const float length = fromLength + (to.Length() - fromLength) * tl;
  out = direction.Normalized() * length;
}

// direction is normalised in place, so the caller sees it change. A v outside the cone swings onto
// its surface at the same length: with direction X, half angle pi/6 and v = (0, 2, 0), out is
// about (1.73, 1, 0).
void Vector3::ClampToCone(Vector3& out, const Vector3& v, Vector3& direction, float halfAngle) {
  direction = direction.Normalized();
  const float length = v.Length();
  if (length == 0.0f) {
    out = v;
    return;
  }
  float c = v.Dot(direction) / length;
  c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
  if (std::acos(c) < halfAngle) {
    out = v;
    return;
  }
  const Vector3 perpendicular = (v - direction * v.Dot(direction)).Normalized();
  out = (direction * std::cos(halfAngle) + perpendicular * std::sin(halfAngle)) * length;
}

void Vector3::RotateAroundAxisTable(Vector3& out, const Vector3& p, float angle, const Vector3& axis) {
  const uint32_t k = SineTableIndex(angle);
  // The cosine is the sine a quarter turn on, which is 256 table steps; the mask wraps the index.
  const float c = g_SineTable[(k + 256) & (kSineTableSize - 1)];
  const float s = g_SineTable[k];
  const float len2 = axis.LengthSquared();
  const Vector3 n = len2 > 0.0f ? axis * RsqrtNewton(len2) : Vector3();
  const Vector3 parallel = n * p.Dot(n);
  const Vector3 perpendicular = p - parallel;
  out = parallel + perpendicular * c + perpendicular.Cross(n) * s;
}

void Vector3::ClosestPointOnLine(Vector3& out, const Vector3& p, const Vector3& a, const Vector3& b) {
  const Vector3 d = (b - a).Normalized();
  out = a + d * (p - a).Dot(d);
}

void Vector3::RejectFromAxis(Vector3& out, const Vector3& v, const Vector3& axis) {
  const Vector3 n = axis.Normalized();
  out = v - n * v.Dot(n);
}

void Vector3::ProjectOnAxis(Vector3& out, const Vector3& v, const Vector3& axis) {
  const Vector3 n = axis.Normalized();
  out = n * v.Dot(n);
}

// The axis may have any length. The order perpendicular x n sets the sense of the turn: p = (1, 0,
// 0) about (0, 0, 2) by pi/2 gives about (0, -1, 0).
void Vector3::RotateAroundAxis(Vector3& out, const Vector3& p, float angle, const Vector3& axis) {
  const float len2 = axis.LengthSquared();
  if (len2 == 0.0f) {  // no axis, no rotation
    out = p;
    return;
  }
  const Vector3 parallel = axis * (p.Dot(axis) / len2);
  const Vector3 perpendicular = p - parallel;
  const Vector3 n = axis * (1.0f / std::sqrt(len2));
  out = parallel + perpendicular * std::cos(angle) + perpendicular.Cross(n) * std::sin(angle);
}

}  // namespace mth
