#pragma once
// Four-lane vector, 3x3 matrix and rigid transform of the physics library.
// Every operation works on four lanes at once; scalar results are held in all
// four lanes. No operation may be reordered or fused: results are compared
// bit for bit.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

namespace motion {

struct PhysMatrix33;

struct alignas(16) PhysVector4 {
  __m128 v;

  static PhysVector4 Make(float x, float y, float z, float w) { return {_mm_setr_ps(x, y, z, w)}; }
  static PhysVector4 Splat(float f) { return {_mm_set1_ps(f)}; }
  // Integer twin of Splat: the same 32-bit pattern in every lane.
  static PhysVector4 SplatBits(uint32_t bits) { return {_mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(bits)))}; }
  static PhysVector4 Zero() { return {_mm_setzero_ps()}; }

  float X() const { return _mm_cvtss_f32(v); }
  float Y() const { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))); }
  float Z() const { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2))); }
  float W() const { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3))); }
  float Lane(int i) const {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[i & 3];
  }
  uint32_t LaneBits(int i) const {
    const float f = Lane(i);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
  }

  void SetZero() { v = _mm_setzero_ps(); }
  static void Swap(PhysVector4& a, PhysVector4& b) {
    const __m128 t = a.v;
    a.v = b.v;
    b.v = t;
  }

  static PhysVector4 Add(const PhysVector4& a, const PhysVector4& b) { return {_mm_add_ps(a.v, b.v)}; }
  static PhysVector4 Sub(const PhysVector4& a, const PhysVector4& b) { return {_mm_sub_ps(a.v, b.v)}; }
  static PhysVector4 Mul(const PhysVector4& a, const PhysVector4& b) { return {_mm_mul_ps(a.v, b.v)}; }
  // a + b * c, rounded twice (no fused multiply-add).
  static PhysVector4 MulAdd(const PhysVector4& a, const PhysVector4& b, const PhysVector4& c) {
    return {_mm_add_ps(a.v, _mm_mul_ps(b.v, c.v))};
  }
  // b * c + a.
  static PhysVector4 MultiplyAdd(const PhysVector4& a, const PhysVector4& b, const PhysVector4& c) {
    return {_mm_add_ps(_mm_mul_ps(b.v, c.v), a.v)};
  }
  // Flips the four sign bits.
  static PhysVector4 Negate(const PhysVector4& a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }
  // Clears the four sign bits.
  static PhysVector4 Abs(const PhysVector4& a) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)}; }
  // Lane = c where a's lane is negative (sign bit set), else b.
  static PhysVector4 Select(const PhysVector4& a, const PhysVector4& b, const PhysVector4& c) {
    const __m128 mask = _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(a.v), 31));
    return {_mm_or_ps(_mm_and_ps(mask, c.v), _mm_andnot_ps(mask, b.v))};
  }
  static PhysVector4 ClearW(const PhysVector4& a) {
    return {_mm_and_ps(a.v, _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)))};
  }
  static PhysVector4 SplatX(const PhysVector4& a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(0, 0, 0, 0))}; }
  static PhysVector4 SplatY(const PhysVector4& a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(1, 1, 1, 1))}; }
  static PhysVector4 SplatZ(const PhysVector4& a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(2, 2, 2, 2))}; }
  static PhysVector4 SplatW(const PhysVector4& a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 3, 3, 3))}; }

  // A vector perpendicular to (x, y, z), not normalised, built from the two
  // largest components; fourth lane 0.
  static PhysVector4 AnyPerpendicular(const PhysVector4& a) {
    const float x = a.X(), y = a.Y(), z = a.Z();
    const float ax = x < 0.0f ? -x : x, ay = y < 0.0f ? -y : y, az = z < 0.0f ? -z : z;
    if ((ax < ay ? ax : ay) < az) return ay < ax ? Make(z, 0.0f, -x, 0.0f) : Make(0.0f, z, -y, 0.0f);
    return Make(y, -x, 0.0f, 0.0f);
  }
  // AnyPerpendicular, normalised.
  static PhysVector4 UnitPerpendicular(const PhysVector4& a) {
    PhysVector4 p = AnyPerpendicular(a);
    Normalize3InPlace(p);
    return p;
  }

  // (x*x' + y*y') + z*z' in all four lanes.
  static PhysVector4 Dot3(const PhysVector4& a, const PhysVector4& b) {
    const __m128 p = _mm_mul_ps(a.v, b.v);
    const __m128 x = _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 y = _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 z = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2));
    return {_mm_add_ps(_mm_add_ps(x, y), z)};
  }
  // a x b; the fourth lane is a.w*b.w - a.w*b.w, 0 for finite inputs.
  static PhysVector4 Cross3(const PhysVector4& a, const PhysVector4& b) {
    const __m128 ayzx = _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 azxy = _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 byzx = _mm_shuffle_ps(b.v, b.v, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 bzxy = _mm_shuffle_ps(b.v, b.v, _MM_SHUFFLE(3, 1, 0, 2));
    return {_mm_sub_ps(_mm_mul_ps(ayzx, bzxy), _mm_mul_ps(azxy, byzx))};
  }
  // |a - b| over x, y, z in all four lanes.
  static PhysVector4 Distance3(const PhysVector4& a, const PhysVector4& b) {
    const PhysVector4 d = Sub(a, b);
    return {_mm_sqrt_ps(Dot3(d, d).v)};
  }
  // 1 / a lane by lane (a true division), fourth lane cleared.
  static PhysVector4 ReciprocalXyz(const PhysVector4& a) { return ClearW({_mm_div_ps(_mm_set1_ps(1.0f), a.v)}); }

  // max(min(value, upper), lower) lane by lane: lower wins where the bounds cross.
  static PhysVector4 Clamp(const PhysVector4& value, const PhysVector4& lower, const PhysVector4& upper) {
    return {_mm_max_ps(_mm_min_ps(value.v, upper.v), lower.v)};
  }

  // Comparisons: lane masks reduced to one answer.
  static bool AllLessEqual(const PhysVector4& a, const PhysVector4& b) {
    return _mm_movemask_ps(_mm_cmple_ps(a.v, b.v)) == 0xF;
  }
  static bool AllGreaterEqual(const PhysVector4& a, const PhysVector4& b) {
    return _mm_movemask_ps(_mm_cmple_ps(b.v, a.v)) == 0xF;
  }
  static bool AllGreater3(const PhysVector4& a, const PhysVector4& b) {
    return (_mm_movemask_ps(_mm_cmpgt_ps(a.v, b.v)) & 0x7) == 0x7;
  }
  static bool AllLess3(const PhysVector4& a, const PhysVector4& b) {
    return (_mm_movemask_ps(_mm_cmplt_ps(a.v, b.v)) & 0x7) == 0x7;
  }

  // a -= b in all four lanes.
  static void SubAssign(PhysVector4& a, const PhysVector4& b) { a.v = _mm_sub_ps(a.v, b.v); }
  // All four lanes divided by the length of x, y, z; a zero vector is the
  // caller's fault.
  static void Normalize3InPlace(PhysVector4& a) { a.v = _mm_div_ps(a.v, _mm_sqrt_ps(Dot3(a, a).v)); }
  static float* StoreXyz(const PhysVector4& a, float out[3]) {
    alignas(16) float f[4];
    _mm_store_ps(f, a.v);
    out[0] = f[0];
    out[1] = f[1];
    out[2] = f[2];
    return out;
  }
  // (a.y b.z + a.z b.y, a.z b.x + a.x b.z, a.x b.y + a.y b.x, 2 a.w b.w).
  static PhysVector4 SymmetricCross(const PhysVector4& a, const PhysVector4& b) {
    const __m128 ayzx = _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 azxy = _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 byzx = _mm_shuffle_ps(b.v, b.v, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 bzxy = _mm_shuffle_ps(b.v, b.v, _MM_SHUFFLE(3, 1, 0, 2));
    return {_mm_add_ps(_mm_mul_ps(ayzx, bzxy), _mm_mul_ps(azxy, byzx))};
  }
  // Four floats from memory that need not be 16-byte aligned (packed
  // records such as hull faces).
  static PhysVector4 LoadUnaligned(const float* p) { return {_mm_loadu_ps(p)}; }
  // In place v = v.x * M.row0 + v.y * M.row1 + v.z * M.row2, on all four lanes.
  static void MultiplyByMatrix33(PhysVector4& v, const PhysMatrix33& m);
};
static_assert(sizeof(PhysVector4) == 16 && alignof(PhysVector4) == 16);

// Three rows; the fourth lanes are never read.
struct alignas(16) PhysMatrix33 {
  PhysVector4 row[3];

  // Row i of the result = B[i][0] * A.row0 + B[i][1] * A.row1 + B[i][2] * A.row2 (B x A).
  static PhysMatrix33 Multiply(const PhysMatrix33& a, const PhysMatrix33& b) {
    PhysMatrix33 out;
    for (int i = 0; i < 3; ++i) out.row[i] = Combine(a, b.row[i]);
    return out;
  }
  // The same product four lanes at a time, as the edge query uses it.
  static PhysMatrix33 MultiplySimd(const PhysMatrix33& m, const PhysMatrix33& n) { return Multiply(m, n); }
  // transpose(B) x A.
  static PhysMatrix33 MultiplyTransposeFirst(const PhysMatrix33& a, const PhysMatrix33& b) {
    return Multiply(a, Transpose(b));
  }
  // B x transpose(A): element (i, j) = B.row_i . A.row_j.
  static PhysMatrix33 MultiplyByTranspose(const PhysMatrix33& a, const PhysMatrix33& b) {
    PhysMatrix33 out;
    for (int i = 0; i < 3; ++i) {
      out.row[i] = PhysVector4::Make(PhysVector4::Dot3(b.row[i], a.row[0]).X(), PhysVector4::Dot3(b.row[i], a.row[1]).X(),
                                     PhysVector4::Dot3(b.row[i], a.row[2]).X(), 0.0f);
    }
    return out;
  }
  // Row i of the result holds lane i of the three rows, fourth lane 0.
  static PhysMatrix33 Transpose(const PhysMatrix33& m) {
    const __m128 xy01 = _mm_unpacklo_ps(m.row[0].v, m.row[1].v);   // x0 x1 y0 y1
    const __m128 zw01 = _mm_unpackhi_ps(m.row[0].v, m.row[1].v);   // z0 z1 w0 w1
    const __m128 xy2 = _mm_unpacklo_ps(m.row[2].v, _mm_setzero_ps());  // x2 0 y2 0
    const __m128 zw2 = _mm_unpackhi_ps(m.row[2].v, _mm_setzero_ps());  // z2 0 w2 0
    PhysMatrix33 out;
    out.row[0] = {_mm_movelh_ps(xy01, xy2)};
    out.row[1] = {_mm_movehl_ps(xy2, xy01)};
    out.row[2] = {_mm_movelh_ps(zw01, zw2)};
    return out;
  }
  // adjugate(M) / det(M); the division is skipped when det is within 1e-6 of 1.
  static PhysMatrix33 Inverse(const PhysMatrix33& m) {
    const PhysVector4 c0 = PhysVector4::Cross3(m.row[1], m.row[2]);
    const PhysVector4 c1 = PhysVector4::Cross3(m.row[2], m.row[0]);
    const PhysVector4 c2 = PhysVector4::Cross3(m.row[0], m.row[1]);
    const float det = PhysVector4::Dot3(m.row[0], c0).X();
    PhysMatrix33 out;
    for (int i = 0; i < 3; ++i) out.row[i] = PhysVector4::Make(c0.Lane(i), c1.Lane(i), c2.Lane(i), 0.0f);
    const float d = det - 1.0f;
    if (d > 1e-6f || d < -1e-6f) {
      const PhysVector4 inv = PhysVector4::Splat(det);
      for (PhysVector4& r : out.row) r.v = _mm_div_ps(r.v, inv.v);
    }
    return out;
  }
  // Rotation of the unit quaternion (axis * sin(angle / 2), cos(angle / 2)).
  static PhysMatrix33 SetAxisAngle(const PhysVector4& axis, float angle);
  // The rows combined by the lanes of w: w.x * row0 + w.y * row1 + w.z * row2.
  static PhysVector4 Combine(const PhysMatrix33& a, const PhysVector4& w) {
    PhysVector4 r = PhysVector4::Mul(PhysVector4::SplatX(w), a.row[0]);
    r = PhysVector4::MulAdd(r, PhysVector4::SplatY(w), a.row[1]);
    return PhysVector4::MulAdd(r, PhysVector4::SplatZ(w), a.row[2]);
  }
};

inline void PhysVector4::MultiplyByMatrix33(PhysVector4& v, const PhysMatrix33& m) { v = PhysMatrix33::Combine(m, v); }

// Rows 0-2: images of the local axes; row 3: the translation.
struct alignas(16) PhysTransform {
  PhysVector4 row[4];

  static PhysTransform Identity() {
    return {{PhysVector4::Make(1, 0, 0, 0), PhysVector4::Make(0, 1, 0, 0), PhysVector4::Make(0, 0, 1, 0),
             PhysVector4::Make(0, 0, 0, 0)}};
  }
  // p.x * row0 + p.y * row1 + p.z * row2 + row3.
  PhysVector4 TransformPoint(const PhysVector4& p) const {
    PhysVector4 r = PhysVector4::Mul(PhysVector4::SplatX(p), row[0]);
    r = PhysVector4::MulAdd(r, PhysVector4::SplatY(p), row[1]);
    r = PhysVector4::MulAdd(r, PhysVector4::SplatZ(p), row[2]);
    return PhysVector4::Add(r, row[3]);
  }
  PhysVector4 RotateVector(const PhysVector4& d) const {
    PhysVector4 r = PhysVector4::Mul(PhysVector4::SplatX(d), row[0]);
    r = PhysVector4::MulAdd(r, PhysVector4::SplatY(d), row[1]);
    return PhysVector4::MulAdd(r, PhysVector4::SplatZ(d), row[2]);
  }
  // Rigid inverse of an orthonormal transform: rows 0-2 are the input's
  // columns, row 3 = -(t . row_i) for each input row.
  static PhysTransform InverseRigid(const PhysTransform& in);
  // The nine rotation entries are finite.
  bool IsRotationFinite() const;
  // Finite rotation and position, rows of unit length within 1e-4 in their
  // squares, and row 0 = row 1 x row 2 within 1e-4 per component: a
  // right-handed orthonormal frame.
  bool IsValid() const;
  // (R0 . (p - T), R1 . (p - T), R2 . (p - T), 0): a world point in the
  // local frame.
  static PhysVector4 InverseTransformPoint(const PhysTransform& t, const PhysVector4& p) {
    return InverseRotate(t, PhysVector4::Sub(p, t.row[3]));
  }
  // (R0 . v, R1 . v, R2 . v, 0).
  static PhysVector4 InverseRotate(const PhysTransform& t, const PhysVector4& v) {
    return PhysVector4::Make(PhysVector4::Dot3(t.row[0], v).X(), PhysVector4::Dot3(t.row[1], v).X(),
                             PhysVector4::Dot3(t.row[2], v).X(), 0.0f);
  }
  static void InverseRotateInPlace(PhysVector4& v, const PhysTransform& t) { v = InverseRotate(t, v); }
  // p = p.x R0 + p.y R1 + p.z R2 + T on all four lanes.
  static void TransformPointInPlace(PhysVector4& p, const PhysTransform& t) { p = t.TransformPoint(p); }
};

// Four rows of four lanes.
struct alignas(16) PhysMatrix44 {
  PhysVector4 row[4];

  // Copies the four rows with the fourth lane of each cleared.
  void CopyWithoutW(const PhysMatrix44& source) {
    for (int i = 0; i < 4; ++i) row[i] = PhysVector4::ClearW(source.row[i]);
  }
};

}  // namespace motion
