#include <gtest/gtest.h>

#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/modifier_gri.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/modifierwriters.h"

namespace {

// The shared filter list as a test found it, put back when it ends.
class SavedGridFilters {
 public:
  SavedGridFilters() {
    for (uint32_t i = 0; i < gridfilter::GetCount(); ++i) saved_.push_back(gridfilter::GetAt(i));
    gridfilter::Reset();
  }
  ~SavedGridFilters() {
    gridfilter::Reset();
    for (uint8_t f : saved_) gridfilter::Add(f);
  }
  SavedGridFilters(const SavedGridFilters&) = delete;
  SavedGridFilters& operator=(const SavedGridFilters&) = delete;

 private:
  std::vector<uint8_t> saved_;
};

std::vector<uint8_t> GridFilterList() {
  std::vector<uint8_t> list;
  for (uint32_t i = 0; i < gridfilter::GetCount(); ++i) list.push_back(gridfilter::GetAt(i));
  return list;
}

bool ReadGrid(const std::vector<uint8_t>& bytes, bool bigEndian, Modifier_GRI& grid) {
  std::vector<uint8_t> copy = bytes;
  MemoryStream stream(copy.data(), uint32_t(copy.size()));
  StreamReader reader(&stream, bigEndian);
  return grid.ReadFields(reader);
}

// Two tiles across of 5 x 5 cells: tile 0 without data, tile 1 with runs.
modtest::GriSpec GridSample() {
  modtest::GriSpec s;
  s.m_Pos[0] = 10.0f;
  s.m_Pos[1] = 20.0f;
  s.m_Pos[2] = 2.0f;
  s.m_CellSize = 2.0f;
  s.m_Tiles[0] = 2;
  s.m_WindowTiles[0] = 2;
  s.m_TileCells[0] = s.m_TileCells[1] = 5;
  s.m_Offsets = {-1, 0};
  // One 7, five 9s (0xC5), a 16-bit run of 3 zeros, an 8-bit run of 2
  // 0x41, then a run far past the tile's end.
  s.m_Data = modtest::GriTile({0x07, 0xC5, 0x09, 0x40, 0x03, 0x00, 0x00, 0x80, 0x02, 0x41, 0xFF, 0x05});
  return s;
}

TEST(GridFile, ThePayloadReadsInEitherByteOrderAndTilesExpandWithTheirRuns) {
  for (bool big : {false, true}) {
    Modifier_GRI grid;
    ASSERT_TRUE(ReadGrid(modtest::WriteGriPayload(GridSample(), big), big, grid)) << big;
    EXPECT_EQ(grid.mst_Pos.z, 2.0f);
    EXPECT_EQ(grid.mf_CellSize, 2.0f);
    EXPECT_EQ(grid.mu16_TilesAcross, 2);
    EXPECT_EQ(grid.m_TileOffsets, (std::vector<int32_t>{-1, 0}));
    EXPECT_EQ(grid.m_Window.size(), 50u);
    grid.Reinit();
    // Tile 0 (offset -1) is zeros; tile 1 starts at window cell x 5.
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(grid.CellAt(x, y), 0) << x << ',' << y;
    const uint8_t expected[25] = {0x87, 0x89, 0x89, 0x89, 0x89, 0x89, 0, 0, 0, 0xC1, 0xC1, 0x85, 0x85,
                                  0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85, 0x85};
    for (int32_t i = 0; i < 25; ++i) EXPECT_EQ(grid.CellAt(5 + i % 5, i / 5), expected[i]) << i;
    EXPECT_EQ(grid.CellAt(-1, 0), 0);
    EXPECT_EQ(grid.CellAt(10, 0), 0);
  }
  // A data size of 0 keeps one zero word; every tile is then without data.
  modtest::GriSpec empty = GridSample();
  empty.m_Offsets = {-1, -1};
  empty.m_Data.clear();
  Modifier_GRI grid;
  ASSERT_TRUE(ReadGrid(modtest::WriteGriPayload(empty), false, grid));
  EXPECT_EQ(grid.m_TileData, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(GridFile, DamagedGridsAreRefusedAndBadTilesExpandToZeros) {
  const std::vector<uint8_t> whole = modtest::WriteGriPayload(GridSample());
  for (size_t n = 0; n < whole.size(); ++n) {
    Modifier_GRI grid;
    EXPECT_FALSE(ReadGrid(std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)), false, grid)) << n;
    EXPECT_TRUE(grid.m_TileOffsets.empty());
  }
  struct Case {
    const char* what;
    void (*damage)(modtest::GriSpec&);
  };
  const Case cases[] = {
      {"offset past the data", [](modtest::GriSpec& s) { s.m_Offsets[1] = int32_t(s.m_Data.size()); }},
      {"offset below -1", [](modtest::GriSpec& s) { s.m_Offsets[0] = -2; }},
      {"no tiles", [](modtest::GriSpec& s) { s.m_Tiles[0] = 0; s.m_Offsets.clear(); }},
      {"window wider than the grid", [](modtest::GriSpec& s) { s.m_WindowTiles[0] = 3; }},
      {"no cells per tile", [](modtest::GriSpec& s) { s.m_TileCells[1] = 0; }},
      {"zero cell size", [](modtest::GriSpec& s) { s.m_CellSize = 0.0f; }},
      {"tiles past the end", [](modtest::GriSpec& s) { s.m_Tiles[1] = 60000; s.m_WindowTiles[1] = 1; }},
      {"huge window", [](modtest::GriSpec& s) {
         s.m_Tiles[0] = s.m_Tiles[1] = 200;
         s.m_WindowTiles[0] = s.m_WindowTiles[1] = 200;
         s.m_TileCells[0] = s.m_TileCells[1] = 25;
         s.m_Offsets.assign(40000, -1);
       }},
  };
  for (const Case& c : cases) {
    modtest::GriSpec spec = GridSample();
    c.damage(spec);
    Modifier_GRI grid;
    EXPECT_FALSE(ReadGrid(modtest::WriteGriPayload(spec), false, grid)) << c.what;
    EXPECT_TRUE(grid.m_Window.empty()) << c.what;
  }
  // Runs that the data cuts short: the tile expands to zeros.
  modtest::GriSpec shortRuns = GridSample();
  shortRuns.m_Data = modtest::GriTile({0x07, 0xC5});
  Modifier_GRI grid;
  ASSERT_TRUE(ReadGrid(modtest::WriteGriPayload(shortRuns), false, grid));
  grid.Reinit();
  for (int32_t i = 0; i < 25; ++i) EXPECT_EQ(grid.CellAt(5 + i % 5, i / 5), 0) << i;

  // Whole files through the kind registry: cut and scrambled.
  modtest::KindLoading loading;
  const std::vector<uint8_t> file = modtest::WriteGriFile(GridSample());
  loading.files.Add(0x4401, file);
  Modifier* loaded = loading.Load(Modifier_GRI::kKind, 0x4401);
  ASSERT_NE(Modifier::As<Modifier_GRI>(loaded), nullptr);
  loaded->Unregister(true);
  big::Key key = 0x4500;
  for (size_t n = 0; n < file.size(); ++n) {
    loading.files.Add(++key, std::vector<uint8_t>(file.begin(), file.begin() + long(n)));
    EXPECT_EQ(loading.Load(Modifier_GRI::kKind, key), nullptr) << n;
  }
  for (size_t at = 0; at < file.size(); ++at) {
    std::vector<uint8_t> scrambled = file;
    scrambled[at] ^= 0xC3;
    loading.files.Add(++key, scrambled);
    if (Modifier* m = loading.Load(Modifier_GRI::kKind, key)) {
      m->Reinit();  // expands whatever the scrambled tiles say, within bounds
      m->Unregister(true);
    }
  }
}

TEST(GridCells, PositionsMapToCellsWithTheFarEdgeInside) {
  Modifier_GRI grid;
  ASSERT_TRUE(ReadGrid(modtest::WriteGriPayload(GridSample()), false, grid));
  grid.Reinit();
  struct Case {
    float x, y;
    int32_t cx, cy;
    bool inside;
  };
  // The grid spans x 10..30 and y 20..30 (10 x 5 cells of 2).
  const Case cases[] = {{10.0f, 20.0f, 0, 0, true},  {29.9f, 29.9f, 9, 4, true}, {30.0f, 30.0f, 9, 4, true},
                        {9.9f, 25.0f, 0, 2, false},  {31.0f, 25.0f, 9, 2, false}, {15.0f, 35.0f, 2, 4, false}};
  for (const Case& c : cases) {
    int32_t x = -5, y = -5;
    EXPECT_EQ(grid.WorldToCell({c.x, c.y, 0}, &x, &y), c.inside) << c.x << ',' << c.y;
    EXPECT_EQ(x, c.cx);
    EXPECT_EQ(y, c.cy);
  }
  const mth::Vector3 centre = grid.CellCenter(1, 2);
  EXPECT_EQ(centre.x, 13.0f);
  EXPECT_EQ(centre.y, 25.0f);
  EXPECT_EQ(centre.z, 2.0f);
}

TEST(GridCells, TheBestGridIsTheNearestInHeightThenTheLowerScore) {
  Modifier_GRI a, b;
  for (Modifier_GRI* g : {&a, &b}) ASSERT_TRUE(ReadGrid(modtest::WriteGriPayload(GridSample()), false, *g));
  b.mst_Pos.x = 12.0f;  // b's far corner is farther from the position: higher score
  const mth::Vector3 p{20.0f, 25.0f, 2.0f};
  Modifier_GRI* grids[2] = {&b, &a};
  // 0.005 apart in height: the lower score wins.
  a.mst_Pos.z = 2.0f;
  b.mst_Pos.z = 2.005f;
  EXPECT_EQ(Grid_FindBestOf(grids, 2, p), &a);
  // 0.5 apart: the nearer in height wins whatever the scores.
  b.mst_Pos.z = 2.0f;
  a.mst_Pos.z = 2.5f;
  EXPECT_EQ(Grid_FindBestOf(grids, 2, p), &b);
  // The far edge counts as covered; beyond it nothing.
  EXPECT_EQ(Grid_FindBestOf(grids, 1, {32.0f, 30.0f, 2.0f}), &b);
  EXPECT_EQ(Grid_FindBestOf(grids, 2, {32.1f, 30.0f, 2.0f}), nullptr);
}

TEST(GridFilters, TheListKeepsOrderRefusesATwentiethAndBlocksByClassOrType) {
  SavedGridFilters saved;
  for (uint8_t f : {uint8_t(0x20), uint8_t(7), uint8_t(4), uint8_t(9)}) gridfilter::Add(f);
  gridfilter::Remove(7);
  EXPECT_EQ(GridFilterList(), (std::vector<uint8_t>{0x20, 4, 9}));
  gridfilter::Reset();
  for (uint8_t f = 1; f <= 20; ++f) gridfilter::Add(f);
  EXPECT_EQ(gridfilter::GetCount(), 19u);
  EXPECT_EQ(gridfilter::GetAt(18), 19);
  struct Case {
    uint8_t filter;
    uint8_t capacity;
    bool blocked;
  };
  const Case cases[] = {{0x20, 0x13, true}, {0x20, 0x03, false}, {3, 0x13, true},
                        {3, 0x03, true},    {3, 0x04, false},    {0x20, 0x00, false}};
  for (const Case& c : cases) {
    gridfilter::Reset();
    gridfilter::Add(c.filter);
    EXPECT_EQ(gridfilter::Blocks(c.capacity), c.blocked) << int(c.filter) << ' ' << int(c.capacity);
  }
  gridfilter::Reset();
  gridfilter::EnsureDefaults();
  EXPECT_EQ(GridFilterList(), (std::vector<uint8_t>{0x20, 7, 4}));
}

TEST(GridCells, WritesRespectProtectionAndOnlyProtectedCellsOfTilesThatStaySurviveAMove) {
  SavedGridFilters saved;
  modtest::GriSpec spec = GridSample();
  spec.m_Tiles[0] = 3;  // a window of two tiles over a grid of three
  spec.m_Offsets = {-1, 0, -1};
  Modifier_GRI grid;
  ASSERT_TRUE(ReadGrid(modtest::WriteGriPayload(spec), false, grid));
  grid.Reinit();
  const mth::Vector3 inTile0{13.0f, 21.0f, 0.0f};       // window cell (1, 0)
  const mth::Vector3 inTile1{23.0f, 23.0f, 0.0f};       // window cell (6, 1), 0 in the data
  const mth::Vector3 unprotected{25.0f, 23.0f, 0.0f};  // window cell (7, 1)
  grid.SetCapacity(inTile1, 0x85);
  EXPECT_EQ(grid.CellAt(6, 1), 0x85);
  grid.SetCapacityMasked(inTile1, 0x03);
  EXPECT_EQ(grid.GetCapacity(inTile1), 5) << "a protected cell takes no more writes";
  EXPECT_EQ(grid.GetCapacity({11.0f, 21.0f, 0.0f}), 0);
  EXPECT_EQ(grid.GetCapacity({21.0f, 21.0f, 0.0f}), 7) << "a cell expanded from the data reads its value";
  grid.SetCapacity({21.0f, 21.0f, 0.0f}, 0x01);
  EXPECT_EQ(grid.CellAt(5, 0), 0x87);
  grid.SetCapacity(unprotected, 0x06);
  grid.SetCapacity(inTile0, 0x85);
  // One tile on: tile 1 stays (as a copy), tile 0 leaves.
  grid.Recentre(12, 0);
  EXPECT_EQ(grid.mu16_WindowFirstX, 1);
  EXPECT_EQ(grid.mf_WindowOriginX, 20.0f);
  EXPECT_EQ(grid.CellAt(1, 1), 0x85);
  EXPECT_EQ(grid.CellAt(2, 1), 0x00) << "unprotected writes do not survive";
  EXPECT_EQ(grid.CellAt(5, 0), 0x00) << "tile 2 has no data";
  // And back: tile 1 keeps its protected cell, tile 0 comes from its data.
  grid.Recentre(0, 0);
  EXPECT_EQ(grid.CellAt(6, 1), 0x85);
  EXPECT_EQ(grid.CellAt(1, 0), 0x00);
  // Reinit drops every copy.
  grid.Reinit();
  EXPECT_EQ(grid.CellAt(6, 1), 0x00);
  // A position outside the window changes nothing.
  grid.SetCapacity({45.0f, 21.0f, 0.0f}, 0x01);
  EXPECT_EQ(grid.GetCapacity({45.0f, 21.0f, 0.0f}), 0);
}

}  // namespace
