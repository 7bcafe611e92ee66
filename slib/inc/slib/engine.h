#pragma once
// The sound engine: one object, created during application start-up,
// advanced twice per engine frame and destroyed at shutdown. slib::Engine
// holds what does not touch the audio device; its one platform class,
// slib::EngineXAudio2, adds the device, the initialisation and streaming
// threads and the start, shutdown and restart steps.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/container/dynarray.h"
#include "slib/prefetchcache.h"
#include "slib/switchvariables.h"

class Gao;

namespace trace {
class ChannelLog;
}

namespace xaudio2 {
class IXAudio2;
class IXAudio2MasteringVoice;
}

namespace slib {

class ActiveInserts;
class AuxBus;
class ClusterManager;
class Mixer;
class SoundDescriptor;
class SoundHeaders;
class SoundObject;
class SoundPrefetchCache;
class SoundSourceManager;
class PlayingGroupTable;
class StreamTable;
class PlayListRegistry;
class SpeakerLayouts;
class SwitchSetDescriptor;

// A fixed array of object pointers that the frame walks in priority order.
struct ObjectTable {
  static constexpr uint32_t kMaxCapacity = 512;
  uint32_t capacity = 0;
  uint32_t count = 0;
  SoundObject* items[kMaxCapacity] = {};
};

// Table indices: every kind's objects go to the 512-entry table except
// kinds 7, 5 and 6.
enum TableIndex : uint32_t { kTable512 = 0, kTable128 = 1, kTable64 = 2, kTable32 = 3, kTableCount = 4 };
TableIndex TableOfKind(uint32_t kind);

// Bits of the flags of CreateSound.
inline constexpr uint32_t kCreateLoop = 0x1;
inline constexpr uint32_t kCreateKeep = 0x2;  // not released when finished
inline constexpr uint32_t kCreateRandomStart = 0x8;
inline constexpr uint32_t kCreateNoApply = 0x20;  // the play request waits for the frame
inline constexpr uint32_t kCreateNoPause = 0x40;
inline constexpr uint32_t kCreateMusic = 0x40000000;

// Option bits of g_EngineFlags, set by the option parser before the
// engine is created.
inline constexpr uint32_t kFlagNoEngine = 0x1;    // created, never started
inline constexpr uint32_t kFlagNoData = 0x2;
inline constexpr uint32_t kFlagDebugLog = 0x4;    // the device's debug engine
inline constexpr uint32_t kFlagDebugBreak = 0x8;  // and its debug configuration
inline constexpr uint32_t kFlagStub = 0x10;
inline constexpr uint32_t kFlagConsoleDsp = 0x20;
inline constexpr uint32_t kFlagFifthBus = 0x40;

extern uint32_t g_EngineFlags;
// ORs bits into the flags; "no engine" implies "no data".
void SetEngineFlags(uint32_t bits);

// The interface of the engine's frame and life steps.
class EngineControl {
 public:
  virtual ~EngineControl() = default;
  // The late frame update of a frame step seconds long.
  virtual void Update(uint32_t phase, float step) = 0;
  // 1 started, 0 failed.
  virtual uint32_t Start(uint32_t requestedChannels) = 0;
  virtual void Shutdown() = 0;
  virtual void ResizeStreamTable() = 0;
  virtual void Reserved5() {}
  virtual void WakeStreamingThread() = 0;
};

class Engine : public EngineControl, public DescriptorLookup {
 public:
  // Kind word that slib::GetEngine treats as no engine.
  static constexpr uint32_t kKindNone = 5;

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() override;

  // The audio device; null for the base.
  virtual xaudio2::IXAudio2* GetXAudio2() { return nullptr; }
  virtual xaudio2::IXAudio2MasteringVoice* GetMasteringVoice() { return nullptr; }
  // A new aux bus of the platform (not yet initialised); null for the base.
  virtual AuxBus* CreateAuxBus() { return nullptr; }
  // Copies the start error's message (bounded, terminated); 0 and nothing
  // written when there is none.
  virtual uint32_t GetErrorText(char* buffer, uint32_t size);
  virtual uint32_t GetCriticalErrorCount() { return 0; }
  // Channels of the output device (2 without one).
  virtual uint32_t GetOutputChannelCount() const { return 2; }

  // The base late update.
  void Update(uint32_t phase, float step) override;
  void ResizeStreamTable() override { m_StreamTableResize = 0; }
  void WakeStreamingThread() override {}

  // Frame and world entry points (main thread).
  void EarlyUpdate(uint32_t phase);
  void ResetForWorldSwitch();

  bool IsStarted() const { return m_Started != 0; }
  uint32_t GetKind() const { return m_Kind; }
  uint32_t GetState() const { return m_State; }
  uint32_t GetPauseFlags() const { return m_PauseFlags; }
  float GetFrameTime() const { return m_FrameTime; }
  float GetInverseFrameTime() const { return m_InverseFrameTime; }
  float GetWallFrameTime() const { return m_WallFrameTime; }
  SpeakerLayouts* GetSpeakerLayouts() const { return m_pSpeakerLayouts; }
  SoundHeaders* GetSoundHeaders() const { return m_pSoundHeaders; }
  ActiveInserts* GetActiveInserts() const { return m_pActiveInserts; }
  SoundPrefetchCache* GetPrefetchCache() const { return m_pPrefetchCache; }
  // The streamed players the streaming thread refills; null while the
  // thread is not running.
  StreamTable* GetStreamTable() const { return m_pStreamTable; }
  PlayListRegistry* GetPlayListRegistry() const { return m_pPlayListRegistry; }
  Mixer* GetMixer() const { return m_pMixer; }
  // The log the library's complaints go to (null: none); set by the
  // sound services that made the engine.
  trace::ChannelLog* GetChannelLog() const { return m_pChannelLog; }
  void SetChannelLog(trace::ChannelLog* log) { m_pChannelLog = log; }
  // Apparent positions and cut-offs of propagated sounds.
  SoundSourceManager* GetSourceManager() const { return m_pSourceManager; }
  // The loaded switch variables (a kind-8 descriptor, not owned here);
  // null while none is loaded.
  // The playing groups of the "SND_Category" resource.
  PlayingGroupTable* GetPlayingGroups() const { return m_pPlayingGroups; }
  SwitchSetDescriptor* GetSwitchVariables() const { return m_SwitchTable.GetFile(); }
  void SetSwitchVariables(SwitchSetDescriptor* variables) { m_SwitchTable.SetFile(variables); }
  // The values of the switch variables of the loaded file.
  SwitchVariableTable* GetSwitchTable() { return &m_SwitchTable; }
  // The clustering settings and reference micro; null unless the project
  // options switch source clustering on (0x80).
  ClusterManager* GetClusterManager() const { return m_pClusterManager; }
  static constexpr uint32_t kOptionClustering = 0x80;
  // Creates the cluster manager, or gives it the settings again.
  void ApplyClusteringSettings();
  // Asks for the variables file of the key when it changed (the previous
  // one is let go); the switch table takes it once loaded.
  void RequestVariablesFile(big::Key key);
  void TakeVariablesFile();
  // Loads the mixer's configuration again, gives the four aux buses (and
  // the fifth when it is needed) new voices and runs one mixer frame.
  void ReloadMixer();
  // The fifth bus is kept when the engine flags ask for it or the scene
  // mix holds a group effect insert.
  bool NeedsFifthBus() const;
  // Buses 0-3 for indices below 4, the fifth bus for index 5, else null.
  AuxBus* GetAuxBus(uint32_t index) const;
  static constexpr uint32_t kAuxBusCount = 4;
  static constexpr uint32_t kFifthBusIndex = 5;
  // Releases the voices of the four buses (creating the missing ones), then
  // with initialise, gives each a voice again.
  // Playing wave players follow: they send to no bus while the voices
  // are remade, then to the new ones.
  void ResetAuxBuses(bool initialise);
  // Every wave player with a voice sends to the bus voices there are now
  // (toBuses) or to the mastering voice only.
  void RouteWavePlayers(bool toBuses);
  // Calls every existing bus (the fifth included).
  template <class F>
  void ForEachAuxBus(F f) const {
    for (AuxBus* bus : m_pAuxBuses)
      if (bus) f(bus);
    if (m_pFifthBus) f(m_pFifthBus);
  }

  // Values applied from the sound settings.
  float m_Rolloff = 1.0f;
  float m_Doppler = 1.0f;
  float m_Surround = 1.0f;
  float m_MicAccMax = 10.0f;
  float m_VirtualizationTime = 1.0f;
  int32_t m_EmulationThreshold = -9000;
  int32_t m_UrgentFadeOutFrames = 4;
  float m_FilterResonanceFactor = 1.0f;
  uint32_t m_CreationFlags = 0;
  uint32_t m_ProjectOptions = 0;  // masked with kProjectOptionsMask
  uint32_t m_StreamTableResize = 0;
  uint32_t m_MaxStreams = 8;
  uint32_t m_MemoryBudget = 0xA00000;

  static constexpr uint32_t kProjectOptionsMask = 0x1C1;

  // Pause flags set by the world's events; selection 0 pauses every
  // object, else only objects whose flags share a bit with it.
  void SetPauseFlag(uint32_t flags, uint32_t selection);
  void ClearPauseFlag(uint32_t flags, uint32_t selection);
  void SetPausedOwner(Gao* owner) { m_pPausedOwner = owner; }
  Gao* GetPausedOwner() const { return m_pPausedOwner; }
  // True for the paused owner's sounds, which the owner pause (0x2)
  // spares, unless that object's flag 0x40 takes it out of the test.
  bool SparedByOwnerPause(const Gao* owner) const;

  // Pause levels 0 to 2 (marker 4 << level): without fade curves a level
  // pauses at once after its fade-out second and resumes at once.
  void StartPauseLevel(uint32_t level);
  void EndPauseLevel(uint32_t level);
  void AdvancePauseFades();
  int32_t GetPauseAttenuation(uint32_t level) const { return m_PauseLevels[level < 3 ? level : 0].attenuation; }

  // Sound objects and their tables.
  SoundObject* CreateSound(SoundDescriptor* descriptor, uint32_t flags, uint32_t startParameter,
                           void (*callback)(SoundObject*, void*), void* userData, Gao* owner);
  bool IsValidSound(const SoundObject* object) const;
  void Register(SoundObject* object);
  void MarkPriorityOrderDirty() { m_Resort = true; }
  void PushFinished(SoundObject* object);
  // Frees the finished objects whose CanRelease allows it. With repeat,
  // walks again (yielding between walks) while any is left, and gives up
  // with a logged error after kPurgeWalkLimit walks: false then.
  bool PurgeFinished(bool repeat);
  // Destroys every object and purges with repeat; false when some object
  // never allowed its release (it is then forgotten, not freed).
  bool ReleaseAll();
  const ObjectTable& GetTable(uint32_t index) const { return m_Tables[index]; }
  uint32_t GetFinishedCount() const { return m_FinishedCount; }
  static constexpr uint32_t kFinishedCapacity = 736;
  static constexpr uint32_t kPurgeWalkLimit = 2000;  // about two seconds of 1 ms yields

  // The descriptors the engine makes for itself (kinds 4 and 12).
  SoundDescriptor* GetDefaultDescriptor(uint32_t kind) const;

  // The registry of loaded descriptors, by key. Registering sets the
  // prepared bit, except for kind 10, which waits in the to-prepare list.
  void RegisterDescriptor(SoundDescriptor* descriptor);
  SoundDescriptor* FindDescriptor(big::Key key) override;
  uint32_t GetDescriptorCount() const { return m_Descriptors.GetCount(); }
  uint32_t GetToPrepareCount() const { return m_ToPrepare.GetCount(); }
  // Resolves every registered descriptor not resolved yet.
  void RefreshDescriptors();
  // Loads the persistent prefetch set, then prepares the listed kind-10
  // descriptors (stopping early when the preloader stops) and empties
  // the list.
  void PrepareStreamDescriptors();
  // When the preloader dropped the last reference: the descriptor leaves
  // the registry, every object made from it is destroyed and freed, and
  // the descriptor is released and deleted. False when an object made
  // from it never allowed its release (the descriptor is then kept).
  bool UnloadDescriptor(SoundDescriptor* descriptor);

  // Memory figures: 0 total budget, 1 prefetch budget, 2 prefetch bytes
  // in use, 3 total budget minus those; other: 0. Setting takes 0 and 1.
  uint32_t GetMemory(uint32_t what) const;
  void SetMemory(uint32_t what, uint32_t value);

  // State bit set while a descriptor is created from inside a nested
  // preloader callback.
  static constexpr uint32_t kStateNestedLoad = 0x200000;
  void SetStateBits(uint32_t bits, bool on) { m_State = on ? (m_State | bits) : (m_State & ~bits); }

  // Owner table: world objects that sounds refer to, with a count each.
  void AddOwnerReference(Gao* object);
  void ReleaseOwnerReference(Gao* object);
  uint32_t GetOwnerReferences(Gao* object) const;
  // Owner events 14 (removed) to 18 of the world (the value is not used);
  // nothing for an object no sound refers to.
  void OnOwnerEvent(uint32_t kind, Gao* object, uint32_t value);

  // The voices granted to players; a refused grant leaves the object
  // without a voice.
  uint32_t m_VoicesUsed = 0;
  uint32_t m_PolyphonyThreshold = 96;

 protected:
  // Empties and creates the sub-objects of the engine; always succeeds
  // (a sub-object that cannot be allocated stays absent).
  void CreateSubsystems();
  void ReleaseResources();
  void DeleteAuxBuses();

  AuxBus* m_pAuxBuses[kAuxBusCount] = {};
  AuxBus* m_pFifthBus = nullptr;

  uint32_t m_Started = 0;
  uint32_t m_Kind = 0;
  // Bits 0-3: the phase of the last update call.
  uint32_t m_State = 0;
  uint32_t m_PauseFlags = 0;
  Gao* m_pPausedOwner = nullptr;

  struct PauseLevel {
    bool fadeIn = false;
    bool fadeOut = false;
    float time = 0.0f;
    int32_t attenuation = 0;
  };
  PauseLevel m_PauseLevels[3];

  void OnOwnerRemoved(Gao* object);
  void BeginPauseFade(uint32_t level, bool fadeOut);
  void CreateObjectTables();
  void ReleaseObjectTables();
  void RunEarlyStep();
  void RunLateStep();
  void CommitTable(TableIndex table);
  void UpdateTable(TableIndex table, float now);
  // Visits every object of the tables in the order 512, 32, 64, 128.
  template <class F>
  void ForEachObject(F f);

  ObjectTable m_Tables[kTableCount];
  SoundObject* m_Finished[kFinishedCapacity] = {};
  uint32_t m_FinishedCount = 0;
  bool m_Resort = false;
  SoundDescriptor* m_pBlankDescriptor = nullptr;
  SoundDescriptor* m_pEmulationDescriptor = nullptr;
  // Keyed by the world object's address (64-bit keys), payload the count.
  SortedDynArray m_Owners;
  // Keyed by the descriptor's key, payload the descriptor pointer.
  SortedDynArray m_Descriptors;
  // Kind-10 descriptors still to be prepared (pointers).
  DynArray m_ToPrepare;
  // Set while the registry frees what is left at shutdown.
  bool m_ReleasingRegistry = false;
  void CreateDescriptorRegistry();
  void ReleaseDescriptorRegistry(bool objectsReleased);

  SpeakerLayouts* m_pSpeakerLayouts = nullptr;
  SoundHeaders* m_pSoundHeaders = nullptr;
  ActiveInserts* m_pActiveInserts = nullptr;
  SoundPrefetchCache* m_pPrefetchCache = nullptr;
  StreamTable* m_pStreamTable = nullptr;
  PlayListRegistry* m_pPlayListRegistry = nullptr;
  Mixer* m_pMixer = nullptr;
  trace::ChannelLog* m_pChannelLog = nullptr;
  SoundSourceManager* m_pSourceManager = nullptr;
  SwitchVariableTable m_SwitchTable;
  // The variables file named by the settings, filled by the preloader.
  big::Key m_VariablesFileKey = big::InvalidKey;
  SoundDescriptor* m_pVariablesFile = nullptr;
  ClusterManager* m_pClusterManager = nullptr;
  PlayingGroupTable* m_pPlayingGroups = nullptr;

  float m_FrameTime = 1.0f / 60.0f;
  float m_InverseFrameTime = 60.0f;
  float m_WallFrameTime = 1.0f / 60.0f;
  bool m_FirstUpdate = true;
  double m_PreviousClock = 0.0;
};

extern Engine* g_Engine;

// Creates the engine object and, unless kFlagNoEngine is set, starts it.
// The caller then looks at g_Engine and its started flag.
void CreateEngine(uint32_t requestedChannels);
// The engine, or null when its kind word says none.
Engine* GetEngine(Engine* engine);
// Shuts the engine down and deletes it.
void DestroyEngine();
// Copies the read settings into the engine and its sub-objects; reloads
// only what changed. Nothing with kFlagNoEngine.
void ApplySoundSettings();

// Asks the preloader for the descriptor of the key held at keyHolder; the
// loader callback creates, reads, prepares (resident wave files) and
// registers it, and the preloader stores it (or null) at out. High
// priority except for kind 10. The nested form is for requests made
// while another descriptor is being read: its descriptors are marked
// localised (flag 0x4000).
void RequestDescriptor(const big::Key* keyHolder, void** out, uint32_t kind);
// The loader callback behind RequestDescriptor, for callers that queue the
// request themselves: the request's user argument is the descriptor kind.
void* DescriptorLoader(const big::Key* key);
void RequestDescriptorNested(const big::Key* keyHolder, void** out, uint32_t kind);

// The audio language: 0, 2, 3, 4, 5 or 26 (languages with voice files of
// their own), else 0.
uint32_t GetLanguageIndex();

}  // namespace slib
