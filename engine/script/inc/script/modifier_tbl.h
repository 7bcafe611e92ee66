#pragma once
// The object table modifier (kind 7): binds other world objects to the bones
// of its owner's skeleton. Objects linked from outside stay theirs; objects
// the table creates for a shape (a set of bone-to-template assignments)
// are the table's, copy a template's modifiers and follow their bone every
// frame. The table forwards its owner's apply, render, skinning, pose,
// ray-cast and box operations to its objects.
//
// The stored form and the TBL_ script functions live above this library:
// they reach the kind through TableServicesInterface, bound by name (none
// bound: the kind loads nothing and registers no functions).
#include <cstdint>
#include <map>
#include <vector>

#include "kernel/com/registry.h"
#include "kernel/math/matrix44.h"
#include "world/frameservices.h"
#include "world/modifier.h"

class BoundingVolume;
class GaoList;
struct TableShape;

namespace script {

class Modifier_SKL;

// The shapes a table chooses from (the loader fills it; shape n of the
// scripts is mp_Shapes[n - 1]).
struct TableShapeList {
  uint32_t mu32_Count = 0;
  TableShape* mp_Shapes = nullptr;
  // The table's version and flags (bit 0: references resolved).
  uint32_t mu32_Version = 0;
  uint16_t mu16_Flags = 0;
};

// The table kind's stored form and script library, implemented above.
class TableServicesInterface : public com::Component {
 public:
  // Starts the load of the stored table modifier of the key into the slot.
  virtual bool LoadTable(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) = 0;
  // Registers the TBL_ functions under the kind.
  virtual void RegisterTableLibrary(uint32_t kind) = 0;
  // Once the world is loaded: the group's members and the shapes' stored
  // references become objects and channels.
  virtual void ResolveTable(Modifier* table) = 0;
};
extern com::InterfacePointer<TableServicesInterface> g_pTableServices;

class Modifier_TBL final : public Modifier {
 public:
  static constexpr uint32_t kKind = 7;
  static constexpr uint32_t kCapability = 0x400000;
  // Entry flags: the object is linked (not the table's); it receives the
  // skeleton's pose.
  static constexpr uint32_t kEntryLinked = 0x1;
  static constexpr uint32_t kEntryPose = 0x2;
  static constexpr uint32_t kNoRank = 255;

  struct Entry {
    uint32_t mu32_Channel = 0;
    int32_t mi32_ShapeEntry = -1;
    mth::Matrix44 m_Offset = mth::Matrix44::Identity();
    Gao* mp_Object = nullptr;
    uint32_t mu32_Flags = 0;
  };

  Modifier_TBL();
  ~Modifier_TBL() override;

  // The template set and shape list (loaded data, shared between copies:
  // each holder keeps one preloader reference).
  void SetShapeData(GaoList* templates, TableShapeList* shapes);
  GaoList* GetTemplates() const { return mp_Templates; }
  // Where the stored form's loads put the group and the shapes (each keeps
  // the load's reference).
  GaoList** TemplatesSlot() { return &mp_Templates; }
  TableShapeList** ShapesSlot() { return &mp_Shapes; }
  TableShapeList* GetShapes() const { return mp_Shapes; }

  int32_t LinkObject(uint32_t channel, Gao* object);
  int32_t AddEntry(uint32_t channel, int32_t shapeEntry, Gao* object, uint32_t flags);
  void RemoveEntry(int32_t id);
  int32_t FindLinkedEntry(const Gao* object) const;
  // Linked objects are let go, owned ones destroyed; ids restart at 0.
  void Clear();
  void UnlinkAll();
  // Owned objects leave apply and render and are queued for destruction.
  void ReleaseOwnedObjects();
  void SetShape(int32_t n);
  Gao* CreateBoneObject(Gao* templateObject);
  void UpdateLinksPosition();
  Gao* FindObject(uint32_t channel, int32_t shapeEntry) const;
  uint32_t GetShapeCount() const;
  uint32_t CountOwnedObjects() const;
  void CollectOwnedObjects(std::vector<Gao*>* out) const;
  int32_t FindTemplateIndex(uint32_t key) const;
  // The entry that binds an object (null when none).
  const Entry* FindEntryOf(const Gao* object) const;
  const std::map<int32_t, Entry>& GetEntries() const { return m_Entries; }
  Modifier_SKL* GetBoneSource() const { return mp_BoneSource; }
  void SetBoneSource(Modifier_SKL* skeleton) { mp_BoneSource = skeleton; }
  // The entry of a link id, or null.
  Entry* FindEntry(int32_t id) {
    const auto it = m_Entries.find(id);
    return it == m_Entries.end() ? nullptr : &it->second;
  }
  int32_t GetCurrentShape() const { return mi32_CurrentShape; }
  // The world matrix of the bone that binds the object; false when none.
  bool GetBoundBoneMatrix(const Gao* object, mth::Matrix44* out) const;

  // Modifier operations.
  void Unregister(bool destroy) override;
  void OnObjectRecycled() override { Clear(); }
  void Reinit() override;
  // The next Reinit follows the owner's skeleton of this rank.
  void SetSkeletonIndex(uint32_t rank) override { mi32_SkeletonIndex = static_cast<int32_t>(rank); }
  uint32_t GetCapabilities() override;
  void Apply(float step) override;
  void PrepareFrame(float step) override;
  void Update(uint32_t changes) override;
  void OnSkinMatrices(uint32_t boneCount, const mth::Matrix44* bones, const mth::Matrix44* inverseBindPoses,
                      const uint32_t* channelIds) override;
  void OnSkeletonPose(const mth::Matrix44* pose, const mth::Vector3* reference, uint32_t count) override;
  // The merged volume of the owned objects, in the owner's frame.
  void* GetVisualInstance() override { return mp_Volume; }
  void SetViewportVisibility(uint32_t a, uint32_t b) override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool RayCast(const mth::Vector3& from, const mth::Vector3& to, void* result, void* filter) override;
  bool GetWorldExtents(mth::Vector3* a, mth::Vector3* b, mth::Vector3* c, mth::Vector3* d) override;
  void SetApplied(bool on, uint32_t flag) override;
  void SetRendered(bool on) override;
  bool GetBoundingBox(void* box) override;
  bool GetWorldBoundingBox(void* box, uint32_t option) override;
  void Init() override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void RegisterAILibrary() override;
  void ResolveReferences() override;

  int32_t mi32_StartShape = 0;
  int32_t mi32_SkeletonIndex = 0;

 private:
  void ReleaseShapeData();
  void ReleaseVolume();
  void RebuildVolume();
  template <class F>
  void ForOwned(F&& f) const;

  GaoList* mp_Templates = nullptr;
  TableShapeList* mp_Shapes = nullptr;
  Modifier_SKL* mp_BoneSource = nullptr;
  std::map<int32_t, Entry> m_Entries;
  int32_t mi32_NextId = 0;
  int32_t mi32_CurrentShape = -1;
  BoundingVolume* mp_Volume = nullptr;
};

// The world's view of tables ("script::ObjectTable", bound as
// world::ObjectTableInterface).
extern com::ClassDescriptor g_ObjectTableDescriptor;

class ObjectTableService final : public world::ObjectTableInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_ObjectTableDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::ObjectTableInterface>(this, id); }
  void DropEntry(Modifier* table, Gao* object) override;
  void UnlinkAll(Modifier* table) override;
  bool GetBoundBoneMatrix(Modifier* table, const Gao* object, mth::Matrix44* bone) override;
};

}  // namespace script
