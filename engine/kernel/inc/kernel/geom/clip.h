#pragma once
// Planes from points, clipping of segments and polygons by planes, and the
// convex polygon of nearly coplanar points. A plane is (a, b, c, d) with the
// signed distance a.x + b.y + c.z + d; inside means a distance <= 0.
#include <cstdint>

#include "kernel/math/vector.h"

namespace mth {

// Room of each of the two work polygons of ClipPolygon.
inline constexpr uint32_t kClipWorkPoints = 200;

inline float PlaneDistance(const Vector4& plane, const Vector3& p) {
  return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w;
}

// n = normalised ((p1 - p0) x (p2 - p0)), d = -n.p0; a zero cross product
// gives n = 0.
void PlaneFromPoints(Vector4& out, const Vector3& p0, const Vector3& p1, const Vector3& p2);
// n = normalised ((q - p) x e), d = -n.p.
void PlaneFromEdge(Vector4& out, const Vector3& p, const Vector3& e, const Vector3& q);

// 1 when the whole segment is outside (both distances > 0); else 0 with the
// inside part in out.
int ClipSegment(const Vector4& plane, const Vector3 segment[2], Vector3 out[2]);

// One Sutherland-Hodgman pass; out needs room for 2 x count points. Returns
// the number of points written.
uint32_t ClipPolygonByPlane(const Vector4& plane, const Vector3* points, uint32_t count, Vector3* out);

// Clips by every plane in turn (a plane count of 0 clips by the first plane
// alone). The intermediate polygons live in two work polygons of
// kClipWorkPoints points; a polygon that would not fit there gives an empty
// result. out needs room for 2 x the last intermediate count (2 x count for
// one plane, at most 2 x kClipWorkPoints otherwise). The count is returned
// and stored in outCount (when given).
uint32_t ClipPolygon(const Vector3* points, uint32_t count, const Vector4* planes, uint32_t planeCount, Vector3* out,
                     uint16_t* outCount);

// qsort comparator of 16-byte records whose fourth float is the key: 1 when
// b's key is greater than a's, else -1 (never 0): descending keys.
int ComparePseudoAngleDescending(const void* a, const void* b);

// The convex polygon of nearly coplanar points, in order around their
// centroid. out needs room for count points. Points closer than the
// tolerance merge.
void BuildConvexPolygon(Vector3* out, uint16_t* outCount, const Vector3* points, uint32_t count, float tolerance);

}  // namespace mth
