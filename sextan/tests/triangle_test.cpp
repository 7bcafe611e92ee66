/*
 * Checks the arithmetic of a single triangle and of a tile grid against numbers small enough to
 * work out by hand. The triangle cases share one set of four vertices, which each test builds
 * afresh because initialising a triangle changes the reference counts held in them. The grid case
 * needs no mesh and goes from cell indexes through sides and neighbours to box queries and
 * unusable grids.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sextan/navmesh/tilegrid.h"
#include "sextan/navmesh/triangle.h"

namespace Sextan {
namespace {

// Vertices of one triangle (0, 0, 0), (4, 0, 0), (0, 4, 0), and a spare.
std::vector<Vertex> Corners() {
  std::vector<Vertex> v(4);
  v[0].m_Position = MakeVector(0, 0, 0);
  v[1].m_Position = MakeVector(4, 0, 0);
  v[2].m_Position = MakeVector(0, 4, 0);
  v[3].m_Position = MakeVector(4, 4, 3);
  return v;
}

TEST(NavTriangleTest, InitAndReplaceVertexKeepCountsAndCentre) {
  std::vector<Vertex> v = Corners();
  NavTriangle t;
  // Flags and a neighbour are dirtied first, so the checks show that Init resets them itself.
  t.m_Flags = 0xFF;
  t.m_Neighbours[1] = 5;
  const int32_t indexes[3] = {0, 1, 2};
  t.Init(v.data(), indexes, 3, 9);
  EXPECT_EQ(t.m_Flags, 0xE0);  // bits 0-4 cleared, the rest kept
  EXPECT_EQ(t.m_Neighbours[1], InvalidRef);
  EXPECT_EQ(t.m_PatchType, 3);
  EXPECT_EQ(t.m_AreaType, 9);
  EXPECT_EQ(v[1].m_RefCount, 1);
  EXPECT_FLOAT_EQ(t.m_Centre.x, 4.0f / 3.0f);
  // Corner 1 moves to the spare vertex: the old count falls to 0, the new one rises to 1, and the
  // centre follows, with z = (0 + 3 + 0) / 3 = 1.
  EXPECT_EQ(t.ReplaceVertex(1, 3, v.data()), 1u);
  EXPECT_EQ(v[1].m_RefCount, 0);
  EXPECT_EQ(v[3].m_RefCount, 1);
  EXPECT_FLOAT_EQ(t.m_Centre.z, 1.0f);
  // Extents are measured from the centre (4/3, 8/3), not from the middle of the box: in x the
  // farthest corner is 4 - 4/3 = 8/3 away, where half the box would be 2.
  const NavVector half = t.HalfExtents2D(v.data());
  EXPECT_FLOAT_EQ(half.x, 8.0f / 3.0f);
  EXPECT_FLOAT_EQ(half.y, 8.0f / 3.0f);

  // Only bits 0-2 go here; bits 3 and 4, which Init also clears, stay.
  t.m_Flags = 0x1F;
  t.ClearNeighbours();
  EXPECT_EQ(t.m_Flags, 0x18);
}

TEST(NavTriangleTest, PointTests) {
  std::vector<Vertex> v = Corners();
  NavTriangle t;
  const int32_t indexes[3] = {0, 1, 2};
  t.Init(v.data(), indexes, 0, 0xFF);
  EXPECT_EQ(t.NearestVertex(MakeVector(4, 0, 0), v.data()), 1);
  EXPECT_EQ(t.NearestVertex(MakeVector(4, 4, 0), v.data()), 1);  // equally near 1 and 2: the lower
  // All three corners are equally far, so the lowest index wins again.
  EXPECT_EQ(t.NearestVertex(MakeVector(2, 2, 0), v.data()), 0);
  NavVector closest;
  // (1, 1) is 1 from edge 0 (y = 0) and edge 2 (x = 0): edge 0 wins.
  EXPECT_FLOAT_EQ(t.ClosestPointOnBorder(MakeVector(1, 1, 0), v.data(), closest), 1.0f);
  EXPECT_FLOAT_EQ(closest.x, 1.0f);
  EXPECT_FLOAT_EQ(closest.y, 0.0f);

  float hit = 0;
  EXPECT_TRUE(t.RayHits(v.data(), MakeVector(1, 1, 5), hit, MakeVector(0, 0, -1), false));
  EXPECT_NEAR(hit, 5.0f, 1e-5f);  // the normal comes from the square root estimate
  // The last argument set to true rejects a hit from below; false accepts both sides.
  EXPECT_FALSE(t.RayHits(v.data(), MakeVector(1, 1, -5), hit, MakeVector(0, 0, 1), true));  // from below
  EXPECT_TRUE(t.RayHits(v.data(), MakeVector(1, 1, -5), hit, MakeVector(0, 0, 1), false));
  EXPECT_FALSE(t.RayHits(v.data(), MakeVector(5, 1, 5), hit, MakeVector(0, 0, -1), false));
}

TEST(NavTriangleTest, StepTowardCentre) {
  NavTriangle t;
  t.m_Centre = MakeVector(12, 1, 0);
  NavVector out;
  // The offset to the centre is (2, 1) and the step covers half of it; z comes from the start
  // point, not from the centre.
  t.StepTowardCentre(MakeVector(10, 0, 5), out);
  EXPECT_FLOAT_EQ(out.x, 11.0f);
  EXPECT_FLOAT_EQ(out.y, 0.5f);
  EXPECT_FLOAT_EQ(out.z, 5.0f);
  EXPECT_EQ(out.w, 0.0f);
  // Only 0.01 away, the step ends exactly on the centre in x and y.
  t.StepTowardCentre(MakeVector(11.99f, 1, 7), out);
  EXPECT_EQ(out.x, 12.0f);
  EXPECT_EQ(out.y, 1.0f);
  EXPECT_EQ(out.z, 7.0f);
}

TEST(TileGridTest, CellArithmetic) {
  TileGrid grid{3, 2, MakeVector(10, 20, 0), 5.0f};
  EXPECT_TRUE(grid.IsUsable());
  EXPECT_EQ(grid.CellOfIndex(4).m_Column, 1u);
  EXPECT_EQ(grid.CellOfIndex(4).m_Row, 1u);
  // Valid indexes end at 3 * 2 - 1 = 5.
  EXPECT_FALSE(grid.CellOfIndex(6).IsValid());

  NavVector side[2];
  const TileCell cell{1, 1};
  // Cell (1, 1) spans x 15 to 20 and y 25 to 30. Its sides run clockwise from the left one, and
  // side 4 yields zeros. Neighbour directions below use the same order.
  const float expected[5][4] = {{15, 25, 15, 30}, {15, 30, 20, 30}, {20, 30, 20, 25}, {20, 25, 15, 25}, {0, 0, 0, 0}};
  for (uint32_t s = 0; s < 5; ++s) {
    grid.CellSide(cell, s, side);
    EXPECT_EQ(side[0].x, expected[s][0]) << s;
    EXPECT_EQ(side[0].y, expected[s][1]) << s;
    EXPECT_EQ(side[1].x, expected[s][2]) << s;
    EXPECT_EQ(side[1].y, expected[s][3]) << s;
  }
  EXPECT_EQ(TileGrid::NeighbourCell(cell, 0).m_Column, 0u);
  EXPECT_EQ(TileGrid::NeighbourCell(cell, 1).m_Row, 2u);
  EXPECT_EQ(TileGrid::NeighbourCell(cell, 2).m_Column, 2u);
  EXPECT_EQ(TileGrid::NeighbourCell(cell, 3).m_Row, 0u);
  EXPECT_FALSE(TileGrid::NeighbourCell(cell, 4).IsValid());

  // A box larger than the grid: every cell once, column by column.
  AxisBox box;
  box.Add(MakeVector(-100, -100, 0));
  box.Add(MakeVector(100, 100, 0));
  NavArray<TileCell> cells;
  grid.CellsInBox(box, cells);
  ASSERT_EQ(cells.GetCount(), 6u);
  EXPECT_EQ(cells[1].m_Column, 0u);
  EXPECT_EQ(cells[1].m_Row, 1u);
  EXPECT_EQ(cells[5].m_Column, 2u);
  box.Reset();
  // (16 - 10) / 5 = 1.2 and (21 - 20) / 5 = 0.2 fall in column 1, row 0.
  box.Add(MakeVector(16, 21, 0));
  box.Add(MakeVector(17, 22, 0));
  cells.Resize(0);
  grid.CellsInBox(box, cells);
  ASSERT_EQ(cells.GetCount(), 1u);
  EXPECT_EQ(cells[0].m_Column, 1u);
  box.Reset();
  // Coordinates far beyond the integer range must give no cell, not one clamped to the border.
  box.Add(MakeVector(1e30f, 0, 0));
  box.Add(MakeVector(2e30f, 0, 0));
  cells.Resize(0);
  grid.CellsInBox(box, cells);
  EXPECT_EQ(cells.GetCount(), 0u);

  EXPECT_FALSE((TileGrid{0, 2, MakeVector(0, 0, 0), 1.0f}.IsUsable()));
  EXPECT_FALSE((TileGrid{2, 2, MakeVector(0, 0, 0), 0.0f}.IsUsable()));
  // 65536 * 65536 is 2^32, a cell count that wraps to 0 in 32 bits.
  EXPECT_FALSE((TileGrid{65536, 65536, MakeVector(0, 0, 0), 1.0f}.IsUsable()));
}

}  // namespace
}  // namespace Sextan
