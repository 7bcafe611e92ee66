/*
 * Checks the geometry routines of mth with small inputs whose answers can be worked out by hand.
 * Tests in the GeomTest fixture run only if an allocator exists, and they share no other state, so
 * their order does not matter. Results go into local buffers and are compared exactly where the
 * arithmetic is exact, and through a tolerance otherwise. Hull tests pass through a helper that
 * owns the output arrays and can verify the finished hull as a whole. Inside a test, contacts,
 * counts and output points are often reused from call to call, so an added check must follow the
 * call that wrote them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "kernel/bounds/boundingvolume.h"
#include "kernel/geom/clip.h"
#include "kernel/geom/collision.h"
#include "kernel/geom/convexhull.h"
#include "kernel/geom/intersect.h"
#include "kernel/math/transform.h"
#include "kernel/mem/allocatorinterface.h"

namespace {

using mth::Vector3;
using mth::Vector4;

class GeomTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes the framework skip the test body, so no geometry routine runs
  // without an allocator.
  void SetUp() override { ASSERT_NE(mem::GetAllocator(), nullptr); }
};

// Compares component by component with an absolute tolerance. The default 1e-5 suits coordinates
// of about 1 to 10; much larger values would need a wider eps because float spacing grows with
// magnitude.
void ExpectNear(const Vector3& a, const Vector3& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// ---- Clipping -------------------------------------------------------------

TEST_F(GeomTest, ClippingKeepsInsidePolygonsAndVerticesOnThePlane) {
  const Vector4 plane(0.0f, 0.0f, 1.0f, 0.0f);  // inside: z <= 0
  const Vector3 inside[3] = {{0, 0, -1}, {1, 0, -2}, {0, 1, -3}};
  Vector3 out[6];
  // Six points of room are more than enough, since one plane adds at most one vertex to a convex
  // polygon: three in, four out.
  ASSERT_EQ(mth::ClipPolygonByPlane(plane, inside, 3, out), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], inside[i]);

  // The first vertex has distance exactly 0 and must count as inside. If it were treated as a
  // crossing, it could be emitted twice and the count would exceed 3.
  const Vector3 touching[3] = {{0, 0, 0}, {1, 0, -1}, {0, 1, -1}};
  ASSERT_EQ(mth::ClipPolygonByPlane(plane, touching, 3, out), 3u);
  EXPECT_EQ(out[0], touching[0]);

  // A triangle across the plane: one vertex above gives a quadrilateral.
  const Vector3 across[3] = {{0, 0, 1}, {2, 0, -1}, {0, 2, -1}};
  ASSERT_EQ(mth::ClipPolygonByPlane(plane, across, 3, out), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_LE(out[i].z, 1e-6f);
  // The order of the output is part of the check. Both crossings lie halfway, since the distances
  // are +1 and -1. The first point is the middle of the closing edge from (0, 2, -1) to (0, 0, 1),
  // and the second is the middle of the edge from vertex 0 to vertex 1.
  ExpectNear(out[0], {0, 1, 0});
  ExpectNear(out[1], {1, 0, 0});
}

TEST_F(GeomTest, ClipSegmentCases) {
  const Vector4 plane(1.0f, 0.0f, 0.0f, 0.0f);  // inside: x <= 0
  // Result 0 means some of the segment is kept, 1 that it lies wholly outside. The cut end is
  // replaced and the direction is preserved. For the entering row the distances are 1 and -3, so
  // the cut is at 1 / (1 + 3) = 0.25 of the way, giving (0, 1, 0).
  struct Case {
    Vector3 p0, p1;
    int result;
    Vector3 o0, o1;
  } cases[] = {
      {{0, 0, 0}, {0, 1, 0}, 0, {0, 0, 0}, {0, 1, 0}},      // both on the plane
      {{-1, 0, 0}, {-2, 0, 0}, 0, {-1, 0, 0}, {-2, 0, 0}},  // inside
      {{-1, 0, 0}, {1, 2, 0}, 0, {-1, 0, 0}, {0, 1, 0}},    // leaves
      {{1, 0, 0}, {-3, 4, 0}, 0, {0, 1, 0}, {-3, 4, 0}},    // enters
      {{1, 0, 0}, {2, 0, 0}, 1, {}, {}},                    // outside
  };
  for (const Case& c : cases) {
    const Vector3 segment[2] = {c.p0, c.p1};
    Vector3 out[2];
    ASSERT_EQ(mth::ClipSegment(plane, segment, out), c.result);
    // The row for the outside segment has no expected points, so the output is compared only when
    // something was kept.
    if (c.result == 0) {
      ExpectNear(out[0], c.o0);
      ExpectNear(out[1], c.o1);
    }
  }
}

TEST_F(GeomTest, ClipPolygonByAllPlanesAndNoOverflowOfTheWorkPolygons) {
  // A square clipped by three planes down to the unit square's corner.
  const Vector3 square[4] = {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}};
  // A point is inside when x*px + y*py + z*pz + w <= 0, so a w of -1 with normal (1, 0, 0) means x
  // <= 1. What remains here is x from 0 to 1 and y from -2 to 1, a rectangle with four corners.
  const Vector4 planes[3] = {{1, 0, 0, -1}, {0, 1, 0, -1}, {-1, 0, 0, 0}};  // x <= 1, y <= 1, x >= 0
  Vector3 out[16];
  uint16_t count = 0;
  ASSERT_EQ(mth::ClipPolygon(square, 4, planes, 3, out, &count), 4u);
  // The count comes back twice, as the return value and through the pointer, and the two must
  // agree.
  EXPECT_EQ(count, 4);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_GE(out[i].x, -1e-6f);
    EXPECT_LE(out[i].x, 1.0f + 1e-6f);
    EXPECT_LE(out[i].y, 1.0f + 1e-6f);
  }

  // A comb of 180 teeth crossing x = 0: the first plane alone makes 270
  // points, more than a work polygon holds. The clip gives nothing instead
  // of writing past the work area.
  std::vector<Vector3> comb;
  // Even points sit at x = -1 and odd ones at x = 1, so all 180 edges, the closing one included,
  // cross the plane. The 90 inside points plus 180 crossings make the 270.
  for (int i = 0; i < 180; ++i) comb.push_back({i % 2 ? 1.0f : -1.0f, static_cast<float>(i), 0.0f});
  // The second plane is z <= 5 and cuts nothing. It is needed so that the result of the first
  // plane has to be held in a work polygon before the next pass.
  const Vector4 two[2] = {{1, 0, 0, 0}, {0, 0, 1, -5}};
  std::vector<Vector3> big(2 * mth::kClipWorkPoints);
  EXPECT_EQ(mth::ClipPolygon(comb.data(), static_cast<uint32_t>(comb.size()), two, 2, big.data(), &count), 0u);
  // The count still holds 4 from the square, so this also shows that a refused clip resets it.
  EXPECT_EQ(count, 0);
  // One plane writes straight into the caller's room.
  EXPECT_GT(mth::ClipPolygon(comb.data(), static_cast<uint32_t>(comb.size()), two, 1, big.data(), &count), 200u);
}

TEST_F(GeomTest, ConvexPolygonOfScatteredPoints) {
  // Four corners of a unit square and its centre. The centre lies within the hull of the others
  // and must be dropped.
  const Vector3 points[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 0}};
  const Vector3 shuffled[5] = {points[4], points[2], points[0], points[3], points[1]};
  Vector3 out[5];
  // Starts at a value no case expects, so a call that left the count unwritten would be noticed.
  uint16_t n = 99;
  mth::BuildConvexPolygon(out, &n, points, 5, 1e-3f);
  EXPECT_EQ(n, 4);
  // The centre first: the reference direction comes from a corner.
  mth::BuildConvexPolygon(out, &n, shuffled, 5, 1e-3f);
  ASSERT_EQ(n, 4);
  // A set drops repeats, so a size of 4 proves the output points distinct; together with the
  // absence of the centre they must be the four corners. The start corner is left open.
  std::set<std::pair<float, float>> corners;
  for (int i = 0; i < 4; ++i) corners.insert({out[i].x, out[i].y});
  EXPECT_EQ(corners.size(), 4u);
  EXPECT_EQ(corners.count({0.5f, 0.5f}), 0u);
  // In order around the polygon: consecutive corners share a side.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR((out[(i + 1) % 4] - out[i]).Length(), 1.0f, 1e-5f);

  // Two points cannot span a polygon, and the count must be cleared rather than left at 4.
  mth::BuildConvexPolygon(out, &n, points, 2, 1e-3f);
  EXPECT_EQ(n, 0);
  // Three points about 1e-4 apart fall within the 1e-3 tolerance of one another, so too few
  // distinct ones remain for a polygon.
  const Vector3 close[3] = {{0, 0, 0}, {1e-4f, 0, 0}, {0, 1e-4f, 0}};
  mth::BuildConvexPolygon(out, &n, close, 3, 1e-3f);
  EXPECT_EQ(n, 0);
  const Vector4 k1(0, 0, 0, 1), k2(0, 0, 0, 2);
  // The keys differ only in w. The smaller key answers 1 and so sorts after the larger one, which
  // gives descending order. Equal keys answer -1 and not 0.
  EXPECT_EQ(mth::ComparePseudoAngleDescending(&k1, &k2), 1);
  EXPECT_EQ(mth::ComparePseudoAngleDescending(&k2, &k1), -1);
  EXPECT_EQ(mth::ComparePseudoAngleDescending(&k2, &k2), -1);
}

// ---- Convex hull ----------------------------------------------------------

struct Hull {
  Vector3 points[64];
  uint16_t indices[1000];
  uint16_t sizes[32];
  uint16_t pointCount = 0, indexCount = 0, faceCount = 0;

  // The builder receives bare pointers without capacities, so the caller must keep within them:
  // limit must not exceed the 32 entries of sizes. Building again on the same object replaces the
  // counts, which the tetrahedron test relies on when a real hull is followed by input that gives
  // none.
  void Build(const std::vector<Vector3>& in, uint32_t limit = 32) {
    mth::BuildConvexHull(points, &pointCount, indices, &indexCount, sizes, &faceCount, in.data(),
                         static_cast<uint32_t>(in.size()), limit);
  }
  // Every face is planar with every hull point on one side of it.
  void ExpectClosedConvex() const {
    // Index of the current face's first entry, moved on by the face size at the end of each pass.
    uint32_t at = 0;
    for (uint32_t f = 0; f < faceCount; ++f) {
      Vector4 plane;
      // The first three corners define the plane, so they must not lie on one line.
      mth::PlaneFromPoints(plane, points[indices[at]], points[indices[at + 1]], points[indices[at + 2]]);
      // Points within 1e-4 of the plane count for neither side, which lets the face's own corners
      // pass despite rounding. Only one side may be occupied, but either will do, so this does not
      // check which way faces are wound.
      int above = 0, below = 0;
      for (uint32_t i = 0; i < pointCount; ++i) {
        const float d = mth::PlaneDistance(plane, points[i]);
        above += d > 1e-4f;
        below += d < -1e-4f;
      }
      EXPECT_TRUE(above == 0 || below == 0) << "face " << f;
      for (uint32_t k = 0; k < sizes[f]; ++k)
        EXPECT_NEAR(mth::PlaneDistance(plane, points[indices[at + k]]), 0.0f, 1e-4f);
      at += sizes[f];
    }
    // The face sizes must add up to the index count exactly; a difference would mean stray or
    // missing indices.
    EXPECT_EQ(at, indexCount);
  }
};

std::vector<Vector3> Cube() {
  std::vector<Vector3> corners;
  // The three low bits of i select x, y and z, so i = 5 gives (1, 0, 1) and the eight values give
  // each corner once.
  for (int i = 0; i < 8; ++i) corners.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
  return corners;
}

TEST_F(GeomTest, HullOfACubeHasSixQuadFaces) {
  Hull h;
  std::vector<Vector3> cube = Cube();
  cube.push_back({0.5f, 0.5f, 0.5f});          // interior point
  cube.push_back({1.0f + 5e-5f, 1.0f, 1.0f});  // within 1e-4 of a corner
  h.Build(cube);
  // Ten points go in. The interior one and the near duplicate must vanish, leaving 8 points and 6
  // faces of 4 indices, 24 in all. Faces left as triangles would give 12 instead.
  ASSERT_EQ(h.faceCount, 6);
  EXPECT_EQ(h.indexCount, 24);
  EXPECT_EQ(h.pointCount, 8);
  for (int f = 0; f < 6; ++f) EXPECT_EQ(h.sizes[f], 4);
  h.ExpectClosedConvex();
  // Every edge is shared by exactly two faces, once in each direction.
  std::set<std::pair<int, int>> edges;
  uint32_t at = 0;
  for (int f = 0; f < 6; ++f) {
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(edges.insert({h.indices[at + k], h.indices[at + (k + 1) % 4]}).second);
    at += 4;
  }
  for (const auto& e : edges) EXPECT_EQ(edges.count({e.second, e.first}), 1u);
}

TEST_F(GeomTest, HullOfTetrahedronFewPointsFlatInputAndFaceLimit) {
  Hull h;
  // The smallest solid: each of the four faces uses three of the four points.
  h.Build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  ASSERT_EQ(h.faceCount, 4);
  for (int f = 0; f < 4; ++f) EXPECT_EQ(h.sizes[f], 3);
  EXPECT_EQ(h.pointCount, 4);
  h.ExpectClosedConvex();

  h.Build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  // The counts are unsigned and promoted to int before adding, so the sum is 0 only when all three
  // are 0.
  EXPECT_EQ(h.faceCount + h.indexCount + h.pointCount, 0);
  h.Build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5e-5f, 0, 0}});  // four points, three distinct
  EXPECT_EQ(h.faceCount, 0);

  // A limit of 1 ends the build after the first face. That face must still be a complete quad, so
  // the limit counts finished faces and not triangles.
  h.Build(Cube(), 1);
  EXPECT_EQ(h.faceCount, 1);
  EXPECT_EQ(h.sizes[0], 4);

  // Flat input gives its polygon once rather than repeating it.
  h.Build({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 0}});
  EXPECT_EQ(h.faceCount, 1);
  EXPECT_EQ(h.sizes[0], 4);
}

// ---- Intersection tests ---------------------------------------------------

TEST_F(GeomTest, RayTriangle) {
  const Vector3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
  float t = -7.0f;
  Vector3 p;
  // The direction has length 1, so t equals the distance travelled: from z = 2 down to z = 0 is 2.
  EXPECT_EQ(mth::RayTriangleIntersect({0.25f, 0.25f, 2}, {0, 0, -1}, a, b, c, &t, &p), 1);
  EXPECT_FLOAT_EQ(t, 2.0f);
  ExpectNear(p, {0.25f, 0.25f, 0});
  // Behind the origin: point and t written, no hit.
  EXPECT_EQ(mth::RayTriangleIntersect({0.25f, 0.25f, 2}, {0, 0, 1}, a, b, c, &t, &p), 0);
  EXPECT_FLOAT_EQ(t, -2.0f);
  // In the triangle's plane: parallel, no hit, nothing written.
  t = 5.0f;
  // Within the plane this ray would cross the triangle at y = 0.2, so the miss comes from the
  // parallel test and not from its position. The preset 5.0 shows that t stays untouched.
  EXPECT_EQ(mth::RayTriangleIntersect({-1, 0.2f, 0}, {1, 0, 0}, a, b, c, &t, &p), 0);
  EXPECT_EQ(t, 5.0f);
  // The ray meets the plane at x + y = 1.8, beyond the long side where x + y = 1.
  EXPECT_EQ(mth::RayTriangleIntersect({0.9f, 0.9f, 2}, {0, 0, -1}, a, b, c, &t, &p), 0);
}

TEST_F(GeomTest, RayBox) {
  // The initialiser order is centre, minimum, maximum. The centre given here is not the middle of
  // the box, and the expected hits follow from the minimum and maximum alone.
  BoxBounds box{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}};
  Vector3 p(9, 9, 9);
  float t = 9.0f;
  // The last argument is the value returned when the ray begins inside the box. In that case the
  // point and t must keep their old contents, hence the preset nines.
  EXPECT_EQ(mth::RayBoxIntersect({0.5f, 0.5f, 0.5f}, {1, 0, 0}, box, 100.0f, &p, &t, 42), 42);
  EXPECT_EQ(p, Vector3(9, 9, 9));
  EXPECT_EQ(t, 9.0f);
  // The return value names the axis of the face that was hit, 1 for x and 2 for y. From y = 3 down
  // to the face at y = 1 gives t = 2.
  EXPECT_EQ(mth::RayBoxIntersect({0.5f, 3, 0.5f}, {0, -1, 0}, box, 100.0f, &p, &t, 42), 2);
  EXPECT_FLOAT_EQ(t, 2.0f);
  EXPECT_EQ(p, Vector3(0.5f, 1, 0.5f));
  // Exactly on the edge between the x and y faces: equal t, the x axis.
  EXPECT_EQ(mth::RayBoxIntersect({-1, -1, 0.5f}, {1, 1, 0}, box, 100.0f, &p, &t, 42), 1);
  EXPECT_EQ(p, Vector3(0, 0, 0.5f));
  // The hit would be at t = 2, past the limit of 1.5. The two rows below miss because the ray
  // points away and because it passes at x = 3. Null outputs are accepted in all three.
  EXPECT_EQ(mth::RayBoxIntersect({0.5f, 3, 0.5f}, {0, -1, 0}, box, 1.5f, nullptr, nullptr, 42), 0);
  EXPECT_EQ(mth::RayBoxIntersect({0.5f, 3, 0.5f}, {0, 1, 0}, box, 100.0f, nullptr, nullptr, 42), 0);
  EXPECT_EQ(mth::RayBoxIntersect({3, 3, 0.5f}, {0, -1, 0}, box, 100.0f, nullptr, nullptr, 42), 0);
}

TEST_F(GeomTest, TriangleAgainstBox) {
  const Vector3 mn(-1, -1, -1), mx(1, 1, 1);
  // The last two rows need slanted separating planes, since their x and y ranges overlap the box.
  // In the x-y row the smallest x + y of the triangle is 2.5, while the box reaches 2. In the
  // corner row the vertex on the z axis has x + y = 0, so pairs of axes do not separate it either,
  // but x + y + z = 3.3 exceeds the 3 of the box corner.
  struct Case {
    Vector3 a, b, c;
    int result;
  } cases[] = {
      {{0, 0, 0}, {5, 5, 5}, {5, 0, 5}, 1},              // a vertex inside
      {{-10, -10, 0}, {10, -10, 0}, {0, 10, 0}, 1},      // spans the box, no vertex inside
      {{-5, 0, 0}, {5, 0, 0}, {5, 0.1f, 100}, 1},        // an edge passes through
      {{-10, -10, 5}, {10, -10, 5}, {0, 10, 5}, 0},      // above
      {{2.5f, 0, 0}, {0, 2.5f, 0}, {2.5f, 2.5f, 0}, 0},  // beyond the x-y bevel
      {{3.3f, 0, 0}, {0, 3.3f, 0}, {0, 0, 3.3f}, 0},     // beyond the corner bevel
  };
  for (const Case& c : cases) EXPECT_EQ(mth::TriangleIntersectsAABox(c.a, c.b, c.c, mn, mx), c.result);
}

TEST_F(GeomTest, PointInTrianglePolygonAndDistances) {
  const Vector3 a(0, 0, 0), b(2, 0, 0), c(0, 2, 0), n(0, 0, 1);
  int code = -1;
  // The point floats 3 above the triangle and still counts, because the test looks along the
  // normal and ignores height.
  EXPECT_EQ(mth::PointInTriangle({0.5f, 0.5f, 3}, a, b, c, n, &code), 1);
  EXPECT_EQ(mth::PointInTriangle({0.5f, 0.5f, 0}, a, b, c, Vector3(), &code), 0);
  // The code tells which side the point lies beyond: 0 for a to b, 1 for b to c, 2 for c to a.
  // Each of these three points is outside exactly one side, so the answer does not depend on the
  // order in which sides are tested.
  EXPECT_EQ(mth::PointInTriangle({0.5f, -1, 0}, a, b, c, n, &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(mth::PointInTriangle({2, 2, 0}, a, b, c, n, &code), 0);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(mth::PointInTriangle({-1, 0.5f, 0}, a, b, c, n, &code), 0);
  EXPECT_EQ(code, 2);

  const Vector3 square[4] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  EXPECT_EQ(mth::PointInPolygon({1, 1, 0}, 4, square, n), 1);
  EXPECT_EQ(mth::PointInPolygon({3, 1, 0}, 4, square, n), 0);
  EXPECT_FLOAT_EQ(mth::PointToPolygonDistance({1, 1, 3}, 4, square), 3.0f);
  // The nearest point is (2, 1, 0) on the border, 3 away sideways and 4 in height, which makes 5.
  EXPECT_FLOAT_EQ(mth::PointToPolygonDistance({5, 1, 4}, 4, square), 5.0f);

  Vector3 out;
  mth::ClosestPointOnTriangle(a, b, c, n, {0.5f, 0.5f, 4}, out);
  EXPECT_EQ(out, Vector3(0.5f, 0.5f, 0));
  // The point drops to (3, 3, 0) in the plane and then moves to the nearest place on the line x +
  // y = 2, which is (1, 1, 0).
  mth::ClosestPointOnTriangle(a, b, c, n, {3, 3, 1}, out);
  ExpectNear(out, {1, 1, 0});
  mth::ClosestPointOnTriangle(a, b, c, n, {-1, -1, 0}, out);
  EXPECT_EQ(out, a);
}

TEST_F(GeomTest, CapsuleHits) {
  const Capsule capsule{{0, 0, 0}, {0, 0, 10}, 1.0f};
  float t[2];
  // Through the middle of the cylinder.
  ASSERT_EQ(mth::RayCapsuleIntersect(capsule, {-5, 0, 5}, {10, 0, 0}, t), 2);
  EXPECT_NEAR(t[0], 0.4f, 1e-6f);
  EXPECT_NEAR(t[1], 0.6f, 1e-6f);
  // Starting inside: only the exit lies on the segment.
  int count = 0;
  Vector3 points[2];
  float scratch[2];
  // The line enters at t = -0.1 and leaves at 0.1. Only the second lies between 0 and 1, so one
  // point is returned.
  EXPECT_EQ(mth::SegmentCapsuleHits(capsule, {0, 0, 5}, {10, 0, 0}, &count, points, scratch), 1);
  ASSERT_EQ(count, 1);
  ExpectNear(points[0], {1, 0, 5});
  // Along the axis: the two caps.
  ASSERT_EQ(mth::RayCapsuleIntersect(capsule, {0, 0, -5}, {0, 0, 20}, t), 2);
  EXPECT_NEAR(t[0], 0.2f, 1e-6f);
  EXPECT_NEAR(t[1], 0.8f, 1e-6f);
  // Into the top cap from above at an angle.
  ASSERT_EQ(mth::RayCapsuleIntersect(capsule, {0.5f, 0, 20}, {0, 0.0001f, -1}, t), 2);
  // A miss.
  EXPECT_EQ(mth::RayCapsuleIntersect(capsule, {-5, 3, 5}, {10, 0, 0}, t), 0);
  Capsule c = capsule;
  c.Reset();
  EXPECT_EQ(c.m_Radius, 0.0f);
  EXPECT_EQ(c.m_Axis, Vector3());
}

TEST_F(GeomTest, SphereConeAndBoxes) {
  EXPECT_EQ(mth::PointInSphere({0, 0, 0}, 1.0f, {0.5f, 0, 0}), 1);
  // A point exactly on the surface is outside, unlike the box tests below, where the border
  // belongs to the box.
  EXPECT_EQ(mth::PointInSphere({0, 0, 0}, 1.0f, {1, 0, 0}), 0);
  const float deg30 = 0.5235988f;
  // The apex itself is not part of the cone. The other rows are near the axis, 45 degrees off it,
  // and beyond a length of 4.
  EXPECT_EQ(mth::PointInCone({0, 0, 0}, {0, 0, 1}, 10.0f, deg30, {0, 0, 0}), 0);
  EXPECT_EQ(mth::PointInCone({0, 0, 0}, {0, 0, 1}, 10.0f, deg30, {0, 0.1f, 5}), 1);
  EXPECT_EQ(mth::PointInCone({0, 0, 0}, {0, 0, 1}, 10.0f, deg30, {0, 5, 5}), 0);
  EXPECT_EQ(mth::PointInCone({0, 0, 0}, {0, 0, 1}, 4.0f, deg30, {0, 0, 5}), 0);

  const BoxBounds a{{}, {0, 0, 0}, {1, 1, 1}}, b{{}, {1, 0, 0}, {2, 1, 1}}, c{{}, {1.5f, 0, 0}, {2, 1, 1}};
  // Boxes that merely share the face x = 1 overlap.
  EXPECT_EQ(mth::BoxOverlaps(a, b), 1);
  EXPECT_EQ(mth::BoxOverlaps(a, c), 0);
  EXPECT_EQ(mth::BoxContains(a, {1, 0.5f, 0.5f}), 1);
  EXPECT_EQ(mth::BoxContains(a, {1.01f, 0.5f, 0.5f}), 0);
  BoxBounds merged{{7, 7, 7}, {0, 0, 0}, {1, 1, 1}};
  mth::BoxMerge(merged, BoxBounds{{}, {-1, 0.5f, 0}, {0.5f, 3, 0.5f}});
  EXPECT_EQ(merged.t_Min, Vector3(-1, 0, 0));
  EXPECT_EQ(merged.t_Max, Vector3(1, 3, 1));
  // Merging widens the minimum and maximum only; the centre goes stale and whoever needs it must
  // set it.
  EXPECT_EQ(merged.t_Center, Vector3(7, 7, 7));

  Transform t;
  // A reference, so the edits below change t itself. Rows hold the images of the axes: row 0 is
  // where x goes, row 1 where y goes.
  mth::Matrix44& r = t.m_RotationMatrix;  // 90 degrees about z: x -> y
  r.SetIdentity();
  r.m[0][0] = 0;
  r.m[0][1] = 1;
  r.m[1][0] = -1;
  r.m[1][1] = 0;
  t.m_ScaledMatrix = r;
  t.m_ScaledMatrix.m[2][2] = 3.0f;  // scaled along z
  BoxBounds out;
  // The half size (1, 2, 3) turns into (2, 1, 3) and the centre (1, 0, 0) into (0, 1, 0), giving
  // -2..2, 0..2 and -3..3. The output centre is nevertheless the input centre, not the turned one.
  mth::BoxTransform(BoxBounds{{1, 0, 0}, {-1, -2, -3}, {1, 2, 3}}, out, t, false);
  EXPECT_EQ(out.t_Center, Vector3(1, 0, 0));
  EXPECT_EQ(out.t_Min, Vector3(-2, 0, -3));
  EXPECT_EQ(out.t_Max, Vector3(2, 2, 3));
  // The last argument selects the scaled matrix, so the half size along z becomes 3 * 3 = 9.
  mth::BoxTransform(BoxBounds{{1, 0, 0}, {-1, -2, -3}, {1, 2, 3}}, out, t, true);
  EXPECT_EQ(out.t_Min.z, -9.0f);
  // The sign of the radius is dropped: 2 on each side of the turned centre (0, 1, 0).
  mth::BoxFromSphere(SphereBounds{{1, 0, 0}, -2.0f}, out, t, false);
  EXPECT_EQ(out.t_Min, Vector3(-2, -1, -2));
  EXPECT_EQ(out.t_Max, Vector3(2, 3, 2));
}

// ---- Rotation interpolation and collision geometry ------------------------

TEST_F(GeomTest, TransformInterpolationAndSlerp) {
  mth::Matrix44 m;
  mth::Matrix44::FromAxisAngle(m, Vector3(1, 2, 3).Normalized(), 1.1f);
  m.SetRow3(3, {4, 5, 6});
  for (float t : {0.0f, 0.3f, 1.0f}) {
    mth::Matrix44 out;
    // Blending a transform with itself must return it at any t, translation in row 3 included.
    // This catches errors from splitting it into a rotation and a position and joining them again.
    mth::InterpolateTransform(out, m, m, t);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(out.m[i][j], m.m[i][j], 1e-5f) << t;
  }
  // Rotations of every quadrant come back from the masked conversion.
  for (const Vector3 axis : {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), Vector3(1, 1, 0).Normalized()}) {
    // At 3.1 the quaternion's w is only about 0.02, so a conversion that divided by it would lose
    // precision. The comparison is made on matrices because q and -q are equally valid answers.
    for (float angle : {0.2f, 2.0f, 3.1f}) {
      mth::Matrix44 rot, back;
      mth::Matrix44::FromAxisAngle(rot, axis, angle);
      Vector4 q;
      mth::QuaternionFromRotation(q, rot);
      mth::Matrix44::FromQuaternion(back, q);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(back.m[i][j], rot.m[i][j], 1e-5f);
    }
  }
  // q and -q are the same rotation: the slerp returns it.
  const Vector4 q(0.0f, 0.6f, 0.0f, 0.8f), minus(-0.0f, -0.6f, -0.0f, -0.8f);
  for (float t : {0.0f, 0.5f, 1.0f}) {
    Vector4 out;
    mth::QuaternionSlerp(out, q, minus, t);
    // The sign follows the second argument even at t = 0, so a caller must not expect the first
    // quaternion back bit for bit.
    EXPECT_EQ(out, minus);
  }
  // Halfway between 0 and 90 degrees about z is 45 degrees.
  Vector4 out;
  const float h = 0.70710677f;
  mth::QuaternionSlerp(out, Vector4(0, 0, 0, 1), Vector4(0, 0, h, h), 0.5f);
  // Quaternions store half the angle: 90 degrees appears as the sine and cosine of 45, and the 45
  // degree result as those of 22.5 degrees, or 0.3926991 radians.
  EXPECT_NEAR(out.z, std::sin(0.3926991f), 1e-6f);
  EXPECT_NEAR(out.w, std::cos(0.3926991f), 1e-6f);
  EXPECT_NEAR(mth::PolyAcos(-1.0f), 3.1415927f, 1e-6f);
  // -4 lies below -pi, so the argument must be brought into range before the polynomial is used.
  EXPECT_NEAR(mth::PolySin(-4.0f), std::sin(-4.0f), 1e-6f);
}

TEST_F(GeomTest, RegionsAndRecords) {
  const float a[2] = {0, 0}, b[2] = {1, 0}, c[2] = {1, 1}, d[2] = {0, 1};
  const float onEdge[2] = {0.5f, 0}, inside[2] = {0.5f, 0.5f}, outside[2] = {1.5f, 0.5f};
  // A point on a side belongs to the quad.
  EXPECT_TRUE(mth::PointInQuad2D(onEdge, a, b, c, d));
  EXPECT_TRUE(mth::PointInQuad2D(inside, a, d, c, b));  // other winding
  EXPECT_FALSE(mth::PointInQuad2D(outside, a, b, c, d));

  const float apex[2] = {0, 0}, start[2] = {1, 0}, below[2] = {0.5f, -0.5f}, above[2] = {0.5f, 0.5f},
              behind[2] = {-0.5f, -0.5f};
  const float quarter = 1.5707964f;
  // Positive angles sweep from +x towards -y, so a quarter turn covers the point below and not the
  // one above; a negative angle mirrors this.
  EXPECT_TRUE(mth::PointInWedge2D(apex, start, quarter, 2.0f, below));
  EXPECT_FALSE(mth::PointInWedge2D(apex, start, quarter, 2.0f, above));
  EXPECT_FALSE(mth::PointInWedge2D(apex, start, quarter, 2.0f, behind));
  EXPECT_TRUE(mth::PointInWedge2D(apex, start, -quarter, 2.0f, above));
  EXPECT_FALSE(mth::PointInWedge2D(apex, start, -quarter, 2.0f, below));
  EXPECT_TRUE(mth::PointInWedge2D(apex, start, 4.0f, 2.0f, behind));  // beyond a half turn
  // A radius of 0 holds nothing here. In the next row 0.5 falls short of the point's distance,
  // about 0.707.
  EXPECT_FALSE(mth::PointInWedge2D(apex, start, quarter, 0.0f, below));
  EXPECT_FALSE(mth::PointInWedge2D(apex, start, quarter, 0.5f, below));

  const Vector3 box[2] = {{0, 0, 0}, {1, 1, 1}};
  // Enlarging by 0.5 gives -0.5 to 1.5 on each axis, borders included, so 1.5 and -0.5 just fit
  // while 1.6 does not.
  EXPECT_TRUE(mth::PointInEnlargedBox(box, 0.5f, {1.5f, 1, -0.5f}));
  EXPECT_FALSE(mth::PointInEnlargedBox(box, 0.5f, {1.6f, 1, 0}));

  mth::TriangleRecord tri;
  tri.Set({1, 1, 1}, {2, 1, 1}, {1, 3, 1});
  // Both edges are stored relative to the first vertex, not as positions.
  EXPECT_EQ(tri.m_Edge1, Vector3(1, 0, 0));
  EXPECT_EQ(tri.m_Edge2, Vector3(0, 2, 0));
  mth::VertexList list{};
  *list.Point(2) = Vector3(7, 8, 9);
  *list.Value(1) = 5.0f;
  // Pins the memory layout in raw floats: point 2 begins at float 9 and value 1 is float 13.
  // Reordering the record's fields breaks this.
  EXPECT_EQ(reinterpret_cast<float*>(&list)[3 + 6], 7.0f);
  EXPECT_EQ(reinterpret_cast<float*>(&list)[12 + 1], 5.0f);
  EXPECT_EQ(mth::DefaultDirection().w, 0.0f);

  mth::Matrix44 scaled = mth::Matrix44::Identity(), plain = mth::Matrix44::Identity();
  scaled.m[1][1] = 2.0f;
  scaled.SetRow3(3, {10, 0, 0});
  plain.SetRow3(3, {0, 10, 0});
  Vector3 out[2];
  // The result is a cube around the moved centre, using the largest extent, 1.5, on every axis.
  // With true the scaled matrix applies: centre (11, 2, 1) and half side 1.5 * 2 = 3. With false
  // the plain one gives centre (1, 11, 1) and half side 1.5.
  mth::ShapeBox({{1, 1, 1}, {0.5f, 1.5f, 1.0f}}, out, scaled, plain, true);
  EXPECT_EQ(out[0], Vector3(8, -1, -2));
  EXPECT_EQ(out[1], Vector3(14, 5, 4));
  mth::ShapeBox({{1, 1, 1}, {0.5f, 1.5f, 1.0f}}, out, scaled, plain, false);
  EXPECT_EQ(out[0], Vector3(-0.5f, 9.5f, -0.5f));
}

TEST_F(GeomTest, SweptSphereAgainstTriangle) {
  mth::TriangleRecord tri;
  tri.Set({0, 0, 0}, {10, 0, 0}, {0, 10, 0});
  mth::SphereContact c{};
  // The motion is a full vector and the time a fraction of it. The sphere touches when its centre
  // is at z = 1, so 5 - 10t = 1 and t = 0.4. The last number caps the time, which is why 0.3
  // misses further down.
  ASSERT_TRUE(mth::SweepSphereTriangle(tri, {2, 2, 5}, 1.0f, {0, 0, -10}, 1.0f, c));
  EXPECT_NEAR(c.m_Time, 0.4f, 1e-6f);
  EXPECT_EQ(c.m_Kind, mth::kSweepTouch);
  ExpectNear(c.m_Point, {2, 2, 0});
  // From below, against the back of the face.
  ASSERT_TRUE(mth::SweepSphereTriangle(tri, {2, 2, -5}, 1.0f, {0, 0, 10}, 1.0f, c));
  EXPECT_NEAR(c.m_Time, 0.4f, 1e-6f);
  EXPECT_FALSE(mth::SweepSphereTriangle(tri, {2, 2, 5}, 1.0f, {0, 0, 10}, 1.0f, c));
  EXPECT_FALSE(mth::SweepSphereTriangle(tri, {2, 2, 5}, 1.0f, {0, 0, -10}, 0.3f, c));

  ASSERT_TRUE(mth::SweepSphereTriangle(tri, {2, 2, 0.5f}, 1.0f, {0, 0, -10}, 1.0f, c));
  EXPECT_EQ(c.m_Kind, mth::kSweepStartsOnFace);
  // An overlap at the start is reported as a contact with time -1, so a caller must look at the
  // kind before using the time.
  EXPECT_EQ(c.m_Time, -1.0f);
  ExpectNear(c.m_Point, {2, 2, 0});
  // The centre lies outside the triangle but only 0.5 from the side y = 0, so that side is the
  // contact and not the face.
  ASSERT_TRUE(mth::SweepSphereTriangle(tri, {5, -0.5f, 0}, 1.0f, {0, 0, -10}, 1.0f, c));
  EXPECT_EQ(c.m_Kind, mth::kSweepStartsOnEdge);
  ExpectNear(c.m_Point, {5, 0, 0});

  // Sideways in the plane onto an edge, and past the triangle onto a corner.
  ASSERT_TRUE(mth::SweepSphereTriangle(tri, {5, -5, 0}, 1.0f, {0, 10, 0}, 1.0f, c));
  EXPECT_EQ(c.m_Kind, mth::kSweepTouch);
  EXPECT_NEAR(c.m_Time, 0.4f, 1e-6f);
  ExpectNear(c.m_Point, {5, 0, 0});
  // The path passes the corner at a distance of sqrt(0.5), about 0.71, which is less than the
  // radius.
  ASSERT_TRUE(mth::SweepSphereTriangle(tri, {-5, -0.5f, 0.5f}, 1.0f, {10, 0, 0}, 1.0f, c));
  ExpectNear(c.m_Point, {0, 0, 0});
  EXPECT_FALSE(mth::SweepSphereTriangle(tri, {-5, -5, 0}, 1.0f, {0, -10, 0}, 1.0f, c));
}

TEST_F(GeomTest, SweptBoxAgainstTriangle) {
  mth::TriangleRecord tri;
  tri.Set({0, 0, 0}, {10, 0, 0}, {0, 10, 0});
  // Centre, three unit axes, then half extents, so the box reaches from z = 4 to z = 6.
  mth::OrientedBox box{{2, 2, 5}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 1, 1}};
  mth::SweepContact c{};
  ASSERT_TRUE(mth::SweepBoxTriangle(tri, box, {0, 0, -10}, 1.0f, c));
  EXPECT_NEAR(c.m_Time, 0.4f, 1e-6f);
  ExpectNear(c.m_Normal, {0, 0, 1});
  // Only z is checked, because a face landing flat on the triangle touches over an area and x and
  // y are not unique.
  EXPECT_NEAR(c.m_Point.z, 0.0f, 1e-5f);
  EXPECT_FALSE(mth::SweepBoxTriangle(tri, box, {0, 0, -10}, 0.3f, c));
  EXPECT_FALSE(mth::SweepBoxTriangle(tri, box, {0, 0, 10}, 1.0f, c));
  box.m_Centre = {20, 20, 5};
  EXPECT_FALSE(mth::SweepBoxTriangle(tri, box, {0, 0, -10}, 1.0f, c));
  // Already overlapping: a negative contact time is no contact.
  box.m_Centre = {2, 2, 0.5f};
  // The entry time would be (0.5 - 1) / 10 = -0.05. The sphere sweep reports such a start; this
  // one returns false.
  EXPECT_FALSE(mth::SweepBoxTriangle(tri, box, {0, 0, -10}, 1.0f, c));
  // Sideways into the triangle's hypotenuse: entered on a cross axis.
  box.m_Centre = {8, 8, 0};
  // The leading corner (7, 7) has x + y = 14 and the hypotenuse lies at 10. The motion lowers the
  // sum by 20, so contact comes at 4 / 20 = 0.2.
  ASSERT_TRUE(mth::SweepBoxTriangle(tri, box, {-10, -10, 0}, 1.0f, c));
  EXPECT_NEAR(c.m_Time, 0.2f, 1e-5f);

  const mth::AxisInterval i = mth::TriangleAxisInterval({0, 1, 0}, tri);
  EXPECT_EQ(i.m_Min, 0.0f);
  EXPECT_EQ(i.m_Max, 10.0f);
  // The axis must have length 1 for the interval to be a true width. Each of the two half extents
  // adds 1 / sqrt(2), so the half width is sqrt(2), wherever the box stands.
  const mth::AxisInterval j = mth::BoxAxisInterval(Vector3(1, 1, 0).Normalized(), box);
  EXPECT_NEAR(j.m_Max - j.m_Min, 2.0f * std::sqrt(2.0f), 1e-5f);
}

}  // namespace
