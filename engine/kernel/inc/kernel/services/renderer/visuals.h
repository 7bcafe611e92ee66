#pragma once
// The renderer's services in the role of the visual instance a modifier shows,
// pushed from the modifier's state, and the farm rows drawn as one batch.
// Reached through the renderer's services, bound under
// "renderer::ServicesInterface": binding fills this role's pointer when the
// bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/renderer/types.h"

namespace renderer {

class VisualsInterface {
 public:
  virtual ~VisualsInterface() = default;

  // ---- the visual instance a modifier shows (Modifier::GetVisual).
  // The geometric object of the instance's visual at a level of detail (-1:
  // the level the instance shows); null without one.
  virtual VisualHandle* GetVisualGeometry(InstanceHandle* instance, int32_t level) = 0;
  // Has the instance's material list refresh after a material changed.
  virtual void RefreshVisualMaterials(InstanceHandle* instance) = 0;
  // ---- pushing a modifier's state to the visual instance it shows
  // (Modifier::SyncVisualFlags). The world decides what to push from its
  // own state; the renderer does it. An instance the renderer does not
  // know is described as absent.
  static constexpr uint32_t kInstancePlain = 0;     // a visual placed in the world
  static constexpr uint32_t kInstanceParticle = 1;  // another placed object (a light)
  static constexpr uint32_t kInstanceAbsent = 0xFF;
  static constexpr uint32_t kInstanceTypeSprite = 12;
  struct VisualInstanceState {
    uint32_t mu32_Class = kInstanceAbsent;
    uint32_t mu32_Type = 0;
    bool mb_Initialised = false;
    bool mb_Registered = false;  // with the visibility manager
    bool mb_SkinnedGeometry = false;  // the visual's geometry has a skin node
  };
  // False (state untouched) for an instance the renderer does not know.
  virtual bool DescribeVisualInstance(InstanceHandle* instance, VisualInstanceState* state) = 0;
  virtual void InitVisualInstance(InstanceHandle* instance) = 0;
  // pass 0 to 4; outsideMainPass: the instance is drawn outside the main
  // pass (and casts no shadow there).
  virtual void SetVisualRenderPass(InstanceHandle* instance, uint32_t pass, bool outsideMainPass) = 0;
  virtual void RefreshVisualInstance(InstanceHandle* instance) = 0;
  // The visual's box in the instance's space; false without one.
  virtual bool GetVisualBounds(InstanceHandle* instance, mth::Vector3* min, mth::Vector3* max) = 0;
  virtual void SetVisualInstanceBounds(InstanceHandle* instance, const mth::Vector3& min, const mth::Vector3& max) = 0;
  // Each instance class takes the placement through its own setter.
  virtual void SetVisualTransform(InstanceHandle* instance, const Transform& transform) = 0;
  virtual void VisualMaterialChanged(InstanceHandle* instance) = 0;
  virtual void RebuildVisualInstance(InstanceHandle* instance) = 0;
  virtual void VisualGeometryChanged(InstanceHandle* instance) = 0;
  // Registration with the visibility manager in the listed sectors; the
  // removal also tells a plain instance's geometry that the instance left.
  virtual void RegisterVisualInstance(InstanceHandle* instance, const uint16_t* sectors, uint32_t count) = 0;
  virtual void UnregisterVisualInstance(InstanceHandle* instance) = 0;
  // The renderer's count of registration passes of the objects of the
  // other class whose type is kInstanceTypeSprite (lights listed apart).
  virtual void CountSpriteInstance(InstanceHandle* instance) = 0;
  // The visibility manager's update lists: 0 the first (static), 1 the
  // second.
  virtual void QueueVisualUpdate(InstanceHandle* instance, uint32_t list) = 0;

  // ---- a farm row drawn as one batch: an instance with the template's
  // look and material list whose visual is a mesh list over the level-0
  // geometry of the template's visual, with a table of capacity identity
  // entries and none active. Made on the game side while the render thread
  // does not know it; null without a renderer, a visual or its geometry.
  virtual InstanceHandle* CreateBatchInstance(InstanceHandle* templateInstance, uint32_t capacity) = 0;
  // Releases the mesh list and the list reference (leaves the cells first).
  virtual void DestroyBatchInstance(InstanceHandle* batch) = 0;
  // Requests the render thread runs in frame order: entry index takes the
  // transform (relative to the batch instance) and the colour, ignored past
  // the capacity; the active entries become count (capped at the capacity)
  // and the bounds are taken again from them; the table grows to capacity
  // entries keeping the active ones (never shrinks).
  virtual void PostBatchEntry(InstanceHandle* batch, uint32_t index, const Transform& transform,
                              uint32_t colour) = 0;
  virtual void PostBatchActiveCount(InstanceHandle* batch, uint32_t count) = 0;
  virtual void PostBatchCapacity(InstanceHandle* batch, uint32_t capacity) = 0;
};
extern com::InterfacePointer<VisualsInterface> g_pVisuals;

}  // namespace renderer
