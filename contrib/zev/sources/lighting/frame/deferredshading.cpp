/*
 * Connects the lighting to one renderer: it keeps the current view, its light list and the chosen
 * sun, builds the post effects for the chain, and owns the shadow map manager. PrepareLists fills
 * the view pointers that SetupView and ReleaseResources clear, while lights are offered and
 * forgotten one at a time. The bloom effects made here are remembered so that tone mapping can
 * later find the one in the chain's slot. The renderer pointers are borrowed, and the methods that
 * read them fall back to null, defaults or no work when there is no renderer.
 */
#include "lighting/frame/deferredshading.h"

#include <new>

#include "core/frame/framepipeline.h"
#include "core/frame/postprocesschain.h"
#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/base/viewport.h"
#include "lighting/light.h"
#include "core/base/viewowner.h"
#include "kernel/com/registry.h"
#include "lighting/lighttypes.h"
#include "lighting/frame/bloomeffects.h"
#include "lighting/frame/posteffects.h"
#include "lighting/renderstatetables.h"

namespace zev {

com::ClassDescriptor g_DeferredShadingDescriptor =
    com::MakeDescriptor<DeferredShading>(DeferredShading::kImplementationName);

com::ClassDescriptor* DeferredShading::GetClassDescriptor() const { return &g_DeferredShadingDescriptor; }

ShaderManager* DeferredShading::Shaders() const { return mp_Renderer ? mp_Renderer->Shaders() : nullptr; }

bool DeferredShading::Init(Renderer& renderer) {
  mp_Renderer = &renderer;
  mp_Context = &renderer.GetContext();
  mp_ViewLights = nullptr;
  return true;
}

// A call from a renderer other than the attached one leaves the attachment alone. The shafts hold
// their own renderer pointer, so it is tested separately.
void DeferredShading::Detach(Renderer& renderer) {
  if (mp_Renderer == &renderer) {
    mp_Renderer = nullptr;
    mp_Context = nullptr;
  }
  if (m_Shafts.mp_Renderer == &renderer) m_Shafts.mp_Renderer = nullptr;
}

void DeferredShading::ReleaseResources() {
  ReleaseShadowMask();
  DestroyShadowSet();
  mp_ViewLights = nullptr;
  mp_View = nullptr;
  mp_Sun = nullptr;
  // Zero counts are enough to empty both lists, since ForgetLight reads them only up to the count.
  mu32_EnvLightCount = mu32_EnvCaptureCount = 0;
}

void DeferredShading::ResetStates() {
  if (RenderStateTables* tables = mp_Renderer ? mp_Renderer->GetStateTables() : nullptr) tables->ResetRasterState(0, 0, 0);
}

void DeferredShading::SetupView(ViewContext&) {
  mp_ViewLights = nullptr;
  mp_View = nullptr;
}

void DeferredShading::PrepareLists(ViewContext& context) {
  // Only addresses are kept, so the context must stay alive until SetupView or ReleaseResources
  // clears them.
  mp_View = &context;
  mp_ViewLights = &context.List(ViewContext::kLights);
  // The view's environment lights, captured before its own G-buffer is
  // filled (a capture renders nested frames through the same pipeline).
  if (mu32_NoLights)
    mu32_EnvLightCount = mu32_EnvCaptureCount = 0;
  else
    UpdateEnvironmentCaptures(*mp_ViewLights);
}

void DeferredShading::OfferSunLight(const LightView& light) {
  if (light.GetLightType() != LightType_Sun) return;
  // A held main sun is not displaced by another light; otherwise the latest sun wins. Offering
  // plain A, main B, then plain C ends with B, and of two main suns the first stays.
  if (mp_Sun && mp_Sun != &light && (mp_Sun->GetLightFlags() & LightFlag_MainSun)) return;
  mp_Sun = &light;
}

// The sun and the lists are raw pointers, so this has to run before the light is destroyed.
void DeferredShading::ForgetLight(const LightView& light) {
  if (mp_Sun == &light) mp_Sun = nullptr;
  // A light going away leaves the environment lists.
  const auto drop = [&light](Light** list, uint32_t& count) {
    uint32_t kept = 0;
    // Compacts in place and keeps the order: dropping B from A, B, C leaves A, C with a count of
    // 2. The write index never passes the read index, so no unread entry is overwritten.
    for (uint32_t i = 0; i < count; ++i)
      if (static_cast<const LightView*>(list[i]) != &light) list[kept++] = list[i];
    count = kept;
  };
  drop(mp_EnvLights, mu32_EnvLightCount);
  drop(mp_EnvCaptures, mu32_EnvCaptureCount);
}

// ---- post-processing

PostProcessEffect* DeferredShading::CreatePostEffect(uint32_t index, PostProcessChain& chain) {
  if (index != PostProcessSettings::kBloomBit) return CreatePostProcessEffect(index, chain, this);
  auto* bloom = new (std::nothrow) BloomEffect(chain, this);
  // Remembered with its concrete type, because the chain hands effects back only as the base type.
  if (bloom) m_Blooms.push_back(bloom);
  return bloom;
}

void DeferredShading::RunPostProcess(PostProcessChain& chain, const RenderSettings&) {
  const Renderer* renderer = chain.GetRenderer();
  chain.Render(renderer ? renderer->GetViewFrameTime() : 0.0f);
}

// Matches the chain's bloom slot by address against the effects created here, so a bloom made
// elsewhere gives null.
BloomEffect* DeferredShading::FindBloom(Renderer* renderer) const {
  FramePipeline* pipeline = renderer ? renderer->GetFramePipeline() : nullptr;
  PostProcessChain* chain = pipeline ? pipeline->GetPostProcessChain() : nullptr;
  const PostProcessEffect* slot = chain ? chain->GetEffect(PostProcessSettings::kBloomBit) : nullptr;
  if (!slot) return nullptr;
  for (BloomEffect* bloom : m_Blooms)
    if (static_cast<const PostProcessEffect*>(bloom) == slot) return bloom;
  return nullptr;
}

void DeferredShading::ToneMapConstant(Renderer* renderer, float out[4]) const {
  const BloomEffect* bloom = FindBloom(renderer);
  const float adapted = bloom ? bloom->GetAdaptedLuminance() : 1.0f;
  for (uint32_t i = 0; i < 3; ++i) out[i] = bloom ? bloom->GetToneMapValues()[i] : 0.0f;
  // An adapted luminance of 0.5 gives 1.44, and having no bloom gives 0.72 with the other three
  // values zero. The test avoids dividing by zero.
  out[3] = adapted != 0.0f ? 0.72f / adapted : 0.0f;
}

void DeferredShading::HdrPreStep() {
  if (!(mu32_LightOptions & kOptionToneMapOnTheFly)) return;
  if (BloomEffect* bloom = FindBloom(mp_Renderer)) bloom->ReadBackLuminance();
}

void DeferredShading::BindDepthTexture(Renderer* renderer, uint32_t stage, uint32_t sampler) {
  FramePipeline* pipeline = renderer ? renderer->GetFramePipeline() : nullptr;
  RenderStateTables* tables = renderer ? renderer->GetStateTables() : nullptr;
  if (!pipeline || !tables) return;
  // The flag alone is not enough: without a linear depth texture the normal-position texture is
  // bound instead.
  const bool useLinear = (pipeline->mu32_Flags & FramePipeline::kFlagLinearDepth) && pipeline->mp_LinearDepth;
  tables->BindTextureWithSampler(stage, useLinear ? pipeline->mp_LinearDepth : pipeline->mp_NormalPosition, sampler);
}

void DeferredShading::DrawBars(PostProcessChain& chain, const RenderSettings& settings) {
  chain.DrawScreenBorder(settings);
}

// ---- shadow maps

ShadowRenderContext DeferredShading::ReadShadowContext(const Renderer* renderer) {
  ShadowRenderContext context;
  if (!renderer) return context;
  context.mp_Targets = renderer->GetTargetManager();
  context.mp_Device = renderer->GetDevice();
  context.mu32_Frame = renderer->GetFrameCounter();
  context.mu32_RenderCounter = renderer->GetFrameCounter();
  context.mb_HighRes = renderer->IsHighResShadows();
  context.mb_DepthSampling = renderer->HasHardwareShadowMaps();
  return context;
}

ShadowCamera DeferredShading::ReadShadowCamera(const Renderer* renderer) {
  ShadowCamera camera;
  camera.m_world.SetIdentity();
  if (renderer) {
    const renderer::Viewport& viewport = renderer->GetViewportState().m_Main;
    // The view's own camera: the camera matrix with its second axis turned
    // up, as the view transform takes it (view space has y up), so view-
    // space positions the shadow filters reconstruct go back to the world
    // through it.
    camera.m_world = viewport.m_Camera.m_Camera.m_Matrix;
    // Only the axis's three components change sign; the row's fourth element and the camera
    // position stay as they were.
    for (int c = 0; c < 3; ++c) camera.m_world.m[1][c] = -camera.m_world.m[1][c];
    camera.mf_FovY = viewport.m_Camera.m_Camera.mf_FieldOfView;
    camera.mf_Near = viewport.m_Camera.mf_NearPlane;
    // A viewport with a zero side keeps the default aspect, which avoids a division by zero.
    if (viewport.mu32_Width && viewport.mu32_Height)
      camera.mf_Aspect = static_cast<float>(viewport.mu32_Width) / static_cast<float>(viewport.mu32_Height);
  }
  if (renderer) {
    // The array only receives the call's output; the count is what is kept.
    const renderer::CameraParams* views[4];
    camera.mu32_ViewportCount = renderer->ListVisibleViews(views, 4);
    const mth::Vector4& lo = renderer->GetVisibilityBounds(0);
    const mth::Vector4& hi = renderer->GetVisibilityBounds(1);
    // Bounds are taken only when ordered on every axis and not a single point. A flat box from (0,
    // 0, 0) to (10, 0, 10) passes, while inverted or equal corners leave the camera's default
    // scene box.
    if (lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z && !(lo == hi)) {
      camera.m_sceneMin = lo.XYZ();
      camera.m_sceneMax = hi.XYZ();
    }
  }
  return camera;
}

// Repeated calls keep the existing manager. A failed Init deletes the new one, so mp_Shadows is
// either null or initialised and a later call can try again.
bool DeferredShading::CreateShadowSet() {
  if (mp_Shadows) return true;
  mp_Shadows = new (std::nothrow) ShadowMapManager();
  if (!mp_Shadows) return false;
  if (!mp_Shadows->Init(ReadShadowContext(mp_Renderer))) {
    DestroyShadowSet();
    return false;
  }
  return true;
}

void DeferredShading::DestroyShadowSet() {
  delete mp_Shadows;
  mp_Shadows = nullptr;
}

void DeferredShading::ShadowFrameStart() {
  // The last frame's mask and its missing-mask note are gone.
  ReleaseShadowMask();
  mu32_Flags &= ~kFlagMissingMask;
  // The context is a snapshot holding the frame counter and shadow options, so an existing manager
  // needs a new one each frame.
  if (mp_Shadows) mp_Shadows->SetContext(ReadShadowContext(mp_Renderer));
}

// Unlike DestroyShadowSet this keeps the manager itself, so no new CreateShadowSet call is needed
// afterwards.
void DeferredShading::ReleaseShadowTargets() {
  ReleaseShadowMask();
  if (mp_Shadows) mp_Shadows->ReleaseAllTargets();
}

}  // namespace zev
