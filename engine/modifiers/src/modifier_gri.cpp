/*
 * Keeps a large grid of byte cells as compressed tiles and expands only a movable window of them
 * for reading and writing. ReadFields checks and stores the tiles, DecodeWindow expands those
 * under the window, and Recentre moves the window after StoreWindowTiles has packed the tiles that
 * remain in it. Positions go from world to grid cell to window cell before a capacity is touched.
 * Grid_FindBest picks the grid for a position among the loaded worlds, and gridfilter keeps one
 * list, shared by all grids, that decides which capacities block.
 */
#include "modifiers/modifier_gri.h"

#include <cmath>
#include <cstring>
#include <new>

#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "world/kindload.h"
#include "modifiers/gridlibrary.h"
#include "world/modifierkindregistry.h"
#include "world/world.h"
#include "world/worldloading.h"

namespace {

bool GriReadFields(Modifier_GRI& instance, StreamReader& reader) { return instance.ReadFields(reader); }

bool GriRead16(StreamReader& reader, uint16_t* value, const char* field) { return reader.ReadU16(value, field) == 2; }
bool GriRead32(StreamReader& reader, void* value, const char* field) { return reader.Read32(value, field) == 4; }

// The first g_GridFilterCount entries are in use, without duplicates and in the order they were
// added. What lies behind them is stale.
uint8_t g_GridFilters[gridfilter::kMaxFilters];
uint32_t g_GridFilterCount = 0;

}  // namespace

Modifier_GRI::Modifier_GRI() { mu32_Kind = kKind; }

ModifierKindFactory& Modifier_GRI::Factory() {
  static ModifierKindFactoryOf<Modifier_GRI> factory;
  return factory;
}

void* Modifier_GRI::ReadFile(const big::Key* key) { return kindload::Read<Modifier_GRI>(key, &GriReadFields); }

void Modifier_GRI::Unregister(bool destroy) {
  // The tables are emptied only when ReleaseLast allows the modifier to go. The tile and window
  // counts keep their values, which is why cell access also tests the size of m_Window.
  if (!kindload::ReleaseLast(this)) return;
  m_TileOffsets = {};
  m_TileCopies = {};
  m_TileData = {};
  m_Window = {};
  m_Nodes = {};
  Modifier::Unregister(destroy);
}

void Modifier_GRI::Reinit() {
  Modifier::Reinit();
  // Packed copies hold changed cells, so dropping them returns the tiles to the data read from the
  // file. This must happen before DecodeWindow, which prefers a copy over the file's data.
  for (std::vector<uint8_t>& copy : m_TileCopies) copy = {};
  mu16_WindowFirstX = mu16_WindowFirstY = 0;
  mf_WindowOriginX = mst_Pos.x;
  mf_WindowOriginY = mst_Pos.y;
  DecodeWindow();
}

Modifier* Modifier_GRI::Create(void* owner, Modifier* existing) {
  Modifier* made = existing;
  if (made == nullptr) {
    auto* fresh = new (std::nothrow) Modifier_GRI;
    if (fresh == nullptr) return nullptr;
    made = fresh;
  }
  // An existing modifier only gets its owner replaced; its tiles and window stay as they are.
  made->mp_Owner = owner;
  return made;
}

void Modifier_GRI::RegisterAILibrary() { GRID_RegisterLibrary(kKind); }

bool Modifier_GRI::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_GRI::ReadFile, owner, ownerKey);
}

bool Modifier_GRI::ReadFields(StreamReader& reader) {
  mth::Vector3 pos;
  float originX = 0, originY = 0, cellSize = 0;
  uint16_t tilesX = 0, tilesY = 0, windowX = 0, windowY = 0, firstX = 0, firstY = 0;
  uint8_t cells[2] = {};
  // Everything is read into locals and checked before the first member is assigned, so a refused
  // file leaves the grid untouched.
  if (reader.ReadVector3(&pos, "po_Grid->mst_Pos") != 12 || !GriRead32(reader, &originX, "origin x") ||
      !GriRead32(reader, &originY, "origin y") || !GriRead32(reader, &cellSize, "cell size") ||
      !GriRead16(reader, &tilesX, "tiles across") || !GriRead16(reader, &tilesY, "tiles down") ||
      !GriRead16(reader, &windowX, "window across") || !GriRead16(reader, &windowY, "window down") ||
      !GriRead16(reader, &firstX, "window x") || !GriRead16(reader, &firstY, "window y") ||
      reader.GetStream()->Read(cells, 2, "cells per tile") != 2)
    return false;
  // A grid needs tiles, cells and a window within it; the cell size must
  // be a usable length.
  if (tilesX == 0 || tilesY == 0 || cells[0] == 0 || cells[1] == 0 || windowX == 0 || windowY == 0 ||
      windowX > tilesX || windowY > tilesY || firstX >= tilesX || firstY >= tilesY || !(cellSize > 0.0f) ||
      !std::isfinite(cellSize))
    return false;
  // Widened to 64 bits before multiplying: two 16-bit and two 8-bit factors need up to 48 bits and
  // would overflow 32. The limit then bounds both the window and the search nodes allocated below.
  const uint64_t windowCells = uint64_t(windowX) * cells[0] * windowY * cells[1];
  if (windowCells > kMaxWindowCells) return false;
  const uint64_t tiles = uint64_t(tilesX) * tilesY;
  // The offset table is tested against the bytes left before it is allocated, so a bad tile count
  // cannot ask for more memory than the file could fill.
  if (tiles * 4 > kindload::Remaining(reader)) return false;
  std::vector<int32_t> offsets(tiles);
  for (int32_t& offset : offsets)
    if (!GriRead32(reader, &offset, "tile offset")) return false;
  uint32_t dataSize = 0;
  if (!GriRead32(reader, &dataSize, "tile data size") || dataSize > kindload::Remaining(reader)) return false;
  // Each tile starts with its length word inside the data.
  for (int32_t offset : offsets)
    if (offset < -1 || (offset >= 0 && uint64_t(offset) + 4 > dataSize)) return false;
  // The buffer is never empty, even for a data size of zero. In that case the check above has let
  // through only offsets of -1, which mean a tile without data.
  std::vector<uint8_t> data(dataSize == 0 ? 4 : dataSize, 0);
  if (dataSize != 0 && reader.GetStream()->Read(data.data(), dataSize, "tile data") != dataSize) return false;

  mst_Pos = pos;
  mf_WindowOriginX = originX;
  mf_WindowOriginY = originY;
  mf_CellSize = cellSize;
  mu16_TilesAcross = tilesX;
  mu16_TilesDown = tilesY;
  mu16_WindowTilesAcross = windowX;
  mu16_WindowTilesDown = windowY;
  mu16_WindowFirstX = firstX;
  mu16_WindowFirstY = firstY;
  mu8_TileCellsX = cells[0];
  mu8_TileCellsY = cells[1];
  m_TileOffsets = std::move(offsets);
  // Empty copies mean that no tile has been changed yet. The window starts zeroed and gets its
  // contents from DecodeWindow, which is not called here.
  m_TileCopies.assign(tiles, {});
  m_TileData = std::move(data);
  m_Window.assign(windowCells, 0);
  m_Nodes.assign(windowCells, GridSearchNode{});
  return true;
}

// --- Cells -------------------------------------------------------------------------

bool Modifier_GRI::WorldToCell(const mth::Vector3& position, int32_t* x, int32_t* y) const {
  bool inside = true;
  // With origin 10, cell size 2 and 5 cells the grid ends at 20: 13 gives cell 1, 20 gives cell 4
  // and is still inside, 21 gives cell 4 and 9 gives cell 0, both outside. Callers thus get a cell
  // within range even when the result is false.
  auto axis = [&](float coordinate, float origin, uint32_t cellCount) {
    const int32_t last = int32_t(cellCount) - 1;
    if (coordinate < origin) {
      inside = false;
      return 0;
    }
    const float end = origin + float(cellCount) * mf_CellSize;
    if (coordinate > end) {
      inside = false;
      return last;
    }
    if (coordinate == end) return last;
    const int32_t cell = int32_t((coordinate - origin) / mf_CellSize);
    // Rounding in the division can land one past the end for a coordinate just below it, so the
    // cell is held to the last one.
    return cell > last ? last : cell;
  };
  *x = axis(position.x, mst_Pos.x, GetCellsAcross());
  *y = axis(position.y, mst_Pos.y, GetCellsDown());
  return inside;
}

bool Modifier_GRI::CellToWindow(int32_t cellX, int32_t cellY, int32_t* x, int32_t* y) const {
  bool inside = true;
  auto axis = [&](int32_t cell, uint32_t first, uint8_t tileCells, uint32_t windowCells) {
    // A cell before the window wraps to a huge unsigned number, so one comparison catches both
    // sides. With a window starting at cell 32, cell 30 gives -2, wraps, and is reported as the
    // last window cell and outside.
    const uint32_t w = uint32_t(cell - int32_t(first * tileCells));
    if (w >= windowCells) {
      inside = false;
      return int32_t(windowCells) - 1;
    }
    return int32_t(w);
  };
  *x = axis(cellX, mu16_WindowFirstX, mu8_TileCellsX, GetWindowCellsAcross());
  *y = axis(cellY, mu16_WindowFirstY, mu8_TileCellsY, GetWindowCellsDown());
  return inside;
}

bool Modifier_GRI::IsInWindow(const mth::Vector3& position, int32_t* x, int32_t* y) const {
  int32_t cx = 0, cy = 0, wx = 0, wy = 0;
  // The second test is skipped when the position is off the grid, and the outputs are then 0, 0
  // rather than a clamped cell.
  const bool inside = WorldToCell(position, &cx, &cy) && CellToWindow(cx, cy, &wx, &wy);
  if (x != nullptr) *x = wx;
  if (y != nullptr) *y = wy;
  return inside;
}

uint8_t Modifier_GRI::CellAt(int32_t x, int32_t y) const {
  // Coordinates are window cells, not grid cells. Outside the window the answer is 0, the same as
  // for an empty cell.
  if (x < 0 || y < 0 || uint32_t(x) >= GetWindowCellsAcross() || uint32_t(y) >= GetWindowCellsDown()) return 0;
  const size_t index = size_t(y) * GetWindowCellsAcross() + size_t(x);
  return index < m_Window.size() ? m_Window[index] : 0;
}

uint8_t* Modifier_GRI::CellRef(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || uint32_t(x) >= GetWindowCellsAcross() || uint32_t(y) >= GetWindowCellsDown()) return nullptr;
  const size_t index = size_t(y) * GetWindowCellsAcross() + size_t(x);
  return index < m_Window.size() ? &m_Window[index] : nullptr;
}

mth::Vector3 Modifier_GRI::CellCenter(int32_t x, int32_t y) const {
  // Takes window cells, adds the window's first cell and half a cell: with the window at cell 32,
  // x 3 and cell size 2, the centre lies 71 from the grid's origin.
  return {mst_Pos.x + (float(uint32_t(mu16_WindowFirstX) * mu8_TileCellsX) + float(x) + 0.5f) * mf_CellSize,
          mst_Pos.y + (float(uint32_t(mu16_WindowFirstY) * mu8_TileCellsY) + float(y) + 0.5f) * mf_CellSize, mst_Pos.z};
}

uint8_t Modifier_GRI::GetCapacity(const mth::Vector3& position) const {
  int32_t x = 0, y = 0;
  // Only the low six bits are the capacity handed out; the bits above them are masked off.
  return IsInWindow(position, &x, &y) ? uint8_t(CellAt(x, y) & 0x3F) : 0;
}

void Modifier_GRI::SetCapacity(const mth::Vector3& position, uint32_t value) {
  int32_t x = 0, y = 0;
  if (!IsInWindow(position, &x, &y)) return;
  uint8_t* cell = CellRef(x, y);
  // Protected cells, such as non-empty ones decoded from the file, are not overwritten. A value
  // written without the protection bit lasts only until the window moves, since EncodeTile clears
  // such cells.
  if (cell != nullptr && !(*cell & kProtected)) *cell = uint8_t(value);
}

int32_t Modifier_GRI::SetCapacityMasked(const mth::Vector3& position, uint32_t value) {
  // Fills the shared filter list if it is empty before the write. The result is 1 even when the
  // position is outside the window and nothing was written.
  gridfilter::EnsureDefaults();
  SetCapacity(position, value & 0x7F);
  return 1;
}

void Modifier_GRI::Recentre(int32_t cellX, int32_t cellY) {
  auto tile = [](int32_t cell, uint8_t tileCells, uint16_t windowTiles, uint16_t tiles) {
    // Puts the cell's tile in the middle of the window: cell 100 with 16 cells per tile is in tile
    // 6, and a window 4 tiles wide then starts at tile 4. The start is held within the grid but
    // the window may reach past its far edge, which DecodeTile fills with empty cells.
    int32_t t = cell / int32_t(tileCells) - int32_t(windowTiles) / 2;
    if (t > int32_t(tiles) - 1) t = int32_t(tiles) - 1;
    return t < 0 ? 0 : t;
  };
  const uint32_t tx = uint32_t(tile(cellX, mu8_TileCellsX, mu16_WindowTilesAcross, mu16_TilesAcross));
  const uint32_t ty = uint32_t(tile(cellY, mu8_TileCellsY, mu16_WindowTilesDown, mu16_TilesDown));
  if (tx == mu16_WindowFirstX && ty == mu16_WindowFirstY) return;
  // Storing must come first, while the window still holds the old tiles and the old first tile
  // says which they are. DecodeWindow must follow the new first tile, or it would expand the old
  // tiles again.
  StoreWindowTiles(tx, ty);
  mu16_WindowFirstX = uint16_t(tx);
  mu16_WindowFirstY = uint16_t(ty);
  DecodeWindow();
  mf_WindowOriginX = mst_Pos.x + float(tx * mu8_TileCellsX) * mf_CellSize;
  mf_WindowOriginY = mst_Pos.y + float(ty * mu8_TileCellsY) * mf_CellSize;
}

// --- Tiles -------------------------------------------------------------------------

void Modifier_GRI::ExpandRuns(const uint8_t* data, uint64_t size, uint32_t windowTileX, uint32_t windowTileY) {
  const uint32_t across = mu8_TileCellsX, total = uint32_t(mu8_TileCellsX) * mu8_TileCellsY;
  const uint32_t rowStride = GetWindowCellsAcross();
  // Cells are numbered row by row within the tile, while the window's rows span several tiles;
  // fill turns one numbering into the other through the row stride.
  uint8_t* first = &m_Window[size_t(windowTileY) * mu8_TileCellsY * rowStride + size_t(windowTileX) * across];
  auto fill = [&](uint32_t from, uint32_t count, uint8_t value) {
    for (uint32_t i = from; i < from + count; ++i) first[size_t(i / across) * rowStride + i % across] = value;
  };
  // The length word itself is not used: the loop stops once the tile is full or the given size
  // runs out. A size of 0 therefore clears the tile at once.
  uint64_t at = 4;  // behind the length word
  uint32_t filled = 0;
  while (filled < total) {
    if (at >= size) {
      fill(0, total, 0);  // the data ends inside the tile
      return;
    }
    const uint8_t c = data[at++];
    uint32_t length = 1;
    uint8_t value = c;
    if (c >= 0x40) {
      // The first byte selects the form. Below 0x40 it is a single cell; 0x40 to 0x7F has a 16-bit
      // length and a value behind it, 0x80 to 0xBF an 8-bit length and a value, and from 0xC0 up
      // the length is in the low six bits with only the value behind. So C5 07 is five cells of 7.
      const uint64_t need = c < 0x80 ? 3 : (c < 0xC0 ? 2 : 1);
      if (at + need > size) {
        fill(0, total, 0);
        return;
      }
      if (c < 0x80) {
        length = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8;  // little-endian whatever the file
        at += 2;
      } else if (c < 0xC0) {
        length = data[at++];
      } else {
        length = c & 0x3Fu;
      }
      value = data[at++];
    }
    // A run longer than the rest of the tile is cut, so it cannot spill into the neighbouring
    // tile.
    if (length > total - filled) length = total - filled;
    // Non-empty cells from stored data become protected, which keeps SetCapacity off them; empty
    // cells stay free for writing.
    fill(filled, length, value != 0 ? uint8_t(value | kProtected) : 0);
    filled += length;
  }
}

void Modifier_GRI::DecodeTile(uint32_t windowTileX, uint32_t windowTileY) {
  if (windowTileX >= mu16_WindowTilesAcross || windowTileY >= mu16_WindowTilesDown || m_Window.empty()) return;
  const uint32_t tx = mu16_WindowFirstX + windowTileX, ty = mu16_WindowFirstY + windowTileY;
  const size_t tile = size_t(ty) * mu16_TilesAcross + tx;
  // A window at the far edge covers tile positions that the grid does not have; they are expanded
  // as empty.
  if (tx >= mu16_TilesAcross || ty >= mu16_TilesDown || tile >= m_TileOffsets.size()) {
    ExpandRuns(nullptr, 0, windowTileX, windowTileY);
    return;
  }
  // A packed copy holds newer contents than the file's data and wins. An offset of -1 without a
  // copy gives an empty tile.
  if (!m_TileCopies[tile].empty()) {
    ExpandRuns(m_TileCopies[tile].data(), m_TileCopies[tile].size(), windowTileX, windowTileY);
  } else if (m_TileOffsets[tile] >= 0 && uint64_t(m_TileOffsets[tile]) < m_TileData.size()) {
    const size_t offset = size_t(m_TileOffsets[tile]);
    ExpandRuns(m_TileData.data() + offset, m_TileData.size() - offset, windowTileX, windowTileY);
  } else {
    ExpandRuns(nullptr, 0, windowTileX, windowTileY);
  }
}

void Modifier_GRI::DecodeWindow() {
  for (uint32_t y = 0; y < mu16_WindowTilesDown; ++y)
    for (uint32_t x = 0; x < mu16_WindowTilesAcross; ++x) DecodeTile(x, y);
}

std::vector<uint8_t> Modifier_GRI::EncodeTile(uint32_t windowCellX, uint32_t windowCellY) {
  const uint32_t across = mu8_TileCellsX, total = uint32_t(mu8_TileCellsX) * mu8_TileCellsY;
  const uint32_t rowStride = GetWindowCellsAcross();
  uint8_t* first = &m_Window[size_t(windowCellY) * rowStride + windowCellX];
  auto cell = [&](uint32_t i) -> uint8_t& { return first[size_t(i / across) * rowStride + i % across]; };
  // Only protected cells survive; a bare protection bit is nothing.
  for (uint32_t i = 0; i < total; ++i)
    if (!(cell(i) & kProtected) || cell(i) == kProtected) cell(i) = 0;
  std::vector<uint8_t> out(4, 0);
  for (uint32_t i = 0; i < total;) {
    const uint8_t value = cell(i);
    uint32_t run = 1;
    while (i + run < total && cell(i + run) == value) ++run;
    // Only a value below 0x40 can stand alone, because a larger byte would be read back as the
    // start of a run. A single larger value is written as a run of one: 80 01 value.
    if (run == 1 && value < 0x40) {
      out.push_back(value);
    } else if (run >= 2 && run <= 63 && value < 0x40) {
      out.push_back(uint8_t(0xC0 | run));
      out.push_back(value);
    } else if (run >= 256) {
      // The low byte goes first, as ExpandRuns expects: a run of 300 becomes 40 2C 01 value.
      // Sixteen bits are enough, since a tile has at most 255 by 255 cells.
      out.push_back(0x40);
      out.push_back(uint8_t(run));
      out.push_back(uint8_t(run >> 8));
      out.push_back(value);
    } else {
      out.push_back(0x80);
      out.push_back(uint8_t(run));
      out.push_back(value);
    }
    i += run;
  }
  const uint32_t length = uint32_t(out.size());
  // The length counts its own four bytes, which were reserved at the start of the buffer.
  std::memcpy(out.data(), &length, 4);
  return out;
}

void Modifier_GRI::StoreWindowTiles(uint32_t newFirstX, uint32_t newFirstY) {
  for (uint32_t wy = 0; wy < mu16_WindowTilesDown; ++wy) {
    for (uint32_t wx = 0; wx < mu16_WindowTilesAcross; ++wx) {
      const uint32_t tx = mu16_WindowFirstX + wx, ty = mu16_WindowFirstY + wy;
      if (tx >= mu16_TilesAcross || ty >= mu16_TilesDown) continue;
      std::vector<uint8_t>& copy = m_TileCopies[size_t(ty) * mu16_TilesAcross + tx];
      // With a window 4 tiles wide moving from tile 2 to tile 4, tiles 4 and 5 are packed and
      // tiles 2 and 3 lose their copies. A tile that leaves the window thus comes back later with
      // the file's contents.
      const bool stays = tx >= newFirstX && tx < newFirstX + mu16_WindowTilesAcross && ty >= newFirstY &&
                         ty < newFirstY + mu16_WindowTilesDown;
      if (stays)
        copy = EncodeTile(wx * mu8_TileCellsX, wy * mu8_TileCellsY);
      else
        copy = {};
    }
  }
}

// --- Choice of grid and filters -------------------------------------------------------

Modifier_GRI* Grid_FindBestOf(Modifier_GRI* const* grids, uint32_t count, const mth::Vector3& position) {
  Modifier_GRI* best = nullptr;
  float bestDz = 0.0f, bestScore = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    Modifier_GRI* g = grids[i];
    // Grid_FindBest may put null entries in the list, so they are skipped here.
    if (g == nullptr) continue;
    const float ex = g->GetExtentX(), ey = g->GetExtentY();
    if (position.x < g->mst_Pos.x || position.x > g->mst_Pos.x + ex || position.y < g->mst_Pos.y ||
        position.y > g->mst_Pos.y + ey)
      continue;
    const float dz = std::fabs(position.z - g->mst_Pos.z);
    const float fx = g->mst_Pos.x + ex - position.x, fy = g->mst_Pos.y + ey - position.y;
    const float score = (fx * fx + fy * fy) / (ex * ex / 4.0f + ey * ey / 4.0f);
    // The grid nearest in height wins. Heights within 0.01 of each other count as equal and the
    // lower score decides; when the scores match too, the earlier grid stays.
    const bool replaces = best == nullptr || (std::fabs(dz - bestDz) <= 0.01f ? score < bestScore : dz < bestDz);
    if (replaces) {
      best = g;
      bestDz = dz;
      bestScore = score;
    }
  }
  return best;
}

Modifier_GRI* Grid_FindBest(const mth::Vector3& position) {
  WorldLoadingState* worlds = WorldLoadingState::Get();
  if (worlds == nullptr) return nullptr;
  std::vector<Modifier_GRI*> grids;
  for (uint32_t w = 0; w < worlds->GetLoadedWorldCount(); ++w) {
    const World* world = worlds->GetLoadedWorld(w);
    if (world == nullptr) continue;
    // The search starts behind index -1 and continues from the last index found until a negative
    // result says there are no more.
    for (int32_t i = world->FindModifierIndex(Modifier_GRI::kKind, -1); i >= 0;
         i = world->FindModifierIndex(Modifier_GRI::kKind, i))
      grids.push_back(Modifier::As<Modifier_GRI>(world->GetModifierAt(uint32_t(i))));
  }
  // With no grids the count is 0 and the result is null, so callers must test for it.
  return Grid_FindBestOf(grids.data(), uint32_t(grids.size()), position);
}

namespace gridfilter {

void Add(uint8_t filter) {
  // A full list or a filter already present leaves things as they are, and the caller is not told.
  if (g_GridFilterCount >= kMaxFilters) return;
  for (uint32_t i = 0; i < g_GridFilterCount; ++i)
    if (g_GridFilters[i] == filter) return;
  g_GridFilters[g_GridFilterCount++] = filter;
}

void Remove(uint8_t filter) {
  for (uint32_t i = 0; i < g_GridFilterCount; ++i) {
    if (g_GridFilters[i] != filter) continue;
    // Later entries move down by one, which keeps their order and leaves no gap for GetAt or
    // Blocks to meet.
    for (uint32_t j = i + 1; j < g_GridFilterCount; ++j) g_GridFilters[j - 1] = g_GridFilters[j];
    --g_GridFilterCount;
    return;
  }
}

void Reset() { g_GridFilterCount = 0; }

void EnsureDefaults() {
  // Any filter already present suppresses the defaults. After Reset the list stays empty until
  // this runs again, and Blocks then answers false for everything.
  if (g_GridFilterCount != 0) return;
  for (uint8_t f : {uint8_t(0x20), uint8_t(7), uint8_t(4)}) Add(f);
}

bool Blocks(uint8_t capacity) {
  if (capacity == 0) return false;
  for (uint32_t i = 0; i < g_GridFilterCount; ++i) {
    const uint8_t f = g_GridFilters[i];
    // The upper bits match when both sides have any of 0x70 set, not necessarily the same one, so
    // filter 0x20 blocks capacity 0x10. The low four bits must be equal and non-zero: filter 7
    // blocks 0x07 but not 0x03.
    if (((f & 0x70) && (capacity & 0x70)) || ((f & 0x0F) && ((f ^ capacity) & 0x0F) == 0)) return true;
  }
  return false;
}

uint32_t GetCount() { return g_GridFilterCount; }
// Past the end the answer is 0, so loops should be bounded by GetCount rather than by the value
// returned.
uint8_t GetAt(uint32_t i) { return i < g_GridFilterCount ? g_GridFilters[i] : 0; }

}  // namespace gridfilter
