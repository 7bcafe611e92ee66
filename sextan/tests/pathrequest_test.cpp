/*
 * Sends path requests over flat grids and checks both stages of the answer: the corridor of
 * triangles, then the points that Points builds from it. The three floors go from a single
 * triangle, through an open floor, to one split by a wall, where the path has to bend.
 */
#include <gtest/gtest.h>

#include "pathfixtures.h"

namespace Sextan::testing {
namespace {

TEST_F(PathTest, SameTriangleGivesOneEntryAndTwoPoints) {
  ASSERT_EQ(Load(GridMesh(4, 4, 1.0f, 0xA)), 0xAu);
  PathResult result;
  // (1.7, 1.2) and (1.9, 1.5) lie in the lower triangle of cell (1, 1).
  EXPECT_EQ(Finder().PathRequest(Query(1.7f, 1.2f, 1.9f, 1.5f), result, nullptr), PathFound);
  ASSERT_EQ(result.m_Corridor.GetCount(), 1u);
  // Cell (1, 1) of the 4-wide grid is number 1 * 4 + 1 = 5; with two triangles per cell, the lower
  // one first, its index is 10.
  EXPECT_EQ(result.m_Corridor[0].m_Triangle, MakeRef(Index(0xA), 2 * (1 * 4 + 1)));
  EXPECT_EQ(result.m_Status, 0u);
  const auto points = Points(result);
  ASSERT_EQ(points.size(), 2u);
  ExpectNear(points[0], MakeVector(1.7f, 1.2f, 0));
  ExpectNear(points[1], MakeVector(1.9f, 1.5f, 0));
}

TEST_F(PathTest, OpenFloorGivesStraightLine) {
  ASSERT_EQ(Load(GridMesh(8, 8, 1.0f, 0xA)), 0xAu);
  PathResult result;
  ASSERT_EQ(Finder().PathRequest(Query(0.5f, 0.3f, 7.2f, 6.6f), result, nullptr), PathFound);
  ExpectConnected(result);
  float length = 0.0f;
  const auto points = Points(result, &length);
  ASSERT_EQ(points.size(), 2u);
  // The straight distance: 7.2 - 0.5 = 6.7 across and 6.6 - 0.3 = 6.3 up.
  EXPECT_NEAR(length, std::hypot(6.7f, 6.3f), 1e-4f);
}

// A wall of holes from (3, 0) to (3, 5) in a 7 x 7 floor: the path from the
// left to the right side bends over the wall's two top corners, once each,
// and every leg stays on the floor.
TEST_F(PathTest, PathBendsAroundAWall) {
  std::set<std::pair<int, int>> wall;
  // Rows 0 to 5 of column 3 are left out, so row 6 is the only way across.
  for (int j = 0; j < 6; ++j) wall.insert({3, j});
  ASSERT_EQ(Load(GridWithHoles(7, 7, wall, 0xA)), 0xAu);
  PathResult result;
  ASSERT_EQ(Finder().PathRequest(Query(1.5f, 0.5f, 5.5f, 0.5f), result, nullptr), PathFound);
  ExpectConnected(result);
  float length = 0.0f;
  const auto points = Points(result, &length);
  // Start, two corners and goal are the least that can go round the wall.
  ASSERT_GE(points.size(), 4u);
  ExpectNear(points.front(), MakeVector(1.5f, 0.5f, 0));
  ExpectNear(points.back(), MakeVector(5.5f, 0.5f, 0));
  int top = 0;
  float sum = 0.0f;
  for (size_t i = 0; i < points.size(); ++i) {
    if (NearlyEqual(points[i], MakeVector(3, 6, 0)) || NearlyEqual(points[i], MakeVector(4, 6, 0))) ++top;
    if (i == 0) continue;
    EXPECT_FALSE(NearlyEqual(points[i], points[i - 1])) << "point " << i << " repeats";
    sum += std::sqrt(LengthSq4(points[i] - points[i - 1]));
    // Nine samples inside the leg; acceptNearest is false, so that a triangle merely near a sample
    // does not count.
    for (int k = 1; k < 10; ++k) {
      const NavVector p = points[i - 1] + (points[i] - points[i - 1]) * (k / 10.0f);
      ProjectionResult on;
      EXPECT_TRUE(Manager().FindClosestLocation(Probe(p.x, p.y, 0.5f), on, false))
          << "leg " << i << " leaves the floor";
    }
  }
  EXPECT_EQ(top, 2);
  EXPECT_NEAR(length, sum, 1e-4f);
  // The shortest way is two legs of about 5.70 plus 1 along the wall's top, 12.40 in all; the
  // limit of 12.90 leaves half a unit of slack.
  EXPECT_LT(length, 2.0f * std::hypot(1.5f, 5.5f) + 1.5f);
}

}  // namespace
}  // namespace Sextan::testing
