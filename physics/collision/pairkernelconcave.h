#pragma once
// Functors of the concave kinds (triangle-mesh shapes and height fields,
// always shape A) against the four convex kinds (shape B). Each lists the
// triangles under B's box, filters them by material and runs the convex
// kind's per-triangle kernel; the swapped cells serve the reverse order.
#include <cstdint>

#include "collision/functor.h"

namespace motion {

class ConvexShapeBase;
class PhysicsMaterial;

// Whether two materials' collision filters let them collide; a missing
// material collides with everything.
bool MaterialsCollide(const PhysicsMaterial* a, const PhysicsMaterial* b);

// A hull (A) against one world-space triangle (B, two-sided).
uint32_t HullTriangleContacts(const ConvexShapeBase& hull, const PhysTransform& hullTransform, const PhysVector4& v0,
                              const PhysVector4& v1, const PhysVector4& v2, ContactPoint* out, uint32_t capacity,
                              uint8_t reduce, uint8_t edges);
// The triangle given in the hull's local frame.
bool HullTriangleOverlap(const ConvexShapeBase& hull, const PhysVector4& v0, const PhysVector4& v1,
                         const PhysVector4& v2);

enum class ConcaveKind { kMesh, kHeightField };
enum class ConvexKind { kSphere, kBox, kCapsule, kHull };

template <ConcaveKind A, ConvexKind B>
class ConcaveFunctor final : public CollisionFunctor {
 public:
  bool Overlap(const SubPairContext& context) const override;
  bool OverlapFiltered(const SubPairContext& context, uint32_t anyMask, uint32_t allMask) const override;
  uint32_t Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const override;
  uint32_t CollideFiltered(const SubPairContext& context, ContactPoint* out, uint32_t capacity, uint32_t anyMask,
                           uint32_t allMask) const override;
};

using MeshSphereFunctor = ConcaveFunctor<ConcaveKind::kMesh, ConvexKind::kSphere>;
using MeshBoxFunctor = ConcaveFunctor<ConcaveKind::kMesh, ConvexKind::kBox>;
using MeshCapsuleFunctor = ConcaveFunctor<ConcaveKind::kMesh, ConvexKind::kCapsule>;
using MeshHullFunctor = ConcaveFunctor<ConcaveKind::kMesh, ConvexKind::kHull>;
using HeightFieldSphereFunctor = ConcaveFunctor<ConcaveKind::kHeightField, ConvexKind::kSphere>;
using HeightFieldBoxFunctor = ConcaveFunctor<ConcaveKind::kHeightField, ConvexKind::kBox>;
using HeightFieldCapsuleFunctor = ConcaveFunctor<ConcaveKind::kHeightField, ConvexKind::kCapsule>;
using HeightFieldHullFunctor = ConcaveFunctor<ConcaveKind::kHeightField, ConvexKind::kHull>;

}  // namespace motion
