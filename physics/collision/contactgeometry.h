#pragma once
// Small geometric routines the contact builders share: the closest point
// of a triangle, a plane distance, the incident face of a hull and the box
// edges that can touch a reference face.
#include <cstdint>

#include "collision/gjkdistance.h"
#include "runtime/convexhull.h"
#include "runtime/physvector.h"

namespace motion {

// The point of triangle (a, b, c) nearest to p (fourth lanes ignored). In
// a vertex region the result is that vertex as given. A degenerate triangle
// (coincident corners, or all three on a line) gets the nearest point of
// its edges instead of a division by zero.
void ClosestPointOnTriangle(PhysVector4& out, const PhysVector4& p, const PhysVector4& a, const PhysVector4& b,
                            const PhysVector4& c);
// The same on three-float points.
void ClosestPointOnTriangleScalar(float out[3], const float p[3], const float a[3], const float b[3], const float c[3]);

// n . point - d in all four lanes; the plane is {unit normal; offset}.
void PlaneDistance(PhysVector4& out, const PhysVector4& plane, const PhysVector4& point);

// The face whose normal is most opposed to the world direction (the
// incident face for a reference face of that normal); the lowest index on
// ties, -1 for a hull without faces.
int32_t HullMostOpposedFace(const PhysTransform& transform, const ConvexHull& hull, const PhysVector4& direction);

// Corner signs of the box edge table below: 0 (+,+,+), 1 (-,+,+),
// 2 (+,-,+), 3 (+,+,-), 4 (+,-,-), 5 (-,+,-), 6 (-,-,+), 7 (-,-,-).
// Writes, as world segments, every box edge that touches neither of the two
// corners farthest along the direction (7 edges when those corners share
// an edge, else 6); out holds 12. Returns the number written.
uint32_t BoxEdgesAwayFromDirection(const GjkBoxProxy& box, GjkSegmentProxy out[12], const PhysVector4& direction);

}  // namespace motion
