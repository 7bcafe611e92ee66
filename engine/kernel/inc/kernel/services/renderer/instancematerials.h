#pragma once
// The renderer's services in the role of the materials scripts animate and an
// instance's own copies of them.
// Reached through the renderer's services, bound under
// "renderer::ServicesInterface": binding fills this role's pointer when the
// bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/renderer/types.h"

namespace renderer {

class InstanceMaterialsInterface {
 public:
  virtual ~InstanceMaterialsInterface() = default;

  // ---- materials scripts animate: entries of material lists, handed out
  // as opaque handles. Changes are requests the render thread runs in frame
  // order; the reads see the game-side material, so a change shows only
  // after the render thread's hand-over. Without a renderer nothing is
  // posted and every read answers as for a missing material.
  static constexpr uint32_t kMaterialMakeSourceCopy = 0;  // a fresh copy of itself as its source
  static constexpr uint32_t kMaterialReflectSource = 2;   // layers take the source's parameters
  static constexpr uint32_t kMaterialApplyChanges = 3;
  static constexpr uint32_t kMaterialSetFloat = 4;
  static constexpr uint32_t kMaterialSetFloat2 = 5;
  static constexpr uint32_t kMaterialSetFloat4 = 6;
  static constexpr uint32_t kMaterialSetInt = 7;
  static constexpr uint32_t kMaterialAddProjector = 12;
  static constexpr uint32_t kMaterialMergeLayers = 13;
  static constexpr uint32_t kProjectorBytes = 136;
  // Layer -1 addresses every layer; any other is clamped to the last
  // (projectors only go to a layer that exists).
  struct MaterialRequest {
    uint32_t mu32_Kind = 0;
    MaterialHandle* mp_Material = nullptr;
    int32_t mi32_Layer = 0;
    uint32_t mu32_Parameter = 0;
    float mf_Values[4] = {};
    int32_t mi32_Value = 0;
    uint32_t mu32_ListKey = 0;  // merge: the loaded material list's key
    int32_t mi32_Index = 0;     // merge: its entry, -1 for all
    uint8_t mau8_Projector[kProjectorBytes] = {};
    uint32_t mu32_Extra = 0;
    uint32_t mu32_Flag = 0;
  };
  // False when nothing could be queued.
  virtual bool PostMaterialRequest(const MaterialRequest& request) = 0;
  // Entry index of a material list; null past the count or for an empty
  // slot.
  virtual MaterialHandle* GetMaterialListEntry(MaterialListHandle* list, uint32_t index) = 0;
  virtual uint32_t GetMaterialLayerCount(MaterialHandle* material) = 0;
  // One layer as scripts see it; false past the layer count or for an
  // empty slot.
  struct MaterialLayerInfo {
    uint32_t mu32_CustomBits = 0;
    MaterialListHandle* mp_NestedList = nullptr;
    const char* mpsz_ClassName = nullptr;
  };
  virtual bool GetMaterialLayer(MaterialHandle* material, uint32_t layer, MaterialLayerInfo* out) = 0;
  // A layer's parameter (0x10000001: 1 enabled, 0 disabled; 0x10000002:
  // the layer count); -1 / -1.0 without layers or for an empty slot.
  virtual int32_t GetMaterialInt(MaterialHandle* material, int32_t layer, uint32_t parameter) = 0;
  virtual float GetMaterialFloat(MaterialHandle* material, int32_t layer, uint32_t parameter) = 0;
  // The material the instance draws entry index (16 bits) with: its own
  // copy, else the list's entry (clamped to the last), the renderer's
  // default material for 0xFFFF, an empty list or an entry without layers;
  // null when the instance has no list.
  virtual MaterialHandle* GetInstanceSubMaterial(InstanceHandle* instance, uint16_t index) = 0;
  // Whether an element of the geometry the instance shows draws with entry
  // index of its material list (own, else the visual's).
  virtual bool InstanceUsesMaterial(InstanceHandle* instance, uint32_t index) = 0;
  // The instance's own copy of entry index (made from source, or from the
  // list's entry when null), attached by the render thread; the same copy
  // again once it has one. Null when the instance's geometry does not use
  // the index or there is nothing to copy.
  virtual MaterialHandle* CreateInstanceMaterialCopy(InstanceHandle* instance, uint32_t index, MaterialHandle* source) = 0;
  // Raises (needed) or lowers the need count of every texture the
  // material's layers use, last texture first; a tracked texture is asked
  // to stay resident while its count is above 0.
  virtual void DeclareMaterialNeeded(MaterialHandle* material, bool needed) = 0;
  // The n-th vertex modifier (from 0) of that kind on a geometric object;
  // null when there is none.
  virtual VertexModifierHandle* FindGeometryModifier(VisualHandle* geometry, uint32_t kind, uint32_t n) = 0;
};
extern com::InterfacePointer<InstanceMaterialsInterface> g_pInstanceMaterials;

}  // namespace renderer
