#pragma once
// A world object's transform record: the scaled matrix (its 3x3 is rotation
// times scale), the pure rotation, the translation and flags.
#include <cstddef>
#include <cstdint>

#include "kernel/math/matrix44.h"
#include "kernel/math/simd.h"

class Transform {
 public:
  // The scaled matrix differs from the rotation.
  static constexpr uint32_t kHasScale = 0x1;

  Transform() { SetIdentity(); }
  Transform(const Transform&) = default;
  Transform& operator=(const Transform&) = default;

  void SetIdentity();
  bool HasScale() const { return (mu32_Flags & kHasScale) != 0; }

  // The scale part (scaled 3x3 times the transposed rotation, no
  // translation) with the scale flag, else the identity.
  void GetScaleMatrix(mth::Matrix44& out) const;
  void GetMatrix(mth::Matrix44& out) const;
  void GetRotationMatrix(mth::Matrix44& out) const;
  // Sets the rotation from a 3x3 block, keeping the scale.
  void SetRotationKeepScale(const mth::Matrix44& rotation);
  // With the scale flag: clears it and copies the rotation over the scaled matrix.
  void ClearScale();

  void SetFromRigidMatrix(const mth::Matrix44& m);
  void SetFromMatrix(const mth::Matrix44& a);
  void SetFromMatrixWithShear(const mth::Matrix44& a);
  static bool NearlyEqual(const Transform& a, const Transform& b, float tolerance);
  bool HasUniformScale() const;
  void SetRotationFromYZ(const mth::Vector3& a, const mth::Vector3& b);
  // Aims row 0, 1 or 2 (kind) at the target; nothing at the own position.
  void LookAt(const mth::Vector3& target, int kind);
  void Orthonormalize(float tolerance);
  // A scale matrix within 1e-4 of the identity clears the scale; any other
  // sets the scaled 3x3 to scale x rotation and the scale flag.
  void ApplyScaleMatrix(const mth::Matrix44& scale);
  // this = a x b (row vectors: a's frame placed in b's). Scale flags are
  // ORed; a or b may be this. The processor check is inline (it sits in
  // per-object hot loops); both forms are called out of line, so a loop
  // keeps none of the four-wide form's constants in registers.
  inline void SetProduct(const Transform& a, const Transform& b);
  // Transposed rotation, inverted translation; with a scale the scaled 3x3 is
  // inverted by cofactors (identity for a zero determinant). src may be this.
  void SetInverse(const Transform& src);
  // The stored record: scaled matrix, rotation matrix (16 floats each),
  // translation (3 floats), flags; 32-bit words, swapped when asked.
  static constexpr size_t kStoredSize = 144;
  bool ReadStored(const uint8_t* bytes, size_t size, bool swap);
  static void InverseTransformVector(mth::Vector3& out, const Transform& transform, const mth::Vector3& v);

  mth::Matrix44 m_ScaledMatrix;
  mth::Matrix44 m_RotationMatrix;
  mth::Vector3 m_Translation;
  uint32_t mu32_Flags;
};

namespace mth {
// The identity transform, reset by InitTables.
extern Transform g_IdentityTransform;
}  // namespace mth

// Four-wide access to a record for the product (below) and the inverse. Both
// read every input before the first store, so a, b or src may be the result,
// and add their terms in Matrix44's scalar order, so results keep their bits.
namespace mth::simd::record {

// Rows 0 to 2 of a 3x3 block (fourth lanes cleared), row 3 (0, 0, 0, 1).
inline void StoreBlock(Matrix44& out, __m128 r0, __m128 r1, __m128 r2) {
  _mm_store_ps(out.m[0], Xyz(r0));
  _mm_store_ps(out.m[1], Xyz(r1));
  _mm_store_ps(out.m[2], Xyz(r2));
  _mm_store_ps(out.m[3], _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
}

// The translation and the flags fill the record's last 16 bytes, so the
// translation moves as one four-wide load or store.
static_assert(offsetof(Transform, m_Translation) % 16 == 0 &&
              offsetof(Transform, mu32_Flags) == offsetof(Transform, m_Translation) + 12);

// (x, y, z, 0) of a record's translation.
inline __m128 LoadTranslation(const Transform& t) { return Xyz(_mm_load_ps(&t.m_Translation.x)); }

// v.x r0 + v.y r1 + v.z r2 for v a record's translation: a direction through
// a 3x3 block given by rows (the flags in the fourth lane are never read).
inline __m128 TranslationTimesRows(const Transform& t, __m128 r0, __m128 r1, __m128 r2) {
  const __m128 v = _mm_load_ps(&t.m_Translation.x);
  __m128 r = _mm_mul_ps(SplatLane<0>(v), r0);
  r = _mm_add_ps(r, _mm_mul_ps(SplatLane<1>(v), r1));
  return _mm_add_ps(r, _mm_mul_ps(SplatLane<2>(v), r2));
}

// Writes the translation, then the flags over the fourth lane.
inline void StoreTranslation(Transform& t, __m128 v, uint32_t flags) {
  _mm_store_ps(&t.m_Translation.x, v);
  t.mu32_Flags = flags;
}

// The product four wide with SSE2 only (any x86-64).
inline void ProductSse2(Transform& out, const Transform& a, const Transform& b) {
  const uint32_t flags = a.mu32_Flags | b.mu32_Flags;
  const bool scaled = (flags & Transform::kHasScale) != 0;
  const __m128 zero = _mm_setzero_ps();
  const __m128 br0 = Row(b.m_RotationMatrix, 0), br1 = Row(b.m_RotationMatrix, 1), br2 = Row(b.m_RotationMatrix, 2);
  const __m128 r0 = ProductRow(Row(a.m_RotationMatrix, 0), br0, br1, br2, zero, false);
  const __m128 r1 = ProductRow(Row(a.m_RotationMatrix, 1), br0, br1, br2, zero, false);
  const __m128 r2 = ProductRow(Row(a.m_RotationMatrix, 2), br0, br1, br2, zero, false);
  const __m128 bs0 = Row(b.m_ScaledMatrix, 0), bs1 = Row(b.m_ScaledMatrix, 1), bs2 = Row(b.m_ScaledMatrix, 2);
  const __m128 t = _mm_add_ps(TranslationTimesRows(a, bs0, bs1, bs2), LoadTranslation(b));
  __m128 s0 = r0, s1 = r1, s2 = r2;
  if (scaled) {
    s0 = ProductRow(Row(a.m_ScaledMatrix, 0), bs0, bs1, bs2, zero, false);
    s1 = ProductRow(Row(a.m_ScaledMatrix, 1), bs0, bs1, bs2, zero, false);
    s2 = ProductRow(Row(a.m_ScaledMatrix, 2), bs0, bs1, bs2, zero, false);
  }
  StoreBlock(out.m_RotationMatrix, r0, r1, r2);
  StoreBlock(out.m_ScaledMatrix, s0, s1, s2);
  StoreTranslation(out, t, flags);
}

// The same product eight wide, two product rows to a register, for
// processors with AVX; same operations per lane, so same bits.
void ProductAvx(Transform& out, const Transform& a, const Transform& b);

// ProductSse2 out of line, the form SetProduct calls without AVX.
void ProductSse2Call(Transform& out, const Transform& a, const Transform& b);

// Whether the processor runs ProductAvx; false until static start-up sets
// it, which only means the SSE2 form runs before.
extern const bool g_ProductAvx;

}  // namespace mth::simd::record

inline void Transform::SetProduct(const Transform& a, const Transform& b) {
  using namespace mth::simd::record;
  if (g_ProductAvx)
    ProductAvx(*this, a, b);
  else
    ProductSse2Call(*this, a, b);
}
