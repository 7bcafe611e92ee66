/*
 * Builds rotations, inverts rigid transforms and checks them. Vectors are rows multiplied from the
 * left, so each rotation row is the image of one axis.
 */
#include "runtime/physvector.h"

#include <cmath>

namespace motion {

// The axis must have unit length. A quarter turn about z gives s = w = 0.7071, so row 0 becomes
// (0, 1, 0): x turns to y.
PhysMatrix33 PhysMatrix33::SetAxisAngle(const PhysVector4& axis, float angle) {
  const float s = std::sin(angle * 0.5f);
  const float w = std::cos(angle * 0.5f);
  const float x = axis.X() * s;
  const float y = axis.Y() * s;
  const float z = axis.Z() * s;
  PhysMatrix33 m;
  m.row[0] = PhysVector4::Make(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y), 0.0f);
  m.row[1] = PhysVector4::Make(2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x), 0.0f);
  m.row[2] = PhysVector4::Make(2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y), 0.0f);
  return m;
}

PhysTransform PhysTransform::InverseRigid(const PhysTransform& in) {
  PhysTransform out;
  for (int i = 0; i < 3; ++i) {
    out.row[i] = PhysVector4::Make(in.row[0].Lane(i), in.row[1].Lane(i), in.row[2].Lane(i), 0.0f);
  }
  const PhysVector4& t = in.row[3];
  // With that quarter turn and t = (5, 0, 0), the row is (0, 5, 0), which brings the point t back
  // to the origin.
  out.row[3] = PhysVector4::Make(-PhysVector4::Dot3(t, in.row[0]).X(), -PhysVector4::Dot3(t, in.row[1]).X(),
                                 -PhysVector4::Dot3(t, in.row[2]).X(), 0.0f);
  return out;
}

bool PhysTransform::IsRotationFinite() const {
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(row[i].Lane(k))) return false;
    }
  }
  return true;
}

bool PhysTransform::IsValid() const {
  if (!IsRotationFinite()) return false;
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(row[3].Lane(k))) return false;
  }
  for (int i = 0; i < 3; ++i) {
    const float squared = row[i].Lane(0) * row[i].Lane(0) + row[i].Lane(1) * row[i].Lane(1) +
                          row[i].Lane(2) * row[i].Lane(2);
    // Written as a negated <= so that a NaN fails too. The limit is on the square: a length of
    // 1.0001 gives about 1.0002 and is refused.
    if (!(std::fabs(squared - 1.0f) <= 1e-4f)) return false;
  }
  // Matching the unit row 0 also forces rows 1 and 2 to be perpendicular, within the tolerance. A
  // mirrored frame gives the opposite sign and fails.
  const PhysVector4 cross = PhysVector4::Cross3(row[1], row[2]);
  for (int k = 0; k < 3; ++k) {
    if (!(std::fabs(cross.Lane(k) - row[0].Lane(k)) <= 1e-4f)) return false;
  }
  return true;
}

}  // namespace motion
