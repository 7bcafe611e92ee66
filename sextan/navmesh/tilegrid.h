#pragma once
// Cell arithmetic of a navmesh tile set: a grid of square cells of one size
// from an origin, cell index = column + columns x row.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/core/navmath.h"

namespace Sextan {

struct TileCell {
  uint32_t m_Column = 0xFFFFFFFFu;
  uint32_t m_Row = 0xFFFFFFFFu;

  bool IsValid() const { return m_Column != 0xFFFFFFFFu || m_Row != 0xFFFFFFFFu; }
};

inline constexpr TileCell InvalidTileCell{};

// The most cells a grid read from a record may have. Cell indices are
// signed 32-bit and the manager keeps one list per cell; 4M cells cover a
// 2048 x 2048 grid.
inline constexpr uint64_t MaxTileCells = uint64_t{1} << 22;

struct alignas(16) TileGrid {
  uint32_t m_Columns = 0;
  uint32_t m_Rows = 0;
  NavVector m_Origin;  // x and y are used
  float m_CellSize = 0.0f;

  // A grid that cell arithmetic can work on: at least one cell, at most
  // MaxTileCells, and a finite cell size other than 0.
  bool IsUsable() const;

  // (index mod columns, index div columns) inside the grid, else the invalid cell.
  TileCell CellOfIndex(uint32_t index) const;
  // Side 0 (x, y)-(x, y2), 1 (x, y2)-(x2, y2), 2 (x2, y2)-(x2, y), 3 (x2, y)-(x, y)
  // at height 0; any other side gives two zero points.
  void CellSide(const TileCell& cell, uint32_t side, NavVector out[2]) const;
  // The cell across a side (0 left, 1 up, 2 right, 3 down); no bound check.
  static TileCell NeighbourCell(const TileCell& cell, uint32_t side);
  // Appends the cells the box's x-y extent covers, column by column.
  void CellsInBox(const AxisBox& box, NavArray<TileCell>& out) const;
};

}  // namespace Sextan
