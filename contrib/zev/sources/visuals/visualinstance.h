#pragma once
// VisualInstance: one visual placed in the world. A view owner that adds
// the visual, the material list it is drawn with, per-instance colours and
// switches, a sorting plane, texture bindings, the draw instances the
// visual makes for it and small extension objects. Settings arrive through
// numbered property requests; those that must not race the render thread
// are queued on the frame's command lists.
#include <cstddef>
#include <atomic>
#include <cstdint>

#include "core/base/viewowner.h"
#include "visuals/instancebonemap.h"
#include "materials/multimaterial.h"

class MaterialList;
class Texture;
class VertexModifier;
class Visual;
class VisualInstance;

namespace zev {
struct DrawInstance;
struct VertexChunk;
}

// A small object an instance carries for the visual modifiers (kinds 0, 1
// and 2) or for itself (kind 5, the billboard stretch).
class InstanceExtension {
 public:
  static constexpr uint32_t kKindStretch = 5;

  explicit InstanceExtension(uint32_t kind) : mu32_Kind(kind) {}
  virtual ~InstanceExtension() = default;
  InstanceExtension(const InstanceExtension&) = delete;
  InstanceExtension& operator=(const InstanceExtension&) = delete;

  virtual void Refresh() {}
  // Once a frame before the instance is drawn; the frame's step given.
  virtual void PrepareFrame(VisualInstance*, float /*frameStep*/) {}
  virtual uint32_t NeedsUpdate() { return 0; }
  // A copy for another instance, or null when the extension is not copied.
  virtual InstanceExtension* Clone() { return nullptr; }
  virtual uint32_t RenderFlags() { return 0; }
  virtual uint32_t SetProperty(PropertyRequest*) { return 1; }
  virtual uint32_t GetProperty(PropertyRequest*) { return 1; }
  virtual void Notify(VisualInstance*) {}

  uint32_t mu32_Kind;
};

// An object an instance owns for the code that made it (deleted with the
// instance).
class InstanceOwned {
 public:
  virtual ~InstanceOwned() = default;
};

// The billboard stretch an instance keeps while it faces the camera.
class StretchExtension final : public InstanceExtension {
 public:
  StretchExtension() : InstanceExtension(kKindStretch) { m_Stretch.SetIdentity(); }
  mth::Matrix44 m_Stretch;
};

// A per-instance texture; the source record's first word is its key.
struct TextureBinding {
  Texture* mp_Texture;
  const uint32_t* mp_Source;
  uint16_t mu16_A;
  uint16_t mu16_B;
};
static_assert(sizeof(TextureBinding) == 24, "two pointers and two 16-bit words");

// The deformation record a kind-2 vertex modifier reads for the instance.
// Baked light of a placed instance: channel 0 is a single lightmap,
// channels 1 to 3 the three directional ones. Each channel has its texture
// (null: none) and the two vectors of constants that place it on the
// geometry. A channel that does not exist is null. The set belongs to
// whoever placed the instance.
struct LightmapChannel {
  Texture* mp_Texture = nullptr;
  float mf_Constants[2][4] = {};
};
struct LightmapSet {
  LightmapChannel* mp_Channels[4] = {};
};

struct alignas(16) DeformationRecord {
  mth::Matrix44 m_Matrix;
  mth::Vector3 m_Position;
  float mf_Value;
  const void* mp_Modifier;
  const void* mp_Source;
  uint32_t mu32_Word;
  uint32_t mu32_Word2;
  uint8_t mu8_Active;
};

class VisualInstance : public ViewOwner, public MaterialInstanceOwner {
 public:
  // View-owner flags.
  static constexpr uint32_t kMirrorX = 0x1, kMirrorY = 0x2, kMirrorZ = 0x4;
  static constexpr uint32_t kMirrorFlags = 0x7;
  static constexpr uint32_t kFaceCamera = 0x10;
  static constexpr uint32_t kKeepAxis = 0x20;
  static constexpr uint32_t kFaceAway = 0x200;
  static constexpr uint32_t kKeepStretch = 0x400;
  // Moved, or its draw instance rebuilt: its light probe is looked up again.
  static constexpr uint32_t kTransformSeen = 0x80000;
  static constexpr uint32_t kHasPassInstances = 0x200000;
  static constexpr uint32_t kUpdateFlags = 0x17;
  // The bits of the effective flags that the renderer's mask can only add.
  static constexpr uint32_t kForcedDisplayBits = 0xfeb9bdcau;
  static constexpr uint32_t kMirroredDisplayBit = 0x8;
  static constexpr uint32_t kTextureBindingFlag = 0x80;
  static constexpr uint32_t kRenderFlagsKeep = 0x80000000u;
  static constexpr float kNoCullDistance = 100000.0f;
  // Texture bindings are counted in 32 bits.
  static constexpr size_t kMaxTextureBindings = SIZE_MAX / sizeof(TextureBinding);

  // Property ids handled here.
  enum Property : uint32_t {
    kPropParam0 = 75,
    kPropFadeDistance = 76,
    kPropSortLayer = 77,
    kPropLodLevel = 78,
    kPropPlanePosition = 79,
    kPropPlaneNormal = 80,
    kPropPlaneWord = 81,
    kPropViewDistanceScale = 82,
    kPropFrameVisual = 83,
    kPropExtra = 84,
    kPropUserWord = 85,
    kPropColor0 = 86,
    kPropColor1 = 87,
    kPropUserByte = 88,
    kPropVisual = 89,
    kPropMaterialList = 90,
    kPropGroupMask = 98,
    kPropBindBounds = 100,
    kPropAccepted = 101,
    kPropGroupWord = 103,
    kPropFirstGroup = 104,
    kPropLastGroup = 135,
    kPropRefresh = 136,
    // Set only: payload six floats, the minimum then the maximum corner of
    // a box of the instance's own (SetOwnBounds).
    kPropOwnBounds = 139,
    // Set only: the visual lets go of the instance's data; payload word 0
    // non-zero also clears the material links (a rebuild).
    kPropInvalidate = 140,
    // Set only: payload one word, the pose slot the game thread filled
    // for this frame (StagePose); the drawn pose becomes a copy of it.
    kPropSkeletonPose = 141,
  };
  // Queued setters: a 16-byte header and a payload of one word or one
  // pointer, rounded to 32 bytes.
  static constexpr uint16_t kSetterRecordSize = 32;

  VisualInstance();
  ~VisualInstance() override;

  // ---- view-owner operations
  uint32_t AccessProperty(PropertyRequest* request) override;
  // The frame is the one the materials' clocks advance to.
  void Refresh(const zev::FrameClock& frame);
  void UpdateRenderFlags() override;
  void TouchMaterials(const zev::FrameClock& frame) override;
  void SetDisplayFlags(uint32_t word) override;
  void UpdateNeedsUpdate() override;
  void BindVisualBounds() override;
  void UpdateViewDistance() override;
  void PrepareFrame(uint32_t stamp, uint32_t secondWord, zev::RenderContext* context) override;
  void RefreshEffectiveFlags(uint32_t passEnableMask) override;
  // The instance's draw instances (none until its visual prepared them;
  // a level-of-detail instance: the chosen level's).
  uint32_t GetDrawRecords(uint32_t passBit, zev::DrawInstance* const** records) override;
  // Without draw records the visual draws the instance itself.
  void DrawSelf(zev::RenderPass& pass, zev::RenderContext* context) override;
  uint32_t ComputeSortKey(mth::Vector3& centre, float signSelector, float referenceDepth, SortingPlane& plane,
                          const zev::RenderContext* context) override;
  uint8_t GetSortLayer() const override { return m_SortLayer; }

  // ---- MaterialInstanceOwner
  uint32_t GetRenderFlags() const override { return mu32_RenderFlags; }
  void ClearMaterialLinks() override;
  MaterialInstanceSet* GetMaterialInstanceSet() override { return m_InstanceMaterials; }
  MultiMaterial* FindMaterialInstance(uint32_t index) override;
  void AttachMaterialInstance(MultiMaterial* copy, uint32_t index) override;
  DefaultMaterialSource* GetDrawingRenderer() const override { return mp_DrawingRenderer; }
  // The world matrix, or a bone of the skeleton (an identity bone when the
  // skeleton has none for it) combined with the skeleton's matrix.
  bool GetAttachFrame(int32_t bone, mth::Matrix44* out) const override;
  bool GetBoneMatrix(uint32_t bone, mth::Matrix44* out) const override {
    return m_BoneMap && m_BoneMap->GetMatrix(bone, out);
  }

  // ---- visual, list and draw instances
  // A change of visual leaves the instance uninitialised until its next
  // Refresh.
  void SetVisual(Visual* visual);
  // Read by the game thread while the render thread may apply a queued
  // initialisation.
  bool IsInitialised() const { return mb_Initialised.load(std::memory_order_acquire); }
  // The skinning modifier of the geometry drawn for the instance, or null.
  const VertexModifier* FindSkin();
  // Gives the instance a box of its own in its space (the shared volume of
  // its visual is left as it is); false when no box can be had.
  bool SetOwnBounds(const mth::Vector3& min, const mth::Vector3& max);
  void SetMaterialList(MaterialList* list);
  MaterialList* EffectiveMaterialList() const;
  void SetExtraInstance(zev::DrawInstance* instance, uint32_t index);
  // False when the array cannot be had (nothing allocated).
  bool AllocDrawInstances(uint32_t n);
  bool AllocPassInstances(uint32_t n);
  void FreeDrawInstances();
  zev::DrawInstance* GetDrawInstance(uint32_t index) const;
  uint32_t GetDrawInstanceCount() const { return m_DrawInstanceCount; }
  zev::DrawInstance** GetPassInstances() const { return m_PassInstances; }
  uint32_t GetPassInstanceCount() const { return m_PassInstanceCount; }
  void CopyFrom(const VisualInstance& other);
  void Detach();

  // ---- extensions
  bool AddExtension(InstanceExtension* extension);
  InstanceExtension* FindExtension(uint32_t kind) const;
  void NotifyExtensions();
  uint32_t GetExtensionCount() const { return m_ExtensionCount; }
  InstanceExtension* GetKind2Extension() const { return m_Kind2Extension; }

  // ---- material copies
  // The copy is attached by the command lists of the renderer whose context
  // is given (at once without a context or lists).
  MultiMaterial* RequestMaterialInstance(uint32_t materialIndex, zev::RenderContext* context);
  MultiMaterial* RequestMaterialInstanceWith(uint32_t materialIndex, MultiMaterial* source,
                                             zev::RenderContext* context);
  void SetMaterialCopies(MaterialInstanceSet::Pair* entries, uint32_t count);
  bool HasMaterialIndex(uint32_t index);
  bool MaterialsCompatible();
  void RefreshMaterials(uint32_t filter, const zev::FrameClock& frame);
  // The texture references the layers of material index hold (0 / null
  // out of range).
  uint32_t CountMaterialTextures(uint32_t index) const;
  void* GetMaterialTexture(uint32_t index, uint32_t n) const;

  // ---- deformation
  void SetDeformer(float a, uint32_t word, uint32_t word2, const void* source);
  void UpdateDeformer(const mth::Matrix44& matrix, const mth::Vector3& position, uint32_t word);
  const DeformationRecord* GetDeformer() const { return m_Deformer; }

  // ---- skeleton bones of a skinned geometry
  // Builds the bone map once, when the geometry drawn has a skin and the
  // instance has no map yet: the skin's bones looked up in the n object
  // bone ids, with the caller's matrices (kept when null) and matricesB.
  // False when nothing was built.
  bool BuildBoneMap(const uint32_t* objectIds, uint32_t n, const mth::Matrix44* matrices,
                    const mth::Matrix44* matricesB);
  // New matrix arrays for a built map (a skeleton's pose buffers flip).
  void SetBoneMatrices(const mth::Matrix44* matrices, const mth::Matrix44* matricesB);
  // A skeleton of the owner binds: the map built as above, unless the skin
  // was read from an old file (false when nothing was built). The map
  // reads the instance's own copy of the pose, never the skeleton's
  // buffers, which the game thread writes while a frame renders: a pose
  // is copied into one of two slots on the game thread (StagePose, the
  // slot of the command lists the game is filling) and from there into
  // the drawn pose when the frame's request runs (PoseBones), so neither
  // thread touches what the other writes. The inverse bind poses (the
  // skeleton's, constant once bound) are read where they are.
  bool BindSkeleton(uint32_t boneCount, const mth::Matrix44* bones, const mth::Matrix44* inverseBindPoses,
                    const uint32_t* channelIds);
  // Game thread: this frame's bone matrices into slot (0 or 1); false
  // without a binding.
  bool StagePose(uint32_t slot, const mth::Matrix44* bones);
  // Render thread (the frame's request): the staged slot becomes the
  // drawn pose; the bind poses stay.
  void PoseBones(uint32_t slot);
  InstanceBoneMap* GetBoneMap() const { return m_BoneMap; }
  // A bone map reading the same bones as another instance's (a carrier
  // drawing a skinned leader); false when it cannot be had.
  bool CopyBoneMap(const InstanceBoneMap& map);
  void FreeBoneMap();

  // ---- texture bindings: n entries, new ones {null, null, 128, 128};
  // false when the storage cannot grow (bindings unchanged).
  bool ResizeTextureBindings(uint32_t n);
  TextureBinding* GetTextureBinding(uint32_t index);
  TextureBinding* FindTextureBinding(uint32_t key);
  uint32_t GetTextureBindingCount() const { return mu32_BindingCount; }

  // ---- groups of the geometric visual's draw ranges
  void SetGroupVisible(uint32_t element, bool on);
  bool IsGroupVisible(uint32_t element);

  // ---- deferred setters (queued for the render thread of the renderer
  // whose context is given; applied at once without a context or its
  // command lists)
  bool QueueSetUserWord(zev::RenderContext* context, uint32_t value);
  bool QueueSetMaterialList(zev::RenderContext* context, MaterialList* list);
  bool QueueSetVisual(zev::RenderContext* context, Visual* visual);
  bool QueueSetSortLayer(zev::RenderContext* context, uint32_t value);

  // Stores a new render-pass byte; a change clears the material links.
  void SetRenderPass(uint8_t pass);
  // 1 when display flag 0x40 is set and the renderer whose context is
  // given draws the forward path, else display flag bit 29.
  uint32_t IsForwardDrawn(const zev::RenderContext* context) const;

  SortingPlane* GetSortingPlane();
  // Faces the camera of the context given (none: the identity camera).
  void UpdateOrientation(const zev::RenderContext* context);

  uint8_t m_LightChannels = 1;
  const LightmapSet* m_Lightmaps = nullptr;
  // The instance's own CPU position stream (stamped with the level and
  // frame it was filled for); it goes with the draw instances.
  zev::VertexChunk* mp_StreamChunk = nullptr;
  uint8_t m_LodLevel = 0;
  uint8_t m_SortLayer = 3;
  MaterialList* m_MaterialList = nullptr;
  Visual* m_Visual = nullptr;
  Visual* m_FrameVisual = nullptr;
  uint32_t m_EffectiveFlags = 0;
  float m_Param0 = 1.0f;
  float m_ViewDistanceScale = 1.0f;
  float m_FadeDistance = 0.0f;
  const void* m_VertexFormat = nullptr;
  InstanceOwned* m_Owned0 = nullptr;
  InstanceOwned* m_Owned1 = nullptr;
  mth::Vector3 extra;
  uint32_t m_UserWord = 0xffffffffu;
  // The renderer whose services made the instance (it draws it); set once,
  // before the instance is shared.
  DefaultMaterialSource* mp_DrawingRenderer = nullptr;
  uint32_t m_Color0 = 0xff000000u;
  uint32_t m_Color1 = 0xff000000u;
  uint32_t m_GroupMask = 0xffffffffu;
  uint8_t m_UserByte = 0;
  // Read by the automatic instancer.
  uint32_t mu32_ExcludeFromInstancing = 0;
  uint8_t mu8_InstancedThisFrame = 0;
  // The shader generation its draw record's programs were collected in.
  uint32_t mu32_ShaderGeneration = 0;

 private:
  template <class Value>
  bool StoreChanged(Value& field, const void* payload);
  bool QueueSetter(zev::RenderContext* context, uint32_t property, const void* payload, uint32_t bytes);
  uint32_t ForwardToExtensions(PropertyRequest* request, uint32_t kindA, uint32_t kindB, bool set);
  uint32_t VisualElementMaterial(uint32_t element) const;
  void EnsureInstanceMaterials();
  void FreeExtensions();
  void ReleaseTextureBindings(uint32_t from);

  DeformationRecord* m_Deformer = nullptr;
  InstanceBoneMap* m_BoneMap = nullptr;
  // A bound skeleton's poses: two staged slots and the drawn one, each
  // mu32_PoseCount matrices (one block).
  mth::Matrix44* mp_Poses = nullptr;
  uint32_t mu32_PoseCount = 0;
  SortingPlane* m_SortingPlane = nullptr;
  std::atomic<bool> mb_Initialised{false};
  TextureBinding* m_TextureBindings = nullptr;
  uint32_t mu32_BindingCount = 0;
  uint32_t mu32_BindingCapacity = 0;
  MaterialInstanceSet* m_InstanceMaterials = nullptr;
  // One draw instance inline, two or more in an array.
  union {
    zev::DrawInstance* mp_Single;
    zev::DrawInstance** mpp_Array;
  } m_DrawInstances{nullptr};
  uint8_t m_DrawInstanceCount = 0;
  zev::DrawInstance** m_PassInstances = nullptr;
  uint16_t m_PassInstanceCount = 0;
  uint16_t m_ExtensionCount = 0;
  InstanceExtension** m_Extensions = nullptr;
  InstanceExtension* m_Kind2Extension = nullptr;
};
