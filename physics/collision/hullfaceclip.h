#pragma once
// What the face-clipping contact generators take from a hull face: its side
// planes (from the face's vertex loop, or from the hull edges that border
// it) and its vertices in world space, tagged with feature ids.
#include <cstdint>

#include "collision/gjkrecords.h"
#include "runtime/convexhull.h"

namespace motion {

class ConvexShape;

// A clip buffer: planes {normal x, y, z; offset} or points {x, y, z; the
// feature id's bits}. Appends past the room are refused.
struct alignas(16) ClipPolygon {
  static constexpr uint32_t kRoom = 128;

  PhysVector4 entries[kRoom];
  uint32_t count = 0;
};

// Feature id of vertex i of a clipped polygon: bit 31, the loop position
// (6 bits), the polygon's face and the face on the other hull (12 bits each).
inline uint32_t ClipVertexFeature(uint32_t i, uint32_t polygon, uint32_t other) {
  return 0x80000000u | (i & 0x3Fu) << 24 | (polygon & 0xFFFu) << 12 | (other & 0xFFFu);
}

// One plane per vertex of the face's loop, through the edge from the
// previous vertex, normal = normalize(edge x face normal) (the face's
// interior on the negative side), brought into the world by the transform.
// A zero-length edge bounds nothing and adds no plane. False, with nothing
// appended, when the planes do not fit in the buffer.
bool HullFaceSidePlanes(ClipPolygon& out, const PhysTransform& transform, const ConvexHull& hull, uint32_t face);

// One plane per hull edge that borders the face, each edge taken in the
// face's own winding and the plane through its first vertex. False when the
// shape has no hull or the list could not grow (the planes that fitted stay).
bool HullFaceEdgePlanes(SmallArray16B& out, const ConvexShape& shape, uint32_t face, const PhysTransform& transform);

// The polygon's vertices in world space in loop order, each with its
// ClipVertexFeature. The side flag (which hull the polygon belongs to)
// does not reach the ids. False, with nothing appended, when they do not
// fit.
bool HullFaceWorldVertices(ClipPolygon& out, const PhysTransform& transform, const ConvexHull& hull,
                           uint32_t otherFeature, uint32_t polygon, bool secondShape);

// Bits of a float lane and back, for the feature ids clip points carry.
inline PhysVector4 WithFeature(const PhysVector4& p, uint32_t feature) {
  return {_mm_or_ps(PhysVector4::ClearW(p).v,
                    _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, static_cast<int>(feature))))};
}
inline uint32_t FeatureOf(const PhysVector4& p) { return p.LaneBits(3); }

}  // namespace motion
