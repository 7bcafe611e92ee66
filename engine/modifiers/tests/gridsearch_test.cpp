#include <gtest/gtest.h>

#include <cstdlib>
#include <queue>
#include <random>
#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/gridsearch.h"
#include "modifiers/modifier_gri.h"
#include "testsupport/modifiers/modifierwriters.h"

namespace {

// The filter list as the test found it, put back when it ends.
class GridFiltersKept {
 public:
  GridFiltersKept() {
    for (uint32_t i = 0; i < gridfilter::GetCount(); ++i) saved_.push_back(gridfilter::GetAt(i));
    gridfilter::Reset();
  }
  ~GridFiltersKept() {
    gridfilter::Reset();
    for (uint8_t f : saved_) gridfilter::Add(f);
  }
  GridFiltersKept(const GridFiltersKept&) = delete;
  GridFiltersKept& operator=(const GridFiltersKept&) = delete;

 private:
  std::vector<uint8_t> saved_;
};

// An empty grid of tiles x tiles tiles of 25 x 25 cells of 1, all in the
// window, its corner at the origin.
void MakeOpenGrid(Modifier_GRI& grid, uint16_t tiles = 1) {
  modtest::GriSpec spec;
  spec.m_Tiles[0] = spec.m_Tiles[1] = tiles;
  spec.m_WindowTiles[0] = spec.m_WindowTiles[1] = tiles;
  spec.m_Offsets.assign(size_t(tiles) * tiles, -1);
  std::vector<uint8_t> bytes = modtest::WriteGriPayload(spec);
  MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
  StreamReader reader(&stream, false);
  ASSERT_TRUE(grid.ReadFields(reader));
  grid.Reinit();
}

mth::Vector3 Centre(int32_t x, int32_t y) { return {float(x) + 0.5f, float(y) + 0.5f, 0.0f}; }

GridWayRequest Way(const mth::Vector3& from, const mth::Vector3& to, mth::Vector3* out, int32_t maxPoints = 100) {
  GridWayRequest r;
  r.m_Start = from;
  r.m_End = to;
  r.mp_Out = out;
  r.mi32_NoTurnCost = 1;
  r.mf_MaxDistance = 1000.0f;
  r.mi32_SearchRadius = 1000;
  r.mi32_MaxPoints = maxPoints;
  r.mf_AgentRadius = 0.25f;
  r.mi32_Flags = 1;
  return r;
}

bool AllUnvisited(const Modifier_GRI& grid) {
  for (const GridSearchNode& n : grid.m_Nodes)
    if (n.mu8_State != 0) return false;
  return true;
}

TEST(GridSearch, ShortCasesFollowTheirRules) {
  GridFiltersKept kept;
  Modifier_GRI grid;
  MakeOpenGrid(grid);
  mth::Vector3 out[64];
  // Same cell: one point, its centre.
  EXPECT_EQ(Grid_ShortWay(&grid, &grid, Way({3.2f, 3.7f, 0}, {3.9f, 3.1f, 0}, out)), 1);
  EXPECT_EQ(out[0].x, 3.5f);
  // A straight way of 12 cells with at most 5 points: the 5 nearest the
  // start, the start cell last.
  EXPECT_EQ(Grid_ShortWay(&grid, &grid, Way(Centre(2, 5), Centre(13, 5), out, 5)), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i].x, float(6 - i) + 0.5f) << i;
  EXPECT_TRUE(AllUnvisited(grid));
  // The end pulled back to the maximum distance along the line.
  GridWayRequest limited = Way(Centre(2, 5), Centre(20, 5), out);
  limited.mf_MaxDistance = 4.0f;
  const int32_t n = Grid_ShortWay(&grid, &grid, limited);
  ASSERT_GT(n, 0);
  EXPECT_EQ(out[0].x, 6.5f);
  // Flags 0 add filter 4, flags 4 take it out, others leave the list.
  gridfilter::Reset();
  GridWayRequest flagged = Way(Centre(1, 1), Centre(1, 1), out);
  flagged.mi32_Flags = 0;
  Grid_ShortWay(&grid, &grid, flagged);
  EXPECT_EQ(gridfilter::GetCount(), 3u) << "defaults 0x20, 7, 4 with 4 present once";
  gridfilter::Remove(4);
  Grid_ShortWay(&grid, &grid, flagged);
  EXPECT_EQ(gridfilter::GetAt(2), 4);
  flagged.mi32_Flags = 4;
  Grid_ShortWay(&grid, &grid, flagged);
  EXPECT_EQ(gridfilter::GetCount(), 2u);
  flagged.mi32_Flags = 1;
  Grid_ShortWay(&grid, &grid, flagged);
  EXPECT_EQ(gridfilter::GetCount(), 2u);
}

TEST(GridSearch, NoCornerIsCutAndABlockedEndMovesToItsFirstFreeNeighbour) {
  GridFiltersKept kept;
  Modifier_GRI grid;
  MakeOpenGrid(grid);
  mth::Vector3 out[64];
  // (5,5) to (6,4) diagonally, with (5,4) and (6,5) blocked (filter 0x20):
  // the way goes round.
  *grid.CellRef(5, 4) = 0xA0;
  *grid.CellRef(6, 5) = 0xA0;
  const int32_t n = Grid_ShortWay(&grid, &grid, Way(Centre(5, 5), Centre(6, 4), out));
  ASSERT_GT(n, 2);
  for (int32_t i = 0; i + 1 < n; ++i) {
    const int32_t ax = int32_t(out[i].x), ay = int32_t(out[i].y), bx = int32_t(out[i + 1].x), by = int32_t(out[i + 1].y);
    ASSERT_LE(std::abs(ax - bx), 1);
    ASSERT_LE(std::abs(ay - by), 1);
    if (ax != bx && ay != by) {
      EXPECT_TRUE(Grid_IsByteFree(grid, ax, by) && Grid_IsByteFree(grid, bx, ay)) << "corner cut at " << i;
    }
  }
  // A blocked end: its neighbours in the order N, E, S, W, NW, NE, SE, SW.
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> blocked;  // besides the end (10, 10)
    int32_t x, y;
  };
  const Case cases[] = {{{}, 10, 9}, {{{10, 9}}, 11, 10}, {{{10, 9}, {11, 10}, {10, 11}}, 9, 10},
                        {{{10, 9}, {11, 10}, {10, 11}, {9, 10}, {9, 9}, {11, 9}}, 11, 11}};
  for (const Case& c : cases) {
    Modifier_GRI g;
    MakeOpenGrid(g);
    *g.CellRef(10, 10) = 0xA0;
    for (const auto& [x, y] : c.blocked) *g.CellRef(x, y) = 0xA0;
    ASSERT_GT(Grid_ShortWay(&g, &g, Way(Centre(2, 10), Centre(10, 10), out)), 0);
    EXPECT_EQ(int32_t(out[0].x), c.x);
    EXPECT_EQ(int32_t(out[0].y), c.y);
  }
}

TEST(GridSearch, ASearchThatRunsOutOfListRoomFindsNothingAndLeavesNothingVisited) {
  GridFiltersKept kept;
  Modifier_GRI grid;
  MakeOpenGrid(grid, 4);  // 100 x 100 cells
  // A wall with no gap between start and end: the search floods the
  // start's side (5,000 cells) until a list is full.
  for (int32_t y = 0; y < 100; ++y) *grid.CellRef(50, y) = 0xA0;
  mth::Vector3 out[8];
  EXPECT_EQ(Grid_ShortWay(&grid, &grid, Way(Centre(25, 50), Centre(75, 50), out, 8)), 0);
  EXPECT_TRUE(AllUnvisited(grid));
}

// Breadth-first reachability over 8 neighbours with the same rules: free
// cells, no corner cutting.
bool GridReachable(const Modifier_GRI& g, int32_t sx, int32_t sy, int32_t ex, int32_t ey) {
  const int32_t w = int32_t(g.GetWindowCellsAcross()), h = int32_t(g.GetWindowCellsDown());
  std::vector<uint8_t> seen(size_t(w * h), 0);
  std::queue<std::pair<int32_t, int32_t>> q;
  q.push({sx, sy});
  seen[size_t(sy * w + sx)] = 1;
  while (!q.empty()) {
    const auto [x, y] = q.front();
    q.pop();
    if (x == ex && y == ey) return true;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t nx = x + dx, ny = y + dy;
        if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= w || ny >= h || seen[size_t(ny * w + nx)]) continue;
        if (!Grid_IsByteFree(g, nx, ny)) continue;
        if (dx != 0 && dy != 0 && (!Grid_IsByteFree(g, x + dx, y) || !Grid_IsByteFree(g, x, y + dy))) continue;
        seen[size_t(ny * w + nx)] = 1;
        q.push({nx, ny});
      }
  }
  return false;
}

TEST(GridSearch, WaysExistExactlyWhereABreadthFirstWalkFindsOne) {
  GridFiltersKept kept;
  std::mt19937 random(11);
  mth::Vector3 out[700];
  for (int round = 0; round < 40; ++round) {
    Modifier_GRI grid;
    MakeOpenGrid(grid);
    for (int i = 0; i < 150; ++i) *grid.CellRef(int32_t(random() % 25), int32_t(random() % 25)) = 0xA0;
    const int32_t sx = int32_t(random() % 25), sy = int32_t(random() % 25);
    const int32_t ex = int32_t(random() % 25), ey = int32_t(random() % 25);
    *grid.CellRef(sx, sy) = 0;
    *grid.CellRef(ex, ey) = 0;
    const int32_t n = Grid_ShortWay(&grid, &grid, Way(Centre(sx, sy), Centre(ex, ey), out, 700));
    EXPECT_EQ(n > 0, GridReachable(grid, sx, sy, ex, ey)) << round;
    if (n > 0) {
      EXPECT_EQ(int32_t(out[0].x), ex);
      EXPECT_EQ(int32_t(out[n - 1].x), sx);
      EXPECT_EQ(int32_t(out[n - 1].y), sy);
      for (int32_t i = 0; i < n; ++i) EXPECT_TRUE(Grid_IsByteFree(grid, int32_t(out[i].x), int32_t(out[i].y)));
    }
    EXPECT_TRUE(AllUnvisited(grid));
  }
}

TEST(GridSearch, SmoothWayStopsAtTheLastPointNearABlockedCell) {
  GridFiltersKept kept;
  Modifier_GRI grid;
  MakeOpenGrid(grid);
  gridfilter::EnsureDefaults();
  const mth::Vector3 points[4] = {Centre(3, 3), Centre(4, 3), Centre(5, 3), Centre(6, 3)};
  EXPECT_EQ(Grid_SmoothWay(grid, points, 4), 0);
  *grid.CellRef(5, 4) = 0xA0;  // beside points 1 to 3
  EXPECT_EQ(Grid_SmoothWay(grid, points, 4), 4);
  const mth::Vector3 edge[2] = {Centre(3, 3), Centre(0, 3)};  // next to the window's edge
  EXPECT_EQ(Grid_SmoothWay(grid, edge, 2), 2);
}

}  // namespace

namespace {

TEST(GridSearch, GridsAtTwoHeightsAreJoinedThroughTheirLinkCells) {
  GridFiltersKept kept;
  Modifier_GRI upper, lower;
  MakeOpenGrid(upper);
  MakeOpenGrid(lower);
  upper.mst_Pos.z = 3.0f;
  *upper.CellRef(20, 10) = 0x84;  // the upper grid's link: type 4
  *lower.CellRef(21, 10) = 0x82;  // the lower grid's: type 2, beside it
  mth::Vector3 out[64];
  GridWayRequest r = Way({2.5f, 10.5f, 3.0f}, {10.5f, 20.5f, 0.0f}, out);
  r.mi32_Flags = 5;
  const int32_t n = Grid_ShortWay(&upper, &lower, r);
  ASSERT_GT(n, 2);
  // The lower part first, from the end back to the link, then the upper
  // part from its link back to the start.
  EXPECT_EQ(int32_t(out[0].x), 10);
  EXPECT_EQ(int32_t(out[0].y), 20);
  EXPECT_EQ(out[0].z, 0.0f);
  EXPECT_EQ(int32_t(out[n - 1].x), 2);
  EXPECT_EQ(out[n - 1].z, 3.0f);
  int32_t boundary = 0;
  while (boundary < n && out[boundary].z == 0.0f) ++boundary;
  ASSERT_LT(boundary, n);
  EXPECT_EQ(int32_t(out[boundary - 1].x), 21) << "the lower part ends at its link";
  EXPECT_EQ(int32_t(out[boundary].x), 20) << "the upper part starts at its link";
  // Without link cells the grids are searched one by one.
  *upper.CellRef(20, 10) = 0;
  EXPECT_EQ(Grid_ShortWayAcross(upper, lower, r), -1);
}

}  // namespace
