/*
 * Maps between cell indices, cells, cell sides and boxes on a tile grid. The functions keep no
 * state beyond the grid's own fields, and they divide by the cell size or column count, so a grid
 * should pass IsUsable before the others are relied on.
 */
#include "sextan/navmesh/tilegrid.h"

#include <cmath>

namespace Sextan {

namespace {

// floor(offset / size) as an integer, held inside a range that the grid
// comparisons can take (a box far outside the grid, or not finite).
int64_t CellCoordinate(float offset, float size) {
  const float v = std::floor(offset / size);
  // Written as a negated comparison so that NaN, which fails each comparison, also ends here
  // instead of reaching the integer cast, which would be undefined for it.
  if (!(v > -4e9f)) return -4000000000LL;
  if (!(v < 4e9f)) return 4000000000LL;
  return static_cast<int64_t>(v);
}

}  // namespace

bool TileGrid::IsUsable() const {
  // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits.
  const uint64_t cells = uint64_t{m_Columns} * m_Rows;
  return cells != 0 && cells <= MaxTileCells && std::isfinite(m_CellSize) && m_CellSize != 0.0f;
}

TileCell TileGrid::CellOfIndex(uint32_t index) const {
  // With no columns the product is 0, so the index is rejected before the division. With 5
  // columns, index 7 gives column 2, row 1.
  if (uint64_t{index} >= uint64_t{m_Columns} * m_Rows) return InvalidTileCell;
  return TileCell{index % m_Columns, index / m_Columns};
}

void TileGrid::CellSide(const TileCell& cell, uint32_t side, NavVector out[2]) const {
  const float x = static_cast<float>(cell.m_Column) * m_CellSize + m_Origin.x;
  const float y = static_cast<float>(cell.m_Row) * m_CellSize + m_Origin.y;
  const float x2 = x + m_CellSize, y2 = y + m_CellSize;
  switch (side) {
    case 0:
      out[0] = MakeVector(x, y, 0), out[1] = MakeVector(x, y2, 0);
      break;
    case 1:
      out[0] = MakeVector(x, y2, 0), out[1] = MakeVector(x2, y2, 0);
      break;
    case 2:
      out[0] = MakeVector(x2, y2, 0), out[1] = MakeVector(x2, y, 0);
      break;
    case 3:
      out[0] = MakeVector(x2, y, 0), out[1] = MakeVector(x, y, 0);
      break;
    default:
      out[0] = MakeVector(0, 0, 0), out[1] = MakeVector(0, 0, 0);
      break;
  }
}

// The coordinates are unsigned: left of column 0 is column 0xFFFFFFFF. Such a cell can still pass
// IsValid, so compare it with the grid's bounds before use.
TileCell TileGrid::NeighbourCell(const TileCell& cell, uint32_t side) {
  switch (side) {
    case 0:
      return TileCell{cell.m_Column - 1, cell.m_Row};
    case 1:
      return TileCell{cell.m_Column, cell.m_Row + 1};
    case 2:
      return TileCell{cell.m_Column + 1, cell.m_Row};
    case 3:
      return TileCell{cell.m_Column, cell.m_Row - 1};
    default:
      return InvalidTileCell;
  }
}

void TileGrid::CellsInBox(const AxisBox& box, NavArray<TileCell>& out) const {
  const int64_t a = CellCoordinate(box.minimum.x - m_Origin.x, m_CellSize);
  const int64_t b = CellCoordinate(box.minimum.y - m_Origin.y, m_CellSize);
  const int64_t c = CellCoordinate(box.maximum.x - m_Origin.x, m_CellSize);
  const int64_t d = CellCoordinate(box.maximum.y - m_Origin.y, m_CellSize);
  // Both ends are inclusive. With origin 0 and cell size 10, an extent from 5 to 20 covers columns
  // 0 to 2, as 20 already belongs to column 2.
  if (a >= int64_t{m_Columns} || b >= int64_t{m_Rows} || c < 0 || d < 0) return;
  const int64_t i0 = a > 0 ? a : 0, i1 = c < int64_t{m_Columns} - 1 ? c : int64_t{m_Columns} - 1;
  const int64_t j0 = b > 0 ? b : 0, j1 = d < int64_t{m_Rows} - 1 ? d : int64_t{m_Rows} - 1;
  const uint64_t needed = uint64_t(i1 - i0 + 1) * uint64_t(j1 - j0 + 1);
  const uint64_t room = out.GetCount() + needed + needed / 2;
  if (room <= 0xFFFFFFFFu) out.OpenGap(static_cast<uint32_t>(room), out.GetCount(), true);
  for (int64_t i = i0; i <= i1; ++i) {
    for (int64_t j = j0; j <= j1; ++j) out.Append(TileCell{static_cast<uint32_t>(i), static_cast<uint32_t>(j)});
  }
}

}  // namespace Sextan
