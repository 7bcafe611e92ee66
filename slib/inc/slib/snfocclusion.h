#pragma once
// The process-wide state of the sound-propagation networks: the global
// state that joins the networks running in global mode, and the occlusion
// service, which answers the sound engine's question "how muffled is this
// sound?" from the area a sound lies in and where the listener stands.
// Both are created at engine start-up (through sound::Services) and
// destroyed at shutdown. The networks themselves are modifiers of the
// world: they take part through the SnfNetworkView interface.
#include <cstdint>

#include "kernel/com/registry.h"
#include "kernel/math/vector.h"

namespace slib {

class SoundObject;

// What the occlusion service and the global state need of one network.
class SnfNetworkView {
 public:
  static constexpr uint32_t kGlobalMode = 0x1;
  static constexpr uint32_t kStopOnLeave = 0x2;
  static constexpr uint32_t kOccludesTable0 = 0x4;
  static constexpr uint32_t kOccludesTable1 = 0x8;

  struct ListenerView {
    int32_t state = 0;  // 0 nowhere, 1 area, 2 own bind, 3 beside another network's bind
    int32_t locationId = -1;
    float progression = 0.0f;
    int32_t sideArea[2] = {-1, -1};  // the areas of targets 0 and 1, -1 none
  };

  virtual uint32_t GetNetworkFlags() const = 0;
  // Casts a ray from a world point straight down over `length` against the
  // network's floor; on a hit, the hit's z and the area id of the table.
  virtual bool ProbeArea(const mth::Vector3& world, float length, uint32_t table, float* hitZ, int32_t* area) = 0;
  virtual ListenerView GetListenerView(uint32_t table) const = 0;

 protected:
  ~SnfNetworkView() = default;
};

// The sound engine's occlusion hooks, installed by the occlusion service
// while it exists.
class OcclusionHook {
 public:
  // A low-pass cutoff in Hz for an occludable sound, or 0 for none.
  virtual int32_t ComputeCutoff(SoundObject* sound) = 0;
  // The settings step: 0 sets the frequency from *value, 1 reads it, 2 sets
  // the update period, 3 reads it.
  virtual int32_t Setting(uint32_t operation, int32_t* value) = 0;
  // A sound is being destroyed: nothing may keep its address.
  virtual void OnSoundDestroyed(SoundObject* sound) = 0;

 protected:
  ~OcclusionHook() = default;
};
extern OcclusionHook* g_pOcclusionHook;

class SnfOcclusionState final : public OcclusionHook {
 public:
  static constexpr int32_t kMinFrequency = 50;
  static constexpr int32_t kMaxFrequency = 20000;
  static constexpr float kProbeLength = 500.0f;

  struct CacheEntry {
    SnfNetworkView* network;
    int32_t table;
    int32_t area;
    int32_t framesLeft;
  };
  static_assert(sizeof(CacheEntry) == 24, "a 64-bit network pointer and three words");

  SnfOcclusionState() = default;
  SnfOcclusionState(const SnfOcclusionState&) = delete;
  SnfOcclusionState& operator=(const SnfOcclusionState&) = delete;
  ~SnfOcclusionState();

  void Register(SnfNetworkView* network);
  void Unregister(SnfNetworkView* network);
  bool IsRegistered(const SnfNetworkView* network) const;
  uint32_t GetRegisteredCount() const { return m_RegistryCount; }

  int32_t SetOcclusionFreq(int32_t frequency);
  int32_t GetOcclusionFreq() const { return m_OcclusionFreq; }
  void SetOcclusionUpdatePeriod(int32_t frames) { m_UpdatePeriod = frames; }
  int32_t GetOcclusionUpdatePeriod() const { return m_UpdatePeriod; }

  // The cutoff of a sound at a world position (the hook's work without the
  // sound object's fields).
  int32_t ComputeCutoffAt(const void* sound, const mth::Vector3& position);
  // Once per frame: entries of networks that left the registry go, the
  // others count down and go when their period is over.
  void AgeCache();
  // Removes the sound's entry.
  void Forget(const void* sound);
  const CacheEntry* FindCached(const void* sound) const;
  uint32_t GetCacheCount() const { return m_CacheCount; }

  int32_t ComputeCutoff(SoundObject* sound) override;
  int32_t Setting(uint32_t operation, int32_t* value) override;
  void OnSoundDestroyed(SoundObject* sound) override { Forget(sound); }

 private:
  struct CacheSlot {
    const void* sound;
    CacheEntry entry;
  };

  uint32_t CacheLowerBound(const void* sound) const;
  uint32_t RegistryLowerBound(const SnfNetworkView* network) const;

  // Both arrays are sorted by address and grow by ten entries.
  SnfNetworkView** m_pRegistry = nullptr;
  uint32_t m_RegistryCount = 0;
  uint32_t m_RegistryCapacity = 0;
  CacheSlot* m_pCache = nullptr;
  uint32_t m_CacheCount = 0;
  uint32_t m_CacheCapacity = 0;
  int32_t m_OcclusionFreq = 800;
  int32_t m_UpdatePeriod = 20;
};

// Per table, the networks of global mode that registered this frame, and
// the one whose bind the listener stands in.
struct SnfGlobalState {
  struct Target {
    SnfNetworkView* network = nullptr;
    float z = 0.0f;
    int32_t kind = 0;  // 0 none, 1 area, 2 bind
    int32_t id = -1;
  };
  static constexpr uint32_t kMaxRegistered = 1024;

  SnfNetworkView* registered[kMaxRegistered] = {};
  uint32_t registeredCount = 0;
  SnfNetworkView* owner[2] = {};
  Target targets[2][4];

  // Adds a network once; false when the list is full.
  bool Register(SnfNetworkView* network);
  void Remove(SnfNetworkView* network);
  // Forgets the network everywhere (it is going away).
  void Forget(SnfNetworkView* network);
};

// The frame's joining of the global-mode networks, implemented by the
// networks' side (which knows their listeners and binds) and bound by name
// ("slib::SnfGlobalUpdater"); while none is bound the registrations are
// only used up.
class SnfGlobalUpdater : public com::Component {
 public:
  virtual void UpdateGlobal(SnfGlobalState& state) = 0;
};
extern com::InterfacePointer<SnfGlobalUpdater> g_pSnfGlobalUpdater;

// The two process-wide states: created together, destroyed together.
// Creating installs the occlusion hook, destroying removes it.
void CreateNetworkStates();
void DestroyNetworkStates();
SnfOcclusionState* GetOcclusionState();
SnfGlobalState* GetNetworkGlobalState();

}  // namespace slib
