#pragma once
// The world object: a transform block, an optional father link, children,
// control and state flags and the array of modifiers that give it its
// behaviour. Objects belong to the main thread; the pool and the handle
// counts are the only parts shared with other threads.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/container/deferredcall.h"
#include "kernel/math/transform.h"

class BoundingVolume;
class Gao;
class GaoHandle;
class Modifier;
class ObjectHost;
struct BoundingBox;
struct ObjectFilter;
struct RayCastResult;
class StreamReader;
struct ObjectTypeRecord;

struct GaoHierarchyLink {
  static constexpr uint32_t kDetached = 0x10000;
  static constexpr uint32_t kKeepDetachedOnReset = 0x20000;

  Gao* mp_InitFather = nullptr;
  big::Key m_InitFatherKey = big::InvalidKey;
  Gao* mp_Father = nullptr;
  uint32_t mu32_Flags = 0;
  Transform* mp_Local = nullptr;
  int32_t mi32_Spare = -1;
};

// The binding of an object to the table modifier of another object (the
// table owner): the skeleton modifier whose bones it follows (the bone
// source, or none) and the table itself. The object keeps the record; the
// table fills it through Gao::SetTableLink.
struct GaoTableLink {
  Gao* mp_TableOwner = nullptr;
  Modifier* mp_BoneSource = nullptr;
  Modifier* mp_Table = nullptr;
};

struct GaoChildList {
  Gao** mpp_Items = nullptr;
  uint32_t mu32_Count = 0;
};

class Gao : public DeferredCallTarget {
 public:
  // Control flags.
  static constexpr uint32_t kCtrlInApplyList = 0x1;
  static constexpr uint32_t kCtrlRenderCap = 0x2;
  static constexpr uint32_t kCtrlRendered = 0x40;
  static constexpr uint32_t kCtrlKeepInit = 0x80;
  static constexpr uint32_t kCtrlKeepOld = 0x100;
  static constexpr uint32_t kCtrlApplied = 0x400;
  static constexpr uint32_t kCtrlViewList = 0x2000;
  static constexpr uint32_t kCtrlInRenderList = 0x400000;
  // The sector queries move the bounding volume by the global transform
  // first.
  static constexpr uint32_t kCtrlVolumeMoved = 0x800000;
  static constexpr uint32_t kCtrlPhysicsMoves = 0x2000000;
  static constexpr uint32_t kCtrlInitial = 0xC7C;
  static constexpr uint32_t kCtrlApplyWish = 0x4;
  static constexpr uint32_t kCtrlApplyWanted = 0x8;
  static constexpr uint32_t kCtrlRenderWish = 0x10;
  static constexpr uint32_t kCtrlRenderWanted = 0x20;
  static constexpr uint32_t kCtrlDuplicate = 0x800;
  static constexpr uint32_t kCtrlCulled = 0x1000;
  static constexpr uint32_t kCtrlNoPause0 = 0x4000;
  static constexpr uint32_t kCtrlNoPause1 = 0x8000;
  static constexpr uint32_t kCtrlNoCullPause = 0x100000;
  // Exempt from the render pauses of every mode but 0.
  static constexpr uint32_t kCtrlNoCullPauseOther = 0x200000;
  static constexpr uint32_t kCtrlDeferDestroy = 0x80000;
  static constexpr uint32_t kCtrlSwitchedOff = 0x1000000;
  static constexpr uint32_t kCtrlBeingBuilt = 0x4000000;
  static constexpr uint32_t kCtrlOwnPass = 0x10000000;
  // State flags.
  static constexpr uint32_t kStateDestroyQueued = 0x2;
  static constexpr uint32_t kStateKeep = 0x4;
  static constexpr uint32_t kStateNoRelease = 0x8;
  static constexpr uint32_t kStateQueuedNew = 0x10;
  static constexpr uint32_t kStateInHierarchyList = 0x80;
  static constexpr uint32_t kStateTableLinked = 0x100;
  static constexpr uint32_t kStateTableMember = 0x200;
  // Visibility results of the sector registration: the object casts
  // shadows, is visible, and (taking part in culling) would cast shadows.
  static constexpr uint32_t kStateShadowed = 0x800;
  static constexpr uint32_t kStateVisible = 0x1000;
  static constexpr uint32_t kStateCullResult = 0x800000;
  static constexpr uint32_t kStateCullSwitches = 0xC000;
  static constexpr uint32_t kStateCullPaused = 0x4000;
  // Render-paused by a mode other than 0.
  static constexpr uint32_t kStateCullPausedOther = 0x8000;
  static constexpr uint32_t kStateAsleep = 0x10000;
  static constexpr uint32_t kStateUnvisited = 0x40000;
  static constexpr uint32_t kStateActivated = 0x80000;
  static constexpr uint32_t kStatePaused0 = 0x100000;
  static constexpr uint32_t kStatePaused1 = 0x200000;
  static constexpr uint32_t kStateInWorldLists = 0x400000;
  static constexpr uint32_t kStateApplyParity = 0x1000000;
  static constexpr uint32_t kStateStale = 0x8000000;
  static constexpr uint32_t kStateSpawned = 0x10000000;
  static constexpr uint32_t kStateKeepAlt = 0x80000000;
  // Keys with this top byte leave a placeholder behind when destroyed.
  static constexpr uint32_t kPlaceholderKeyByte = 0x02;
  // Moved flags.
  static constexpr uint32_t kMovedTransform = 0x2;
  static constexpr uint32_t kMovedScale = 0x12;
  // The object's visuals wait for the world's transform pass to refresh.
  static constexpr uint32_t kMovedVisualRefresh = 0x80;
  // Initial-equality nibbles: bit 0 local, bit 1 global; 0x400 local scale cleared.
  static constexpr uint32_t kEqGlobalAll = 0xAAA;
  static constexpr uint32_t kEqLocalAll = 0x555;
  static constexpr uint32_t kEqInitChanged = 0x333;

  static constexpr uint32_t kKindCacheSize = 4;
  static constexpr uint32_t kMaxTableDepth = 16;

  Gao();
  ~Gao() override;
  Gao(const Gao&) = delete;
  Gao& operator=(const Gao&) = delete;

  // The pool's allocation (the object-type record's factory without memory).
  static void* operator new(size_t size);
  // Null when the pool cannot grow (the plain form stops the program).
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block);

  // The world that collects moved objects; null skips the lists. The owner
  // (the world manager, or a test) resets it.
  static void SetHost(ObjectHost* host) { sp_Host = host; }
  static ObjectHost* GetHost() { return sp_Host; }
  // Changes with everything that can move what an object's modifiers hit
  // (a transform, a modifier list, an object entering or leaving a world);
  // the world's ray broadphase rebuilds when it differs from the value it
  // was built at. Only compared for equality, so it may wrap.
  static uint32_t GetRayStamp() { return s_RayStamp.load(std::memory_order_relaxed); }
  static void BumpRayStamp() { s_RayStamp.fetch_add(1, std::memory_order_relaxed); }

  static constexpr uint32_t GetKind() { return 9; }
  // The object-type record "OBJ" of the engine's list of object types.
  static ObjectTypeRecord s_TypeRecord;
  static const ObjectTypeRecord* GetTypeRecord() { return &s_TypeRecord; }
  const char* GetTypeName() const { return "Unknown"; }
  // "%s ($k%08X)" with the key, or "%s (dup of $k%08X)" with the source key
  // when the key is 0.
  char* FormatName(char* buffer, size_t size) const;
  // The handle with one more weak reference for the receiver.
  GaoHandle* GetHandle();

  // Modifier array.
  int32_t FindModifierIndex(uint32_t kind, int32_t after);
  Modifier* GetModifier(uint32_t kind, uint32_t n);
  Modifier* GetModifierNoCache(uint32_t kind, uint32_t n) const;
  Modifier* GetModifierById(uint32_t kind, uint16_t id) const;
  Modifier* FindFirstModifierOfKind(uint32_t kind);
  int32_t IndexOfModifier(const Modifier* modifier, uint32_t* sameKindBefore) const;
  uint32_t CountModifiersOfKind(uint32_t kind) const;
  Modifier* AddModifier(Modifier* modifier);
  Modifier* InsertModifierAt(Modifier* modifier, uint32_t index);
  void RemoveModifier(Modifier* modifier);
  void DestroyAllModifiers();
  uint32_t GetModifierCapabilities() const;
  void RefreshCapabilities();
  bool AllModifiersReady() const;
  void NotifyModifiers(uint32_t event, void* data);
  void MergeModifier(Modifier* modifier, bool skipUnmergeable);
  void MergeModifierById(Gao* source, uint32_t kind, uint16_t id);
  void MergeModifierByIdAt(Gao* source, uint32_t kind, uint16_t id, uint32_t index);
  void MergeAllModifiers(Gao* source, bool skipUnmergeable);
  void RemoveMergedModifiers();
  void RemoveMergedModifierById(uint32_t kind, uint16_t id);
  void SetModifiersViewportVisibility(uint32_t a, uint32_t b);
  uint32_t GetModifierCount() const { return mu32_ModifierCount; }
  Modifier* GetModifierAt(uint32_t i) const { return i < mu32_ModifierCount ? mpp_Modifiers[i] : nullptr; }
  uint32_t GetKindCacheCount() const { return mu32_KindCacheCount; }

  // Hierarchy.
  Gao* GetFather() const { return mp_Link ? mp_Link->mp_Father : nullptr; }
  Gao* GetInitFather() const { return mp_Link ? mp_Link->mp_InitFather : nullptr; }
  Gao* GetEffectiveFather() const;
  // False (and nothing changed) when father would make the object its own
  // ancestor.
  bool CreateHierarchyLink(Gao* initFather, Gao* father);
  bool SetFather(Gao* father);
  void ResetFatherToInit();
  void RemoveHierarchyLink(bool bakeInit, bool unlink);
  // Turns the stored initial-father key into the object; a father that
  // would close a cycle is refused and the link keeps no father.
  bool ResolveInitFather(Gao* initFather);
  void ReplaceFatherRef(Gao* old, Gao* replacement);
  void ReplaceObjectRef(Gao* old, Gao* replacement);
  void AddChild(Gao* child);
  void RemoveChild(Gao* child);
  void ReleaseChildren(bool detachAll);
  // True when candidate is this object or one of its fathers.
  bool IsSelfOrAncestor(const Gao* candidate) const;
  GaoHierarchyLink* GetLink() const { return mp_Link; }
  const GaoChildList* GetChildren() const { return mp_Children; }

  // Transforms.
  void UpdateGlobalMatrix(bool recompute, bool selfOnly);
  void ComputeGlobalFromLocal();
  void ComputeLocalFromGlobal();
  void MarkMoved(bool self);
  // Defers a refresh of the object's visuals to the world's transform pass:
  // the object enters the moved-objects list once, however often asked.
  void QueueVisualRefresh() { MovedBookkeeping(kMovedVisualRefresh); }
  void SetGlobalMatrix(const Transform& t, bool recomputeLocal, bool propagate);
  // Moves the object by a root-motion delta: its translation row, taken
  // through the object's scaled frame, is added to the position; its
  // rotation is applied before the object's own (scale kept).
  void BlendToMatrix(const mth::Matrix44& delta, bool translate, bool rotate);
  void SetGlobalRotation(const mth::Matrix44& r, bool recomputeLocal, bool propagate);
  void SetGlobalScale(const mth::Matrix44& s, bool recomputeLocal, bool propagate);
  void SetGlobalPos(const mth::Vector3& p, bool recomputeLocal, bool propagate);
  void SetLocalMatrix(const Transform& t);
  void SetLocalRotation(const mth::Matrix44& r);
  void SetLocalScale(const mth::Matrix44& s);
  void ClearLocalScale();
  void SetLocalPos(const mth::Vector3& p);
  void SetKeepInitMatrix(bool on);
  void SetKeepOldMatrix(bool on);
  void AllocateTransforms(const Transform* source);
  void SetInitMatrix(const Transform& t);
  void SetInitMatrixFromGlobal(const Transform& t);
  void SetOldMatrix(const Transform& t);
  const Transform& GetInitMatrix() const;
  const Transform& GetOldMatrix() const;
  const Transform& GetInitMatrixGlobal(Transform& scratch) const;
  void RestoreInitMatrix();
  // Placement in its world: every modifier is reset, the object starts
  // keeping the initial or previous transform a modifier kind asks for,
  // and every transform slot takes the initial transform (which carries
  // the world's origin offset since the object was read).
  void ApplyWorldOffset();

  // Readers refresh a stale object first.
  const Transform& GetGlobalMatrix();
  mth::Vector3 GetGlobalPos() { return GetGlobalMatrix().m_Translation; }
  void SetPos(const mth::Vector3& p) { SetGlobalPos(p, true, true); }
  void GetMatrix(mth::Matrix44& out) { GetGlobalMatrix().GetMatrix(out); }
  const Transform* GetLocalMatrix() const { return mp_Link ? mp_Link->mp_Local : nullptr; }
  mth::Vector3 GetInitPos() const { return InitSlot()->m_Translation; }
  const mth::Matrix44& GetRotation() { return GetGlobalMatrix().m_RotationMatrix; }
  mth::Vector3 GetAxisY() { return GetRotation().GetRow3(1); }
  mth::Vector3 GetAxisZ() { return GetRotation().GetRow3(2); }
  // Orthonormal rotations built from two directions, set with both options.
  void SetRotationXZ(const mth::Vector3& a, const mth::Vector3& b);
  void SetRotationYZ(const mth::Vector3& a, const mth::Vector3& b);
  void SetRotationZY(const mth::Vector3& a, const mth::Vector3& b);
  // Decomposed into rotation, per-axis scale and translation.
  void SetMatrix(const mth::Matrix44& m);
  // Global rotation := R(axis, angle) x global rotation; an object with a
  // father keeps its local translation.
  void Rotate(const mth::Vector3& axis, float angle);
  void GlobalToLocalVector(mth::Vector3& out, const mth::Vector3& v);
  void GlobalToLocalDirection(mth::Vector3& out, const mth::Vector3& v);
  void LocalToGlobalVector(mth::Vector3& out, const mth::Vector3& v);
  void LocalToGlobalDirection(mth::Vector3& out, const mth::Vector3& v);

  // Activation and destruction in the world (gaolife.cpp).
  void QueueAsNew();
  void ActivateNewObject();
  bool IsApplied() const { return (mu32_ControlFlags & kCtrlApplied) != 0; }
  bool IsRendered() const { return (mu32_ControlFlags & kCtrlRendered) != 0; }
  void SetApplyWanted(bool on);
  void SetRenderWanted(bool on);
  // control := set | (control & ~clear), then the render state refreshed.
  // While the renderer draws on its own thread and the caller does not
  // hold its lock, the change is posted to the world and made at the next
  // deferred-call flush instead.
  void ChangeRenderControl(uint32_t set, uint32_t clear);
  static constexpr uint32_t kOperationRenderControl = 0x200C01;
  void RefreshApplyState();
  void RefreshRenderState();
  void OnApplyChanged(bool applied, bool fromCulling);
  void OnRenderChanged(bool rendered);
  // The per-frame update of every applied modifier. While the world has
  // viewer objects, a modifier with a near distance is updated only when a
  // viewer is in its range.
  void UpdateModifiers(float step);
  // Scans the world's viewers for the modifier's near and far distances;
  // true when one puts it in range (flag 0x400 marks a viewer beyond far).
  bool IsInViewerRange(Modifier* modifier);
  // Switches apply off when the global translation left the world's bounds.
  void ClampToWorldBounds();
  void RequestDestroyWithDelay(uint16_t frames);
  void QueueDestroy(uint16_t frames);
  void SwitchOffModifiers(bool keepFlagged);
  void Destroy(bool defer, bool worldTeardown);
  void FinalDestroy(bool detachChildren);
  bool InitAsPlaceholder(big::Key key);
  // Deletes a placeholder the world no longer keeps.
  void DropPlaceholder();
  bool HasTransforms() const { return mp_Transforms != nullptr; }

  // Boxes (group.cpp): the union of the modifiers' boxes in the object's
  // frame (+-0.2 around its origin without any), in world space (+-0.1
  // around its position without any), and of a group head's members.
  bool GetBoundingBox(BoundingBox* box);
  bool GetWorldBoundingBox(BoundingBox* box, uint32_t option);
  bool GetGroupBoundingBox(BoundingBox* box);
  static bool GetObjectsBoxRelative(Gao* const* objects, uint32_t count, BoundingBox* box, uint32_t option,
                                    Gao* reference);
  // Members of the object's groups, depth first. Mode bit 0: only members
  // not queued as new, which get that bit; bit 1: only members without the
  // collection mark, which get it; 0: every member.
  void CollectGroupMembers(std::vector<Gao*>& out, uint32_t mode);
  bool HasGroupMembers() const;
  static constexpr uint32_t kStateCollected = 0x80000000;
  // The render pass's counterparts of the unvisited and parity bits.
  static constexpr uint32_t kStateRenderUnvisited = kStateActivated;
  static constexpr uint32_t kStateRenderParity = 0x2000000;
  // Applied modifiers that prepare frames prepare the next one (views.cpp);
  // view-point modifiers update their views.
  void PrepareModifiersForFrame(float step);
  void UpdateModifierViews();
  // The segment against the object's modifiers accepted by the filter (the
  // world's default filter for null). The modifier hit last is asked first,
  // without the filter, while it belongs to this object; a cast against
  // another object clears that cache. True when a modifier reported a hit.
  bool CastRay(const mth::Vector3& from, const mth::Vector3& to, RayCastResult* result, const ObjectFilter* filter);
  // The union of the boxes the modifiers report (GetWorldExtents: a local
  // and a placed box); false, with the outputs untouched, when none does.
  bool GetModifierBoxes(mth::Vector3* minA, mth::Vector3* maxA, mth::Vector3* minB, mth::Vector3* maxB);

  // Loading (gaoload.cpp). The object file after its resource header: the
  // fields, the initial transform, the father link and the modifiers named
  // by the reference table. False, with nothing requested, on a wrong type,
  // an empty, too new or damaged file.
  bool ReadFile(StreamReader& reader);
  // The preloader's loader of object files; the request's user argument is
  // the World being loaded (a pointer) or 0.
  static void* Load(const big::Key* key);
  // Drops the null modifier slots left by modifiers that did not load and
  // resolves the initial father key through the preloader.
  void CompactModifierList();
  void InitModifiers();
  void BroadcastLoaded();
  void NotifyWorldLoaded();
  // Asleep objects are neither applied nor rendered (state bit 0x10000).
  void SetAwake(bool awake);
  bool IsAsleep() const { return (mu32_StateFlags & kStateAsleep) != 0; }
  // Registration passes of UpdateSectorRegistration: the visibility
  // flags, the bounding volume, the sector placement (handed to the
  // modifiers), and a forced pass for an object outside the world lists.
  static constexpr uint32_t kPassVisibility = 0x1;
  static constexpr uint32_t kPassBounds = 0x4;
  static constexpr uint32_t kPassSectors = 0x100;
  static constexpr uint32_t kPassForce = 0x200;
  // Refreshes what the renderer knows of the object: with kPassVisibility
  // its visible and shadow bits (from its render wish, its group, its table
  // owner and its world), then every modifier's Update (passes), then with
  // kPassBounds its bounding volume from its modifiers' volumes. Nothing
  // for an object outside the world lists unless kPassForce is given.
  void UpdateSectorRegistration(uint32_t passes);
  // The object's visibility volume (its modifiers' volumes merged), or null.
  BoundingVolume* GetBoundingVolume() const { return mp_BoundingVolume; }
  // Binds the object to a table modifier of owner (state bit 0x100); the
  // record is the object's. Clearing frees it and clears the bit.
  void SetTableLink(Gao* owner, Modifier* boneSource, Modifier* table);
  void ClearTableLink();
  const GaoTableLink* GetTableLink() const { return mp_TableLink; }
  // The sectors of the visibility manager that hold the object (at most 8
  // matching its sector mask), corrected by its exception table; sector 0
  // alone when none does. Only for registered objects outside tables.
  void ComputeSectors();
  // Control bit 0x20000000 on the object and its children.
  void SetMarkedRecursive(bool marked);
  static constexpr uint32_t kCtrlMarked = 0x20000000;
  static constexpr uint32_t kCtrlIgnoresSectors = 0x40000;
  static constexpr uint32_t kStateBeingDuplicated = 0x4000000;
  static constexpr uint32_t kMaxFileVersion = 12;
  int16_t* mpi16_SectorExceptions = nullptr;

  // Deferred flag changes queued from other threads: kind 1 records whose
  // operation word selects the control (0) or state (1) flags, with a
  // {value, mask} pair at the argument offset. Returns 1 when handled.
  static constexpr uint8_t kDeferredSetFlags = 1;
  uint32_t Execute(DeferredCall* record) override;

  uint32_t mu32_ControlFlags = kCtrlInitial;
  uint32_t mu32_StateFlags = 0;
  uint32_t mu32_InitTypeMask = 0;
  uint32_t mu32_TypeMask = 0;
  uint8_t mu8_ApplyRank = 32;
  uint8_t mu8_RenderRank = 32;
  big::Key m_SourceKey = big::InvalidKey;
  big::Key m_Key = big::InvalidKey;
  uint16_t mau16_Sectors[8] = {};
  uint8_t mu8_SectorCount = 0;
  uint8_t mu8_StoredByte = 0;
  uint8_t mu8_SectorMask = 255;
  uint8_t mu8_SectorExceptionCount = 0;
  uint16_t mu16_InitListMask = 0;
  uint16_t mu16_ListMask = 0;
  void* mp_World = nullptr;
  int32_t mi32_RegistrationId = 0;
  Modifier* mp_GroupFather = nullptr;
  uint32_t mu32_MovedFlags = 0;
  uint32_t mu32_InitEqualFlags = 0;
  uint16_t mu16_DestroyDelay = 1;

 private:
  bool DeriveState(uint32_t wish, uint32_t modifierBit, uint32_t ownerBit) const;
  void ChangeRenderControlNow(uint32_t set, uint32_t clear);
  void RefreshVisibilityFlags();
  void RebuildBoundingVolume();
  void ReleaseBoundingVolume();
  // One modifier's volume taken, kept out or merged into the held one.
  void MergeVolume(BoundingVolume* volume);
  void MovedBookkeeping(uint32_t bits);
  void QueueHierarchyIfPhysics();
  void RefreshStaleGlobal();
  void PrepareGlobalSet(bool propagate, bool partial);
  void FinishGlobalSet(bool recomputeLocal, bool propagate);
  void FreeTransforms();
  uint32_t TransformSlotCount() const;
  Transform* InitSlot() const;
  Transform* OldSlot() const;
  bool GrowModifiers();
  void InsertAt(Modifier* modifier, uint32_t index);
  void ResetKindCache() {
    mu32_KindCacheCount = 0;
    BumpRayStamp();
  }
  // Duplicates source for this object as a merged copy, adds it (in sort
  // order, or at index when not negative) and refreshes it.
  Modifier* MergeCopy(Modifier* source, bool reinit, int64_t index);

  static ObjectHost* sp_Host;
  static inline std::atomic<uint32_t> s_RayStamp{0};

  GaoHierarchyLink* mp_Link = nullptr;
  GaoChildList* mp_Children = nullptr;
  Modifier** mpp_Modifiers = nullptr;
  uint32_t mu32_ModifierCount = 0;
  uint32_t mu32_ModifierCapacity = 0;
  Transform* mp_Transforms = nullptr;
  struct KindCacheEntry {
    int16_t mi16_Kind;
    int16_t mi16_Index;
  } ma_KindCache[kKindCacheSize];
  uint32_t mu32_KindCacheCount = 0;
  GaoHandle* mp_Handle = nullptr;
  GaoTableLink* mp_TableLink = nullptr;
  BoundingVolume* mp_BoundingVolume = nullptr;
  // The held volume is a box this object built by merging (enlarged in
  // place by later merges) rather than a modifier's own volume.
  bool mb_VolumeIsOwnBox = false;
};
