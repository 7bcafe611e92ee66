#pragma once
// What the renderer answers about the view it is drawing and the visuals it
// ticks, for the code below the frame, through the render context
// (RenderContext::GetViews); null while the context belongs to no
// renderer. The renderer implements it.
class RenderSettings;

namespace renderer {
struct RenderView;
}

namespace zev {

class VisualTickList;

class ViewServices {
 public:
  // The view being drawn; null between views.
  virtual const renderer::RenderView* GetCurrentView() const = 0;
  // The render settings of the current view's viewport (the first
  // viewport's between views); null before they are made.
  virtual RenderSettings* GetCurrentRenderSettings() const = 0;
  // The self-animating visual instances the renderer advances each frame;
  // null before they are made.
  virtual VisualTickList* GetTickList() const = 0;

 protected:
  ~ViewServices() = default;
};

}  // namespace zev
