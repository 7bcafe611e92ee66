/*
 * Checks the bounding trees of index-list and grid cloths against plain scalar loops over the same
 * particles and triangles. Seeded random scenes feed both sides: a tree is refitted and queried
 * through RunQuery, which guards the output buffer, and ExpectMatches compares the ids with the
 * set the loops collected. A plain and a swept refit fill the same particle tree, so a query has
 * to follow its own kind of refit. The remaining tests fix level counts, node spans, wrapping and
 * small capacities on hand-made inputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "cloth/clothboundingtree.h"
#include "cloth/gridtree.h"
#include "library_fixture.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;

class ClothTreeTest : public LibraryTest {};

// Brute-force reference of the trees' tests, scalar and lane by lane.
bool Overlaps(const float* amin, const float* amax, const float* bmin, const float* bmax, int lanes) {
  for (int i = 0; i < lanes; ++i) {
    // Both comparisons include equality, so boxes that only touch count as overlapping. The
    // negated form also turns a NaN in a lane into a miss, since comparisons with NaN are false.
    if (!(amin[i] <= bmax[i] && bmin[i] <= amax[i])) return false;
  }
  return true;
}

struct Box4 {
  float min[4];
  float max[4];
  TreeNodeBox Node() const {
    return {PhysVector4::Make(min[0], min[1], min[2], min[3]), PhysVector4::Make(max[0], max[1], max[2], max[3])};
  }
};

Box4 PointBox(const PhysVector4& p) {
  Box4 b;
  for (int i = 0; i < 4; ++i) b.min[i] = b.max[i] = p.Lane(i);
  return b;
}

void Grow(Box4& b, const PhysVector4& p) {
  for (int i = 0; i < 4; ++i) {
    b.min[i] = std::min(b.min[i], p.Lane(i));
    b.max[i] = std::max(b.max[i], p.Lane(i));
  }
}

// The fourth lane is forced to 0..0, so the w of a particle decides whether it can be hit: 0
// passes, while -1 and 0.5 both miss. A triangle's box spans the w of its three vertices, so one
// with both -1 and 0.5 among them still passes in that lane.
Box4 QueryForm(const Box4& q) {
  Box4 z = q;
  z.min[3] = z.max[3] = 0.0f;
  return z;
}

struct Scene {
  std::vector<PhysVector4> positions;
  std::vector<PhysVector4> previous;
};

// Most particles have w = 0; some are fixed (w < 0) or weighted.
Scene RandomScene(std::mt19937& random, uint32_t n) {
  std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
  Scene s;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t kind = random() % 10;
    const float w = kind == 0 ? -1.0f : (kind == 1 ? 0.5f : 0.0f);
    s.positions.push_back(PhysVector4::Make(coordinate(random), coordinate(random), coordinate(random), w));
    // The earlier position differs in x alone, by at most 2 (0.2 times 10), and keeps the same w.
    // The swept box is therefore a segment along x, and its w lane still holds a single value.
    s.previous.push_back(PhysVector4::Make(coordinate(random) * 0.2f + s.positions.back().X(),
                                           s.positions.back().Y(), s.positions.back().Z(), w));
  }
  return s;
}

Box4 RandomQuery(std::mt19937& random) {
  std::uniform_real_distribution<float> centre(-10.0f, 10.0f);
  std::uniform_real_distribution<float> half(0.5f, 12.0f);
  Box4 q;
  for (int i = 0; i < 3; ++i) {
    const float c = centre(random);
    const float h = half(random);
    q.min[i] = c - h;
    q.max[i] = c + h;
  }
  q.min[3] = -5.0f;  // ignored: the query form uses 0 .. 0
  q.max[3] = 5.0f;
  return q;
}

std::set<uint16_t> ParticleReference(const Scene& s, const Box4& query, bool swept) {
  const Box4 q = QueryForm(query);
  std::set<uint16_t> hits;
  for (size_t i = 0; i < s.positions.size(); ++i) {
    Box4 b = PointBox(s.positions[i]);
    if (swept) Grow(b, s.previous[i]);
    if (Overlaps(b.min, b.max, q.min, q.max, 4)) hits.insert(static_cast<uint16_t>(i));
  }
  return hits;
}

// Output of a query with room for everything: each element once, exactly
// the reference set; with little room, a subset of it that fills the room
// (the triangle query only tests as many entries of a leaf as there is room
// for, so it may write fewer).
void ExpectMatches(const std::vector<uint16_t>& out, const std::set<uint16_t>& reference, uint32_t capacity,
                   const char* what, bool fillsRoom = true) {
  const std::set<uint16_t> got(out.begin(), out.end());
  EXPECT_EQ(got.size(), out.size()) << what << ": an element written twice";
  // The exact comparison needs two slots to spare. With capacity 8 and 7 expected ids the other
  // branch runs: it asks for min(8, 7) = 7 entries, which are distinct and belong to the
  // reference, so that still amounts to the full set. With fillsRoom false, a shorter result
  // passes there.
  if (capacity >= reference.size() + 2) {
    EXPECT_EQ(got, reference) << what;
  } else {
    if (fillsRoom) {
      EXPECT_EQ(out.size(), std::min<size_t>(capacity, reference.size())) << what;
    }
    for (uint16_t e : got) EXPECT_TRUE(reference.count(e)) << what << ": " << e;
  }
}

std::vector<uint16_t> RunQuery(uint32_t capacity, const std::function<uint32_t(uint16_t*, uint32_t)>& query) {
  // One slot past the capacity holds a marker: with capacity 5, slot 5 must come back unchanged.
  // The marker, 61166, lies above the ids these tests can produce; the largest, from a wrapped 17
  // x 17 grid, is (16 * 256 + 16) * 2 + 1 = 8225.
  std::vector<uint16_t> out(capacity + 1, 0xEEEE);
  const uint32_t n = query(out.data(), capacity);
  EXPECT_LE(n, capacity);
  EXPECT_EQ(out[capacity], 0xEEEE) << "written past the capacity";
  out.resize(n);
  return out;
}

TEST_F(ClothTreeTest, IndexListShapes) {
  for (uint32_t n : {1u, 5u, 16u}) {
    IndexListParticleTree tree(n);
    EXPECT_EQ(tree.levelCount, 1u) << n;
  }
  // 100 particles fill 25 leaves of four, and grouping by four and rounding up gives 7 and then 2
  // nodes, where the levels stop. That makes 25 + 7 + 2 = 34 nodes at 32 bytes, plus a two-byte
  // order entry for each particle.
  IndexListParticleTree hundred(100);
  ASSERT_EQ(hundred.levelCount, 3u);
  EXPECT_EQ(hundred.levels[0].count, 25u);
  EXPECT_EQ(hundred.levels[1].count, 7u);
  EXPECT_EQ(hundred.levels[2].count, 2u);
  EXPECT_EQ(hundred.NodeCapacity(), 34u);
  EXPECT_EQ(hundred.GetMemorySize(), sizeof(IndexListParticleTree) + 32 * 34 + 2 * 100);
}

TEST_F(ClothTreeTest, GridShapes) {
  GridParticleTree small(2, 2);
  ASSERT_EQ(small.levelCount, 1u);
  EXPECT_EQ(small.levels[0].count, 1u);
  std::vector<PhysVector4> p = {PhysVector4::Make(0, 0, 0, 0), PhysVector4::Make(1, 0, 0, 0),
                                PhysVector4::Make(0, 2, 0, 0), PhysVector4::Make(1, 2, 3, 0)};
  small.Refit(p.data(), 4);
  EXPECT_EQ(small.rootMax.Z(), 3.0f);
  EXPECT_EQ(small.rootMax.Y(), small.nodes[0].max.Y());

  GridParticleTree ten(10, 10);
  ASSERT_EQ(ten.levelCount, 3u);
  // Halving and rounding up takes 10 particles to 5, 3 and 2 nodes per axis while the span of a
  // node doubles. At the second level 3 nodes of 4 cover 12, so the last one reaches past the
  // grid's edge.
  const uint32_t nodes[3] = {5, 3, 2};
  const uint32_t spans[3] = {2, 4, 8};
  for (uint32_t l = 0; l < 3; ++l) {
    EXPECT_EQ(ten.levels[l].nodesX, nodes[l]);
    EXPECT_EQ(ten.levels[l].nodesY, nodes[l]);
    EXPECT_EQ(ten.levels[l].cellsX, spans[l]);
    EXPECT_EQ(ten.levels[l].cellsY, spans[l]);
  }

  // Wrapping in x: w leaves a row, the last joining column w - 1 to 0.
  const uint32_t w = 5, h = 4;
  GridTriangleTree wrapped(w, h, true, false);
  EXPECT_EQ(wrapped.levels[0].nodesX, w);
  EXPECT_EQ(wrapped.levels[0].nodesY, h - 1);
  std::vector<PhysVector4> grid(w * h, PhysVector4::Make(0, 0, 0, 0));
  // Only vertex 5 leaves the origin. The wrapping cell of row 1 uses columns 4 and 0, so its leaf,
  // number 9, must take in the -7; leaf 6 uses columns 1 and 2 and must stay at 0.
  grid[1 * w + 0] = PhysVector4::Make(-7, 0, 0, 0);  // column 0 of row 1
  wrapped.Refit(grid.data(), w * h);
  EXPECT_EQ(wrapped.levels[0].nodes[1 * w + (w - 1)].min.X(), -7.0f);  // last leaf of row 1
  EXPECT_EQ(wrapped.levels[0].nodes[1 * w + 1].min.X(), 0.0f);
}

TEST_F(ClothTreeTest, IndexListTreesMatchBruteForce) {
  std::mt19937 random(171);
  for (int round = 0; round < 60; ++round) {
    const uint32_t n = 1 + random() % 300;
    Scene s = RandomScene(random, n);
    IndexListParticleTree particles(n);
    ASSERT_TRUE(particles.IsValid());
    std::vector<uint16_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = static_cast<uint16_t>(i);
    // A shuffled order puts unrelated particles in a leaf, so a query that returned slots of the
    // order instead of the particle numbers stored there would fail. It is in place before the
    // first Refit, as leaf boxes depend on it.
    std::shuffle(order.begin(), order.end(), random);
    std::copy(order.begin(), order.end(), particles.elementOrder);

    // Triangles over random particles.
    const uint32_t t = 1 + random() % 200;
    std::vector<uint16_t> indices(3 * t);
    for (uint16_t& v : indices) v = static_cast<uint16_t>(random() % n);
    const ClothTriangles triangles = {indices.data(), t};
    IndexListTriangleTree triangleTree(t);
    triangleTree.SetIdentityOrder();
    triangleTree.Refit(s.positions.data(), n, &triangles);

    for (int q = 0; q < 10; ++q) {
      const Box4 query = RandomQuery(random);
      // Queries 0, 3, 6 and 9 get room for 1 to 8 ids, to exercise a full buffer. The others get
      // 1024, more than the 300 particles or 200 triangles a round can have.
      const uint32_t capacity = (q % 3 == 0) ? 1 + random() % 8 : 1024;
      // Needed for each query, since the previous pass of this loop left the swept boxes in the
      // tree. The triangle tree is refitted once per round, as its positions and indices stay the
      // same.
      particles.Refit(s.positions.data(), n, nullptr);
      ExpectMatches(RunQuery(capacity, [&](uint16_t* out, uint32_t cap) {
                      return particles.QueryBox(s.positions.data(), n, query.Node(), out, cap);
                    }),
                    ParticleReference(s, query, false), capacity, "index-list point query");
      particles.RefitSwept(s.positions.data(), n, s.previous.data(), n);
      ExpectMatches(RunQuery(capacity, [&](uint16_t* out, uint32_t cap) {
                      return particles.QuerySwept(s.positions.data(), n, s.previous.data(), n, query.Node(), out, cap);
                    }),
                    ParticleReference(s, query, true), capacity, "index-list swept query");

      const Box4 qf = QueryForm(query);
      std::set<uint16_t> reference;
      for (uint32_t i = 0; i < t; ++i) {
        Box4 b = PointBox(s.positions[indices[3 * i]]);
        Grow(b, s.positions[indices[3 * i + 1]]);
        Grow(b, s.positions[indices[3 * i + 2]]);
        if (Overlaps(b.min, b.max, qf.min, qf.max, 4)) reference.insert(static_cast<uint16_t>(i));
      }
      ExpectMatches(RunQuery(capacity, [&](uint16_t* out, uint32_t cap) {
                      return triangleTree.QueryBox(s.positions.data(), n, query.Node(), out, cap, &triangles);
                    }),
                    reference, capacity, "index-list triangle query", false);

      // A segment query returns every triangle whose box the segment may touch.
      const PhysVector4 start = PhysVector4::Make(query.min[0], query.min[1], query.min[2], 0);
      const PhysVector4 direction = PhysVector4::Make(0.6f, 0.0f, 0.8f, 0);
      const float length = query.max[0] - query.min[0];
      const TreeSegment segment = TreeSegment::Make(start, direction, length);
      const std::vector<uint16_t> hits = RunQuery(1024, [&](uint16_t* out, uint32_t cap) {
        return triangleTree.QuerySegment(start, direction, length, out, cap);
      });
      const std::set<uint16_t> got(hits.begin(), hits.end());
      for (uint32_t i = 0; i < t; ++i) {
        const TreeNodeBox box = TriangleBox(s.positions.data(), n, indices[3 * i], indices[3 * i + 1],
                                            indices[3 * i + 2]);
        // The check goes one way: a missing triangle fails, an extra one is accepted, because the
        // tree query may be coarser than the test of a single box.
        if (segment.MayTouch(box)) {
          EXPECT_TRUE(got.count(static_cast<uint16_t>(i))) << "segment missed " << i;
        }
      }
    }
  }
}

TEST_F(ClothTreeTest, GridTreesMatchBruteForceOnEvenAndOddGrids) {
  std::mt19937 random(172);
  for (int round = 0; round < 60; ++round) {
    // Odd sizes too: their last column and row must belong to a leaf.
    const uint32_t w = 1 + random() % 17;
    const uint32_t h = 1 + random() % 17;
    const uint32_t n = w * h;
    Scene s = RandomScene(random, n);
    GridParticleTree particles(w, h);
    ASSERT_TRUE(particles.IsValid());
    const bool wrapX = (random() & 1) != 0;
    const bool wrapY = (random() & 1) != 0;
    GridTriangleTree triangles(w, h, wrapX, wrapY);
    triangles.Refit(s.positions.data(), n);

    for (int q = 0; q < 10; ++q) {
      const Box4 query = RandomQuery(random);
      const uint32_t capacity = (q % 3 == 0) ? 1 + random() % 8 : 1024;
      particles.Refit(s.positions.data(), n);
      ExpectMatches(RunQuery(capacity, [&](uint16_t* out, uint32_t cap) {
                      return particles.QueryBox(s.positions.data(), n, query.Node(), out, cap);
                    }),
                    ParticleReference(s, query, false), capacity, "grid point query");
      particles.RefitSwept(s.positions.data(), n, s.previous.data(), n);
      ExpectMatches(RunQuery(capacity, [&](uint16_t* out, uint32_t cap) {
                      return particles.QuerySwept(s.positions.data(), n, s.previous.data(), n, query.Node(), out, cap);
                    }),
                    ParticleReference(s, query, true), capacity, "grid swept query");

      if (capacity < 1024) continue;
      const Box4 qf = QueryForm(query);
      std::set<uint16_t> reference;
      const uint32_t cellsX = w == 0 ? 0 : w - 1 + wrapX;
      const uint32_t cellsY = h == 0 ? 0 : h - 1 + wrapY;
      for (uint32_t y = 0; y < cellsY; ++y) {
        for (uint32_t x = 0; x < cellsX; ++x) {
          for (uint32_t half = 0; half < 2; ++half) {
            // Ids use a fixed row stride of 256 whatever the grid's width: the second half of cell
            // (3, 2) is (2 * 256 + 3) * 2 + 1 = 1031.
            const uint32_t id = (y * 256 + x) * 2 + half;
            uint32_t a, b, c;
            triangles.TriangleVertices(id, a, b, c);
            Box4 box = PointBox(s.positions[a]);
            Grow(box, s.positions[b]);
            Grow(box, s.positions[c]);
            if (Overlaps(box.min, box.max, qf.min, qf.max, 4)) reference.insert(static_cast<uint16_t>(id));
          }
        }
      }
      ExpectMatches(RunQuery(capacity, [&](uint16_t* out, uint32_t cap) {
                      return triangles.QueryBox(s.positions.data(), n, query.Node(), out, cap);
                    }),
                    reference, capacity, "grid triangle query");
    }
  }
}

TEST_F(ClothTreeTest, QueriesHonourSmallCapacities) {
  // A 4 x 4 grid, every particle inside the query.
  std::vector<PhysVector4> p;
  for (int i = 0; i < 16; ++i) p.push_back(PhysVector4::Make(static_cast<float>(i % 4), static_cast<float>(i / 4), 0, 0));
  GridParticleTree particles(4, 4);
  particles.Refit(p.data(), 16);
  const TreeNodeBox all = {PhysVector4::Splat(-1), PhysVector4::Splat(10)};
  uint16_t out[16];
  // The root lies inside: the first particles in row order.
  ASSERT_EQ(particles.QueryBox(p.data(), 16, all, out, 5), 5u);
  for (uint16_t i = 0; i < 5; ++i) EXPECT_EQ(out[i], i);

  // One slot left: one id of the next overlapping cell.
  GridTriangleTree triangles(4, 4, false, false);
  triangles.Refit(p.data(), 16);
  const TreeNodeBox corner = {PhysVector4::Make(-0.5f, -0.5f, -1, 0), PhysVector4::Make(0.5f, 0.5f, 1, 0)};
  ASSERT_EQ(triangles.QueryBox(p.data(), 16, corner, out, 1), 1u);
  EXPECT_EQ(out[0], 0);  // the first triangle of cell (0, 0) holds particle 0

  // A fixed particle is never returned, even by a box around it alone.
  p[5] = PhysVector4::Make(1, 1, 0, -1);
  particles.Refit(p.data(), 16);
  // The w range of -5..5 would admit w = -1 if it were used; a count of 0 shows that it is not.
  // The neighbours are one unit away and the box reaches 0.5, so no other particle can be counted.
  const TreeNodeBox around = {PhysVector4::Make(0.5f, 0.5f, -1, -5), PhysVector4::Make(1.5f, 1.5f, 1, 5)};
  EXPECT_EQ(particles.QueryBox(p.data(), 16, around, out, 16), 0u);
}

}  // namespace
