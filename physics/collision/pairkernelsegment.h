#pragma once
// A capsule's axis segment against a polyhedron (a hull or a stack-built
// box polyhedron) once the segment touches or pierces it: the separating
// axes of the segment (face normals, then silhouette edges) pick the axis
// of least penetration, and the face or edge contact builder follows.
#include <cstdint>

#include "runtime/contactmanifold.h"
#include "runtime/convexhull.h"
#include "runtime/physvector.h"

namespace motion {

struct SegmentHullSeparation {
  int32_t kind;     // 0 face, 2 edge
  int32_t feature;  // the face or the edge
  int32_t second;   // -1 for a face, 0 for an edge
  float separation;  // positive when the axis separates
};

struct SegmentFaceAxis {
  float separation;
  int32_t face;
};

struct SegmentEdgeAxis {
  float separation;
  int32_t edge;
  int32_t recorded;  // 0 once an edge is recorded, -1 before
};

SegmentFaceAxis SegmentHullFaceAxes(const PhysTransform& transform, const ConvexHull& hull, const PhysVector4& p0,
                                    const PhysVector4& p1);
// A segment of zero length has no direction and so no silhouette: it is a
// point, for which the face axes are complete; no edge is recorded.
SegmentEdgeAxis SegmentHullEdgeAxes(const PhysTransform& transform, const ConvexHull& hull, const PhysVector4& p0,
                                    const PhysVector4& p1);
void SegmentHullSeparatingAxes(SegmentHullSeparation& out, const PhysTransform& transform, const ConvexHull& hull,
                               const PhysVector4& p0, const PhysVector4& p1);

// Points of a segment clipped by planes {normal; offset} (inside when
// n . x - offset <= 0), each with a feature word; a crossing point takes the
// feature of the end that lay outside. Returns the points left (0 to 2).
uint32_t ClipSegmentByPlanes(PhysVector4 points[2], uint32_t features[2], uint32_t count, const PhysVector4* planes,
                             uint32_t planeCount);

// Up to two contacts from the segment clipped to the face; capsuleFirst
// says the capsule is shape A (normal -n) rather than B (normal n).
uint32_t SegmentHullFaceContacts(ContactPoint* out, const PhysTransform& transform, const ConvexHull& hull,
                                 const PhysVector4& p0, const PhysVector4& p1, float radius,
                                 const SegmentHullSeparation& separation, bool capsuleFirst);
// One contact at the closest points of the edge and the segment.
uint32_t SegmentHullEdgeContact(ContactPoint* out, const PhysTransform& transform, const ConvexHull& hull,
                                const PhysVector4& p0, const PhysVector4& p1, float radius,
                                const SegmentHullSeparation& separation, bool capsuleFirst);

// The deep contacts of a capsule whose axis touches or pierces the
// polyhedron: the separating axes choose the face or edge contacts, and
// when those miss the penetration (the clipped axis keeps nothing, or only
// shallow points), one contact along the least-penetration axis, found
// without the preference for faces, takes their place: the axis's deeper
// end below the face, or the edge contact. Out needs room for two.
uint32_t SegmentHullDeepContacts(ContactPoint* out, const PhysTransform& transform, const ConvexHull& hull,
                                 const PhysVector4& p0, const PhysVector4& p1, float radius, bool capsuleFirst);

}  // namespace motion
