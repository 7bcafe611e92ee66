// Where an event zone lies in the world: its reference frame, centre,
// corners, bounding sphere, the point three fractions select in it and
// whether it contains a position.
#include <cmath>

#include "modifiers/modifier_zde.h"
#include "world/gao.h"

namespace {

using mth::Matrix44;
using mth::Vector3;

// A zone without an owner gets the identity, so its local coordinates then count as world
// coordinates.
const Transform& OwnerTransform(Modifier_ZDE& zone) {
  Gao* owner = zone.GetOwnerGao();
  return owner != nullptr ? owner->GetGlobalMatrix() : mth::g_IdentityTransform;
}

// Reads just the diagonal of the scale matrix, one factor per axis.
Vector3 ScaleDiagonal(const Transform& t) {
  Matrix44 scale;
  t.GetScaleMatrix(scale);
  return Vector3(scale.m[0][0], scale.m[1][1], scale.m[2][2]);
}

// A fraction of 1 selects first and 0 selects second, separately on each axis. With first.x = -2,
// second.x = 6 and fx = 0.25 the result is 0.75 * 6 + 0.25 * -2 = 4.
Vector3 Mix(const Vector3& first, const Vector3& second, float fx, float fy, float fz) {
  return Vector3((1.0f - fx) * second.x + fx * first.x, (1.0f - fy) * second.y + fy * first.y,
                 (1.0f - fz) * second.z + fz * first.z);
}

// The corners may come in either order, as a negative scale swaps them: corners 1 and 3 scaled by
// -1 become -1 and -3. Points on a face count as inside.
bool Between(const Vector3& p, const Vector3& a, const Vector3& b) {
  for (int i = 0; i < 3; ++i)
    if (p[i] < std::fmin(a[i], b[i]) || p[i] > std::fmax(a[i], b[i])) return false;
  return true;
}

}  // namespace

// Refreshes m_ZoneTransform from the owner at each call and returns a reference to it, so a later
// call can change what an earlier caller holds. World boxes and free boxes follow the owner's
// position but keep their own rotation and scale; other shapes take the owner's whole transform.
// Without an owner the stored transform is returned as it is.
const Transform& Modifier_ZDE::GetTransform() {
  if (GetOwnerGao() == nullptr) return m_ZoneTransform;
  const Transform& owner = OwnerTransform(*this);
  if (mu8_ShapeType == kWorldBox || mu8_ShapeType == kFreeBox)
    m_ZoneTransform.m_Translation = owner.m_Translation;
  else
    m_ZoneTransform = owner;
  return m_ZoneTransform;
}

// Leaves the output untouched for shapes other than the free box, so the caller has to fill it
// beforehand.
void Modifier_ZDE::CopyTransformTo(Transform* out) const {
  if (out != nullptr && mu8_ShapeType == kFreeBox) *out = m_ZoneTransform;
}

// The point is input as well as output: if the type is neither kNoShape nor accepted by IsShape,
// the caller's value is taken as the local point and transformed. For kNoShape the result is the
// origin of the zone's frame.
void Modifier_ZDE::GetWorldCenter(Vector3* point) {
  if (mu8_ShapeType == kNoShape)
    *point = Vector3();
  else if (IsShape(mu8_ShapeType))
    *point = m_Shape.t_Center;
  const Transform& t = GetTransform();
  // A rigid frame turns and moves the centre but leaves the owner's scale out of it.
  if (mu8_Flags & kRigidFrame)
    *point = t.m_RotationMatrix.TransformVector(*point) + OwnerTransform(*this).m_Translation;
  else
    *point = t.m_ScaledMatrix.TransformVector(*point) + t.m_Translation;
}

// The stored minimum and maximum are offsets from the centre, and the scale applies to their sums.
// With centre 1, offsets -2 and 2 and a scale of 3, the corners -1 and 3 become -3 and 9.
void Modifier_ZDE::GetScaledCorners(Vector3* first, Vector3* second) {
  *first = m_Shape.t_Center + m_Shape.t_Min;
  *second = m_Shape.t_Center + m_Shape.t_Max;
  const Transform& owner = OwnerTransform(*this);
  if (!owner.HasScale() || (mu8_Flags & kRigidFrame)) return;
  const Vector3 s = ScaleDiagonal(owner);
  for (int i = 0; i < 3; ++i) {
    (*first)[i] *= s[i];
    (*second)[i] *= s[i];
  }
}

// Works from the owner's transform directly and takes t_Min.x as the radius, so the result is
// meaningful just for a sphere zone.
void Modifier_ZDE::GetBoundingSphere(ZoneSphere* out) {
  const Transform& owner = OwnerTransform(*this);
  if (!owner.HasScale() || (mu8_Flags & kRigidFrame)) {
    out->t_Center = owner.m_RotationMatrix.TransformVector(m_Shape.t_Center) + owner.m_Translation;
    out->mf_Radius = m_Shape.t_Min.x;
    return;
  }
  out->t_Center = owner.m_ScaledMatrix.TransformVector(m_Shape.t_Center) + owner.m_Translation;
  // A sphere has one radius, so under uneven scale the largest factor is used: radius 2 with scale
  // (1, 3, 2) gives 6.
  const Vector3 s = ScaleDiagonal(owner);
  out->mf_Radius = m_Shape.t_Min.x * mth::MaxOf3(s.x, s.y, s.z);
}

bool Modifier_ZDE::GetPointAt(Vector3* out, float fx, float fy, float fz) {
  if (mu8_ShapeType == kSphere) {
    ZoneSphere sphere;
    GetBoundingSphere(&sphere);
    // Two full-turn angles give a direction of length 1, and d is the distance along it, so fz = 0
    // is the centre and fz = 1 the surface. Fractions (0, 0, 1) give the centre moved by the
    // radius along y.
    const float theta = 6.2831855f * fx, phi = 6.2831855f * fy, d = fz * sphere.mf_Radius;
    *out = sphere.t_Center + Vector3(std::sin(theta) * d * std::cos(phi), std::cos(theta) * d * std::cos(phi),
                                     std::sin(phi) * d);
    return true;
  }
  if (!IsShape(mu8_ShapeType)) return false;
  Vector3 first, second;
  GetScaledCorners(&first, &second);
  // A world box ignores the owner's rotation, so its corners are just shifted by the owner's
  // position.
  if (mu8_ShapeType == kWorldBox) {
    const Vector3 position = OwnerTransform(*this).m_Translation;
    *out = Mix(first + position, second + position, fx, fy, fz);
    return true;
  }
  const Vector3 q = Mix(first, second, fx, fy, fz);
  const Transform& shape = GetTransform();
  const Matrix44& m = (mu8_Flags & kRigidFrame) ? shape.m_RotationMatrix : shape.m_ScaledMatrix;
  *out = m.TransformVector(q) + shape.m_Translation;
  return true;
}

// Returns false while the zone is off or has no shape in the physics world, whatever the geometry
// says.
bool Modifier_ZDE::OverlapBvPos(const Vector3& position) {
  // The volume's own test: its applied shape where the zone is now (the
  // body carries no scale, the zone's geometry does).
  if (GetLiveBody() == nullptr || !IsShape(mu8_ShapeType)) return false;
  if (mu8_ShapeType == kSphere) {
    ZoneSphere sphere;
    GetBoundingSphere(&sphere);
    // Comparing squares avoids a square root, and a position exactly on the surface counts as
    // inside.
    return (position - sphere.t_Center).LengthSquared() <= sphere.mf_Radius * sphere.mf_Radius;
  }
  Vector3 first, second;
  GetScaledCorners(&first, &second);
  if (mu8_ShapeType == kWorldBox) return Between(position - OwnerTransform(*this).m_Translation, first, second);
  // The position taken back through the mapping the box's points go out by.
  const Transform& shape = GetTransform();
  Matrix44 inverse;
  if (mu8_Flags & kRigidFrame)
    inverse.SetInverseRigid(shape.m_RotationMatrix);
  else
    inverse.InvertAffine(shape.m_ScaledMatrix);
  return Between(inverse.TransformVector(position - shape.m_Translation), first, second);
}

// --- The zones of the sound kits -------------------------------------------

com::ClassDescriptor g_ZonesDescriptor = com::MakeDescriptor<ZoneServices>("modifiers::Zones");

bool ZoneServices::OverlapBvPos(Modifier* zone, const float position[3]) {
  Modifier_ZDE* zde = Modifier::As<Modifier_ZDE>(zone);
  return zde != nullptr && zde->OverlapBvPos(Vector3(position[0], position[1], position[2]));
}

// On failure, for a modifier that is not a zone or a zone without a usable shape, out keeps its
// old contents.
bool ZoneServices::GetPointAt(Modifier* zone, float out[3], float fx, float fy, float fz) {
  Modifier_ZDE* zde = Modifier::As<Modifier_ZDE>(zone);
  Vector3 point;
  if (zde == nullptr || !zde->GetPointAt(&point, fx, fy, fz)) return false;
  out[0] = point.x;
  out[1] = point.y;
  out[2] = point.z;
  return true;
}
