#pragma once
// What the renderer core asks of the lighting, shadow and post-process code:
// its start-up and release, the per-frame and per-view lighting steps the
// frame pipeline runs, the shadow-map set, the fog block, the frame's sun
// light, the sun cascades, and the eighteen post-process effects with the
// chain's run-time operations.
//
// The lighting subsystem sits above the renderer core, so it is reached
// through this one component interface: each renderer makes its own
// lighting by the implementation's registered name (or is handed one) and
// keeps it in its context. While it has none, every step that needs it is
// skipped (and a post-process effect slot stays empty).
#include <cstdint>
#include <memory>

#include "kernel/com/registry.h"

class RenderSettings;
class Texture;
struct FogSettings;

namespace renderer {
struct RenderView;
}

namespace zev {

class LightView;
class PostProcessChain;
class RenderList;
class Renderer;
class ShaderManager;
class ShadowMapEntry;
class ViewContext;

// One of the eighteen effects of the post-process chain, made by the
// lighting subsystem for one chain (which it keeps) and deleted by it. Each
// frame the chain asks the enabled effects whether they have work
// (IsActive), lets them choose their pass and defines (Prepare), render
// their own targets before their pass (RenderIntermediates), bind their
// inputs (BindPassInputs) and release per-frame targets (AfterPass). The
// effects of a pass are folded into one full-screen draw of the chain's
// main technique, drawn by the pass's owner (DrawPass).
class PostProcessEffect {
 public:
  // Dependency bit: the effect reads the downscaled scene.
  static constexpr uint32_t kNeedsDownscale = 1u << 17;

  explicit PostProcessEffect(PostProcessChain& chain) : m_Chain(chain) {}
  virtual ~PostProcessEffect() = default;
  PostProcessEffect(const PostProcessEffect&) = delete;
  PostProcessEffect& operator=(const PostProcessEffect&) = delete;

  // Looks up the effect's techniques and defines once the chain's main
  // effect is known.
  virtual void ResolveShaders(uint8_t /*mainEffect*/) {}
  virtual void RenderIntermediates(uint32_t /*pass*/) {}
  // The chain's main technique with the two masks over the rectangle.
  virtual void DrawPass(uint32_t pass, const float rect[4], uint64_t vertexDefines, uint64_t pixelDefines);
  virtual void AfterPass(uint32_t /*pass*/) {}
  // Binds the pass's inputs; the stages bound (bit n: stage n).
  virtual uint32_t BindPassInputs(uint32_t /*pass*/) { return 0; }
  // Sets the masks, the pass and the dependencies, and registers as the
  // pass's owner.
  virtual void Prepare() = 0;
  virtual bool IsActive(const PostProcessChain& /*chain*/) { return true; }
  // Drops what depends on the display size (back-buffer size change).
  virtual void ReleaseTargets() {}
  // The scene at 1/factor size (previous 1: the previous frame's copy),
  // for the effect that makes it; null for every other effect.
  virtual Texture* GetDownscaledScene(uint32_t /*factor*/, uint32_t /*previous*/) const { return nullptr; }
  bool HasPreviousDownscaledScene(uint32_t factor) const { return GetDownscaledScene(factor, 1) != nullptr; }

  PostProcessChain& GetChain() const { return m_Chain; }

  uint32_t mu32_Dependencies = 0;
  uint64_t mu64_VertexDefines = 0;
  uint64_t mu64_PixelDefines = 0;
  uint32_t mu32_Pass = 0;

 protected:
  // The shader system of the chain's renderer (null without), and lookups
  // in it: the absent values without it or the effect.
  ShaderManager* Shaders() const;
  uint8_t FindEffect(const char* name) const;
  uint8_t FindTechnique(uint8_t effect, const char* name) const;
  uint64_t FindDefine(uint8_t effect, const char* name) const;

  PostProcessChain& m_Chain;
};

// What a light keeps of a lighting that may hold it: it lets the light
// tell that lighting when it goes, and expires with the lighting.
class LightingStages;
using LightingLink = std::weak_ptr<LightingStages* const>;

class LightingStages : public com::Component {
 public:
  static constexpr uint32_t kPostEffectCount = 18;

  // The link lights keep of this lighting (see LightingLink).
  LightingLink Link() const { return m_Self; }

  // ---- start-up and teardown
  // The renderer's lighting initialisation (before its default pass
  // exists); false makes the renderer's initialisation fail.
  virtual bool Init(Renderer& renderer) = 0;
  // The renderer that initialised the lighting lets it go (at its shutdown
  // or destruction): the lighting keeps no reference to it.
  virtual void Detach(Renderer& /*renderer*/) {}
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
  // The light list of the view being drawn (null outside a view).
  virtual RenderList* GetViewLights() const = 0;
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

 private:
  const std::shared_ptr<LightingStages* const> m_Self = std::make_shared<LightingStages* const>(this);
};

}  // namespace zev
