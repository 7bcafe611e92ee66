/*
 * Pins the results of the intersection, distance and overlap functions on small inputs whose
 * answers can be worked out by hand. The tests are independent of each other and share just a
 * vector shorthand and a four-lane comparison. Besides plain hits and misses, the inputs sit on
 * boundaries: touching ends, parallel and collinear lines, triangles without area, faces that just
 * meet. How such ties fall, and in several cases what the output parameters hold after a miss, is
 * part of what is checked, so a changed tolerance or comparison shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sextan/core/geometry.h"
#include "sextan/navmesh/triangle.h"
#include "sextan/navmesh/vertexpool.h"

namespace Sextan {
namespace {

NavVector V(float x, float y, float z = 0.0f, float w = 0.0f) { return MakeVector(x, y, z, w); }

// Compares w as well as x, y and z, so a function that returns a stray fourth lane fails. A
// tolerance of 0 demands equal values.
void ExpectGeometryVector(const NavVector& actual, const NavVector& expected, float tol = 1e-6f) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "lane " << i;
}

TEST(GeometryTest, IntersectSegments2D) {
  float t = -1, u = -1;
  // t runs along the first segment and u along the second.
  EXPECT_TRUE(IntersectSegments2D(V(1, -1), V(1, 1), V(0, 0), V(2, 0), t, u));
  EXPECT_FLOAT_EQ(t, 0.5f);
  EXPECT_FLOAT_EQ(u, 0.5f);
  // The crossing lies exactly on the end of the second segment, u = 1, and still counts.
  EXPECT_TRUE(IntersectSegments2D(V(1, -1), V(1, 1), V(0, 0), V(1, 0), t, u));
  EXPECT_FLOAT_EQ(t, 0.5f);
  EXPECT_FLOAT_EQ(u, 1.0f);
  // The lines would meet at u = 2, past the end of the second segment. A miss resets both
  // parameters to 0 instead of leaving that value.
  EXPECT_FALSE(IntersectSegments2D(V(1, -1), V(1, 1), V(0, 0), V(0.5f, 0), t, u));
  EXPECT_EQ(t, 0.0f);
  EXPECT_EQ(u, 0.0f);
  EXPECT_FALSE(IntersectSegments2D(V(0, 0), V(1, 0), V(0, 1), V(1, 1), t, u));  // parallel
  EXPECT_FALSE(IntersectSegments2D(V(0, 0), V(2, 0), V(1, 0), V(3, 0), t, u));  // collinear
}

TEST(GeometryTest, SegmentTriangleEdgeAndCorners) {
  Vertex vertices[3];
  vertices[0].m_Position = V(0, 0);
  vertices[1].m_Position = V(2, 0);
  vertices[2].m_Position = V(0, 2);
  const uint32_t triangle[3] = {0, 1, 2};
  float t, u;
  // Edge 1 runs from vertex 1 to vertex 2.
  EXPECT_TRUE(SegmentTriangleEdge(1, triangle, vertices, V(0, 0), V(2, 2), t, u));
  EXPECT_FLOAT_EQ(t, 0.5f);
  EXPECT_FLOAT_EQ(u, 0.5f);
  // Edge 0 lies on y = 0 and the segment on y = 1, so they are parallel.
  EXPECT_FALSE(SegmentTriangleEdge(0, triangle, vertices, V(0, 1), V(2, 1), t, u));
  NavVector corners[3];
  TriangleCorners(triangle, vertices, corners);
  ExpectGeometryVector(corners[2], V(0, 2), 0);
}

TEST(GeometryTest, PointAndSegment) {
  float t = -1;
  EXPECT_EQ(SqDistPointSegment(V(0, 0, 0), V(1, 0, 0), V(0, 0, 0), t), 0.0f);
  EXPECT_EQ(t, 0.0f);
  // The point comes last here, but first in SqDistPointSegmentOnly and ClosestPointOnSegment. Its
  // parameter is clamped: x = 3 lies past the end at 1, which gives t = 1 and a squared distance
  // of 2 * 2 = 4.
  EXPECT_EQ(SqDistPointSegment(V(0, 0, 0), V(1, 0, 0), V(3, 0, 0), t), 4.0f);
  EXPECT_EQ(t, 1.0f);
  EXPECT_FLOAT_EQ(SqDistPointSegment(V(0, 0, 0), V(2, 0, 0), V(0.5f, 1, 0), t), 1.0f);
  EXPECT_FLOAT_EQ(t, 0.25f);
  EXPECT_FLOAT_EQ(SqDistPointSegmentOnly(V(0.5f, 1, 0), V(0, 0, 0), V(2, 0, 0)), 1.0f);

  NavVector closest;
  // Outside the interior the parameter is the raw dot product.
  EXPECT_FLOAT_EQ(ClosestPointOnSegment(V(-2, 1, 0), V(0, 0, 0), V(1, 0, 0), closest, t), 5.0f);
  EXPECT_EQ(t, -2.0f);
  ExpectGeometryVector(closest, V(0, 0, 0), 0);
  EXPECT_FLOAT_EQ(ClosestPointOnSegment(V(3, 0, 0), V(0, 0, 0), V(1, 0, 0), closest, t), 4.0f);
  EXPECT_EQ(t, 3.0f);
  ExpectGeometryVector(closest, V(1, 0, 0), 0);
  // Inside the segment the dot product is divided by the squared length: 4 / 16 = 0.25, which puts
  // the closest point at x = 1.
  EXPECT_FLOAT_EQ(ClosestPointOnSegment(V(1, 2, 0), V(0, 0, 0), V(4, 0, 0), closest, t), 4.0f);
  EXPECT_FLOAT_EQ(t, 0.25f);
  ExpectGeometryVector(closest, V(1, 0, 0));

  ExpectGeometryVector(ClosestPointOnSegment3(V(-1, 5, 0), V(0, 0, 0), V(2, 0, 0, 2)), V(0, 0, 0), 0);
  ExpectGeometryVector(ClosestPointOnSegment3(V(9, 5, 0), V(0, 0, 0), V(2, 0, 0, 2)), V(2, 0, 0, 2), 0);
  // w is interpolated with the position but must stay out of the projection. From x, y and z the
  // parameter is 2 / 4 = 0.5, giving w = 1; counting w in the length would give 2 / 8 and the
  // wrong point.
  ExpectGeometryVector(ClosestPointOnSegment3(V(1, 5, 0), V(0, 0, 0), V(2, 0, 0, 2)), V(1, 0, 0, 1));
}

TEST(GeometryTest, PointInTriangleToleranceIsStrict) {
  const NavVector a = V(0, 0), b = V(1, 0), c = V(0, 1);
  EXPECT_TRUE(PointInTriangle(a, b, c, V(0.2f, 0.2f), 0.0f));
  EXPECT_FALSE(PointInTriangle(a, b, c, V(0.5f, 0.0f), 0.0f));  // on an edge
  EXPECT_TRUE(PointInTriangle(a, b, c, V(0.5f, 0.0f), 0.001f));
  // x + y is 1.2 where the long edge has 1, far more than the tolerance makes up for.
  EXPECT_FALSE(PointInTriangle(a, b, c, V(0.6f, 0.6f), 0.001f));
  // All three corners lie on the x axis. The point lies between them, yet a positive tolerance
  // must not let a triangle without area contain it.
  EXPECT_FALSE(PointInTriangle(a, b, V(2, 0), V(0.5f, 0.0f), 0.001f));  // degenerate
}

TEST(GeometryTest, TwoDimensionalLinesAndRays) {
  NavVector out;
  EXPECT_FALSE(SegmentsIntersect2D(V(0, 0), V(2, 0), V(1, 0), V(3, 0), out));  // collinear overlap
  // The z of the result comes from the first segment, halfway from 0 to 4; the second one is flat
  // at 0.
  EXPECT_TRUE(SegmentsIntersect2D(V(0, 0), V(2, 2, 4), V(0, 2), V(2, 0), out));
  ExpectGeometryVector(out, V(1, 1, 2));
  EXPECT_TRUE(SegmentsIntersect2D(V(0, 0), V(1, 0), V(1, 0), V(1, 1), out));  // touching ends
  EXPECT_FALSE(SegmentsIntersect2D(V(0, 0), V(1, 0), V(2, -1), V(2, 1), out));

  // These are endless lines: the crossing at x = 3 lies beyond the first pair of points. The last
  // argument scales the way from the first point to the crossing, so 0.5 gives x = 1.5.
  EXPECT_TRUE(LinesIntersect2D(V(0, 0), V(1, 0), V(3, -1), V(3, 1), out, 1.0f));
  ExpectGeometryVector(out, V(3, 0));
  EXPECT_TRUE(LinesIntersect2D(V(0, 0), V(1, 0), V(3, -1), V(3, 1), out, 0.5f));
  ExpectGeometryVector(out, V(1.5f, 0));
  EXPECT_FALSE(LinesIntersect2D(V(0, 0), V(1, 0), V(0, 1), V(1, 1), out, 1.0f));

  float u = -1;
  EXPECT_TRUE(RayHitsSegment2D(V(0, 0), V(1, 0), V(2, -1), V(2, 1), u));
  // u is the position along the segment, not the distance along the ray, which would be 2.
  EXPECT_FLOAT_EQ(u, 0.5f);
  EXPECT_FALSE(RayHitsSegment2D(V(0, 0), V(1, 0), V(-2, -1), V(-2, 1), u));  // behind
  EXPECT_FALSE(RayHitsSegment2D(V(0, 0), V(1, 0), V(-3, 0), V(-1, 0), u));   // on the line, behind
  EXPECT_TRUE(RayHitsSegment2D(V(0, 0), V(1, 0), V(-1, 0), V(2, 0), u));     // on the line, partly ahead
  // When the segment lies on the ray's line, u is not a fraction of the segment. The 2 matches the
  // distance from the ray's start to the end that lies ahead.
  EXPECT_FLOAT_EQ(u, 2.0f);
  EXPECT_TRUE(RayHitsSegment2D(V(0, 0), V(1, 0), V(2, 0), V(-1, 0), u));
  EXPECT_FALSE(RayHitsSegment2D(V(0, 0), V(1, 0), V(0, 1), V(3, 1), u));  // parallel, apart
}

// Expected values are squared distances to the nearest point. For (2, 2, 0) that point is (0.5,
// 0.5, 0), so the result is 1.5 * 1.5 * 2 = 4.5.
TEST(GeometryTest, PointTriangleDistanceInEveryRegion) {
  const NavVector v0 = V(0, 0, 0), v1 = V(1, 0, 0), v2 = V(0, 1, 0);
  struct Case {
    NavVector p;
    float expected;
  };
  const Case cases[] = {
      {V(0.2f, 0.2f, 3), 9.0f},   // inside (region 0)
      {V(2, 2, 0), 4.5f},         // beyond the long edge (region 1)
      {V(-1, 3, 0), 5.0f},        // past V2 (region 2)
      {V(-2, 0.5f, 0), 4.0f},     // beside edge V0-V2 (region 3)
      {V(-1, -1, 0), 2.0f},       // past V0 (region 4)
      {V(0.5f, -2, 0), 4.0f},     // beside edge V0-V1 (region 5)
      {V(3, -1, 0), 5.0f},        // past V1 (region 6)
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(SqDistPointTriangle(c.p, v0, v1, v2, true), c.expected, 1e-5f) << c.p.x << "," << c.p.y;
    // Swapping V1 and V2 turns the winding round and exchanges region 2 with 6 and 3 with 5, so
    // the same points go through the opposite branches.
    EXPECT_NEAR(SqDistPointTriangle(c.p, v0, v2, v1, true), c.expected, 1e-5f) << "reversed";
  }
}

// With two equal vertices, the last argument chooses between the far constant (true) and the
// distance to the remaining edge (false). For three points on a line the choice of edge matters:
// (2, 1, 0) is at squared distance 1 from the edge spanning x 0 to 3, but at 2 from the one
// spanning 0 to 1.
TEST(GeometryTest, DegenerateTriangles) {
  // Two equal vertices: far, or the distance to the remaining edge.
  EXPECT_EQ(SqDistPointTriangle(V(1, 1, 0), V(0, 0, 0), V(0, 0, 0), V(2, 0, 0), true), 999900032.0f);
  uint32_t bits;
  const float far = DegenerateTriangleDistance;
  std::memcpy(&bits, &far, 4);
  // Floats of this size are 64 apart, so the bit pattern pins the constant to one exact value,
  // 999900032.
  EXPECT_EQ(bits, 0x4E6E650Eu);
  EXPECT_FLOAT_EQ(SqDistPointTriangle(V(1, 1, 0), V(0, 0, 0), V(0, 0, 0), V(2, 0, 0), false), 1.0f);
  EXPECT_FLOAT_EQ(SqDistPointTriangle(V(3, 0, 0), V(0, 0, 0), V(2, 0, 0), V(2, 0, 0), false), 1.0f);
  // Three points on a line: the longest edge.
  EXPECT_FLOAT_EQ(SqDistPointTriangle(V(2, 1, 0), V(0, 0, 0), V(1, 0, 0), V(3, 0, 0), false), 1.0f);
  EXPECT_FLOAT_EQ(SqDistPointTriangle(V(-1, 0, 0), V(0, 0, 0), V(1, 0, 0), V(3, 0, 0), false), 1.0f);
  // One point.
  EXPECT_FLOAT_EQ(SqDistPointTriangle(V(0, 3, 4), V(0, 0, 0), V(0, 0, 0), V(0, 0, 0), false), 25.0f);
}

TEST(GeometryTest, SegmentSegmentDistance) {
  float s = -1, t = -1;
  EXPECT_FLOAT_EQ(SqDistSegmentSegment(V(0, 0, 0), V(2, 0, 0), V(1, -1, 1), V(1, 1, 1), s, t), 1.0f);
  EXPECT_FLOAT_EQ(s, 0.5f);
  EXPECT_FLOAT_EQ(t, 0.5f);
  // Parallel segments side by side have many closest pairs; the one at the start of the first
  // segment is expected.
  EXPECT_FLOAT_EQ(SqDistSegmentSegment(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(1, 1, 0), s, t), 1.0f);
  EXPECT_EQ(s, 0.0f);
  // Parallel but apart along x: the nearest points are the ends (1, 0, 0) and (2, 1, 0), so both
  // parameters must be clamped, giving 1 + 1 = 2.
  EXPECT_FLOAT_EQ(SqDistSegmentSegment(V(0, 0, 0), V(1, 0, 0), V(2, 1, 0), V(3, 1, 0), s, t), 2.0f);
  EXPECT_EQ(s, 1.0f);
  EXPECT_EQ(t, 0.0f);
  EXPECT_FLOAT_EQ(SqDistSegmentSegment(V(0, 0, 0), V(1, 0, 0), V(-3, 1, 0), V(-2, 1, 0), s, t), 5.0f);
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(t, 1.0f);
}

TEST(GeometryTest, Planes) {
  NavVector out;
  // The third argument is a point on the plane and the fourth its normal. The normal is 2 long,
  // which must not shift the hit from z = 1.
  EXPECT_TRUE(RayPlane(V(0, 0, 5), V(0, 0, -1), V(0, 0, 1), V(0, 0, 2), out));
  ExpectGeometryVector(out, V(0, 0, 1), 1e-5f);
  EXPECT_TRUE(RayPlane(V(0, 0, 5), V(0, 0, 1), V(0, 0, 1), V(0, 0, 2), out));  // behind the origin
  ExpectGeometryVector(out, V(0, 0, 1), 1e-5f);
  EXPECT_FALSE(RayPlane(V(0, 0, 5), V(1, 0, 0), V(0, 0, 1), V(0, 0, 1), out));

  struct Case {
    float planeZ;
    bool hit;
    float t;
  };
  // The segment runs from z = 0 to 1, so the plane's height is the raw parameter. Near either end
  // the result snaps: 1.00005 becomes 1 and counts as a hit, and 0.00005 becomes 0. Clear misses
  // report the raw value.
  const Case cases[] = {
      {1.00005f, true, 1.0f}, {1.001f, false, 1.001f}, {0.5f, true, 0.5f},
      {0.00005f, true, 0.0f}, {-0.5f, false, -0.5f},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a miss that leaves t unwritten fails too.
    float t = 7;
    EXPECT_EQ(SegmentPlaneParam(V(0, 0, 0), V(0, 0, 1), V(5, 5, c.planeZ), V(0, 0, 1), t), c.hit) << c.planeZ;
    EXPECT_NEAR(t, c.t, 1e-6f) << c.planeZ;
  }
  float t;
  EXPECT_FALSE(SegmentPlaneParam(V(0, 0, 0), V(1, 0, 0), V(0, 0, 1), V(0, 0, 1), t));
}

TEST(GeometryTest, RayTriangle) {
  const NavVector v0 = V(0, 0, 0), v1 = V(1, 0, 0), v2 = V(0, 1, 0), n = V(0, 0, 1);
  float t = -1;
  EXPECT_TRUE(RayTriangle(V(0.5f, 0, 5), V(0, 0, -1), v0, v1, v2, n, t, true));  // on an edge
  EXPECT_FLOAT_EQ(t, 5.0f);
  EXPECT_TRUE(RayTriangle(V(0.25f, 0.25f, 5), V(0, 0, -1), v0, v1, v2, n, t, false));
  EXPECT_FALSE(RayTriangle(V(2, 2, 5), V(0, 0, -1), v0, v1, v2, n, t, false));
  EXPECT_FALSE(RayTriangle(V(0.2f, 0.2f, 5), V(0, 0, 1), v0, v1, v2, n, t, false));  // t < 0
  EXPECT_FALSE(RayTriangle(V(0.2f, 0.2f, 5), V(1, 0, 0), v0, v1, v2, n, t, false));  // parallel
  // From below with N . D = 0.5: culled as a back face, else a hit.
  EXPECT_FALSE(RayTriangle(V(0.2f, 0.2f, -1), V(0, 0, 0.5f), v0, v1, v2, n, t, true));
  EXPECT_TRUE(RayTriangle(V(0.2f, 0.2f, -1), V(0, 0, 0.5f), v0, v1, v2, n, t, false));
  // t counts in lengths of the direction vector: rising from z = -1 by 0.5 per unit reaches the
  // triangle at 2.
  EXPECT_FLOAT_EQ(t, 2.0f);
  // A wall facing x is projected onto y and z.
  EXPECT_TRUE(RayTriangle(V(5, 0.2f, 0.2f), V(-1, 0, 0), V(0, 0, 0), V(0, 0, 1), V(0, 1, 0), V(1, 0, 0), t, true));
  // In y and z the wall covers y + z up to 1, so 0.2 + 0.2 is inside and 0.8 + 0.8 is not. The
  // corner order alone would give a normal along -x, so culling has to go by the normal passed in.
  EXPECT_FALSE(RayTriangle(V(5, 0.8f, 0.8f), V(-1, 0, 0), V(0, 0, 0), V(0, 0, 1), V(0, 1, 0), V(1, 0, 0), t, true));
}

TEST(GeometryTest, SegmentAgainstBoxes) {
  const NavVector lo = V(-1, -1, -1), hi = V(1, 1, 1);
  EXPECT_TRUE(SegmentOverlapsAxisBox(V(-5, 0, 0), V(5, 0, 0), lo, hi));
  EXPECT_TRUE(SegmentOverlapsAxisBox(V(-5, 1, 0), V(5, 1, 0), lo, hi));  // along a face
  EXPECT_FALSE(SegmentOverlapsAxisBox(V(-5, 2, 0), V(5, 2, 0), lo, hi));
  // Passing the corner diagonally: only an edge-cross axis separates it.
  EXPECT_FALSE(SegmentOverlapsAxisBox(V(1.6f, 0.5f, 0), V(0.5f, 1.6f, 0), lo, hi));
  // The box corner has x + y = 2. This segment runs along x + y = 1.9 and clips it; the one before
  // runs along 2.1 and misses, although its x and y ranges both overlap the box.
  EXPECT_TRUE(SegmentOverlapsAxisBox(V(1.4f, 0.5f, 0), V(0.5f, 1.4f, 0), lo, hi));

  OrientedBox box;
  box.FromAxisBox(lo, hi);
  EXPECT_TRUE(SegmentOverlapsOrientedBox(V(-5, 0, 0), V(5, 0, 0), box));
  EXPECT_FALSE(SegmentOverlapsOrientedBox(V(-5, 2, 0), V(5, 2, 0), box));
  EXPECT_FALSE(SegmentOverlapsOrientedBox(V(1.6f, 0.5f, 0), V(0.5f, 1.6f, 0), box));
  EXPECT_TRUE(SegmentOverlapsOrientedBox(V(1.4f, 0.5f, 0), V(0.5f, 1.4f, 0), box));

  // The same corner case shrunk: separation and radius both under 0.0001
  // count as touching.
  OrientedBox tiny;
  tiny.FromAxisBox(V(-1e-4f, -1e-4f, -1e-4f), V(1e-4f, 1e-4f, 1e-4f));
  EXPECT_TRUE(SegmentOverlapsOrientedBox(V(1.6e-4f, 0.5e-4f, 0), V(0.5e-4f, 1.6e-4f, 0), tiny));

  // A turned box.
  OrientedBox turned;
  // The long half extent, second lane, runs along the given direction. The first segment crosses
  // that diagonal at (2, 2), about 2.83 from the centre and so within 3.
  turned.FromDirection(V(0, 0, 0), V(1, 1, 0), V(0.1f, 3, 0.1f));
  EXPECT_TRUE(SegmentOverlapsOrientedBox(V(1.5f, 2.5f, 0), V(2.5f, 1.5f, 0), turned));
  EXPECT_FALSE(SegmentOverlapsOrientedBox(V(2, -2, 0), V(2, -1, 0), turned));
}

TEST(GeometryTest, TriangleAgainstBoxes) {
  const NavVector lo = V(-1, -1, -1), hi = V(1, 1, 1);
  OrientedBox box;
  box.FromAxisBox(lo, hi);
  struct Case {
    NavVector a, b, c;
    bool overlap;
  };
  // The two slanted planes are told apart by the corner (1, 1, 1), whose sum is 3: a plane at 3.5
  // passes outside it and one at 2.5 cuts it off. The last triangle starts at x + y = 2.1, just
  // past the box edge at 2, though its bounds overlap the box.
  const Case cases[] = {
      {V(-5, -5, 0), V(5, -5, 0), V(0, 5, 0), true},         // cuts through
      {V(-5, -5, 1), V(5, -5, 1), V(0, 5, 1), true},         // lies on the top face
      {V(-5, -5, 2), V(5, -5, 2), V(0, 5, 2), false},        // above
      {V(2, 2, 0), V(3, 2, 0), V(2, 3, 0), false},           // beside
      {V(13.5f, -5, -5), V(-5, 13.5f, -5), V(-5, -5, 13.5f), false},  // plane x+y+z = 3.5 misses the corner
      {V(12.5f, -5, -5), V(-5, 12.5f, -5), V(-5, -5, 12.5f), true},   // plane x+y+z = 2.5 cuts it
      {V(0.2f, 0.2f, 0.2f), V(0.3f, 0.2f, 0.2f), V(0.2f, 0.3f, 0.2f), true},  // inside
      {V(0.5f, 1.6f, 0), V(1.6f, 0.5f, 0), V(1.6f, 0.5f, 0.5f), false},      // past an edge
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TriangleOverlapsAxisBox(c.a, c.b, c.c, lo, hi), c.overlap) << c.a.x << "," << c.a.z;
    // The oriented box is built from the same bounds, so both functions must give the same answer.
    EXPECT_EQ(TriangleOverlapsOrientedBox(c.a, c.b, c.c, box.axis, box.half, lo, hi), c.overlap)
        << c.a.x << "," << c.a.z;
  }
}

TEST(GeometryTest, OrientedBoxesOverlap) {
  OrientedBox a, b;
  a.FromAxisBox(V(-1, -1, -1), V(1, 1, 1));
  struct Case {
    float distance;
    bool turned;
    bool overlap;
  };
  // Boxes that just touch at 2.0 overlap. Turned by 45 degrees, b reaches about 1.41 towards a, so
  // contact ends near 1 + 1.41 = 2.41, between the last two cases.
  const Case cases[] = {
      {1.9f, false, true}, {2.0f, false, true}, {2.1f, false, false},
      {2.3f, true, true},  {2.5f, true, false},  // a turned box reaches sqrt(2)
  };
  for (const Case& c : cases) {
    b.FromAxisBox(V(c.distance - 1, -1, -1), V(c.distance + 1, 1, 1));
    if (c.turned) {
      // The first two axes are sqrt(2) long but count as directions. Taken at that length, the box
      // would reach 2 and still overlap at distance 2.5.
      const NavVector axes[3] = {V(1, 1, 0), V(-1, 1, 0), V(0, 0, 1)};
      b.Set(b.centre, axes, b.half);
    }
    EXPECT_EQ(OrientedBoxesOverlap(a, b), c.overlap) << c.distance;
    // The answer must not depend on which box comes first.
    EXPECT_EQ(OrientedBoxesOverlap(b, a), c.overlap) << c.distance;
  }
}

}  // namespace
}  // namespace Sextan
