// The geometric visual's bounds helper: when a triangle cell tree is made,
// when a cell is split and along which axes, which child a triangle lands
// in, and the visual keeping it with its source data.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "visuals/geometricvisual.h"
#include "visuals/trianglecelltree.h"

namespace {

// One element of small separate triangles, one at each of the corners given
// (three points each, 0.5 wide).
void CellTreeMesh(Zev_geometric& g, const std::vector<mth::Vector3>& corners, uint32_t flags = 0) {
  const uint32_t n = static_cast<uint32_t>(corners.size());
  ASSERT_TRUE(g.Create(3 * n, 0, 0, 1, 0, 0, 0, 0, flags, false, false));
  ASSERT_TRUE(g.SetElement(0, n, 0, GeomElement::kNoMaterial, false));
  for (uint32_t t = 0; t < n; ++t) {
    const mth::Vector3& c = corners[t];
    g.m_Points[3 * t] = c;
    g.m_Points[3 * t + 1] = mth::Vector3(c.x + 0.5f, c.y, c.z);
    g.m_Points[3 * t + 2] = mth::Vector3(c.x, c.y + 0.5f, c.z);
    for (uint16_t j = 0; j < 3; ++j) g.m_Elements[0].mp_Triangles[t].mu16_Points[j] = static_cast<uint16_t>(3 * t + j);
  }
}

// Triangles spread along x over 0..100.
std::vector<mth::Vector3> CellTreeRow(uint32_t n) {
  std::vector<mth::Vector3> corners;
  for (uint32_t t = 0; t < n; ++t) corners.emplace_back(100.0f * t / n, 0.0f, 0.0f);
  return corners;
}

// Every triangle of the tree's leaves, as (element, triangle), each once.
std::set<std::pair<uint32_t, uint32_t>> CellTreeLeafTriangles(const TriangleCellTree& tree) {
  std::set<std::pair<uint32_t, uint32_t>> found;
  for (uint32_t c = 0; c < tree.CellCount(); ++c) {
    const TriangleCell& cell = tree.Cell(c);
    for (uint32_t l = 0; l < cell.ListCount(); ++l)
      for (uint32_t t = 0; t < cell.mp_Lists[l].mu16_Count; ++t)
        found.emplace(cell.mp_Lists[l].mu16_Element, cell.mp_Lists[l].mp_Triangles[t]);
  }
  return found;
}

TEST(TriangleCellTree, ATreeNeedsThirtyPointsAndABoxOfTwoAndSplitsFromThirtyOneTriangles) {
  const struct {
    std::vector<mth::Vector3> corners;
    uint32_t cells;  // 0: no tree
    bool split;
  } cases[] = {
      {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {8, 0, 0}}, 0, false},
      {std::vector<mth::Vector3>(10, mth::Vector3(0.0f, 0.0f, 0.0f)), 0, false},  // 30 points within 0.5
      {CellTreeRow(10), 1, false},
      {CellTreeRow(30), 1, false},
      {CellTreeRow(31), 3, true},
  };
  for (const auto& c : cases) {
    Zev_geometric g;
    CellTreeMesh(g, c.corners);
    TriangleCellTree tree;
    tree.Build(g.m_PointCount, g.m_Points, g.m_ElementCount, g.m_Elements);
    EXPECT_EQ(tree.CellCount(), c.cells) << c.corners.size() << " triangles";
    if (!tree.CellCount()) continue;
    EXPECT_EQ(!tree.Cell(0).IsLeaf(), c.split) << c.corners.size() << " triangles";
    if (c.split) {
      EXPECT_EQ(tree.Cell(0).ChildCount(), 2u) << "a row along x splits along x alone";
    }
    // No triangle is lost on the way to the leaves.
    EXPECT_EQ(CellTreeLeafTriangles(tree).size(), c.corners.size());
  }
}

TEST(TriangleCellTree, LongCellsSplitAlongTheirLongAxisAndCubesIntoEight) {
  // Tree box 100 on every axis; two triangles near x 1 and x 9.
  Zev_geometric g;
  CellTreeMesh(g, {{1.0f, 0.5f, 0.5f}, {9.0f, 0.5f, 0.5f}});
  TriangleCellTree tree;
  ASSERT_TRUE(tree.MakeRoot({0, 0, 0}, {100, 100, 100}, g.m_ElementCount, g.m_Elements));
  TriangleCell& root = tree.Cell(0);
  root.mu8_BoxMax[0] = 26;  // 10.2 wide
  root.mu8_BoxMax[1] = root.mu8_BoxMax[2] = 5;  // 1.96
  ASSERT_EQ(tree.Subdivide(0, g.m_PointCount, g.m_Points, g.m_Elements), 2u);
  ASSERT_EQ(tree.CellCount(), 3u);
  EXPECT_EQ(tree.Cell(0).FirstChild(), 1u);
  for (uint32_t child = 1; child <= 2; ++child) {
    const TriangleCell& cell = tree.Cell(child);
    ASSERT_EQ(cell.ListCount(), 1u) << child;
    ASSERT_EQ(cell.mp_Lists[0].mu16_Count, 1u) << child;
    EXPECT_EQ(cell.mp_Lists[0].mp_Triangles[0], child - 1) << "the lower x half holds the first triangle";
    // Shrunk to its triangle (0.5 wide), quantised outwards, within the root.
    mth::Vector3 lo, hi;
    tree.CellBox(child, lo, hi);
    const float x = child == 1 ? 1.0f : 9.0f;
    EXPECT_LE(lo.x, x);
    EXPECT_GE(hi.x, x + 0.5f);
    EXPECT_LT(hi.x - lo.x, 1.5f);
    EXPECT_LE(cell.mu8_BoxMax[1], 5);
  }
  EXPECT_EQ(tree.Subdivide(0, g.m_PointCount, g.m_Points, g.m_Elements), 0u) << "an inner cell is not split again";

  // A cube of 20: every axis is a candidate and none is long: eight
  // children, z by bit 0, then y, then x.
  Zev_geometric cube;
  CellTreeMesh(cube, {{2.0f, 2.0f, 15.0f}});
  ASSERT_TRUE(tree.MakeRoot({0, 0, 0}, {100, 100, 100}, cube.m_ElementCount, cube.m_Elements));
  for (int a = 0; a < 3; ++a) tree.Cell(0).mu8_BoxMax[a] = 51;
  ASSERT_EQ(tree.Subdivide(0, cube.m_PointCount, cube.m_Points, cube.m_Elements), 8u);
  for (uint32_t child = 0; child < 8; ++child)
    EXPECT_EQ(tree.Cell(1 + child).ListCount(), child == 1 ? 1u : 0u) << "upper z, lower y, lower x is child 1";

  // Too small on every axis: no split.
  ASSERT_TRUE(tree.MakeRoot({0, 0, 0}, {100, 100, 100}, cube.m_ElementCount, cube.m_Elements));
  for (int a = 0; a < 3; ++a) tree.Cell(0).mu8_BoxMax[a] = 3;
  EXPECT_EQ(tree.Subdivide(0, cube.m_PointCount, cube.m_Points, cube.m_Elements), 0u);
  EXPECT_EQ(tree.CountTriangles(0), 1u);
}

TEST(TriangleCellTree, TheVisualKeepsItsHelperOnlyWithItsSourceData) {
  for (const bool keep : {false, true}) {
    Zev_geometric g;
    CellTreeMesh(g, CellTreeRow(40), keep ? Zev_geometric::kKeepSource : 0);
    g.UpdateBounds(true, false);
    ASSERT_EQ(g.GetBoundsHelper() != nullptr, keep);
    if (keep) {
      EXPECT_EQ(CellTreeLeafTriangles(*g.GetBoundsHelper()).size(), 40u);
    }
    g.ReleaseSourceData();
    EXPECT_EQ(g.m_Elements[0].mp_Triangles != nullptr, keep) << "triangles stay while the helper indexes them";
    EXPECT_EQ(g.m_Points != nullptr, keep);
  }
  // Points moved into a small box: the rebuilt helper is dropped.
  Zev_geometric g;
  CellTreeMesh(g, CellTreeRow(40), Zev_geometric::kKeepSource);
  g.UpdateBounds(true, false);
  ASSERT_NE(g.GetBoundsHelper(), nullptr);
  for (uint32_t p = 0; p < g.m_PointCount; ++p) g.m_Points[p] = mth::Vector3(0.01f * p, 0.0f, 0.0f);
  g.UpdateBounds(true, false);
  EXPECT_EQ(g.GetBoundsHelper(), nullptr);
}

}  // namespace
