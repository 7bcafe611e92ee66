// Contact geometry: closest points of triangles, incident faces, box edges,
// the side planes and vertices of hull faces, the polygon clipper and the
// depth filter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "collision/contactgeometry.h"
#include "collision/contactpointchoice.h"
#include "collision/hullfaceclip.h"
#include "collision/hullpolyhedra.h"
#include "collision/polygonclipper.h"
#include "library_fixture.h"
#include "testvectors.h"
#include "runtime/convexhullbuilder.h"
#include "runtime/convexshapebuilder.h"

namespace {

using namespace motion;

using physics_test::V;
using physics_test::Dot;
PhysVector4 P(float x, float y, float z, uint32_t feature) { return WithFeature(V(x, y, z), feature); }
PhysVector4 Plane(float x, float y, float z, float d) { return PhysVector4::Make(x, y, z, d); }

void ExpectNear3(const PhysVector4& v, const PhysVector4& w, float tolerance = 1e-5f) {
  EXPECT_NEAR(v.X(), w.X(), tolerance);
  EXPECT_NEAR(v.Y(), w.Y(), tolerance);
  EXPECT_NEAR(v.Z(), w.Z(), tolerance);
}

TEST(CollisionClipTest, ClosestPointOnTriangleBothVersions) {
  struct Case {
    const char* what;
    PhysVector4 p, a, b, c, expected;
  };
  const Case cases[] = {
      {"a corner", V(0, 0, 0), V(0, 0, 0), V(2, 0, 0), V(0, 2, 0), V(0, 0, 0)},
      {"beyond corner c", V(-1, 3, 1), V(0, 0, 0), V(2, 0, 0), V(0, 2, 0), V(0, 2, 0)},
      {"above the interior", V(0.5f, 0.5f, 3), V(0, 0, 0), V(2, 0, 0), V(0, 2, 0), V(0.5f, 0.5f, 0)},
      {"beyond edge ab", V(1, -2, 1), V(0, 0, 0), V(2, 0, 0), V(0, 2, 0), V(1, 0, 0)},
      {"beyond edge bc", V(2, 2, 0), V(0, 0, 0), V(2, 0, 0), V(0, 2, 0), V(1, 1, 0)},
      // Without area: the nearest point of the edges, no 0 / 0.
      {"two corners coincide", V(1, 1, 0), V(0, 0, 0), V(0, 0, 0), V(2, 0, 0), V(1, 0, 0)},
      {"collinear corners", V(1.5f, 2, 0), V(0, 0, 0), V(1, 0, 0), V(3, 0, 0), V(1.5f, 0, 0)},
      {"one point", V(1, 2, 3), V(1, 1, 1), V(1, 1, 1), V(1, 1, 1), V(1, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PhysVector4 out;
    ClosestPointOnTriangle(out, c.p, c.a, c.b, c.c);
    ExpectNear3(out, c.expected);
    float p[3], a[3], b[3], t[3], r[3];
    PhysVector4::StoreXyz(c.p, p);
    PhysVector4::StoreXyz(c.a, a);
    PhysVector4::StoreXyz(c.b, b);
    PhysVector4::StoreXyz(c.c, t);
    ClosestPointOnTriangleScalar(r, p, a, b, t);
    ExpectNear3(V(r[0], r[1], r[2]), c.expected);
  }
}

TEST(CollisionClipTest, PlaneDistanceAndMostOpposedFace) {
  PhysVector4 d;
  PlaneDistance(d, Plane(0, 1, 0, 2), V(5, 7, -1));
  EXPECT_EQ(d.X(), 5.0f);
  EXPECT_EQ(d.W(), 5.0f);

  BoxHull box;
  MakeBoxHull(box, V(1, 2, 3));
  const PhysTransform identity = PhysTransform::Identity();
  EXPECT_EQ(HullMostOpposedFace(identity, box.hull, V(0, 1, 0)), 4);  // the -y face
  // Faces 2 (-x) and 4 (-y) are equally opposed: the lower index.
  EXPECT_EQ(HullMostOpposedFace(identity, box.hull, V(1, 1, 0)), 2);
  // The direction is brought into the hull's frame: turned a quarter about
  // z, the world +x is the box's -y.
  PhysTransform turned = PhysTransform::Identity();
  const PhysMatrix33 r = PhysMatrix33::SetAxisAngle(V(0, 0, 1), 1.5707963f);
  for (int i = 0; i < 3; ++i) turned.row[i] = r.row[i];
  EXPECT_EQ(HullMostOpposedFace(turned, box.hull, V(0, 1, 0)), 2);
  ConvexHull empty = box.hull;
  empty.faceCount = 0;
  EXPECT_EQ(HullMostOpposedFace(identity, empty, V(0, 1, 0)), -1);
}

TEST(CollisionClipTest, BoxEdgesAwayFromDirection) {
  const PhysVector4 h = V(1, 2, 3);
  const GjkBoxProxy box = {{V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)}, V(10, 0, 0), h};
  GjkSegmentProxy edges[12];
  // Along +y the first two of the four top corners are kept, (+,+,+) and
  // (-,+,+); they share an edge, so seven edges remain.
  ASSERT_EQ(BoxEdgesAwayFromDirection(box, edges, V(0, 1, 0)), 7u);
  for (uint32_t i = 0; i < 7; ++i) {
    for (const PhysVector4& p : {edges[i].p0, edges[i].p1}) {
      const bool keptCorner = p.Y() == 2.0f && p.Z() == 3.0f;
      EXPECT_FALSE(keptCorner) << "edge " << i << " touches a kept corner";
      EXPECT_EQ(std::fabs(p.X() - 10.0f), 1.0f) << "world corners";
    }
  }
  // The two farthest corners of a box always share an edge (the second is
  // the neighbour across the smallest direction component), so seven edges
  // remain; here (+,+,+) and (-,+,+) of a turned box.
  const PhysMatrix33 r = PhysMatrix33::SetAxisAngle(V(0.6f, 0.0f, 0.8f), 0.4f);
  const GjkBoxProxy turned = {{r.row[0], r.row[1], r.row[2]}, V(0, 0, 0), V(1, 1, 1)};
  const PhysVector4 direction = PhysMatrix33::Combine(r, V(0.1f, 0.3f, 1.0f));
  ASSERT_EQ(BoxEdgesAwayFromDirection(turned, edges, direction), 7u);
  const PhysVector4 kept[2] = {PhysMatrix33::Combine(r, V(1, 1, 1)), PhysMatrix33::Combine(r, V(-1, 1, 1))};
  for (uint32_t i = 0; i < 7; ++i) {
    for (const PhysVector4& p : {edges[i].p0, edges[i].p1}) {
      for (const PhysVector4& k : kept) EXPECT_GT(PhysVector4::Distance3(p, k).X(), 0.5f) << "edge " << i;
    }
  }
}

TEST(CollisionClipTest, FaceSidePlanesAndVertices) {
  TriangleHull triangle;
  ASSERT_TRUE(MakeTriangleHull(triangle, V(0, 0, 0), V(2, 0, 0), V(0, 2, 0)));
  PhysTransform t = PhysTransform::Identity();
  const PhysMatrix33 r = PhysMatrix33::SetAxisAngle(V(1, 0, 0), 0.7f);
  for (int i = 0; i < 3; ++i) t.row[i] = r.row[i];
  t.row[3] = V(1, 2, 3);

  ClipPolygon planes;
  ASSERT_TRUE(HullFaceSidePlanes(planes, t, triangle.hull, 0));
  ASSERT_EQ(planes.count, 3u);
  const PhysVector4 corner[3] = {t.TransformPoint(V(0, 0, 0)), t.TransformPoint(V(2, 0, 0)),
                                 t.TransformPoint(V(0, 2, 0))};
  const PhysVector4 inside = t.TransformPoint(V(0.5f, 0.5f, 0));
  for (uint32_t i = 0; i < 3; ++i) {
    // Plane i holds the edge from the previous corner to corner i.
    const PhysVector4& plane = planes.entries[i];
    EXPECT_NEAR(Dot(plane, corner[(i + 2) % 3]) - plane.W(), 0.0f, 1e-5f);
    EXPECT_NEAR(Dot(plane, corner[i]) - plane.W(), 0.0f, 1e-5f);
    EXPECT_LT(Dot(plane, inside) - plane.W(), -0.1f) << "the face lies on the negative side";
    EXPECT_NEAR(Dot(plane, plane), 1.0f, 1e-5f);
  }

  // Vertices with their ids: bit 31, loop position, polygon, other face.
  EXPECT_EQ(ClipVertexFeature(5, 0x123, 0x456), 0x85123456u);
  ClipPolygon points;
  ASSERT_TRUE(HullFaceWorldVertices(points, t, triangle.hull, 0x456, 1, true));
  ASSERT_EQ(points.count, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(FeatureOf(points.entries[i]), ClipVertexFeature(i, 1, 0x456));
    ExpectNear3(points.entries[i], corner[2 - i]);  // face 1 runs 2 1 0
  }

  // The buffers refuse what does not fit, rather than run past 128.
  planes.count = ClipPolygon::kRoom - 2;
  EXPECT_FALSE(HullFaceSidePlanes(planes, t, triangle.hull, 0));
  EXPECT_EQ(planes.count, ClipPolygon::kRoom - 2);
  points.count = ClipPolygon::kRoom - 1;
  EXPECT_FALSE(HullFaceWorldVertices(points, t, triangle.hull, 0, 0, false));
  EXPECT_EQ(points.count, ClipPolygon::kRoom - 1);

  TriangleHull flat;
  EXPECT_FALSE(MakeTriangleHull(flat, V(0, 0, 0), V(1, 1, 1), V(2, 2, 2))) << "no normal without area";
}

using CollisionClipLibraryTest = physics_test::LibraryTest;

TEST_F(CollisionClipLibraryTest, EdgePlanesOfEveryCubeFace) {
  std::vector<float> p;
  for (int i = 0; i < 8; ++i)
    p.insert(p.end(), {(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f});
  ConvexHullResult result;
  ASSERT_EQ(BuildConvexHull(result, p.data(), 8, 0.01f), 0);
  auto* shape = new ConvexShapeBuilder(&result.vertices.data[0].x, static_cast<uint16_t>(result.vertices.count),
                                       result.triangles.data[0].index, result.triangles.count * 3, 0);
  result.Clear();
  ASSERT_NE(shape->m_hull, nullptr);
  ASSERT_EQ(shape->m_hull->faceCount, 6u);
  const PhysTransform t = {{V(0, 1, 0), V(-1, 0, 0), V(0, 0, 1), V(5, 0, 0)}};
  for (uint32_t face = 0; face < 6; ++face) {
    SmallArray16B planes;
    ASSERT_TRUE(HullFaceEdgePlanes(planes, *shape, face, t));
    ASSERT_EQ(planes.count, 4u) << "face " << face;
    const PhysVector4 n = shape->m_hull->FacePlane(face);
    const PhysVector4 centre = t.TransformPoint(PhysVector4::ClearW(n));  // the face's centre
    for (uint32_t i = 0; i < 4; ++i) {
      // Each plane bounds the face one unit from its centre.
      EXPECT_NEAR(Dot(planes[i], centre) - planes[i].W(), -1.0f, 1e-5f) << "face " << face;
    }
  }
  delete shape;
}

TEST(CollisionClipTest, ClipperKeepsInsidePolygonsAndCutsWithIds) {
  const PhysVector4 square[4] = {P(0, 0, 0, 10), P(1, 0, 0, 11), P(1, 1, 0, 12), P(0, 1, 0, 13)};
  const PhysVector4 bounds[4] = {Plane(1, 0, 0, 2), Plane(-1, 0, 0, 1), Plane(0, 1, 0, 2), Plane(0, -1, 0, 1)};
  PhysVector4 points[128];
  for (int i = 0; i < 4; ++i) points[i] = square[i];
  ASSERT_EQ(ClipPolygonByPlanes(points, 4, 128, bounds, 4), 4u);
  for (int i = 0; i < 4; ++i) {
    ExpectNear3(points[i], square[i], 0.0f);
    EXPECT_EQ(FeatureOf(points[i]), 10u + i) << "same order, same ids";
  }

  // A triangle cut through two edges: a quadrilateral whose new points carry
  // the id of the corner cut off.
  const PhysVector4 triangle[3] = {P(0, 0, 0, 1), P(2, 0, 0, 2), P(0, 2, 0, 3)};
  PhysVector4 out[8];
  ASSERT_EQ(ClipPolygonByPlane(out, 8, triangle, 3, Plane(1, 0, 0, 1)), 4u);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(FeatureOf(out[i]));
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 2, 3}));
  ExpectNear3(out[1], V(1, 0, 0));
  ExpectNear3(out[2], V(1, 1, 0));

  // A point within 1e-5 of the plane is on it: kept, and the edge from the
  // outside point adds a second point there with the outside point's id.
  const PhysVector4 touching[3] = {P(1.000005f, 0, 0, 7), P(0, 1, 0, 8), P(3, 1, 0, 9)};
  const uint32_t n = ClipPolygonByPlane(out, 8, touching, 3, Plane(1, 0, 0, 1));
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(FeatureOf(out[0]), 9u);
  EXPECT_EQ(FeatureOf(out[1]), 7u);
  ExpectNear3(out[0], out[1], 1e-4f);
  float depths[8] = {};
  EXPECT_EQ(DepthFilter(depths, out, n, Plane(0, 0, 1, 0), false), 3u) << "the duplicate merges";

  // Clipped away, or fewer than three points to begin with: no polygon.
  for (int i = 0; i < 3; ++i) points[i] = triangle[i];
  const PhysVector4 away[2] = {Plane(1, 0, 0, -1), Plane(0, 1, 0, 5)};
  EXPECT_EQ(ClipPolygonByPlanes(points, 3, 128, away, 2), 0u);
  for (int i = 0; i < 2; ++i) points[i] = triangle[i];
  EXPECT_EQ(ClipPolygonByPlanes(points, 2, 128, bounds, 4), 0u);
  // One plane is enough to clip by, and none keeps the polygon.
  for (int i = 0; i < 3; ++i) points[i] = triangle[i];
  EXPECT_EQ(ClipPolygonByPlanes(points, 3, 128, &bounds[0], 1), 3u);
  EXPECT_EQ(ClipPolygonByPlanes(points, 3, 128, bounds, 0), 3u);
}

// A 128-gon whose one corner a plane cuts off grows to 129 points: the
// clipper stops at the room it was given.
TEST(CollisionClipTest, ClipperRespectsItsRoom) {
  std::vector<PhysVector4> polygon(128);
  for (uint32_t i = 0; i < 128; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / 128.0f;
    polygon[i] = P(std::cos(a), std::sin(a), 0, i);
  }
  std::vector<PhysVector4> out(128);  // exactly the room: ASan sees an overrun
  const uint32_t n = ClipPolygonByPlane(out.data(), 128, polygon.data(), 128, Plane(1, 0, 0, 0.9999f));
  EXPECT_EQ(n, 128u);
  for (uint32_t i = 0; i < n; ++i) EXPECT_LE(out[i].X(), 0.9999f + 1e-5f);

  std::vector<PhysVector4> inPlace(polygon);
  const PhysVector4 planes[2] = {Plane(1, 0, 0, 0.9999f), Plane(-1, 0, 0, 0.9999f)};
  EXPECT_EQ(ClipPolygonByPlanes(inPlace.data(), 128, 128, planes, 2), 128u);
}

TEST(CollisionClipTest, DepthFilterKeepsPointsBelowAndFour) {
  // Five distinct points below z = 1, one above, one a near duplicate.
  PhysVector4 points[7] = {P(0, 0, 0, 1), P(2, 0, 0.5f, 2), P(2, 2, 0, 3),       P(0, 2, 0, 4),
                           P(1, 1, 2, 5), P(1, 1, 0, 6),    P(2.00005f, 2, 0, 7)};
  float depths[7];
  PhysVector4 copy[7];
  for (int i = 0; i < 7; ++i) copy[i] = points[i];
  EXPECT_EQ(DepthFilter(depths, copy, 7, Plane(0, 0, 1, 1), false), 5u);
  EXPECT_FLOAT_EQ(depths[1], -0.5f);

  EXPECT_EQ(DepthFilter(depths, points, 7, Plane(0, 0, 1, 1), true), 4u);
  // The four are the square's corners, the centre is not among them.
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(FeatureOf(points[i]), 6u);
    EXPECT_FLOAT_EQ(depths[i], points[i].Z() - 1.0f) << "depths travel with their points";
  }

  uint32_t index[4];
  uint32_t count = 1;
  const PhysVector4 single = V(3, 4, 5);
  ChooseFourContactPoints(index, &single, count, sizeof(PhysVector4), V(0, 0, 1));
  EXPECT_EQ(count, 4u);
  for (uint32_t i : index) EXPECT_EQ(i, 0u) << "one point fills every place";
}

}  // namespace
