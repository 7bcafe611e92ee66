#pragma once
// The sound source manager: an apparent position and a low-pass cut-off
// for sounds hidden from the listener. It keeps one element per
// propagated source: a sound element for each container whose filter
// insert registered it, and a source element per world object (or bone)
// that sounds are bound to, shared by those sounds and kept a little
// after the last one lets go. Each frame it refreshes the positions, runs
// the elements' propagation steps, lets elements that point the same way
// share one result, hands bound sounds their source's result and expires
// unused sources. It is off until switched on; while off, registrations
// are kept but nothing is computed or given out. Main thread only.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"
#include "slib/configdescriptors.h"
#include "slib/propagationservices.h"

class Gao;

namespace slib {

class Engine;
class SoundContainer;
class SoundObject;

struct SoundSourceElement {
  static constexpr uint32_t kMaxPathPoints = 16;
  uint32_t state = 0;  // 0 free, 1 waiting ... 6 apply
  float timer = 0.0f;
  PropagationPath* requests[2] = {};
  mth::Vector3 output, target, listener, source;
  mth::Vector3 paths[2][kMaxPathPoints];
  uint32_t pointCounts[2] = {};
  uint32_t materialLimits[2] = {};
  uint32_t outputCutoff = 0;
  uint32_t targetCutoff = 0;
  float distance = 0.0f;
  // 0 or 1: that path alone; 2: both merged; 3: direct line free; 4: no
  // way around.
  uint32_t pathKind = 4;
  SoundSourceElement* followed = nullptr;
  bool blocked = false;
  bool hasResult = false;
  bool following = true;
  bool reference = false;
  Gao* object = nullptr;
  uint32_t bone = 255;
  int32_t refCount = 1;
  PropagationRay* rayQuery = nullptr;
  SoundContainer* container = nullptr;  // sound elements only
};

// Configuration words by number, as the propagation descriptor stores them.
enum PropagationWord : uint32_t {
  kPropFilter = 0, kPropListenerHeight = 1, kPropUpdatePeriod = 2, kPropMaxDistance = 3, kPropFullDistance = 4,
  kPropStep = 5, kPropRotationKeep = 6, kPropDistanceBlend = 7, kPropFirstSegmentWeight = 8, kPropSideOffset = 9,
  kPropMergeRatio = 10, kPropMinBend = 11, kPropMaxBend = 12, kPropMaxBends = 13, kPropCutoffSmoothing = 14,
  kPropMaterialCutoffs = 15, kPropA1 = 25, kPropF1 = 26, kPropA2 = 27, kPropF2 = 28, kPropA3 = 29, kPropF3 = 30,
  kPropBlockedCap = 31, kPropRegroupPeriod = 32, kPropLongestFollowing = 33, kPropGroupingAngle = 34,
  kPropLingerTime = 35, kPropMaxLingering = 36
};

// An open-addressing table from (address, bone) to an element: 64-bit
// keys mixed with the bone, linear probing, doubled when three quarters
// full, removal by backward shifting.
class SourceElementTable {
 public:
  SourceElementTable();
  ~SourceElementTable();
  SourceElementTable(const SourceElementTable&) = delete;
  SourceElementTable& operator=(const SourceElementTable&) = delete;
  SoundSourceElement* Find(const void* key, uint32_t bone) const;
  // False when the table could not grow.
  bool Insert(const void* key, uint32_t bone, SoundSourceElement* element);
  void Remove(const void* key, uint32_t bone);
  void Clear();
  uint32_t GetCount() const { return m_Count; }
  uint32_t GetSlotCount() const { return m_SlotCount; }
  template <class F>
  void ForEach(F f) const {
    for (uint32_t i = 0; i < m_SlotCount; ++i)
      if (m_pSlots[i].key) f(m_pSlots[i].element);
  }

 private:
  struct Slot {
    const void* key;
    uint32_t bone;
    SoundSourceElement* element;
  };
  uint32_t Home(const void* key, uint32_t bone) const;
  bool Grow();
  Slot* m_pSlots = nullptr;
  uint32_t m_SlotCount = 0;
  uint32_t m_Count = 0;
};

// The bit hash of the tables: the address's 64 bits and the bone, mixed.
uint32_t HashSourceKey(const void* key, uint32_t bone);

class SoundSourceManager {
 public:
  static constexpr uint32_t kPoolSize = 128;
  static constexpr uint32_t kMaxSounds = 64;
  static constexpr uint32_t kMaxSources = 64;
  static constexpr uint32_t kRayQueries = 16;
  static constexpr uint32_t kMaxLingering = 64;
  static constexpr uint32_t kOwnTransform = 255;

  SoundSourceManager();
  ~SoundSourceManager();
  SoundSourceManager(const SoundSourceManager&) = delete;
  SoundSourceManager& operator=(const SoundSourceManager&) = delete;

  void LoadConfig(big::Key key);
  void SetEnabled(bool on) { m_Enabled = on ? 1 : 0; }
  bool IsEnabled() const { return m_Enabled != 0; }
  void Update(Engine* engine);
  // The frame step with the frame's time.
  void Step(float frameTime);

  void RegisterSoundObject(SoundContainer* container);
  void UnregisterSoundObject(SoundContainer* container);
  void RebindSoundObject(SoundContainer* container, Gao* object, uint32_t bone);
  uint32_t GetCutoff(const SoundContainer* container) const;
  // The output position of a registered container while enabled,
  // otherwise the object's own position.
  mth::Vector3 GetPosition(const SoundObject* object) const;

  bool AcquireSource(Gao* object, uint32_t bone);
  void ReleaseSource(Gao* object, uint32_t bone);
  void DestroySource(Gao* object, uint32_t bone);
  void RegisterLingeringSource(Gao* object, uint32_t bone);
  void RemoveObject(Gao* object);
  void Teardown();

  void SetReferenceObject(Gao* object);
  void SetReferencePosition(const mth::Vector3& position);
  Gao* GetReferenceObject() const { return m_pReferenceObject; }

  PropagationConfig& Config() { return m_Config; }
  const PropagationConfig& Config() const { return m_Config; }
  float ConfigFloat(uint32_t word) const { return m_Config.GetFloat(word); }
  uint32_t ConfigWord(uint32_t word) const { return word < PropagationConfig::kWordCount ? m_Config.words[word] : 0; }

  SoundSourceElement* FindSound(const SoundContainer* container) const;
  SoundSourceElement* FindSource(const Gao* object, uint32_t bone) const;
  uint32_t GetLingeringCount() const { return m_LingeringCount; }
  uint32_t GetSourceCount() const { return m_Sources.GetCount(); }
  uint32_t GetSoundCount() const { return m_Sounds.GetCount(); }
  uint32_t GetFreeRayQueries() const;

  // One propagation step of an element (called by Update); public for the
  // propagation code and its tests.
  void StepElement(SoundSourceElement* e, float frameTime, const mth::Vector3& listener);
  void JoinOrBecomeReference(SoundSourceElement* q);
  void Regroup();
  // The cut-off of a resampled path by its bends, and its direction.
  uint32_t BendCutoff(const SoundSourceElement* e, uint32_t path) const;
  mth::Vector3 PathDirection(const SoundSourceElement* e, uint32_t path) const;
  uint32_t ResamplePath(SoundSourceElement* e, uint32_t path, float step) const;
  uint32_t MaterialCutoff(const mth::Vector3& point) const;

 private:
  enum class ElementList { kActive, kBound, kReference };
  SoundSourceElement* TakeElement();
  void ReleaseElement(SoundSourceElement* e);
  void Append(ElementList list, SoundSourceElement* e);
  void Erase(ElementList list, SoundSourceElement* e);
  bool Contains(ElementList list, const SoundSourceElement* e) const;
  void EvictLingering();
  bool AddLingering(Gao* object, uint32_t bone);
  void RemoveLingering(Gao* object, uint32_t bone);
  SoundSourceElement* MakeSource(Gao* object, uint32_t bone, int32_t refCount);
  void DestroyElementOfSource(SoundSourceElement* e);
  void FollowReference(SoundSourceElement* q, SoundSourceElement* s, float frameTime);
  void TakeSourceResult(SoundSourceElement* sound, const SoundSourceElement* source);
  bool SourcePosition(Gao* object, uint32_t bone, mth::Vector3* out) const;
  void InitRayQueries();
  void DestroyRayQueries();
  PropagationRay* TakeRayQuery();
  void GiveRayQuery(PropagationRay* query);
  void StartPathRequest(const mth::Vector3& from, const mth::Vector3& to, PropagationPath* request) const;
  void SetDirect(SoundSourceElement* e);
  void EvaluatePaths(SoundSourceElement* e);
  void ApplyResult(SoundSourceElement* e);
  void ReleaseConfigDescriptor();

  uint32_t m_Enabled = 0;
  PropagationDescriptor* m_pConfigDescriptor = nullptr;
  big::Key m_ConfigKey = big::InvalidKey;
  PropagationConfig m_Config;
  SourceElementTable m_Sounds;
  SourceElementTable m_Sources;
  SoundSourceElement* m_Lists[3][kPoolSize] = {};
  uint32_t m_ListCounts[3] = {};
  Gao* m_pReferenceObject = nullptr;
  mth::Vector3 m_ReferencePosition;
  float m_RegroupTimer = 0.0f;
  struct Lingering {
    Gao* object;
    uint32_t bone;
    float remaining;
  };
  Lingering m_Lingering[kMaxLingering] = {};
  uint32_t m_LingeringCount = 0;
  uint32_t m_LaunchedRays = 0;
  uint32_t m_Ring = 0;
  SoundSourceElement m_Pool[kPoolSize];
  bool m_RayPoolReady = false;
  PropagationRay* m_RayQueries[kRayQueries] = {};
};

}  // namespace slib

static_assert(sizeof(slib::PropagationConfig) == 148, "the stored configuration block is 37 words");
