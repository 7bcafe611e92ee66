#pragma once
// The frame pipeline: the one object that renders the contents of a view.
// It owns the render passes, the G-buffer targets, the two fall-back
// textures, the post-process chain and the collectors a cull fills, and runs
// the passes in a fixed order for every view the render thread renders:
// cull, lights, depth, G-buffer, lighting, decals, smog, overlays,
// transparency, multisample resolve, post-processing.
//
// The lighting, shadow and post-process steps belong to the lighting code,
// reached through LightingStages; they are skipped while it is not bound.
#include <cstdint>

#include "core/base/frameservices.h"
#include "core/base/renderlists.h"

class Texture;
class Zev_geometric;

namespace zev {

class BinkFrameRenderer;
class BloomBatchPass;
class LensFlarePass;
class CrackDirtPass;
class FillZPosPass;
class GBufferDecalPass;
class PostLightingPass;
class PostProcessChain;
class PlyxHostRenderer;
class PostProcessMaskPass;
class ReflectionPass;
class RefractionPerturbationPass;
class Renderer;
class RenderPass;
class ShadowMapPass;
class ForwardLighting;
class SmogPass;
class TextureProjectionPass;
class TransparencyPass;
class ZColorListPass;
class ZColorPass;
class ZPrepass;
class LightView;

class FramePipeline final : public FrameServices {
 public:
  static constexpr uint32_t kShadowCasterContexts = 32;
  // Pipeline flags.
  static constexpr uint32_t kFlagNormalFormatA = 0x1;
  static constexpr uint32_t kFlagNormalFormatB = 0x2;
  static constexpr uint32_t kFlagDepthFromTarget = 0x4;
  static constexpr uint32_t kFlagLinearDepth = 0x8;
  static constexpr uint32_t kFlagUnpackDepth = 0x10;
  // Which render list of a view context each stage draws.
  static constexpr uint32_t kDepthList = ViewContext::kList20;
  static constexpr uint32_t kExtraDepthList = ViewContext::kAuxiliary;
  static constexpr uint32_t kFillList = ViewContext::kList40;
  static constexpr uint32_t kDecalListA = ViewContext::kList400;
  static constexpr uint32_t kDecalListB = ViewContext::kList200;
  static constexpr uint32_t kCrackDirtList = ViewContext::kList1000;
  static constexpr uint32_t kProjectorList = ViewContext::kList8000000;
  static constexpr uint32_t kShaftList = ViewContext::kList8000;
  static constexpr uint32_t kPostLightingList = ViewContext::kList20000;
  static constexpr uint32_t kSmogList = ViewContext::kList2000;
  static constexpr uint32_t kTransparencyListA = ViewContext::kList800;
  static constexpr uint32_t kTransparencyListB = ViewContext::kList8;
  static constexpr uint32_t kLightList = ViewContext::kLights;
  // The movie-showing visuals the vector-animation pass draws.
  static constexpr uint32_t kMovieList = ViewContext::kList40000000;
  // What the bloom draws besides the scene: the objects of bloom materials
  // and the lens flares.
  static constexpr uint32_t kBloomObjectList = ViewContext::kList100000;
  static constexpr uint32_t kLensFlareList = ViewContext::kLensFlares;

  // Constructs everything the pipeline owns, in order, and initialises the
  // passes; the pipeline draws for that renderer, which outlives it.
  explicit FramePipeline(Renderer& renderer);
  ~FramePipeline();
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  void InitPasses();
  BinkFrameRenderer* GetBinkFrameRenderer() const { return mp_BinkFrame; }
  bool CreateFallbackTextures();
  void ReleaseResources();

  // One view of the current RenderView into the context.
  void RenderViewBody(ViewContext& context);
  void BeginView();
  void EndView();

  void BindSceneDepth(uint32_t sampler);
  ForwardLighting* GetForwardLighting() const { return mp_ForwardLighting; }
  void BindLightParams(uint32_t sampler);
  void BindNormals(uint32_t sampler) override;
  void SetSceneDepth(Texture* texture);
  void SetCurrentDepthTarget(Texture* texture) { mp_CurrentDepth = texture; }
  void ReleaseGBufferExtras();
  void CreateGBufferTargets();
  void RenderFogPass();
  void UpdateScreenRayConstant();
  void UploadScreenRayConstant() override;
  Texture* GetAlbedo() const override { return mp_Albedo; }
  Texture* GetLightParams() const override { return mp_LightParams; }
  uint32_t* GetPostMaskChannels() override;

  ViewContext& GetMainContext() { return m_Contexts[0]; }
  // The lists of the nested frames that environment captures render.
  ViewContext& GetCaptureContext() { return m_Contexts[1]; }
  ViewContext* GetCurrentContext() const { return mp_CurrentContext; }
  PostProcessChain* GetPostProcessChain() const { return mp_PostChain; }
  void AddLensFlare(ViewOwner* owner) override;
  LensFlareStep GetLensFlareStep() const override;

  // The passes, in the order they are made.
  FillZPosPass* mp_FillZPos = nullptr;
  ZColorPass* mp_ZColor = nullptr;
  ZPrepass* mp_ZPrepass = nullptr;
  ShadowMapPass* mp_ShadowMap = nullptr;
  GBufferDecalPass* mp_GBufferDecal = nullptr;
  CrackDirtPass* mp_CrackDirt = nullptr;
  PostLightingPass* mp_PostLighting = nullptr;
  TextureProjectionPass* mp_TextureProjection = nullptr;
  SmogPass* mp_Smog = nullptr;
  RefractionPerturbationPass* mp_Refraction = nullptr;
  TransparencyPass* mp_Transparency = nullptr;
  ReflectionPass* mp_Reflection = nullptr;
  BloomBatchPass* mp_BloomBatch = nullptr;
  PostProcessMaskPass* mp_PostProcessMask = nullptr;
  ZColorListPass* mp_ZColorList = nullptr;
  LensFlarePass* mp_LensFlare = nullptr;
  // The full-screen video frame renderer: playback threads draw through it
  // on their own, and each view draws it while it is visible.
  BinkFrameRenderer* mp_BinkFrame = nullptr;
  // The vector-animation player's host and movie pass.
  PlyxHostRenderer* mp_PlyxHost = nullptr;
  // Published while the pipeline exists; null when it could not be made.
  ForwardLighting* mp_ForwardLighting = nullptr;

  // The renderer's own light volumes (FrameServices::LightVolume).
  // (Re)builds the three with their GPU data, releasing the old ones.
  void CreateLightVolumes();
  Zev_geometric* GetLightVolume(uint32_t kind) const override {
    return kind < kVolumeCount ? mp_LightVolumes[kind] : nullptr;
  }
  void RenderLightPass(Zev_geometric* mesh) override;
  Zev_geometric* mp_LightVolumes[kVolumeCount] = {};

  // Targets: normal/position, light parameters, albedo, precomputed
  // lighting (not owned: the multisampled colour target or the view's).
  Texture* mp_NormalPosition = nullptr;
  Texture* mp_LightParams = nullptr;
  Texture* mp_Albedo = nullptr;
  Texture* mp_Precomputed = nullptr;
  Texture* mp_Further = nullptr;
  Texture* mp_FourthExtra = nullptr;
  Texture* mp_RefractionCopy = nullptr;
  Texture* mp_LinearDepth = nullptr;
  Texture* mp_Unpack[2] = {};
  Texture* mp_Fallback[2] = {};
  Texture* mp_SceneDepth = nullptr;
  Texture* mp_CurrentDepth = nullptr;

  uint32_t mu32_Flags = 0;
  uint32_t mu32_DepthFormatCode = 0;
  // Set from the view's settings: the background fill switch, a value and
  // a float the lighting code reads, and a further word.
  uint32_t mu32_FillSwitch = 1;
  float mf_SettingsValue = 0.0f;
  uint32_t mu32_FurtherWord = 0;
  uint32_t mu32_DrawOverlays = 0;
  uint32_t mu32_CameraNotFlagged = 0;
  float mf_ScreenRay[4] = {};
  const LightView* mp_SunLight = nullptr;
  uint32_t mu32_ShadowContextsInUse = 0;
  // The caster lists of the frame's shadow views (0-31), reused every frame.
  ShadowCasterContext* GetShadowCasters(uint32_t index) {
    return index < kShadowCasterContexts ? &m_ShadowCasters[index] : nullptr;
  }

 private:
  // Culls, lights and draws the view's scene (everything a screen video
  // replaces).
  void RenderViewScene(ViewContext& context);
  void FillGBuffer(ViewContext& context);
  void FillGBufferReduced(ViewContext& context);
  void FillGBufferTargets(ViewContext& context);
  void FinishView(ViewContext& context);
  void PostLighting();
  void CopyForRefraction();

  ViewContext m_Contexts[2];
  ShadowCasterContext m_ShadowCasters[kShadowCasterContexts];
  ViewContext* mp_CurrentContext = nullptr;
  PostProcessChain* mp_PostChain = nullptr;
  Renderer* mp_Renderer;
};

// The pipeline of the start-up renderer (null before its initialisation);
// bound by that renderer alone, as the other start-up globals are.
extern FramePipeline* g_pFramePipeline;

}  // namespace zev
