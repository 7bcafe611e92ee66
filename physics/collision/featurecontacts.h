#pragma once
// Contacts of a query primitive against one target face: a ray against the
// bounded face, and box edges or a capsule axis clipped by the face's side
// planes and written against its plane.
#include <cstdint>

#include "collision/gjkdistance.h"
#include "runtime/contactmanifold.h"

namespace motion {

// The ray origin + t u (u in x, y, z of ray, the largest t in its fourth
// lane) against the face plane {n; d} bounded by side planes. Writes
// contacts[index] = {normal u, separation t - minimum, point A = origin +
// minimum u, point B = the hit} and returns index + 1 when the hit lies at
// minimum <= t <= T inside every side plane; else returns index. The
// record's two words are left as they are.
uint32_t ContactSegmentFace(const PhysVector4& ray, const PhysVector4& origin, const PhysVector4* sidePlanes,
                            uint32_t sidePlaneCount, const PhysVector4& facePlane, const PhysVector4& minimum,
                            ContactPoint* contacts, uint32_t index);

// The target face a clipped segment is written against.
struct FaceClipTarget {
  const PhysVector4* sidePlanes;
  uint32_t sidePlaneCount;
  PhysVector4 referencePlane;  // {unit normal; offset}
  PhysVector4 margin;          // the primitive's radius in all lanes
  ContactPoint* contacts;
  uint32_t* count;  // contacts written so far, updated
};

// Clips each box edge away from the direction (BoxEdgesAwayFromDirection)
// by the side planes and writes what remains of it against the reference
// plane (EmitPlaneContacts), stopping once the count reaches the hit limit
// (the low 31 bits of hitLimitWord). Returns the count.
uint32_t ClipFaceEdgesToContacts(uint32_t hitLimitWord, const GjkBoxProxy& box, const PhysVector4& direction,
                                 const FaceClipTarget& target);

// The same for the one segment (p0, p1) of a capsule axis.
uint32_t ClipSegmentToContacts(uint32_t hitLimitWord, const PhysVector4& p0, const PhysVector4& p1,
                               const FaceClipTarget& target);

}  // namespace motion
