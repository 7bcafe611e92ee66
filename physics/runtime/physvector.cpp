#include "runtime/physvector.h"

#include <cmath>

namespace motion {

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
  out.row[3] = PhysVector4::Make(-PhysVector4::Dot3(t, in.row[0]).X(), -PhysVector4::Dot3(t, in.row[1]).X(),
                                 -PhysVector4::Dot3(t, in.row[2]).X(), 0.0f);
  return out;
}

}  // namespace motion
