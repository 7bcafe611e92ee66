// Walking a particle tree and a triangle tree down together: the leaf
// pairs found against a brute-force pairing of the leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "cloth/gridtree.h"
#include "cloth/treepairquery.h"
#include "library_fixture.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;

using ClothTreePairTest = LibraryTest;

// Pairs a leaf's box with the number a pair query reports for it, so that both kinds of tree can
// go through one brute-force loop.
struct TreePairLeaf {
  uint32_t id;
  TreeNodeBox box;
};

std::vector<TreePairLeaf> TreePairLeaves(const IndexListTree& t) {
  std::vector<TreePairLeaf> out;
  for (uint32_t i = 0; i < t.levels[0].count; ++i) out.push_back({i, t.levels[0].nodes[i]});
  return out;
}

std::vector<TreePairLeaf> TreePairLeaves(const GridTree& t) {
  std::vector<TreePairLeaf> out;
  const GridTreeLevel& l = t.levels[0];
  for (uint32_t y = 0; y < l.nodesY; ++y) {
    // A grid leaf is reported as row times 256 plus column, while its node is stored densely: with
    // nodesX = 4, leaf (3, 2) has id 2 * 256 + 3 = 515 but sits at index 11.
    for (uint32_t x = 0; x < l.nodesX; ++x) out.push_back({y << 8 | x, l.nodes[y * l.nodesX + x]});
  }
  return out;
}

// Every leaf pair whose first box, moved by the offset and grown by the
// margin, touches the second box in x, y and z.
std::vector<uint32_t> TreePairBruteForce(const std::vector<TreePairLeaf>& a, const std::vector<TreePairLeaf>& b,
                                         const float offset[3], float margin) {
  std::vector<uint32_t> out;
  for (const TreePairLeaf& p : a) {
    for (const TreePairLeaf& q : b) {
      bool hit = true;
      // Three lanes only: the w of particles and vertices must not keep a pair apart, unlike in
      // the box queries on a single tree.
      for (int k = 0; k < 3; ++k) {
        hit = hit && p.box.min.Lane(k) + offset[k] - margin <= q.box.max.Lane(k) &&
              q.box.min.Lane(k) <= p.box.max.Lane(k) + offset[k] + margin;
      }
      // The particle leaf goes in the low 16 bits and the triangle leaf in the high 16, so leaves
      // 3 and 1 give 65539.
      if (hit) out.push_back(p.id | q.id << 16);
    }
  }
  // The order of a tree walk can differ from this double loop, so both sides are sorted before
  // comparing. Repeats stay in the vector, so a pair reported twice also shows as a difference.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint32_t> TreePairSorted(const TreeLeafPairs& r) {
  std::vector<uint32_t> out(r.pairs, r.pairs + r.count);
  std::sort(out.begin(), out.end());
  return out;
}

// Particles scattered in a box, with a weight that no triangle vertex has.
std::vector<PhysVector4> TreePairScatter(uint32_t n, float extent, float w, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-extent, extent);
  std::vector<PhysVector4> out;
  for (uint32_t i = 0; i < n; ++i) out.push_back(PhysVector4::Make(u(rng), u(rng), u(rng), w));
  return out;
}

TEST_F(ClothTreePairTest, OneLevelTreesGiveTheRootPairs) {
  // 16 particles make four leaves under no parent, 8 triangles two.
  IndexListParticleTree particles(16);
  IndexListTriangleTree triangles(8);
  ASSERT_EQ(particles.levelCount, 1u);
  ASSERT_EQ(triangles.levelCount, 1u);
  std::vector<PhysVector4> p;
  for (uint32_t i = 0; i < 16; ++i) p.push_back(PhysVector4::Make(static_cast<float>(i), 0, 0, 0));
  particles.Refit(p.data(), 16, nullptr);
  // Triangles over particles 0-3 and 8-11 (leaves 0 and 2), then 12-15.
  std::vector<PhysVector4> v = {PhysVector4::Make(1, -1, 0, 0), PhysVector4::Make(9, 1, 0, 0),
                                PhysVector4::Make(13, 0, 0, 0), PhysVector4::Make(14, 0, 0, 0)};
  // The first four triangles use only vertices 0 and 1, so their leaf spans x 1..9 and meets the
  // particle leaves 0..3, 4..7 and 8..11. The last four use vertices 2 and 3 and span 13..14,
  // inside the particle leaf 12..15.
  std::vector<uint16_t> tri = {0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 2, 3, 2, 2, 3, 3, 3, 2, 3, 2, 2, 3};
  const ClothTriangles list = {tri.data(), 8};
  triangles.Refit(v.data(), 4, &list);
  TreePairQueryListList query(particles, triangles);
  const TreeLeafPairs r = query.Run(PhysVector4::Zero(), PhysVector4::Zero());
  // Left unsorted, because this test also fixes the order of the pairs.
  const std::vector<uint32_t> got(r.pairs, r.pairs + r.count);
  // Particle leaves in the outer loop: (0,0) (1,0) (2,0) (3,1).
  EXPECT_EQ(got, (std::vector<uint32_t>{0u | 0u << 16, 1u | 0u << 16, 2u | 0u << 16, 3u | 1u << 16}));
  // Roots apart: nothing at all.
  const float far[3] = {100, 0, 0};
  const TreeLeafPairs none = query.Run(PhysVector4::Make(far[0], far[1], far[2], 0), PhysVector4::Zero());
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.pairs, nullptr);
}

TEST_F(ClothTreePairTest, PairsMatchTheLeavesThatTouch) {
  const std::vector<PhysVector4> cloud = TreePairScatter(100, 2.0f, 5.0f, 7);
  // The weights 5 and -3 can't overlap, so a walk that compared the fourth lane would find no
  // pairs at all.
  const std::vector<PhysVector4> verts = TreePairScatter(90, 2.0f, -3.0f, 11);
  std::vector<uint16_t> tri;
  for (uint16_t i = 0; i < 30; ++i) {
    tri.push_back(static_cast<uint16_t>(3 * i));
    tri.push_back(static_cast<uint16_t>(3 * i + 1));
    tri.push_back(static_cast<uint16_t>(3 * i + 2));
  }
  // A triangle whose lowest x equals a particle leaf's highest x: touching
  // counts.
  IndexListParticleTree listParticles(100);
  IndexListTriangleTree listTriangles(30);
  listParticles.Refit(cloud.data(), 100, nullptr);
  const ClothTriangles list = {tri.data(), 30};
  listTriangles.Refit(verts.data(), 90, &list);
  GridParticleTree gridParticles(8, 6);
  gridParticles.Refit(cloud.data(), 48, nullptr);
  GridTriangleTree gridTriangles(8, 7, false, false);
  gridTriangles.Refit(verts.data(), 56, nullptr);
  // Unequal depth matters: one tree reaches its leaves first and the walk must go on down the
  // other alone.
  ASSERT_GT(listParticles.levelCount, listTriangles.levelCount) << "the particle tree is the deeper one";

  struct Case {
    float offset[3];
    float margin;
  };
  // Both clouds lie within -2..2, so the last offset, 3.9, leaves a strip about 0.1 wide plus the
  // margin, where few leaves can meet. The trees are not refitted between cases, as offset and
  // margin are arguments of Run.
  const Case cases[] = {{{0, 0, 0}, 0.0f}, {{0.5f, -0.25f, 0}, 0.1f}, {{3.9f, 0, 0}, 0.05f}};
  for (const Case& c : cases) {
    const PhysVector4 offset = PhysVector4::Make(c.offset[0], c.offset[1], c.offset[2], 0);
    const PhysVector4 margin = PhysVector4::Make(c.margin, c.margin, c.margin, 0);
    // Without this guard, two empty lists would compare equal and the unshifted case would prove
    // nothing.
    if (c.offset[0] == 0.0f) {
      ASSERT_FALSE(TreePairBruteForce(TreePairLeaves(listParticles), TreePairLeaves(listTriangles), c.offset, c.margin)
                       .empty());
    }
    {
      TreePairQueryListList q(listParticles, listTriangles);
      EXPECT_EQ(TreePairSorted(q.Run(offset, margin)),
                TreePairBruteForce(TreePairLeaves(listParticles), TreePairLeaves(listTriangles), c.offset, c.margin))
          << "list-list, offset x " << c.offset[0];
    }
    {
      TreePairQueryGridGrid q(gridParticles, gridTriangles);
      EXPECT_EQ(TreePairSorted(q.Run(offset, margin)),
                TreePairBruteForce(TreePairLeaves(gridParticles), TreePairLeaves(gridTriangles), c.offset, c.margin))
          << "grid-grid";
    }
    {
      TreePairQueryGridList q(gridParticles, listTriangles);
      EXPECT_EQ(TreePairSorted(q.Run(offset, margin)),
                TreePairBruteForce(TreePairLeaves(gridParticles), TreePairLeaves(listTriangles), c.offset, c.margin))
          << "grid-list";
    }
    {
      TreePairQueryListGrid q(listParticles, gridTriangles);
      EXPECT_EQ(TreePairSorted(q.Run(offset, margin)),
                TreePairBruteForce(TreePairLeaves(listParticles), TreePairLeaves(gridTriangles), c.offset, c.margin))
          << "list-grid";
    }
  }
  // Exactly touching boxes pair up with margin and offset 0.
  std::vector<PhysVector4> edge = {PhysVector4::Make(0, 0, 0, 1), PhysVector4::Make(1, 1, 1, 1)};
  std::vector<PhysVector4> wall = {PhysVector4::Make(1, 0, 0, -1), PhysVector4::Make(2, 0, 0, -1),
                                   PhysVector4::Make(1, 1, 0, -1)};
  const uint16_t one[3] = {0, 1, 2};
  IndexListParticleTree two(2);
  IndexListTriangleTree single(1);
  two.Refit(edge.data(), 2, nullptr);
  const ClothTriangles singleList = {one, 1};
  single.Refit(wall.data(), 3, &singleList);
  TreePairQueryListList touch(two, single);
  // The particle leaf ends at x = 1 where the triangle begins, so they touch at offset 0. Moving
  // it by -0.001 puts its end at 0.999 and the pair must go.
  EXPECT_EQ(touch.Run(PhysVector4::Zero(), PhysVector4::Zero()).count, 1u);
  EXPECT_EQ(touch.Run(PhysVector4::Make(-1e-3f, 0, 0, 0), PhysVector4::Zero()).count, 0u);
}

TEST_F(ClothTreePairTest, GrowingBuffersKeepEveryPairInOrder) {
  // Everything overlaps: 64 x 16 leaf pairs, far beyond 16 slots.
  const std::vector<PhysVector4> cloud = TreePairScatter(256, 1.0f, 0.0f, 3);
  std::vector<uint16_t> tri;
  for (uint16_t i = 0; i < 64; ++i) {
    tri.push_back(i);
    tri.push_back(static_cast<uint16_t>((i + 100) % 256));
    // The modulo keeps the indices below 256: triangle 60 gets 60, 160 and 4. Corners taken from
    // unrelated places in the cloud tend to make wide boxes.
    tri.push_back(static_cast<uint16_t>((i + 200) % 256));
  }
  IndexListParticleTree particles(256);
  IndexListTriangleTree triangles(64);
  particles.Refit(cloud.data(), 256, nullptr);
  const ClothTriangles list = {tri.data(), 64};
  triangles.Refit(cloud.data(), 256, &list);
  const PhysVector4 margin = PhysVector4::Splat(1.0f);
  TreePairQueryListList roomy(particles, triangles, 4096);
  // Same trees, different starting room: 1024 pairs fit in 4096 slots but overflow 16, so the
  // second query must grow its buffer during the run.
  TreePairQueryListList tight(particles, triangles, 16);
  ASSERT_EQ(tight.Capacity(), 16u);
  const TreeLeafPairs a = roomy.Run(PhysVector4::Zero(), margin);
  const TreeLeafPairs b = tight.Run(PhysVector4::Zero(), margin);
  ASSERT_EQ(a.count, 64u * 16u);
  EXPECT_GT(tight.Capacity(), 16u);
  // Compared unsorted, so growing must keep the earlier pairs and their order. Each result comes
  // from its own query object, so both can be read together here.
  EXPECT_EQ(std::vector<uint32_t>(a.pairs, a.pairs + a.count), std::vector<uint32_t>(b.pairs, b.pairs + b.count));
  // The default room is 8 per leaf of the larger tree.
  TreePairQueryListList standard(particles, triangles);
  // That is 512, half of the 1024 pairs found above, so the default is a starting size and no
  // limit.
  EXPECT_EQ(standard.Capacity(), 8u * 64u);
}

}  // namespace
