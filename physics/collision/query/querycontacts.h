#pragma once
// Contacts of a query primitive (box, sphere or capsule) against one target
// shape, in the target's own frame, for the gap between them: a face of the
// target is chosen for the primitive and the primitive's box edges, capsule
// axis or sphere are written against it; boxes and capsules that find no
// such face contact fall back to one contact between the closest points.
// Contacts tell how far the primitive may still move towards the target:
// only points of the primitive beyond the face (more than its margin) and
// closest points more than 1e-5 apart produce them, never a penetration.
//
// Every record has the normal from the primitive towards the target, the
// separation, point A on the primitive's surface and point B on the
// target's. Records go from out[count] on and never past the hit limit.
#include <cstdint>

#include "collision/gjkdistance.h"
#include "runtime/collisionfilter.h"
#include "runtime/contactmanifold.h"

namespace motion {

class Shape;

// What the target may take: the hit limit (at least 1) and the filter the
// per-triangle materials of meshes and height fields are tested against
// (the 64-bit level of the collision-filter match).
struct QueryContactRequest {
  uint32_t hitLimit;
  CollisionFilter filter = CollisionFilter::AllSet();
};

// One contact between the closest points of target A (margin mA) and
// primitive B (margin mB) when their surfaces are more than 1e-5 apart;
// the record's two words are left as they are. Returns the records
// written (0 or 1); nothing once count has reached the limit.
template <typename A, typename B>
uint32_t ContactFromDistance(const A& target, float targetMargin, const B& query, float queryMargin,
                             ContactPoint* out, uint32_t& count, uint32_t limit);

// One triangle as a target (corners in the caller's frame), for the
// per-triangle loops over meshes and height fields. A zero-area triangle
// has no face: only the box and capsule fallbacks run against it.
void TriangleContacts(const PhysVector4 corners[3], const GjkBoxProxy& box, float margin, ContactPoint* out,
                      uint32_t& count, uint32_t limit);
void TriangleContacts(const PhysVector4 corners[3], const PhysVector4& centre, float radius, ContactPoint* out,
                      uint32_t& count, uint32_t limit);
void TriangleContacts(const PhysVector4 corners[3], const GjkSegmentProxy& segment, float radius, ContactPoint* out,
                      uint32_t& count, uint32_t limit);

// The dispatchers by the target's kind: sphere, box, capsule, convex hull,
// triangle mesh, height field; any other kind gives 0. A box primitive's
// margin is normally 0. Return the number of records written.
uint32_t ContactsBoxAgainstShape(const Shape& shape, const GjkBoxProxy& box, float margin,
                                 const QueryContactRequest& request, ContactPoint* out);
uint32_t ContactsSphereAgainstShape(const Shape& shape, const PhysVector4& centre, float radius,
                                    const QueryContactRequest& request, ContactPoint* out);
uint32_t ContactsCapsuleAgainstShape(const Shape& shape, const GjkSegmentProxy& segment, float radius,
                                     const QueryContactRequest& request, ContactPoint* out);

}  // namespace motion
