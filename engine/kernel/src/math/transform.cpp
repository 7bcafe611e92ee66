/*
 * Keeps a rotation, the same rotation with scale multiplied in on the left, a translation and a
 * flag word. While kHasScale is clear the two 3x3 blocks must be equal, because readers and the
 * products use the scaled block without looking at the flag; the setters restore this whenever
 * they change the rotation. The scale is not stored by itself but recovered from the two blocks,
 * which works only while the rotation is orthonormal. Inverse and product work on whole rows in
 * SSE or AVX registers and store their results last.
 */
#include "kernel/math/transform.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <immintrin.h>

#include "kernel/math/simd.h"

namespace mth {
Transform g_IdentityTransform;
}  // namespace mth

using mth::Matrix44;
using mth::Vector3;

void Transform::SetIdentity() {
  m_ScaledMatrix.SetIdentity();
  m_RotationMatrix.SetIdentity();
  m_Translation = Vector3();
  mu32_Flags = 0;
}

// As scaled = scale * rotation, multiplying by the transposed rotation gives the scale back, shear
// included. With rotation row 0 = (0, 1, 0) and scaled row 0 = (0, 2, 0), result.m[0][0] is 2.
void Transform::GetScaleMatrix(Matrix44& out) const {
  if (!HasScale()) {
    out.SetIdentity();
    return;
  }
  const Matrix44& s = m_ScaledMatrix;
  const Matrix44& r = m_RotationMatrix;
  Matrix44 result;
  result.SetIdentity();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) result.m[i][j] = s.m[i][0] * r.m[j][0] + s.m[i][1] * r.m[j][1] + s.m[i][2] * r.m[j][2];
  out = result;
}

void Transform::GetMatrix(Matrix44& out) const {
  Matrix44::SetRotationOnly(out, m_ScaledMatrix);
  out.SetRow3(3, m_Translation);
}

// Leaves out the scale but still carries the translation.
void Transform::GetRotationMatrix(Matrix44& out) const {
  Matrix44::SetRotationOnly(out, m_RotationMatrix);
  out.SetRow3(3, m_Translation);
}

// The scale must be read before the rotation is overwritten, since it is derived from both old
// blocks. The translation stays as it is.
void Transform::SetRotationKeepScale(const Matrix44& rotation) {
  Matrix44 scale;
  GetScaleMatrix(scale);  // of the old rotation
  Matrix44::SetRotationOnly(m_RotationMatrix, rotation);
  if (HasScale())
    m_ScaledMatrix.MultiplyAffine(scale, m_RotationMatrix);
  else
    m_ScaledMatrix.Copy(m_RotationMatrix);
}

// The early return relies on the blocks already being equal when the flag is clear, so code that
// changes the rotation has to copy it across itself.
void Transform::ClearScale() {
  if (!HasScale()) return;
  mu32_Flags &= ~kHasScale;
  m_ScaledMatrix.Copy(m_RotationMatrix);
}

// The 3x3 is taken as a rotation without normalising, so any scale in m would pass for rotation.
// The local copy lets m be one of this object's own matrices, which SetIdentity overwrites.
void Transform::SetFromRigidMatrix(const Matrix44& m) {
  const Matrix44 src = m;
  SetIdentity();
  Matrix44::SetRotationOnly(m_RotationMatrix, src);
  m_ScaledMatrix.Copy(m_RotationMatrix);
  m_Translation = src.GetTranslation();
}

// Keeps one scale factor per row; shear is lost, because the scaled block is rebuilt from s and
// the rotation alone. Flags other than kHasScale survive, unlike in SetFromRigidMatrix.
void Transform::SetFromMatrix(const Matrix44& a) {
  const Matrix44 src = a;
  Matrix44 q;
  float s[3];
  Matrix44::DecomposeRotationScale(q, s, src);
  ClearScale();
  Matrix44::SetRotationOnly(m_RotationMatrix, q);
  m_ScaledMatrix.Copy(m_RotationMatrix);
  m_Translation = src.GetTranslation();
  if (s[0] == 1.0f && s[1] == 1.0f && s[2] == 1.0f) return;
  // Factors this close to 1 count as no scale: 1.00005 is dropped, 1.001 is kept.
  if (std::fabs(s[0] - 1.0f) <= 1e-4f && std::fabs(s[1] - 1.0f) <= 1e-4f && std::fabs(s[2] - 1.0f) <= 1e-4f) return;
  mu32_Flags |= kHasScale;
  for (int i = 0; i < 3; ++i) m_ScaledMatrix.SetRow3(i, m_RotationMatrix.GetRow3(i) * s[i]);
}

// Keeps the full 3x3 stretch, so shear survives where SetFromMatrix would lose it. All old flags
// are cleared.
void Transform::SetFromMatrixWithShear(const Matrix44& a) {
  const Matrix44 src = a;
  Matrix44 stretch, q;
  float s[3];
  Matrix44::SplitRotationStretch(stretch, q, s, src);
  SetIdentity();
  Matrix44::SetRotationOnly(m_RotationMatrix, q);
  m_ScaledMatrix.Copy(m_RotationMatrix);
  m_Translation = src.GetTranslation();
  bool identity = true;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (std::fabs(stretch.m[i][j] - (i == j ? 1.0f : 0.0f)) > 1e-4f) identity = false;
  if (identity) {
    ClearScale();
    return;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      m_ScaledMatrix.m[i][j] = stretch.m[i][0] * m_RotationMatrix.m[0][j] + stretch.m[i][1] * m_RotationMatrix.m[1][j] +
                               stretch.m[i][2] * m_RotationMatrix.m[2][j];
  mu32_Flags |= kHasScale;
}

// Compares element by element with an absolute tolerance. Flags are not compared, so transforms
// that differ only there count as equal.
bool Transform::NearlyEqual(const Transform& a, const Transform& b, float tolerance) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      if (std::fabs(a.m_ScaledMatrix.m[i][j] - b.m_ScaledMatrix.m[i][j]) > tolerance) return false;
      if (std::fabs(a.m_RotationMatrix.m[i][j] - b.m_RotationMatrix.m[i][j]) > tolerance) return false;
    }
  for (int i = 0; i < 3; ++i)
    if (std::fabs(a.m_Translation[i] - b.m_Translation[i]) > tolerance) return false;
  return true;
}

// The limits are absolute. Floats from 1 upwards lie about 1.2e-7 or more apart, so neighbouring
// diagonal entries of that size must match exactly.
bool Transform::HasUniformScale() const {
  if (!HasScale()) return true;
  Matrix44 s;
  GetScaleMatrix(s);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (i != j && std::fabs(s.m[i][j]) > 1e-7f) return false;
  return std::fabs(s.m[0][0] - s.m[1][1]) <= 1e-7f && std::fabs(s.m[1][1] - s.m[2][2]) <= 1e-7f;
}

void Transform::SetRotationFromYZ(const Vector3& a, const Vector3& b) {
  Matrix44 r;
  Matrix44::FromYZ(r, a, b);
  SetRotationKeepScale(r);
}

// Turns row number kind towards target and keeps position and scale. A target at the current
// position, or a kind outside 0 to 2, changes nothing. For kind 0 from identity with the target
// along +Y, the rows become (0, 1, 0), (-1, 0, 0), (0, 0, 1).
void Transform::LookAt(const Vector3& target, int kind) {
  const Vector3 delta = target - m_Translation;
  if (delta.Length() == 0.0f) return;
  const Vector3 d = delta.Normalized();
  const Vector3 r0 = m_RotationMatrix.GetRow3(0), r1 = m_RotationMatrix.GetRow3(1), r2 = m_RotationMatrix.GetRow3(2);
  Matrix44 m;
  m.SetIdentity();
  switch (kind) {
    case 0: {
      // Within about 0.8 degrees of parallel the cross product is too short to normalise well, so
      // the old row 1, nearly perpendicular to d in that case, is used instead.
      const Vector3 n1 = (std::fabs(r2.Dot(d)) > 0.9999f ? r1 : r2.Cross(d)).Normalized();
      m.SetRow3(0, d);
      m.SetRow3(1, n1);
      m.SetRow3(2, d.Cross(n1).Normalized());
      break;
    }
    case 1: {
      const Vector3 n0 = (std::fabs(r2.Dot(d)) > 0.9999f ? r0 : d.Cross(r2)).Normalized();
      m.SetRow3(0, n0);
      m.SetRow3(1, d);
      m.SetRow3(2, n0.Cross(d).Normalized());
      break;
    }
    case 2: {
      const Vector3 n0 = (std::fabs(r1.Dot(d)) > 0.9999f ? r0 : r1.Cross(d)).Normalized();
      m.SetRow3(0, n0);
      m.SetRow3(1, d.Cross(n0).Normalized());
      m.SetRow3(2, d);
      break;
    }
    default:
      return;
  }
  SetRotationKeepScale(m);
}

// Row lengths alone decide whether anything is done. Row 0 then keeps its direction, and the old
// row 1 serves only for the length test, being rebuilt from rows 2 and 0.
void Transform::Orthonormalize(float tolerance) {
  const Vector3 r0 = m_RotationMatrix.GetRow3(0), r1 = m_RotationMatrix.GetRow3(1), r2 = m_RotationMatrix.GetRow3(2);
  if (std::fabs(r0.Length() - 1.0f) <= tolerance && std::fabs(r1.Length() - 1.0f) <= tolerance &&
      std::fabs(r2.Length() - 1.0f) <= tolerance)
    return;
  const Vector3 n0 = r0.Normalized();
  const Vector3 n1 = r2.Cross(n0).Normalized();
  const Vector3 n2 = n0.Cross(n1).Normalized();
  Matrix44 m;
  m.SetIdentity();
  m.SetRow3(0, n0);
  m.SetRow3(1, n1);
  m.SetRow3(2, n2);
  SetRotationKeepScale(m);
}

// v is a direction, so the translation plays no part. Without scale the rigid inverse is enough.
void Transform::InverseTransformVector(Vector3& out, const Transform& transform, const Vector3& v) {
  Matrix44 inverse;
  if (transform.HasScale()) {
    Matrix44 scaled;
    Matrix44::SetRotationOnly(scaled, transform.m_ScaledMatrix);
    inverse.InvertAffine(scaled);
  } else {
    inverse.SetInverseRigid(transform.m_RotationMatrix);
  }
  out = inverse.TransformVector(v);
}

// Replaces the current scale rather than adding to it, since it starts from the pure rotation:
// applying a scale of 2 twice still gives 2.
void Transform::ApplyScaleMatrix(const Matrix44& scale) {
  bool identity = true;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (std::fabs(scale.m[i][j] - (i == j ? 1.0f : 0.0f)) > 1e-4f) identity = false;
  if (identity) {
    ClearScale();
    return;
  }
  // scale may refer to m_ScaledMatrix, which the loop below overwrites.
  const Matrix44 s = scale;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      m_ScaledMatrix.m[i][j] =
          s.m[i][0] * m_RotationMatrix.m[0][j] + s.m[i][1] * m_RotationMatrix.m[1][j] + s.m[i][2] * m_RotationMatrix.m[2][j];
  mu32_Flags |= kHasScale;
}


// The stores come after the last read of src, so a transform can invert itself. With no rotation,
// a scale of 4 and translation (8, 0, 0), the determinant is 64, s0 is 16/64 = 0.25 along x, and
// the new translation is (-2, 0, 0).
void Transform::SetInverse(const Transform& src) {
  using namespace mth::simd;
  using namespace mth::simd::record;
  const uint32_t flags = src.mu32_Flags;
  // The transposed rotation; the zero fourth row clears the fourth lanes.
  __m128 r0 = Row(src.m_RotationMatrix, 0), r1 = Row(src.m_RotationMatrix, 1), r2 = Row(src.m_RotationMatrix, 2);
  __m128 r3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  __m128 s0 = r0, s1 = r1, s2 = r2;
  if ((flags & kHasScale) != 0) {
    // Cofactors: the columns of the adjugate are the cross products of the rows.
    const __m128 a0 = Xyz(Row(src.m_ScaledMatrix, 0)), a1 = Xyz(Row(src.m_ScaledMatrix, 1)),
                 a2 = Xyz(Row(src.m_ScaledMatrix, 2));
    __m128 c0 = Cross(a1, a2), c1 = Cross(a2, a0), c2 = Cross(a0, a1), c3 = _mm_setzero_ps();
    const __m128 d = _mm_mul_ps(a0, c0);
    const float det = _mm_cvtss_f32(_mm_add_ss(_mm_add_ss(d, Splat(d, 1)), Splat(d, 2)));
    // A scale that flattens an axis has no inverse; the scaled block becomes identity, so the
    // translation is simply negated.
    if (det == 0.0f) {
      s0 = _mm_setr_ps(1.0f, 0.0f, 0.0f, 0.0f);
      s1 = _mm_setr_ps(0.0f, 1.0f, 0.0f, 0.0f);
      s2 = _mm_setr_ps(0.0f, 0.0f, 1.0f, 0.0f);
    } else {
      _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
      const __m128 inv = _mm_set1_ps(1.0f / det);
      s0 = _mm_mul_ps(c0, inv);
      s1 = _mm_mul_ps(c1, inv);
      s2 = _mm_mul_ps(c2, inv);
    }
  }
  const __m128 t = _mm_mul_ps(TranslationTimesRows(src, s0, s1, s2), _mm_set1_ps(-1.0f));
  StoreBlock(m_RotationMatrix, r0, r1, r2);
  StoreBlock(m_ScaledMatrix, s0, s1, s2);
  StoreTranslation(*this, t, flags);
}

namespace mth::simd::record {
namespace {

bool DetectAvx() {
  // This runs during static initialisation, when the data behind __builtin_cpu_supports may not be
  // filled in yet.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}

// Two product rows side by side: the splats of a pair of left-hand rows
// (one per 128-bit half, an in-lane shuffle each) times right-hand rows
// loaded into both halves. Same terms in the same order as ProductRow.
__attribute__((target("avx"))) __m256 RowPairProduct(__m256 pair, const __m256 (&bRows)[3]) {
  __m256 r = _mm256_mul_ps(_mm256_permute_ps(pair, _MM_SHUFFLE(0, 0, 0, 0)), bRows[0]);
  r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_permute_ps(pair, _MM_SHUFFLE(1, 1, 1, 1)), bRows[1]));
  return _mm256_add_ps(r, _mm256_mul_ps(_mm256_permute_ps(pair, _MM_SHUFFLE(2, 2, 2, 2)), bRows[2]));
}

// v.x b0 + v.y b1 + v.z b2 in both halves, the splats loaded from memory.
__attribute__((target("avx"))) __m256 BroadcastRowProduct(const float* v, const __m256 (&bRows)[3]) {
  __m256 r = _mm256_mul_ps(_mm256_broadcast_ss(&v[0]), bRows[0]);
  r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_broadcast_ss(&v[1]), bRows[1]));
  return _mm256_add_ps(r, _mm256_mul_ps(_mm256_broadcast_ss(&v[2]), bRows[2]));
}

// BroadcastRowProduct four wide against a block's rows read from memory.
__attribute__((target("avx"))) __m128 BroadcastRowProductFour(const float* v, const Matrix44& m) {
  __m128 r = _mm_mul_ps(_mm_broadcast_ss(&v[0]), Row(m, 0));
  r = _mm_add_ps(r, _mm_mul_ps(_mm_broadcast_ss(&v[1]), Row(m, 1)));
  return _mm_add_ps(r, _mm_mul_ps(_mm_broadcast_ss(&v[2]), Row(m, 2)));
}

__attribute__((target("avx"))) void BroadcastRows(const Matrix44& m, __m256 (&rows)[3]) {
  for (int k = 0; k < 3; ++k) rows[k] = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(m.m[k]));
}

}  // namespace

// Reads as false until this initialiser has run, which matters to static initialisers in other
// files.
const bool g_ProductAvx = DetectAvx();

void ProductSse2Call(Transform& out, const Transform& a, const Transform& b) { ProductSse2(out, a, b); }

// Seven product rows fill four eight-wide registers: rotation rows 0 and 1;
// rotation row 2; scaled rows 0 and 1; scaled row 2 beside the translation
// (both against b's scaled rows). Without a scale flag the scaled block is
// the rotation's and the translation is made four wide alone. Rows 2 and 3
// of a block go out as one store: row 2 with its fourth lane cleared, then
// (0, 0, 0, 1), blended in.
__attribute__((target("avx"))) void ProductAvx(Transform& out, const Transform& a, const Transform& b) {
  // One scaled operand makes the result scaled. The other can still supply its scaled block, which
  // equals its rotation.
  const uint32_t flags = a.mu32_Flags | b.mu32_Flags;
  const __m256 mask = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0));
  const __m256 lastRow = _mm256_setr_ps(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
  constexpr int kRow2Lanes = 0x07;  // lanes kept from the product, the rest from lastRow
  __m256 rb[3];
  BroadcastRows(b.m_RotationMatrix, rb);
  const __m256 r01 = _mm256_and_ps(RowPairProduct(_mm256_loadu_ps(a.m_RotationMatrix.m[0]), rb), mask);
  const __m256 r23 = _mm256_blend_ps(lastRow, BroadcastRowProduct(a.m_RotationMatrix.m[2], rb), kRow2Lanes);
  // The 16-byte load also takes in the four bytes after z; the mask keeps them out of the sum.
  const __m128 bt = _mm_and_ps(_mm_load_ps(&b.m_Translation.x), _mm256_castps256_ps128(mask));
  __m256 s01 = r01, s23 = r23;
  __m128 t;
  if ((flags & Transform::kHasScale) != 0) {
    __m256 sb[3];
    BroadcastRows(b.m_ScaledMatrix, sb);
    // a's translation rides in the upper half as a fourth row. Its last lane may hold anything,
    // since RowPairProduct uses only lanes 0 to 2. With a at (3, 0, 0), b scaled by 2 and at (1,
    // 0, 0), t.x is 3 * 2 + 1 = 7.
    const __m256 s2t = RowPairProduct(
        _mm256_insertf128_ps(_mm256_castps128_ps256(Row(a.m_ScaledMatrix, 2)), _mm_load_ps(&a.m_Translation.x), 1), sb);
    t = _mm_add_ps(_mm256_extractf128_ps(s2t, 1), bt);
    s01 = _mm256_and_ps(RowPairProduct(_mm256_loadu_ps(a.m_ScaledMatrix.m[0]), sb), mask);
    s23 = _mm256_blend_ps(lastRow, s2t, kRow2Lanes);
  } else {
    t = _mm_add_ps(BroadcastRowProductFour(&a.m_Translation.x, b.m_ScaledMatrix), bt);
  }
  // Both operands have been read by now, so out may be a or b.
  _mm256_storeu_ps(out.m_ScaledMatrix.m[0], s01);
  _mm256_storeu_ps(out.m_ScaledMatrix.m[2], s23);
  _mm256_storeu_ps(out.m_RotationMatrix.m[0], r01);
  _mm256_storeu_ps(out.m_RotationMatrix.m[2], r23);
  StoreTranslation(out, t, flags);
}

}  // namespace mth::simd::record

// Reads 36 words: the scaled matrix, the rotation, three translation floats and the flags. swap
// reverses the bytes of each word for data of the other byte order. bytes needs no alignment, and
// on failure the object is unchanged.
bool Transform::ReadStored(const uint8_t* bytes, size_t size, bool swap) {
  if (bytes == nullptr || size < kStoredSize) return false;
  uint32_t words[kStoredSize / 4];
  std::memcpy(words, bytes, kStoredSize);
  if (swap)
    for (uint32_t& w : words) w = __builtin_bswap32(w);
  Transform t;
  std::memcpy(&t.m_ScaledMatrix.m[0][0], &words[0], 64);
  std::memcpy(&t.m_RotationMatrix.m[0][0], &words[16], 64);
  std::memcpy(&t.m_Translation.x, &words[32], 4);
  std::memcpy(&t.m_Translation.y, &words[33], 4);
  std::memcpy(&t.m_Translation.z, &words[34], 4);
  t.mu32_Flags = words[35];
  // Restores the rule that unscaled blocks are equal, whatever the stored scaled block held.
  if (!t.HasScale()) t.m_ScaledMatrix.Copy(t.m_RotationMatrix);
  *this = t;
  return true;
}
