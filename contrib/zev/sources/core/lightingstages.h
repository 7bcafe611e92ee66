#pragma once
// What the renderer core asks of the lighting, shadow and post-process code:
// its start-up and release, the per-frame and per-view lighting steps the
// frame pipeline runs, the shadow-map set, the fog block, the frame's sun
// light, the sun cascades, and the eighteen post-process effects with the
// chain's run-time operations.
//
// The lighting subsystem sits above the renderer core, so it is reached
// through this one component interface, bound under
// "zev::LightingStages" when the lighting subsystem starts. While nothing
// is bound, every step that needs it is skipped (and a post-process effect
// slot stays empty).
#include <cstdint>

#include "kernel/com/registry.h"

class RenderSettings;
struct FogSettings;

namespace renderer {
struct RenderView;
}

namespace zev {

class LightView;
class PostProcessChain;
class RenderList;
class Renderer;
class ShadowMapEntry;
class ViewContext;

// One of the eighteen effects of the post-process chain, made by the
// lighting subsystem and deleted by the chain.
class PostProcessEffect {
 public:
  virtual ~PostProcessEffect() = default;
  // Drops what depends on the display size (the display code calls it
  // through the chain when the size changes).
  virtual void ReleaseSizeResources() = 0;
};

class LightingStages : public com::Component {
 public:
  static constexpr uint32_t kPostEffectCount = 18;

  // ---- start-up and teardown
  // The renderer's lighting initialisation (before its default pass
  // exists); false makes the renderer's initialisation fail.
  virtual bool Init(Renderer& renderer) = 0;
  // Device resources of the lighting code (renderer shutdown).
  virtual void ReleaseResources() = 0;
  // The lighting layer's draw states, set before the renderer's own
  // screen copies.
  virtual void ResetStates() = 0;

  // ---- per frame and view
  // The light pre-pass of one view to render (once per rendered frame).
  virtual void PrePass(const renderer::RenderView& view) = 0;
  // Prepares the lights of the view before its lists are finished.
  virtual void SetupView(ViewContext& context) = 0;
  // Prepares the lighting lists once the view's render lists are done.
  virtual void PrepareLists(ViewContext& context) = 0;
  virtual void HdrPreStep() = 0;
  // Lights the G-buffer (deferred path) or the scene (reduced path).
  virtual void RenderDeferred(ViewContext& context) = 0;
  virtual void RenderReduced(ViewContext& context) = 0;
  // The light-shaft pass over its list of the view, and its volume
  // geometry (made with the frame pipeline, released with it).
  virtual void RenderShafts(RenderList& list) = 0;
  virtual void CreateShaftGeometry() = 0;
  virtual void ReleaseShaftGeometry() = 0;
  // The lighting code's step after the scene's overlays (fixed-view pass).
  virtual void OverlayStep(uint32_t argument) = 0;

  // ---- the shadow-map set of the frame pipeline
  virtual bool CreateShadowSet() = 0;
  virtual void DestroyShadowSet() = 0;
  virtual void ShadowFrameStart() = 0;
  virtual void RenderShadowMaps(ViewContext& context, RenderList& lights) = 0;
  virtual void ReleaseShadowTargets() = 0;

  // ---- fog, lights and sun cascades
  // The view's fog block was copied into the renderer: upload what the
  // shaders need of it.
  virtual void ApplyFog(const FogSettings& fog) = 0;
  // The sun light of the frame (null without one).
  virtual const LightView* GetSunLight() const = 0;
  virtual void SetSunCascadeCount(uint32_t count) = 0;
  // A sun light's viewport was set: it becomes the frame's sun unless the
  // current sun keeps the role (its main-sun flag).
  virtual void OfferSunLight(const LightView& /*light*/) {}
  // A light goes away: the lighting drops every reference it keeps to it.
  virtual void ForgetLight(const LightView& /*light*/) {}

  // ---- post-processing
  // Effect `index` (0-17, in chain order) for the chain; null leaves the
  // slot empty.
  virtual PostProcessEffect* CreatePostEffect(uint32_t index, PostProcessChain& chain) = 0;
  virtual void RunPostProcess(PostProcessChain& chain, const RenderSettings& settings) = 0;
  // The chain's closing step (screen bars).
  virtual void DrawBars(PostProcessChain& chain, const RenderSettings& settings) = 0;
};

extern com::InterfacePointer<LightingStages> g_pLightingStages;

}  // namespace zev
