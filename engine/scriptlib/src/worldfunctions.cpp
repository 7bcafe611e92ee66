// WOR_: the engine world as a whole from scripts: group loads and
// preloads, their cancellation and hand-over, application and render
// pauses, hidden worlds, the cache of groups kept loaded and the loading
// state. The work is the world manager's; without one every function
// changes nothing and answers 0.
#include "autowrap.h"
#include "kernel/big/preloader.h"
#include "script/dataopcodes.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace worldfunctions {

WorldManager* Manager() { return WorldManager::Get(); }

void Reinit() {
  if (WorldManager* w = Manager()) w->RequestWorldSwitch();
}

// 0 when no world is current.
uint32_t GetKey() {
  WorldManager* w = Manager();
  World* current = w != nullptr ? w->GetCurrentWorld() : nullptr;
  return current != nullptr ? current->m_Key : big::InvalidKey;
}

// With now the pause acts at once; otherwise it runs late in this frame.
// Each clears the opposite pending request.
void PauseApply(int32_t mode, int32_t now) {
  if (WorldManager* w = Manager()) w->PauseApply(0, mode, 0, now);
}

void UnPauseApply(int32_t mode, int32_t now) {
  if (WorldManager* w = Manager()) w->UnPauseApply(0, mode, 0, now);
}

int64_t IsLoading() {
  WorldManager* w = Manager();
  return w != nullptr ? w->GetLoadingState() : 0;
}

int64_t CountGet() {
  WorldManager* w = Manager();
  return w != nullptr ? w->GetLoadedWorldCount() : 0;
}

void PauseRenderForKey(int32_t mode, uint32_t key) {
  if (WorldManager* w = Manager()) w->PauseRender(mode, key);
}

void UnPauseRenderForKey(int32_t mode, uint32_t key) {
  if (WorldManager* w = Manager()) w->UnPauseRender(mode, key);
}

void PauseRender(int32_t mode) { PauseRenderForKey(mode, big::InvalidKey); }
void UnPauseRender(int32_t mode) { UnPauseRenderForKey(mode, big::InvalidKey); }

void RenderParamWorldChange(uint32_t) {}

void MaxAsyncDelObjSet(int32_t n) {
  if (WorldManager* w = Manager()) w->SetMaxDestroyPerFrame(static_cast<uint32_t>(n));
}

// Lets a preloaded group be handed over.
int64_t FlushList() {
  if (WorldManager* w = Manager()) w->AllowTakeOver();
  return 1;
}

void Show(uint32_t key) {
  if (WorldManager* w = Manager()) w->SetWorldHidden(key, false);
}

void Hide(uint32_t key) {
  if (WorldManager* w = Manager()) w->SetWorldHidden(key, true);
}

// Every load answers 1 once accepted (a synchronous one 0 when the group
// could not be loaded) and 0 while another load is recorded.
int64_t LoadGroup(uint32_t group, int32_t async) {
  WorldManager* w = Manager();
  return w != nullptr ? w->LoadGroup(group, async != 0, false, big::InvalidKey) : 0;
}

int64_t PreloadGroup(uint32_t group, uint32_t second) {
  WorldManager* w = Manager();
  return w != nullptr ? w->LoadGroup(group, true, false, second) : 0;
}

int64_t PreloadGroupAndKeepCurrentWorldUntilLoaded(uint32_t group) {
  WorldManager* w = Manager();
  return w != nullptr ? w->LoadGroup(group, true, true, big::InvalidKey) : 0;
}

int64_t CancelPreload() {
  if (WorldManager* w = Manager()) w->CancelPreload();
  return 1;
}

int64_t ForceCancelPreload() {
  if (WorldManager* w = Manager()) w->ForceCancelPreload();
  return 1;
}

// The index among the loaded worlds of the world the preloader holds under
// the key; -1 when it holds none or the object is not a loaded world.
int64_t GetIndexFromKey(uint32_t key) {
  WorldManager* w = Manager();
  if (w == nullptr || loa::g_pInterface == nullptr) return -1;
  void* object = loa::g_pInterface->GetObject(key);
  if (object == nullptr) return -1;
  for (uint32_t i = 0; i < w->GetLoadedWorldCount(); ++i)
    if (w->GetLoadedWorld(i) == object) return i;
  return -1;
}

// The script passes the first of count keys by reference: all of them must
// lie in its memory.
const uint32_t* KeyArray(const uint32_t* first, int32_t count) {
  if (count <= 0 || !AIIsScriptMemory(first, uint64_t(count) * sizeof(uint32_t))) return nullptr;
  return first;
}

int64_t LoadDynamicGroup(uint32_t* keys, int32_t count, int32_t async) {
  WorldManager* w = Manager();
  const uint32_t* checked = KeyArray(keys, count);
  if (w == nullptr || checked == nullptr) return 0;
  return w->LoadDynamicGroup(checked, static_cast<uint32_t>(count), async != 0, true, big::InvalidKey);
}

int64_t CacheFetch(uint32_t* keys, int32_t count) {
  WorldManager* w = Manager();
  const uint32_t* checked = KeyArray(keys, count);
  return w != nullptr && checked != nullptr && w->CacheGroups(checked, static_cast<uint32_t>(count)) ? 1 : 0;
}

int64_t CacheFlush(uint32_t* keys, int32_t count) {
  WorldManager* w = Manager();
  if (const uint32_t* checked = KeyArray(keys, count); w != nullptr && checked != nullptr)
    w->UncacheGroups(checked, static_cast<uint32_t>(count));
  return 1;
}

// Mode 0 and mode 1 have their engine flags; no other mode is ever active.
int64_t PauseIsActive(int32_t mode) {
  WorldManager* w = Manager();
  if (w == nullptr) return 0;
  if (mode == 0) return (w->GetEngineFlags() & WorldManager::kFlagPause0) != 0;
  if (mode == 1) return (w->GetEngineFlags() & WorldManager::kFlagPause1) != 0;
  return 0;
}

using scriptlib::Row;

const AILibraryEntry kEntries[] = {
    Row<Reinit>(10001, "WOR_Reinit"),
    Row<GetKey>(10002, "WOR_GetKey"),
    Row<PauseApply>(10013, "WOR_PauseApply"),
    Row<UnPauseApply>(10014, "WOR_UnPauseApply"),
    Row<IsLoading>(10015, "WOR_IsLoading"),
    Row<CountGet>(10016, "WOR_CountGet"),
    Row<PauseRender>(10018, "WOR_PauseRender"),
    Row<UnPauseRender>(10019, "WOR_UnPauseRender"),
    Row<RenderParamWorldChange>(10020, "WOR_RenderParamWorldChange"),
    Row<MaxAsyncDelObjSet>(10021, "WOR_MaxAsyncDelObjSet"),
    Row<PauseRenderForKey>(10022, "WOR_PauseRenderForKey"),
    Row<UnPauseRenderForKey>(10023, "WOR_UnPauseRenderForKey"),
    Row<FlushList>(10025, "WOR_FlushList"),
    Row<Show>(10026, "WOR_Show"),
    Row<Hide>(10027, "WOR_Hide"),
    Row<LoadGroup>(10028, "WOR_LoadGroup"),
    Row<PreloadGroup>(10029, "WOR_PreloadGroup"),
    Row<PreloadGroupAndKeepCurrentWorldUntilLoaded>(10031, "WOR_PreloadGroupAndKeepCurrentWorldUntilLoaded"),
    Row<CancelPreload>(10032, "WOR_CancelPreload"),
    Row<ForceCancelPreload>(10033, "WOR_ForceCancelPreload"),
    Row<GetIndexFromKey>(10034, "WOR_GetIndexFromKey"),
    Row<LoadDynamicGroup>(10038, "WOR_LoadDynamicGroup"),
    Row<CacheFetch>(10039, "WOR_CacheFetch"),
    Row<CacheFlush>(10040, "WOR_CacheFlush"),
    Row<PauseIsActive>(10103, "WOR_PauseIsActive"),
};

}  // namespace worldfunctions

const AILibraryEntry* SCR_WorldFunctions_GetTable(uint32_t* count) {
  *count = sizeof(worldfunctions::kEntries) / sizeof(worldfunctions::kEntries[0]);
  return worldfunctions::kEntries;
}
