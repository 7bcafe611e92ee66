#pragma once
// One entry of a material list: the ordered layers (materials) drawn one
// after the other for one element, their combined render flags, and the
// 128-bit mask of entry indexes that travels with the lists.
#include <cstdint>

#include "core/base/defaultmaterialsource.h"
#include "device/frameclock.h"
#include "kernel/math/matrix44.h"

class Material;
class MaterialInstanceOwner;
class MaterialInstanceSet;
class MultiMaterial;
struct MaterialResourceList;
class StreamReader;
namespace zev {
struct DrawMaterial;
class Renderer;
}

// What a multi-material needs of the visual instance that holds it as a
// per-instance copy (implemented by the visual instance).
class MaterialInstanceOwner {
 public:
  // Render-flag bit 31: the owner holds per-instance copies.
  static constexpr uint32_t kHasMaterialCopies = 0x80000000u;

  virtual ~MaterialInstanceOwner() = default;
  virtual uint32_t GetRenderFlags() const = 0;
  virtual void UpdateRenderFlags() = 0;
  virtual void ClearMaterialLinks() = 0;
  virtual MaterialInstanceSet* GetMaterialInstanceSet() = 0;
  virtual MultiMaterial* FindMaterialInstance(uint32_t index) = 0;
  // Takes over the copy for the material index.
  virtual void AttachMaterialInstance(MultiMaterial* copy, uint32_t index) = 0;
  // The renderer that draws the owner, whose default entry stands in for
  // entries without layers; null while no renderer made or placed it.
  virtual DefaultMaterialSource* GetDrawingRenderer() const { return nullptr; }
  // The frame that things attached to the owner follow: its world matrix
  // for a negative bone, else the bone's matrix combined with the
  // skeleton's. False when the owner has no frame to give.
  virtual bool GetAttachFrame(int32_t bone, mth::Matrix44* out) const {
    (void)bone;
    (void)out;
    return false;
  }
  // The matrix of a bone of the owner's bone map; false without a map or
  // for a bone outside it.
  virtual bool GetBoneMatrix(uint32_t bone, mth::Matrix44* out) const {
    (void)bone;
    (void)out;
    return false;
  }
};

// One bit per entry index 0..127.
struct MaterialMask {
  uint64_t words[2] = {};

  void Clear() { words[0] = words[1] = 0; }
  void SetAll() { words[0] = words[1] = ~0ull; }
  bool Test(uint32_t index) const { return index < 128 && (words[index / 64] >> (index % 64)) & 1; }
  void Set(uint32_t index, bool on) {
    if (index >= 128) return;
    const uint64_t bit = 1ull << (index % 64);
    words[index / 64] = on ? (words[index / 64] | bit) : (words[index / 64] & ~bit);
  }
  void UpdateBit(uint32_t index, const MultiMaterial* entry);
  // False (mask unchanged) when the data is cut short or its word count does
  // not fit the mask.
  bool Load(StreamReader& reader);
};

class MultiMaterial {
 public:
  static constexpr uint16_t kInitialFlags = 0x60;
  static constexpr uint16_t kFlagNeedsPreparation = 0x1000;
  static constexpr uint16_t kFlagNotOpaque = 0x80;
  static constexpr uint32_t kEnableId = 0x10000001;
  static constexpr uint32_t kLayerCountId = 0x10000002;

  MultiMaterial() = default;
  ~MultiMaterial();
  MultiMaterial(const MultiMaterial&) = delete;
  MultiMaterial& operator=(const MultiMaterial&) = delete;

  // False when the array cannot be had (nothing changed).
  bool SetLayerCount(uint16_t n);
  void CopyFrom(const MultiMaterial& other);
  static MultiMaterial* CreateCopy(const MultiMaterial& other);
  // Destroys the layers and releases the linked multi-material.
  void Destroy();
  // Drops one reference; at the last, cancels the pending parameter
  // commands of an owned copy, destroys and frees it.
  static void Release(MultiMaterial* entry);

  // Layer operations: layer -1 is every layer, others are clamped to the last.
  void SetFloatParam(int32_t layer, uint32_t id, float value);
  void SetVector2Param(int32_t layer, uint32_t id, float x, float y);
  void SetVector3Param(int32_t layer, uint32_t id, float x, float y, float z, float w);
  void SetObjectParam(int32_t layer, uint32_t id, const void* data);
  void SetIntParam(int32_t layer, uint32_t id, int32_t value);
  int32_t AddProjection(int32_t layer, const void* descriptor, uint32_t a, uint32_t b);
  float GetFloatParam(int32_t layer, uint32_t id) const;
  int32_t GetIntParam(int32_t layer, uint32_t id) const;

  void Update(const zev::FrameClock& frame);
  void EnsurePrograms(const zev::FrameClock& frame);
  uint32_t CountPrograms() const;
  uint32_t GetPrograms(const zev::FrameClock& frame, zev::DrawMaterial** outPrograms, uint32_t* outFlags);
  void CollectResources(MaterialResourceList* list) const;

  uint32_t CombineFlags(bool skipDisabled);
  uint32_t ComputeFlags() { return combinedFlags = CombineFlags(true); }
  bool IsOpaque() const;
  // Appends one layer slot holding material; false when the array cannot grow.
  bool AppendLayer(Material* material);

  uint16_t flags = kInitialFlags;
  uint16_t layerCount = 0;
  float opacity = 1.0f;
  Material** layers = nullptr;
  MultiMaterial* linked = nullptr;
  MaterialInstanceOwner* owner = nullptr;
  uint32_t combinedFlags = 0xFFFFFFFF;
  uint32_t baseFlags = 2;
  // The two words the group stores after its base flags. The first is the
  // entry's sound type id (the surface kind game code asks for); the draw
  // order reads both.
  uint32_t spare[2] = {};
  uint32_t SoundTypeId() const { return spare[0]; }

 private:
  // The layer a single-layer operation addresses, or null.
  Material* Pick(int32_t layer) const;
  template <class Setter>
  void ApplyParameter(int32_t layer, Setter set);
  void NotifyOwner(bool clearLinks);
};

// The per-instance copies of entries that a visual instance keeps.
class MaterialInstanceSet {
 public:
  struct Pair {
    MultiMaterial* copy;
    uint32_t index;
  };

  MaterialInstanceSet() = default;
  ~MaterialInstanceSet() { Destroy(); }
  MaterialInstanceSet(const MaterialInstanceSet&) = delete;
  MaterialInstanceSet& operator=(const MaterialInstanceSet&) = delete;

  void Init(const class MaterialList* list);
  bool Add(MultiMaterial* copy, uint32_t index);
  int32_t IndexOf(const MultiMaterial* copy) const;
  MultiMaterial* Find(uint32_t index) const;
  void Adopt(Pair* array, uint32_t n);
  // Releases the copies, keeping the entries they were copied from.
  void Destroy();

  Pair* pairs = nullptr;
  uint32_t pairCount = 0;
  MaterialMask opaqueMask;
};
