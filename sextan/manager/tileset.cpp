/*
 * Keeps a list of mesh ids for each cell of a tile grid and stitches the meshes of adjoining cells
 * together. Stitching and unstitching both go through ConnectCellMesh, which turns ids into meshes
 * through the global manager and walks the four side cells. It finds its mesh by the entry in the
 * cell, so an id must be listed before it is stitched and still be listed while it is unstitched.
 * Entries stay packed and in order, so an entry number holds only until the next removal.
 */
#include "sextan/manager/tileset.h"

#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/multistate/stitching.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

// Column and row steps of directions 0-7: the four sides, then the corners.
constexpr int64_t kStep[8][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}, {-1, 1}, {1, 1}, {1, -1}, {-1, -1}};

// An inactive mesh may still connect, unless it belongs to a multistate.
bool CanConnect(const NavMesh& mesh, uint8_t layer) {
  if (!mesh.IsActive() && mesh.IsInMultiState()) return false;
  return mesh.GetLayer() == layer;
}

}  // namespace

NavMeshTileSet::NavMeshTileSet(uint32_t id, const TileGrid& grid) : m_Id(id), m_Grid(grid) {
  // An unusable grid leaves no cells, so the index checks of the other methods turn every request
  // down.
  if (grid.IsUsable()) m_Cells.Resize(grid.m_Columns * grid.m_Rows);
}

NavMeshTileSet::~NavMeshTileSet() {
  for (Cell& cell : m_Cells) cell.Release();
}

// Signed 64-bit steps let column 0 go to -1 and be refused instead of wrapping. With 4 columns and
// enough rows, direction 1 from column 2, row 1 gives row 2, index 2 + 4 * 2 = 10.
const NavMeshTileSet::Cell* NavMeshTileSet::GetNeighbourCell(const TileCell& cell, uint32_t direction) const {
  if (direction > 7) return nullptr;
  const int64_t column = int64_t{cell.m_Column} + kStep[direction][0];
  const int64_t row = int64_t{cell.m_Row} + kStep[direction][1];
  if (column < 0 || row < 0 || column >= int64_t{m_Grid.m_Columns} || row >= int64_t{m_Grid.m_Rows}) return nullptr;
  return GetCell(static_cast<uint32_t>(column + int64_t{m_Grid.m_Columns} * row));
}

bool NavMeshTileSet::AddMeshToCell(uint8_t layer, MeshId id, int32_t cellIndex, bool stitch) {
  if (cellIndex < 0 || static_cast<uint32_t>(cellIndex) >= m_Cells.GetCount()) return false;
  Cell& cell = m_Cells[static_cast<uint32_t>(cellIndex)];
  const uint32_t before = cell.GetCount();
  cell.Append(id);
  // An unchanged count means the id was not taken; otherwise before is the index of the new entry.
  if (cell.GetCount() == before) return false;
  if (stitch) ConnectCellMesh(layer, static_cast<uint32_t>(cellIndex), before, true);
  return true;
}

bool NavMeshTileSet::RemoveMeshFromCell(uint8_t layer, MeshId id, int32_t cellIndex) {
  if (cellIndex < 0 || static_cast<uint32_t>(cellIndex) >= m_Cells.GetCount()) return false;
  Cell& cell = m_Cells[static_cast<uint32_t>(cellIndex)];
  const int64_t entry = cell.Find(id);
  if (entry < 0) return false;
  // Unstitching comes first because it reads the id from the entry that the shift below
  // overwrites.
  ConnectCellMesh(layer, static_cast<uint32_t>(cellIndex), static_cast<uint32_t>(entry), false);
  for (uint32_t i = static_cast<uint32_t>(entry); i + 1 < cell.GetCount(); ++i) cell[i] = cell[i + 1];
  cell.SetCount(cell.GetCount() - 1);
  return true;
}

// Removes the entry without unstitching its mesh.
void NavMeshTileSet::DropCellEntry(uint32_t cellIndex, uint32_t entry) {
  if (cellIndex >= m_Cells.GetCount() || entry >= m_Cells[cellIndex].GetCount()) return;
  Cell& cell = m_Cells[cellIndex];
  for (uint32_t i = entry; i + 1 < cell.GetCount(); ++i) cell[i] = cell[i + 1];
  cell.SetCount(cell.GetCount() - 1);
}

void NavMeshTileSet::ConnectCell(uint8_t layer, const TileCell& cell) {
  if (cell.m_Column >= m_Grid.m_Columns || cell.m_Row >= m_Grid.m_Rows) return;
  const uint32_t index = cell.m_Column + m_Grid.m_Columns * cell.m_Row;
  for (uint32_t entry = 0; entry < m_Cells[index].GetCount(); ++entry) ConnectCellMesh(layer, index, entry, true);
}

// True means the mesh was fit to connect, even if no neighbour was found. Corner cells and meshes
// of the same cell are not considered.
bool NavMeshTileSet::ConnectCellMesh(uint8_t layer, uint32_t cellIndex, uint32_t entry, bool stitch) {
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager || cellIndex >= m_Cells.GetCount() || entry >= m_Cells[cellIndex].GetCount()) return false;
  const MeshId id = m_Cells[cellIndex][entry];
  NavMesh* mesh = id == InvalidMeshId ? nullptr : manager->GetNavMeshById(id);
  if (!mesh || !CanConnect(*mesh, layer)) return false;

  const TileCell cell = m_Grid.CellOfIndex(cellIndex);
  for (uint32_t side = 0; side < 4; ++side) {
    const Cell* neighbours = GetNeighbourCell(cell, side);
    if (!neighbours) continue;
    for (MeshId otherId : *neighbours) {
      NavMesh* other = otherId == InvalidMeshId ? nullptr : manager->GetNavMeshById(otherId);
      if (!other || other == mesh || other->GetLayer() != layer || !other->IsActive()) continue;
      // One multistate stage connects with itself and with meshes of no
      // multistate, never with another stage.
      if (mesh->IsInMultiState() && other->IsInMultiState() &&
          (mesh->m_MultiStateId != other->m_MultiStateId || mesh->m_MultiStateStage != other->m_MultiStateStage)) {
        continue;
      }
      // Old links are cleared on both sides first, so stitching a pair again does not build on
      // them; with stitch false the work ends here.
      mesh->UnstitchFrom(*other);
      other->UnstitchFrom(*mesh);
      if (stitch) StitchMeshes(*mesh, *other, -1);
    }
  }
  return true;
}

}  // namespace Sextan
