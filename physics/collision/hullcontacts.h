#pragma once
// Contact points of two convex polyhedra from the feature pair of the
// separating-axis test: the incident face clipped against the reference
// face, or the closest points of two edges. Normals point from A to B;
// contacts carry feature id 0 and manifold key 0xFFFF0000.
#include <cstdint>

#include "collision/hullseparation.h"
#include "runtime/contactmanifold.h"

namespace motion {

// Face contacts for kinds 0 (A's face is the reference) and 1 (B's face,
// flipped), the edge contact for kind 2, nothing for kind 3. reduce keeps
// at most four points of a face contact. Never writes more than capacity.
uint32_t HullHullContacts(ContactPoint* out, uint32_t capacity, const PhysTransform& ta, const ConvexHull& a,
                          const PhysTransform& tb, const ConvexHull& b, const HullHullSeparation& separation,
                          bool reduce);

// The reference face's side planes clip the most opposed face of the
// incident hull; points on or below the reference plane become contacts
// with separation = their depth. Unflipped (the reference hull is A): point
// A is the projection on the reference face, point B the clipped point.
// Flipped: the normal is negated and the two points exchange roles. A face
// too large for the 128-entry clip buffers yields no contact.
uint32_t HullFaceContacts(ContactPoint* out, uint32_t capacity, const PhysTransform& referenceTransform,
                          const ConvexHull& reference, const PhysTransform& incidentTransform,
                          const ConvexHull& incident, uint32_t referenceFace, bool reduce, bool flipped);

// One contact at the closest points of the two edges, normal along their
// cross product turned out of A, separation minus the points' distance.
uint32_t HullEdgeContact(ContactPoint* out, uint32_t capacity, const PhysTransform& ta, const ConvexHull& a,
                         const PhysTransform& tb, const ConvexHull& b, const HullHullSeparation& separation);

// One contact along the least-penetration axis of the two hulls, found
// without the preference for faces: the incident hull's deepest vertex
// below the reference face (as HullFaceContacts orients it) or, when edge
// axes are asked for, the edge contact. False when a face or edge axis
// separates the hulls. The fallback of the hull pair kernels when clipping
// misses the penetration.
bool HullDeepestAxisContact(ContactPoint& out, const PhysTransform& ta, const ConvexHull& a, const PhysTransform& tb,
                            const ConvexHull& b, bool testEdges);

// When PolyhedraContacts replaces the clipped contacts by the one contact
// of the least-penetration axis: when clipping keeps nothing, or nothing as
// deep as that penetration (two solids), or only when it keeps nothing (a
// triangle of a surface: a solid that has sunk into a surface must keep
// the points that face it, since the deeper axis of a two-sided triangle
// may point on through the surface, and the surface's other triangles
// carry the rest of the manifold).
enum class PolyhedraFallback { kWhenNoneOrShallow, kWhenNone };

// The contacts of two convex polyhedra, as every polyhedral kernel (box or
// hull against hull, box or hull against a triangle) makes them: the
// separating-axis test, then HullHullContacts for its feature pair; where
// the fallback rule says clipping missed the penetration of hulls that
// overlap, the one contact of HullDeepestAxisContact takes the clipped
// points' place, so that overlapping shapes always get a contact to be
// pushed apart by. Never writes more than capacity.
uint32_t PolyhedraContacts(ContactPoint* out, uint32_t capacity, const PhysTransform& ta, const ConvexHull& a,
                           const PhysTransform& tb, const ConvexHull& b, bool reduce, bool testEdges,
                           PolyhedraFallback fallback);

}  // namespace motion
