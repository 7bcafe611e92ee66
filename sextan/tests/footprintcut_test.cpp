// Cutting a component of triangles along a footprint contour: the mesh
// keeps its area and its links, the triangles inside the contour carry the
// actor and cover exactly the footprint; a contour that does not reach the
// region leaves it as it was.
#include <gtest/gtest.h>

#include "fakemeshservices.h"

#include <cmath>
#include <vector>

#include "actorfixtures.h"
#include "navmeshfixtures.h"
#include "pathfixtures.h"
#include "sextan/core/actor.h"
#include "sextan/pathfinding/actormanager.h"
#include "sextan/pathfinding/pathfinder.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/tessellator/tessellator.h"

namespace Sextan::testing {
namespace {

struct CutFixture : ::testing::Test {
  MeshPtr mesh = LoadRecord(GridMesh(4, 4));
  Tessellator tess;
  NavArray<NavVector> points;

  NavMeshDynamicHandler& Handler() { return *mesh->GetDynamicHandler(); }
  void Contour(const std::vector<std::pair<float, float>>& pts) {
    for (auto [x, y] : pts) {
      const NavVector p = MakeVector(x, y, 0.0f);
      points.Append(p);
      mesh->m_ContourVertices.Append(static_cast<int32_t>(Handler().AddPatchVertex(p)));
    }
  }
  // The triangles of cells (i, j) in [i0, i1) x [j0, j1) of the 4 x 4 grid.
  static void Cells(int i0, int i1, int j0, int j1, NavMesh::IndexList& out) {
    for (int j = j0; j < j1; ++j) {
      for (int i = i0; i < i1; ++i) {
        out.Append(static_cast<uint16_t>((j * 4 + i) * 2));
        out.Append(static_cast<uint16_t>((j * 4 + i) * 2 + 1));
      }
    }
  }
  float Area(uint16_t t) {
    NavVector c[3];
    mesh->GetTriangleVertices(t, c, false);
    return 0.5f * ((c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[1].y - c[0].y) * (c[2].x - c[0].x));
  }
  NavVector Centre(uint16_t t) {
    NavVector c[3];
    mesh->GetTriangleVertices(t, c, false);
    return (c[0] + c[1] + c[2]) * (1.0f / 3.0f);
  }
  // Live triangles: counter-clockwise (or flat), links answered, total area.
  double CheckMesh() {
    double total = 0.0;
    for (uint16_t t = 0; t < mesh->GetTriangleCount(); ++t) {
      const NavTriangle& tri = *mesh->GetTriangle(t);
      if (tri.IsFree()) continue;
      // A contour vertex on a grid line may leave a linked zero-area sliver
      // along it; none may be turned over.
      EXPECT_GT(Area(t), -1e-6f) << t;
      total += Area(t);
      for (int e = 0; e < 3; ++e) {
        if (tri.m_Neighbours[e] == InvalidRef) continue;
        const NavTriangle& n = *mesh->GetTriangle(static_cast<uint16_t>(tri.m_Neighbours[e] & 0xFFFFu));
        EXPECT_FALSE(n.IsFree());
        bool back = false;
        for (int k = 0; k < 3; ++k) {
          back = back || ((n.m_Neighbours[k] & 0xFFFFu) == t && n.m_Vertices[k] == tri.m_Vertices[(e + 1) % 3] &&
                          n.m_Vertices[(k + 1) % 3] == tri.m_Vertices[e]);
        }
        EXPECT_TRUE(back) << t << " edge " << e;
      }
    }
    return total;
  }
};

// Footprints of several shapes (clockwise): inside one cell block, across
// grid vertices and lines, and slanted across the diagonals.
struct Footprint {
  std::vector<std::pair<float, float>> points;
  double area;
};

class CutShapes : public CutFixture, public ::testing::WithParamInterface<Footprint> {};

bool InsideConvex(const std::vector<std::pair<float, float>>& poly, const NavVector& p) {
  for (size_t i = 0; i < poly.size(); ++i) {
    const auto [ax, ay] = poly[i];
    const auto [bx, by] = poly[(i + 1) % poly.size()];
    // Clockwise outline: the inside is on the right of every edge.
    if ((bx - ax) * (p.y - ay) - (by - ay) * (p.x - ax) > 0.0f) return false;
  }
  return true;
}

TEST_P(CutShapes, FootprintIsCutIntoTheMeshWithTheActor) {
  const Footprint& f = GetParam();
  Contour(f.points);
  NavMesh::IndexList component;
  Cells(0, 4, 0, 4, component);
  Handler().CutComponent(7, component, points, tess);
  EXPECT_EQ(component.GetCount(), 0u);
  EXPECT_NEAR(CheckMesh(), 16.0, 1e-3);
  double covered = 0.0;
  for (uint16_t t = 0; t < mesh->GetTriangleCount(); ++t) {
    if (mesh->GetTriangle(t)->IsFree()) continue;
    const bool inside = InsideConvex(f.points, Centre(t));
    EXPECT_EQ(Handler().HasActor(t, 7), inside) << t;
    EXPECT_EQ(mesh->GetTriangle(t)->IsPatched(), inside) << t;
    if (inside) covered += Area(t);
  }
  EXPECT_NEAR(covered, f.area, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CutShapes,
                         ::testing::Values(Footprint{{{1.5f, 1.5f}, {1.5f, 2.5f}, {2.5f, 2.5f}, {2.5f, 1.5f}}, 1.0},
                                           Footprint{{{2, 1.3f}, {1.3f, 2}, {2, 2.7f}, {2.7f, 2}}, 0.98},
                                           Footprint{{{1.2f, 1.7f}, {1.2f, 2.3f}, {2.9f, 2.3f}, {2.9f, 1.7f}}, 1.02}));

TEST_F(CutFixture, ContourThatMissesTheRegionLeavesItAsItWas) {
  std::vector<NavTriangle> before(mesh->GetTriangles().begin(), mesh->GetTriangles().end());
  Contour({{10.5f, 10.5f}, {10.5f, 11.5f}, {11.5f, 11.5f}, {11.5f, 10.5f}});
  NavMesh::IndexList component;
  Cells(1, 2, 1, 2, component);
  Handler().CutComponent(7, component, points, tess);
  ASSERT_EQ(mesh->GetTriangleCount(), before.size());
  for (uint16_t t = 0; t < mesh->GetTriangleCount(); ++t) {
    EXPECT_FALSE(mesh->GetTriangle(t)->IsFree());
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(mesh->GetTriangle(t)->m_Vertices[k], before[t].m_Vertices[k]);
      EXPECT_EQ(mesh->GetTriangle(t)->m_Neighbours[k] & 0xFFFFu, before[t].m_Neighbours[k] & 0xFFFFu) << t;
    }
  }
  EXPECT_NEAR(CheckMesh(), 16.0, 1e-3);
}

}  // namespace
}  // namespace Sextan::testing

namespace Sextan::testing {
namespace {

// A path across a 6 x 5 floor goes straight; after a footprint of a
// blocking actor is cut across its way, a query that may not enter that
// patch type goes around it, and one that may still goes straight.
TEST_F(PathTest, PathGoesAroundACutFootprint) {
  const MeshId id = Load(GridMesh(6, 5, 1.0f, 0x300));
  NavMesh& mesh = Mesh(id);
  BoxFootprintActor actor(7, 1.0f, 1.0f);
  ASSERT_TRUE(GetActorManager()->RegisterActor(actor));

  auto length = [&](uint8_t patchMask) {
    PathQuery q = Query(0.5f, 2.5f, 5.5f, 2.5f);
    q.m_Start.m_PatchType = patchMask;
    q.m_Destination.m_PatchType = patchMask;
    PathResult result;
    EXPECT_EQ(Finder().PathRequest(q, result, nullptr), PathFound);
    float l = 0.0f;
    const std::vector<NavVector> points = Points(result, &l);
    return std::make_pair(l, points);
  };
  EXPECT_NEAR(length(0xFE).first, 5.0f, 1e-3f);

  NavMeshDynamicHandler& handler = *mesh.GetDynamicHandler();
  NavArray<NavVector> points;
  for (auto [x, y] : std::vector<std::pair<float, float>>{{2.5f, 0.8f}, {2.5f, 4.2f}, {3.5f, 4.2f}, {3.5f, 0.8f}}) {
    points.Append(MakeVector(x, y, 0.0f));
    mesh.m_ContourVertices.Append(static_cast<int32_t>(handler.AddPatchVertex(MakeVector(x, y, 0.0f))));
  }
  NavMesh::IndexList component;
  for (uint16_t t = 0; t < mesh.GetTriangleCount(); ++t) component.Append(t);
  Tessellator tess;
  handler.CutComponent(7, component, points, tess);

  const auto [around, route] = length(0xFE);
  EXPECT_GT(around, 5.5f);
  for (const NavVector& p : route) {
    EXPECT_FALSE(p.x > 2.51f && p.x < 3.49f && p.y > 0.81f && p.y < 4.19f) << p.x << ", " << p.y;
  }
  EXPECT_NEAR(length(0xFF).first, 5.0f, 1e-3f);
  GetActorManager()->UnregisterActor(actor, false);
}

}  // namespace
}  // namespace Sextan::testing

namespace Sextan::testing {
namespace {

// Footprints placed on the 4 x 4 floor: the area covered by the actor is
// the box inflated by the agent radius (corners pushed out along their
// bisectors); footprints above the floor or too thin cut nothing.
TEST_F(CutFixture, ActorFootprintIsInflatedAndCutIntoTheMesh) {
  struct Case {
    float x, y, z, hx, hy, radius;
    bool changes;
  };
  const Case cases[] = {
      {2.0f, 2.0f, 0.5f, 0.5f, 0.5f, 0.0f, true},
      {2.0f, 2.0f, 0.5f, 0.5f, 0.5f, 0.25f, true},  // 1.5 x 1.5 square
      {1.7f, 2.3f, 0.5f, 0.4f, 0.9f, 0.1f, true},
      {2.0f, 2.0f, 5.0f, 0.5f, 0.5f, 0.0f, false},   // above the floor
      {2.0f, 2.0f, 0.5f, 0.01f, 0.01f, 0.0f, false},  // degenerate
  };
  for (const Case& c : cases) {
    mesh = LoadRecord(GridMesh(4, 4));
    mesh->m_AgentRadius = c.radius;
    BoxFootprintActor actor(7, c.hx, c.hy, c.z == 0.5f && c.hx < 0.05f ? 0.05f : 1.0f);
    actor.Place(c.x, c.y, c.z);
    const uint32_t before = mesh->GetTriangleCount();
    EXPECT_EQ(Handler().ApplyPatchOfActor(actor, tess), c.changes) << c.x << " " << c.hx;
    if (!c.changes) {
      EXPECT_EQ(mesh->GetTriangleCount(), before);
    }
    EXPECT_NEAR(CheckMesh(), 16.0, 1e-3);
    double covered = 0.0;
    for (uint16_t t = 0; t < mesh->GetTriangleCount(); ++t) {
      if (mesh->GetTriangle(t)->IsFree() || !Handler().HasActor(t, 7)) continue;
      const NavVector m = Centre(t);
      EXPECT_LT(std::fabs(m.x - c.x), c.hx + 1.5f * c.radius + 1e-3f);
      EXPECT_LT(std::fabs(m.y - c.y), c.hy + 1.5f * c.radius + 1e-3f);
      covered += Area(t);
    }
    const double expected = c.changes ? (2.0 * c.hx + 2.0 * c.radius) * (2.0 * c.hy + 2.0 * c.radius) : 0.0;
    EXPECT_NEAR(covered, expected, 1e-3) << c.x << " " << c.hx;

    // Taking the actor out of the triangles leaves no patched triangle.
    Handler().RemoveActorFromTriangles(7);
    for (uint16_t t = 0; t < mesh->GetTriangleCount(); ++t) {
      EXPECT_FALSE(!mesh->GetTriangle(t)->IsFree() && mesh->GetTriangle(t)->IsPatched()) << t;
    }
    EXPECT_EQ(mesh->m_ChangedTriangles.GetCount() != 0, c.changes);
  }
}

// Mesh a at height 3 and mesh b at height 0 are linked along x = 2. A
// footprint at height 0 across that side touches none of a's triangles, but
// the triangles of b across the side: a's group along the side is cut too.
TEST(FootprintCutAcrossMeshesTest, AGroupTouchedOnlyThroughItsNeighbourMeshIsCut) {
  FakeMeshServices services;
  MeshPtr a = LoadRecord(GridMesh(2, 2, 1.0f, 0x71, 3.0f));
  testsupport::NavRecordMesh mb = GridMesh(2, 2, 1.0f, 0x72, 0.0f);
  for (auto& v : mb.vertices) v.x += 2.0f;
  MeshPtr b = LoadRecord(mb);
  ASSERT_TRUE(a && b);
  services.Register(*a);
  services.Register(*b);
  // a's cells (1, 0) and (1, 1): edge 1 of triangles 2 and 6 runs up x = 2;
  // b's cells (0, 0) and (0, 1): edge 2 of triangles 1 and 5 runs down it.
  a->LinkEdge(2, 1, b->GetMeshIndex(), 1);
  a->LinkEdge(6, 1, b->GetMeshIndex(), 5);
  b->LinkEdge(1, 2, a->GetMeshIndex(), 2);
  b->LinkEdge(5, 2, a->GetMeshIndex(), 6);
  Tessellator tess;
  for (const bool linked : {false, true}) {
    if (!linked) {
      // Unlinked, a alone is not touched and stays as it is.
      a->LinkEdge(2, 1, InvalidMeshIndex, 0xFFFF);
      a->LinkEdge(6, 1, InvalidMeshIndex, 0xFFFF);
    } else {
      a->LinkEdge(2, 1, b->GetMeshIndex(), 1);
      a->LinkEdge(6, 1, b->GetMeshIndex(), 5);
    }
    NavMeshDynamicHandler& handler = *a->GetDynamicHandler();
    a->m_ContourVertices.SetCount(0);
    for (auto [x, y] : std::vector<std::pair<float, float>>{{1.6f, 0.6f}, {1.6f, 1.4f}, {2.4f, 1.4f}, {2.4f, 0.6f}}) {
      a->m_ContourVertices.Append(static_cast<int32_t>(handler.AddPatchVertex(MakeVector(x, y, 0.0f))));
    }
    const bool cut = handler.CutFootprint(9, 0.0f, 0.5f, tess);
    EXPECT_EQ(cut, linked);
    bool covered = false;
    for (uint16_t t = 0; t < a->GetTriangleCount(); ++t) covered = covered || handler.HasActor(t, 9);
    EXPECT_EQ(covered, linked);
  }
}

}  // namespace
}  // namespace Sextan::testing
