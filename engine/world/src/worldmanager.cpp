// The engine world's construction, start, stop and the small services that
// live directly on it (registered variables, deferred calls, views).
#include "kernel/services/dialog.h"
#include "world/worldmanager.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/app/options.h"
#include "kernel/big/preloader.h"
#include "kernel/input/engineinput.h"
#include "kernel/services/renderer/setup.h"
#include "kernel/services/renderer/frame.h"
#include "kernel/services/sound.h"
#include "win32/sync.h"
#include "world/frameservices.h"
#include "world/gao.h"
#include "world/gaopool.h"
#include "world/group.h"
#include "world/logicgraph.h"
#include "world/modifierkindregistry.h"
#include "world/modifierkinds.h"
#include "world/network.h"
#include "world/text.h"
#include "kernel/facades/tarskutils.h"
#include "world/modifier.h"

WorldManager* WorldManager::sp_Instance = nullptr;

namespace {

constexpr uint32_t kDeferredCallRecordSize = 32;

win32::HANDLE NewMutex() { return win32::CreateMutexA(nullptr, win32::FALSE, nullptr); }

void CloseMutex(win32::HANDLE& mutex) {
  if (mutex) win32::CloseHandle(mutex);
  mutex = nullptr;
}

}  // namespace

WorldManager::WorldManager() {
  mh_RenderMutex = NewMutex();
  mh_HierarchyMutex = NewMutex();
  mh_PreviousTransformMutex = NewMutex();
  mh_MovedMutex = NewMutex();
  mh_DeferredCallMutex = NewMutex();
  mh_LoadingStateMutex = NewMutex();
  // "LoadingActionEvent": manual reset, set while no stage waits.
  mh_LoadingActionEvent = win32::CreateEventA(nullptr, win32::TRUE, win32::TRUE, nullptr);
  for (uint32_t i = 0; i < world::kViewCount; ++i) InitView(&ma_Views[i]);
  ResetViews();
  ParseVersionRecord();
  // The first instance is the engine world the objects report to.
  if (!sp_Instance) {
    sp_Instance = this;
    if (!Gao::GetHost()) Gao::SetHost(this);
  }
}

WorldManager::~WorldManager() {
  StopLoadingThread();
  ReleaseWorlds();
  FreeGlobalCallbacks();
  if (sp_Instance == this) LoadWaiterRegistry::DestroyWaiterRegistry();
  m_CinematicApplyList.Free();
  FreeLists();
  CloseMutex(mh_LoadingStateMutex);
  CloseMutex(mh_LoadingActionEvent);
  std::free(mp_RayCasts);
  CloseMutex(mh_RenderMutex);
  CloseMutex(mh_HierarchyMutex);
  CloseMutex(mh_PreviousTransformMutex);
  CloseMutex(mh_MovedMutex);
  CloseMutex(mh_DeferredCallMutex);
  if (sp_Instance == this) {
    sp_Instance = nullptr;
    if (Gao::GetHost() == this) Gao::SetHost(nullptr);
  }
}

bool WorldManager::Create() {
  // Views 1 to 3 start disabled.
  for (uint32_t i = 0; i < world::kViewCount; ++i) InitView(&ma_Views[i]);
  ResetViews();
  ReserveLists();
  LoadWaiterRegistry::CreateWaiterRegistry();
  TextItems::Init();
  if (dialog::ServicesInterface* d = dialog::g_pServices.Get()) d->Init();
  ReadModuleVersion();
  if (!AllocRecordTable(kRayCastRecords)) return false;
  SetSectorFlags(app::g_Options.m_NoSectorRender, app::g_Options.m_NoSectorApply);
  ResetDeferredCalls(256);
  // The sound-propagation networks' shared state and occlusion service.
  if (sound::ServicesInterface* s = sound::g_pServices.Get()) s->CreateNetworkStates();
  return true;
}

void WorldManager::Shutdown() {
  // Remaining spawned roots go first, the scan starting again after each
  // destruction; one the preloader still holds stays, and the scan passes
  // it instead of trying it again for ever.
  uint32_t i = 0;
  while (i < m_ObjectList.GetCount()) {
    Gao* o = m_ObjectList[i];
    if (!(o->mu32_StateFlags & Gao::kStateSpawned) || o->mp_GroupFather) {
      ++i;
      continue;
    }
    if ((o->m_Key >> 24) == Gao::kPlaceholderKeyByte) o->m_Key = big::InvalidKey;
    o->Destroy(false, false);
    i = (i < m_ObjectList.GetCount() && m_ObjectList[i] == o) ? i + 1 : 0;
  }
  while (!m_PlaceholderList.IsEmpty()) {
    Gao* o = m_PlaceholderList[m_PlaceholderList.GetCount() - 1];
    m_PlaceholderList.RemoveAtSwap(m_PlaceholderList.GetCount() - 1);
    o->DropPlaceholder();
  }
  StopLoadingThread();
  ReleaseWorlds();
  FreeLists();
  TextItems::Shutdown();
  if (dialog::ServicesInterface* d = dialog::g_pServices.Get()) d->Shutdown();
  // Nothing the scripts' tables or context name outlives the world.
  if (world::ScriptFrameInterface* scripts = world::g_pScriptFrame.Get()) {
    scripts->ResetGlobalTables();
    scripts->ClearContext();
  }
}

void WorldManager::LockRender() { win32::WaitForSingleObject(mh_RenderMutex, win32::INFINITE); }
void WorldManager::UnlockRender() { win32::ReleaseMutex(mh_RenderMutex); }

void WorldManager::QueueViews() {
  RebuildActiveViews();
  FlushMovedObjects();
  FlushDeferredCalls();
  SubmitViews(0, nullptr);
}

void WorldManager::AttachWindow(win32::HWND) {
  // The input layer starts before the world takes the window; the renderer
  // already has it, so the views' rectangles can be applied.
  EngineInput::Start();
  ApplyViewViewports();
  // The renderer (which holds the device) makes the touch-point overlay.
  if (renderer::SetupInterface* services = renderer::g_pSetup.Get()) services->CreateTouchPointOverlay();
}

void WorldManager::ApplyProjectSettings(int32_t renderPath) {
  if (renderPath == -1) return;
  if (renderer::SetupInterface* services = renderer::g_pSetup.Get()) services->SetRenderPath(renderPath);
}

bool WorldManager::CreateObjectPool(uint32_t growth) {
  if (growth == 0) return false;
  gaopool::SetBlockSize(growth);
  mb_PoolCreated = true;
  return true;
}

void WorldManager::DestroyObjectPool() {
  if (mb_PoolCreated && gaopool::GetBlockCount() == 0) gaopool::Reset();
  mb_PoolCreated = false;
}

bool WorldManager::AllocRecordTable(uint32_t count) {
  void* table = std::calloc(count ? count : 1, kRayCastRecordSize);
  if (!table) return false;
  std::free(mp_RayCasts);
  mp_RayCasts = static_cast<AsyncRayCast*>(table);
  mu32_RayCastCount = count;
  return true;
}

void WorldManager::SetSectorFlags(int32_t noSectorRender, int32_t noSectorApply) {
  mi32_SectorRenderingOff = noSectorRender;
  mi32_AllSectorsActive = noSectorApply;
}

void WorldVariables::ResetDeferredCalls(uint32_t records) {
  m_DeferredCalls.Reset(false);
  m_DeferredCalls.Reserve(records * kDeferredCallRecordSize);
}

// The words are the script call's argument pairs {type, mode} and
// {type, now}: with now the pause acts at once, otherwise it waits for the
// end of the frame; each clears the opposite request.
void WorldManager::PauseApply(int32_t, int32_t mode, int32_t, int32_t now) {
  mi32_DeferredUnpause = 0;
  if (now) {
    mi32_DeferredPause = 0;
    PauseApply(static_cast<uint32_t>(mode));
  } else {
    mi32_DeferredPause = (mode != 0 ? 1 : 0) + 1;
  }
}

void WorldManager::UnPauseApply(int32_t, int32_t mode, int32_t, int32_t now) {
  mi32_DeferredPause = 0;
  if (now) {
    mi32_DeferredUnpause = 0;
    UnpauseApply(static_cast<uint32_t>(mode));
  } else {
    mi32_DeferredUnpause = (mode != 0 ? 1 : 0) + 1;
  }
}

WorldVariables* WorldVariables::Get() { return WorldManager::Get(); }

bool WorldVariables::RegisterVariable(void* owner, uint32_t* variable, uint32_t key, void* target) {
  if (mu32_VariableCount >= kMaxRegisteredVariables) return false;
  ma_Variables[mu32_VariableCount++] = RegisteredVariable{owner, variable, key, target};
  return true;
}

bool WorldVariables::UnregisterVariable(void* owner, const uint32_t* variable, uint32_t key, void* target) {
  for (uint32_t i = 0; i < mu32_VariableCount; ++i) {
    const RegisteredVariable& v = ma_Variables[i];
    if (v.mp_Owner == owner && v.mpu32_Variable == variable && v.mu32_Key == key && v.mp_Target == target) {
      ma_Variables[i] = ma_Variables[--mu32_VariableCount];
      return true;
    }
  }
  return false;
}

void WorldVariables::UnregisterVariablesOf(uint32_t key, void* object) {
  uint32_t i = 0;
  while (i < mu32_VariableCount) {
    RegisteredVariable& v = ma_Variables[i];
    const bool targetDies = v.mu32_Key == key && v.mp_Target == object;
    if (targetDies && v.mpu32_Variable) *v.mpu32_Variable = 0;
    if (targetDies || v.mp_Owner == object) {
      v = ma_Variables[--mu32_VariableCount];
      continue;  // the moved record is examined at the same place
    }
    ++i;
  }
}

bool WorldVariables::PostDeferredCall(const DeferredCall* record) { return m_DeferredCalls.Push(record); }

void WorldVariables::CancelDeferredCalls(DeferredCallTarget* target) { m_DeferredCalls.CancelTarget(target); }

void WorldVariables::FlushDeferredCalls() {
  renderer::FrameInterface* render = renderer::g_pFrame.Get();
  if (render) render->Lock();
  m_DeferredCalls.ExecuteAll();
  if (render) render->Unlock();
  m_DeferredCalls.Reset(false);
}

bool WorldManager::AddOverlapManager(storage::OverlapManager* manager) {
  if (!manager || mu32_OverlapManagerCount >= kMaxOverlapManagers) return false;
  map_OverlapManagers[mu32_OverlapManagerCount++] = manager;
  return true;
}

void WorldManager::RemoveOverlapManager(storage::OverlapManager* manager) {
  for (uint32_t i = 0; i < mu32_OverlapManagerCount; ++i)
    if (map_OverlapManagers[i] == manager) {
      for (uint32_t j = i + 1; j < mu32_OverlapManagerCount; ++j) map_OverlapManagers[j - 1] = map_OverlapManagers[j];
      --mu32_OverlapManagerCount;
      return;
    }
}

namespace world {
com::ClassDescriptor g_WorldManagerDescriptor = com::MakeDescriptor<WorldManager>("WorldManager");
}

com::ClassDescriptor* WorldManager::GetClassDescriptor() const { return &world::g_WorldManagerDescriptor; }

void WorldManager::SetLanguages() {
  // No install language reaches the engine on this platform: 0 stands for it.
  languages::InitLanguages(0, tarskutils::g_DisplaySettings.mi32_TextLanguage,
                           tarskutils::g_DisplaySettings.mi32_VoiceLanguage);
}
void WorldManager::SetVoiceLanguage(int32_t language) { languages::SetVoiceLanguage(language); }
void WorldManager::SetTextLanguage(int32_t language) { languages::SetTextLanguage(language); }
int32_t WorldManager::GetTextLanguage() { return languages::GetTextLanguage(); }
int32_t WorldManager::GetVoiceLanguage() { return languages::GetVoiceLanguage(); }

namespace {

ModifierKindFactoryOf<Modifier_GRP> g_GroupFactory;
ModifierKindFactoryOf<Modifier_NET> g_NetworkFactory;
ModifierKindFactoryOf<Modifier_TXT> g_TextFactory;

}  // namespace

void WorldManager::RegisterModifierKinds() {
  WorldKinds_InstallDefaults();
  // The object modifiers' group kind (with its script library) wins over
  // the world's plain one.
  ModifierKindRegistry::SetDefaultFactory(Modifier_GRP::kKind, &g_GroupFactory);
  // The object modifiers' network kind (with its reader and library) wins
  // over the world's plain graph.
  ModifierKindRegistry::SetDefaultFactory(Modifier_NET::kKind, &g_NetworkFactory);
  ModifierKindRegistry::SetFactory(Modifier_TXT::kKind, &g_TextFactory);
  ModifierKindRegistry::RegisterAll();
}

void WorldManager::FreeModifierKinds() {
  ModifierKindRegistry::Shutdown();
  WorldKinds_RemoveDefaults();
  ModifierKindRegistry::SetFactory(Modifier_TXT::kKind, nullptr);
  ModifierKindRegistry::SetDefaultFactory(Modifier_GRP::kKind, nullptr);
  ModifierKindRegistry::SetDefaultFactory(Modifier_NET::kKind, nullptr);
}

bool WorldManager::CreateEnvironmentSettings() {
  if (mp_Environment) return true;
  auto manager = std::make_unique<EnvironmentManager>();
  // Without the renderer's environment there is nothing to blend: the views
  // then carry no settings of the world's.
  if (!manager->IsValid()) return true;
  mp_Environment = std::move(manager);
  EnvironmentManager::SetCurrent(mp_Environment.get());
  return true;
}

void WorldManager::DestroyEnvironmentSettings() { mp_Environment.reset(); }

Gao* WorldManager::ResolveGaoKey(big::Key key) {
  loa::Interface* loader = loa::g_pInterface;
  if (key == big::InvalidKey || loader == nullptr) return nullptr;
  if (void* loaded = loader->GetObject(key)) return static_cast<Gao*>(loaded);
  // A world object's key that is not loaded yet gets a placeholder: the
  // load fills it later, and until then scripts hold a stable address.
  WorldManager* world = WorldManager::Get();
  if (world == nullptr || (key >> 24) != Gao::kPlaceholderKeyByte) return nullptr;
  Gao* placeholder = new Gao;
  placeholder->InitAsPlaceholder(key);
  loader->Register(key, placeholder);
  world->AddPlaceholder(placeholder);
  return static_cast<Gao*>(loader->GetObject(key));
}
