#pragma once
// Casts of the query primitives (box, sphere, capsule) against the
// triangles of a height field or a triangle mesh, in the target's frame.
// Candidates come from the field's grid or the mesh's tree over the box the
// primitive covers along its whole motion; they are tested in ascending
// order of a cheap lower bound on the distance to each, so the closest-hit
// form stops at the first triangle that cannot beat its best hit.
#include "collision/query/convexsweep.h"
#include "collision/query/querycontacts.h"

namespace motion {

class HeightFieldShape;
class TriangleMesh;
class TriangleMeshShape;

// The primitive being cast: one of the three proxies with its margin (0 for
// a box, the radius for spheres and capsules).
struct SweepPrimitive {
  enum Kind : uint8_t { kBox, kSphere, kCapsule };
  Kind kind;
  GjkBoxProxy box;
  PhysVector4 centre;
  GjkSegmentProxy segment;
  float margin;

  static SweepPrimitive Box(const GjkBoxProxy& box);
  static SweepPrimitive Sphere(const PhysVector4& centre, float radius);
  static SweepPrimitive Capsule(const GjkSegmentProxy& segment, float radius);
};

// With cast.flags & kAllTriangleHits every hit goes to the list (at least
// hitLimit of them when that many exist); otherwise only the closest hit,
// and triangles reached from behind are skipped. Without a list the answer
// is only whether something is hit. The list is appended to, not emptied.
// Hit features are the triangle index (a mesh: its source index when the
// mesh dropped degenerate triangles).
bool SweepAgainstHeightField(const HeightFieldShape& field, const SweepPrimitive& query, const SweepCast& cast,
                             RayHitList* list);
// shape may be null (a bare mesh: unit scale, no materials).
bool SweepAgainstTriangleMesh(const TriangleMesh& mesh, const TriangleMeshShape* shape, const SweepPrimitive& query,
                              const SweepCast& cast, RayHitList* list);

// Contacts of the primitive (at rest) against the triangles under its box,
// in the target's frame: only the triangles whose material passes the
// request's filter when the target has per-triangle materials. Each record
// names its triangle in its manifold key: a field's triangle index; a
// mesh's current index in the high half and its face group in the low.
// Returns the number written, at most the hit limit.
// pad widens the box the triangles are gathered from on every side (a
// primitive resting a hair above a flat field reaches none of its heights).
uint32_t ContactsAgainstHeightField(const HeightFieldShape& field, const SweepPrimitive& query,
                                    const QueryContactRequest& request, ContactPoint* out, float pad = 0.0f);
uint32_t ContactsAgainstTriangleMesh(const TriangleMesh& mesh, const TriangleMeshShape* shape,
                                     const SweepPrimitive& query, const QueryContactRequest& request,
                                     ContactPoint* out, float pad = 0.0f);

}  // namespace motion
