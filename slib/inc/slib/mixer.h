#pragma once
// The mixer: 64 mixing groups configured by the scene mix, and 16 micros
// configured by the micro configuration. Each configured frame it resets
// every group from the scene mix (BeginFrame), takes the requests of the
// playing mixes and micro sets, then resolves priorities, sums levels up
// the group tree with the micros' levels at the roots, resolves inserts
// and sends, and carries the playing counts up (EndFrame). Main thread
// only.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/container/dynarray.h"
#include "slib/mixdescriptors.h"
#include "slib/mixrecords.h"

class Gao;

namespace slib {

class Engine;

// The two strongest overriding requests on one group or file.
struct LevelRequestPair {
  uint32_t prio1 = 0;
  int32_t level1 = 0;
  float weight1 = 0.0f;
  uint32_t prio2 = 0;
  int32_t level2 = 0;
  float weight2 = 0.0f;
  void Enter(uint32_t priority, int32_t level, float weight);
  // The base level moved towards the second, then the first request.
  int32_t Resolve(int32_t base) const;
};

struct FileLevelEntry {
  int32_t sum = 0;
  LevelRequestPair pair;
};

struct MicroRecord {
  uint32_t overridePriority = 0;
  int32_t overrideLevel = 0;
  uint32_t additivePriority = 0;
  int32_t additiveSum = 0;
  uint32_t settingsPriority = 0;
  MicroDef settings;  // its level holds the final level after the frame
  float position[3] = {};
  float orientation[9] = {};
  float velocity[3] = {};
  float pendingPosition[3] = {};
  float pendingOrientation[9] = {};
  float pendingVelocity[3] = {};
  Gao* attached = nullptr;
  Gao* orientationSource = nullptr;
  Gao* positionSource = nullptr;
  float previousPendingPosition[3] = {};
  float settingsWeight = 0.0f;
};

// Gain times the micro's level, within [0, 1000000] (below 1e-7: 0).
void ApplyMicroGain(const MicroRecord& micro, float* gain);

class Mixer {
 public:
  static constexpr uint32_t kInsertSlots = 4;
  static constexpr uint32_t kSendSlots = 4;
  static constexpr uint32_t kMicroCount = 16;
  static constexpr uint32_t kFilePoolSize = 64;
  static constexpr uint32_t kNoForcedOutput = 6;
  // Group chains longer than this are cycles.
  static constexpr uint32_t kMaxChain = kGroupCount;

  Mixer();
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // The configuration: the scene mix (kind 5) and the micro configuration
  // (kind 6) by key, loaded through the preloader. A key that names
  // something that cannot be loaded keeps what was loaded before.
  void SetKeys(big::Key sceneMix, big::Key microConfig);
  big::Key GetSceneMixKey() const { return m_SceneMixKey; }
  big::Key GetMicroConfigKey() const { return m_MicroConfigKey; }
  uint32_t LoadConfiguration();
  void UnloadConfiguration();
  bool IsConfigured() const { return m_pSceneMix && m_pMicroConfig; }
  MixDescriptor* GetSceneMix() const { return m_pSceneMix; }
  MicroSetDescriptor* GetMicroConfig() const { return m_pMicroConfig; }

  // The frame (nothing unless configured).
  void BeginFrame(Engine* engine);
  void EndFrame(Engine* engine);

  // Requests of playing mixes.
  void ApplyMixGroup(const GroupDef& def, uint32_t priority, float weight, const MixDescriptor* mix);
  void ApplyMixFiles(const MixDescriptor* mix, float weight);

  int32_t GetFileLevel(uint32_t group, big::Key key) const;
  // The group record when in use, else null.
  const GroupDef* GetGroup(uint32_t index) const;
  int32_t GetGroupLevel(uint32_t index) const { return index < kGroupCount ? m_Groups[index].mi_GroupLevel : 0; }
  void SetGroupOffset(uint32_t index, int32_t level);
  int32_t GetGroupOffset(uint32_t index) const { return index < kGroupCount ? m_Offsets[index] : 0; }
  int32_t GetRootMicroLevel(uint32_t index) const { return index < kGroupCount ? m_RootMicroLevels[index] : 0; }
  uint32_t GetRootGroup(uint32_t index) const { return index < kGroupCount ? m_RootGroups[index] : 0; }
  // The group's top group by the scene mix; 0 for an unknown id or a cycle.
  uint32_t FindRootGroup(uint32_t id) const;
  const GroupInsert* GetResolvedInsert(uint32_t group, uint32_t slot) const;
  uint32_t GetSendPriority(uint32_t group, uint32_t slot) const;
  // Sound objects mixed on bus n in the last mix (its sub-buses included);
  // 0 for a bus number the mixer does not have.
  uint16_t BusActivity(uint32_t index) const { return index < kGroupCount ? m_PreviousPlaying[index] : 0; }
  void AddPlaying(uint32_t index) {
    if (index < kGroupCount) ++m_Playing[index];
  }
  uint32_t GetGroupCount() const { return m_GroupCount; }
  uint32_t GetGroupOrder(uint32_t i) const { return m_GroupOrder[i]; }

  void RegisterExclusiveMix(MixDescriptor* mix);
  void UnregisterExclusiveMix(MixDescriptor* mix);
  uint32_t GetExclusiveMixCount() const { return m_ExclusiveMixes.GetCount(); }
  const MixDescriptor* GetDuckingMix() const { return m_pDuckingMix; }

  // Micros.
  void MicroBeginFrame();
  void ApplyMicroDef(const MicroDef& def, float weight, uint32_t priority);
  void MicroEndFrame(Engine* engine);
  void CommitMicros();
  // The record of the active micro at cursor (advanced), or null.
  const MicroRecord* NextMicro(uint32_t* cursor) const;
  const MicroRecord& GetMicro(uint32_t id) const { return m_Micros[id & (kMicroCount - 1)]; }
  uint32_t GetActiveMicroCount() const { return m_ActiveMicroCount; }
  void SetMicroOrientation(uint32_t id, const float rows[9]);
  void AttachMicro(uint32_t id, Gao* object);
  void SetMicroPosition(uint32_t id, const float position[3]);
  void ForgetMicroObject(Gao* object);
  // The world switch: micros follow nothing.
  void ForgetAllMicroObjects();
  void SetForcedPhysicalOutput(int32_t output) { m_ForcedOutput = output; }

 private:
  void Rebuild();
  void ResetFrame();
  void MixPass();
  void ResolveSends();
  void ResolveInserts();
  bool RegisterDuckingMix(const MixDescriptor* mix);
  bool IsExcluded(big::Key key) const;
  const GroupDef* FindSceneGroup(uint32_t id) const;
  // The parent of a group, or -1 for a root or a group out of range.
  int32_t Parent(uint32_t group) const;
  const GroupInsert* FindInsertUp(uint32_t group, uint32_t slot) const;
  FileLevelEntry* FindFile(big::Key key) const;
  FileLevelEntry* AddFile(big::Key key);
  void ResetFileTable();
  void ReleaseConfiguration();
  void DropMicroReference(Gao* object);

  uint32_t m_Dirty = 0;
  uint32_t m_GroupCount = 0;
  uint32_t m_GroupOrder[kGroupCount] = {};
  bool m_LevelRequests = false;
  bool m_InsertsApplied = false;
  bool m_SendsApplied = false;
  LevelRequestPair m_GroupRequests[kGroupCount];
  GroupDef m_Groups[kGroupCount];
  uint32_t m_InsertPriority[kGroupCount][kInsertSlots] = {};
  const GroupInsert* m_ResolvedInserts[kGroupCount][kInsertSlots] = {};
  uint32_t m_SendPriority[kGroupCount][kSendSlots] = {};
  int32_t m_Offsets[kGroupCount] = {};
  int32_t m_RootMicroLevels[kGroupCount] = {};
  uint32_t m_RootGroups[kGroupCount] = {};
  int32_t m_DuckingLevels[kGroupCount] = {};
  LevelRequestPair m_DuckingRequests[kGroupCount];
  const MixDescriptor* m_pDuckingMix = nullptr;
  SortedDynArray m_ExcludedKeys;
  // The frame's per-file levels: open addressing over keys (0 empty),
  // with their entries from a pool of 64.
  struct FileSlot {
    big::Key key;
    uint32_t entry;
  };
  FileSlot* m_pFileSlots = nullptr;
  uint32_t m_FileSlotCount = 0;
  uint32_t m_FileCount = 0;
  FileLevelEntry m_FilePool[kFilePoolSize];
  uint8_t m_FileCursor = 0;
  uint16_t m_Playing[kGroupCount] = {};
  uint16_t m_PreviousPlaying[kGroupCount] = {};
  MixDescriptor* m_pSceneMix = nullptr;
  big::Key m_SceneMixKey = big::InvalidKey;
  DynArray m_ExclusiveMixes;
  MicroSetDescriptor* m_pMicroConfig = nullptr;
  big::Key m_MicroConfigKey = big::InvalidKey;
  MicroRecord m_Micros[kMicroCount];
  uint32_t m_ActiveMicroCount = 0;
  uint32_t m_ActiveMicros[kMicroCount] = {};
  int32_t m_ForcedOutput = 0;
};

}  // namespace slib
