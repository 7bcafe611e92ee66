#pragma once
// A world object's transform record: the scaled matrix (its 3x3 is rotation
// times scale), the pure rotation, the translation and flags.
#include <cstddef>
#include <cstdint>

#include "kernel/math/matrix44.h"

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
  // ORed; a or b may be this.
  void SetProduct(const Transform& a, const Transform& b);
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
