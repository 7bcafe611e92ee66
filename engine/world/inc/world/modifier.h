#pragma once
// The base of every modifier kind: the behaviour and data attached to a
// world object or a world. Each kind derives from Modifier; new instances
// of a kind are made through the prototype kept in the kind registry.
#include <cstddef>
#include <cstdint>
#include <new>

#include "kernel/container/deferredcall.h"
#include "kernel/math/matrix44.h"

class Gao;
class StreamReader;
namespace big {
class FileHeader;
}  // namespace big
namespace renderer {
struct CameraMatrix;
struct InstanceHandle;
struct ViewpointHandle;
struct VisualHandle;
}  // namespace renderer

// One node of a modifier's callback list. The four data words hold pointers
// (a script instance, an argument block, the modifier), so they are
// pointer-sized here. Nodes and the data blocks they own come from the
// engine allocator (scripts see them, so they lie in the address window).
struct ModifierCallback {
  // Data words 1 to 4 that are owned blocks, freed with the node.
  static constexpr uint8_t kOwnsData1 = 0x1;
  static constexpr uint8_t kRemovalPending = 0x10;

  void (*mp_Function)(ModifierCallback* node, void* argument);
  uint32_t mu32_Key;
  uintptr_t m_Data[4];
  uint8_t mu8_State;
  ModifierCallback* mp_Next;
};

class Modifier : public DeferredCallTarget {
 public:
  // Flags.
  static constexpr uint32_t kApplyDefault = 0x1;
  static constexpr uint32_t kApplied = 0x2;
  static constexpr uint32_t kRenderDefault = 0x4;
  static constexpr uint32_t kRendered = 0x8;
  static constexpr uint32_t kMerged = 0x10;
  static constexpr uint32_t kWorldModifier = 0x40;
  static constexpr uint32_t kNotMergeable = 0x80;
  static constexpr uint32_t kCreatedAtRunTime = 0x100;
  static constexpr uint32_t kOutOfDistance = 0x400;
  static constexpr uint32_t kFixedStep = 0x800;
  static constexpr uint32_t kHidden = 0x1000;
  static constexpr uint32_t kWantsPrepareFrame = 0x2000;
  static constexpr uint32_t kInitialFlags = 0x200F;

  // Capability bits.
  static constexpr uint32_t kCapApply = 0x1;
  static constexpr uint32_t kCapRender = 0x2;
  static constexpr uint32_t kCapViewpoint = 0x2000;
  static constexpr uint32_t kCapPrepareFrame = 0x400000;
  static constexpr uint32_t kCapPhysicsMoves = 0x2000000;
  static constexpr uint32_t kCapOwnPass = 0x10000000;

  // Update change bits; every bit but kChangeInit is "refresh all".
  static constexpr uint32_t kChangeRegistration = 0x1;
  static constexpr uint32_t kChangeTransform = 0x2;
  static constexpr uint32_t kChangeVisualRefresh = 0x4;
  static constexpr uint32_t kChangeRenderPass = 0x8;
  static constexpr uint32_t kChangeMaterial = 0x10;
  static constexpr uint32_t kChangeGeometry = 0x20;
  static constexpr uint32_t kChangeRebuild = 0x40;
  static constexpr uint32_t kChangeInit = 0x80;
  static constexpr uint32_t kChangeSectors = 0x100;
  static constexpr uint32_t kChangeAll = 0xFFFFFF7F;

  static constexpr uint32_t kBaseKind = 103;
  static constexpr uint32_t kHeaderMarker = 0xC0DEC0DE;

  Modifier();
  ~Modifier() override;

  // Virtual operations, in the order every kind's table keeps.
  virtual bool CanBeDestroyed() { return true; }
  virtual void Unregister(bool destroy);
  virtual void OnObjectRecycled() {}
  virtual void Reset() {}
  virtual void Reinit();
  virtual uint32_t GetSnP() { return 0; }
  virtual void SetSnP(uint32_t) {}
  virtual uint32_t GetCapabilities() { return 0; }
  virtual bool MatchesFilter(uint32_t, uint32_t, uint32_t) { return false; }
  virtual void OnTransformModeChanged() {}
  virtual void RegisterAILibrary() {}
  // One application over step seconds (the frame time, or the fixed apply
  // step of a modifier that asked for one).
  virtual void Apply(float /*step*/) {}
  // The next frame's preparation; step: the seconds of the frame.
  virtual void PrepareFrame(float /*step*/) {}
  virtual void Update(uint32_t /*changes*/) {}
  // A skeleton of the owner binds: bone count, its object-space bone
  // matrices, the inverse object-space bind poses and the bones' channel ids.
  virtual void OnSkinMatrices(uint32_t /*boneCount*/, const mth::Matrix44* /*bones*/,
                              const mth::Matrix44* /*inverseBindPoses*/, const uint32_t* /*channelIds*/) {}
  virtual void OnSkeletonPose(const mth::Matrix44*, const mth::Vector3*, uint32_t) {}
  virtual void* GetVisualInstance() { return nullptr; }
  virtual void UpdateView() {}
  // The renderer's viewpoint a viewport modifier draws its views for (made
  // on first use); null for every other kind and without a renderer.
  virtual renderer::ViewpointHandle* GetViewpoint() { return nullptr; }
  // The camera of a camera modifier (the kind that owns one overrides
  // both); every other kind has none. RefreshCamera brings the camera up
  // to date with the owner object first.
  virtual renderer::CameraMatrix* GetCamera() { return nullptr; }
  virtual renderer::CameraMatrix* RefreshCamera() { return GetCamera(); }
  virtual void RefreshRenderVariant() {}
  // The renderer's instance this modifier shows; null for none.
  virtual renderer::InstanceHandle* GetVisual() { return nullptr; }
  // The geometric object (which carries the materials) of the visual this
  // modifier shows, at level of detail n (-1: the level it shows now);
  // null without a visual or a renderer.
  renderer::VisualHandle* GetVisualMaterial(int32_t n);
  // Pushes the modifier's and its owner's state to a visual instance it
  // shows, for the change bits given (the visual kinds call it from their
  // Update): initialisation (kChangeInit), render pass, refresh with the
  // box of the bone a table binds the owner to, owner transform, material,
  // rebuild and geometry changes, and last the visibility registration in
  // the owner's sectors. Nothing without an instance or a renderer.
  void SyncVisualFlags(uint32_t changes, renderer::InstanceHandle* instance);
  virtual void SetViewportVisibility(uint32_t, uint32_t) {}
  // On the prototype: with null allocates a new instance of the kind for
  // the owner; with an instance only sets its owner.
  virtual Modifier* Create(void* owner, Modifier* existing);
  virtual void OnOwnerMoved() {}
  // Null: the kind cannot be duplicated.
  virtual Modifier* Duplicate(void* /*newOwner*/, uint32_t /*copyFlags*/, Modifier* /*existing*/) { return nullptr; }
  virtual bool RayCast(const mth::Vector3&, const mth::Vector3&, void*, void*) { return false; }
  virtual bool GetWorldExtents(mth::Vector3*, mth::Vector3*, mth::Vector3*, mth::Vector3*) { return false; }
  // A world box holding every point RayCast can hit, for the world's ray
  // broadphase; false when the modifier cannot tell, and world casts then
  // always ask it. A modifier whose box can change while its owner stays
  // put calls Gao::BumpRayStamp().
  virtual bool GetRayCastBounds(mth::Vector3* /*min*/, mth::Vector3* /*max*/) { return false; }
  virtual bool Reserved0() { return false; }
  virtual void Reserved1() {}
  virtual void SetInt(uint64_t, uint32_t, uint32_t) {}
  virtual void SetFloat(uint64_t, float) {}
  virtual void SetVector(uint64_t, const mth::Vector3&) {}
  virtual uint32_t GetInt(uint64_t) { return 0; }
  virtual float GetFloat(uint64_t) { return 0.0f; }
  virtual void SetMatrix(uint64_t, const mth::Matrix44&) {}
  virtual const mth::Vector3* GetVector(uint64_t) { return nullptr; }
  virtual void Reserved2() {}
  virtual void SetApplied(bool /*on*/, uint32_t /*flag*/) {}
  virtual void SetRendered(bool /*on*/) { Update(0x1); }
  virtual void OnOwnerApplyChanged(bool) {}
  virtual void ReplaceObject(Gao* /*old*/, Gao* /*replacement*/) {}
  virtual uint32_t GetVisualProperty(uint32_t) { return 0; }
  virtual void* GetGeometry() { return nullptr; }
  virtual bool GetBoundingBox(void*) { return false; }
  virtual bool GetWorldBoundingBox(void*, uint32_t) { return false; }
  // On the prototype: starts the load of a stored modifier into the slot.
  virtual bool Load(void* /*owner*/, uint32_t /*key*/, Modifier** slot, uint32_t /*ownerKey*/) {
    if (slot != nullptr) *slot = nullptr;
    return false;
  }
  virtual void ResolveReferences() {}
  virtual void OnLoaded() {}
  virtual void OnWorldLoaded() {}
  virtual void Init() {}
  // Has the material list of the visual this modifier shows refresh.
  virtual void RefreshMaterials();
  virtual uint32_t Reserved3() { return 0; }
  // Selects which of the owner's skeleton modifiers (its rank among them)
  // a kind that follows a skeleton uses; other kinds ignore it.
  virtual void SetSkeletonIndex(uint32_t /*rank*/) {}

  // Copies flags, id, apply distances and the new owner into a copy; every
  // Duplicate ends with it.
  void CopyBaseTo(void* newOwner, Modifier* copy) const;
  void RefreshAll() { Update(kChangeAll); }

  // The common header of a stored modifier (new form behind the marker, or
  // the old form), read after the resource file header. fileVersion is the
  // resource file's version, kept as revision by the new form. False on a
  // short or malformed header; afterwards applied and rendered are set.
  // carriedId, when given, tells whether the header held the modifier's id.
  bool ReadCommonHeader(StreamReader& reader, uint32_t fileVersion, bool* carriedId = nullptr);
  // The resource file header checked against the kind's resource type (a
  // kind without a row uses kind 17's, which matches no file), then the
  // common header. False on any mismatch or short read.
  bool ReadHeader(StreamReader& reader);
  // The resource type row of the kind (kind 17's when it has none).
  uint32_t GetResourceTypeIndex() const;
  // Opens the resource of a key, binds the reader to it (no byte swap) and
  // reads the file header (into header) and the common header. False, with
  // the resource released, when it cannot be opened or a header is refused.
  bool BeginLoad(uint32_t key, StreamReader& reader, big::FileHeader& header);
  // Releases the resource BeginLoad opened for the reader.
  static void EndLoad(StreamReader& reader);

  // Callback list. New nodes go to the head; ownedFlags (kOwnsData1 << i)
  // name the data words whose blocks are freed with the node.
  ModifierCallback* AddCallback(void (*function)(ModifierCallback*, void*), uint32_t key, uintptr_t data1 = 0,
                                uintptr_t data2 = 0, uintptr_t data3 = 0, uintptr_t data4 = 0,
                                uint8_t ownedFlags = 0);
  // Marks a node of this list for removal at the next raise; false (and
  // nothing touched) for a node that is not in the list.
  bool MarkCallbackDeleted(ModifierCallback* node);
  void RaiseCallbacks(uint32_t key, void* argument);
  // Script callback keys raised around an application.
  static constexpr uint32_t kEventBeforeApply = 0x1FFFF;
  static constexpr uint32_t kEventAfterApply = 0x2FFFF;
  // Apply between its two callback keys; the second only while the
  // modifier is still applied.
  void ApplyRaisingEvents(void* argument, float step) {
    RaiseCallbacks(kEventBeforeApply, argument);
    Apply(step);
    if (mu32_Flags & kApplied) RaiseCallbacks(kEventAfterApply, argument);
  }
  static void MarkCallbackForRemoval(ModifierCallback* node) { node->mu8_State |= ModifierCallback::kRemovalPending; }
  void RemoveCallback(ModifierCallback* node);
  void ClearCallbacks();
  bool HasCallbacks() const { return mp_Callbacks != nullptr; }

  uint16_t GetKindWord() const { return static_cast<uint16_t>(mu32_Kind); }
  // The modifier as the kind class Kind (by its kKind), or null when it is
  // null or of another kind. Scripts hand in words that may name a modifier
  // of any kind, so every function working on one kind resolves it here.
  template <class Kind>
  static Kind* As(Modifier* modifier) {
    return modifier != nullptr && modifier->GetKindWord() == Kind::kKind ? static_cast<Kind*>(modifier) : nullptr;
  }
  Gao* GetOwnerGao() const { return (mu32_Flags & kWorldModifier) ? nullptr : static_cast<Gao*>(mp_Owner); }

  uint16_t mu16_Version = 0;
  uint16_t mu16_Revision = 0;
  uint32_t mu32_Flags = kInitialFlags;
  uint32_t mu32_Kind = kBaseKind;
  uint16_t mu16_Id = 0;
  uint16_t mu16_ApplyNear = 0;
  uint16_t mu16_ApplyFar = 0;
  uint32_t mu32_RefHandle = 0;
  void* mp_Owner = nullptr;
  ModifierCallback* mp_Callbacks = nullptr;
  // The low byte of the stored header's spare field (new headers of
  // version 3, old headers of version 1 and above); no kind of this engine
  // reads it, it is kept as the file gave it. 0 when the header has none.
  uint8_t mu8_SpareByte = 0;

 protected:
  // 16-byte aligned instance memory, null when the allocation fails.
  static void* AllocInstance(size_t size);

 public:
  static void operator delete(void* block);
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocInstance(size); }
  static void* operator new(size_t, void* where) { return where; }
};
