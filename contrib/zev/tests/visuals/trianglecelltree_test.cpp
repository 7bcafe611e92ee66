// The geometric visual's bounds helper: when a triangle cell tree is made,
// when a cell is split and along which axes, which child a triangle lands
// in, and the visual keeping it with its source data.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include <cmath>
#include <cstdlib>
#include <memory>

#include <cstring>

#include "kernel/math/transform.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/zev/geometrywriter.h"
#include "visuals/geometricvisual.h"
#include "zev/geometryquery.h"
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

// A hilly grid of 12 x 12 cells of 1.5, two triangles a cell, in two
// elements (the halves of the rows), with its built tree.
std::unique_ptr<Zev_geometric> CellTreeHills() {
  constexpr uint32_t n = 12;
  auto g = std::make_unique<Zev_geometric>();
  EXPECT_TRUE(g->Create((n + 1) * (n + 1), 0, 0, 2, 0, 0, 0, 0, Zev_geometric::kKeepSource, false, false));
  for (uint32_t y = 0; y <= n; ++y)
    for (uint32_t x = 0; x <= n; ++x)
      g->SetPoint(y * (n + 1) + x, 1.5f * x, 1.5f * y, std::sin(0.7f * x) + std::cos(0.9f * y));
  for (uint32_t e = 0; e < 2; ++e) EXPECT_TRUE(g->SetElement(e, n * n, 0, GeomElement::kNoMaterial, false));
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      const auto p = static_cast<uint16_t>(y * (n + 1) + x);
      const uint32_t e = y < n / 2 ? 0 : 1, cell = (y % (n / 2)) * n + x;
      GeomTriangle a{}, b{};
      const uint16_t pa[3] = {p, static_cast<uint16_t>(p + 1), static_cast<uint16_t>(p + n + 2)};
      const uint16_t pb[3] = {p, static_cast<uint16_t>(p + n + 2), static_cast<uint16_t>(p + n + 1)};
      std::memcpy(a.mu16_Points, pa, 6);
      std::memcpy(b.mu16_Points, pb, 6);
      g->SetTriangle(e, 2 * cell, a);
      g->SetTriangle(e, 2 * cell + 1, b);
    }
  g->UpdateBounds(true, false);
  return g;
}

// The stored form of a visual's points, triangles and built tree.
geotest::Geometry CellTreeStored(const Zev_geometric& g) {
  geotest::Geometry stored;
  stored.boundsType = 2;
  for (uint32_t i = 0; i < g.m_PointCount; ++i)
    for (int a = 0; a < 3; ++a) stored.points.push_back(g.m_Points[i][a]);
  for (uint32_t e = 0; e < g.m_ElementCount; ++e) {
    geotest::Element element;
    for (uint32_t t = 0; t < g.m_Elements[e].mu32_TriangleCount; ++t) {
      const uint16_t* p = g.m_Elements[e].mp_Triangles[t].mu16_Points;
      element.triangles.push_back(geotest::Tri(p[0], p[1], p[2]));
    }
    stored.elements.push_back(element);
  }
  const TriangleCellTree& built = *g.GetBoundsHelper();
  geotest::CellTree tree;
  for (int a = 0; a < 3; ++a) {
    tree.min[a] = built.m_Min[a];
    tree.max[a] = built.m_Max[a];
  }
  for (uint32_t c = 0; c < built.CellCount(); ++c) {
    const TriangleCell& cell = built.Cell(c);
    geotest::Cell out;
    std::memcpy(out.boxMin, cell.mu8_BoxMin, 3);
    std::memcpy(out.boxMax, cell.mu8_BoxMax, 3);
    out.word = cell.mu16_Word;
    for (uint32_t l = 0; l < cell.ListCount(); ++l) {
      const TriangleList& list = cell.mp_Lists[l];
      out.lists.push_back({list.mu16_Element, std::vector<uint16_t>(list.mp_Triangles, list.mp_Triangles + list.mu16_Count)});
    }
    tree.cells.push_back(out);
  }
  stored.cellTree = tree;
  return stored;
}

TEST(TriangleCellTree, ALoadedTreeSharesOneBlockAndCastsLikeTheBuiltOne) {
  std::unique_ptr<Zev_geometric> built = CellTreeHills();
  ASSERT_NE(built->GetBoundsHelper(), nullptr);
  ASSERT_GT(built->GetBoundsHelper()->CellCount(), 4u) << "the grid is split";
  EXPECT_TRUE(built->GetBoundsHelper()->ListsSeparate());
  for (bool bigEndian : {false, true}) {
    testsupport::ResourceFileWriter w(0, 0, bigEndian);
    geotest::WriteGeometryPayload(w, CellTreeStored(*built));
    std::vector<uint8_t> bytes = w.Payload();
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamReader reader(&stream, bigEndian);
    Zev_geometric loaded;
    ASSERT_TRUE(loaded.LoadPayload(reader, GeometryBuildTarget{}));
    const TriangleCellTree* tree = loaded.GetBoundsHelper();
    ASSERT_NE(tree, nullptr);
    EXPECT_FALSE(tree->ListsSeparate()) << "all lists in one block";
    ASSERT_EQ(tree->CellCount(), built->GetBoundsHelper()->CellCount());
    EXPECT_EQ(CellTreeLeafTriangles(*tree), CellTreeLeafTriangles(*built->GetBoundsHelper()));
    for (int j = 0; j < 23; ++j)
      for (int i = 0; i < 23; ++i) {
        const mth::Vector3 start(0.13f + 0.77f * i, 0.09f + 0.78f * j, 10.0f);
        zev::GeometryRay a, b;
        a.mf_Distance = b.mf_Distance = 20.0f;
        zev::GeometryHint ha, hb;
        const bool hitA = zev::GeometryQuery::RayCast(*built, Transform(), start, {0, 0, -1}, a, ha);
        const bool hitB = zev::GeometryQuery::RayCast(loaded, Transform(), start, {0, 0, -1}, b, hb);
        ASSERT_EQ(hitA, hitB);
        EXPECT_EQ(ha.mi_Element, hb.mi_Element);
        EXPECT_EQ(ha.mi_Triangle, hb.mi_Triangle);
        EXPECT_EQ(a.mf_Distance, b.mf_Distance);
      }
  }
}

TEST(TriangleCellTree, AnElementBeyondSixteenBitTrianglesGetsNoTree) {
  for (uint32_t triangles : {65535u, 65536u}) {
    Zev_geometric g;
    std::vector<mth::Vector3> corners = CellTreeRow(30);
    CellTreeMesh(g, corners, Zev_geometric::kKeepSource);
    ASSERT_TRUE(g.SetElement(0, triangles, 0, GeomElement::kNoMaterial, false));
    for (uint32_t t = 0; t < triangles; ++t) {
      const uint16_t p = static_cast<uint16_t>(3 * (t % 30));
      const uint16_t points[3] = {p, static_cast<uint16_t>(p + 1), static_cast<uint16_t>(p + 2)};
      std::memcpy(g.m_Elements[0].mp_Triangles[t].mu16_Points, points, 6);
    }
    TriangleCellTree tree;
    tree.Build(g.m_PointCount, g.m_Points, g.m_ElementCount, g.m_Elements);
    EXPECT_EQ(tree.CellCount() > 0, triangles <= 65535) << triangles;
  }
}

TEST(TriangleAdjacency, EdgesFindTheirNeighboursAndTheLastSharerWins) {
  Zev_geometric g;
  ASSERT_TRUE(g.Create(6, 0, 0, 2, 0, 0, 0, 0, 0, false, false));
  ASSERT_TRUE(g.SetElement(0, 2, 0, GeomElement::kNoMaterial, false));
  ASSERT_TRUE(g.SetElement(1, 2, 0, GeomElement::kNoMaterial, false));
  auto set = [&](uint32_t e, uint32_t t, uint16_t a, uint16_t b, uint16_t c) {
    const uint16_t p[3] = {a, b, c};
    std::memcpy(g.m_Elements[e].mp_Triangles[t].mu16_Points, p, 6);
  };
  // Edge 0-1 is shared by three triangles; 1-2 by two; 4-5 by none.
  set(0, 0, 0, 1, 2);  // A
  set(0, 1, 1, 0, 3);  // B
  set(1, 0, 0, 1, 4);  // C
  set(1, 1, 2, 1, 5);  // D
  ASSERT_TRUE(g.BuildAdjacency());
  const ElementAdjacency* table = g.GetAdjacency();
  ASSERT_NE(table, nullptr);
  const TriangleNeighbours& a = table[0].mp_Triangles[0];
  EXPECT_EQ(a.neighbour[0], 0) << "C, the last on point 0's list";
  EXPECT_EQ(a.neighbourElement[0], 1);
  EXPECT_EQ(a.neighbour[1], 1) << "D across 1-2";
  EXPECT_EQ(a.neighbourElement[1], 1);
  EXPECT_EQ(a.neighbour[2], -1);
  EXPECT_EQ(a.neighbourElement[2], 0xFFFF);
  const TriangleNeighbours& c = table[1].mp_Triangles[0];
  EXPECT_EQ(c.neighbour[0], 1) << "B, the last sharer before C itself";
  EXPECT_EQ(c.neighbourElement[0], 0);
  EXPECT_EQ(table[1].mp_Triangles[1].neighbour[2], -1);
  EXPECT_EQ(a.userWord, 0u);
  // The users' pointers go alone, or with the table.
  table[0].mp_Triangles[1].userData = std::malloc(16);
  g.FreeAdjacencyExtras();
  ASSERT_NE(g.GetAdjacency(), nullptr);
  EXPECT_EQ(g.GetAdjacency()[0].mp_Triangles[1].userData, nullptr);
  g.GetAdjacency()[1].mp_Triangles[0].userData = std::malloc(16);
  ASSERT_TRUE(g.BuildAdjacency()) << "a rebuild replaces the table";
  g.FreeAdjacency();
  EXPECT_EQ(g.GetAdjacency(), nullptr);
}

}  // namespace
