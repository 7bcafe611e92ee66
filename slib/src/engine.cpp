/*
 * Creates, steps and tears down the sound engine behind the global g_Engine, along with the helper
 * objects it owns. CreateEngine builds and starts it, ApplySoundSettings carries g_Settings into
 * it, and DestroyEngine shuts it down before deletion. In between, EarlyUpdate and Update drive
 * each frame, but only while m_Started is set. Voices, buses, the mixer and the variables file
 * depend on one another, so the order of steps matters when they are reloaded or released.
 * g_EngineFlags can turn most of this off.
 */
#include "slib/engine.h"


#include "kernel/big/preloader.h"
#include "kernel/mem/new.h"
#include "kernel/time/timer.h"
#include "slib/auxbus.h"
#include "slib/activeinserts.h"
#include "slib/clustermanager.h"
#include "slib/deferredrelease.h"
#include "slib/enginexaudio2.h"
#include "slib/mixdescriptors.h"
#include "slib/mixer.h"
#include "slib/ai.h"
#include "slib/soundsourcemanager.h"
#include "slib/playinggroups.h"
#include "slib/prefetchcache.h"
#include "slib/settings.h"
#include "slib/snfocclusion.h"
#include "slib/soundheaders.h"
#include "slib/speakerlayouts.h"
#include "slib/sounddescriptor.h"
#include "slib/waveplayer.h"

namespace slib {

uint32_t g_EngineFlags = 0;
Engine* g_Engine = nullptr;

namespace {
// The low four bits of m_State hold the phase; the updates leave the other bits alone.
constexpr uint32_t kPhaseMask = 0xF;
// Pause flags that a world switch ends; 0x10 and above stay.
constexpr uint32_t kWorldPauseFlags = 0x2 | 0x4 | 0x8;
}  // namespace

// Bits are only added, and running without an engine implies running without data. kFlagNoEngine
// has to be set before CreateEngine to keep it from calling Start.
void SetEngineFlags(uint32_t bits) {
  g_EngineFlags |= bits;
  if (g_EngineFlags & kFlagNoEngine) g_EngineFlags |= kFlagNoData;
}

Engine::~Engine() { ReleaseResources(); }

uint32_t Engine::GetErrorText(char*, uint32_t) { return 0; }

void Engine::CreateSubsystems() {
  ResetGlobalParams();
  CreateObjectTables();
  DeferredReleaseList::Create();
  if (!m_pSpeakerLayouts) {
    m_pSpeakerLayouts = mem::New<SpeakerLayouts>();
    // Layouts that fail to initialise are dropped, so code using m_pSpeakerLayouts must accept
    // null, as Update does.
    if (m_pSpeakerLayouts && !m_pSpeakerLayouts->Init()) {
      mem::Delete(m_pSpeakerLayouts);
      m_pSpeakerLayouts = nullptr;
    }
  }
  if (!m_pSoundHeaders) m_pSoundHeaders = mem::New<SoundHeaders>();
  if (!m_pActiveInserts) m_pActiveInserts = mem::New<ActiveInserts>();
  if (!m_pPrefetchCache) m_pPrefetchCache = mem::New<EnginePrefetchCache>();
  CreateDescriptorRegistry();
}

// Pointers are set to null as their objects go, so a later CreateSubsystems builds them afresh.
void Engine::ReleaseResources() {
  ReleaseObjectTables();
  // The buses give their voices back while the device is still there.
  DeleteAuxBuses();
  m_SwitchTable.Clear();
  // The registry freed the file with every other descriptor.
  m_pVariablesFile = nullptr;
  // Forgetting the key makes the next RequestVariablesFile load again even if it names the same
  // file.
  m_VariablesFileKey = big::InvalidKey;
  mem::Delete(m_pClusterManager);
  m_pClusterManager = nullptr;
  mem::Delete(m_pPrefetchCache);
  m_pPrefetchCache = nullptr;
  mem::Delete(m_pSoundHeaders);
  m_pSoundHeaders = nullptr;
  mem::Delete(m_pActiveInserts);
  m_pActiveInserts = nullptr;
  mem::Delete(m_pSpeakerLayouts);
  m_pSpeakerLayouts = nullptr;
  DeferredReleaseList::Destroy();
}

void Engine::EarlyUpdate(uint32_t phase) {
  if (!m_Started) return;
  // Swaps only the phase bits: a state of 0x35 with phase 2 becomes 0x32.
  m_State = (m_State & ~kPhaseMask) | (phase & kPhaseMask);
  RunEarlyStep();
}

// Keeps two times apart: m_WallFrameTime is measured from the clock, while m_FrameTime is the step
// the caller passes, which may be zero.
void Engine::Update(uint32_t phase, float step) {
  if (!m_Started) return;
  // Wall-clock time since the previous late update, from the engine clock
  // (whose counter tests can replace); the first one takes a 60 Hz frame.
  const double now = TIM_GetTimeDouble();
  if (m_FirstUpdate) {
    m_FirstUpdate = false;
    m_WallFrameTime = 0.016666668f;
  } else {
    m_WallFrameTime = static_cast<float>(now - m_PreviousClock);
  }
  m_PreviousClock = now;
  m_FrameTime = step;
  // A step of 0.02 gives 50, while one below 1e-9 gives 1 instead of dividing by zero.
  m_InverseFrameTime = m_FrameTime - 1e-9f >= 0.0f ? 1.0f / m_FrameTime : 1.0f;
  m_State = (m_State & ~kPhaseMask) | (phase & kPhaseMask);
  if (m_pSpeakerLayouts) m_pSpeakerLayouts->UpdateOutputs();
  if (m_pClusterManager) m_pClusterManager->Update(this);
  if (m_pSourceManager) m_pSourceManager->Update(this);
  RunLateStep();
  if (m_pPrefetchCache) m_pPrefetchCache->Step();
  PurgeFinished(false);
  if (DeferredReleaseList* list = DeferredReleaseList::Get()) list->Step();
}

void Engine::ResetForWorldSwitch() {
  if (g_EngineFlags & kFlagNoEngine) return;
  // Pause flags of 0x16 become 0x10.
  m_PauseFlags &= ~kWorldPauseFlags;
  if (m_pPrefetchCache) m_pPrefetchCache->PurgeForWorldSwitch();
  if (m_pMixer) m_pMixer->ForgetAllMicroObjects();
  if (m_pPlayingGroups) m_pPlayingGroups->ClearMembers();
  m_SwitchTable.ClearKeepFile();
}

// Detaches the switch table before unloading, so it does not keep a pointer to a released file.
// The new pointer is filled through the addresses given to RequestDescriptor, so TakeVariablesFile
// must run once the request has been processed. An invalid key only unloads.
void Engine::RequestVariablesFile(big::Key key) {
  if (key == m_VariablesFileKey) return;
  m_SwitchTable.SetFile(nullptr);
  if (m_pVariablesFile) UnloadDescriptor(m_pVariablesFile);
  m_pVariablesFile = nullptr;
  m_VariablesFileKey = key;
  if (key != big::InvalidKey) RequestDescriptor(&m_VariablesFileKey, reinterpret_cast<void**>(&m_pVariablesFile), 8);
}

void Engine::TakeVariablesFile() {
  // Without a key the table keeps what it was given by hand.
  if (m_VariablesFileKey == big::InvalidKey) return;
  SoundDescriptor* file = m_pVariablesFile;
  // The kind is checked before the cast; a file that is absent or of another kind gives the table
  // null.
  SwitchSetDescriptor* variables =
      file && file->GetKind() == SwitchSetDescriptor::kKind ? static_cast<SwitchSetDescriptor*>(file) : nullptr;
  if (variables != m_SwitchTable.GetFile()) m_SwitchTable.SetFile(variables);
}

// An existing manager takes the new values; otherwise one is created only if the clustering option
// is set. Clearing the option later does not delete the manager here.
void Engine::ApplyClusteringSettings() {
  const Settings& s = g_Settings;
  if (m_pClusterManager) {
    m_pClusterManager->ApplySettings(s.m_ClusteringMinimumLifetime, s.m_ClusteringMaxWeightForGroupingSource,
                                     s.m_ClusteringMaxDistanceToCamera, s.m_ClusteringAngleDistanceProportion,
                                     s.m_ClusteringGainPerElement);
    return;
  }
  if (m_ProjectOptions & kOptionClustering)
    m_pClusterManager = mem::New<ClusterManager>(
        s.m_ClusteringMinimumLifetime, s.m_ClusteringMaxWeightForGroupingSource, s.m_ClusteringMaxDistanceToCamera,
        s.m_ClusteringAngleDistanceProportion, s.m_ClusteringGainPerElement);
}

// The fifth bus lives outside the array under its own index. Null means an unknown index or a bus
// not created yet, so callers must test for it.
AuxBus* Engine::GetAuxBus(uint32_t index) const {
  if (index < kAuxBusCount) return m_pAuxBuses[index];
  return index == kFifthBusIndex ? m_pFifthBus : nullptr;
}

void Engine::RouteWavePlayers(bool toBuses) {
  const ObjectTable& table = GetTable(kTable512);
  for (uint32_t i = 0; i < table.count; ++i) {
    SoundObject* o = table.items[i];
    // Slots may be empty or hold destroyed objects, and the descriptor's kind is what justifies
    // the cast to WavePlayer.
    if (o && o->m_State != SoundObject::kDestroyed && o->m_pDescriptor &&
        o->m_pDescriptor->GetKind() == WaveDescriptor::kKind)
      static_cast<WavePlayer*>(o)->RouteToBuses(this, toBuses);
  }
}

// Reuses bus objects that exist and creates the ones that do not. With initialise false, wave
// players stay off the buses until a later call with true.
void Engine::ResetAuxBuses(bool initialise) {
  // Playing voices leave the bus voices before these go, and follow the
  // new ones once they exist.
  RouteWavePlayers(false);
  for (uint32_t i = 0; i < kAuxBusCount; ++i) {
    if (m_pAuxBuses[i])
      m_pAuxBuses[i]->Release();
    else
      m_pAuxBuses[i] = CreateAuxBus();
  }
  if (!initialise) return;
  for (uint32_t i = 0; i < kAuxBusCount; ++i)
    if (m_pAuxBuses[i]) m_pAuxBuses[i]->Init(this, static_cast<int32_t>(i));
  RouteWavePlayers(true);
}

bool Engine::NeedsFifthBus() const {
  if (g_EngineFlags & kFlagFifthBus) return true;
  const MixDescriptor* scene = m_pMixer ? m_pMixer->GetSceneMix() : nullptr;
  return scene && scene->FindEffectInsert();
}

// Each bus is released before it is deleted, and its slot is cleared through the reference.
void Engine::DeleteAuxBuses() {
  for (AuxBus*& bus : m_pAuxBuses) {
    if (bus) bus->Release();
    mem::Delete(bus);
    bus = nullptr;
  }
  if (m_pFifthBus) m_pFifthBus->Release();
  mem::Delete(m_pFifthBus);
  m_pFifthBus = nullptr;
}

void Engine::ReloadMixer() {
  if (!m_pMixer) return;
  // The configuration loads first because NeedsFifthBus looks at the scene mix that comes with it.
  m_pMixer->LoadConfiguration();
  ResetAuxBuses(true);
  if (NeedsFifthBus()) {
    // ResetAuxBuses does not cover the fifth bus: one that is still needed stays as it is, and
    // only a new one is initialised.
    if (!m_pFifthBus) {
      m_pFifthBus = CreateAuxBus();
      if (m_pFifthBus) m_pFifthBus->Init(this, static_cast<int32_t>(kFifthBusIndex));
    }
  } else if (m_pFifthBus) {
    m_pFifthBus->Release();
    mem::Delete(m_pFifthBus);
    m_pFifthBus = nullptr;
  }
  m_pMixer->BeginFrame(this);
  m_pMixer->EndFrame(this);
}

// With kFlagNoEngine the object still exists but is not started, so a non-null g_Engine does not
// mean a running engine.
void CreateEngine(uint32_t requestedChannels) {
  if (g_Engine) return;
  g_Engine = mem::New<EngineXAudio2>();
  if (g_Engine && !(g_EngineFlags & kFlagNoEngine)) g_Engine->Start(requestedChannels);
}

Engine* GetEngine(Engine* engine) { return engine && engine->GetKind() != Engine::kKindNone ? engine : nullptr; }

void DestroyEngine() {
  if (!g_Engine) return;
  // Shutdown comes before deletion, while the derived engine object is still whole.
  g_Engine->Shutdown();
  mem::Delete(g_Engine);
  g_Engine = nullptr;
}

// Compares before the costly steps, so applying unchanged settings does not reload the mixer, the
// playing groups or the stream table.
void ApplySoundSettings() {
  Engine* engine = g_Engine;
  if (!engine || (g_EngineFlags & kFlagNoEngine)) return;
  const Settings& s = g_Settings;
  engine->m_Rolloff = s.m_Rolloff;
  engine->m_Doppler = s.m_Doppler;
  engine->m_Surround = s.m_Surround;
  engine->m_MicAccMax = s.m_MicAccMax;
  engine->m_VirtualizationTime = s.m_VirtualizationTime;
  engine->m_EmulationThreshold = s.m_EmulationThreshold;
  engine->m_UrgentFadeOutFrames = s.m_UrgentFadeOutFrames;
  engine->m_FilterResonanceFactor = s.m_FilterResonanceFactor;
  if (Mixer* mixer = engine->GetMixer())
    if (mixer->GetSceneMixKey() != s.m_SceneMix || mixer->GetMicroConfigKey() != s.m_MicroConfig) {
      mixer->SetKeys(s.m_SceneMix, s.m_MicroConfig);
      engine->ReloadMixer();
    }
  if (PlayingGroupTable* groups = engine->GetPlayingGroups())
    if (groups->GetKey() != s.m_Category) groups->Load(s.m_Category);
  const uint32_t options = static_cast<uint32_t>(s.m_ProjectOptions) & Engine::kProjectOptionsMask;
  // Must be stored before ApplyClusteringSettings, which reads m_ProjectOptions to decide whether
  // to create the manager.
  if (options != engine->m_ProjectOptions) engine->m_ProjectOptions = options;
  engine->ApplyClusteringSettings();
  if (static_cast<uint32_t>(s.m_MaxStreams) != engine->m_MaxStreams) {
    engine->m_MaxStreams = static_cast<uint32_t>(s.m_MaxStreams);
    engine->m_StreamTableResize = 1;
    engine->ResizeStreamTable();
  }
  if (static_cast<uint32_t>(s.m_TotalMemory) != engine->m_MemoryBudget)
    engine->m_MemoryBudget = static_cast<uint32_t>(s.m_TotalMemory);
  if (SpeakerLayouts* layouts = engine->GetSpeakerLayouts()) layouts->SetSwitchCurve(s.m_AutoSwitchCurveKey);
  if (SoundPrefetchCache* cache = engine->GetPrefetchCache()) cache->SetBudget(static_cast<uint32_t>(s.m_PrefetchMemory));
  engine->RequestVariablesFile(s.m_SoundVariablesFile);
  // The occlusion settings go to the occlusion service when it is there.
  int32_t occlusionValue = s.m_OcclusionInitFreq;
  // The hook receives the address of a local that is reused for the next setting, so it has to
  // read the value during the call.
  if (OcclusionHook* hook = g_pOcclusionHook) hook->Setting(0, &occlusionValue);
  occlusionValue = s.m_OcclusionInitUpdatePeriod;
  if (OcclusionHook* hook = g_pOcclusionHook) hook->Setting(2, &occlusionValue);
  // The requests above load at once.
  if (loa::Interface* preloader = loa::g_pInterface) preloader->ProcessRequests();
  // Has to follow ProcessRequests, since the request made above fills m_pVariablesFile only when
  // it is processed.
  engine->TakeVariablesFile();
  if (SoundSourceManager* sources = engine->GetSourceManager()) sources->LoadConfig(s.m_PropagationConfigFile);
}

}  // namespace slib
