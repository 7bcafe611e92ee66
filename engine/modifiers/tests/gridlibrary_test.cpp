/*
 * Exercises the grid library's tagging, capacity and position functions, first by direct calls and
 * then through the script stack. MakeLibraryGrid gives the tests a blank grid with cells of size 1
 * at the origin, so the whole part of a coordinate is its cell index: 10.9 lies in cell 10.
 * Expected results are read back from the grid's window. The capacity filter list is shared by all
 * grids, so each test first creates a guard that empties it and later restores it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/gridlibrary.h"
#include "modifiers/modifier_gri.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/modifierwriters.h"

namespace {

// Holds the shared filter list for one scope. It cannot be copied, as a second destructor would
// rewrite the list again.
class GridLibraryFilters {
 public:
  GridLibraryFilters() {
    // The entries have to be copied out before Reset drops them.
    for (uint32_t i = 0; i < gridfilter::GetCount(); ++i) saved_.push_back(gridfilter::GetAt(i));
    gridfilter::Reset();
  }
  ~GridLibraryFilters() {
    // Clears what the test added; otherwise the saved entries would be appended behind it.
    gridfilter::Reset();
    for (uint8_t f : saved_) gridfilter::Add(f);
  }
  GridLibraryFilters(const GridLibraryFilters&) = delete;
  GridLibraryFilters& operator=(const GridLibraryFilters&) = delete;

 private:
  std::vector<uint8_t> saved_;
};

// An empty 25 x 25 grid of cells of 1 at the origin, all in the window.
void MakeLibraryGrid(Modifier_GRI& grid) {
  modtest::GriSpec spec;
  std::vector<uint8_t> bytes = modtest::WriteGriPayload(spec);
  MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
  StreamReader reader(&stream, false);
  // A fatal assertion only returns from the function it stands in, which for that reason has to
  // return void.
  ASSERT_TRUE(grid.ReadFields(reader));
  // Fills the window from the tile data; the cells can be used after this.
  grid.Reinit();
}

mth::Vector3 At(float x, float y) { return {x, y, 0.0f}; }

// Compares the whole byte, so a cell with bit 7 set does not count for its lower value.
int CountTagged(const Modifier_GRI& grid, uint8_t value) {
  int n = 0;
  for (uint8_t v : grid.m_Window) n += v == value;
  return n;
}

TEST(GridLibrary, TagsCoverTheirShapesAndBoxesOverTheLimitTagNothing) {
  GridLibraryFilters kept;
  Modifier_GRI grid;
  MakeLibraryGrid(grid);
  // Covers cells 1 to 15 by 1 to 14, 210 in all, which is refused outright and not clipped.
  EXPECT_EQ(gridlib::TagBox(grid, At(1.5f, 1.5f), At(15.5f, 14.5f), 9), 0);  // 15 x 14
  EXPECT_EQ(CountTagged(grid, 9), 0);
  // The corners are given in reverse and still span cells 1 to 14 both ways, 196 in all.
  EXPECT_EQ(gridlib::TagBox(grid, At(14.5f, 14.5f), At(1.5f, 1.5f), 9), 1);  // 14 x 14
  EXPECT_EQ(CountTagged(grid, 9), 196);
  // Shape 0: the cell and its neighbours on the nearer sides.
  EXPECT_EQ(gridlib::Tag(grid, At(20.8f, 20.2f), 0, 3), 1);
  // 20.8 is past the middle of its cell, so the neighbour is x 21; 20.2 is before it, so the
  // neighbour is y 19.
  EXPECT_EQ(grid.CellAt(20, 20), 3);
  EXPECT_EQ(grid.CellAt(21, 20), 3);
  EXPECT_EQ(grid.CellAt(20, 19), 3);
  EXPECT_EQ(grid.CellAt(21, 19), 3);
  EXPECT_EQ(CountTagged(grid, 3), 4);
  gridlib::Tag(grid, At(20.5f, 5.5f), 2, 4);
  EXPECT_EQ(CountTagged(grid, 4), 9);
  // Protected cells take no tags; values lose bit 7.
  *grid.CellRef(3, 20) = 0x85;
  gridlib::Tag(grid, At(3.5f, 20.5f), 1, 0xFF);
  EXPECT_EQ(grid.CellAt(3, 20), 0x85);
  gridlib::Tag(grid, At(4.5f, 20.5f), 1, 0xFF);
  // 0xFF loses its top bit and is stored as 0x7F, so a tag cannot make a cell protected.
  EXPECT_EQ(grid.CellAt(4, 20), 0x7F);
  // The disc tag: 1, 2 or 4 cells by how near the position is to the edges.
  mth::Vector3 cells[4];
  struct Case {
    float x, y;
    int tagged;
  };
  // With a reach of 0.25, 10.5 stays within cell 10, 10.9 reaches 11.15 in the next column, and
  // 10.1 reaches 9.85 in the row below. Crossing one edge gives two cells, crossing both gives
  // four.
  for (const Case& c : {Case{10.5f, 10.5f, 1}, Case{10.9f, 10.5f, 2}, Case{10.9f, 10.1f, 4}}) {
    Modifier_GRI g;
    MakeLibraryGrid(g);
    EXPECT_EQ(gridlib::TagDisc(g, At(c.x, c.y), cells, 0.25f, 6), 1);
    EXPECT_EQ(CountTagged(g, 6), c.tagged) << c.x << ',' << c.y;
  }
}

TEST(GridLibrary, CapacityGroupsAndSurroundings) {
  GridLibraryFilters kept;
  Modifier_GRI grid;
  MakeLibraryGrid(grid);
  // Gives neighbouring cells different values, so a shifted or transposed group is noticed; the
  // values stay below 16.
  for (int32_t y = 0; y < 25; ++y)
    for (int32_t x = 0; x < 25; ++x) *grid.CellRef(x, y) = uint8_t((x + 2 * y) % 16);
  int32_t values[32] = {};
  EXPECT_EQ(gridlib::GetCapaGroup(grid, 0.5f, At(10.5f, 10.5f), At(0, 0), values, 32), 1);
  EXPECT_EQ(values[0], (10 + 20) % 16);
  // The direction moves the centre one cell, from x 10 to x 11, and the radius of 1.5 takes in 5
  // by 5 cells.
  EXPECT_EQ(gridlib::GetCapaGroup(grid, 1.5f, At(10.5f, 10.5f), At(1, 0), values, 32), 25);
  // Values come row by row from the lowest corner. For i = 0 that is cell (9, 8): 9 + 16 = 25, and
  // 25 % 16 = 9.
  for (int32_t i = 0; i < 25; ++i) EXPECT_EQ(values[i], (11 + i % 5 - 2 + 2 * (10 + i / 5 - 2)) % 16) << i;
  EXPECT_EQ(gridlib::GetCapaGroup(grid, 1.5f, At(10.5f, 10.5f), At(0, 0), values, 7), 7);
  EXPECT_EQ(gridlib::GetCapaGroup(grid, 1.5f, At(10.5f, 10.5f), At(0, 0), values, 0), 0) << "a count below 1 is refused";

  // Surround, moving along +y: marked cells (bit 5) at (-1, 1) and (1, 0).
  Modifier_GRI around;
  MakeLibraryGrid(around);
  const mth::Vector3 p = At(10.5f, 10.5f);
  *around.CellRef(9, 11) = 0x20;
  // Only one of the two cells is marked so far, which is not enough.
  EXPECT_FALSE(gridlib::Surround(around, p, {0, 1, 0}));
  *around.CellRef(11, 10) = 0x20;
  EXPECT_TRUE(gridlib::Surround(around, p, {0, 1, 0}));
  EXPECT_FALSE(gridlib::Surround(around, p, {0, 0, 0})) << "no step ahead";
}

TEST(GridLibrary, ValidationKeepsAFreePositionAndPushesAwayFromBlockedCells) {
  GridLibraryFilters kept;
  Modifier_GRI grid;
  MakeLibraryGrid(grid);
  const mth::Vector3 free = At(10.3f, 10.6f);
  const mth::Vector3 same = gridlib::ValidatePosition(grid, 0.4f, free);
  EXPECT_EQ(same.x, free.x);
  EXPECT_EQ(same.y, free.y);
  *grid.CellRef(11, 10) = 0xA0;  // blocked to the east
  // 10.7 plus the radius 0.4 reaches 11.1, inside the blocked cell, so x has to shrink. In y the
  // position is centred on its cell, so it stays put within rounding.
  const mth::Vector3 pushed = gridlib::ValidatePosition(grid, 0.4f, At(10.7f, 10.5f));
  EXPECT_LT(pushed.x, 10.7f);
  EXPECT_NEAR(pushed.y, 10.5f, 1e-4f);
  // The position's own cell blocked for the radius: nothing valid.
  *grid.CellRef(10, 10) = 0xA0;
  const mth::Vector3 none = gridlib::ValidatePosition(grid, 0.4f, At(10.5f, 10.5f));
  // A zero vector is how the function reports that it found no valid position.
  EXPECT_TRUE(none.x == 0.0f && none.y == 0.0f);
}

TEST(GridLibrary, TheLibraryRegistersItsFunctionsAndChecksArrays) {
  GridLibraryFilters kept;
  Modifier_GRI prototype;
  modtest::ScriptCalls calls(prototype);
  uint32_t count = 0;
  const gridlib::FunctionEntry* entries = gridlib::GetFunctions(&count);
  ASSERT_EQ(count, 19u);
  for (uint32_t i = 0; i < count; ++i) {
    // Numbers run without gaps from 650 to 668 in table order.
    EXPECT_EQ(entries[i].mu32_Number, 650 + i);
    const uint32_t id = AIFunctionId(entries[i].mu32_Number, Modifier_GRI::kKind);
    const AIFunctionRecord* r = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(id));
    ASSERT_EQ(r->mu32_Id, id);
    EXPECT_STREQ(r->mpsz_Name, entries[i].mpsz_Name);
  }
  auto* grid = modtest::NewInWindow<Modifier_GRI>();
  MakeLibraryGrid(*grid);
  using C = modtest::ScriptCalls;
  // GRID_TagDyn with a cells array of one vector (the last 12 bytes of the
  // script's value buffer): refused before writing.
  AIStack::Reset(0, 0);
  // One vector takes 12 bytes, while this position tags four cells and would need 48.
  void* small = AIStack::GetValueBuffer() + AIStack::kValueBytes - 12;
  C::Push(At(10.9f, 10.1f));
  ASSERT_TRUE(AIStack::PushReference(small, 12));
  C::Push(0.25f);
  C::Push(int32_t(6));
  C::Push(script::ToWord(grid));
  EXPECT_FALSE(C::Run(661, Modifier_GRI::kKind, nullptr));
  // Nothing was tagged either, so the size check comes before any change to the grid.
  EXPECT_EQ(CountTagged(*grid, 6), 0);
  // With room for four it tags and writes them.
  AIStack::Reset(0, 0);
  const mth::Vector3 four[4] = {};
  auto* cells = static_cast<mth::Vector3*>(AIStack::PushValue(four, 48));
  C::Push(At(10.9f, 10.1f));
  ASSERT_TRUE(AIStack::PushReference(cells, 48));
  C::Push(0.25f);
  C::Push(int32_t(6));
  C::Push(script::ToWord(grid));
  ASSERT_TRUE(C::Run(661, Modifier_GRI::kKind, nullptr));
  EXPECT_EQ(C::Pop<int32_t>(), 1);
  EXPECT_EQ(CountTagged(*grid, 6), 4);
  // The fourth entry is the diagonal neighbour, cell (11, 9), given by its centre.
  EXPECT_EQ(cells[3].x, 11.5f);
  EXPECT_EQ(cells[3].y, 9.5f);
  // GRID_ResetCapacityFilters and GRID_AddCapacityFilter (low 8 bits).
  ASSERT_TRUE(C::Run(667, Modifier_GRI::kKind, nullptr));
  // 0x109 keeps only its low byte, so filter 9 is added.
  C::Push(int32_t(0x109));
  ASSERT_TRUE(C::Run(668, Modifier_GRI::kKind, nullptr));
  EXPECT_EQ(gridfilter::GetCount(), 1u);
  EXPECT_EQ(gridfilter::GetAt(0), 9);
  ASSERT_TRUE(C::Run(667, Modifier_GRI::kKind, nullptr));
  EXPECT_EQ(gridfilter::GetCount(), 0u);
  modtest::DeleteInWindow(grid);
}

}  // namespace
