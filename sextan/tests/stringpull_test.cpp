#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "pathfixtures.h"

namespace Sextan::testing {
namespace {

float PathLength(const std::vector<NavVector>& points) {
  float sum = 0.0f;
  for (size_t i = 1; i < points.size(); ++i) sum += std::sqrt(LengthSq4(points[i] - points[i - 1]));
  return sum;
}

float Distance(const NavVector& a, const NavVector& b) { return std::sqrt(LengthSq4(b - a)); }

// How far b lies off the line through a and c.
float OffLine(const NavVector& a, const NavVector& b, const NavVector& c) {
  const float cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  return std::abs(cross) / Distance(a, c);
}

// Points of the sweeps: anywhere, on a grid of eighths (so that many lie
// exactly on triangle edges and vertices), or on a mesh vertex.
enum class Spot { Anywhere, Eighths, Vertex };

NavVector SweepPoint(std::mt19937& random, Spot spot) {
  auto coordinate = [&random, spot]() {
    switch (spot) {
      case Spot::Eighths:
        return static_cast<float>(1 + random() % 63) / 8.0f;
      case Spot::Vertex:
        return static_cast<float>(1 + random() % 7);
      case Spot::Anywhere:
        break;
    }
    return 0.01f + 7.98f * static_cast<float>(random() % 100000) / 100000.0f;
  };
  const float x = coordinate();
  return MakeVector(x, coordinate(), 0);
}

double Cross2(const NavVector& o, const NavVector& a, const NavVector& b) {
  return (static_cast<double>(a.x) - o.x) * (static_cast<double>(b.y) - o.y) -
         (static_cast<double>(a.y) - o.y) * (static_cast<double>(b.x) - o.x);
}

// The segment p-q meets the segment a-b (touching counts).
bool SegmentsMeet(const NavVector& p, const NavVector& q, const NavVector& a, const NavVector& b) {
  constexpr double Touch = 1e-9;
  return Cross2(a, b, p) * Cross2(a, b, q) <= Touch && Cross2(p, q, a) * Cross2(p, q, b) <= Touch;
}

TEST_F(PathTest, StartOnAnEdgeOrGoalOnAVertexKeepsTheStraightLine) {
  ASSERT_EQ(Load(GridMesh(8, 8, 1.0f, 0xA)), 0xAu);
  const struct {
    NavVector start, goal;
  } cases[] = {
      {MakeVector(2, 2.5f, 0), MakeVector(4.5f, 5, 0)},    // start on the edge x = 2
      {MakeVector(1.3f, 1.7f, 0), MakeVector(5, 3, 0)},    // goal on a vertex
      {MakeVector(2.5f, 2.5f, 0), MakeVector(6, 3, 0)},    // start on a diagonal, goal on a vertex
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.start.x << ", " << c.start.y << ") to (" << c.goal.x << ", "
                                      << c.goal.y << ")");
    PathResult result;
    ASSERT_EQ(Finder().PathRequest(Query(c.start.x, c.start.y, c.goal.x, c.goal.y), result, nullptr), PathFound);
    float length = 0.0f;
    const auto points = Points(result, &length);
    EXPECT_EQ(points.size(), 2u);
    if (points.size() != 2) continue;
    ExpectNear(points[0], c.start);
    ExpectNear(points[1], c.goal);
    EXPECT_NEAR(length, Distance(c.start, c.goal), 1e-4f);
  }
}

// A start on a mesh vertex comes from a projection through the square root
// estimate: on some processors it lies a rounding step off the vertex. The
// vertex is still the start, not a corner after it.
TEST_F(PathTest, AStartARoundingStepOffAVertexIsNoCorner) {
  ASSERT_EQ(Load(GridMesh(8, 8, 1.0f, 0xA)), 0xAu);
  const NavVector start = MakeVector(5, 3, 0);
  const NavVector goals[] = {MakeVector(6.9f, 4.05f, 0), MakeVector(3.1f, 4.05f, 0), MakeVector(3.1f, 1.95f, 0),
                             MakeVector(6.9f, 1.95f, 0), MakeVector(5.2f, 6.5f, 0),  MakeVector(4.8f, 0.5f, 0)};
  for (const NavVector& goal : goals) {
    for (const float offset : {0.0f, 1.2e-7f, -6e-8f}) {
      SCOPED_TRACE(::testing::Message() << "to (" << goal.x << ", " << goal.y << "), start off by " << offset);
      PathResult result;
      ASSERT_EQ(Finder().PathRequest(Query(start.x, start.y, goal.x, goal.y), result, nullptr), PathFound);
      result.m_StartMeshPoint.z = result.m_StartWorldPoint.z = offset;
      float length = 0.0f;
      const auto points = Points(result, &length);
      EXPECT_EQ(points.size(), 2u);
      EXPECT_NEAR(length, Distance(start, goal), 1e-4f);
    }
  }
}

// Pairs of points on an open floor, many of them on triangle edges and
// vertices: wherever the corridor holds the straight segment (it crosses
// every shared edge of the corridor), the path is that segment.
TEST_F(PathTest, OnAnOpenFloorEveryCorridorHoldingTheSegmentGivesIt) {
  ASSERT_EQ(Load(GridMesh(8, 8, 1.0f, 0xA)), 0xAu);
  std::mt19937 random(20261214);
  const Spot spots[] = {Spot::Anywhere, Spot::Eighths, Spot::Vertex};
  int bent = 0, checked = 0;
  const int pairs = 600;
  for (int pair = 0; pair < pairs; ++pair) {
    const NavVector start = SweepPoint(random, spots[random() % 3]);
    const NavVector goal = SweepPoint(random, spots[random() % 3]);
    if (Distance(start, goal) < 1e-3f) continue;  // a path to itself is its one point
    PathResult result;
    ASSERT_EQ(Finder().PathRequest(Query(start.x, start.y, goal.x, goal.y), result, nullptr), PathFound);
    bool holdsSegment = true;
    const CorridorArray& corridor = result.m_Corridor;
    for (uint32_t i = 0; i + 1 < corridor.GetCount() && holdsSegment; ++i) {
      NavVector a, b;
      ASSERT_TRUE(Manager().GetSharedEdgePositions(corridor[i].m_Triangle, corridor[i + 1].m_Triangle, a, b));
      holdsSegment = SegmentsMeet(start, goal, a, b);
    }
    if (!holdsSegment) continue;
    ++checked;
    float length = 0.0f;
    const auto points = Points(result, &length);
    const bool straight = points.size() == 2 && std::abs(length - Distance(start, goal)) <= 1e-4f;
    if (straight) continue;
    if (++bent <= 5) {
      ADD_FAILURE() << "(" << start.x << ", " << start.y << ") to (" << goal.x << ", " << goal.y << "): "
                    << points.size() << " points, length " << length << " for " << Distance(start, goal);
    }
  }
  EXPECT_EQ(bent, 0);
  EXPECT_GT(checked, pairs * 3 / 4);
}

// Around a square hole from (3, 3) to (5, 5). Whatever corridor the search
// picks, the pulled path keeps to it: no point repeats, every corner is a
// mesh vertex off the line between its neighbours, no leg crosses the hole,
// and the path is no longer than the one through the middles of the
// corridor's shared edges. A corridor that holds the straight segment gives
// that segment.
TEST_F(PathTest, PathsAroundAHoleBendOnlyWhereTheyMust) {
  const std::set<std::pair<int, int>> hole = {{3, 3}, {4, 3}, {3, 4}, {4, 4}};
  ASSERT_EQ(Load(GridWithHoles(8, 8, hole, 0xA)), 0xAu);
  auto inHole = [](const NavVector& p) { return p.x >= 3 && p.x <= 5 && p.y >= 3 && p.y <= 5; };
  auto isVertex = [](const NavVector& p) {
    return std::abs(p.x - std::round(p.x)) <= 1e-5f && std::abs(p.y - std::round(p.y)) <= 1e-5f;
  };
  // Does the segment a-b pass through the inside of the hole?
  auto crossesHole = [](const NavVector& a, const NavVector& b) {
    float t0 = 0.0f, t1 = 1.0f;
    const float lo = 3.0f + 1e-3f, hi = 5.0f - 1e-3f;
    for (int axis = 0; axis < 2; ++axis) {
      const float p = a[axis], d = b[axis] - a[axis];
      if (std::abs(d) < 1e-9f) {
        if (p <= lo || p >= hi) return false;
        continue;
      }
      float u0 = (lo - p) / d, u1 = (hi - p) / d;
      if (u0 > u1) std::swap(u0, u1);
      t0 = std::max(t0, u0);
      t1 = std::min(t1, u1);
    }
    return t0 < t1;
  };
  std::mt19937 random(1214);
  const Spot spots[] = {Spot::Anywhere, Spot::Eighths, Spot::Vertex};
  int checked = 0, straight = 0;
  for (int pair = 0; pair < 600; ++pair) {
    const NavVector start = SweepPoint(random, spots[random() % 3]);
    const NavVector goal = SweepPoint(random, spots[random() % 3]);
    if (inHole(start) || inHole(goal) || Distance(start, goal) < 1e-3f) continue;
    ++checked;
    SCOPED_TRACE(::testing::Message() << "(" << start.x << ", " << start.y << ") to (" << goal.x << ", " << goal.y
                                      << ")");
    PathResult result;
    ASSERT_EQ(Finder().PathRequest(Query(start.x, start.y, goal.x, goal.y), result, nullptr), PathFound);
    float length = 0.0f;
    const auto points = Points(result, &length);
    ASSERT_GE(points.size(), 2u);
    ExpectNear(points.front(), start);
    ExpectNear(points.back(), goal);
    EXPECT_NEAR(length, PathLength(points), 1e-4f);
    EXPECT_GE(length, Distance(start, goal) - 1e-4f);

    bool holdsSegment = true;
    std::vector<NavVector> middles = {start};
    const CorridorArray& corridor = result.m_Corridor;
    for (uint32_t i = 0; i + 1 < corridor.GetCount(); ++i) {
      NavVector a, b;
      ASSERT_TRUE(Manager().GetSharedEdgePositions(corridor[i].m_Triangle, corridor[i + 1].m_Triangle, a, b));
      holdsSegment = holdsSegment && SegmentsMeet(start, goal, a, b);
      middles.push_back((a + b) * 0.5f);
    }
    middles.push_back(goal);
    EXPECT_LE(length, PathLength(middles) + 1e-4f);
    if (holdsSegment) {
      ++straight;
      ASSERT_EQ(points.size(), 2u) << "the corridor holds the straight segment";
    }
    for (size_t i = 1; i < points.size(); ++i) {
      ASSERT_GT(Distance(points[i - 1], points[i]), 1e-4f) << "point " << i << " repeats";
      ASSERT_FALSE(crossesHole(points[i - 1], points[i])) << "leg " << i << " crosses the hole";
    }
    for (size_t i = 1; i + 1 < points.size(); ++i) {
      ASSERT_TRUE(isVertex(points[i])) << "corner " << i << " at (" << points[i].x << ", " << points[i].y << ")";
      ASSERT_GT(OffLine(points[i - 1], points[i], points[i + 1]), 1e-5f)
          << "corner " << i << " at (" << points[i].x << ", " << points[i].y << ") lies on a straight leg";
    }
  }
  EXPECT_GT(checked, 400);
  EXPECT_GT(straight, checked / 2);
}

}  // namespace
}  // namespace Sextan::testing
