#pragma once
// Stateless predicates the collision functors run on single candidate
// triangles (against a box, against a capsule) and the closest points of
// two segments they and the capsule kernels share. The hull's nearest
// face search lives with them (ConvexHull::FindNearestFaceAbove).
#include "runtime/physvector.h"

namespace motion {

// The triangle in the box's frame; the box is centred at the origin with
// half extents h. True when they intersect or touch (13 separating axes:
// nine box-axis x edge products, the three box axes, the triangle plane).
bool TriangleOverlapsBox(const PhysVector4& v0, const PhysVector4& v1, const PhysVector4& v2, const PhysVector4& h);

// True when the triangle comes within the radius (boundary included) of the
// segment start + s d, s in [0, 1]; unit is d's unit direction, radius is
// in all four lanes.
bool SegmentTriangleWithinRadius(const PhysVector4& v0, const PhysVector4& v1, const PhysVector4& v2,
                                 const PhysVector4& start, const PhysVector4& d, const PhysVector4& unit,
                                 const PhysVector4& radius);

// Parameters s, t in [0, 1] of the closest points x0 + s dx and y0 + t dy.
// Segments count as parallel when |a e - b^2| <= 1e-5 a (a = dx . dx), so
// the first segment's length sets the tolerance. A second segment of zero
// length gets t = 0 and the first segment's point nearest to it.
void ClosestPointsOfSegments(const PhysVector4& x0, const PhysVector4& dx, const PhysVector4& y0, const PhysVector4& dy,
                             float& s, float& t);

}  // namespace motion
