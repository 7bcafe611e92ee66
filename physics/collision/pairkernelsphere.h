#pragma once
// Sphere (shape A) against the four convex kinds: one contact at most, in
// closed form except against a hull, which asks the GJK distance kernel.
// Contacts carry feature id 0 and manifold key 0xFFFF0000.
#include "collision/functor.h"

namespace motion {

// The point of the solid box (transform, half extents) nearest to point.
PhysVector4 ClosestPointOnBox(const PhysTransform& box, const float halfExtents[3], const PhysVector4& point);

class SphereSphereFunctor final : public CollisionFunctor {
 public:
  bool Overlap(const SubPairContext& context) const override;
  uint32_t Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const override;
};

class SphereBoxFunctor final : public CollisionFunctor {
 public:
  bool Overlap(const SubPairContext& context) const override;
  uint32_t Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const override;
};

class SphereCapsuleFunctor final : public CollisionFunctor {
 public:
  bool Overlap(const SubPairContext& context) const override;
  uint32_t Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const override;
};

class SphereHullFunctor final : public CollisionFunctor {
 public:
  bool Overlap(const SubPairContext& context) const override { return ConvexOverlapMpr(context); }
  uint32_t Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const override;
};

// Fills one contact record; points and normal in world space.
void WriteContact(ContactPoint& out, const PhysVector4& normal, float separation, const PhysVector4& pointA,
                  const PhysVector4& pointB, uint32_t featureId);

// True when contacts built by clipping fall short of a pair's penetration,
// given as the (negative) separation along its least-penetration axis:
// none were written, or the deepest is shallower than it by more than the
// rounding of the two measures. The clipping kernels then write the one
// contact of that axis instead, so that overlapping shapes never get
// nothing, or too little depth, to be pushed apart by.
bool ContactsMissPenetration(const ContactPoint* contacts, uint32_t count, float separation);

}  // namespace motion
