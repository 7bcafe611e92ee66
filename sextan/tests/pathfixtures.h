#pragma once
// Path tests: a started library (its start-up publishes the pathfinder),
// grid meshes with holes, and queries between two points.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "managerfixtures.h"
#include "sextan/navlinks/navlinkidentity.h"
#include "sextan/pathfinding/pathfinder.h"

namespace Sextan::testing {

// nx x ny unit cells without the cells listed in holes (column, row).
inline testsupport::NavRecordMesh GridWithHoles(int nx, int ny, const std::set<std::pair<int, int>>& holes, uint64_t id,
                                                float dx = 0.0f, float dy = 0.0f) {
  testsupport::NavRecordMesh m;
  m.meshId = id;
  for (int j = 0; j <= ny; ++j) {
    for (int i = 0; i <= nx; ++i) m.vertices.push_back({i + dx, j + dy, 0.0f});
  }
  auto at = [&](int i, int j) { return static_cast<uint32_t>(j * (nx + 1) + i); };
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      if (holes.count({i, j})) continue;
      m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return m;
}

class PathTest : public ManagerTest {
 protected:
  static Pathfinder& Finder() { return *g_Pathfinder; }

  static PathQuery Query(float x0, float y0, float x1, float y1, float z = 0.0f) {
    PathQuery q;
    q.m_Start.m_Position = MakeVector(x0, y0, z + 0.5f);
    q.m_Destination.m_Position = MakeVector(x1, y1, z + 0.5f);
    return q;
  }

  // The corridor's triangles, navlinks as -1.
  static std::vector<TriangleRef> Triangles(const PathResult& result) {
    std::vector<TriangleRef> out;
    for (const CorridorEntry& e : result.m_Corridor) out.push_back(e.IsNavLink() ? InvalidRef : e.m_Triangle);
    return out;
  }

  static std::vector<NavVector> Points(const PathResult& result, float* length = nullptr) {
    PathPointArray points;
    float l = 0.0f;
    EXPECT_TRUE(Finder().BuildPathPoints(result, points, l));
    if (length) *length = l;
    std::vector<NavVector> out;
    for (const PathPoint& p : points) out.push_back(p.m_Position);
    return out;
  }

  // Consecutive triangle entries share an edge (or a navlink joins them).
  static void ExpectConnected(const PathResult& result) {
    const CorridorArray& c = result.m_Corridor;
    for (uint32_t i = 0; i + 1 < c.GetCount(); ++i) {
      if (c[i].IsNavLink() || c[i + 1].IsNavLink()) continue;
      NavVector a, b;
      EXPECT_TRUE(Manager().GetSharedEdgePositions(c[i].m_Triangle, c[i + 1].m_Triangle, a, b)) << "entry " << i;
    }
  }
};

// Points compare with a small tolerance.
inline void ExpectNear(const NavVector& a, const NavVector& b, float tolerance = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

}  // namespace Sextan::testing
