#pragma once
// The lighting subsystem as the renderer core sees it: bound under
// "zev::LightingStages" while the renderer runs. It keeps the frame's sun
// (offered by sun lights as their viewport is set), the sun's cascade count
// and the current view's light list, and owns the shadow-map manager of the
// frame pipeline: each frame it lends the shadow maps to the view's lights,
// prepares their views, collects their casters and draws the maps, and
// turns a shadowed light's map into its screen-space mask before the light
// is drawn. It lights the G-buffer (ambient occlusion, the albedo, local
// lights and the sun) and makes the post-process chain's effects; the
// reduced path, light shafts and environment lights are empty steps.
#include <vector>

#include "core/base/lightingstages.h"
#include "core/base/shaderkeys.h"
#include "lighting/frame/lightshafts.h"
#include "lighting/lighttypes.h"
#include "lighting/shadowmapmanager.h"

namespace zev {

class BloomEffect;
class RenderContext;
class ShaderManager;
class EnvLightCubeSlot;
class FinalShadingPass;
struct PassState;

// What the shadow-caster material takes of a shadow view: the four bias
// values, the linear-depth pair, the depth range and start, the light's x
// and z direction and the orthographic flag.
struct ShadowCasterConstants {
  float mf_Bias[4] = {};
  float mf_LinearDepth[2] = {};
  float mf_RangeStart[2] = {};
  float mf_LightXZ[2] = {};
  uint32_t mu32_Ortho = 0;
};

// The numbers of "lighting/shadowFiltering.fx" once the shader system has
// it: its techniques and the defines the mask steps set.
struct ShadowFilterShaders {
  enum Technique : uint32_t {
    kLocalLow,
    kLocalMediumDB,
    kSunMediumDB,
    kSunHigh,
    kSunEdge,
    kSunCopy,
    kSunStencil,
    kTechniqueCount
  };
  enum Define : uint32_t {
    kUseShadowMask,
    kSunNewCascades,
    kCascadeFade,
    kSun2Viewports,
    kSun3Viewports,
    kSoftPcf,
    kLightmapShadows,
    kDefineCount
  };
  static const char* const kTechniqueNames[kTechniqueCount];
  static const char* const kDefineNames[kDefineCount];

  uint8_t mu8_Effect = ShaderKey::kNoEffect;
  uint8_t mu8_Techniques[kTechniqueCount];
  uint64_t mu64_Defines[kDefineCount] = {};

  ShadowFilterShaders();
  // A missing effect leaves every technique at 143 and every mask at 0.
  void LookUp(const ShaderManager* shaders);
};

// One mask filter as set up for a light: its technique, the pixel
// registers from 152 (five for spot and box lights, twelve for the sun)
// and its defines.
struct ShadowFilter {
  uint32_t mu32_Technique = ShadowFilterShaders::kLocalLow;
  uint32_t mu32_RegisterCount = 0;
  float mf_Registers[12][4] = {};
  uint64_t mu64_Defines = 0;
};

// The numbers of "lighting/deferredLight.fx": the light techniques and
// the defines of the light pass.
struct LightPassShaders {
  enum Technique : uint32_t {
    kOmni,
    kSpot,
    kBox,
    kSun,
    kSunStencil,
    kSunStencilShadow,
    kBoxEnv,
    kSphereEnv,
    kInfiniteEnv,
    kTechniqueCount
  };
  enum Define : uint32_t {
    kUseRgb10A2,
    kFakeHdrLum,
    kToneMapOnTheFly,
    kUseDiffuse,
    kUseSpecular,
    kUseAmbientOcclusion,
    kUseSelfIllum,
    kDisableNormalAttenuation,
    kNormalAttenuationIntensity,
    kLightEmitShadows,
    kShadowDistAttenuation,
    kUseShadowForward,
    kDefineCount
  };
  static const char* const kTechniqueNames[kTechniqueCount];
  static const char* const kDefineNames[kDefineCount];

  uint8_t mu8_Effect = ShaderKey::kNoEffect;
  uint8_t mu8_Techniques[kTechniqueCount];
  uint64_t mu64_Defines[kDefineCount] = {};

  LightPassShaders();
  void LookUp(const ShaderManager* shaders);
};

// The numbers of "lighting/ambientOcclusion.fx".
struct AmbientOcclusionShaders {
  enum Technique : uint32_t {
    kComputePosFromZ,
    kOcclusion,
    kOcclusion8,
    kOcclusion16,
    kBlur,
    kApply,
    kStatic,
    kEdge,
    kStencil,
    kCopy,
    kTechniqueCount
  };
  static const char* const kTechniqueNames[kTechniqueCount];

  uint8_t mu8_Effect = ShaderKey::kNoEffect;
  uint8_t mu8_Techniques[kTechniqueCount];

  AmbientOcclusionShaders();
  void LookUp(const ShaderManager* shaders);
};

// The numbers of "lighting/environmentLight.fx": the capture's blur, its
// copy into the store and the two seam steps.
struct EnvironmentShaders {
  enum Technique : uint32_t { kFilter, kCopy, kBlend2, kBlend3, kTechniqueCount };
  static const char* const kTechniqueNames[kTechniqueCount];

  uint8_t mu8_Effect = ShaderKey::kNoEffect;
  uint8_t mu8_Techniques[kTechniqueCount];

  EnvironmentShaders();
  void LookUp(const ShaderManager* shaders);
};

class DeferredShading final : public LightingStages, private ShadowMapManager::Drawer {
 public:
  static constexpr const char* kImplementationName = "zev::DeferredShading";
  static constexpr uint32_t kDefaultCascadeCount = 4;

  DeferredShading() = default;
  ~DeferredShading() override;
  DeferredShading(const DeferredShading&) = delete;
  DeferredShading& operator=(const DeferredShading&) = delete;

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<LightingStages>(this, id); }

  // The lighting draws for the renderer that initialised it until that
  // renderer detaches it.
  bool Init(Renderer& renderer) override;
  void Detach(Renderer& renderer) override;
  Renderer* GetRenderer() const { return mp_Renderer; }
  // The shader system of that renderer (null without).
  ShaderManager* Shaders() const;
  void ReleaseResources() override;
  // The states a full-screen copy draws with (the final copy into the back
  // buffer, a texture copy): no blending, depth always passing and not
  // written, no stencil, no culling, no alpha test. Whatever the frame's
  // last draw left bound (a transparent material's blending) would
  // otherwise weigh the copy by the source's alpha.
  void ResetStates() override;

  void PrePass(const renderer::RenderView&) override {}
  void SetupView(ViewContext& context) override;
  void PrepareLists(ViewContext& context) override;
  // Reads back last frame's luminance measurement (on-the-fly tone mapping).
  void HdrPreStep() override;
  void RenderDeferred(ViewContext& context) override;
  // The forward path's lighting: the view's forward-lit list (the opaque
  // geometry the lists route there in lighting mode 1) drawn by the
  // final-shading pass, each material with its forward technique.
  void RenderReduced(ViewContext& context) override;
  // The final-shading pass over the view's shaft list; it ends by
  // submitting the frame's shafts (lightshafts.cpp).
  void RenderShafts(RenderList& list) override;
  // The shaft meshes, visual and instance (lightshafts.cpp).
  void CreateShaftGeometry() override;
  void ReleaseShaftGeometry() override;
  LightShafts& GetShafts() { return m_Shafts; }
  FinalShadingPass* GetFinalShadingPass() const { return mp_FinalShading; }

  // ---- light shafts (lightshafts.cpp)
  // The shafts of the listed spot and box lights that cast shadows and
  // ask for shafts, each once its shadow map is ready.
  void DrawLightShafts(RenderList& lights);
  // One light's slices into the frame's shaft target (made, and cleared,
  // by the first shaft of the frame) against the reduced scene depth.
  void RenderShaft(Light& light, const mth::Matrix44& volume, const float rect[4], ShadowMapEntry& entry);
  // The scene's depth at the shaft target's size, for the slices' depth test.
  void BuildShaftDepth(Texture* shaftTarget);
  // After the final shading: the reduced depth let go, the shaft target
  // blurred and the composite instance placed at the shafts' mean centre
  // and queued in `drawList` (none without a shaft target).
  void SubmitShafts(RenderList* drawList);
  // The list the composite instance is drawn from: the view's list of
  // flag 8, the shaft visual's material flags.
  RenderList* ShaftDrawList() const;
  void OverlayStep(uint32_t) override {}

  bool CreateShadowSet() override;
  void DestroyShadowSet() override;
  void ShadowFrameStart() override;
  void RenderShadowMaps(ViewContext& context, RenderList& lights) override;
  void ReleaseShadowTargets() override;

  void ApplyFog(const FogSettings&) override {}
  const LightView* GetSunLight() const override { return mp_Sun; }
  void SetSunCascadeCount(uint32_t count) override { mu32_SunCascadeCount = count; }
  void OfferSunLight(const LightView& light) override;
  void ForgetLight(const LightView& light) override;

  PostProcessEffect* CreatePostEffect(uint32_t index, PostProcessChain& chain) override;
  void RunPostProcess(PostProcessChain& chain, const RenderSettings& settings) override;
  void DrawBars(PostProcessChain& chain, const RenderSettings& settings) override;

  uint32_t GetSunCascadeCount() const { return mu32_SunCascadeCount; }
  // The light list of the view being drawn: set once its lists are done,
  // valid while that view draws.
  RenderList* GetViewLights() const override { return mp_ViewLights; }
  ShadowMapManager* GetShadowMaps() const { return mp_Shadows; }
  // What the shadow code reads of the running renderer this frame.
  static ShadowRenderContext ReadShadowContext(const Renderer* renderer);
  static ShadowCamera ReadShadowCamera(const Renderer* renderer);

  // ---- the light pass (lightpass.cpp)
  // Lighting options: the fake-HDR luminance and on-the-fly tone mapping
  // of the renderer's HDR set-up.
  static constexpr uint32_t kOptionFakeHdrLuminance = 0x1;
  static constexpr uint32_t kOptionToneMapOnTheFly = 0x2;
  uint32_t mu32_LightOptions = 0;
  // The viewport's light switches: non-zero draws the view without lights
  // (ambient occlusion still runs); the scale of viewport-scaled lights.
  uint32_t mu32_NoLights = 0;
  float mf_LightScale = 1.0f;
  // Pixel register 69 of on-the-fly tone mapping: the bloom's three
  // tone-mapping values and the exposure 0.72 / adapted luminance.
  void ToneMapConstant(Renderer* renderer, float out[4]) const;
  // The bloom effect this lighting made for the renderer's chain (null
  // without one).
  BloomEffect* FindBloom(Renderer* renderer) const;
  // The scene's depth as the light pass reads it (linear depth when the
  // pipeline made it, else the normal-position target).
  static void BindDepthTexture(Renderer* renderer, uint32_t stage, uint32_t sampler);
  // Lights the G-buffer of the current view with the view's lights.
  void RenderLights(RenderList* lights);
  void LinearizeDepth();
  void RenderOmniLight(Light& light);
  void RenderSpotLight(Light& light);
  void RenderBoxLight(Light& light);
  void RenderSunLight(Light& light);
  void RenderSunStencil(const float rect[4], const mth::Vector3& viewDirection, Light& light);
  const LightPassShaders& GetLightShaders() const { return m_LightPass; }
  // What the light techniques take of a light.
  float LightIntensity(const Light& light) const;
  // Colour x intensity; with linearOn the colour goes to linear space first
  // when that device works in linear space.
  void LightColour(const Light& light, const GraphicsDevice* linearOn, float out[4]) const;
  // The attenuation pair that is 1 at the near value and 0 at the far one
  // (the far value kept at least 0.0001 beyond the near one).
  static void Attenuation(float nearValue, float farValue, float out[2]);
  static void SpotCone(float littleAlpha, float bigAlpha, float out[2]);
  static float BoxAxisFactor(float nearValue, float farValue);
  // Registers 0-4 of the box technique: the three scaled axis columns of
  // camera x inverse volume, (0, 0, 0, 1) and the three axis factors.
  static void BoxConstants(const Light& light, const mth::Matrix44& camera, const mth::Matrix44& volume,
                           float out[5][4]);
  static void BoxConstants(const LightVector& nearExtents, const LightVector& farExtents, const mth::Matrix44& camera,
                           const mth::Matrix44& volume, float out[5][4]);

  // ---- environment lights and their captures (environmentlights.cpp)
  static constexpr uint32_t kEnvironmentLights = 10;
  static constexpr uint32_t kCaptureLevels = 5;
  static constexpr uint32_t kCaptureSize = 128;
  static constexpr uint32_t kCaptureFormat = 15;
  static constexpr uint32_t kCaptureUsage = 0x100000;
  static constexpr uint32_t kCaptureDepthFormat = 13;
  // The viewport's environment factor, handed to the environment passes.
  float mf_EnvironmentFactor = 1.0f;
  // The view's environment lights (kinds 6-8, not in mode 1, at most ten
  // in list order) and those among them to capture this frame; the number
  // of captures. Nothing while the capture switch is off (a capture does
  // not start captures of its own).
  uint32_t CollectEnvironmentLights(RenderList& lights);
  // Captures the collected lights that need it: each renders the scene six
  // times into a cube, blurs it into four smaller levels and copies the
  // levels, seams blended, into the light's store entry.
  void UpdateEnvironmentCaptures(RenderList& lights);
  void BeginEnvironmentCapture(uint32_t index, PassState& state);
  void RenderEnvironmentCaptureFaces(uint32_t index, PassState& state);
  void FilterEnvironmentCapture(uint32_t index, PassState& state);
  // The light's store entry: kept while its generation holds and it has a
  // cube (its update mark cleared), else the least recently used one.
  EnvLightCubeSlot* AssignCaptureEntry(Light& light);
  // True when the light must be captured (no static texture, and no entry,
  // a stale one or one marked for update); a kept entry counts as used.
  bool NeedsCapture(Light& light);
  void RenderEnvironmentLights();
  void RenderBoxEnvLight(Light& light);
  void RenderSphereEnvLight(Light& light);
  void RenderInfiniteEnvLight(Light& light);
  uint32_t GetEnvironmentLightCount() const { return mu32_EnvLightCount; }
  Light* GetEnvironmentLight(uint32_t i) const { return i < mu32_EnvLightCount ? mp_EnvLights[i] : nullptr; }
  uint32_t GetEnvironmentCaptureCount() const { return mu32_EnvCaptureCount; }
  Light* GetEnvironmentCapture(uint32_t i) const { return i < mu32_EnvCaptureCount ? mp_EnvCaptures[i] : nullptr; }
  // Frames in which captures ran.
  uint32_t GetCapturesDone() const { return mu32_CapturesDone; }
  bool IsCaptureSwitchOn() const { return mu32_CaptureSwitch != 0; }
  const EnvironmentShaders& GetEnvironmentShaders() const { return m_Environment; }

  // ---- ambient occlusion and the albedo (ambientocclusion.cpp)
  static constexpr uint32_t kOcclusionKernelSize = 32;
  static constexpr uint32_t kPositionFormat = 3;  // A16B16G16R16F
  static constexpr const char* kOcclusionResultName = "RenderTargetID_AOResult";
  // The switch and the strength k of the occlusion (the lit colour keeps
  // 1 - k of itself and takes k of the occlusion).
  uint32_t mu32_AmbientOcclusion = 0;
  float mf_AmbientOcclusionStrength = 1.0f;
  // The occlusion targets' size for a back buffer: a quarter, each side
  // rounded up to a multiple of 16 (at least 1).
  static void OcclusionSize(uint32_t width, uint32_t height, uint32_t* w, uint32_t* h);
  // Fills n offsets {x, y, 0, 0} from the shared random table: 5n points in
  // the unit disc merged pairwise (closest first) down to n, centred on
  // their mean, sorted by y, each half then by x.
  static void BuildOcclusionKernel(float (*table)[4], uint32_t n);
  // The process's kernel, built at the first computation.
  static const float (*OcclusionKernel())[4];
  void ComputeAmbientOcclusion();
  void ApplyAmbientOcclusion();
  // Multiplies the lighting by twice the albedo over the whole screen.
  void ModulateByAlbedo();
  Texture* GetOcclusionResult() const { return mp_OcclusionResult; }
  const AmbientOcclusionShaders& GetOcclusionShaders() const { return m_Occlusion; }
  // The normal and position input of the light pass.
  static void BindNormalTexture(Renderer* renderer, uint32_t stage, uint32_t sampler);

  // ---- shadow casters and shadow-map drawing (shadowrender.cpp)
  // Flag word: a shadowed light was drawn without its mask this frame.
  static constexpr uint32_t kFlagMissingMask = 0x40;
  static constexpr uint32_t kCasterLists = 32;
  static constexpr uint32_t kNoCasterList = 0xFFFFFFFFu;
  // Lends the maps of the frame, drops the box lights' forward-shadow
  // flag and collects the casters of every view drawn this frame.
  void PrepareShadowCasters(RenderList& lights);
  // One caster list per view drawn this frame; false (every view left
  // without a list) when the entry's views do not all fit in the 32 lists.
  bool CollectShadowCasters(ShadowMapEntry& entry, uint32_t selection);
  // The view's projection and view matrices and its caster constants; the
  // view's second matrix becomes its view-projection.
  static void GetShadowViewCamera(mth::Matrix44& projection, mth::Matrix44& view, ShadowMapEntry& entry,
                                  uint32_t index, ShadowCasterConstants* constants);
  // True when the light's map is ready this frame; otherwise a map is
  // asked for (the shadow starts next frame) and false.
  bool AcquireShadowEntry(Light& light, ShadowMapEntry** out);
  // The light's map when it is ready this frame (its views prepared), or
  // null; never asks for one.
  ShadowMapEntry* ReadyShadowEntry(Light& light);
  void RenderShadowView(ShadowMapEntry& entry, uint32_t index);
  // The side of the sun's quarter-resolution targets for a mask side.
  static uint32_t SunMiniSize(uint32_t size);
  uint32_t GetCasterListCount() const { return mu32_CasterLists; }
  uint32_t GetFlags() const { return mu32_Flags; }
  void ClearFlags(uint32_t flags) { mu32_Flags &= ~flags; }

  // ---- shadow masks (shadowmask.cpp)
  static constexpr const char* kMaskTargetName = "RenderTargetID_DS2LightingShadow";
  static constexpr uint32_t kMaskFormat = 0;
  // Option bits: spot and box lights sample their maps in the light pass.
  static constexpr uint32_t kOptionForwardShadows = 0x20;
  static constexpr uint32_t kShadowMapStage = 12;
  static constexpr uint32_t kMaskTextureStage = 9;
  static constexpr uint32_t kAlbedoStage = 14;
  // The light's screen-space shadow before it is drawn: the mask target
  // (filtered now), the map itself for forward shadows (its defines go to
  // outDefines), or null when the light has no map ready (lit without a
  // shadow this frame). The mask target is acquired by the first light
  // that needs it and held until ReleaseShadowMask.
  Texture* PrepareShadowMask(Light& light, const float rect[4], uint64_t* outDefines);
  void RenderShadowMask(Light& light, ShadowMapEntry& entry, const float rect[4]);
  uint64_t SetupForwardShadow(Light& light, ShadowMapEntry& entry);
  // (near, 1 / range) of a float map that holds linear light-view depth
  // (a perspective view); (0, 0) when it holds the projected depth.
  static void FloatMapDepthRange(const ShadowMapEntry& entry, float out[2]);
  void SetupLocalShadowFilter(const ShadowMapEntry& entry, ShadowFilter& filter) const;
  void SetupSunShadowFilter(const Light& light, const ShadowMapEntry& entry, ShadowFilter& filter) const;
  void BindLocalShadowInputs(const Light& light, const ShadowMapEntry& entry, ShadowFilter& filter);
  void BindSunShadowInputs(const Light& light, const ShadowMapEntry& entry, ShadowFilter& filter, bool bindDepth);
  void FilterLocalShadow(const ShadowFilter& filter, const float rect[4]);
  void FilterSunShadow(const Light& light, const ShadowFilter& filter, const float rect[4], bool quarter);
  void RenderSunMiniShadow(const Light& light, const ShadowMapEntry& entry, const ShadowFilter& filter,
                           const float rect[4]);
  Texture* AcquireShadowMask();
  Texture* GetShadowMask() const { return mp_ShadowMask; }
  void ReleaseShadowMask();
  const ShadowFilterShaders& GetFilterShaders() const { return m_Filter; }
  // Forward-shadow option word and the engine-wide filter mode (1: the
  // sun's map is read without tap offsets).
  uint32_t mu32_Options = 0;
  uint32_t mu32_FilterMode = 0;

 private:
  // The bloom effects made for chains, looked up by the chain's bloom slot
  // (compared by address only: an entry whose chain went is never read).
  std::vector<BloomEffect*> m_Blooms;
  void DrawEntry(ShadowMapEntry& entry) override;
  // Colour and depth of a cached float map into the bound shadow targets of
  // the entry's view; false (nothing drawn) without the copy techniques.
  bool CopyCachedFloatMap(Texture& cached, const ShadowMapEntry& entry, uint32_t index);
  void UseLightTechnique(uint32_t technique, uint64_t first, uint64_t second);
  uint64_t LightFlagDefines(const Light& light) const;
  uint64_t NormalDefines(const Light& light) const;
  bool UsesForwardShadow(const Light& light) const;
  bool ScreenRectOf(uint32_t volume, const Light& light, const mth::Matrix44& matrix, float rect[4]);
  void DrawLocalVolume(Light& light, uint32_t volume, const mth::Matrix44& matrix, const float rect[4]);
  void DrawLightQuad(const Light& light, uint32_t technique, uint64_t first, uint64_t second, const float rect[4]);
  Texture* LightShadow(Light& light, const float rect[4], uint64_t* defines);
  // A spot or box light's rectangle, stencil volume and shadow.
  Texture* BeginShadowedLight(Light& light, uint32_t volume, const mth::Matrix44& matrix, float rect[4],
                              uint64_t* maskDefines);
  // The light's defines with its shadow (the mask bound), and the first
  // mask of forward shadows.
  uint64_t ShadowedDefines(const Light& light, Texture* mask, uint64_t maskDefines, bool distanceAttenuation,
                           uint64_t* first);
  void BindShadowResult(Texture* mask);
  void ResetShadowStage();

  LightPassShaders m_LightPass;
  // Environment lights: the lists, the capture switch and the working
  // targets and saved renderer values of the capture in progress.
  void DrawCaptureLevels(const Light& light, EnvLightCubeSlot& entry, const float bases[6][3][4]);
  void DrawCaptureSeams(uint32_t face, float texel, const float bases[6][3][4]);
  // The cube at its stage, the blend, the stencil test of the marked
  // volume and the technique; the quad when `draw`.
  void DrawEnvironmentQuad(Texture* texture, uint32_t technique, uint32_t blend, const float rect[4], bool draw);
  EnvironmentShaders m_Environment;
  Light* mp_EnvLights[kEnvironmentLights] = {};
  Light* mp_EnvCaptures[kEnvironmentLights] = {};
  uint32_t mu32_EnvLightCount = 0;
  uint32_t mu32_EnvCaptureCount = 0;
  uint32_t mu32_CaptureSwitch = 1;
  uint32_t mu32_CapturesDone = 0;
  Texture* mp_CaptureTargets[kCaptureLevels] = {};
  Texture* mp_CaptureDepth = nullptr;
  Texture* mp_SavedSceneDepth = nullptr;
  float mf_SavedFarDistance = 0.0f;
  uint32_t mu32_SavedClearColour = 0;
  uint32_t mu32_CaptureViewSize = kCaptureSize;
  AmbientOcclusionShaders m_Occlusion;
  Texture* mp_OcclusionResult = nullptr;
  uint64_t mu64_LightDefines = 0;
  void PrepareAndCollect(ShadowMapEntry& entry, uint32_t selection);
  void UseFilter(uint32_t technique, uint64_t defines);
  void BindShadowMapAndDepth(const ShadowMapEntry& entry, bool bindDepth);
  void UploadMapSize(const ShadowMapEntry& entry);

  ShadowFilterShaders m_Filter;
  Texture* mp_ShadowMask = nullptr;

  ShadowMapManager* mp_Shadows = nullptr;
  uint32_t mu32_CasterLists = 0;
  uint32_t mu32_Flags = 0;
  const LightView* mp_Sun = nullptr;
  uint32_t mu32_SunCascadeCount = kDefaultCascadeCount;
  RenderList* mp_ViewLights = nullptr;
  ViewContext* mp_View = nullptr;
  // The renderer that initialised the lighting and its context (both null
  // once it detaches); the shadow mask draws through the context alone.
  Renderer* mp_Renderer = nullptr;
  RenderContext* mp_Context = nullptr;
  LightShafts m_Shafts;
  FinalShadingPass* mp_FinalShading = nullptr;
};

extern com::ClassDescriptor g_DeferredShadingDescriptor;

}  // namespace zev
