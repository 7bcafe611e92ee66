// Sector activation: which loaded world owns each sector index, the apply
// counters that scripts raise around the player, and the sleep of every
// object that lies only in sectors nobody applies.
#include "world/gao.h"
#include "world/world.h"
#include "world/worldmanager.h"

// Only a real change of owner raises the two flags, so setting the same world again costs no
// rebuild. RebuildSectors clears both.
void WorldManager::SetSectorOwner(uint32_t index, World* world) {
  if (index >= World::kSectorCount || map_SectorOwners[index] == world) return;
  map_SectorOwners[index] = world;
  mb_SectorTableChanged = true;
  mb_SectorRebuild = true;
}

// Null when no loaded world owns the index, so callers test the result before they use it.
Sector* WorldManager::GetSectorRecord(uint32_t index) const {
  World* owner = GetSectorOwner(index);
  return owner ? owner->GetSector(index) : nullptr;
}

// Adds delta to sector n and to the sectors it links to, one level deep. Index 0 is ignored, and
// kSectorCount itself stands for every sector from 1 up.
void WorldManager::SectorAddApply(uint32_t n, int32_t delta) {
  if (n == 0 || n > World::kSectorCount) return;
  if (n == World::kSectorCount) {
    // A decrement passes over counters already at zero, so they cannot go negative here: counters
    // 0 and 2 become 0 and 1.
    for (uint32_t i = 1; i < World::kSectorCount; ++i)
      if (Sector* s = GetSectorRecord(i); s && (delta == 1 || s->mi32_ApplyCounter != 0)) s->mi32_ApplyCounter += delta;
    return;
  }
  Sector* s = GetSectorRecord(n);
  if (!s) return;
  s->mi32_ApplyCounter += delta;
  // A sector that lists itself among its links is not counted twice.
  for (uint32_t i = 0; i < s->mu32_LinkCount; ++i)
    if (Sector* linked = GetSectorRecord(s->mau32_Links[i]); linked && linked != s) linked->mi32_ApplyCounter += delta;
}

// Wakes the object or puts it to sleep by its sectors. The result is true only for an awake object
// that has kCtrlApplied and lacks kCtrlMarked. Paused objects, and duplicates not yet in the world
// lists, keep their sleep state and give false.
bool WorldManager::RefreshObjectActivation(Gao* o) {
  if (o->mu32_StateFlags & (Gao::kStatePaused0 | Gao::kStatePaused1)) return false;
  if ((o->mu32_StateFlags & Gao::kStateBeingDuplicated) && !(o->mu32_StateFlags & Gao::kStateInWorldLists)) return false;
  if (mi32_AllSectorsActive || (o->mu32_ControlFlags & Gao::kCtrlIgnoresSectors)) {
    if (o->IsAsleep()) o->SetAwake(true);
  } else {
    // An object whose first sector index is 0 lies outside every sector
    // and counts as being in an applied one.
    const uint32_t c = o->mau16_Sectors[0] != 0 ? o->mu8_SectorCount : 0;
    bool applied = c == 0;
    // One applied sector is enough to keep the object awake. A sector without an owning world
    // counts as not applied.
    for (uint32_t i = 0; i < c && i < 8 && !applied; ++i) {
      const Sector* s = GetSectorRecord(o->mau16_Sectors[i]);
      applied = s && s->Exists() && s->mi32_ApplyCounter != 0;
    }
    if (applied) {
      if (o->IsAsleep()) o->SetAwake(true);
    } else if (!o->IsAsleep()) {
      o->SetAwake(false);
    }
  }
  if (o->IsAsleep()) return false;
  return (o->mu32_ControlFlags & Gao::kCtrlApplied) && !(o->mu32_ControlFlags & Gao::kCtrlMarked);
}

std::bitset<256> WorldManager::CollectActiveSectors() const {
  std::bitset<256> active;
  for (uint32_t i = 0; i < World::kSectorCount; ++i)
    if (const Sector* s = GetSectorRecord(i); s && s->Exists() && s->mi32_ApplyCounter != 0) active.set(i);
  return active;
}

void WorldManager::RefreshSectorObjects(uint32_t sector) {
  for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i) {
    Gao* o = m_ObjectList[i];
    bool holds = false;
    for (uint32_t k = 0; k < o->mu8_SectorCount && k < 8 && !holds; ++k) holds = o->mau16_Sectors[k] == sector;
    if (holds) RefreshObjectActivation(o);
  }
}

// On entry applied holds the count sectors this caller raised last time; on return it holds the
// new ones. The caller must pass the returned count back next time, because the decrements below
// undo just those entries.
uint32_t WorldManager::UpdateActiveSectors(const uint32_t* found, uint32_t foundCount, uint32_t* applied,
                                           uint32_t capacity, uint32_t count) {
  const uint32_t n = foundCount < capacity ? foundCount : capacity;
  // The comparison is by position: {3, 5} against {5, 3} takes the long way, though the counters
  // end up unchanged.
  if (n == count) {
    bool same = true;
    for (uint32_t i = 0; i < n && same; ++i) same = applied[i] == found[i];
    if (same) return n;
  }
  for (uint32_t i = 0; i < count; ++i) SectorAddApply(applied[i], -1);
  for (uint32_t i = 0; i < n; ++i) {
    applied[i] = found[i];
    SectorAddApply(found[i], 1);
  }
  const std::bitset<256> now = CollectActiveSectors();
  // Only sectors whose active state flipped have their objects refreshed. Going from {3, 5} to {5,
  // 7} with no links or other appliers flips 3 and 7; sector 5 drops and rises again before
  // anything looks at it.
  const std::bitset<256> changed = now ^ m_ActiveSectors;
  for (uint32_t i = 0; i < World::kSectorCount; ++i)
    if (changed.test(i)) RefreshSectorObjects(i);
  m_ActiveSectors = now;
  WriteRendererSectorTable();
  return n;
}
