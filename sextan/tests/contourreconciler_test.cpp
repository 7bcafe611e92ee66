// Contour reconciliation before tessellation: snapping of contour vertices
// onto polygon vertices and edges, shared crossing vertices, reuse of
// recorded splits, following of overlapping edges, and the bounded walk.
#include <gtest/gtest.h>

#include <vector>

#include "sextan/dynamic/dynamichandler.h"
#include "sextan/tessellator/contourreconciler.h"
#include "sextan/tessellator/tessellator.h"
#include "tessellatorfixtures.h"

namespace Sextan::testing {
namespace {

struct ReconcileFixture : ::testing::Test {
  MeshPtr mesh = NewMesh();
  Contour outer;
  NavArray<NavArray<NavVector>> innerPoints;
  NavArray<NavArray<int32_t>> innerIds;
  NavArray<int32_t> made;
  NavArray<int32_t> kept;

  ~ReconcileFixture() override {
    for (auto& a : innerPoints) a.Release();
    for (auto& a : innerIds) a.Release();
  }
  NavMeshDynamicHandler& Handler() { return *mesh->GetDynamicHandler(); }
  void Outer(const std::vector<Pt>& pts) { AddContour(*mesh, pts, outer); }
  uint32_t Inner(const std::vector<Pt>& pts) {
    Contour c;
    AddContour(*mesh, pts, c);
    const uint32_t index = innerPoints.GetCount();
    innerPoints.Resize(index + 1);
    innerIds.Resize(index + 1);
    innerPoints[index].Assign(c.points);
    innerIds[index].Assign(c.ids);
    for (int32_t id : c.ids) kept.Append(id);
    return index;
  }
  // Reuses a polygon's existing vertex ids (shared vertices).
  uint32_t InnerOfIds(const std::vector<int32_t>& ids) {
    const uint32_t index = innerPoints.GetCount();
    innerPoints.Resize(index + 1);
    innerIds.Resize(index + 1);
    for (int32_t id : ids) {
      innerIds[index].Append(id);
      innerPoints[index].Append(PositionOf(*mesh, id));
    }
    return index;
  }
  int32_t Reconcile(uint32_t stepsPerEntry = ContourReconciler::DefaultStepsPerEntry) {
    ContourReconciler reconciler(Handler(), stepsPerEntry);
    return reconciler.Reconcile(innerPoints, innerIds, outer.points, outer.ids, made, kept);
  }
  std::vector<int32_t> Ids(const NavArray<int32_t>& a) const { return {a.begin(), a.end()}; }
  // The index of id in a ring, or -1.
  static int Find(const NavArray<int32_t>& ring, int32_t id) {
    const int64_t i = ring.Find(id);
    return static_cast<int>(i);
  }
  // True when a and b are neighbours in the ring (either order).
  static bool Adjacent(const NavArray<int32_t>& ring, int32_t a, int32_t b) {
    const uint32_t n = ring.GetCount();
    for (uint32_t i = 0; i < n; ++i) {
      if ((ring[i] == a && ring[(i + 1) % n] == b) || (ring[i] == b && ring[(i + 1) % n] == a)) return true;
    }
    return false;
  }
};

const std::vector<Pt> kOuter = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};

TEST_F(ReconcileFixture, FarPolygonLeavesEverythingAsItWas) {
  Outer(kOuter);
  Inner({{20, 20}, {22, 20}, {22, 22}});
  const std::vector<int32_t> outerBefore = Ids(outer.ids), innerBefore = Ids(innerIds[0]);
  EXPECT_EQ(Reconcile(), ContourReconciler::Succeeded);
  EXPECT_EQ(Ids(outer.ids), outerBefore);
  EXPECT_EQ(Ids(innerIds[0]), innerBefore);
  EXPECT_EQ(made.GetCount(), 0u);
  EXPECT_EQ(kept.GetCount(), 0u);  // the polygon's ids are still in use
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(outer.points[i].x, kOuter[i].x);
}

TEST_F(ReconcileFixture, ContourVertexNearAPolygonVertexTakesItsId) {
  Outer(kOuter);
  // 0.05 from the contour's first vertex (squared 0.0025).
  Inner({{0.03f, 0.04f}, {-1, -2}, {-2, -1}});
  EXPECT_EQ(Reconcile(), ContourReconciler::Succeeded);
  EXPECT_EQ(outer.ids[0], innerIds[0][0]);
  EXPECT_FLOAT_EQ(outer.points[0].x, 0.03f);
}

TEST_F(ReconcileFixture, ContourVertexNearAPolygonEdgeIsMovedOntoItAndIntoBothPolygons) {
  Outer(kOuter);
  // One edge 0.005 below the contour's first vertex, shared by two polygons.
  const uint32_t first = Inner({{-1, -0.005f}, {1, -0.005f}, {1, -2}, {-1, -2}});
  const int32_t left = innerIds[first][0], right = innerIds[first][1];
  const uint32_t second = InnerOfIds({right, left, static_cast<int32_t>(mesh->GetVertexPool().AddVertex(
                                                           MakeVector(0, -1, 0), 0, true))});
  const int32_t corner = outer.ids[0];
  EXPECT_EQ(Reconcile(), ContourReconciler::Succeeded);
  const NavVector moved = PositionOf(*mesh, corner);
  EXPECT_NEAR(moved.x, 0.0f, 1e-6f);
  EXPECT_NEAR(moved.y, -0.005f, 1e-6f);
  for (uint32_t c : {first, second}) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(Adjacent(innerIds[c], left, corner));
    EXPECT_TRUE(Adjacent(innerIds[c], corner, right));
    EXPECT_EQ(innerIds[c].GetCount(), innerPoints[c].GetCount());
  }
  EXPECT_EQ(outer.ids[0], corner);
}

TEST_F(ReconcileFixture, EdgeCrossingAPolygonTwiceGetsSharedCrossingVertices) {
  Outer(kOuter);
  // Two polygons sharing the edge x = 6 across the contour's bottom edge.
  const uint32_t a = Inner({{4, -2}, {6, -2}, {6, 2}, {4, 2}});
  const int32_t sharedLow = innerIds[a][1], sharedHigh = innerIds[a][2];
  const int32_t far0 = static_cast<int32_t>(mesh->GetVertexPool().AddVertex(MakeVector(8, -2, 0), 0, true));
  const int32_t far1 = static_cast<int32_t>(mesh->GetVertexPool().AddVertex(MakeVector(8, 2, 0), 0, true));
  const uint32_t b = InnerOfIds({sharedLow, far0, far1, sharedHigh});
  const uint32_t poolBefore = mesh->GetVertexPool().GetVertexCount();
  EXPECT_EQ(Reconcile(), ContourReconciler::Succeeded);
  // Crossings at x = 4, 6 and 8 on the bottom edge, in order along it.
  ASSERT_GE(outer.ids.GetCount(), 7u);
  std::vector<float> xs;
  for (uint32_t i = 1; i < outer.ids.GetCount() && outer.points[i].y == 0.0f && outer.points[i].x < 10; ++i) {
    xs.push_back(outer.points[i].x);
  }
  ASSERT_EQ(xs.size(), 3u);
  EXPECT_NEAR(xs[0], 4.0f, 1e-5f);
  EXPECT_NEAR(xs[1], 6.0f, 1e-5f);
  EXPECT_NEAR(xs[2], 8.0f, 1e-5f);
  const int32_t at6 = outer.ids[2];
  // The x = 6 vertex is one vertex, in both polygons between the shared ends.
  for (uint32_t c : {a, b}) {
    EXPECT_TRUE(Adjacent(innerIds[c], sharedLow, at6)) << c;
    EXPECT_TRUE(Adjacent(innerIds[c], at6, sharedHigh)) << c;
  }
  EXPECT_NE(Find(innerIds[a], outer.ids[1]), -1);
  EXPECT_NE(Find(innerIds[b], outer.ids[3]), -1);
  for (uint32_t i = 1; i <= 3; ++i) {
    EXPECT_NE(made.Find(outer.ids[i]), -1);
    EXPECT_GE(static_cast<uint32_t>(outer.ids[i]), poolBefore);
    EXPECT_NE(Handler().GetPatchVertices().Find(static_cast<uint32_t>(outer.ids[i])), -1);
  }
}

TEST_F(ReconcileFixture, CrossingOnARecordedSplitReusesItsVertex) {
  Outer(kOuter);
  const uint32_t a = Inner({{4, -2}, {6, -2}, {6, 2}, {4, 2}});
  const int32_t low = innerIds[a][1], high = innerIds[a][2];
  const int32_t recorded = static_cast<int32_t>(mesh->GetVertexPool().AddVertex(MakeVector(6, 0.001f, 0), 0, false));
  SeparatingEdge edge;
  edge.a = high;
  edge.b = low;
  edge.overlap = 1;
  edge.first = {low, high, recorded};
  Handler().GetSeparatingEdges().Append(edge);
  EXPECT_EQ(Reconcile(), ContourReconciler::Succeeded);
  EXPECT_NE(Find(outer.ids, recorded), -1);
  EXPECT_TRUE(Adjacent(innerIds[a], low, recorded));
  EXPECT_TRUE(Adjacent(innerIds[a], recorded, high));
}

TEST_F(ReconcileFixture, EdgeAlongAPolygonEdgeFollowsIt) {
  Outer(kOuter);
  // The polygon's corner lies on the contour's first vertex and its top edge
  // runs along the contour's bottom edge for 4 of its 10 units.
  const uint32_t a = Inner({{0, 0}, {4, 0}, {4, -3}, {0, -3}});
  EXPECT_EQ(Reconcile(), ContourReconciler::Succeeded);
  ASSERT_GE(outer.ids.GetCount(), 5u);
  EXPECT_EQ(outer.ids[0], innerIds[a][0]);
  EXPECT_EQ(outer.ids[1], innerIds[a][1]);
  EXPECT_FLOAT_EQ(outer.points[2].x, 10.0f);
}

TEST_F(ReconcileFixture, WalkThatRunsOutOfStepsFailsAndChangesNothing) {
  Outer(kOuter);
  Inner({{4, -2}, {6, -2}, {6, 2}, {4, 2}});
  const std::vector<int32_t> outerBefore = Ids(outer.ids), innerBefore = Ids(innerIds[0]);
  EXPECT_EQ(Reconcile(0), ContourReconciler::Failed);
  EXPECT_EQ(Ids(outer.ids), outerBefore);
  EXPECT_EQ(Ids(innerIds[0]), innerBefore);
  // The same input within the limit works.
  EXPECT_EQ(Reconcile(), ContourReconciler::Succeeded);
  EXPECT_EQ(outer.ids.GetCount(), 6u);
}

}  // namespace
}  // namespace Sextan::testing

namespace Sextan::testing {
namespace {

// What patching does with the two: the reconciled contour and polygons
// tessellate into triangles that cover the contour exactly once, with the
// polygons' parts inside and outside it told apart by the tag words.
TEST_F(ReconcileFixture, ReconciledContoursTessellateWithTheirTags) {
  Outer(kOuter);
  Inner({{4, -2}, {6, -2}, {6, 2}, {4, 2}});       // crosses the bottom edge
  Inner({{0, 6}, {3, 6}, {3, 9}, {0, 9}});          // runs along the left edge
  Inner({{10.003f, 3}, {12, 3}, {12, 5}, {10, 5}});  // touches the right edge
  ASSERT_EQ(Reconcile(), ContourReconciler::Succeeded);
  // The touching polygons' corners on the contour are passed through once
  // each, and every polygon keeps all its corners.
  for (uint32_t i = 0; i < outer.ids.GetCount(); ++i) EXPECT_NE(outer.ids[i], outer.ids[(i + 1) % outer.ids.GetCount()]);
  EXPECT_EQ(innerIds[1].GetCount(), 4u);
  EXPECT_EQ(innerIds[2].GetCount(), 4u);
  Tessellator tess;
  TriLists l;
  ASSERT_TRUE(tess.TessellateRegions(innerPoints, innerIds, outer.points, outer.ids, l.triangles, l.neighbours,
                                     mesh.get()));
  CheckTriangles(*mesh, l, true);
  double insideOuter = 0.0, area[4] = {0, 0, 0, 0}, outsideArea = 0.0;
  for (uint32_t t = 0; t < l.Count(); ++t) {
    const double a = SignedArea(*mesh, l, t);
    const int tag = l.Tag(t);
    if (tag & 1) {
      insideOuter += a;
    } else {
      outsideArea += a;
    }
    area[tag / 2] += (tag & 1) ? a : 0.0;
  }
  EXPECT_NEAR(insideOuter, 100.0, 1e-3);
  EXPECT_NEAR(area[1], 4.0, 1e-3);  // the part of the first polygon inside
  EXPECT_NEAR(area[2], 9.0, 1e-3);
  EXPECT_NEAR(area[3], 0.0, 1e-2);  // the third only touches
  EXPECT_NEAR(outsideArea, 4.0 + 3.997, 1e-3);
}

}  // namespace
}  // namespace Sextan::testing
