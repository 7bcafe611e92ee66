#include <gtest/gtest.h>

#include <cmath>

#include "pathfixtures.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan::testing {
namespace {

class WalkTest : public PathTest {
 protected:
  void SetUp() override {
    PathTest::SetUp();
    ASSERT_EQ(Load(GridMesh(4, 4, 1.0f, 0xA)), 0xAu);
  }
  TriangleRef Tri(uint16_t t) { return MakeRef(Index(0xA), t); }
};

TEST_F(WalkTest, WalksReachOrStopAtTheBorder) {
  // Same triangle: no step, the destination is the point.
  WalkResult same;
  EXPECT_TRUE(Finder().WalkStraight(Query(1.7f, 1.2f, 1.9f, 1.5f), same));
  ExpectNear(same.m_Point, MakeVector(1.9f, 1.5f, 0.5f));
  EXPECT_EQ(same.m_ReachedTriangle, Tri(10));
  EXPECT_EQ(same.m_BlockingEdge, -1);

  // Across the floor.
  WalkResult across;
  EXPECT_TRUE(Finder().WalkStraight(Query(0.3f, 0.6f, 3.6f, 3.2f), across));
  EXPECT_EQ(across.m_StartTriangle, Tri(1));
  EXPECT_EQ(across.m_ReachedTriangle, across.m_DestinationTriangle);
  EXPECT_TRUE(Finder().CanWalkStraight(Query(0.3f, 0.6f, 3.6f, 3.2f)));

  // Out through the border edge x = 4 of triangle 14 (cell (3, 1)), its
  // edge 1 from (4, 1) to (4, 2).
  WalkResult out;
  EXPECT_FALSE(Finder().WalkStraight(Query(1.5f, 1.5f, 6.0f, 1.5f), out));
  ExpectNear(out.m_Point, MakeVector(4.0f, 1.5f, 0));
  EXPECT_EQ(out.m_ReachedTriangle, Tri(14));
  EXPECT_EQ(out.m_BlockingEdge, 1);
  EXPECT_EQ(out.m_DestinationTriangle, InvalidRef);
  EXPECT_FALSE(Finder().CanWalkStraight(Query(1.5f, 1.5f, 6.0f, 1.5f)));

  // A destination just off the mesh but within 0.1 of a corner of the
  // triangle where the walk stopped counts as reached.
  WalkResult corner;
  EXPECT_TRUE(Finder().WalkStraight(Query(1.5f, 1.7f, 4.05f, 2.02f), corner));
  EXPECT_EQ(corner.m_BlockingEdge, -1);
  EXPECT_NE(corner.m_ReachedTriangle, InvalidRef);

  // Into cell (2, 1), of an area the agent keeps out of.
  for (NavTriangle& t : Mesh(0xA).GetTriangles()) t.m_AreaType = 0x1;
  Mesh(0xA).GetTriangles()[12].m_AreaType = 0x2;
  Mesh(0xA).GetTriangles()[13].m_AreaType = 0x2;
  PathQuery area = Query(0.5f, 1.5f, 3.5f, 1.5f);
  area.m_Start.m_AreaType = area.m_Destination.m_AreaType = 0x1;
  WalkResult blocked;
  EXPECT_FALSE(Finder().WalkStraight(area, blocked));
  ExpectNear(blocked.m_Point, MakeVector(2.0f, 1.5f, 0));
}

TEST_F(WalkTest, StartOnAnAvoidedTriangleOrInvalidQueryFails) {
  PathQuery query = Query(0.7f, 0.2f, 3.5f, 3.5f);
  query.m_TrianglesToAvoid.Append(Tri(0));
  WalkResult result;
  EXPECT_FALSE(Finder().WalkStraight(query, result));
  ExpectNear(result.m_Point, query.m_Start.m_Position);
  EXPECT_EQ(result.m_ReachedTriangle, InvalidRef);
  EXPECT_EQ(result.m_BlockingEdge, -1);
  PathQuery layers = Query(0.7f, 0.2f, 3.5f, 3.5f);
  layers.m_Destination.m_Layer = 1;
  LogRecorder log;
  EXPECT_FALSE(Finder().CanWalkStraight(layers));
  EXPECT_EQ(log.Codes(), std::vector<uint32_t>{0x4A000007});
}

CornerRecord Record(float x, float y, TriangleRef tri) {
  CornerRecord r;
  r.m_Point.m_Position = MakeVector(x, y, 0);
  r.m_Point.m_Triangle = tri;
  r.m_SidePlus = r.m_SideMinus = r.m_Point.m_Position;
  return r;
}

// Side points of a corner at (2, 1) (triangle 10 of cell (2, 1)... its
// lower triangle holds (2.6, 1.2)), radius 0.5, on the open floor.
TEST_F(WalkTest, CornerSidePointsFollowTheBisector) {
  const float h = 0.5f / std::sqrt(2.0f);
  const struct {
    float nx, ny;  // next point
    NavVector plus, minus;
  } cases[] = {
      // A right turn: the sum of the two perpendiculars, a diagonal.
      {2.0f, 3.0f, MakeVector(2 + h, 1 - h, 0), MakeVector(2 - h, 1 + h, 0)},
      // Straight on: twice the perpendicular.
      {3.5f, 1.0f, MakeVector(2, 0.5f, 0), MakeVector(2, 1.5f, 0)},
      // A reversal has no bisector: the incoming perpendicular.
      {0.5f, 1.0f, MakeVector(2, 0.5f, 0), MakeVector(2, 1.5f, 0)},
  };
  for (const auto& c : cases) {
    const CornerRecord previous = Record(0.5f, 1.0f, Tri(9));
    CornerRecord corner = Record(2.0f, 1.0f, Tri(10));
    PathPoint next = Record(c.nx, c.ny, Tri(14)).m_Point;
    Finder().ComputeCornerPoints(previous, corner, &next, 0.5f, 0xFF);
    ExpectNear(corner.m_SidePlus, c.plus, 1e-3f);
    ExpectNear(corner.m_SideMinus, c.minus, 1e-3f);
  }
  // Next to the border y = 0 the side towards it stops at the border.
  const CornerRecord previous = Record(0.5f, 0.2f, Tri(0));
  CornerRecord corner = Record(2.0f, 0.2f, Tri(4));
  PathPoint next = Record(2.0f, 3.0f, Tri(21)).m_Point;
  Finder().ComputeCornerPoints(previous, corner, &next, 0.5f, 0xFF);
  ExpectNear(corner.m_SidePlus, MakeVector(2.2f, 0.0f, 0), 1e-3f);
  ExpectNear(corner.m_SideMinus, MakeVector(2 - h, 0.2f + h, 0), 1e-3f);
  // A corner whose next point starts a navlink keeps its side points.
  CornerRecord kept = Record(2.0f, 1.0f, Tri(10));
  next.m_NavLinkId = 5;
  Finder().ComputeCornerPoints(previous, kept, &next, 0.5f, 0xFF);
  ExpectNear(kept.m_SidePlus, kept.m_Point.m_Position, 0.0f);
  ExpectNear(kept.m_SideMinus, kept.m_Point.m_Position, 0.0f);
}

// Around a wall: each bend gets a short side towards the wall and a longer
// one away from it; the ends keep their side points on themselves.
TEST_F(PathTest, PathWithCornersAroundAWall) {
  std::set<std::pair<int, int>> wall;
  for (int j = 0; j < 6; ++j) wall.insert({3, j});
  ASSERT_EQ(Load(GridWithHoles(7, 7, wall, 0xA)), 0xAu);
  PathResult result;
  ASSERT_EQ(Finder().PathRequest(Query(1.5f, 0.5f, 5.5f, 0.5f), result, nullptr), PathFound);
  CornerArray corners;
  float length = Finder().BuildPathWithCorners(result, corners, 0.5f);
  PathPointArray points;
  float pulled = 0.0f;
  ASSERT_TRUE(Finder().BuildPathPoints(result, points, pulled));
  EXPECT_FLOAT_EQ(length, pulled);
  ASSERT_EQ(corners.GetCount(), points.GetCount());
  for (uint32_t k = 0; k < corners.GetCount(); ++k) {
    const CornerRecord& c = corners[k];
    const float plus = std::sqrt(LengthSq4(c.m_SidePlus - c.m_Point.m_Position));
    const float minus = std::sqrt(LengthSq4(c.m_SideMinus - c.m_Point.m_Position));
    if (k == 0 || k + 1 == corners.GetCount()) {
      EXPECT_EQ(plus, 0.0f);
      EXPECT_EQ(minus, 0.0f);
      continue;
    }
    EXPECT_LE(plus, 0.5f + 1e-4f);
    EXPECT_LE(minus, 0.5f + 1e-4f);
    if (NearlyEqual(c.m_Point.m_Position, MakeVector(3, 6, 0)) ||
        NearlyEqual(c.m_Point.m_Position, MakeVector(4, 6, 0))) {
      EXPECT_LT(std::min(plus, minus), 0.05f) << k;
      EXPECT_GT(std::max(plus, minus), 0.3f) << k;
    }
  }
  // Two points: two records on themselves.
  PathResult shortPath;
  ASSERT_EQ(Finder().PathRequest(Query(0.5f, 6.5f, 1.5f, 6.2f), shortPath, nullptr), PathFound);
  Finder().BuildPathWithCorners(shortPath, corners, 0.5f);
  ASSERT_EQ(corners.GetCount(), 2u);
  for (const CornerRecord& c : corners) {
    ExpectNear(c.m_SidePlus, c.m_Point.m_Position, 0.0f);
    ExpectNear(c.m_SideMinus, c.m_Point.m_Position, 0.0f);
  }
}

TEST(FunnelSideTestTest, CandidatesInsideAndOutside) {
  const NavVector up = MakeVector(0, 0, 1);
  const NavVector apex = MakeVector(0.5f, 0.5f, 0);
  const NavVector left = MakeVector(0, 0, 0);
  const NavVector right = MakeVector(1, 0, 0);
  const struct {
    NavVector candidate;
    int expected;
  } cases[] = {
      {MakeVector(0.5f, -1, 0), 0},      // between the two edges
      {MakeVector(-2, -1, 0), 1},        // beyond the left edge
      {MakeVector(3, -1, 0), 2},         // beyond the right edge
      {MakeVector(-0.5f, -0.5f, 0), 1},  // on the left edge's line
      {MakeVector(1.5f, -0.5f, 0), 2},   // on the right edge's line
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FunnelSideTest(up, apex, left, right, c.candidate), c.expected) << c.candidate.x << " " << c.candidate.y;
  }
}

}  // namespace
}  // namespace Sextan::testing
