/*
 * Draws one view from culling to post-processing with passes and G-buffer targets that it owns.
 * RenderViewBody plays a screen video or calls RenderViewScene, which culls into a ViewContext,
 * fills the G-buffer or takes the reduced path, and then hands the context's lists to the later
 * passes, FinishView and PostLighting. Screen-sized targets are borrowed from the renderer's
 * target manager and given back once the last step that reads them is over. The steps share the
 * current context, the scene depth and the pushed pass states, so their order matters.
 */
#include "core/frame/framepipeline.h"

#include <new>

#include "core/frame/envlightcubepool.h"
#include "core/base/internalresources.h"
#include "core/base/lightdatatexture.h"
#include "core/base/lightingstages.h"
#include "core/base/particlestages.h"
#include "core/frame/plyxhostrenderer.h"
#include "core/frame/postprocesschain.h"
#include "core/frame/renderer.h"
#include "core/frame/renderpasses.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/shaderkeys.h"
#include "core/frame/textureprojectionpass.h"
#include "core/frame/viewpoint.h"
#include "zev/videomanager.h"
#include "core/base/viewport.h"
#include "lighting/viewsettings.h"
#include "core/frame/visibilitymanager.h"
#include "device/shadermanager.h"
#include "kernel/job/joblistwait.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"
#include "materials/textureregistry.h"
#include "rendering2d/videoplayer/binkframerenderer.h"
#include "lighting/forwardlighting.h"
#include "visuals/geometricvisual.h"

namespace zev {

// The destructor clears this only when it points at the pipeline being destroyed, so tearing down
// another instance leaves it alone.
FramePipeline* g_pFramePipeline = nullptr;

namespace {

// Worker jobs of the view (particles, skinning) end with this job list.
constexpr uint32_t kPipelineViewJobList = 8;
// This bit and the next are tested by FinishView in the context's accumulated flags, to decide
// which copies the second transparent list needs.
constexpr uint32_t kPipelineBackBufferCopy = 0x40000;
constexpr uint32_t kPipelineRefractionCopy = 0x4000000;
constexpr uint32_t kPipelineFallbackSize = 8;

template <class T>
void PipelineDelete(T*& pointer) {
  delete pointer;
  pointer = nullptr;
}

// The holder is set to null even when there is no manager to take the target back. The creation
// code tests for null, so a stale pointer here would stop a new target from being made for the
// next view.
void PipelineRelease(Renderer* renderer, Texture** target) {
  if (*target && renderer && renderer->GetTargetManager()) renderer->GetTargetManager()->Release(target);
  *target = nullptr;
}

// Makes a target of the full screen size, whatever the viewport is. CreateGBufferTargets ignores
// the result and relies on the manager filling the holder; CopyForRefraction uses the result to
// learn whether it worked.
Texture* PipelineCreate(Renderer* renderer, const char* name, uint32_t format, uint32_t usage, Texture** holder) {
  if (!renderer || !renderer->GetTargetManager()) return nullptr;
  uint32_t width = 0, height = 0;
  renderer->GetScreenSize(&width, &height);
  return renderer->GetTargetManager()->Create(name, width, height, format, usage, holder);
}


}  // namespace

// ---- construction and teardown

FramePipeline::FramePipeline(Renderer& renderer)
    : m_Contexts{ViewContext(&renderer.GetContext()), ViewContext(&renderer.GetContext())}, mp_Renderer(&renderer) {
  GraphicsDevice* device = renderer.GetDevice();
  // Depth can be read back as a texture in both ways the shadow code uses.
  mu32_DepthFormatCode = device && device->SupportsCaps1() && device->SupportsCaps2() ? 13 : 0;
  LightingStages* lighting = renderer.GetContext().GetLighting();
  // Allocation does not throw, so a pass can be null after this. The frame steps test a pass
  // before using it and leave out its drawing when it is missing.
  mp_FillZPos = new (std::nothrow) FillZPosPass(&renderer);
  mp_ZColor = new (std::nothrow) ZColorPass(&renderer);
  mp_ZPrepass = new (std::nothrow) ZPrepass(&renderer);
  mp_ShadowMap = new (std::nothrow) ShadowMapPass(&renderer);
  mp_GBufferDecal = new (std::nothrow) GBufferDecalPass(&renderer);
  mp_CrackDirt = new (std::nothrow) CrackDirtPass(&renderer);
  mp_PostLighting = new (std::nothrow) PostLightingPass(&renderer);
  mp_TextureProjection = new (std::nothrow) TextureProjectionPass(&renderer);
  mp_Smog = new (std::nothrow) SmogPass(renderer);
  mp_Refraction = new (std::nothrow) RefractionPerturbationPass(&renderer);
  mp_Transparency = new (std::nothrow) TransparencyPass(&renderer);
  mp_Reflection = new (std::nothrow) ReflectionPass(&renderer);
  mp_BloomBatch = new (std::nothrow) BloomBatchPass(&renderer);
  mp_PostProcessMask = new (std::nothrow) PostProcessMaskPass(&renderer);
  mp_ZColorList = new (std::nothrow) ZColorListPass(&renderer);
  mp_LensFlare = new (std::nothrow) LensFlarePass(&renderer);
  mp_BinkFrame = new (std::nothrow) BinkFrameRenderer();
  mp_PlyxHost = new (std::nothrow) PlyxHostRenderer(&renderer, renderer.GetDevice());
  CreateLightVolumes();
  if (lighting) lighting->CreateShaftGeometry();
  mp_PostChain = new (std::nothrow) PostProcessChain(&renderer, lighting);
  if (lighting) lighting->CreateShadowSet();
  // The renderer's forward lighting, owned here and reached through the renderer.
  mp_ForwardLighting = ForwardLighting::Create(&renderer.GetContext());
  mu32_ShadowContextsInUse = 0;
  // Comes last because it walks the pass pointers assigned above; a pass created after this call
  // would not be prepared.
  InitPasses();
}

// Builds the unit meshes for the light shapes. An entry is released and set to null before its new
// mesh is tried, so the function can run again, and a failed shape leaves null instead of a
// half-built mesh. The mask -25 is 0xFFFFFFE7, which is every bit except 8 and 16.
void FramePipeline::CreateLightVolumes() {
  // Positions only (attribute mask -25 leaves normals and UV set 0 out).
  constexpr uint32_t kPositionsOnly = static_cast<uint32_t>(-25);
  for (uint32_t kind = 0; kind < kVolumeCount; ++kind) {
    if (mp_LightVolumes[kind]) mp_LightVolumes[kind]->Release();
    mp_LightVolumes[kind] = nullptr;
    Zev_geometric* volume = new (std::nothrow) Zev_geometric();
    if (!volume) continue;
    bool made = false;
    if (kind == kVolumeSphere) made = volume->MakeSphere(16, 10, 1.0f, kPositionsOnly);
    else if (kind == kVolumeCone) made = volume->MakeCone(16, 1.0f, 1.0f, true, kPositionsOnly);
    else made = volume->MakeBox(2.0f, kPositionsOnly);
    if (!made) {
      volume->Release();
      continue;
    }
    volume->mp_BuildTarget = mp_Renderer->GetContext().GetBuildTarget();
    volume->BuildGpuData(nullptr);
    mp_LightVolumes[kind] = volume;
  }
}

// Needs the renderer and its context alive, since targets and shadow data are given back through
// them. Forward lighting, the shadow set and the post chain go in the reverse of the order in
// which the constructor made them.
FramePipeline::~FramePipeline() {
  ReleaseResources();
  LightingStages* lighting = mp_Renderer->GetContext().GetLighting();
  if (lighting) lighting->ReleaseShaftGeometry();
  for (Zev_geometric*& volume : mp_LightVolumes) {
    if (volume) volume->Release();
    volume = nullptr;
  }
  PipelineDelete(mp_ForwardLighting);
  if (lighting) lighting->DestroyShadowSet();
  PipelineDelete(mp_PostChain);
  // In the order the pointers are kept.
  PipelineDelete(mp_FillZPos);
  PipelineDelete(mp_ZColor);
  PipelineDelete(mp_ZPrepass);
  PipelineDelete(mp_ShadowMap);
  PipelineDelete(mp_Transparency);
  PipelineDelete(mp_Smog);
  PipelineDelete(mp_Refraction);
  PipelineDelete(mp_Reflection);
  PipelineDelete(mp_GBufferDecal);
  PipelineDelete(mp_CrackDirt);
  PipelineDelete(mp_PostLighting);
  PipelineDelete(mp_TextureProjection);
  PipelineDelete(mp_BloomBatch);
  PipelineDelete(mp_PostProcessMask);
  PipelineDelete(mp_ZColorList);
  PipelineDelete(mp_LensFlare);
  PipelineDelete(mp_BinkFrame);
  PipelineDelete(mp_PlyxHost);
  PipelineRelease(mp_Renderer, &mp_NormalPosition);
  PipelineRelease(mp_Renderer, &mp_LightParams);
  PipelineRelease(mp_Renderer, &mp_Albedo);
  PipelineRelease(mp_Renderer, &mp_RefractionCopy);
  if (g_pFramePipeline == this) g_pFramePipeline = nullptr;
}

// Null passes are skipped. The video frame renderer and the movie host are not in the array and
// are set up separately, the first with the device and shaders passed in.
void FramePipeline::InitPasses() {
  RenderPass* const passes[] = {mp_ZColor,   mp_ZPrepass,     mp_FillZPos,     mp_CrackDirt,    mp_GBufferDecal,
                                mp_Reflection, mp_Smog,       mp_Refraction,   mp_ShadowMap,    mp_PostLighting,
                                mp_TextureProjection, mp_Transparency, mp_ZColorList};
  for (RenderPass* pass : passes)
    if (pass) pass->Prepare();
  // Without "core/bink.fx" the full-screen video frames are not drawn.
  if (mp_BinkFrame) mp_BinkFrame->Init(mp_Renderer->GetDevice(), mp_Renderer->Shaders());
  if (mp_PlyxHost) mp_PlyxHost->Prepare();
}

// Makes an opaque white texture at index 0 and an opaque black one at index 1, each 8 by 8.
// Existing ones are kept, so a call after a partial failure only retries what is missing; the
// result is true once both exist.
bool FramePipeline::CreateFallbackTextures() {
  for (uint32_t i = 0; i < 2; ++i) {
    if (mp_Fallback[i]) continue;
    mp_Fallback[i] =
        CreateSolidTexture(mp_Renderer ? mp_Renderer->GetDevice() : nullptr, kPipelineFallbackSize, kPipelineFallbackSize, 0, 0, i == 0 ? 0xFFFFFFFFu : 0xFF000000u, 1);
  }
  return mp_Fallback[0] && mp_Fallback[1];
}

// Drops shadow targets, environment cubes and fallback textures but keeps the passes. The cube
// pool keeps its slots too, so a later Acquire makes a cube again; the fallback textures come back
// only through CreateFallbackTextures. The destructor also starts with this call.
void FramePipeline::ReleaseResources() {
  if (LightingStages* lighting = mp_Renderer->GetContext().GetLighting()) lighting->ReleaseShadowTargets();
  Renderer* renderer = mp_Renderer;
  if (EnvLightCubePool* pool = renderer ? renderer->GetCubePool() : nullptr) pool->ReleaseAll();
  for (Texture*& texture : mp_Fallback) {
    if (texture) texture->Destroy();
    texture = nullptr;
  }
}

// ---- per view

void FramePipeline::BeginView() {
  Renderer* renderer = mp_Renderer;
  // Cleared for each view so that the previous view's sun light is not carried over.
  mp_SunLight = nullptr;
  const uint32_t state = renderer ? renderer->GetState() : 0;
  mu32_DrawOverlays =
      (state & (Renderer::kStateEnvironmentCapture | Renderer::kStateMirrored)) == 0 ? 1 : 0;
  // Bit 0 is stored inverted: camera flags of 1 give 0, flags of 2 give 1. With no renderer the
  // default of 1 gives 0.
  const uint32_t cameraFlags = renderer ? renderer->GetViewportState().m_Main.m_Camera.m_Camera.mu32_Flags : 1;
  mu32_CameraNotFlagged = (cameraFlags & 1) ? 0 : 1;
  const RenderSettings* settings = renderer ? renderer->GetCurrentRenderSettings() : nullptr;
  if (mp_PostChain && settings) mp_PostChain->AssignSettings(*settings);
}

// The normals target lives until here because BindNormals and BindSceneDepth can still sample it
// after ReleaseGBufferExtras has returned the other G-buffer targets. The linear and unpacked
// depth targets are released only under the flags that select them.
void FramePipeline::EndView() {
  PipelineRelease(mp_Renderer, &mp_NormalPosition);
  if (mu32_Flags & kFlagLinearDepth) PipelineRelease(mp_Renderer, &mp_LinearDepth);
  if (mu32_Flags & kFlagUnpackDepth) {
    PipelineRelease(mp_Renderer, &mp_Unpack[0]);
    PipelineRelease(mp_Renderer, &mp_Unpack[1]);
  }
}

void FramePipeline::CreateGBufferTargets() {
  Renderer* renderer = mp_Renderer;
  if (!renderer) return;
  // Flag B is tested first: with both flags set the format is 29, with A alone 0, with neither 3.
  const uint32_t normalFormat = (mu32_Flags & kFlagNormalFormatB) ? 29 : (mu32_Flags & kFlagNormalFormatA) ? 0 : 3;
  if (!mp_NormalPosition)
    PipelineCreate(mp_Renderer, "RenderTargetID_GBufferNormalPosition", normalFormat, 0x10000, &mp_NormalPosition);
  // Other lighting modes get the normals target only. FillGBufferTargets makes the same test
  // before it binds colour slots 1 to 3, so the two conditions have to change together.
  if (renderer->GetSettings().mu32_LightingMode == 0) {
    const bool plain = (mu32_Flags & kFlagNormalFormatA) || renderer->GetDeviceCap(2);
    const uint32_t format = plain ? 0 : 3;
    const uint32_t usage = plain ? 0x110000 : 0x10000;
    if (!mp_LightParams)
      PipelineCreate(mp_Renderer, "RenderTargetID_GBufferLightParam", format, usage, &mp_LightParams);
    if (!mp_Albedo) PipelineCreate(mp_Renderer, "RenderTargetID_GBufferAlbedoParam", format, usage, &mp_Albedo);
  }
  // The precomputed lighting goes where the scene is drawn: a view drawn
  // into a target of its own (a capture, a viewpoint, a cube face) lights
  // that target, never the main scene.
  const renderer::RenderView* view = renderer->GetCurrentView();
  // Has to be read before FillGBufferTargets pushes its own state and puts the normals in colour
  // slot 0. Captures and cube faces take precedence over a view's own colour target, and end up
  // with null when no pass state is current.
  const PassState* state = renderer->GetPassStates().Current();
  if (renderer->GetState() & (Renderer::kStateEnvironmentCapture | Renderer::kStateCubeFace))
    mp_Precomputed = state ? state->mp_Color[0] : nullptr;
  else if (view && (view->mu32_Flags & 0xC0) && view->mp_OwnColor) mp_Precomputed = view->mp_OwnColor;
  else mp_Precomputed = renderer->GetDisplayTargets().mp_MsaaColour;
}

// Picks the depth source for texture slot 15. With kFlagDepthFromTarget it is the linear depth,
// else the unpacked depth, else the raw scene depth, in that order. Without that flag the
// normal-position target is bound instead, and if it does not exist the slot keeps what it held.
void FramePipeline::BindSceneDepth(uint32_t sampler) {
  RenderStateTables* tables = PassTables(mp_Renderer);
  if (!tables) return;
  if (mu32_Flags & kFlagDepthFromTarget) {
    if (mu32_Flags & kFlagLinearDepth) tables->BindTextureWithSampler(15, mp_LinearDepth, sampler);
    else if (mu32_Flags & kFlagUnpackDepth) tables->BindTextureWithSampler(15, mp_Unpack[1], sampler);
    else tables->BindTextureWithSampler(15, mp_SceneDepth, sampler);
    return;
  }
  if (mp_NormalPosition) tables->BindTextureWithSampler(15, mp_NormalPosition, sampler);
}

void FramePipeline::BindLightParams(uint32_t sampler) {
  if (RenderStateTables* tables = PassTables(mp_Renderer)) tables->BindTextureWithSampler(13, mp_LightParams, sampler);
}

// The pointer leads into the post chain, so it is valid only while the chain lives, and it is null
// when the chain could not be created.
uint32_t* FramePipeline::GetPostMaskChannels() { return mp_PostChain ? &mp_PostChain->mu32_MaskChannels : nullptr; }

void FramePipeline::BindNormals(uint32_t sampler) {
  RenderStateTables* tables = PassTables(mp_Renderer);
  if (!tables) return;
  if (!(mu32_Flags & kFlagUnpackDepth)) {
    tables->BindTextureWithSampler(15, mp_NormalPosition, sampler);
    return;
  }
  tables->BindTextureWithSampler(15, mp_Unpack[0], sampler);
  tables->BindTextureWithSampler(15, mp_Unpack[1], sampler);
}

// Besides remembering the texture for BindSceneDepth, this binds it at once to slot 15.
// BindSceneDepth and BindNormals use the same slot, so the last call before a draw decides what
// the shader reads.
void FramePipeline::SetSceneDepth(Texture* texture) {
  mp_SceneDepth = texture;
  if (RenderStateTables* tables = PassTables(mp_Renderer)) tables->BindTextureWithSampler(15, texture, 0);
}

// Does more than release: with fog on it also draws the fog. RenderViewScene calls it after the
// lighting, shafts and crack dirt, so the fog covers those and not the passes that follow. The
// normal-position target is left alone because BindSceneDepth may give it to the fog shader as the
// depth source.
void FramePipeline::ReleaseGBufferExtras() {
  PipelineRelease(mp_Renderer, &mp_LightParams);
  PipelineRelease(mp_Renderer, &mp_Albedo);
  PipelineRelease(mp_Renderer, &mp_Further);
  const RenderStateTables* tables = PassTables(mp_Renderer);
  if (tables && tables->mb_FogOn) RenderFogPass();
  PipelineRelease(mp_Renderer, &mp_FourthExtra);
  if (Renderer* renderer = mp_Renderer) renderer->UseDefaultPass();
}

// Computes scale and offset that turn a full-screen coordinate into a view ray slope, allowing for
// a viewport smaller than the screen: slope x is u times element 0 plus element 2, slope y is v
// times element 1 plus element 3.
void FramePipeline::UpdateScreenRayConstant() {
  Renderer* renderer = mp_Renderer;
  if (!renderer) return;
  uint32_t sw = 0, sh = 0;
  renderer->GetScreenSize(&sw, &sh);
  const renderer::Viewport& main = renderer->GetViewportState().m_Main;
  const mth::Matrix44& p = renderer->GetTransformsConst().m_Projection2;
  // Each value tested here is a divisor below. On an early return the previous ray constants stay
  // in place, and UploadScreenRayConstant then sends those.
  if (!sw || !sh || !main.mu32_Width || !main.mu32_Height || p.m[0][0] == 0.0f || p.m[1][1] == 0.0f) return;
  const float gx = static_cast<float>(sw) / main.mu32_Width, gy = static_cast<float>(sh) / main.mu32_Height;
  const float p00 = p.m[0][0], p11 = p.m[1][1];
  // Example for x: a screen 1920 wide, a viewport 960 wide at left 960 and p00 = 1 give gx = 2,
  // element 0 = 4 and element 2 = -(0.5 * 2) * 2 - 1 = -3. Then u = 0.5 gives -1 at the viewport's
  // left edge and u = 1 gives 1 at its right edge.
  mf_ScreenRay[0] = gx * 2.0f / p00;
  // The sign is negative because v grows downwards while view-space y grows upwards; element 3
  // flips its signs to match.
  mf_ScreenRay[1] = gy * (-2.0f / p11);
  mf_ScreenRay[2] = -(static_cast<float>(main.mu32_Left) / sw * gx) * 2.0f / p00 - 1.0f / p00;
  mf_ScreenRay[3] = -(static_cast<float>(main.mu32_Top) / sh * gy) * (-2.0f / p11) + 1.0f / p11;
}

void FramePipeline::UploadScreenRayConstant() {
  UpdateScreenRayConstant();
  UploadVertexVector(mp_Renderer, 235, mf_ScreenRay[0], mf_ScreenRay[1], mf_ScreenRay[2], mf_ScreenRay[3]);
}

// Runs one view from start to end and may be entered again for a view inside it. Bars, full-screen
// video frames and screen movies are drawn after the body, so they lie over a scene and a screen
// video alike.
void FramePipeline::RenderViewBody(ViewContext& context) {
  Renderer* renderer = mp_Renderer;
  if (!renderer) return;
  LightingStages* lighting = mp_Renderer->GetContext().GetLighting();
  const bool mainFrame = renderer->GetOffscreen() == 0;
  // A view with its own targets shows the second screen slot's video.
  const renderer::RenderView* view = renderer->GetCurrentView();
  // Either bit of 0xC0 is enough: view flags of 0x40 or 0x80 both select slot 1. Without a current
  // view the slot is 0.
  const uint32_t videoSlot = view && (view->mu32_Flags & 0xC0) ? 1 : 0;
  VideoManagerInterface* videos = g_pVideoManager.Get();
  const bool video = videos && videos->IsScreenVideoPlaying(videoSlot);
  // Paired with LeaveNestedView at the end. Nothing between the two returns early, and an added
  // return would have to leave the nested view and restore the outer context first.
  renderer->EnterNestedView();
  // A nested view (an environment capture) hands the outer view its lists
  // back when it ends.
  ViewContext* const outer = mp_CurrentContext;
  mp_CurrentContext = &context;

  if (video) {
    // The video is drawn in place of the scene: nothing is culled or lit.
    context.Begin();
    // For a scene these two steps run inside FillGBuffer or FillGBufferReduced. A video skips both
    // functions, so it has to do them here before drawing.
    renderer->RunDeviceViewStep();
    renderer->RefreshFrameConstants(renderer->GetViewIndex() != 0);
    videos->RenderScreenVideo(renderer->GetContext(), videoSlot, renderer->GetViewportState().m_Main,
                              renderer->GetViewFrameTime());
  } else {
    RenderViewScene(context);
  }
  const RenderSettings* settings = renderer->GetCurrentRenderSettings();
  if (lighting && mp_PostChain && settings) lighting->DrawBars(*mp_PostChain, *settings);
  if (mp_BinkFrame) mp_BinkFrame->DrawInFrame(&renderer->GetContext());
  // Movies only in the main frame, never in mirrors or environment
  // captures; over a video they go into the back buffer. The screen's
  // movies (the menu) are the screen's: a view drawn into a target of its
  // own (a viewpoint's picture, a cube face) shows none of them.
  const bool movies =
      mainFrame && !(renderer->GetState() & (Renderer::kStateEnvironmentCapture | Renderer::kStateMirrored));
  const bool screenMovies = movies && !(renderer->GetState() & Renderer::kStateCubeFace);
  if (screenMovies && mp_PlyxHost) {
    // The scissor flag is set on a pushed copy, so it ends with PopState and does not reach the
    // caller's state. When the push fails there is nothing to pop, and the movies are left out.
    if (PassState* state = renderer->PushStateCopy()) {
      state->m_Targets.mu8_Flags |= RenderTargetSet::kHasScissor;
      renderer->RestoreState();
      mp_PlyxHost->RenderScreenMovies(video ? 1 : 0, renderer->GetViewFrameTime());
      renderer->InvalidateState();
      renderer->PopState();
    }
  }

  if (TextureRegistry* registry = renderer->GetContext().GetTextureRegistry()) registry->OnViewDone();
  renderer->InvalidateState();
  renderer->LeaveNestedView();
  // Only an inner view puts the pointer back. After the outermost view it goes on naming that
  // view's context rather than becoming null.
  if (outer) mp_CurrentContext = outer;
}

// Goes through the scene in a fixed order: cull, prepare lights and worker output, lay down depth
// and lighting, then blend the later layers on top. Each list comes from the one context filled by
// the cull, so nothing may be drawn from it before the cull and context.End are done.
void FramePipeline::RenderViewScene(ViewContext& context) {
  Renderer* renderer = mp_Renderer;
  LightingStages* lighting = mp_Renderer->GetContext().GetLighting();
  const bool mainFrame = renderer->GetOffscreen() == 0;
  const bool multisampled = mainFrame && renderer->GetMultisample() != 0;

  // Cull into the context (a viewpoint's list choosing what its view
  // draws, not what an environment capture inside it sees); lights, the
  // light-data texture.
  const Viewpoint* viewpoint = renderer->GetCurrentViewpoint();
  // Setting the pointer to null sends the view to the plain cull below, which collects straight
  // into the context without the viewpoint's selection.
  if (viewpoint && (!viewpoint->SelectsOwners() || (renderer->GetState() & Renderer::kStateEnvironmentCapture)))
    viewpoint = nullptr;
  Zev_VisibilityManager* visibility = renderer->GetVisibilityManager();
  if (!visibility) {
    // Without a culler the context is still begun, so the later steps have lists to work on.
    context.Begin();
  } else if (viewpoint) {
    ViewpointCollector selected(*viewpoint, context);
    visibility->Cull(renderer->GetOffscreen(), &selected);
  } else {
    visibility->Cull(renderer->GetOffscreen(), &context);
  }
  renderer->CopyVisibilityBlocks();
  if (lighting) lighting->SetupView(context);
  LightDataTexture* lightData = renderer->GetContext().GetLightDataTexture();
  // The light data stays open for writing until EndViewWrite below. The preparation of the lists
  // and the worker jobs fall inside that span, so drawing must not start before it closes.
  if (lightData) lightData->BeginViewWrite();
  ParticleStages* particles = mp_Renderer->GetContext().GetParticles();
  if (particles) particles->BeginViewVertices(renderer->GetTransformsConst().m_Camera);
  renderer->WaitFrameJobList();
  context.End(&renderer->GetContext());
  if (lighting) lighting->PrepareLists(context);
  // The wait is split in two so that the HDR step can run on this thread while the workers finish.
  // The result says whether a wait was queued and has to be passed on to JOB_WaitQueuedList.
  const bool viewJobs = JOB_QueueListWait(kPipelineViewJobList);
  if (renderer->GetHdrActive() && lighting) lighting->HdrPreStep();
  // Has to come before the particle vertices are closed, because jobs on this list may still be
  // working on them.
  JOB_WaitQueuedList(kPipelineViewJobList, viewJobs);
  if (particles) {
    particles->EndViewWork();
    particles->EndViewVertices();
  }
  if (lightData) lightData->EndViewWrite();

  // FinishView pops a pass state under the same condition, main frame and multisampled. The two
  // tests must stay alike, or the state stack gets out of balance.
  if (multisampled) {
    mp_CurrentDepth = renderer->GetDisplayTargets().mp_MsaaDepth;
    renderer->SetUpMainView(true);
    renderer->RestoreState();
  }
  if (renderer->GetSettings().mu32_LightingMode == 0) FillGBuffer(context);
  else FillGBufferReduced(context);

  // Shafts and crack dirt come before ReleaseGBufferExtras, while the light-parameter and albedo
  // targets still exist; the post-lighting list comes after it and cannot count on them.
  if (lighting) lighting->RenderShafts(context.List(kShaftList));
  if (mp_CrackDirt) mp_CrackDirt->Render(context.List(kCrackDirtList));
  ReleaseGBufferExtras();
  if (mp_PostLighting) mp_PostLighting->Render(context.List(kPostLightingList));
  const RenderStateTables* tables = PassTables(mp_Renderer);
  const bool smogOn = tables && (tables->m_Fog.m_flags & FogSettings::kSmogOn);
  // An empty list skips the smog drawing and its composite altogether, even when smog is switched
  // on.
  if (mp_Smog && context.List(kSmogList).Count() && smogOn) {
    mp_Smog->UploadConstants();
    mp_Smog->Render(context.List(kSmogList));
    mp_Smog->Composite();
  }
  // Movies only in the main frame, never in mirrors or environment captures.
  const bool movies =
      mainFrame && !(renderer->GetState() & (Renderer::kStateEnvironmentCapture | Renderer::kStateMirrored));
  if (movies && mp_PlyxHost) mp_PlyxHost->Render(context.List(kMovieList));
  // The world-anchored text of the groups drawn in the main pass.
  renderer->DrawTextOverlay(0, 0);
  renderer->Draw2D(false, false, false);

  // The depth is bound again after the resolve, so slot 15 holds it when the transparent lists
  // draw.
  if (multisampled) {
    renderer->ResolveMSAA(0, 1);
    BindSceneDepth(7);
  }
  // Uploaded again without looking at the smog list, since the branch above may not have run and
  // the transparent pass follows directly.
  if (mp_Smog) mp_Smog->UploadConstants();
  if (mp_Transparency) mp_Transparency->Render(context.List(kTransparencyListA));
  FinishView(context);
  PostLighting();
}

// The full path, for lighting mode 0. Depth goes first, then the shadow maps, then the G-buffer
// targets, and the deferred lighting last because it works from what the earlier steps wrote.
void FramePipeline::FillGBuffer(ViewContext& context) {
  Renderer* renderer = mp_Renderer;
  LightingStages* lighting = mp_Renderer->GetContext().GetLighting();
  if (mp_ZColor) mp_ZColor->Render(context.List(kDepthList));
  renderer->RunDeviceViewStep();
  const renderer::RenderView* view = renderer->GetCurrentView();
  const bool ownTargets = view && (view->mu32_Flags & 0xC0);
  // Only a main-frame view drawn to the display takes the display's depth. Offscreen views,
  // captures, cube faces and views with their own targets leave the scene depth as it was, because
  // the display's depth does not belong to their picture.
  if (renderer->GetOffscreen() == 0 &&
      !(renderer->GetState() & (Renderer::kStateEnvironmentCapture | Renderer::kStateCubeFace)) && !ownTargets)
    SetSceneDepth(renderer->GetDisplayTargets().mp_MsaaDepth);
  if (lighting) lighting->RenderShadowMaps(context, context.List(kLightList));
  renderer->RefreshFrameConstants(renderer->GetViewIndex() != 0);
  FillGBufferTargets(context);
  if (lighting) lighting->RenderDeferred(context);
}

// The path for other lighting modes, without G-buffer targets. RenderReduced runs once per view:
// before the depth prepass when multisampled, otherwise after the prepass and the device view
// step.
void FramePipeline::FillGBufferReduced(ViewContext& context) {
  Renderer* renderer = mp_Renderer;
  LightingStages* lighting = mp_Renderer->GetContext().GetLighting();
  const bool multisampled = renderer->GetMultisample() != 0;
  // An empty depth list means that the prepass below has no surface to draw, so the colour is
  // cleared to 0 here.
  if (multisampled && context.List(kDepthList).Count() == 0) {
    renderer->Clear(Renderer::kClearColour, 0);
  } else if (!multisampled && mu32_FillSwitch) {
    // Nothing else writes where no surface is drawn: without this the view
    // would keep the last frame's finished picture there, and the bloom
    // would add to it again every frame. The background colour, as the
    // deferred path's background fill writes it.
    renderer->RestoreState();
    renderer->Clear(Renderer::kClearColour, DeviceColour(renderer->GetSettings().mu32_Colours[0]));
  }
  if (multisampled && lighting) lighting->RenderReduced(context);
  if (mp_ZPrepass) mp_ZPrepass->Render(context.List(kDepthList));
  renderer->RunDeviceViewStep();
  if (!multisampled && lighting) lighting->RenderReduced(context);
  renderer->RefreshFrameConstants(renderer->GetViewIndex() != 0);
}

// Binds the G-buffer as colour targets on a pushed state, fills it and pops back to the caller's
// targets. If the state cannot be pushed nothing is drawn, but the targets made above stay until
// they are released later.
void FramePipeline::FillGBufferTargets(ViewContext& context) {
  Renderer* renderer = mp_Renderer;
  CreateGBufferTargets();
  PassState* state = renderer->PushStateCopy();
  if (!state) return;
  // Level and face are saved before slot 0 is overwritten below. In a cube capture the precomputed
  // lighting goes to the very target that was in slot 0, so slot 3 must address the same face and
  // level: a view drawn into face 4 has to light face 4.
  const uint32_t level = state->m_Targets.m_Color[0].mu16_Level;
  const uint32_t face = state->m_Targets.m_Color[0].mu8_Face;
  state->SetColourTarget(0, mp_NormalPosition, 0, 0);
  if (renderer->GetSettings().mu32_LightingMode == 0) {
    state->SetColourTarget(1, mp_LightParams, 0, 0);
    state->SetColourTarget(2, mp_Albedo, 0, 0);
    state->SetColourTarget(3, mp_Precomputed, level, face);
  }
  renderer->RestoreStateDirect();
  if (mp_FillZPos) mp_FillZPos->Render(context.List(kFillList));
  if (mp_GBufferDecal) {
    // Each SetMode is closed by EndMode with the same value before the other mode starts. List A
    // belongs to mode 1 and list B to mode 0.
    mp_GBufferDecal->SetMode(1);
    mp_GBufferDecal->Render(context.List(kDecalListA));
    mp_GBufferDecal->EndMode(1);
    mp_GBufferDecal->SetMode(0);
    mp_GBufferDecal->Render(context.List(kDecalListB));
    mp_GBufferDecal->EndMode(0);
  }
  // The projectors come after the decals, so they are drawn over surfaces and decals already in
  // the targets; they also get the light list.
  if (mp_TextureProjection) {
    mp_TextureProjection->BeginProjection();
    mp_TextureProjection->DrawProjectors(context.List(kProjectorList), &context.List(kLightList));
    mp_TextureProjection->EndProjection();
  }
  // Runs last but still inside the pushed state, since the background goes into the same targets
  // as the surfaces.
  if (mp_FillZPos) mp_FillZPos->FillBackground(renderer->GetViewIndex());
  renderer->InvalidateState();
  renderer->PopState();
  if (renderer->PushState()) {
    renderer->RestoreState();
    renderer->InvalidateState();
    renderer->PopState();
  }
}

// Draws the second transparent list with the copies and textures it may sample, then gives those
// back. The copies are made before the list and released after it, so neither outlives the view.
void FramePipeline::FinishView(ViewContext& context) {
  Renderer* renderer = mp_Renderer;
  const uint32_t state = renderer->GetState();
  const bool capture = (state & (Renderer::kStateEnvironmentCapture | Renderer::kStateCubeFace)) != 0;
  // The back buffer is copied only if something in the view asked for it, and never for a capture
  // or a cube face. The same flag guards the release below, which keeps the two calls paired.
  const bool backBufferCopy = (context.mu32_Accumulated & kPipelineBackBufferCopy) && !capture;
  if (backBufferCopy) renderer->CopyBackBuffer();
  if (context.mu32_Accumulated & kPipelineRefractionCopy) CopyForRefraction();
  const RenderSettings* settings = renderer->GetCurrentRenderSettings();
  RenderStateTables* tables = PassTables(mp_Renderer);
  if (tables && settings && viewsettings::BindsSmogTarget(*settings)) {
    // Falls back to transparent black when no smog was drawn, so slot 12 does not keep a texture
    // from an earlier pass.
    Texture* smog = mp_Smog && mp_Smog->mp_Buffer
                        ? mp_Smog->mp_Buffer
                        : renderer->GetInternalResources().mp_Textures[InternalResources::kTransparentBlack];
    tables->BindTextureWithSampler(12, smog, 0);
  }
  if (mp_Transparency) mp_Transparency->Render(context.List(kTransparencyListB));
  // The smog buffer may still be bound to slot 12 for the list just drawn, so it can be given back
  // only now.
  if (mp_Smog && tables && (tables->m_Fog.m_flags & FogSettings::kSmogOn)) mp_Smog->ReleaseBuffer();
  // Ends the multisampled state set up in RenderViewScene. From here on the current depth is the
  // resolved one instead of the multisampled one.
  if (renderer->GetOffscreen() == 0 && renderer->GetMultisample()) {
    renderer->InvalidateState();
    renderer->PopState();
    renderer->ResolveMSAA(1, 1);
    mp_CurrentDepth = renderer->GetDisplayTargets().mp_Depth;
  }
  if (backBufferCopy) renderer->ReleaseBackBufferCopy();
  PipelineRelease(mp_Renderer, &mp_RefractionCopy);
}

void FramePipeline::CopyForRefraction() {
  Renderer* renderer = mp_Renderer;
  // The target takes the display's colour format and stays in mp_RefractionCopy until FinishView
  // releases it after the second transparent list.
  Texture* made = PipelineCreate(renderer, "RenderTargetID_CopyBackBuffer",
                                 renderer->GetDisplayTargets().mu32_ColourFormat, 0x10000, &mp_RefractionCopy);
  PassState* state = made ? renderer->PushState() : nullptr;
  if (!state) return;
  state->SetColourTarget(0, made, 0, 0);
  renderer->RestoreState();
  if (GraphicsDevice* device = renderer->GetDevice()) {
    const uint32_t colours[4] = {};
    device->Clear(15, colours, 1.0f, 0);
  }
  renderer->InvalidateState();
  renderer->PopState();
  renderer->ApplyState(1, 1);
}

// Lends the current context's lists to the post chain, runs the lens flare test and then the
// post-processing. Captures and cube faces return before anything is lent, so their pictures stay
// without post effects.
void FramePipeline::PostLighting() {
  Renderer* renderer = mp_Renderer;
  LightingStages* lighting = mp_Renderer->GetContext().GetLighting();
  const RenderSettings* settings = renderer->GetCurrentRenderSettings();
  if (!lighting || !mp_PostChain || !settings) return;
  if (renderer->GetState() & (Renderer::kStateEnvironmentCapture | Renderer::kStateCubeFace)) return;
  mp_PostChain->mp_MaskObjects = mp_CurrentContext ? &mp_CurrentContext->List(ViewContext::kList80000) : nullptr;
  mp_PostChain->mp_RefractionObjects = mp_CurrentContext ? &mp_CurrentContext->List(ViewContext::kList10) : nullptr;
  mp_PostChain->mp_BloomObjects = mp_CurrentContext ? &mp_CurrentContext->List(kBloomObjectList) : nullptr;
  mp_PostChain->mp_LensFlares = mp_CurrentContext ? &mp_CurrentContext->List(kLensFlareList) : nullptr;
  // The flares listed while the scene was drawn ask whether their light is
  // seen over the finished depth; the bloom then draws them.
  if (mp_LensFlare && mp_PostChain->mp_LensFlares && mp_PostChain->mp_LensFlares->Count()) {
    // The mode is set back to 0 right after the draw, because GetLensFlareStep reads it: while it
    // is 1 flares are told to test visibility, afterwards to draw sprites.
    mp_LensFlare->SetOcclusion(1);
    mp_LensFlare->Render(*mp_PostChain->mp_LensFlares);
    mp_LensFlare->SetOcclusion(0);
  }
  // The chain can ask for a run through its own update flag even when the view's settings have
  // post-processing off.
  if (viewsettings::IsPostProcessOn(*settings) || (mp_PostChain->mu32_UpdateFlags & PostProcessChain::kUpdateRun))
    lighting->RunPostProcess(*mp_PostChain, *settings);
  // The lists belong to the view's context, which other views fill again, so the chain must not
  // keep pointers to them after the run.
  mp_PostChain->mp_MaskObjects = nullptr;
  mp_PostChain->mp_RefractionObjects = nullptr;
  mp_PostChain->mp_BloomObjects = nullptr;
  mp_PostChain->mp_LensFlares = nullptr;
}

// Adds an owner at most once per view by searching the list first, so one that is drawn in several
// passes still gets a single flare. The search is linear in the number of flares. Null owners, and
// calls made before any view has run, are ignored.
void FramePipeline::AddLensFlare(ViewOwner* owner) {
  if (!owner || !mp_CurrentContext) return;
  RenderList& flares = mp_CurrentContext->List(kLensFlareList);
  for (uint32_t i = 0; i < flares.Count(); ++i)
    if (flares[i] == owner) return;
  flares.Append(owner);
}

// Lets an owner that is being drawn learn what is wanted of it. Unless the lens flare pass is the
// renderer's current pass the answer is kElsewhere, whatever the occlusion mode says.
FrameServices::LensFlareStep FramePipeline::GetLensFlareStep() const {
  if (!mp_LensFlare || !mp_Renderer || mp_Renderer->GetCurrentPass() != mp_LensFlare) return LensFlareStep::kElsewhere;
  return mp_LensFlare->GetOcclusion() ? LensFlareStep::kOcclusion : LensFlareStep::kSprites;
}

void FramePipeline::RenderLightPass(Zev_geometric* mesh) {
  if (mp_Renderer) mp_Renderer->RenderLightPass(mesh);
}

// Draws the fog in two steps on a pushed state: a quad that writes the stencil, then a full-screen
// fog quad under another depth-stencil state.
void FramePipeline::RenderFogPass() {
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = PassTables(mp_Renderer);
  if (!renderer || !tables) return;
  // Two switches must agree: the fog flag of the view's tables and bit 0x10 of the pass mask. With
  // a mask of 0x0F the fog is left out even if the view asks for it.
  if (!(tables->m_Fog.m_flags & FogSettings::kFogOn) || !(renderer->GetSettings().mu32_PassEnableMask & 0x10)) return;
  tables->ResetRasterState(0, 0, 0);
  PassState* state = renderer->PushStateCopy();
  if (!state) return;
  // Clip planes are turned off on the pushed copy only, so they return with PopState; a mirror's
  // plane could otherwise cut the full-screen quads.
  state->mu8_ClipPlaneCount = 0;
  renderer->RestoreState();
  // The stencil marks the whole screen.
  const UtilityShaders& utility = renderer->GetUtilityShaders();
  tables->SetDepthStencilStateByIndex(0, 8);
  SetTechnique(renderer->GetDevice(), renderer->Shaders(), utility.mu8_Effect,
               utility.mu8_Techniques[UtilityShaders::kQuadStencil], 0, 0);
  tables->SetBlendStateByIndex(20);
  renderer->DrawQuadRectValues(0.0f, 0.0f, 1.0f, 1.0f);
  tables->SetBlendStateByIndex(0);
  tables->SetDepthStencilStateByIndex(0, 0);
  tables->SetDepthStencilStateByIndex(0, 10);
  // Gives the fog draw its two inputs, the view rays in vertex constant 235 and the depth in
  // texture slot 15. Both have to be in place before the quad is drawn.
  UploadScreenRayConstant();
  BindSceneDepth(0);
  // The extra define is used only with HDR active in lighting mode 0; in other cases the second
  // key part is 0.
  const uint64_t second =
      renderer->GetHdrActive() && renderer->GetSettings().mu32_LightingMode == 0 ? renderer->GlobalDefine(kDefineRgb10A2) : 0;
  tables->SetBlendStateByIndex(42);
  if (mp_Smog) mp_Smog->UploadConstants();
  const ShaderManager* shaders = renderer->Shaders();
  // Looked up by name at each fog draw. Without a shader manager both indices take their "none"
  // values.
  const uint8_t effect = shaders ? shaders->FindEffect("core/fog.fx") : ShaderKey::kNoEffect;
  const uint8_t technique = shaders ? shaders->FindTechnique(effect, "tech_Fog_Smog") : ShaderKey::kNoTechnique;
  SetTechnique(renderer->GetDevice(), renderer->Shaders(), effect, technique, 0, second);
  renderer->DrawFullScreenQuad();
  tables->SetDepthStencilStateByIndex(0, 0);
  tables->SetBlendStateByIndex(29);
  renderer->InvalidateState();
  renderer->PopState();
  renderer->ApplyState(1, 1);
}

}  // namespace zev
