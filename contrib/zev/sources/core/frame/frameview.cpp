// One frame and its views: the frame's begin and end with the final copy
// into the device's back buffer, each view bracketed by its set-up (render
// targets, view and projection with the sub-pixel jitter, scissor, split
// screen) and its close, cube views as six faces, and the fixed-view pass.
#include <algorithm>

#include "core/frame/framepipeline.h"
#include "core/frame/instancer.h"
#include "core/base/matrixhelpers.h"
#include "core/base/lightdatatexture.h"
#include "core/base/lightingstages.h"
#include "core/base/particlestages.h"
#include "core/frame/renderer.h"
#include "core/base/touchpointoverlay.h"
#include "core/frame/viewpoint.h"
#include "core/frame/renderer2d.h"
#include "core/frame/renderpasses.h"
#include "core/base/rendertargetmanager.h"
#include "lighting/viewsettings.h"
#include "core/frame/visibilitymanager.h"
#include "core/frame/visibilityscene.h"
#include "device/graphicsdevice.h"
#include "device/uvtransform.h"
#include "kernel/services/visibility/types.h"
#include "lighting/renderstatetables.h"
#include "materials/materialtemplatemanager.h"
#include "core/base/texture.h"
#include "materials/textureregistry.h"

namespace zev {

namespace {

// Sub-pixel offsets of jittered views, in pixels, used in turn.
constexpr float kViewJitter[4][2] = {{-0.25f, 0.75f}, {0.25f, -0.75f}, {-0.75f, -0.25f}, {0.75f, 0.25f}};
// Replaces the scene camera's field of view while the fixed-view projection is built, so those
// objects do not follow the view's own setting.
constexpr float kFixedViewFieldOfView = 1.2f;

// The rigid inverse of the camera matrix with its second axis negated.
mth::Matrix44 ViewFromCamera(const mth::Matrix44& camera) {
  // Works on a copy, so the caller's camera stays as it was. The inverse is a rigid one, which
  // holds only for a matrix of rotation and translation without scale. Negating a whole axis keeps
  // the rows perpendicular and of unit length, so (0, 1, 0) becoming (0, -1, 0) still inverts
  // correctly.
  mth::Matrix44 flipped = camera;
  for (int c = 0; c < 3; ++c) flipped.m[1][c] = -flipped.m[1][c];
  mth::Matrix44 view;
  view.SetInverseRigid(flipped);
  return view;
}

// The viewport stores a corner and a size while the pass state takes edges: left 100 with width
// 640 gives a right edge of 740. Nothing is clamped here, unlike in SetUpCubeFaceView.
void ViewScissor(PassState* state, const renderer::Viewport& main) {
  state->SetScissor(main.mu32_Left, main.mu32_Top, main.mu32_Left + main.mu32_Width, main.mu32_Top + main.mu32_Height);
}

}  // namespace

// ---- the frame

void Renderer::BeginFrame(float step) {
  const RenderSettings* settings = GetCurrentRenderSettings();
  // HDR needs all three: current settings, the switch in them and lighting mode 0. Without
  // settings the frame runs with HDR off.
  const uint32_t hdr = settings && viewsettings::IsHdrEnabled(*settings) && m_Context.m_Settings.mu32_LightingMode == 0 ? 1 : 0;
  // The shader generation moves on only when the HDR state differs from what either slot holds, so
  // frames with an unchanged state keep their generation. The comparison has to come before both
  // slots are overwritten.
  if (hdr != mu32_HdrActive[0] || hdr != mu32_HdrActive[1]) AdvanceShaderGeneration();
  mu32_HdrActive[0] = mu32_HdrActive[1] = hdr;
  // Counted up before the frame clock is built, so the clock carries the new number.
  // RefreshFrameConstants compares against the same counter to tell whether it has already run
  // this frame.
  ++m_Context.mu32_FrameCounter;
  // Everything the frame advances takes its step from the context.
  m_Context.m_Frame = FrameClock{m_Context.mu32_FrameCounter, step, &m_Context, this};
  // Templates whose effect was not loaded yet try again every frame.
  if (MaterialTemplateManager* templates = Templates()) templates->InitPendingTemplates(Shaders());
  if (TextureRegistry* registry = m_Context.mp_TextureRegistry) registry->OnBeginFrame();
  if (LightingStages* lighting = m_Context.mp_Lighting) lighting->ShadowFrameStart();
  // The accumulator wraps by subtraction, which keeps the remainder and so the motion driven by
  // it: 255.75 plus a step of 0.5 gives 256.25 and wraps to 0.25. Staying small also keeps the
  // float precise enough to register short steps.
  mf_TimeAccumulator += m_Context.m_Frame.step;
  while (mf_TimeAccumulator > 256.0f) mf_TimeAccumulator -= 256.0f;
  // Each view overwrites the context's viewports in MakeViewCurrent. This copy is what EndFrame
  // puts back, so it must be taken before the first view is rendered.
  m_SavedViewport = m_Context.m_Viewports;
  if (m_Context.mp_Device && m_Context.mp_Device->GetD3DDevice()) {
    m_Context.mp_Device->ReclaimOcclusionQueries();
    m_Context.mp_Device->BeginFrame();
  }
  if (m_Context.m_Settings.mu32_ClearEachFrame) ClearBackBuffer(m_Context.m_Settings.mu32_ClearColour);
}

void Renderer::EndFrame() {
  // This frame's carriers are free for the next.
  if (mp_Instancer) mp_Instancer->Recycle();
  // Has to precede FinalCopy and the device viewport below, which read the main viewport and the
  // window size. Without it they would use the rectangle of the last view rendered.
  m_Context.m_Viewports = m_SavedViewport;
  AdvanceShaderTime();
  m_Context.m_GeometryPool.NextFrame();
  if (LightDataTexture* lightData = m_Context.mp_LightData) lightData->NextFrame();
  if (ParticleStages* particles = m_Context.mp_Particles) particles->FrameStep();
  // The pools, shader time and particles above step on even when there is no device; only the
  // drawing and the device's own end of frame are left out.
  if (!m_Context.mp_Device || !m_Context.mp_Device->GetD3DDevice()) return;
  if (IsPresentEnabled()) FinalCopy();
  // The touch spots go over the finished frame.
  if (mp_TouchOverlay) mp_TouchOverlay->Draw();
  const renderer::Viewport& main = m_Context.m_Viewports.m_Main;
  // Set here as well as in FinalCopy, because that step is skipped when presenting is off. The
  // casts keep 16 bits, so the rectangle's values must stay below 65536.
  m_Context.mp_Device->SetViewport(zev::Viewport{static_cast<uint16_t>(main.mu32_TargetLeft),
                                                 static_cast<uint16_t>(main.mu32_TargetTop),
                                                 static_cast<uint16_t>(main.mu32_TargetWidth),
                                                 static_cast<uint16_t>(main.mu32_TargetHeight), 0.0f, 1.0f});
  m_Context.mp_Device->EndFrame();
}

void Renderer::FinalCopy() {
  if (!m_Context.mp_Device || !m_Context.mp_StateTables) return;
  SetTechnique(m_Context.mp_Device, Shaders(), m_Context.m_Utility.mu8_Effect, m_Context.m_Utility.mu8_Techniques[UtilityShaders::kCopy], 0, 0);
  if (LightingStages* lighting = m_Context.mp_Lighting) lighting->ResetStates();
  // Into the device's own back buffer.
  m_Context.mp_StateTables->RestoreDefaultRenderTargets();
  const renderer::Viewport& main = m_Context.m_Viewports.m_Main;
  if (main.mu32_TargetLeft != 0 || main.mu32_TargetHeight != 0) {
    m_Context.mp_Device->SetViewport(zev::Viewport{0, 0, static_cast<uint16_t>(m_Context.m_Viewports.mu32_WindowWidth),
                                         static_cast<uint16_t>(m_Context.m_Viewports.mu32_WindowHeight), 0.0f, 1.0f});
    const uint32_t black[4] = {};
    m_Context.mp_Device->Clear(0x1, black, 1.0f, 0);
  }
  // The quad and its mapping both span the full range from 0 to 1, so this viewport alone decides
  // where the picture lands in the window and how far it is scaled.
  m_Context.mp_Device->SetViewport(zev::Viewport{static_cast<uint16_t>(main.mu32_TargetLeft),
                                       static_cast<uint16_t>(main.mu32_TargetTop),
                                       static_cast<uint16_t>(main.mu32_TargetWidth),
                                       static_cast<uint16_t>(main.mu32_TargetHeight), 0.0f, 1.0f});
  m_Context.mp_StateTables->BindTextureWithSampler(0, m_Context.m_Display.mp_Colour, 0);
  DrawQuadMapped(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
}

void Renderer::RefreshFrameConstants(bool force) {
  // Repeated calls within one frame return here unless forced. The frame number is recorded before
  // the device is checked, so a call made without a device also counts as this frame's refresh.
  if (!force && mu32_ConstantsFrame == m_Context.mu32_FrameCounter) return;
  mu32_ConstantsFrame = m_Context.mu32_FrameCounter;
  if (m_Context.mp_Device && m_Context.mp_Device->GetD3DDevice()) m_Context.mp_Device->RefreshFrameConstants();
}

void Renderer::RunDeviceViewStep() {
  if (m_Context.mp_Device && m_Context.mp_Device->GetD3DDevice()) m_Context.mp_Device->IssueFrameQuery();
}

void Renderer::AdvanceShaderTime() {
  // With the frozen-time option the constant keeps its value. EndFrame makes this call, so the
  // advanced time is first seen by the next frame's draws. ResetShaderTime does not look at the
  // option.
  if (!m_Context.mp_Device || (m_Context.mp_Device->GetOptions() & GraphicsDevice::kOptionFrozenTime)) return;
  // By the frame's step (the engine's frame time), not the clock reading
  // the frame started at.
  m_Context.mp_Device->SetTimeConstant(m_Context.mp_Device->GetShaderTime() + m_Context.m_Frame.step);
}

void Renderer::ResetShaderTime() {
  if (m_Context.mp_Device) m_Context.mp_Device->SetTimeConstant(0.0f);
}

void Renderer::CubeFaceMatrix(mth::Matrix44& out, uint32_t face) {
  // The camera of a face is the rigid inverse of its view from the origin.
  mth::Matrix44 view;
  // The face is viewed from the origin, so the resulting camera carries rotation only.
  // RenderTargetView writes the view's position into the fourth row afterwards.
  view.SetIdentity();
  mth::Matrix44::CubeFaceView(view, static_cast<int>(face), mth::Vector3(0.0f, 0.0f, 0.0f));
  out.SetInverseRigid(view);
}

void Renderer::ApplyViewSettings(const RenderSettings& settings) {
  SetBaseColour(settings.m_backColor.mu32_Value);
  SetColourPair(settings.m_color1.mu32_Value);
  if (mp_Pipeline) {
    mp_Pipeline->mu32_FillSwitch = settings.m_miscBlock.word;
    mp_Pipeline->mf_SettingsValue = settings.m_miscBlock.values[0];
  }
  // The fog goes to two places: the state tables, which need a live device, and the lighting
  // stages, which receive it whenever they are bound.
  if (m_Context.mp_StateTables && m_Context.mp_Device && m_Context.mp_Device->GetD3DDevice()) m_Context.mp_StateTables->SetFogParameters(settings.m_fog);
  if (LightingStages* lighting = m_Context.mp_Lighting) lighting->ApplyFog(settings.m_fog);
  if (mp_Pipeline) mp_Pipeline->mu32_FurtherWord = settings.m_materialOption;
  // A far clip of zero or less means the settings give none, and the maximum view distance set
  // earlier stays in force.
  if (settings.m_view.farClip > 0.0f) SetMaxViewDistance(settings.m_view.farClip);
}

// ---- views

void Renderer::MakeViewCurrent(renderer::RenderView& view) {
  // Both pointers refer to the caller's view, which must therefore outlive the matching EndView.
  // The set-up and close steps read the targets, kind and flags through mp_ViewRecord, and store
  // targets they create in the view itself.
  mp_CurrentView = &view;
  mp_ViewRecord = &view;
  // The context holds its own viewports. The camera and target size that RenderTargetView later
  // writes there do not go back into the view.
  m_Context.m_Viewports.SetFromView(view);
  m_ViewParameters = view.m_ViewParameters;
  if (RenderSettings* settings = GetCurrentRenderSettings()) ApplyViewSettings(*settings);
}

void Renderer::RenderView(renderer::RenderView& view) {
  MakeViewCurrent(view);
  BeginView();
  // Screen text is laid out at the start of a view that asks for it and
  // drawn by the fixed-view pass.
  if (view.mu32_Flags & 0x20) DrawTextOverlay(1, 0);
  mu32_ViewNesting = 0;
  // Guards the division: with a zero centre the scale of an earlier view remains. A focal length
  // of 960 over a centre of 640 gives 1.5.
  if (m_Context.m_Viewports.m_Main.mf_CentreX != 0.0f)
    mf_ProjectionScale = m_Context.m_Viewports.m_Main.m_Camera.mf_FocalX / m_Context.m_Viewports.m_Main.mf_CentreX;
  if (mp_Pipeline) mp_Pipeline->RenderViewBody(mp_Pipeline->GetMainContext());
  if (!mp_BackBufferCallback) RenderFixedViewObjects();
  // The callbacks run before EndView, while the view's pass state is still pushed, so they draw
  // into this view's targets and on top of its scene and fixed-view objects.
  for (uint32_t i = 0; i < m_RenderCallbacks.Count(); ++i) m_RenderCallbacks[i]->OnRenderView(mu32_ViewIndex);
  // Switched off after the callbacks, so that alpha testing left on by anything drawn in this view
  // does not carry over into the next.
  if (m_Context.mp_StateTables && m_Context.mp_Device && m_Context.mp_Device->GetD3DDevice()) m_Context.mp_StateTables->SetAlphaTestEnable(false);
  if (mp_2D) mp_2D->Reset();
  EndView();
}

void Renderer::RenderCubeView(renderer::RenderView& view) {
  MakeViewCurrent(view);
  // Only the size is passed on. RenderTargetView chooses the six-face loop from the view's kind,
  // so the view must already be marked as a cube view when it arrives here.
  RenderTargetView(view, view.mu32_CubeSize, view.mu32_CubeSize);
}

void Renderer::RenderViewpointView(renderer::RenderView& view, Viewpoint& viewpoint) {
  // A disabled viewpoint keeps whatever target it had and draws nothing.
  if (!(viewpoint.mu32_Flags & Viewpoint::kEnabled)) return;
  // The switches are the viewpoint's for its view only: the views after it
  // cull as before.
  Zev_VisibilityManager* manager = GetVisibilityManager();
  // Stays zero without a visibility manager and is then not read, since the restore below tests
  // the same pointer. The values are taken before Prepare, which may change the switches.
  uint32_t switches[4] = {};
  if (manager) {
    switches[0] = manager->GetCulling();
    switches[1] = manager->GetCullWithSecondaryView();
    switches[2] = manager->GetTestWithSecondaryView();
    switches[3] = manager->GetDistanceCulling();
  }
  MakeViewCurrent(view);
  // After the view's own settings, so the viewpoint's options win.
  viewpoint.Prepare(*this);
  // Tested after Prepare, which is given the chance to supply the target. With no target nothing
  // is drawn, but the culling switches are still put back.
  if (viewpoint.mp_Target) {
    // SetUpCubeFaceView takes its colour target from the view, so this must be set before
    // RenderTargetView. The target and the kind chosen below stay in the view after this call.
    view.mp_ColorTarget = viewpoint.mp_Target;
    if (viewpoint.mu32_Mode == Viewpoint::kModeCube)
      view.mu32_Kind = renderer::RenderView::kKindCube;
    else if (view.mu32_Kind == renderer::RenderView::kKindCube)
      view.mu32_Kind = 0;  // a flat target takes one picture
    // The flag covers this one render: it is raised just before and cleared just after, whichever
    // mode the viewpoint has.
    if (viewpoint.mu32_Mode == Viewpoint::kModeCoarse) mu32_ViewFlags |= kViewCoarseViewpoint;
    RenderTargetView(view, viewpoint.mu32_Width, viewpoint.mu32_Height);
    mu32_ViewFlags &= ~kViewCoarseViewpoint;
  }
  if (manager) {
    manager->SetCulling(switches[0]);
    manager->SetCullWithSecondaryView(switches[1]);
    manager->SetTestWithSecondaryView(switches[2]);
    manager->SetDistanceCulling(switches[3]);
  }
  mp_CurrentViewpoint = nullptr;
}

void Renderer::RenderTargetView(renderer::RenderView& view, uint32_t width, uint32_t height) {
  const uint32_t savedState = m_Context.mu32_State;
  // Despite its name the bit is set for flat targets too. It makes BeginView choose
  // SetUpCubeFaceView over the main view's set-up, and makes EndView release the viewpoint depth.
  m_Context.mu32_State |= kStateCubeFace;
  renderer::Viewport* main = &m_Context.m_Viewports.m_Main;
  const uint32_t savedWidth = main->mu32_TargetWidth;
  const uint32_t savedHeight = main->mu32_TargetHeight;
  // SetUpCubeFaceView clips its scissor to these two sizes, so they must describe the target
  // before BeginView. The previous values return once the view is closed.
  main->mu32_TargetWidth = width;
  main->mu32_TargetHeight = height;
  const bool reflection = view.mu32_Kind == renderer::RenderView::kKindPlanarReflection;
  // Mirroring spans the whole view, from before its set-up until after its close.
  if (reflection) SetMirrored(1);
  BeginView();
  mu32_ViewNesting = 0;
  Zev_VisibilityManager* visibility = GetVisibilityManager();
  // The result is kept so that the flags are popped only if they were really pushed.
  const bool pushed = visibility && visibility->PushFlags(0, 9);
  if (mp_Pipeline && view.mu32_Kind == renderer::RenderView::kKindCube) {
    // All six faces share one BeginView and EndView pair, and with it one pass state and one depth
    // target. Each turn therefore has to update the camera, the view matrix and the target face
    // itself.
    for (uint32_t face = 0; face < 6; ++face) {
      view.mu32_CubeFace = face;
      mth::Matrix44 camera;
      CubeFaceMatrix(camera, face);
      camera.m[3][0] = view.mf_Position[0];
      camera.m[3][1] = view.mf_Position[1];
      camera.m[3][2] = view.mf_Position[2];
      // The camera matrix and its inverse are stored together, so that code reading either one
      // sees the same face.
      main->m_Camera.m_Camera.m_Matrix = camera;
      main->m_Camera.m_Camera.m_View.SetInverseRigid(camera);
      // The view's pass state follows the face: its view and, for a cube
      // target, the face drawn into (else all six would draw face 0).
      PassState* state = m_Context.m_PassStates.Current();
      // During an environment capture BeginView pushes no state, so the current one belongs to the
      // surrounding render and must not be altered.
      if (state && !(m_Context.mu32_State & kStateEnvironmentCapture)) {
        state->SetView(ViewFromCamera(camera));
        Texture* target = state->mp_Color[0];
        if (target && target->IsCube()) state->SetColourTarget(0, target, 0, face);
        // The state was edited in place rather than pushed, so it has to be marked as changed for
        // the new view and face to be applied.
        InvalidateState();
      }
      mp_Pipeline->RenderViewBody(mp_Pipeline->GetMainContext());
    }
  } else if (mp_Pipeline) {
    mp_Pipeline->RenderViewBody(mp_Pipeline->GetMainContext());
  }
  // Undoes state bits changed while rendering but holds on to the cube-face bit, because EndView
  // branches on it to release the right targets. The bit is cleared at the very end.
  m_Context.mu32_State = savedState | kStateCubeFace;
  if (pushed) visibility->PopFlags();
  EndView();
  if (reflection) SetMirrored(0);
  main->mu32_TargetWidth = savedWidth;
  main->mu32_TargetHeight = savedHeight;
  m_Context.mu32_State &= ~kStateCubeFace;
}

void Renderer::BeginView() {
  ++mu32_ViewCounter;
  if (mp_Pipeline) mp_Pipeline->BeginView();
  renderer::CameraParams& camera = m_Context.m_Viewports.m_Main.m_Camera;
  camera.m_Previous = camera.m_Camera.m_Matrix;
  camera.m_PreviousView = camera.m_Camera.m_View;
  mf_ViewFrameTime = m_Context.m_Frame.step;
  if (TextureRegistry* registry = m_Context.mp_TextureRegistry) registry->OnBeginView(mf_ViewFrameTime, &m_Context);
  mp_CurrentPass = nullptr;
  // An environment capture pushes no state here and EndView pops none. Both test the same bit, so
  // it must not change between the two calls or the state stack would lose its balance.
  if (!(m_Context.mu32_State & kStateEnvironmentCapture)) {
    if (m_Context.mu32_State & kStateCubeFace) SetUpCubeFaceView();
    else SetUpMainView(false);
  }
  const PassState* state = m_Context.m_PassStates.Current();
  // Follows the set-up, which decides the depth target: the display's, the view's own or the
  // viewpoint's. With no pass state the pipeline is given null.
  if (mp_Pipeline) mp_Pipeline->SetCurrentDepthTarget(state ? state->mp_Depth : nullptr);
  // Textures left bound by earlier passes may be this view's targets, and Direct3D does not allow
  // a resource to be read and rendered to at the same time.
  if (m_Context.mp_StateTables && m_Context.mp_Device && m_Context.mp_Device->GetD3DDevice()) m_Context.mp_StateTables->UnbindTextures(0, 15);
}

void Renderer::SetUpMainView(bool multisampled) {
  PassState* state = PushState();
  if (!state) return;
  Texture* colour = multisampled ? m_Context.m_Display.mp_MsaaColour : m_Context.m_Display.mp_Colour;
  Texture* depth = multisampled ? m_Context.m_Display.mp_MsaaDepth : m_Context.m_Display.mp_Depth;
  renderer::RenderView* view = mp_ViewRecord;
  // Views with either of these flags draw into their own colour and depth targets, sized by the
  // view and not by the window. They are made only if absent, and EndView releases both.
  if (view && (view->mu32_Flags & 0xC0) && m_Context.mp_TargetManager) {
    if (!view->mp_OwnColor)
      m_Context.mp_TargetManager->Create("RenderTargetID_DRCBuffer", view->mu32_TargetWidth, view->mu32_TargetHeight, 0, 0,
                               &view->mp_OwnColor);
    if (!view->mp_OwnDepth)
      m_Context.mp_TargetManager->Create("RenderTargetID_DRCZ", view->mu32_TargetWidth, view->mu32_TargetHeight, 13, 0x12000,
                               &view->mp_OwnDepth);
    colour = view->mp_OwnColor;
    depth = view->mp_OwnDepth;
    if (mp_Pipeline) {
      mp_Pipeline->SetSceneDepth(depth);
      mp_Pipeline->SetCurrentDepthTarget(depth);
    }
  }
  state->SetColourTarget(0, colour, 0, 0);
  state->SetDepthTarget(depth);
  const renderer::Viewport& main = m_Context.m_Viewports.m_Main;
  ViewScissor(state, main);
  state->SetView(ViewFromCamera(main.m_Camera.m_Camera.m_Matrix));
  mth::Matrix44 projection, projection2;
  ViewportGetProjection(main, projection, projection2, view && view->mu32_ScreenSpace != 0);
  const RenderSettings* settings = GetCurrentRenderSettings();
  // The size test keeps a viewport of zero width or height away from the divisions below.
  if (settings && viewsettings::IsJitterOn(*settings) && main.mu32_Width && main.mu32_Height) {
    const float* offset = kViewJitter[mu32_JitterIndex];
    // The mask wraps the index from 3 back to 0. It moves on once per jittered view, not once per
    // frame, so two such views in a frame take two different offsets.
    mu32_JitterIndex = (mu32_JitterIndex + 1) & 3;
    const float scale = viewsettings::JitterScale(*settings);
    mth::Matrix44 shift;
    shift.SetIdentity();
    // Dividing by the viewport size turns pixels into fractions of it. For the second offset, a
    // 1000 by 500 viewport and a scale of 1 this gives 0.25 / 1000 = 0.00025 and -0.75 / 500 =
    // -0.0015.
    shift.m[3][0] = offset[0] / main.mu32_Width * scale;
    shift.m[3][1] = offset[1] / main.mu32_Height * scale;
    // Each product goes through a temporary because the projection being replaced is also an
    // input. Both projections get the same shift, so they stay aligned.
    mth::Matrix44 jittered;
    jittered.Multiply(shift, projection);
    projection = jittered;
    jittered.Multiply(shift, projection2);
    projection2 = jittered;
  }
  state->SetProjection(projection, projection2);
  const uint32_t screenViews = ScreenViewCount();
  if (screenViews > 1) state->SetSplit(ScreenViewIndex(), screenViews);
}

namespace {

// Views drawn for a viewpoint or as cube faces go to targets of their own and must not count when
// the screen is divided.
bool SharesTheScreen(const renderer::RenderView& view, const Viewpoint* viewpoint) {
  return !viewpoint && !(view.mu32_Flags & renderer::RenderView::kCubeFaces);
}

}  // namespace

uint32_t Renderer::ScreenViewCount() const {
  // Adds one for each view that shares the screen, stopping at the size of the view tables. With
  // no views being rendered the count is 0, which callers treat as no split.
  uint32_t count = 0;
  for (uint32_t i = 0; mp_RenderedViews && i < mu32_RenderViews && i < kMaxViews; ++i)
    count += SharesTheScreen(mp_RenderedViews[i], mp_RenderedViewpoints[i]);
  return count;
}

uint32_t Renderer::ScreenViewIndex() const {
  // Counts only the sharing views ahead of the current one. For a screen view, a viewpoint and a
  // second screen view, the last has view index 2 but screen index 1 out of 2.
  uint32_t index = 0;
  for (uint32_t i = 0; mp_RenderedViews && i < mu32_ViewIndex && i < mu32_RenderViews && i < kMaxViews; ++i)
    index += SharesTheScreen(mp_RenderedViews[i], mp_RenderedViewpoints[i]);
  return index;
}

uint32_t Renderer::GetViewIndex() const {
  const uint32_t i = mu32_ViewIndex;
  // Outside the rendered views the raw index is returned unchanged. Inside them, a view that does
  // not share the screen reports 0, the same as the first screen view.
  if (!mp_RenderedViews || i >= mu32_RenderViews || i >= kMaxViews) return i;
  return SharesTheScreen(mp_RenderedViews[i], mp_RenderedViewpoints[i]) ? ScreenViewIndex() : 0;
}

void Renderer::SetUpCubeFaceView() {
  PassState* state = PushState();
  renderer::RenderView* view = mp_ViewRecord;
  if (!state || !view) return;
  Texture* colour = view->mp_ColorTarget ? view->mp_ColorTarget : m_Context.m_Display.mp_Colour;
  // The face number matters only for a cube target; a flat one uses 0 whatever the view holds.
  state->SetColourTarget(0, colour, 0, colour && colour->IsCube() ? view->mu32_CubeFace : 0);
  // The depth takes its size from the colour target, since the two are bound together. It is made
  // once and serves every face until EndView releases it.
  if (m_Context.mp_TargetManager && colour && !view->mp_ViewpointDepth)
    m_Context.mp_TargetManager->Create("RenderTargetID_ViewpointZ", colour->m_width, colour->m_height, 8, 0,
                             &view->mp_ViewpointDepth);
  state->SetDepthTarget(view->mp_ViewpointDepth);
  const renderer::Viewport& main = m_Context.m_Viewports.m_Main;
  // The corner may be negative although it is stored unsigned, so it is read back as signed and
  // widened to 64 bits. Left -10 with width 100 ends at 90; on a target 64 wide that becomes 64,
  // and the start is raised to 0.
  const int64_t x = static_cast<int32_t>(main.mu32_Left), y = static_cast<int32_t>(main.mu32_Top);
  const int64_t right = std::min<int64_t>(x + main.mu32_Width, main.mu32_TargetWidth);
  const int64_t bottom = std::min<int64_t>(y + main.mu32_Height, main.mu32_TargetHeight);
  state->SetScissor(static_cast<uint32_t>(std::max<int64_t>(x, 0)), static_cast<uint32_t>(std::max<int64_t>(y, 0)),
                    static_cast<uint32_t>(std::max<int64_t>(right, 0)), static_cast<uint32_t>(std::max<int64_t>(bottom, 0)));
  const mth::Matrix44 viewMatrix = ViewFromCamera(main.m_Camera.m_Camera.m_Matrix);
  state->SetView(viewMatrix);
  mth::Matrix44 projection, projection2;
  ViewportGetProjection(main, projection, projection2, false);
  if (view->mu32_Kind == renderer::RenderView::kKindPlanarReflection) {
    // An oblique clip plane on the mirror: the plane in clip space.
    mth::Matrix44 viewProjection, inverse, inverseTranspose;
    // Planes transform by the inverse transpose of the matrix that transforms points, hence the
    // inversion and transposition. Negating all four terms keeps the same plane but selects its
    // other side.
    viewProjection.Multiply(viewMatrix, projection);
    MatrixInvert(inverse, viewProjection);
    MatrixSetTransposed(inverseTranspose, inverse);
    float clip[4];
    PlaneTransform(clip, view->mf_ReflectionPlane, inverseTranspose);
    const float negated[4] = {-clip[0], -clip[1], -clip[2], -clip[3]};
    state->SetClipPlane(0, negated);
  }
  state->SetProjection(projection, projection2);
}

void Renderer::EndView() {
  renderer::RenderView* view = mp_ViewRecord;
  // Mirrors BeginView: a state is popped only where one was pushed. The texture registry and the
  // pipeline are told of the end in either case.
  if (!(m_Context.mu32_State & kStateEnvironmentCapture)) {
    if (m_Context.mu32_State & kStateCubeFace) {
      if (view && m_Context.mp_TargetManager) m_Context.mp_TargetManager->Release(&view->mp_ViewpointDepth);
    } else if (view && (view->mu32_Flags & 0xC0)) {
      if (m_Context.mp_TargetManager) {
        m_Context.mp_TargetManager->Release(&view->mp_OwnDepth);
        m_Context.mp_TargetManager->Release(&view->mp_OwnColor);
      }
      if (mp_Pipeline) mp_Pipeline->SetCurrentDepthTarget(m_Context.m_Display.mp_Depth);
    }
    PopState();
    // With a split screen the scissor is set directly on the device to the full target rectangle,
    // so the share of the last view does not limit what is drawn next.
    if (ScreenViewCount() > 1 && m_Context.mp_Device && m_Context.mp_Device->GetD3DDevice()) {
      const renderer::Viewport& main = m_Context.m_Viewports.m_Main;
      const uint16_t rect[4] = {static_cast<uint16_t>(main.mu32_TargetLeft), static_cast<uint16_t>(main.mu32_TargetTop),
                                static_cast<uint16_t>(main.mu32_TargetWidth), static_cast<uint16_t>(main.mu32_TargetHeight)};
      m_Context.mp_Device->SetScissor(1, rect);
    }
  }
  if (TextureRegistry* registry = m_Context.mp_TextureRegistry) registry->OnEndView();
  if (mp_Pipeline) mp_Pipeline->EndView();
}

void Renderer::RenderFixedViewObjects() {
  RestoreState();
  mp_CurrentPass = mp_DefaultPass;
  DrawTextOverlay(0, 1);
  Draw2D(false, false, true);
  if (LightingStages* lighting = m_Context.mp_Lighting) lighting->OverlayStep(0);
  Zev_VisibilityManager* visibility = GetVisibilityManager();
  VisibilityScene* scene = visibility ? visibility->GetScene(mu32_Offscreen) : nullptr;
  // Without a scene, its unculled list or a pipeline there are no fixed-view objects, but the 2D
  // drawing still has to happen before leaving.
  if (!scene || !scene->mp_Unculled || !mp_Pipeline) {
    Draw2D(true, true, false);
    return;
  }
  renderer::Viewport& main = m_Context.m_Viewports.m_Main;
  DepthSortedList list(-1.0f);
  const DepthSortedList& unculled = *scene->mp_Unculled;
  for (uint32_t i = 0; i < unculled.Count(); ++i) {
    ViewOwner* owner = unculled[i];
    const uint32_t mask = owner->mu32_VisibilityMask;
    // One excluded bit is enough to drop an owner, while every required bit must be present. With
    // 0x6 required, a mask of 0x2 fails and 0x7 passes; a requirement of 0 lets all masks through.
    if ((mask & main.mu32_ExcludedVisibility) || (mask & main.mu32_RequiredVisibility) != main.mu32_RequiredVisibility)
      continue;
    if (!owner->mu8_FixedFlags) owner->RefreshEffectiveFlags(m_Context.m_Settings.mu32_PassEnableMask);
    list.Append(owner);
  }
  if (!list.Count()) {
    Draw2D(true, true, false);
    return;
  }
  // Cleared only once there is something to draw, so the scene's depth cannot hide the fixed-view
  // objects.
  Clear(kClearDepth, 0);
  // The copy keeps the view's targets and scissor; only the projection and view matrices are
  // replaced, and the pop at the end brings the scene's back.
  PassState* state = PushStateCopy();
  if (!state) return;
  renderer::CameraMatrix& camera = main.m_Camera.m_Camera;
  const float fieldOfView = camera.mf_FieldOfView;
  // The projection is computed from the camera in the viewport, so the field of view is swapped in
  // there and put back right after. It returns clamped, so a value outside the camera's limits
  // comes back as the nearest limit.
  camera.mf_FieldOfView = kFixedViewFieldOfView;
  mth::Matrix44 projection, projection2;
  ViewportGetProjection(main, projection, projection2, false);
  camera.mf_FieldOfView = std::clamp(fieldOfView, renderer::CameraMatrix::kMinFieldOfView,
                                     renderer::CameraMatrix::kMaxFieldOfView);
  state->SetProjection(projection, projection2);
  // Swaps the second and third axes.
  mth::Matrix44 fixedView;
  fixedView.SetIdentity();
  // The point (1, 2, 3) becomes (1, 3, 2). The camera's position and rotation play no part, which
  // is what holds these objects still on the screen.
  fixedView.m[1][1] = fixedView.m[2][2] = 0.0f;
  fixedView.m[1][2] = fixedView.m[2][1] = 1.0f;
  state->SetView(fixedView);
  RestoreState();
  PrepareListed(list, 0, &m_Context);
  list.Sort(&m_Context);
  if (mp_Pipeline->mp_Transparency) mp_Pipeline->mp_Transparency->Render(list);
  // Marks the state as changed before the pop, so the view's own matrices are applied again for
  // the 2D drawing that follows.
  InvalidateState();
  PopState();
  Draw2D(true, false, false);
}

}  // namespace zev
