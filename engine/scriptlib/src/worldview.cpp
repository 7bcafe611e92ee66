// VeZ_: the world as a whole seen from scripts (the object table, the
// current world, the views' visibility masks, sectors and their apply
// counts, and script variables the engine clears when the object or
// modifier they name goes away). LST_: the world's sixteen object lists.
//
// Every function answers 0 (null, nothing done) without a world manager,
// and reads nothing outside the tables it indexes: indexes at or past a
// count, list numbers outside 0 to 15 and unknown sectors read as 0.
#include "scriptlib/autowrap.h"
#include "objlib.h"
#include "script/dataopcodes.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace worldview {

using mth::Vector3;
using script::Word;

// The variable is a script word that must lie in script memory: the
// engine writes 0 into it when its target goes, possibly long after this
// call, so it may not point anywhere else.
void RegisterVariable(Word owner, Word* variable, int32_t kind, Word target) {
  WorldManager* world = WorldManager::Get();
  if (world == nullptr || !AIIsScriptMemory(variable, sizeof(Word))) return;
  world->RegisterVariable(script::FromWord(owner), variable, static_cast<uint32_t>(kind), script::FromWord(target));
}

void UnregisterVariable(Word owner, Word* variable, int32_t kind, Word target) {
  if (WorldManager* world = WorldManager::Get())
    world->UnregisterVariable(script::FromWord(owner), variable, static_cast<uint32_t>(kind), script::FromWord(target));
}

int64_t ObjCountGet() {
  WorldManager* world = WorldManager::Get();
  return world != nullptr ? world->GetObjectCount() : 0;
}

Word ObjGetAt(int32_t index) {
  WorldManager* world = WorldManager::Get();
  if (world == nullptr || index < 0) return 0;
  return script::ToWord(world->GetObject(static_cast<uint32_t>(index)));
}

uint32_t GetCurrentWorldKey() {
  WorldManager* world = WorldManager::Get();
  World* current = world != nullptr ? world->GetCurrentWorld() : nullptr;
  return current != nullptr ? current->m_Key : 0;
}

void NoEffect1(int32_t) {}
void NoEffect2(int32_t, int32_t) {}

// mask word := (word & ~mask) | value.
void SetViewportVisibility(int32_t view, uint32_t value, uint32_t mask) {
  WorldManager* world = WorldManager::Get();
  EngineView* record = world != nullptr && view >= 0 ? world->GetEngineView(static_cast<uint32_t>(view)) : nullptr;
  if (record != nullptr) record->mu32_MaskLow = (record->mu32_MaskLow & ~mask) | value;
}

int64_t SectoIsRender(int32_t) { return 0; }

// The apply counter of an existing sector; 0 for any other number.
int64_t SectoIsApply(int32_t sector) {
  WorldManager* world = WorldManager::Get();
  if (world == nullptr || sector < 1 || sector >= static_cast<int32_t>(World::kSectorCount)) return 0;
  const Sector* record = world->GetSectorRecord(static_cast<uint32_t>(sector));
  return record != nullptr && record->Exists() ? record->mi32_ApplyCounter : 0;
}

// The sectors around the position become the applied set held in the
// script's array (count entries now, at most max afterwards). The array
// must hold both counts in script memory, or nothing changes.
int64_t SectoUpdateApply(const Vector3& position, int32_t max, uint32_t* sectors, int32_t count) {
  WorldManager* world = WorldManager::Get();
  if (world == nullptr || max < 0 || count < 0) return 0;
  const uint32_t reach = static_cast<uint32_t>(max > count ? max : count);
  if (reach != 0 && !AIIsScriptMemory(sectors, uint64_t(reach) * sizeof(uint32_t))) return 0;
  return world->UpdateActiveSectorsAt(position, sectors, static_cast<uint32_t>(max), static_cast<uint32_t>(count));
}

int64_t SectoByPosGet(const Vector3& position) {
  WorldManager* world = WorldManager::Get();
  return world != nullptr ? world->FindSectorAt(position) : World::kSectorCount;
}

Word PlatformCurrentGet() { return 0; }

void SectoAddApply(int32_t sector, int32_t count) {
  if (WorldManager* world = WorldManager::Get(); world != nullptr && sector > 0)
    world->SectorAddApply(static_cast<uint32_t>(sector), count);
}

// Object list k (0 to 15), or null.
const PtrArray<Gao>* ObjectList(int32_t list) {
  WorldManager* world = WorldManager::Get();
  if (world == nullptr || list < 0 || list >= static_cast<int32_t>(WorldManager::kObjectListCount)) return nullptr;
  return &world->GetMaskedObjects(static_cast<uint32_t>(list));
}

int64_t ObjectNbGet(int32_t list) {
  const PtrArray<Gao>* objects = ObjectList(list);
  return objects != nullptr ? objects->GetCount() : 0;
}

Word ObjectGet(int32_t list, int32_t index) {
  const PtrArray<Gao>* objects = ObjectList(list);
  if (objects == nullptr || index < 0 || static_cast<uint32_t>(index) >= objects->GetCount()) return 0;
  return script::ToWord((*objects)[static_cast<uint32_t>(index)]);
}

// The index of the object the call is made on; -1 when it is not listed.
int64_t ObjectSearch(int32_t list) {
  Gao* o = SCR_TakeCurrentObject();
  const PtrArray<Gao>* objects = ObjectList(list);
  return objects != nullptr && o != nullptr ? objects->Find(o) : -1;
}

}  // namespace worldview

const AILibraryEntry* SCR_WorldView_GetTable(uint32_t* count) {
  using namespace worldview;
  using scriptlib::Row;
  static const AILibraryEntry entries[] = {
      Row<RegisterVariable>(1800, "VeZ_RegisterVariable"),
      Row<UnregisterVariable>(1801, "VeZ_UnregisterVariable"),
      Row<ObjCountGet>(1850, "VeZ_ObjCountGet"),
      Row<ObjGetAt>(1851, "VeZ_ObjGetAt"),
      Row<GetCurrentWorldKey>(1852, "VeZ_GetCurrentWorldKey"),
      Row<NoEffect1>(1860, "VeZ_EditorViewModeSet"),
      Row<NoEffect2>(1861, "VeZ_CamLock"),
      Row<SetViewportVisibility>(1862, "VeZ_SetViewportVisibility"),
      Row<SectoIsRender>(1900, "VeZ_SectoIsRender"),
      Row<SectoIsApply>(1901, "VeZ_SectoIsApply"),
      Row<SectoUpdateApply>(1902, "VeZ_SectoUpdateApply"),
      Row<SectoByPosGet>(1903, "VeZ_SectoByPosGet"),
      Row<PlatformCurrentGet>(1904, "VeZ_PlatformCurrentGet"),
      Row<SectoAddApply>(1905, "VeZ_SectoAddApply"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}

const AILibraryEntry* SCR_ObjectLists_GetTable(uint32_t* count) {
  using namespace worldview;
  using scriptlib::Row;
  static const AILibraryEntry entries[] = {
      Row<ObjectNbGet>(0x1BFE, "LST_ObjectNbGet"),
      Row<ObjectGet>(0x1BFF, "LST_ObjectGet"),
      Row<ObjectSearch>(0x1C00, "LST_ObjectSearch"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
