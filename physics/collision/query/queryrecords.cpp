/*
 * Fills the cast and contact descriptions of a scene query from plain vectors and sizes, and
 * checks whether a ray or cast is well formed. Making and checking are separate steps: the makers
 * store what they are given without normalising or rejecting it, and IsValid covers the ray and
 * the three casts but not the contacts. Except for the ray, each description also gets a world box
 * round the shape where it stands, not round the path it sweeps.
 */
#include "collision/query/queryrecords.h"

#include <cmath>
#include <cstring>

#include "runtime/primitiveshapes.h"

namespace motion {

namespace {

bool Finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Compares the squared length, so no root is needed: a length of 1.00004 gives about 1.00008 and
// passes, 1.0001 gives about 1.0002 and fails. NaN and infinity fail the comparison too, so
// ValidCast needs no separate finite test for the direction.
bool UnitLength(const float v[3]) {
  return std::fabs(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] - 1.0f) <= 1e-4f;
}

// Direction of unit length and a positive length (false for NaN).
bool ValidCast(const float direction[3], float length) { return UnitLength(direction) && length > 0.0f; }

void CentredBox(float box[6], const float centre[3], const float half[3]) {
  for (int i = 0; i < 3; ++i) {
    box[i] = centre[i] - half[i];
    box[3 + i] = centre[i] + half[i];
  }
}

void Copy3(float out[3], const float in[3]) { std::memcpy(out, in, 3 * sizeof(float)); }

// One record serves three shapes, so the sizes of all kinds start at 1 and each maker overwrites
// its own; the fields a kind does not use still hold fixed values.
QueryShapeContact EmptyContact(uint32_t subKind) {
  QueryShapeContact d;
  std::memset(static_cast<void*>(&d), 0, sizeof d);
  d.subKind = subKind;
  d.radius = 1.0f;
  d.halfExtents[0] = d.halfExtents[1] = d.halfExtents[2] = 1.0f;
  d.capsuleRadius = 1.0f;
  d.halfHeight = 1.0f;
  d.transform = PhysTransform::Identity();
  return d;
}

}  // namespace

bool IsValid(const QueryRay& d) { return ValidCast(d.direction, d.length) && Finite3(d.origin); }

bool IsValid(const QuerySphereCast& d) { return ValidCast(d.direction, d.length) && Finite3(d.centre) && d.radius > 0.0f; }

bool IsValid(const QueryCapsuleCast& d) {
  return ValidCast(d.direction, d.length) && Finite3(d.centre) && Finite3(d.axis) && UnitLength(d.axis) &&
         d.halfHeight > 0.0f && d.radius > 0.0f;
}

bool IsValid(const QueryBoxCast& d) {
  if (!ValidCast(d.direction, d.length) || !Finite3(d.centre)) return false;
  for (int i = 0; i < 3; ++i) {
    float row[3];
    PhysVector4::StoreXyz(d.rotation[i], row);
    if (!Finite3(row) || !UnitLength(row)) return false;
    // Each row must equal the cross product of the next two in cyclic order (row 0 = row 1 x row
    // 2), which demands right angles and a right-handed frame at once: a mirrored rotation has
    // unit rows but fails here. The negated comparison also rejects NaN.
    const PhysVector4 cross = PhysVector4::Cross3(d.rotation[(i + 1) % 3], d.rotation[(i + 2) % 3]);
    for (int k = 0; k < 3; ++k) {
      if (!(std::fabs(cross.Lane(k) - row[k]) <= 1e-4f)) return false;
    }
    if (!(d.halfExtents[i] > 0.0f) || !std::isfinite(d.halfExtents[i])) return false;
  }
  return true;
}

QueryRay MakeRay(const float origin[3], const float direction[3], float length) {
  QueryRay d;
  Copy3(d.direction, direction);
  d.length = length;
  Copy3(d.origin, origin);
  return d;
}

QuerySphereCast MakeSphereCast(const float centre[3], float radius, const float direction[3], float length) {
  QuerySphereCast d;
  Copy3(d.direction, direction);
  d.length = length;
  d.radius = radius;
  Copy3(d.centre, centre);
  const float half[3] = {radius, radius, radius};
  CentredBox(d.box, centre, half);
  return d;
}

QueryCapsuleCast MakeCapsuleCast(const float centre[3], const float axis[3], float halfHeight, float radius,
                                 const float direction[3], float length) {
  QueryCapsuleCast d;
  Copy3(d.direction, direction);
  d.length = length;
  Copy3(d.centre, centre);
  Copy3(d.axis, axis);
  d.halfHeight = halfHeight;
  d.radius = radius;
  float half[3];
  // The axis segment's reach along each world axis plus the radius: axis (0.6, 0.8, 0), half
  // height 2 and radius 0.5 give 1.7, 2.1 and 0.5.
  for (int i = 0; i < 3; ++i) half[i] = std::fabs(axis[i] * halfHeight) + radius;
  CentredBox(d.box, centre, half);
  return d;
}

QueryBoxCast MakeBoxCast(const PhysTransform& box, const float halfExtents[3], const float direction[3], float length) {
  QueryBoxCast d;
  Copy3(d.direction, direction);
  d.length = length;
  for (int i = 0; i < 3; ++i) d.rotation[i] = PhysVector4::ClearW(box.row[i]);
  PhysVector4::StoreXyz(box.row[3], d.centre);
  Copy3(d.halfExtents, halfExtents);
  float half[3];
  // Sums how far each box axis reaches along world axis i. Half extents of 1 turned 45 degrees
  // about z give 0.707 + 0.707 = 1.414 along x and y, and 1 along z.
  for (int i = 0; i < 3; ++i) {
    half[i] = std::fabs(d.rotation[0].Lane(i)) * halfExtents[0] + std::fabs(d.rotation[1].Lane(i)) * halfExtents[1] +
              std::fabs(d.rotation[2].Lane(i)) * halfExtents[2];
  }
  CentredBox(d.box, d.centre, half);
  return d;
}

QueryShapeContact MakeSphereContact(const float centre[3], float radius) {
  QueryShapeContact d = EmptyContact(QueryShapeContact::kSphere);
  d.radius = radius;
  d.transform.row[3] = PhysVector4::Make(centre[0], centre[1], centre[2], 0);
  SphereShape(radius).ComputeAabb(d.box, d.transform);
  return d;
}

QueryShapeContact MakeBoxContact(const PhysTransform& transform, const float halfExtents[3]) {
  QueryShapeContact d = EmptyContact(QueryShapeContact::kBox);
  Copy3(d.halfExtents, halfExtents);
  d.transform = transform;
  BoxShape(halfExtents[0], halfExtents[1], halfExtents[2]).ComputeAabb(d.box, transform);
  return d;
}

QueryShapeContact MakeCapsuleContactAt(const PhysTransform& transform, float halfHeight, float radius) {
  QueryShapeContact d = EmptyContact(QueryShapeContact::kCapsule);
  d.capsuleRadius = radius;
  d.halfHeight = halfHeight;
  d.transform = transform;
  CapsuleShape(halfHeight, radius).ComputeAabb(d.box, transform);
  return d;
}

QueryShapeContact MakeCapsuleContact(const float centre[3], const float axis[3], float halfHeight, float radius) {
  // Row 1 is the axis as given; row 0 a unit vector perpendicular to it,
  // made by zeroing one component; row 2 completes the frame.
  const float x = axis[0], y = axis[1], z = axis[2];
  PhysVector4 r0;
  // The component of smallest magnitude is the one dropped, so for a unit axis the rest stays well
  // away from zero length and can be normalised. Axis (0, 1, 0) takes the last case: row 0 is (0,
  // 0, -1) and row 2 becomes (1, 0, 0).
  if (std::fabs(x) > std::fabs(y)) {
    r0 = std::fabs(y) > std::fabs(z) ? PhysVector4::Make(y, -x, 0, 0) : PhysVector4::Make(z, 0, -x, 0);
  } else {
    r0 = std::fabs(x) > std::fabs(z) ? PhysVector4::Make(y, -x, 0, 0) : PhysVector4::Make(0, z, -y, 0);
  }
  PhysVector4::Normalize3InPlace(r0);
  PhysTransform t;
  t.row[0] = PhysVector4::ClearW(r0);
  t.row[1] = PhysVector4::Make(x, y, z, 0);
  t.row[2] = PhysVector4::ClearW(PhysVector4::Cross3(t.row[0], t.row[1]));
  t.row[3] = PhysVector4::Make(centre[0], centre[1], centre[2], 0);
  return MakeCapsuleContactAt(t, halfHeight, radius);
}

}  // namespace motion
