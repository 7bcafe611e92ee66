#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fakemeshservices.h"
#include "navmeshfixtures.h"
#include "sextan/navmesh/trianglepartitioner.h"

namespace Sextan::testing {
namespace {

std::vector<uint16_t> Query(const TrianglePartitioner& p, float x, float y, float hx, float hy) {
  NavArray<uint16_t> out;
  p.Query(x, y, hx, hy, out);
  std::vector<uint16_t> result(out.begin(), out.end());
  std::sort(result.begin(), result.end());
  return result;
}

// The cell a triangle ended up in.
const TriangleNode* NodeOf(const TriangleNode* node, uint16_t tri) {
  if (!node) return nullptr;
  for (const TriangleEntry& e : node->m_Entries) {
    if (e.m_Triangle == tri && !e.m_Removed) return node;
  }
  for (const TriangleNode* child : node->m_Children) {
    if (const TriangleNode* found = NodeOf(child, tri)) return found;
  }
  return nullptr;
}

TEST(TrianglePartitionerTest, TrianglesSitInTheDeepestLooseCellThatHoldsThem) {
  TrianglePartitioner p(0, 0, 64);
  p.Insert(1, 1, 0.5f, 0.5f, 1);     // small: deep
  p.Insert(0, 0, 40, 40, 2);         // larger than every child's loose square: root
  p.Insert(16, 16, 15.9f, 15.9f, 3);  // fits the quadrant child's loose square (half 32)
  p.Insert(16, 16, 33, 1, 4);        // straddles that loose square: stays in the parent
  EXPECT_EQ(NodeOf(p.GetRoot(), 1)->m_Depth, 5);
  EXPECT_EQ(NodeOf(p.GetRoot(), 2), p.GetRoot());
  EXPECT_EQ(NodeOf(p.GetRoot(), 3)->m_Depth, 1);
  EXPECT_EQ(NodeOf(p.GetRoot(), 4), p.GetRoot());
  EXPECT_EQ(Query(p, 1, 1, 0.1f, 0.1f), (std::vector<uint16_t>{1, 2, 3, 4}));
  EXPECT_EQ(Query(p, -20, -20, 0.1f, 0.1f), (std::vector<uint16_t>{2, 4}));

  TrianglePartitioner flat(0, 0, 64, 1);
  flat.Insert(1, 1, 0.1f, 0.1f, 7);
  EXPECT_EQ(NodeOf(flat.GetRoot(), 7), flat.GetRoot());
}

TEST(TrianglePartitionerTest, RemovalMarksAndReusesEntriesAndPruneReleasesCells) {
  TrianglePartitioner p(0, 0, 64);
  p.Insert(20, 20, 1, 1, 1);
  p.Insert(20, 20, 1, 1, 2);
  const TriangleNode* leaf = NodeOf(p.GetRoot(), 1);
  ASSERT_NE(leaf, p.GetRoot());
  EXPECT_TRUE(p.Erase(20, 20, 1, 1, 1));
  EXPECT_FALSE(p.Erase(20, 20, 1, 1, 1));
  EXPECT_TRUE(p.Erase(20, 20, 1, 1, 2));
  p.Insert(20, 20, 1, 1, 9);  // reuses the entry removed last
  ASSERT_EQ(leaf->m_Entries.GetCount(), 2u);
  EXPECT_EQ(leaf->m_Entries[1].m_Triangle, 9);
  EXPECT_EQ(leaf->m_Entries[0].m_Removed, 1);
  EXPECT_TRUE(p.Erase(20, 20, 1, 1, 9));

  const uint32_t freeBefore = p.GetPool().GetFreeCount();
  TriangleNode* root = p.GetRoot();
  p.Insert(-20, -20, 1, 1, 5);  // keeps another branch alive
  EXPECT_FALSE(p.PruneNode(root));
  EXPECT_EQ(root->m_Children[3], nullptr);  // the emptied branch is gone
  EXPECT_NE(root->m_Children[0], nullptr);
  EXPECT_GT(p.GetPool().GetFreeCount(), freeBefore - 5);
  EXPECT_EQ(p.GetRoot(), root);
  EXPECT_TRUE(p.Erase(-20, -20, 1, 1, 5));
  EXPECT_TRUE(p.PruneNode(root));  // empty and childless: the root goes too
  EXPECT_EQ(p.GetRoot(), nullptr);
  p.Insert(3, 3, 1, 1, 6);  // and is made again
  EXPECT_EQ(Query(p, 3, 3, 0, 0), std::vector<uint16_t>{6});
}

TEST(TrianglePartitionerTest, TheMeshBuildsASquareRootOverItsVertices) {
  FakeMeshServices services;
  testsupport::NavRecordMesh m = GridMesh(10, 1, 10.0f);  // 100 x 10
  m.triangles.push_back({0, 10, 21});                      // one large triangle over the whole mesh
  MeshPtr mesh = LoadRecord(m);
  ASSERT_TRUE(mesh);
  const TrianglePartitioner& p = *mesh->GetPartitioner();
  EXPECT_EQ(p.GetSize(), 100.0f);
  EXPECT_EQ(p.GetRoot()->m_Cx, 50.0f);
  EXPECT_EQ(p.GetRoot()->m_Cy, 5.0f);
  EXPECT_EQ(NodeOf(p.GetRoot(), 20), p.GetRoot());
  int deepest = 0;
  for (uint16_t t = 0; t < 20; ++t) deepest = std::max(deepest, NodeOf(p.GetRoot(), t)->m_Depth);
  EXPECT_LE(deepest, 5);

  // Free slots are not inserted; removing and re-inserting follows a triangle.
  mesh->GetTriangle(3)->m_Flags |= NavTriangle::FlagFree;
  MeshPtr copy = NewMesh();
  ASSERT_TRUE(copy->CopyFrom(*mesh));
  EXPECT_EQ(NodeOf(copy->GetPartitioner()->GetRoot(), 3), nullptr);
  EXPECT_NE(NodeOf(copy->GetPartitioner()->GetRoot(), 4), nullptr);
  NavArray<uint16_t> list;
  list.Append(4);
  copy->UnpartitionTriangles(list);
  EXPECT_EQ(NodeOf(copy->GetPartitioner()->GetRoot(), 4), nullptr);
  copy->PartitionTriangles(list);
  EXPECT_NE(NodeOf(copy->GetPartitioner()->GetRoot(), 4), nullptr);
}

// The point query lists what the box query lists, in its order, less the
// triangles whose boxes do not hold the point; a removed entry given to a
// later triangle carries that triangle's box. Boxes of every size and
// shape, a few removed and reused, probed all over the square.
TEST(TrianglePartitionerTest, AQueryForAPointKeepsTheListedBoxesThatHoldIt) {
  struct Box {
    float x, y, hx, hy;
  };
  TrianglePartitioner p(0, 0, 64);
  std::vector<Box> boxes;
  uint32_t seed = 99;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>((seed >> 8) % range);
  };
  for (uint16_t t = 0; t < 400; ++t) {
    const Box b{next(6000) / 100.0f - 30.0f, next(6000) / 100.0f - 30.0f, next(300) / 100.0f + 0.05f,
                next(60) / 100.0f + 0.05f};
    boxes.push_back(t % 2 ? b : Box{b.x, b.y, b.hy, b.hx});  // wide and tall ones
    p.Insert(boxes[t].x, boxes[t].y, boxes[t].hx, boxes[t].hy, t);
  }
  // Removed entries are reused last first by new triangles with other boxes.
  for (uint16_t t = 0; t < 400; t += 7) ASSERT_TRUE(p.Erase(boxes[t].x, boxes[t].y, boxes[t].hx, boxes[t].hy, t));
  for (uint16_t t = 0; t < 400; t += 7) {
    boxes[t] = Box{boxes[t].x + 0.7f, boxes[t].y - 0.4f, boxes[t].hy, boxes[t].hx};
    p.Insert(boxes[t].x, boxes[t].y, boxes[t].hx, boxes[t].hy, t);
  }
  int held = 0;
  for (int k = 0; k < 300; ++k) {
    const float px = next(6400) / 100.0f - 32.0f, py = next(6400) / 100.0f - 32.0f;
    NavArray<uint16_t> all, holding;
    p.Query(px, py, 0.5f, 0.5f, all);
    p.QueryHolding(px, py, 0.5f, 0.5f, 0.0f, holding);
    std::vector<uint16_t> expected;
    for (uint16_t t : all) {
      const Box& b = boxes[t];
      if (std::abs(px - b.x) <= b.hx && std::abs(py - b.y) <= b.hy) expected.push_back(t);
    }
    held += static_cast<int>(expected.size());
    EXPECT_EQ(std::vector<uint16_t>(holding.begin(), holding.end()), expected) << px << ", " << py;
  }
  EXPECT_GT(held, 50);
}

}  // namespace
}  // namespace Sextan::testing
