#pragma once
// What the renderer answers the code below the frame about the view it is
// drawing (the materials as they build programs and set constants, the
// visuals and view owners as they are prepared for it) and the visuals it
// ticks; reached through the render context
// (RenderContext::GetViewServices and the accessors beside it). Null in a
// context no renderer owns. The renderer implements it.
#include <cstdint>

#include "core/base/defaultmaterialsource.h"

class MaterialInstanceOwner;
class MultiMaterial;
class RenderSettings;

namespace mth {
struct Matrix44;
}
namespace renderer {
struct CameraParams;
struct RenderView;
}

namespace zev {

class ForwardLighting;
class VisualTickList;

class ViewServices : public DefaultMaterialSource {
 public:
  // View flags (GetViewFlags): set for the time a viewpoint of mode 4 is
  // drawn, when levels of detail step one level coarser.
  static constexpr uint32_t kViewCoarseViewpoint = 0x8;

  // The settings of the current view's viewport (the first without one).
  virtual RenderSettings* GetCurrentRenderSettings() const = 0;
  // The view being drawn; null between views.
  virtual const renderer::RenderView* GetCurrentView() const = 0;
  // The self-animating visual instances the renderer advances each frame;
  // null before they are made.
  virtual VisualTickList* GetTickList() const = 0;
  // The cameras of the views drawn this frame, at most capacity of them;
  // their count.
  virtual uint32_t ListVisibleViews(const renderer::CameraParams** out, uint32_t capacity) const = 0;
  // The forward lighting of the frame pipeline; null without one.
  virtual ForwardLighting* GetForwardLighting() const = 0;
  // Non-zero while HDR renders.
  virtual uint32_t GetHdrActive() const = 0;
  // The multisample mode of the frame.
  virtual uint32_t GetMultisample() const = 0;
  // The camera of the frustum the visibility manager culls the view with;
  // null without a visibility manager.
  virtual const mth::Matrix44* GetCullCamera() const = 0;
  // The view flags of the view being drawn (kView bits).
  virtual uint32_t GetViewFlags() const = 0;
  // The depth of views rendered inside views (shadow views, the pipeline's
  // nested scenes).
  virtual uint32_t GetViewNesting() const = 0;
  // The game time copied at the hand-over: what view owners stamp while
  // their frame renders.
  virtual float GetGameTimeSnapshot() const = 0;
  // The place of the view being drawn among the frame's views that share
  // the screen (0 for the first of them).
  virtual uint32_t GetViewIndex() const = 0;
  // Raised as each view begins; what owners prepared once per view compare
  // their stamps with.
  virtual uint32_t GetViewCounter() const = 0;

 protected:
  ~ViewServices() = default;
};

}  // namespace zev
