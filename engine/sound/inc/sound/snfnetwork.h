#pragma once
// The sound-propagation network modifier (kind 23, resource "SNF" ".snf"):
// attaches a network of areas and binds to a world object, follows the
// listener through it every frame (per table: in an area, in a bind with
// its progression, or nowhere), answers the occlusion service's probes and
// the SNF_ script functions.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"
#include "slib/snfdata.h"
#include "slib/snfgeometry.h"
#include "slib/snfocclusion.h"
#include "slib/snfshape.h"
#include "world/modifier.h"
#include "world/modifierkindregistry.h"

class Gao;
namespace slib {
class SoundBank;
class SoundObject;
}
namespace scriptio {
class Reader;
}

// The listener of a network: a key to resolve (state 0), an engine
// listener number (state 1; 100 to 115 name the sound engine's micros) or
// a resolved object (state 2). Stored as a kind byte and a 32-bit word.
struct SnfListenerRef {
  uint8_t state = 0;
  uint32_t value = big::InvalidKey;
  Gao* object = nullptr;
};

struct SnfListenerState {
  int32_t state = 0;  // 0 nowhere, 1 in an area, 2 in an own bind, 3 beside another network's bind
  int32_t locationId = -1;
  uint32_t* areaEntry = nullptr;
  slib::SnfBindEntry* bindEntry = nullptr;
  slib::SnfBindEntry* secondBindEntry = nullptr;
  slib::SnfEvaluation eval[2];
  struct Target {
    uint32_t* area = nullptr;
    slib::SnfBindEntry* bind = nullptr;
  };
  Target targets[4];
  uint32_t* bindOrder = nullptr;  // one index per bind of the table
  // The frame's outputs for the sounds of targets 0 to 3: level offsets
  // (millibels), low-pass cutoffs (Hz, radial binds) and per-speaker
  // levels (directional binds).
  int32_t levelOffset[4] = {};
  uint32_t cutoff[4] = {};
  int32_t channelLevels[4][4] = {};
  // The sounds of targets 0 to 3 (sound 0 is also the area's in an area).
  slib::SoundObject* sounds[4] = {};

  void ClearOutputs();
};

class SnfNetwork final : public Modifier, public slib::SnfNetworkView {
 public:
  static constexpr uint32_t kKind = 23;
  static constexpr uint32_t kNewestVersion = 10;
  // Framework flag of a world's own modifier (no owner object): a
  // global-mode network with it is reported and sits out every frame.
  static constexpr uint32_t kGlobalDisabled = Modifier::kWorldModifier;
  static constexpr const char* kErrorGlobalOnWorld = "[SNF]ERR1006: Global SNF is not enabled on WORLD !\n";

  SnfNetwork();
  ~SnfNetwork() override;

  static ModifierKindFactory& Factory();
  // The preloader's reader of a network file (user argument: the owner).
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void Reset() override;
  uint32_t GetCapabilities() override { return 1; }
  void RegisterAILibrary() override;
  void Apply(float step) override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  void ReplaceObject(Gao* old, Gao* replacement) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override;

  // The occlusion service's and global state's view.
  uint32_t GetNetworkFlags() const override { return flags; }
  bool ProbeArea(const mth::Vector3& world, float length, uint32_t table, float* hitZ, int32_t* area) override;
  ListenerView GetListenerView(uint32_t table) const override;

  // The record after the resource and modifier headers; false when it is
  // malformed (the caller then drops the modifier).
  bool ReadRecord(scriptio::Reader& reader, uint32_t version);

  // The listener's world position (and the local one raised by the
  // listener height) for this frame.
  void BeginUpdate();
  // Finds where the listener is in both tables, from one probe below it:
  // changed[t] tells whether table t's location id changed.
  void LocateListeners(bool changed[2]);
  // Applies a new state of the table (entries and targets).
  void LocateListener(uint32_t table);
  // Evaluates the listener's bind for the frame.
  void PropagateListener(uint32_t table);
  // The first bind of the table (in bind order) whose box and shape
  // contain the local point; null when none. The box top is tested only
  // with a raise (the point query's extra height): the listener may stand
  // above a bind's box and still be in it.
  slib::SnfBindEntry* FindBindAt(uint32_t table, const mth::Vector3& local, const float* raisedTop = nullptr,
                                 const slib::SnfBindEntry* skip = nullptr) const;
  // The table argument of a cast that reads the area ids of both tables
  // (into area[0] and area[1]).
  static constexpr uint32_t kBothTables = 2;
  // The local-frame probe: a hit's local point and the table's area id.
  bool Probe(const mth::Vector3& local, uint32_t table, mth::Vector3* hit, int32_t* area);
  // Casts a ray from a world point along the probe direction over `length`
  // against the floor geometry in the network's frame. A hit gives its
  // world point and the hit triangle's area id for the table (both ids
  // with kBothTables), and is kept as the next cast's hint; a miss forgets
  // the hint. False without geometry or geometry service.
  bool CastFloor(const mth::Vector3& world, float length, uint32_t table, mth::Vector3* hitWorld, int32_t* area);
  // The bind order of files before version 3: by box top, highest first;
  // equal tops by box bottom, highest first.
  bool BuildBindOrder(uint32_t table);

  big::Key bankKey[2] = {big::InvalidKey, big::InvalidKey};
  slib::SoundBank* bank[2] = {};
  uint32_t flags = 0;
  slib::SnfData* data = nullptr;
  SnfListenerState listener[2];
  mth::Vector3 probeRay{0.0f, 0.0f, -500.0f};
  mth::Vector3 probeDirection{0.0f, 0.0f, -1.0f};
  float listenerHeight = 1.0f;
  float probeDepth = 500.0f;
  SnfListenerRef listenerRef;
  mth::Vector3 listenerPosition;
  mth::Vector3 listenerWorld;
  // Where the listener looks (its sight row, network frame); directional
  // binds turn the side sounds by it. Without a listener: none.
  mth::Vector3 listenerFacing;
  bool listenerHasFacing = false;

  // Area sounds (snfsounds.cpp). A new area sound plays descriptor n of the
  // table's bank for area id n, silent until the frame's levels raise it;
  // null when the bank has no such descriptor.
  slib::SoundObject* StartAreaSound(uint32_t table, const uint32_t* area);
  // Stops a sound and keeps it quiet (lowered by `reduction` millibels this
  // frame and 10000 every later frame) until the engine lets it go.
  void StopAreaSound(slib::SoundObject* sound, int32_t reduction = 10000);
  // The engine's end notification: the sound leaves every slot.
  static void OnSoundReleased(slib::SoundObject* sound, void* network);
  // The frame's outputs of the table applied to its sounds.
  void ApplyOutputs(uint32_t table);
  uint32_t GetReleasingCount() const { return m_ReleasingCount; }
  slib::SoundObject* GetReleasing(uint32_t i) const { return i < m_ReleasingCount ? m_ppReleasing[i] : nullptr; }

 private:
  void ClearTable(uint32_t table);
  void FreeData();
  // Destroys every sound of the network at once.
  void DestroySounds();
  void QuietReleasing();
  void ForgetSound(slib::SoundObject* sound);
  void PropagateInArea(uint32_t table);
  void EvaluateBinds(uint32_t table);
  // The side levels, radial cutoffs and speaker levels from the
  // evaluation of the table's bind(s).
  void ComputeOutputs(uint32_t table);
  // Global mode: targets 0 and 1 are the global sides that lie in this
  // network (an area by its entry, a bind by its entry).
  void TakeGlobalTargets(uint32_t table);
  void LocateBesideBind(uint32_t table);

  // The last floor hit (row -1: none), tried first by the next cast.
  slib::SnfFloorHit m_FloorHint;
  slib::SoundObject** m_ppReleasing = nullptr;
  uint32_t m_ReleasingCount = 0;
  uint32_t m_ReleasingCapacity = 0;
};

// The SNF_ script library under the network kind's id (number << 16 | 23).
void SNF_RegisterLibrary(uint32_t owner);

// "sound::SnfGlobalUpdate": the frame's joining of the global-mode
// networks: where the listener is over all of them (per table, the highest
// bind or floor), which network owns the bind it stands in, what lies on
// that bind's sides in every network, and each network's state from that.
// The shell binds it by name to "slib::SnfGlobalUpdater"; the network kind
// binds it when it registers and finds it unbound.
extern com::ClassDescriptor g_SnfGlobalUpdateDescriptor;

class SnfGlobalUpdate final : public slib::SnfGlobalUpdater {
 public:
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_SnfGlobalUpdateDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<slib::SnfGlobalUpdater>(this, id); }
  void UpdateGlobal(slib::SnfGlobalState& state) override;
  // Binds the update when nothing is bound yet.
  static void Bind();
};
