// The manager's tile sets: created by the first mesh record that names one,
// found by id, emptied cell by cell and destroyed.
#include "sextan/core/log.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/manager/tileset.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

constexpr uint32_t CodeInvalidTileSetId = 0x4E000005;
constexpr uint32_t CodeInvalidTileSet = 0x4E00000B;
constexpr uint32_t CodeInvalidTileSetOfTile = 0x4E00000C;

}  // namespace

// The grid counts only when the set is new: a set already filed under the id comes back with the
// grid it was created with, whatever is passed here. Null means that the set, its cells or its map
// entry could not be made.
NavMeshTileSet* NavMeshManager::GetOrCreateTileSet(uint32_t id, const TileGrid& grid) {
  if (NavMeshTileSet* found = FindTileSet(id)) return found;
  WriteLockGuard lock(&m_Lock);
  NavMeshTileSet* tileSet = New<NavMeshTileSet>(MemNavMeshManager, "NavMeshTileSet", id, grid);
  if (tileSet && tileSet->GetCellCount() == 0) {
    Delete(tileSet);  // no memory for its cells
    tileSet = nullptr;
  }
  if (!tileSet) return nullptr;
  if (!m_TileSets.Insert(id, tileSet)) {
    Delete(tileSet);
    return nullptr;
  }
  // Reached only for a set made by this call, so an open journal never records a set that was
  // found already filed.
  if (m_Journal.m_Open) {
    m_Journal.m_TileSetCreated = true;
    m_Journal.m_CreatedTileSet = id;
  }
  return tileSet;
}

NavMeshTileSet* NavMeshManager::FindTileSet(uint32_t id) const {
  ReadLockGuard lock(&m_Lock);
  NavMeshTileSet** tileSet = m_TileSets.Find(id);
  return tileSet ? *tileSet : nullptr;
}

uint32_t NavMeshManager::GetTileSetIdOfNavMesh(MeshId id) const {
  ReadLockGuard lock(&m_Lock);
  const NavMesh* mesh = GetNavMeshById(id);
  // An unknown mesh gives 0xFFFFFFFF, the value StitchMeshList takes for a mesh without a tile
  // set, so a caller cannot tell the two apart by it.
  return mesh ? mesh->m_TileSetId : 0xFFFFFFFFu;
}

bool NavMeshManager::DestroyTileSet(uint32_t id) {
  WriteLockGuard lock(&m_Lock);
  NavMeshTileSet** entry = m_TileSets.Find(id);
  if (!entry) {
    Log(CodeInvalidTileSetId, "Tried to destroy a navmesh tile set with an invalid ID.");
    return false;
  }
  // The entry points into the map, so the set is deleted through it before the erase ends its use.
  Delete(*entry);
  m_TileSets.Erase(id);
  return true;
}

bool NavMeshManager::DestroyNavMeshesInTile(uint32_t tileSetId, const TileCell& cell, bool destroyEmptyTileSet) {
  return DestroyNavMeshesInCell(FindTileSet(tileSetId), cell, destroyEmptyTileSet);
}

bool NavMeshManager::DestroyNavMeshesInCell(NavMeshTileSet* tileSet, const TileCell& cell, bool destroyEmptyTileSet) {
  if (!tileSet) {
    Log(CodeInvalidTileSetOfTile, "Tried to destroy navmeshes in tile of invalid tile set");
    return false;
  }
  const TileGrid& grid = tileSet->GetGrid();
  // Both coordinates are tested because the index alone would hide a bad column: with 4 columns,
  // column 5 of row 0 gives index 5, which is column 1 of row 1.
  if (cell.m_Column >= grid.m_Columns || cell.m_Row >= grid.m_Rows) return false;
  const uint32_t index = cell.m_Column + grid.m_Columns * cell.m_Row;
  // Each destruction takes its id out of the cell. An id that stays (no
  // such mesh, or a mesh filed under another cell) is dropped from the cell,
  // so the loop always ends.
  for (const NavMeshTileSet::Cell* ids = tileSet->GetCell(index); ids && ids->GetCount() != 0;) {
    const uint32_t count = ids->GetCount();
    const MeshId last = (*ids)[count - 1];
    DestroyNavMesh(last, false);
    if (ids->GetCount() == count && (*ids)[count - 1] == last) {
      WriteLockGuard lock(&m_Lock);
      tileSet->DropCellEntry(index, count - 1);
    }
  }
  // The count covers the whole set, so emptying one cell destroys the set only when no other cell
  // has meshes left. DestroyTileSet takes the write lock again, which relies on m_Lock letting its
  // holder in a second time.
  if (destroyEmptyTileSet && tileSet->m_MeshCount == 0) {
    WriteLockGuard lock(&m_Lock);
    return DestroyTileSet(tileSet->GetId());
  }
  return true;
}

bool NavMeshManager::DestroyNavMeshesOfTileSet(uint32_t tileSetId, bool destroyTileSet) {
  NavMeshTileSet* tileSet = FindTileSet(tileSetId);
  if (!tileSet) {
    Log(CodeInvalidTileSet, "Tried to destroy navmeshes of an invalid tile set (tile set ID:%d).",
        static_cast<int>(tileSetId));
    return false;
  }
  const TileGrid& grid = tileSet->GetGrid();
  for (uint32_t row = 0; row < grid.m_Rows; ++row) {
    for (uint32_t column = 0; column < grid.m_Columns; ++column) {
      // Passing false keeps the set alive until the last cell is done; tileSet and the grid
      // reference would dangle if an earlier cell destroyed it.
      DestroyNavMeshesInCell(tileSet, TileCell{column, row}, false);
    }
  }
  return destroyTileSet ? DestroyTileSet(tileSetId) : true;
}

void NavMeshManager::DestroyAllTileSets() {
  WriteLockGuard lock(&m_Lock);
  for (auto it = m_TileSets.Begin(); !it.IsEnd(); m_TileSets.Next(it)) Delete(it.GetValue());
  m_TileSets.Clear();
}

void NavMeshManager::CollectTileCellsInBox(NavArray<TileCell>& out, const AxisBox& box) const {
  for (auto it = m_TileSets.Begin(); !it.IsEnd(); m_TileSets.Next(it)) {
    if (it.GetValue()) it.GetValue()->GetGrid().CellsInBox(box, out);
  }
}

}  // namespace Sextan
