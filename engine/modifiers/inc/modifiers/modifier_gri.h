#pragma once
// The grid modifier (kind 44, resource "GRI"): a world's horizontal grid of
// square cells, one capacity byte per cell, stored compressed tile by tile;
// only a window of tiles around a point of interest is held expanded. Also
// the capacity filters that all grids share.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"
#include "world/modifier.h"

class ModifierKindFactory;
class StreamReader;

// The path search's state of one window cell.
struct GridSearchNode {
  float mf_Cost = 0.0f;
  int16_t mi16_ParentX = -1;
  int16_t mi16_ParentY = -1;
  uint8_t mu8_State = 0;  // 0 unvisited, 1 closed, 2 open
};

class Modifier_GRI final : public Modifier {
 public:
  static constexpr uint32_t kKind = 44;
  static constexpr uint8_t kProtected = 0x80;
  // A window larger than this many cells is refused at load: its buffers
  // (a byte and a search node per cell) are sized from the file.
  static constexpr uint64_t kMaxWindowCells = 4u << 20;

  Modifier_GRI();

  static ModifierKindFactory& Factory();
  // The preloader's reader of a ".gri" resource (loaded without owner).
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  // Tile copies dropped, the window at tile (0, 0) and expanded.
  void Reinit() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  void RegisterAILibrary() override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;

  // The payload behind the common header; every count, size and offset is
  // checked against the bytes left and the grid's shape before anything is
  // made for it. False (and the grid unchanged) on any fault.
  bool ReadFields(StreamReader& reader);

  // Grid cell of a world position, clamped into the grid; true when inside
  // (the far edge included).
  bool WorldToCell(const mth::Vector3& position, int32_t* x, int32_t* y) const;
  // Grid cell to window cell, clamped; true when inside the window.
  bool CellToWindow(int32_t cellX, int32_t cellY, int32_t* x, int32_t* y) const;
  bool IsInWindow(const mth::Vector3& position, int32_t* x = nullptr, int32_t* y = nullptr) const;
  // The capacity byte of a window cell; a shared zero outside the window.
  uint8_t CellAt(int32_t x, int32_t y) const;
  // The cell byte to write, or null outside the window.
  uint8_t* CellRef(int32_t x, int32_t y);
  mth::Vector3 CellCenter(int32_t x, int32_t y) const;
  // Moves the window so that the grid cell lies near its middle.
  void Recentre(int32_t cellX, int32_t cellY);
  // Capacity (bits 0-5) of a position's cell in the window, else 0.
  uint8_t GetCapacity(const mth::Vector3& position) const;
  // Stores the value's low 8 bits in an unprotected window cell.
  void SetCapacity(const mth::Vector3& position, uint32_t value);
  // As SetCapacity after the default filters, storing value AND 0x7F.
  int32_t SetCapacityMasked(const mth::Vector3& position, uint32_t value);

  // Expands one window tile (its copy, else its resource data, else
  // zeros); a tile whose data ends early expands to zeros, and runs past
  // the tile are cut at its end.
  void DecodeTile(uint32_t windowTileX, uint32_t windowTileY);
  void DecodeWindow();
  // Compresses the window tile whose first window cell is given.
  std::vector<uint8_t> EncodeTile(uint32_t windowCellX, uint32_t windowCellY);
  // Keeps the window tiles that stay in the window at the new first tile
  // as tile copies; drops the copies of those that leave.
  void StoreWindowTiles(uint32_t newFirstX, uint32_t newFirstY);

  uint32_t GetCellsAcross() const { return uint32_t(mu16_TilesAcross) * mu8_TileCellsX; }
  uint32_t GetCellsDown() const { return uint32_t(mu16_TilesDown) * mu8_TileCellsY; }
  uint32_t GetWindowCellsAcross() const { return uint32_t(mu16_WindowTilesAcross) * mu8_TileCellsX; }
  uint32_t GetWindowCellsDown() const { return uint32_t(mu16_WindowTilesDown) * mu8_TileCellsY; }
  float GetExtentX() const { return float(GetCellsAcross()) * mf_CellSize; }
  float GetExtentY() const { return float(GetCellsDown()) * mf_CellSize; }

  std::vector<int32_t> m_TileOffsets;
  std::vector<std::vector<uint8_t>> m_TileCopies;  // empty: none
  std::vector<uint8_t> m_TileData;
  std::vector<uint8_t> m_Window;
  uint16_t mu16_WindowTilesAcross = 0;
  uint16_t mu16_WindowTilesDown = 0;
  float mf_WindowOriginX = 0.0f;
  float mf_WindowOriginY = 0.0f;
  float mf_CellSize = 1.0f;
  std::vector<GridSearchNode> m_Nodes;
  mth::Vector3 mst_Pos;
  uint16_t mu16_TilesAcross = 0;
  uint16_t mu16_TilesDown = 0;
  uint16_t mu16_WindowFirstX = 0;
  uint16_t mu16_WindowFirstY = 0;
  uint8_t mu8_TileCellsX = 25;
  uint8_t mu8_TileCellsY = 25;

 private:
  void ExpandRuns(const uint8_t* data, uint64_t size, uint32_t windowTileX, uint32_t windowTileY);
};

// The grid among the candidates that covers the position best (the extent
// bounds included): nearest in height, and between grids within 0.01 in
// height the lower score; null when none covers it.
Modifier_GRI* Grid_FindBestOf(Modifier_GRI* const* grids, uint32_t count, const mth::Vector3& position);
// The same over the grids of every loaded world.
Modifier_GRI* Grid_FindBest(const mth::Vector3& position);

// The capacity filters shared by all grids.
namespace gridfilter {
inline constexpr uint32_t kMaxFilters = 19;
void Add(uint8_t filter);
void Remove(uint8_t filter);
void Reset();
// An empty list becomes 0x20, 7, 4.
void EnsureDefaults();
bool Blocks(uint8_t capacity);
uint32_t GetCount();
uint8_t GetAt(uint32_t i);
}  // namespace gridfilter
