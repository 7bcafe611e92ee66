// Patch edges: after a footprint is cut into a mesh, every edge between a
// covered and an uncovered triangle is listed with the answer of the edge
// callback, and path points that bend round the footprint name the edge
// they end; removing the footprint empties the list.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "actorfixtures.h"
#include "navmeshfixtures.h"
#include "pathfixtures.h"
#include "sextan/dynamic/patchedgerebuild.h"
#include "sextan/pathfinding/actormanager.h"
#include "sextan/pathfinding/pathfinder.h"

namespace Sextan::testing {
namespace {

class RecordingEdgeCallback : public PatchEdgeCallback {
 public:
  uint32_t OnPatchEdge(const PatchEdgeReport& edge) override {
    m_Reports.push_back(edge);
    return 100 + static_cast<uint32_t>(m_Reports.size());
  }
  std::vector<PatchEdgeReport> m_Reports;
};

class PatchEdgesTest : public PathTest {
 protected:
  void TearDown() override {
    Manager().SetEdgeCallback(nullptr);
    PathTest::TearDown();
  }
  // The path across the floor, past the wall, and its points.
  static std::vector<PathPoint> Route() {
    PathQuery q = Query(0.5f, 2.5f, 5.5f, 2.5f);
    q.m_Start.m_PatchType = 0xFE;
    q.m_Destination.m_PatchType = 0xFE;
    PathResult result;
    EXPECT_EQ(Finder().PathRequest(q, result, nullptr), PathFound);
    PathPointArray points;
    float length = 0.0f;
    EXPECT_TRUE(Finder().BuildPathPoints(result, points, length));
    return std::vector<PathPoint>(points.begin(), points.end());
  }
  // On the rim of the wall's footprint (x 2.5..3.5, y 0.8..4.2).
  static bool OnRim(const NavVector& p) {
    const bool inX = p.x > 2.5f - 1e-3f && p.x < 3.5f + 1e-3f, inY = p.y > 0.8f - 1e-3f && p.y < 4.2f + 1e-3f;
    const bool side = std::fabs(p.x - 2.5f) < 1e-3f || std::fabs(p.x - 3.5f) < 1e-3f;
    const bool end = std::fabs(p.y - 0.8f) < 1e-3f || std::fabs(p.y - 4.2f) < 1e-3f;
    return inX && inY && (side || end);
  }
};

TEST_F(PatchEdgesTest, FootprintEdgesAreReportedKeptAndNamedByPathPoints) {
  const MeshId id = Load(GridMesh(6, 5, 1.0f, 0x300));
  NavMesh& mesh = Mesh(id);
  RecordingEdgeCallback callback;
  Manager().SetEdgeCallback(&callback);
  BoxFootprintActor wall(7, 0.5f, 1.7f, 0.75f);
  wall.Place(3.0f, 2.5f);
  ASSERT_TRUE(GetActorManager()->RegisterActor(wall));
  for (const PathPoint& p : Route()) EXPECT_EQ(p.m_EdgeIndex, -1);

  Manager().QueueActorUpdate(7);
  ASSERT_TRUE(Manager().ProcessDynamicOperations(1000, true));
  // Every edge of the cut's rim, reported once, its answer kept with it.
  ASSERT_GE(callback.m_Reports.size(), 4u);
  ASSERT_EQ(mesh.m_PatchEdges.GetCount(), callback.m_Reports.size());
  for (uint32_t i = 0; i < mesh.m_PatchEdges.GetCount(); ++i) {
    const PatchEdge& edge = mesh.m_PatchEdges[i];
    EXPECT_EQ(edge.m_Answer, 101 + i);
    EXPECT_EQ(edge.m_Actor, 7);
    EXPECT_TRUE(mesh.GetTriangle(edge.m_Triangle)->IsPatched());
    const PatchEdgeReport& report = callback.m_Reports[i];
    EXPECT_TRUE(OnRim(report.m_A) && OnRim(report.m_B))
        << report.m_A.x << "," << report.m_A.y << " " << report.m_B.x << "," << report.m_B.y;
    EXPECT_FLOAT_EQ(report.m_Height, 1.5f);
    EXPECT_FLOAT_EQ(report.m_Width, mesh.GetAgentRadius());
  }
  // The path bends round the wall's corners: those points name an edge
  // with an end there; points off the wall name none.
  const std::vector<PathPoint> route = Route();
  size_t named = 0;
  for (const PathPoint& p : route) {
    if (!OnRim(p.m_Position)) {
      EXPECT_EQ(p.m_EdgeIndex, -1) << p.m_Position.x << ", " << p.m_Position.y;
      continue;
    }
    ++named;
    ASSERT_GE(p.m_EdgeIndex, 0);
    ASSERT_LT(static_cast<uint32_t>(p.m_EdgeIndex), mesh.m_PatchEdges.GetCount());
    const PatchEdgeReport& edge = callback.m_Reports[static_cast<size_t>(p.m_EdgeIndex)];
    const NavVector da = edge.m_A - p.m_Position, db = edge.m_B - p.m_Position;
    EXPECT_TRUE(da.x * da.x + da.y * da.y < 1e-6f || db.x * db.x + db.y * db.y < 1e-6f);
  }
  EXPECT_GE(named, 2u);

  // Without a callback the edges are still listed, with no answer; once the
  // footprint is gone there are none.
  Manager().SetEdgeCallback(nullptr);
  Manager().QueueActorUpdate(7);
  ASSERT_TRUE(Manager().ProcessDynamicOperations(1000, true));
  ASSERT_NE(mesh.m_PatchEdges.GetCount(), 0u);
  for (const PatchEdge& edge : mesh.m_PatchEdges) EXPECT_EQ(edge.m_Answer, 0u);
  Manager().QueueActorRemoval(7);
  ASSERT_TRUE(Manager().ProcessDynamicOperations(1000, true));
  EXPECT_EQ(mesh.m_PatchEdges.GetCount(), 0u);
  for (const PathPoint& p : Route()) EXPECT_EQ(p.m_EdgeIndex, -1);
  GetActorManager()->UnregisterActor(wall, false);
}

}  // namespace
}  // namespace Sextan::testing
