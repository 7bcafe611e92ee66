#pragma once
// Capsules against boxes, hulls and capsules. A capsule is its axis segment
// with a radius: while the segment stays outside the other shape the
// closest points give the contact (two when the segment lies along a face
// or along the other axis); a segment that touches or pierces a polyhedron
// goes to the segment separating-axis routines. Clipped ends that miss the
// penetration (the segment nearest the polyhedron beyond the face's rim)
// give way to the one contact of the closest points.
#include <cstdint>

#include "collision/functor.h"
#include "collision/pairkernelsegment.h"

namespace motion {

class BoxShape;
class CapsuleShape;
class ConvexShape;

// Box face numbers: 2 * axis, plus 1 for the negative side.
uint32_t BoxFaceFromDirection(const PhysTransform& box, const PhysVector4& direction);
// {normal; offset} of the face in world space.
PhysVector4 BoxFacePlane(const PhysTransform& box, const float halfExtents[3], uint32_t face);
// The four side planes of the face: the other two axes in increasing
// order, each negative side first.
void BoxFaceSidePlanes(PhysVector4 planes[4], const PhysTransform& box, const float halfExtents[3], uint32_t face);

struct HullFaceChoice {
  float dot;
  int32_t face;  // -1 for a hull without faces
};
// The face whose rotated normal has the largest dot product with the
// direction; the first of equals.
HullFaceChoice HullFaceFromDirection(const PhysTransform& transform, const ConvexHull& hull,
                                     const PhysVector4& direction);

// Parameters of the closest points of two segments, like
// ClosestPointsOfSegments, but a first segment of zero length is a point
// (s = 0) rather than a division of 0 by 0.
void ClosestPointsOfSegmentsOrPoints(const PhysVector4& x0, const PhysVector4& dx, const PhysVector4& y0,
                                     const PhysVector4& dy, float& s, float& t);

// At most two contacts; no capacity is read, out needs room for two.
uint32_t BoxCapsuleContacts(const BoxShape& box, const PhysTransform& boxTransform, const CapsuleShape& capsule,
                            const PhysTransform& capsuleTransform, ContactPoint* out);
uint32_t CapsuleHullContacts(const CapsuleShape& capsule, const PhysTransform& capsuleTransform,
                             const ConvexShape& hull, const PhysTransform& hullTransform, ContactPoint* out);

// A's transform in B's frame.
PhysTransform RelativeTransform(const PhysTransform& a, const PhysTransform& b);
bool CapsuleCapsuleOverlap(const CapsuleShape& a, const PhysTransform& ta, const CapsuleShape& b,
                           const PhysTransform& tb);
uint32_t CapsuleCapsuleContacts(float halfHeightA, float radiusA, const PhysTransform& ta, float halfHeightB,
                                float radiusB, const PhysTransform& tb, ContactPoint* out);

class BoxCapsuleFunctor final : public CollisionFunctor {
 public:
  bool Overlap(const SubPairContext& context) const override { return ConvexOverlapMpr(context); }
  uint32_t Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const override;
};

class CapsuleHullFunctor final : public CollisionFunctor {
 public:
  bool Overlap(const SubPairContext& context) const override { return ConvexOverlapMpr(context); }
  uint32_t Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const override;
};

class CapsuleCapsuleFunctor final : public CollisionFunctor {
 public:
  bool Overlap(const SubPairContext& context) const override;
  uint32_t Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const override;
};

}  // namespace motion
