/*
 * Builds, checks and copies the descriptions queries are made from. Constructors store what they
 * are given without judging it; a caller that wants to know whether the values are usable asks
 * IsValid. Cast bounds are stored, not worked out on demand, so code that changes a centre,
 * radius, axis, extent or transform in place must call ComputeBounds before the bounds are read
 * again. An overlap description takes its bounds from a shape's own ComputeAabb under the
 * transform instead.
 */
#include "collision/query/querydesc.h"

#include <cmath>
#include <cstring>

namespace motion {

namespace {

bool Finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

bool UnitLength(const float v[3]) {
  // The tolerance is on the squared length, about 5e-5 on the length itself: 1.00004 passes (8e-5
  // over), 1.0001 does not (2e-4 over). NaN fails the comparison, so directions need no separate
  // finite check.
  return std::fabs(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] - 1.0f) <= 1e-4f;
}

// A unit direction and a positive length (false for NaN).
bool ValidCast(const float direction[3], float length) { return UnitLength(direction) && length > 0.0f; }

void CentredBounds(float bounds[6], const float centre[3], const float half[3]) {
  for (int i = 0; i < 3; ++i) {
    bounds[i] = centre[i] - half[i];
    bounds[3 + i] = centre[i] + half[i];
  }
}

void Copy3(float out[3], const float in[3]) { std::memcpy(out, in, 3 * sizeof(float)); }

void Zero3(float v[3]) { v[0] = v[1] = v[2] = 0.0f; }

void Zero6(float v[6]) {
  for (int i = 0; i < 6; ++i) v[i] = 0.0f;
}

}  // namespace

RayCastDesc::RayCastDesc() : QueryDesc(kQueryRayCast), length(0.0f) {
  Zero3(direction);
  Zero3(origin);
}

RayCastDesc::RayCastDesc(const float origin_[3], const float direction_[3], float length_)
    : QueryDesc(kQueryRayCast), length(length_) {
  Copy3(direction, direction_);
  Copy3(origin, origin_);
}

bool RayCastDesc::IsValid() const { return Finite3(origin) && ValidCast(direction, length); }

SphereCastDesc::SphereCastDesc() : QueryDesc(kQuerySphereCast), length(0.0f), radius(0.0f) {
  Zero3(direction);
  Zero3(centre);
  Zero6(bounds);
}

SphereCastDesc::SphereCastDesc(const float centre_[3], float radius_, const float direction_[3], float length_)
    : QueryDesc(kQuerySphereCast), length(length_), radius(radius_) {
  Copy3(direction, direction_);
  Copy3(centre, centre_);
  ComputeBounds();
}

void SphereCastDesc::ComputeBounds() {
  const float half[3] = {radius, radius, radius};
  CentredBounds(bounds, centre, half);
}

bool SphereCastDesc::IsValid() const { return ValidCast(direction, length) && Finite3(centre) && radius > 0.0f; }

CapsuleCastDesc::CapsuleCastDesc() : QueryDesc(kQueryCapsuleCast), length(0.0f), halfHeight(0.0f), radius(0.0f) {
  Zero3(direction);
  Zero3(centre);
  Zero3(axis);
  Zero6(bounds);
}

CapsuleCastDesc::CapsuleCastDesc(const float centre_[3], const float axis_[3], float halfHeight_, float radius_,
                                 const float direction_[3], float length_)
    : QueryDesc(kQueryCapsuleCast), length(length_), halfHeight(halfHeight_), radius(radius_) {
  Copy3(direction, direction_);
  Copy3(centre, centre_);
  Copy3(axis, axis_);
  ComputeBounds();
}

void CapsuleCastDesc::ComputeBounds() {
  float half[3];
  // The axis reaches |axis| * halfHeight each way and the radius is added on every side: axis
  // (0.6, 0.8, 0), half height 5 and radius 1 give (4, 5, 1).
  for (int i = 0; i < 3; ++i) half[i] = std::fabs(axis[i] * halfHeight) + radius;
  CentredBounds(bounds, centre, half);
}

bool CapsuleCastDesc::IsValid() const {
  return ValidCast(direction, length) && Finite3(centre) && Finite3(axis) && UnitLength(axis) && radius > 0.0f &&
         halfHeight > 0.0f;
}

BoxCastDesc::BoxCastDesc() : QueryDesc(kQueryBoxCast), length(0.0f), transform(PhysTransform::Identity()) {
  Zero3(direction);
  Zero3(halfExtents);
  Zero6(bounds);
}

BoxCastDesc::BoxCastDesc(const PhysTransform& transform_, const float halfExtents_[3], const float direction_[3],
                         float length_)
    : QueryDesc(kQueryBoxCast), length(length_) {
  Copy3(direction, direction_);
  // All four rows are set here, which is why the initialiser list leaves the transform out. The w
  // lanes of the given rows are not taken over.
  for (int i = 0; i < 4; ++i) transform.row[i] = PhysVector4::ClearW(transform_.row[i]);
  Copy3(halfExtents, halfExtents_);
  ComputeBounds();
}

void BoxCastDesc::ComputeBounds() {
  float half[3];
  for (int i = 0; i < 3; ++i) {
    // Each box axis adds its absolute share along the world axis. A cube of half extent 1 turned
    // 45 degrees about z gives 0.707 + 0.707 = 1.414 in x and y, and 1 in z.
    half[i] = std::fabs(transform.row[0].Lane(i)) * halfExtents[0] +
              std::fabs(transform.row[1].Lane(i)) * halfExtents[1] +
              std::fabs(transform.row[2].Lane(i)) * halfExtents[2];
  }
  float centre[3];
  Centre(centre);
  CentredBounds(bounds, centre, half);
}

bool BoxCastDesc::IsValid() const {
  if (!transform.IsValid() || !ValidCast(direction, length)) return false;
  for (float h : halfExtents) {
    if (!std::isfinite(h) || !(h > 0.0f)) return false;
  }
  return true;
}

ShapeOverlapDesc::ShapeOverlapDesc()
    : QueryDesc(kQueryShapeOverlap),
      selected(kNone),
      sphere(1.0f),
      box(1.0f, 1.0f, 1.0f),
      capsule(1.0f, 1.0f),
      transform(PhysTransform::Identity()) {
  // The other constructors delegate to this one, so a description has its materials dropped before
  // any given dimension is set.
  DropMaterials();
  Zero6(bounds);
}

ShapeOverlapDesc::ShapeOverlapDesc(const float centre[3], float radius) : ShapeOverlapDesc() {
  selected = kSphere;
  sphere.m_radius = radius;
  transform.row[3] = PhysVector4::Make(centre[0], centre[1], centre[2], 0.0f);
  // Radius and position must be set first, since the bounds are worked out from both. Rows 0 to 2
  // stay the identity from the delegated constructor.
  sphere.ComputeAabb(bounds, transform);
}

ShapeOverlapDesc::ShapeOverlapDesc(const float halfExtents[3], const PhysTransform& transform_) : ShapeOverlapDesc() {
  selected = kBox;
  Copy3(box.m_halfExtents, halfExtents);
  for (int i = 0; i < 4; ++i) transform.row[i] = PhysVector4::ClearW(transform_.row[i]);
  box.ComputeAabb(bounds, transform);
}

ShapeOverlapDesc::ShapeOverlapDesc(const float centre[3], const float axis[3], float halfHeight, float radius)
    : ShapeOverlapDesc() {
  selected = kCapsule;
  capsule.m_halfHeight = halfHeight;
  capsule.m_radius = radius;
  // Row 0: a unit vector across the axis, made by zeroing one component of
  // the axis and swapping the other two.
  const float x = axis[0], y = axis[1], z = axis[2];
  PhysVector4 r0;
  // The component zeroed is no larger in magnitude than the other two, so r0 cannot vanish for a
  // non-zero axis. Axis (0, 1, 0) takes the last branch and gives (0, 0, -1); row 2 then becomes
  // (0, 0, -1) x (0, 1, 0) = (1, 0, 0).
  if (std::fabs(x) > std::fabs(y)) {
    r0 = std::fabs(y) > std::fabs(z) ? PhysVector4::Make(y, -x, 0, 0) : PhysVector4::Make(z, 0, -x, 0);
  } else {
    r0 = std::fabs(x) > std::fabs(z) ? PhysVector4::Make(y, -x, 0, 0) : PhysVector4::Make(0, z, -y, 0);
  }
  PhysVector4::Normalize3InPlace(r0);
  transform.row[0] = PhysVector4::ClearW(r0);
  transform.row[1] = PhysVector4::Make(x, y, z, 0);
  transform.row[2] = PhysVector4::ClearW(PhysVector4::Cross3(transform.row[0], transform.row[1]));
  transform.row[3] = PhysVector4::Make(centre[0], centre[1], centre[2], 0);
  capsule.ComputeAabb(bounds, transform);
}

ShapeOverlapDesc::ShapeOverlapDesc(const ShapeOverlapDesc& other) : ShapeOverlapDesc() { CopyFrom(other); }

ShapeOverlapDesc& ShapeOverlapDesc::operator=(const ShapeOverlapDesc& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

// Copies dimensions one by one and never assigns the shape objects, so this description's shapes
// keep the material-free state the constructor gave them.
void ShapeOverlapDesc::CopyFrom(const ShapeOverlapDesc& other) {
  type = other.type;
  selected = other.selected;
  sphere.m_radius = other.sphere.m_radius;
  Copy3(box.m_halfExtents, other.box.m_halfExtents);
  capsule.m_halfHeight = other.capsule.m_halfHeight;
  capsule.m_radius = other.capsule.m_radius;
  transform = other.transform;
  std::memcpy(bounds, other.bounds, sizeof bounds);
}

void ShapeOverlapDesc::DropMaterials() {
  sphere.DropMaterial();
  box.DropMaterial();
  capsule.DropMaterial();
}

bool ShapeOverlapDesc::SetFromBodyPart(const Shape& shape, const PhysTransform& partTransform) {
  for (int i = 0; i < 4; ++i) transform.row[i] = PhysVector4::ClearW(partTransform.row[i]);
  switch (shape.ClassId()) {
    case kShapeSphere:
      selected = kSphere;
      sphere.m_radius = static_cast<const SphereShape&>(shape).m_radius;
      break;
    case kShapeBox:
      selected = kBox;
      Copy3(box.m_halfExtents, static_cast<const BoxShape&>(shape).m_halfExtents);
      break;
    case kShapeCapsule:
      selected = kCapsule;
      capsule.m_halfHeight = static_cast<const CapsuleShape&>(shape).m_halfHeight;
      capsule.m_radius = static_cast<const CapsuleShape&>(shape).m_radius;
      break;
    default:
      selected = kNone;
      break;
  }
  // The bounds come from the part's shape and not from the selected primitive, so they are filled
  // even when nothing was selected and false is returned.
  shape.ComputeAabb(bounds, transform);
  return selected != kNone;
}

// The pointer leads into this object, so it is good only while the description lives, and a later
// selection does not redirect it.
const ConvexShapeBase* ShapeOverlapDesc::SelectedShape() const {
  switch (selected) {
    case kSphere: return &sphere;
    case kBox: return &box;
    case kCapsule: return &capsule;
    default: return nullptr;
  }
}

}  // namespace motion
