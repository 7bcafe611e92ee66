// Clean-up of tessellated triangle lists: merging of near vertices with the
// neighbour links repaired, and edge flips of flat and non-Delaunay
// triangles. Every result keeps the covered area and symmetric links.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "sextan/navmesh/vertexpool.h"
#include "sextan/tessellator/trianglecleanup.h"

namespace Sextan::testing {
namespace {

struct Lists {
  NavArray<int32_t> triangles;
  NavArray<int32_t> neighbours;

  void Add(int32_t a, int32_t b, int32_t c, int32_t tag, int32_t n0, int32_t n1, int32_t n2) {
    for (int32_t v : {a, b, c, tag}) triangles.Append(v);
    for (int32_t v : {n0, n1, n2}) neighbours.Append(v);
  }
  uint32_t Count() const { return triangles.GetCount() / 4; }
};

float SignedArea(const VertexPool& pool, const Lists& l, uint32_t t) {
  const NavVector& a = pool.GetVertex(static_cast<uint32_t>(l.triangles[t * 4])).m_Position;
  const NavVector& b = pool.GetVertex(static_cast<uint32_t>(l.triangles[t * 4 + 1])).m_Position;
  const NavVector& c = pool.GetVertex(static_cast<uint32_t>(l.triangles[t * 4 + 2])).m_Position;
  return 0.5f * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

// Every triangle counter-clockwise; every link answered by a link back across
// the same two vertices.
void ExpectConsistent(const VertexPool& pool, const Lists& l, float area) {
  float total = 0.0f;
  for (uint32_t t = 0; t < l.Count(); ++t) {
    EXPECT_GT(SignedArea(pool, l, t), 0.0f) << "triangle " << t;
    total += SignedArea(pool, l, t);
    for (uint32_t e = 0; e < 3; ++e) {
      const int32_t n = l.neighbours[t * 3 + e];
      if (n < 0) continue;
      ASSERT_LT(static_cast<uint32_t>(n), l.Count());
      const int32_t a = l.triangles[t * 4 + e], b = l.triangles[t * 4 + (e + 1) % 3];
      bool back = false;
      for (uint32_t k = 0; k < 3; ++k) {
        back = back || (l.neighbours[static_cast<uint32_t>(n) * 3 + k] == static_cast<int32_t>(t) &&
                        l.triangles[static_cast<uint32_t>(n) * 4 + k] == b &&
                        l.triangles[static_cast<uint32_t>(n) * 4 + (k + 1) % 3] == a);
      }
      EXPECT_TRUE(back) << "triangle " << t << " edge " << e;
    }
  }
  EXPECT_NEAR(total, area, 1e-4f);
}

// A (0), B near A (1), C (2), D (3), E (4): T0 = (A, C, B) between T1 =
// (A, E, C) across A-C and T2 = (B, C, D) across C-B.
struct NearPair {
  VertexPool pool;
  Lists lists;
  NearPair(float dz, bool fixedA) {
    pool.AddVertex(MakeVector(0, 0, 0), 2, fixedA);
    pool.AddVertex(MakeVector(0.004f, 0.004f, dz), 2, false);
    pool.AddVertex(MakeVector(1, 0, 0), 3, false);
    pool.AddVertex(MakeVector(1, 1, 0), 1, false);
    pool.AddVertex(MakeVector(0.5f, -1, 0), 1, false);
    lists.Add(0, 2, 1, 1, 1, 2, -1);
    lists.Add(0, 4, 2, 1, -1, -1, 0);
    lists.Add(1, 2, 3, 1, 0, -1, -1);
  }
};

TEST(TriangleCleanupTest, NearVerticesMergeAndTheCollapsedTrianglesNeighboursMeet) {
  NearPair near(0.0005f, false);
  NavArray<int32_t> ids;
  for (int32_t v : {0, 2, 0, 1}) ids.Append(v);
  TriangleListCleanup cleanup(near.pool);
  ASSERT_TRUE(cleanup.CollapseShortEdges(near.lists.triangles, near.lists.neighbours, ids));
  ASSERT_EQ(near.lists.Count(), 2u);
  // Equal counts: the second vertex of the pair (B, A), that is A, goes.
  EXPECT_TRUE(near.pool.GetVertex(0).IsFree());
  EXPECT_EQ(near.pool.GetFreeSlots().GetCount(), 1u);
  EXPECT_EQ(near.pool.GetVertex(1).m_RefCount, 4);
  for (int32_t id : ids) EXPECT_NE(id, 0);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(near.lists.neighbours[0 * 3 + 2], 1);  // old T1 across C-A names old T2
  EXPECT_EQ(near.lists.neighbours[1 * 3 + 0], 0);
  // (B, E, C) and (B, C, D): 0.499 + 0.498.
  ExpectConsistent(near.pool, near.lists, 0.997f);
  EXPECT_FALSE(cleanup.CollapseShortEdges(near.lists.triangles, near.lists.neighbours, ids));
}

TEST(TriangleCleanupTest, AFixedVertexStaysAndAPairApartInHeightIsKept) {
  NearPair fixed(0.0005f, true);
  NavArray<int32_t> ids;
  TriangleListCleanup cleanupFixed(fixed.pool);
  ASSERT_TRUE(cleanupFixed.CollapseShortEdges(fixed.lists.triangles, fixed.lists.neighbours, ids));
  EXPECT_FALSE(fixed.pool.GetVertex(0).IsFree());
  EXPECT_TRUE(fixed.pool.GetVertex(1).IsFree());
  EXPECT_EQ(fixed.lists.Count(), 2u);

  NearPair apart(0.002f, false);
  TriangleListCleanup cleanupApart(apart.pool);
  EXPECT_FALSE(cleanupApart.CollapseShortEdges(apart.lists.triangles, apart.lists.neighbours, ids));
  EXPECT_EQ(apart.lists.Count(), 3u);
  EXPECT_FALSE(apart.pool.GetVertex(0).IsFree());
}

// Two triangles (P0, P1, P2) and (P0, P2, P3) sharing P2-P0 and P0-P2; the
// first has tag word 1.
struct TrianglePair {
  VertexPool pool;
  Lists lists;
  TrianglePair(std::initializer_list<NavVector> points, int32_t secondTag) {
    int32_t uses = 2;
    for (const NavVector& p : points) {
      pool.AddVertex(p, uses, true);
      uses = 3 - uses;
    }
    lists.Add(0, 1, 2, 1, -1, -1, 1);
    lists.Add(0, 2, 3, secondTag, 0, -1, -1);
  }
};

// A corner of about 179.5 degrees at M in (A, M, B), and (A, B, C) across B-A.
struct FlatPair : TrianglePair {
  explicit FlatPair(int32_t neighbourTag)
      : TrianglePair({MakeVector(0, 0, 0), MakeVector(1, -0.0043f, 0), MakeVector(2, 0, 0), MakeVector(1, 1, 0)},
                     neighbourTag) {}
};

TEST(TriangleCleanupTest, AFlatTriangleIsMarkedAndReCutWhenItsNeighbourAllows) {
  for (int32_t tag : {1, -1, 3}) {
    SCOPED_TRACE(tag);
    FlatPair flat(tag);
    const float area = SignedArea(flat.pool, flat.lists, 0) + SignedArea(flat.pool, flat.lists, 1);
    TriangleListCleanup cleanup(flat.pool);
    const bool flipped = cleanup.FlipEdges(flat.lists.triangles, flat.lists.neighbours, false);
    EXPECT_EQ(flipped, tag != 3);
    EXPECT_EQ(flat.lists.triangles[3], ~1);  // marked as flattened
    ExpectConsistent(flat.pool, flat.lists, area);
    // Flipped, the new diagonal joins M and C.
    bool diagonal = false;
    for (uint32_t k = 0; k < 3; ++k) diagonal = diagonal || flat.lists.triangles[k] == 3;
    EXPECT_EQ(diagonal, tag != 3);
  }
}

// A kite whose long diagonal A-C is not Delaunay.
struct Kite : TrianglePair {
  explicit Kite(int32_t secondTag)
      : TrianglePair({MakeVector(0, 0, 0), MakeVector(1, -0.3f, 0), MakeVector(2, 0, 0), MakeVector(1, 0.3f, 0)},
                     secondTag) {}
  bool HasDiagonalBD() const {
    for (uint32_t t = 0; t < 2; ++t) {
      bool b = false, d = false;
      for (uint32_t k = 0; k < 3; ++k) {
        b = b || lists.triangles[t * 4 + k] == 1;
        d = d || lists.triangles[t * 4 + k] == 3;
      }
      if (!(b && d)) return false;
    }
    return true;
  }
};

TEST(TriangleCleanupTest, ANonDelaunayEdgeIsFlippedOnlyWithTheCircleTestAndOneTagClass) {
  struct Case {
    bool circleTest;
    int32_t tag;
    bool flips;
  } cases[] = {{true, 1, true}, {true, -1, true}, {false, 1, false}, {true, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.circleTest << " " << c.tag);
    Kite kite(c.tag);
    TriangleListCleanup cleanup(kite.pool);
    EXPECT_EQ(cleanup.FlipEdges(kite.lists.triangles, kite.lists.neighbours, c.circleTest), c.flips);
    EXPECT_EQ(kite.HasDiagonalBD(), c.flips);
    ExpectConsistent(kite.pool, kite.lists, 0.6f);
    // The tag words stay with their triangles.
    EXPECT_EQ(kite.lists.triangles[3], 1);
    EXPECT_EQ(kite.lists.triangles[7], c.tag);
  }
}

}  // namespace
}  // namespace Sextan::testing
