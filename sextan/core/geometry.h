#pragma once
// Closest points, distances, intersections and overlap tests. Pure functions
// of vectors and boxes; their tolerances and tie rules decide which triangle
// a point lands on, so each follows its formula exactly. Dot products are
// four-lane unless the name says 2D (x, y) or 3 (x, y, z); inputs keep w = 0.
#include <cstdint>

#include "sextan/core/navmath.h"

namespace Sextan {

// Point and segment A-B. t is 0, 1 or the interior parameter.
float SqDistPointSegment(const NavVector& a, const NavVector& b, const NavVector& p, float& t);
float SqDistPointSegmentOnly(const NavVector& p, const NavVector& a, const NavVector& b);
// t is the raw dot product (P - A) . (B - A) outside the segment's interior.
float ClosestPointOnSegment(const NavVector& p, const NavVector& a, const NavVector& b, NavVector& closest, float& t);
// Projection measured in 3D; the ends are returned exactly.
NavVector ClosestPointOnSegment3(const NavVector& p, const NavVector& a, const NavVector& b);
// A degenerate triangle gives 999900032.0 when degenerateIsFar is set, else
// the distance to its longest usable edge.
float SqDistPointTriangle(const NavVector& p, const NavVector& v0, const NavVector& v1, const NavVector& v2,
                          bool degenerateIsFar);
float SqDistSegmentSegment(const NavVector& p0, const NavVector& p1, const NavVector& q0, const NavVector& q1,
                           float& s, float& t);

inline constexpr float DegenerateTriangleDistance = 999900032.0f;

bool PointInTriangle(const NavVector& a, const NavVector& b, const NavVector& c, const NavVector& p, float eps);
// Parallel (and collinear overlapping) segments give false.
bool SegmentsIntersect2D(const NavVector& p0, const NavVector& p1, const NavVector& q0, const NavVector& q1,
                         NavVector& out);
bool LinesIntersect2D(const NavVector& p0, const NavVector& p1, const NavVector& q0, const NavVector& q1,
                      NavVector& out, float scale);
bool RayHitsSegment2D(const NavVector& o, const NavVector& d, const NavVector& a, const NavVector& b, float& u);
bool RayPlane(const NavVector& o, const NavVector& d, const NavVector& q, const NavVector& n, NavVector& out);
bool SegmentPlaneParam(const NavVector& p0, const NavVector& p1, const NavVector& q, const NavVector& n, float& t);
bool RayTriangle(const NavVector& o, const NavVector& d, const NavVector& v0, const NavVector& v1,
                 const NavVector& v2, const NavVector& n, float& t, bool cullBackFaces);
// t along the edge e0 -> e1, u along p -> q; touching ends count.
bool IntersectSegments2D(const NavVector& e0, const NavVector& e1, const NavVector& p, const NavVector& q, float& t,
                         float& u);

// Separating-axis tests; touching counts as overlapping.
bool SegmentOverlapsAxisBox(const NavVector& p0, const NavVector& p1, const NavVector& minimum,
                            const NavVector& maximum);
bool SegmentOverlapsOrientedBox(const NavVector& p0, const NavVector& p1, const OrientedBox& box);
bool TriangleOverlapsAxisBox(const NavVector& v0, const NavVector& v1, const NavVector& v2, const NavVector& minimum,
                             const NavVector& maximum);
bool TriangleOverlapsOrientedBox(const NavVector& v0, const NavVector& v1, const NavVector& v2,
                                 const NavVector axes[3], const NavVector& halfExtents, const NavVector& cornerLow,
                                 const NavVector& cornerHigh);
bool OrientedBoxesOverlap(const OrientedBox& a, const OrientedBox& b);
// The two extreme corners: centre -+ the axes scaled by their half extents.
void OrientedBoxCorners(const OrientedBox& box, NavVector& low, NavVector& high);

}  // namespace Sextan
