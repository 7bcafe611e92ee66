#pragma once
// One tile set: a regular grid of square cells, each listing the ids of the
// meshes placed in it in the order they came. Adding a mesh to a cell can
// stitch it to the meshes of the four side cells; removing it takes those
// links apart again. The manager creates, counts and destroys tile sets;
// everything here runs under its write lock (queries under its read lock).
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/core/navtypes.h"
#include "sextan/navmesh/tilegrid.h"

namespace Sextan {

class alignas(16) NavMeshTileSet {
 public:
  using Cell = NavArray<MeshId>;

  NavMeshTileSet(uint32_t id, const TileGrid& grid);
  ~NavMeshTileSet();
  NavMeshTileSet(const NavMeshTileSet&) = delete;
  NavMeshTileSet& operator=(const NavMeshTileSet&) = delete;

  uint32_t GetId() const { return m_Id; }
  const TileGrid& GetGrid() const { return m_Grid; }
  uint32_t GetCellCount() const { return m_Cells.GetCount(); }
  // Null for an index outside the grid.
  const Cell* GetCell(uint32_t index) const { return index < m_Cells.GetCount() ? &m_Cells[index] : nullptr; }

  // False for index -1 and for an index outside this grid (a mesh whose
  // record described the set with another grid); else the id is appended,
  // and with stitch the mesh is connected with its side neighbours.
  bool AddMeshToCell(uint8_t layer, MeshId id, int32_t cellIndex, bool stitch);
  // Disconnects the first entry with the id from its side neighbours and
  // removes it; false when the cell has no such entry.
  bool RemoveMeshFromCell(uint8_t layer, MeshId id, int32_t cellIndex);
  // Connects (with stitching) every entry of a cell inside the grid.
  void ConnectCell(uint8_t layer, const TileCell& cell);
  // Unlinks the entry's mesh from the meshes of the four side cells and,
  // with stitch, stitches them anew; false when the entry's mesh was skipped.
  bool ConnectCellMesh(uint8_t layer, uint32_t cellIndex, uint32_t entry, bool stitch);
  // Removes one entry without disconnecting it (an id that names no mesh).
  void DropCellEntry(uint32_t cellIndex, uint32_t entry);
  // The neighbour's id list in direction 0-7; null outside the grid.
  const Cell* GetNeighbourCell(const TileCell& cell, uint32_t direction) const;

  // Kept by the manager: one per successful add, minus one per removal.
  uint32_t m_MeshCount = 0;

 private:
  uint32_t m_Id;
  TileGrid m_Grid;
  NavArray<Cell> m_Cells{MemContainer};
};

}  // namespace Sextan
