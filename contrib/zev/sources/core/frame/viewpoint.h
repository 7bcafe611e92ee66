#pragma once
// A viewpoint: a secondary view the renderer draws into a texture (a camera
// for a screen in the world, a photo, a cube capture). Before its view is
// rendered the renderer applies the viewpoint's render options and makes
// sure it holds a render target of its size, kept from frame to frame.
#include <cstdint>

#include "core/base/renderlists.h"
#include "kernel/services/renderer/types.h"

class RenderSettings;
class Texture;

namespace zev {

class Renderer;

struct Viewpoint {
  // Flags: bit 0 enabled; bits 1-4 the visibility manager's four view
  // switches (cell culling, culling with the secondary view, testing with
  // the secondary view, distance culling).
  static constexpr uint32_t kEnabled = 0x1;
  static constexpr uint32_t kSwitchShift = 1;
  static constexpr uint32_t kModeCube = 3;
  // Drawn with levels of detail one step coarser.
  static constexpr uint32_t kModeCoarse = 4;
  static constexpr uint8_t kKindCube = 3;
  static constexpr uint32_t kTargetFormat = 0;
  static constexpr uint32_t kTargetUsage = 0;
  static constexpr uint32_t kListOnly = renderer::ViewpointFrame::kListOnly;
  static constexpr uint32_t kListLeftOut = renderer::ViewpointFrame::kListLeftOut;
  static constexpr uint32_t kMaxListInstances = renderer::ViewpointFrame::kMaxListInstances;

  uint32_t mu32_Flags = 0;
  const RenderSettings* mp_Settings = nullptr;
  uint32_t mu32_SecondWord = 0;
  uint32_t mu32_TextureIndex = 0;
  uint32_t mu32_Mode = 0;
  uint32_t mu32_Width = 0;
  uint32_t mu32_Height = 0;
  Texture* mp_Target = nullptr;   // from the render-target pool
  Texture* mp_Outside = nullptr;  // optional texture the target is attached to
  Texture* mp_InUse = nullptr;    // what the world samples: the outside texture or the target
  // The visual instances of the objects the viewpoint's list names, as the
  // world handed them over with its last view, in address order (list
  // mode 2: only they are drawn, 3: they are left out). Only compared,
  // never followed: an instance gone since is simply never met.
  uint32_t mu32_ListMode = 0;
  uint32_t mu32_InstanceCount = 0;
  const ViewOwner* ma_Instances[kMaxListInstances] = {};

  // Takes the list mode and the instances of the frame handed over.
  void SetList(const renderer::ViewpointFrame& frame);
  // True when the list decides what the view draws (modes 2 and 3).
  bool SelectsOwners() const { return mu32_ListMode == kListOnly || mu32_ListMode == kListLeftOut; }
  // Whether the view draws an owner the cull found: the list selects
  // visual instances only (lights and projectors still light the view).
  bool Draws(const ViewOwner& owner) const;

  // Makes this the renderer's current viewpoint, hands flag bits 1-4 to the
  // visibility manager's view switches, applies the settings record to the
  // renderer (fog among them) and gives the renderer the second word.
  void ApplyRenderOptions(Renderer& renderer);
  // For an enabled viewpoint: keeps a target of its size and kind, else
  // returns it and asks the pool for "RenderTargetID_Viewpoint"; then the
  // target (or the outside texture it is attached to) is the texture in use.
  // The pool is the renderer's that draws the viewpoint.
  void AcquireTarget(Renderer& renderer);
  // Both, in the order the renderer calls them before the view.
  void Prepare(Renderer& renderer) {
    AcquireTarget(renderer);
    ApplyRenderOptions(renderer);
  }
  // Returns the target to the pool of the renderer given (the viewpoint
  // goes away); without a renderer it is only forgotten.
  void ReleaseTarget(Renderer* renderer);
};

// The collector a viewpoint's view culls into: it passes on to the view's
// own collector what the viewpoint draws (a chained owner goes with the
// owner at its head).
class ViewpointCollector final : public Collector {
 public:
  ViewpointCollector(const Viewpoint& viewpoint, Collector& view)
      : Collector(view.mu32_Mask), m_Viewpoint(viewpoint), m_View(view) {}
  void Begin() override { m_View.Begin(); }
  void Report(ViewOwner* owner) override {
    if (m_Viewpoint.Draws(*owner)) m_View.Report(owner);
  }
  void End(RenderContext* context) override { m_View.End(context); }

 private:
  const Viewpoint& m_Viewpoint;
  Collector& m_View;
};

}  // namespace zev
