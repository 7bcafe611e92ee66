#pragma once
// The final-shading pass of the frame pipeline: draws its list of the view
// with the sun's constants and the screen's texture transform, then hands
// the frame's light shafts to the deferred lighting for their blur and
// composite.
#include "core/frame/renderpass.h"

namespace zev {

class DeferredShading;

class FinalShadingPass final : public RenderPass {
 public:
  static constexpr uint32_t kIdentifier = 0x64803482;
  static constexpr uint32_t kPassFlags = 0x100;
  static constexpr uint32_t kClipToTextureRegister = 13;

  explicit FinalShadingPass(DeferredShading& lighting);
  uint32_t Init() override {
    mu32_Initialised = 1;
    return 1;
  }
  void Begin() override;
  void End() override;
  // The listed owners (nothing when the list is empty), then the shafts.
  void Render(RenderList& list) override;
  // The forward path's geometry: the listed owners drawn forward (render
  // flag 0x40 in that path) with the view's transforms and view rows,
  // without the shafts.
  void RenderForward(RenderList& list);
  static constexpr uint32_t kForwardDrawnFlag = 0x40;

 private:
  DeferredShading& m_Lighting;
  bool mb_Forward = false;
};

}  // namespace zev
