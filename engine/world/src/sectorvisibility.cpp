// The world's sectors as the visibility manager's cells: the hand-over of
// every existing sector and portal of the loaded worlds, the sphere query
// that finds the sectors around a position, the position query, and the
// renderer's sector-active table.
#include <cstring>

#include "kernel/bounds/boundingvolume.h"
#include "kernel/services/renderer/frame.h"
#include "kernel/services/visibility/scenes.h"
#include "world/gao.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace {

// Sectors are the cells of the manager's first scene.
constexpr uint32_t kSectorScene = 0;
// Size of the id buffers in the queries below, and the limit passed along with them.
constexpr uint32_t kSectorQueryCapacity = 10;
constexpr uint32_t kSectorFlagNoOccluders = 0x20;
constexpr uint32_t kSectorFlagNotInTree = 0x40;
// Two bits; either one alone is enough to set the exclusion.
constexpr uint32_t kSectorFlagNotThroughNeighbours = 0x180;
// No sector record holds a layer index: every sector takes part in every
// layer, so an object's sector mask never hides a sector from it.
constexpr uint8_t kSectorLayers = 0xFF;

// Gives cell i the volume its sector stores. A shape kind other than the oriented box or the eight
// points is treated as a plain box.
void SectorVisibilityPassVolume(visibility::ScenesInterface* vm, uint32_t i, const Sector& s) {
  switch (s.mu8_ShapeKind) {
    case Sector::kShapeOrientedBox:
      vm->SetCellOrientedBox(kSectorScene, i, s.m_OrientedBox, s.m_Min, s.m_Max);
      break;
    case Sector::kShapePoints:
      vm->SetCellPointVolume(kSectorScene, i, 8, s.ma_Points);
      break;
    default:
      // The extents are stored around the centre, which alone carries the
      // world's origin offset.
      vm->SetCellBox(kSectorScene, i, s.m_Center + s.m_Min, s.m_Center + s.m_Max);
      break;
  }
}

void SectorVisibilityRegisterPortals(visibility::ScenesInterface* vm, World* w) {
  for (uint32_t j = 0; j < w->GetPortalCount() && j < World::kMaxPortals; ++j) {
    Portal* p = w->GetPortal(j);
    // The first empty slot ends the walk, so a world's portals must be filled from the front
    // without gaps.
    if (!p) break;
    // A portal is a quad of four vertices. The first two numbers are narrowed to 16 bits and must
    // fit.
    const visibility::PortalDescription d{4, p->ma_Vertices, static_cast<uint16_t>(p->mu32_First),
                                          static_cast<uint16_t>(p->mu32_Second), p->mu32_Third};
    p->mu32_Spare = vm->AddPortal(kSectorScene, d);
  }
}

}  // namespace

// Refills the sector scene from nothing: reset, one cell for each existing sector, finish, then
// the portals of each loaded world. The renderer's table and the callbacks come last, so both see
// the finished scene.
void WorldManager::RebuildSectors() {
  mb_SectorTableChanged = false;
  mb_SectorRebuild = false;
  visibility::ScenesInterface* vm = visibility::g_pScenes.Get();
  if (!vm) return;
  renderer::FrameInterface* render = renderer::g_pFrame.Get();
  // The renderer stays locked while the scene is taken apart and refilled. A return added before
  // the matching Unlock would leave it locked.
  if (render) render->Lock();
  vm->ResetScene(kSectorScene, World::kSectorCount);
  for (uint32_t i = 0; i < World::kSectorCount; ++i) {
    const Sector* s = GetSectorRecord(i);
    if (!s || !s->Exists()) continue;
    // The cell gets the sector's own index, which is why the queries below can use the ids they
    // receive as sector indices directly.
    vm->CreateFlatCell(kSectorScene, i);
    SectorVisibilityPassVolume(vm, i, *s);
    uint32_t links[Sector::kMaxListEntries];
    uint32_t linkCount = 0;
    // Zero links are dropped and the rest closed up: {4, 0, 9} is handed over as {4, 9}.
    for (uint32_t k = 0; k < s->mu32_LinkCount && k < Sector::kMaxListEntries; ++k)
      if (s->mau32_Links[k] != 0) links[linkCount++] = s->mau32_Links[k];
    vm->SetCellNeighbours(kSectorScene, i, links, linkCount);
    vm->SetCellPriority(kSectorScene, i, kSectorLayers);
    vm->SetCellUsesOccluders(kSectorScene, i, (s->mu32_Flags & kSectorFlagNoOccluders) ? 0 : 1);
    vm->SetCellExclusions(kSectorScene, i, (s->mu32_Flags & kSectorFlagNotInTree) ? 1 : 0,
                          (s->mu32_Flags & kSectorFlagNotThroughNeighbours) ? 1 : 0);
  }
  vm->FinishScene(kSectorScene);
  for (World* w : m_LoadedWorlds) SectorVisibilityRegisterPortals(vm, w);
  if (render) render->Unlock();
  // The sectors that exist changed: the renderer's table follows.
  WriteRendererSectorTable();
  CallGlobalCallbacks(GlobalCallbackKind::kAfterSectors, nullptr);
}

// Tries spheres of growing radius and stops at the first that touches a sector. A position 2 units
// from the nearest sector misses with 0.1 and 1 and hits with 10. Returns how many indices were
// written to out, at most capacity, and 0 when all three miss.
uint32_t WorldManager::FindSectorsAround(const mth::Vector3& position, uint32_t* out, uint32_t capacity) const {
  visibility::ScenesInterface* vm = visibility::g_pScenes.Get();
  if (!vm || !out) return 0;
  const float radii[] = {0.1f, 1.0f, 10.0f};
  uint16_t ids[kSectorQueryCapacity];
  uint32_t found = 0;
  for (float radius : radii) {
    const Sphere sphere(position, radius);
    vm->FindCellsInVolumeByMatrix(kSectorScene, 0xFF, mth::Matrix44::Identity(), sphere, kSectorQueryCapacity, ids,
                                  &found);
    // The count is cut to the buffer size before ids is read, so a larger reported total cannot
    // lead past its end.
    if (found > kSectorQueryCapacity) found = kSectorQueryCapacity;
    if (found) break;
  }
  const uint32_t n = found < capacity ? found : capacity;
  for (uint32_t i = 0; i < n; ++i) out[i] = ids[i];
  return n;
}

// Moves one caller's applied sectors to those around the position. When none is found the new list
// is empty, and the sectors applied before are released.
uint32_t WorldManager::UpdateActiveSectorsAt(const mth::Vector3& position, uint32_t* applied, uint32_t capacity,
                                             uint32_t count) {
  uint32_t found[kSectorQueryCapacity];
  const uint32_t n = FindSectorsAround(position, found, kSectorQueryCapacity);
  return UpdateActiveSectors(found, n, applied, capacity, count);
}

// Returns the first existing sector at the position, or kSectorCount when there is none or no
// visibility manager.
uint32_t WorldManager::FindSectorAt(const mth::Vector3& position) const {
  visibility::ScenesInterface* vm = visibility::g_pScenes.Get();
  if (!vm) return World::kSectorCount;
  uint16_t ids[kSectorQueryCapacity];
  uint32_t found = 0;
  vm->FindCellsAtPoint(kSectorScene, 0xFF, position, kSectorQueryCapacity, ids, &found);
  for (uint32_t i = 0; i < found && i < kSectorQueryCapacity; ++i) {
    // Index 0 means outside every sector, so a hit on it is passed over.
    const Sector* s = ids[i] >= 1 && ids[i] < World::kSectorCount ? GetSectorRecord(ids[i]) : nullptr;
    if (s && s->Exists()) return ids[i];
  }
  return World::kSectorCount;
}

// Sends one byte per sector, 1 for drawn and 0 for hidden. The table is a snapshot: it must be
// sent again after apply counters or existing sectors change, as UpdateActiveSectors and
// RebuildSectors do.
void WorldManager::WriteRendererSectorTable() const {
  renderer::FrameInterface* render = renderer::g_pFrame.Get();
  if (!render) return;
  uint8_t table[World::kSectorCount];
  for (uint32_t i = 0; i < World::kSectorCount; ++i) {
    const Sector* s = GetSectorRecord(i);
    // With sector rendering off ("nosectorender") every sector is drawn.
    table[i] = mi32_SectorRenderingOff || (s && s->Exists() && s->mi32_ApplyCounter != 0) ? 1 : 0;
  }
  render->SetSectorTable(table);
}

// Works out which sectors hold the object, eight at most, from its volume or else its position,
// then goes through its exception list. Objects outside the world lists and table members keep the
// sectors they have.
void Gao::ComputeSectors() {
  if (!(mu32_StateFlags & kStateInWorldLists) || (mu32_StateFlags & kStateTableMember)) return;
  constexpr uint32_t kMaxSectors = 8;
  uint16_t found[kMaxSectors] = {};
  uint32_t count = 0;
  // A zero mask skips the query but not the exceptions, so an object can be placed in sectors by
  // its exceptions alone.
  if (mu8_SectorMask != 0) {
    if (visibility::ScenesInterface* vm = visibility::g_pScenes.Get()) {
      const BoundingVolume* volume = GetBoundingVolume();
      if (!volume) {
        // Without a volume the position asks.
        vm->FindCellsAtPoint(kSectorScene, mu8_SectorMask, GetGlobalPos(), kMaxSectors, found, &count);
      } else if (volume->GetKind() != BoundingVolume::kInfinite) {
        // An infinite volume lies in no sector in particular: it asks nothing.
        if (mu32_ControlFlags & kCtrlVolumeMoved) {
          vm->FindCellsInVolume(kSectorScene, mu8_SectorMask, GetGlobalMatrix(), *volume, kMaxSectors, found, &count);
        } else {
          mth::Matrix44 matrix;
          GetMatrix(matrix);
          vm->FindCellsInVolumeByMatrix(kSectorScene, mu8_SectorMask, matrix, *volume, kMaxSectors, found, &count);
        }
      }
      if (count > kMaxSectors) count = kMaxSectors;
    }
  }
  WorldManager* manager = WorldManager::Get();
  for (uint32_t e = 0; e < mu8_SectorExceptionCount && mpi16_SectorExceptions; ++e) {
    const int32_t entry = mpi16_SectorExceptions[e];
    if (entry < 0) {
      uint32_t kept = 0;
      for (uint32_t k = 0; k < count; ++k)
        if (static_cast<int32_t>(found[k]) != -entry) found[kept++] = found[k];
      count = kept;
    } else if (entry > 0 && count < kMaxSectors && manager && manager->GetSectorOwner(static_cast<uint32_t>(entry))) {
      // A positive entry adds its sector when there is room, a loaded world owns that index and
      // the sector is not listed yet.
      bool listed = false;
      for (uint32_t k = 0; k < count && !listed; ++k) listed = found[k] == entry;
      if (!listed) found[count++] = static_cast<uint16_t>(entry);
    }
  }
  if (count == 0) count = 1;  // found[0] is 0: outside every sector
  // Registration is redone only when the list differs in length, content or order.
  bool same = count == mu8_SectorCount;
  for (uint32_t k = 0; k < count && same; ++k) same = mau16_Sectors[k] == found[k];
  if (same) return;
  // Unused places are set to zero, so no index from a longer earlier list stays behind the count.
  for (uint32_t k = 0; k < kMaxSectors; ++k) mau16_Sectors[k] = k < count ? found[k] : 0;
  mu8_SectorCount = static_cast<uint8_t>(count);
  UpdateSectorRegistration(kPassVisibility | kPassSectors);
}
