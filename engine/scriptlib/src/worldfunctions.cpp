// WOR_: the engine world as a whole from scripts: group loads and
// preloads, their cancellation and hand-over, application and render
// pauses, hidden worlds, the cache of groups kept loaded and the loading
// state. The work is the world manager's; without one every function
// changes nothing and answers 0.
#include <cstring>

#include "scriptlib/autowrap.h"
#include "kernel/big/preloader.h"
#include "script/dataopcodes.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "world/environmentmanager.h"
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

// ---- the active environment record: without one reads give 0 and
// writes change nothing.

struct Environment {
  renderer::EnvironmentInterface* mp_Env = nullptr;
  RenderSettings* mp_Record = nullptr;
};

Environment Active() {
  EnvironmentManager* manager = EnvironmentManager::Get();
  if (manager == nullptr || !manager->IsValid()) return {};
  return {manager->GetEnvironment(), manager->GetActiveRecord()};
}

uint32_t ColourGet(renderer::EnvironmentColour which) {
  const Environment e = Active();
  return e.mp_Record != nullptr ? e.mp_Env->GetColour(e.mp_Record, which) : 0;
}

void ColourSet(renderer::EnvironmentColour which, uint32_t colour) {
  const Environment e = Active();
  if (e.mp_Record == nullptr) return;
  e.mp_Env->SetColour(e.mp_Record, which, colour);
  e.mp_Env->MarkChanged(e.mp_Record);
}

void AmbiantSet(uint32_t c) { ColourSet(renderer::EnvironmentColour::kAmbient, c); }
uint32_t AmbiantGet() { return ColourGet(renderer::EnvironmentColour::kAmbient); }
void Ambiant2Set(uint32_t c) { ColourSet(renderer::EnvironmentColour::kAmbient2, c); }
uint32_t Ambiant2Get() { return ColourGet(renderer::EnvironmentColour::kAmbient2); }
void BackColorSet(uint32_t c) { ColourSet(renderer::EnvironmentColour::kBack, c); }
uint32_t BackColorGet() { return ColourGet(renderer::EnvironmentColour::kBack); }

void FogSet(const renderer::FogBlock& fog) {
  const Environment e = Active();
  if (e.mp_Record == nullptr) return;
  e.mp_Env->SetFogBlock(e.mp_Record, fog);
  e.mp_Env->MarkChanged(e.mp_Record);
}

renderer::FogBlock FogGet() {
  const Environment e = Active();
  return e.mp_Record != nullptr ? e.mp_Env->GetFogBlock(e.mp_Record) : renderer::FogBlock{};
}

void HdrSet(const renderer::HdrBlock& hdr) {
  const Environment e = Active();
  if (e.mp_Record == nullptr) return;
  e.mp_Env->SetHdrBlock(e.mp_Record, hdr);
  e.mp_Env->MarkChanged(e.mp_Record);
}

renderer::HdrBlock HdrGet() {
  const Environment e = Active();
  return e.mp_Record != nullptr ? e.mp_Env->GetHdrBlock(e.mp_Record) : renderer::HdrBlock{};
}

// A literal of a block type: the value lies in the instruction from its
// ninth byte, and the next instruction starts 8 + 2 x size bytes on.
template <uint32_t Size>
AIResult BlockLiteral(AICell* instruction) {
  static_assert((8 + 2 * Size) % sizeof(AICell) == 0);
  if (!AIStack::PushReference(instruction + 1, Size)) return kAIExitAbort;
  return AINext(instruction, (8 + 2 * Size) / sizeof(AICell));
}

using scriptlib::Row;

const AILibraryEntry kEntries[] = {
    Row<Reinit>(10001, "WOR_Reinit"),
    Row<GetKey>(10002, "WOR_GetKey"),
    Row<AmbiantSet>(10005, "WOR_AmbiantSet"),
    Row<AmbiantGet>(10006, "WOR_AmbiantGet"),
    Row<Ambiant2Set>(10007, "WOR_Ambiant2Set"),
    Row<Ambiant2Get>(10008, "WOR_Ambiant2Get"),
    Row<BackColorSet>(10009, "WOR_BackColorSet"),
    Row<BackColorGet>(10010, "WOR_BackColorGet"),
    Row<FogSet>(10011, "WOR_FogSet"),
    Row<FogGet>(10012, "WOR_FogGet"),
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
    Row<HdrGet>(10100, "WOR_HdrGet"),
    Row<HdrSet>(10102, "WOR_HdrSet"),
    Row<PauseIsActive>(10103, "WOR_PauseIsActive"),
};

}  // namespace worldfunctions

void SCR_WorldFunctions_RegisterTypes() {
  const struct {
    uint32_t mu32_Number;
    const char* mpsz_Name;
    uint32_t mu32_Size;
    AIHandler mp_Handler;
  } types[] = {
      {11000, "TYPE_Fog", sizeof(renderer::FogBlock), worldfunctions::BlockLiteral<sizeof(renderer::FogBlock)>},
      {11001, "TYPE_Hdr", sizeof(renderer::HdrBlock), worldfunctions::BlockLiteral<sizeof(renderer::HdrBlock)>},
  };
  for (const auto& t : types) {
    AIFunctionRecord record{};
    record.mp_Wrapper = t.mp_Handler;
    record.mu32_Id = AIFunctionId(t.mu32_Number);
    record.mu32_Flags = 0x10;
    record.mu32_Kind = kAIKindValueType;
    record.mpsz_Name = t.mpsz_Name;
    record.mu32_Size = t.mu32_Size;
    AIFunctionRegistry::Register(record);
  }
  // The fields of both types: the instruction carries the offset.
  AIHandler field = nullptr;
  uint32_t count = 0;
  const AIKeywordEntry* keywords = AIDataOpcodes_GetTable(&count);
  for (uint32_t i = 0; i < count && field == nullptr; ++i)
    if (std::strcmp(keywords[i].mpsz_Name, "SCR_eval_KEYWORD_field") == 0) field = keywords[i].mp_Handler;
  if (field == nullptr) return;
  AIFunctionRecord record{};
  record.mp_Wrapper = field;
  record.mu32_Kind = kAIKindFieldKeyword;
  record.mpsz_Name = "SCR_eval_KEYWORD_field";
  const uint32_t numbers[] = {12000, 12003, 12004};
  for (uint32_t n : numbers) {
    record.mu32_Id = AIFunctionId(n);
    AIFunctionRegistry::Register(record);
  }
  for (uint32_t n = 12020; n <= 12032; ++n) {
    record.mu32_Id = AIFunctionId(n);
    AIFunctionRegistry::Register(record);
  }
}

const AILibraryEntry* SCR_WorldFunctions_GetTable(uint32_t* count) {
  *count = sizeof(worldfunctions::kEntries) / sizeof(worldfunctions::kEntries[0]);
  return worldfunctions::kEntries;
}
