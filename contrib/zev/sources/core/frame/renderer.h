#pragma once
// The renderer: the one object that owns what the render thread needs (the
// command lists that carry work from the game to the render thread, the
// views handed over for the next frame, the pass-state stack and transform
// block, the geometry buffer pool, the callback lists), its start-up on the
// window, the per-frame hand-over and the render thread.
//
// The game prepares frame N+1 on the main thread while "Zev_Render" renders
// frame N. Views cross by swapping two view arrays; commands cross in ten
// double-buffered lists (a pair per engine viewport, pair 4 general) chosen
// by the frame parity, executed on the render thread just before the view
// they belong to.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/base/displaytargets.h"
#include "core/base/geometrypool.h"
#include "core/base/gpuspriteregistry.h"
#include "core/base/internalresources.h"
#include "core/base/palettestore.h"
#include "core/base/passstate.h"
#include "core/base/commandsink.h"
#include "core/base/rendercontext.h"
#include "core/base/viewservices.h"
#include "core/base/renderersettings.h"
#include "core/base/renderpoints.h"
#include "core/base/shaderkeys.h"
#include "core/base/skinneddraws.h"
#include "core/frame/capturerelays.h"
#include "core/frame/supportops.h"
#include "core/frame/viewpoint.h"
#include "core/base/viewport.h"
#include "device/growarray.h"
#include "kernel/container/deferredcall.h"
#include "kernel/services/renderer/types.h"
#include "kernel/thread/threadevent.h"
#include "materials/multimaterial.h"
#include "win32/window.h"

class JobQueue;
class JobScheduler;
class Material;
class MaterialInstanceOwner;
class MultiMaterial;
class RenderSettings;
class ThreadWrapper;
class UVModifierStack;
class VisualInstance;
class Zev_geometric;

namespace zev {
class IndexStreams;
class VertexFormat;
struct VertexChunk;

class DisplayModeList;
class EnvLightCubePool;
class FramePipeline;
class ForwardLighting;
class RenderPass;
class Renderer2D;
struct Viewpoint;
class GraphicsDevice;
class Instancer;
class RenderTargetManager;
class ShaderManager;
class ParticleService;
class LightService;
class EnvironmentService;
class Zev_TextureProjectorManager;
class LightSourceService;
class SpritePackManager;
class TextureRegistry;
class TextureSourceInterface;
class VertexFormatCache;
class MaterialTemplateManager;
class Zev_VisibilityManager;
class Zev_VisualManager;
}  // namespace zev
class RenderStateTables;
namespace zev {

// Told of every rendered frame and of the end of every view.
class ProximityStreamingSet;
class TouchPointOverlay;

class RenderCallback {
 public:
  virtual ~RenderCallback() = default;
  virtual void OnRenderFrame(uint32_t newFrame) = 0;
  virtual void OnRenderView(uint32_t viewIndex) = 0;
};

// Told of a new window size.
class ResizeListener {
 public:
  virtual ~ResizeListener() = default;
  virtual void OnResize(uint32_t width, uint32_t height) = 0;
};

// Told once when the renderer tears down.
class TeardownListener {
 public:
  virtual ~TeardownListener() = default;
  virtual void OnTeardown() = 0;
};

// Given the back-buffer colour target once, at the next present.
class BackBufferCallback {
 public:
  virtual ~BackBufferCallback() = default;
  virtual void OnBackBuffer(Texture* target) = 0;
};


class Renderer final : public DeferredCallTarget, public CommandSink, public ViewServices, public SkinnedDraws {
 public:
  static constexpr uint32_t kMaxViews = 10;
  static constexpr uint32_t kListPairs = 5;
  static constexpr uint32_t kGeneralList = 4;
  static constexpr uint32_t kRenderThreadStack = 0x40000;
  static constexpr uint32_t kRenderThreadPriority = 3;  // normal
  // The renderer's own command: advance the shader generation.
  static constexpr uint32_t kCommandGeneration = 1;
  static constexpr uint8_t kCommandClass = 1;

  // State word bits.
  static constexpr uint32_t kStateMirrored = RenderContext::kStateMirrored;
  static constexpr uint32_t kStateDepthPass = RenderContext::kStateDepthPass;
  static constexpr uint32_t kStateEnvironmentCapture = RenderContext::kStateEnvironmentCapture;
  static constexpr uint32_t kStateCubeFace = RenderContext::kStateCubeFace;
  // Flag word: job list 7 queued this frame.
  static constexpr uint32_t kFlagJobList7 = 0x4;
  // Flag word: the transparency pass is drawing.
  static constexpr uint32_t kFlagTransparency = 0x1;
  // The job list a new frame's jobs end with; the frame waits for it
  // before it ends.
  static constexpr uint32_t kFrameJobList = 7;

  static constexpr uint32_t kGreyColour = 0xFFAFAFAF;
  // Texture registry slots made room for when the window is attached.
  static constexpr uint32_t kRegistrySlots = 200;

  // The start choices the services kept from before the renderer existed:
  // the shadow-map size option and the screen-ratio kind.
  explicit Renderer(bool highResShadows = false, int32_t screenRatioKind = 3);
  ~Renderer() override;

  // ---- start-up and shutdown
  // Initialisation on the window, drawing on the device given; 0 when the
  // device is absent or unusable. Running it again (after Shutdown or not)
  // keeps what exists and makes only what is missing.
  uint32_t Init(GraphicsDevice* device, win32::HWND window, uint32_t reserved, uint32_t threadingMode);
  void Shutdown();
  // Looks the renderer's own effects and techniques up on the current
  // shader system (and the instance drawer's). Init runs it; a shader
  // system made anew under a running renderer needs it again, or the
  // renderer keeps the old one's indices (and pointer).
  void FindShaders();
  // The renderer's deferred call (class 1, kind 1) advances the shader
  // generation; anything else is not the renderer's.
  uint32_t Execute(DeferredCall* record) override;

  // ---- the hand-over (Zev_Render) and the render thread
  uint32_t Render(uint32_t windowIndex, uint32_t offscreen);
  float WaitRender();
  void NewFrame() { m_NewFrame.store(1, std::memory_order_release); }
  void Lock() override;
  void Unlock() override;
  bool IsLockedByCurrentThread() const override;
  // The calling thread's nesting count of the frame mutex.
  static uint32_t LockNesting();
  static bool IsRenderThread();
  void SetCommandList(uint32_t index);
  uint32_t GetCommandList() const { return mu32_Selector; }
  // The engine viewport whose views the world is describing (0-3), 4
  // between submissions; render commands pushed meanwhile go to that
  // viewport's list, run just before its views are drawn.
  void SetSubmittedView(uint32_t index);
  uint32_t GetSubmittedView() const { return mu32_SubmittedView; }
  // Appends a command to list [selector, parity]; false when the lists do
  // not exist yet or the record is malformed.
  bool PushCommand(const DeferredCall* record) override;
  // The list a job worker posts to. The list PushCommand picks follows the
  // main thread's view submission and the hand-over's flip, which a worker
  // cannot see; this one is taken whole under its own lock at the start of
  // each rendered frame, so a record lands either in that frame or in the
  // next one, never in a list being run or emptied. False before Init.
  bool PushWorkerCommand(const DeferredCall* record);
  bool RequestGenerationAdvance();
  void CancelCommands(DeferredCallTarget* target) override;
  void FilterCommands(DeferredCallVisitor* visitor, void* argument);
  // False when the view was dropped (ten per frame).
  bool QueueView(const renderer::RenderView& view);
  // A view drawn into the viewpoint's own target, in its place among the
  // frame's views; the viewpoint must outlive the frame it is queued for.
  bool QueueViewpointView(const renderer::RenderView& view, Viewpoint* viewpoint);
  // The viewpoint is going: views queued or handed over for it draw
  // nothing, and it is no longer current. Under the frame mutex.
  void ForgetViewpoint(const Viewpoint* viewpoint);
  void ExecuteViewCommands(uint32_t index);
  // Checks the display, advances the generation and drops every pending
  // command of both parities without running it.
  void Reset();
  // One frame: the general list, the frame callbacks, each view's list then
  // the view, the frame's end and the present.
  uint32_t RenderFrame();

  // ---- display surface, targets and internal resources
  // 1 when the frame can be drawn into the window (0: lost device, dead
  // window, zero-sized client area); follows a resize first.
  uint32_t CheckDisplaySurface(uint32_t windowIndex);
  void UpdateBackBufferTargets();
  void ReleaseDisplayTargets(bool resetDeviceTargets);
  void ReleaseDisplayResources();
  // Clear flags: colour, depth and stencil, stencil alone.
  static constexpr uint32_t kClearColour = 0x10;
  static constexpr uint32_t kClearDepth = 0x20;
  static constexpr uint32_t kClearStencil = 0x40;
  static uint32_t ClearMask(uint32_t flags);
  void Clear(uint32_t flags, uint32_t colour);
  void ClearBackBuffer(uint32_t colour);
  // The size of the target the view being drawn renders into (a viewpoint's
  // or a capture's while one draws): the render thread's question.
  void GetScreenSize(uint32_t* width, uint32_t* height) const;
  // The size of the screen's back buffer, which only attaching to a window
  // changes: what the engine side may ask at any time.
  void GetOutputSize(uint32_t* width, uint32_t* height) const;
  void SetViewportFraction(float left, float bottom, float width, float height);
  mth::Vector4 GetTexelOffsets(bool fullTexel) const;
  void SetWindowHandle(uint32_t index, win32::HWND handle);
  win32::HWND GetWindowHandle(uint32_t index) const;
  void SetDisplayChangeListener(DisplayChangeListener* listener) { m_Context.m_Display.mp_Listener = listener; }
  const DisplayTargets& GetDisplayTargets() const { return m_Context.GetDisplayTargets(); }
  const InternalResources& GetInternalResources() const { return m_Context.GetInternalResources(); }
  RenderTargetManager* GetTargetManager() const { return m_Context.GetTargetManager(); }
  VertexFormatCache* GetVertexFormats() const { return m_Context.GetVertexFormats(); }
  EnvLightCubePool* GetCubePool() const { return mp_CubePool; }
  DisplayModeList* GetDisplayModes() const { return mp_DisplayModes; }
  RenderStateTables* GetStateTables() const { return m_Context.GetStateTables(); }

  // ---- pass states and matrices (the context's stack and transform block;
  // see RenderContext)
  PassState* PushState() { return m_Context.PushState(); }
  PassState* PushStateCopy() { return m_Context.PushStateCopy(); }
  PassState* PushStateFrom(const PassState& state) { return m_Context.PushStateFrom(state); }
  bool PopState() { return m_Context.PopState(); }
  void RestoreState() { m_Context.RestoreState(); }
  void RestoreStateDirect() { m_Context.RestoreStateDirect(); }
  void ApplyState(uint32_t, uint32_t) { m_Context.ApplyState(); }
  void InvalidateState() { m_Context.InvalidateState(); }
  void ApplyStateMatrices() { m_Context.ApplyStateMatrices(); }
  void SetProjection(const mth::Matrix44& p, const mth::Matrix44& p2) { m_Context.SetProjection(p, p2); }
  void SetView(const mth::Matrix44& view) { m_Context.SetView(view); }
  void SetWorldMatrix(const mth::Matrix44& world) { m_Context.SetWorldMatrix(world); }

  // ---- per-viewport render settings (engine viewports 0-3)
  static constexpr uint32_t kSettingsCount = 4;
  // Those of the current view's viewport; the first without a current view.
  RenderSettings* GetCurrentRenderSettings() const override;
  RenderSettings* GetRenderSettings(uint32_t index) const {
    return index < kSettingsCount ? mp_Settings[index] : nullptr;
  }
  // Copies every slot of the settings into settings object index (0-3).
  void SetRenderSettings(uint32_t index, const RenderSettings& settings);

  // ---- the renderer's settings
  const RendererSettings& GetSettings() const { return m_Context.m_Settings; }
  void SetSettings(const RendererSettings& settings) { m_Context.m_Settings = settings; }
  // The texture source the materials of the lists loaded for this renderer,
  // and the lights and particle systems read for it, request their textures
  // from (start-up hands the texture registry).
  void UseTextureSource(TextureSourceInterface* source) { m_Context.m_BuildTarget.mp_Textures = source; }

  // ---- setters other subsystems call
  void SetBaseColour(uint32_t colour) { m_Context.m_Settings.mu32_Colours[0] = colour; }
  // Both colours of the pair; grey while the grey override is on.
  void SetColourPair(uint32_t colour);
  static void SetGreyOverride(bool on) { s_GreyOverride = on; }
  // White ambient lighting (the "whiteambiant" option, given before the
  // renderer exists): kept for the whole process, read by the lighting.
  static void SetWhiteAmbient(bool on) { s_WhiteAmbient.store(on, std::memory_order_relaxed); }
  static bool IsWhiteAmbient() { return s_WhiteAmbient.load(std::memory_order_relaxed); }
  // Shadow maps of twice the size in each direction (the
  // "hiresshadowbuffer" option, which the services keep from before the
  // renderer exists): read when the shadow maps are made.
  void SetHighResShadows(bool on) { mb_HighResShadows.store(on, std::memory_order_relaxed); }
  bool IsHighResShadows() const { return mb_HighResShadows.load(std::memory_order_relaxed); }
  // The screen-ratio kind scripts and the configuration choose (3, 16:9,
  // by default), and the width-to-height ratio of a kind: 0 for the full
  // surface, -1 for an unknown kind. A new choice reaches the viewport
  // state, which letterboxes the views to it, at the next display check
  // (each change counts one generation). Set from the script thread.
  void SetScreenRatioKind(int32_t kind) {
    ms32_ScreenRatioKind.store(kind, std::memory_order_relaxed);
    mu32_ScreenRatioGeneration.fetch_add(1, std::memory_order_release);
  }
  int32_t GetScreenRatioKind() const { return ms32_ScreenRatioKind.load(std::memory_order_relaxed); }
  uint32_t GetScreenRatioGeneration() const { return mu32_ScreenRatioGeneration.load(std::memory_order_acquire); }
  static float ScreenRatioOf(int32_t kind);
  void SetMaxViewDistance(float distance) { m_Context.m_Settings.mf_MaxViewDistance = distance; }
  void SetClearEachFrame(uint32_t flag, uint32_t colour);
  // Environment-light capture: objects with display flag 0x8000 are left
  // out of views while it is on.
  void SetEnvironmentCapture(uint32_t flag);
  void SetDepthPass(uint32_t flag);
  // Mirrored (planar-reflection) views: the culled winding swaps and only
  // objects with display flag 0x80000 are drawn.
  void SetMirrored(uint32_t flag);
  // Copies the visibility manager's object bounds and eye cells of the cull
  // that just ran, so the view reads them while the manager moves on.
  void CopyVisibilityBlocks();
  bool IsCurrentViewport(uint32_t index) const;
  // True when the selected project is the second one (descriptor 1).
  static bool QueryProjectKind();
  // The camera of the rendered view whose eye is nearest the point (views
  // flagged 0xC1 left out); the main camera without one.
  const renderer::CameraParams* FindNearestViewCamera(const mth::Vector3& point) const;
  uint32_t ListVisibleViews(const renderer::CameraParams** out, uint32_t capacity) const override;

  // ---- callback lists
  // False for a listener listed already or when the list cannot grow.
  bool AddResizeListener(ResizeListener* listener);
  void RemoveResizeListener(ResizeListener* listener);
  bool AddRenderCallback(RenderCallback* callback);
  // Makes the touch-point overlay (once); false when it cannot be had.
  bool CreateTouchPointOverlay();
  void DestroyTouchPointOverlay();
  bool AddTeardownCallback(TeardownListener* listener);
  void NotifyResize(uint32_t width, uint32_t height);

  // ---- what tests and the services read
  uint32_t GetThreadingMode() const { return mu32_ThreadingMode; }
  int32_t GetParity() const { return mi32_Parity; }
  ThreadWrapper* GetRenderThread() const { return mp_RenderThread; }
  DeferredCallQueue* GetList(uint32_t pair, uint32_t entry) const {
    return mp_Lists ? &mp_Lists[(pair % kListPairs) * 2 + (entry & 1)] : nullptr;
  }
  const renderer::RenderView* GetQueuedViews() const { return mp_QueuedViews; }
  const renderer::RenderView* GetRenderedViews() const { return mp_RenderedViews; }
  uint32_t GetQueuedCount() const { return mu32_QueuedViews; }
  uint32_t GetRenderCount() const { return mu32_RenderViews; }
  const renderer::RenderView* GetCurrentView() const override { return mp_CurrentView; }
  bool IsFramePending() const { return m_FramePending.load(std::memory_order_acquire) != 0; }
  bool IsRenderThreadIdle() const { return m_Idle.load(std::memory_order_acquire) != 0; }
  // The render thread's own job queue while it is registered with the job
  // scheduler; null before, after, or without a scheduler.
  JobQueue* GetRenderJobQueue() const { return m_RenderJobQueue.load(std::memory_order_acquire); }
  uint32_t GetFlags() const { return mu32_Flags; }
  void SetFlags(uint32_t flags) { mu32_Flags = flags; }
  // How many levels of detail every level-of-detail visual steps past the
  // one the camera distance picks (set by script).
  uint8_t GetLodOffset() const { return m_Context.m_Settings.mu8_LodOffset; }
  void SetLodOffset(uint8_t offset) { m_Context.m_Settings.mu8_LodOffset = offset; }
  const ThreadEvent& GetStartJobEvent() const { return m_StartJob; }
  const ThreadEvent& GetFinishJobEvent() const { return m_FinishJob; }
  GraphicsDevice* GetDevice() const { return m_Context.mp_Device; }
  // A global define mask of the device's shader system (0 without a device).
  uint64_t GlobalDefine(uint32_t index) const { return m_Context.GlobalDefine(index); }
  // The shader system of the device the renderer draws on (null without).
  ShaderManager* Shaders() const;
  // The renderer's low half, which the code below the frame holds instead
  // of the renderer (the device it draws on points at it from Init to
  // Shutdown).
  RenderContext& GetContext() { return m_Context; }
  const RenderContext& GetContext() const { return m_Context; }
  void SetScreenText(ScreenText* text) { m_Context.mp_ScreenText = text; }
  // The renderer's viewport state (its context's).
  ViewportState& GetViewportState() { return m_Context.m_Viewports; }
  const ViewportState& GetViewportState() const { return m_Context.m_Viewports; }
  // The visibility manager this renderer culls with (its own; null when it
  // could not be made). The first renderer's is also the one bound by name
  // for the subsystems that reach it that way.
  Zev_VisibilityManager* GetVisibilityManager() const { return mp_VisibilityManager; }
  // The device's per-view step, once the depth of a view is drawn.
  void RunDeviceViewStep();
  // The device layer's shader time: advanced by the frame time at the end
  // of every frame (unless the device holds it still) and written to its
  // time constant; back to 0 on a reset.
  void AdvanceShaderTime();
  void ResetShaderTime();
  GeometryPool& GetGeometryPool() { return m_Context.m_GeometryPool; }
  PassStateStack& GetPassStates() { return m_Context.m_PassStates; }
  TransformBlock& GetTransforms() { return m_Context.m_Transforms; }
  const TransformBlock& GetTransformsConst() const { return m_Context.m_Transforms; }
  // Null when it could not be made.
  ProximityStreamingSet* GetProximitySet() const { return mp_ProximitySet; }
  VisualTickList* GetTickList() const override { return mp_TickList; }
  // The sprite packs game code emits into, grouped by material; their
  // clock advances with each rendered frame. Null when it could not be
  // made.
  SpritePackManager* GetSpritePacks() const { return mp_SpritePacks; }
  // The automatic instancer (made with the render thread's set-up).
  Instancer* GetInstancer() const { return mp_Instancer; }
  const UtilityShaders& GetUtilityShaders() const { return m_Context.m_Utility; }

  // ---- frames and views (frameview.cpp), passes (renderpass.cpp)
  // Opens a frame that advances by step seconds (the step handed over with
  // it): everything the frame advances reads it from the frame clock.
  void BeginFrame(float step);
  void EndFrame();
  uint32_t Present();
  // Makes a view current: its viewport becomes the main one, its projection
  // words the ones passes hand to shaders, and its settings apply.
  void MakeViewCurrent(renderer::RenderView& view);
  // The view record receives the targets made for it.
  void RenderView(renderer::RenderView& view);
  void RenderCubeView(renderer::RenderView& view);
  // Before the view the viewpoint keeps a target of its size and applies
  // its render options; the view is then drawn into that target (six faces
  // for a cube viewpoint). A disabled viewpoint draws nothing.
  void RenderViewpointView(renderer::RenderView& view, Viewpoint& viewpoint);
  // The current view drawn into its colour target of width x height.
  void RenderTargetView(renderer::RenderView& view, uint32_t width, uint32_t height);
  void BeginView();
  void EndView();
  void SetUpMainView(bool multisampled);
  void SetUpCubeFaceView();
  // The views of this frame that share the screen (split screen): views
  // drawn into targets of their own (viewpoints, cubes) take no part. The
  // index is the current view's place among them.
  uint32_t ScreenViewCount() const;
  uint32_t ScreenViewIndex() const;
  void RenderFixedViewObjects();
  void FinalCopy();
  // The per-frame shader constants, once per frame unless forced.
  void RefreshFrameConstants(bool force);
  // The camera matrix of cube face 0-5 seen from the origin.
  static void CubeFaceMatrix(mth::Matrix44& out, uint32_t face);
  // Copies a view's settings into the renderer, the pipeline and the fog
  // block.
  void ApplyViewSettings(const RenderSettings& settings);
  uint32_t CreateDefaultPass();
  void DestroyDefaultPass();
  FramePipeline* GetFramePipeline() const { return mp_Pipeline; }
  // The forward lighting of this renderer's frame pipeline (null without
  // one): lit draws and passes take their lights and sun from it.
  ForwardLighting* GetForwardLighting() const override;
  // The camera of the visibility manager's current frustum.
  const mth::Matrix44* GetCullCamera() const override;
  // The view being drawn among the frame's views that share the screen (0
  // for the first of them); a view drawn into a target of its own (a
  // viewpoint's, a cube's) counts as a first view. The background fill,
  // the post-process chain and the 2D pass treat the first screen view
  // apart: a viewpoint the world queues before its screen view must not
  // make that view a later one. Outside a frame, the last view's place.
  uint32_t GetViewIndex() const override;
  // ---- the 2D renderer (made with the frame pipeline) and the text overlay
  Renderer2D* Get2D() const { return mp_2D; }
  // The material the 2D renderer draws its batches with; null without one.
  Material* GetSpriteMaterial() const { return mp_SpriteMaterial; }
  // Lays the script text of this view out into the 2D renderer.
  void DrawTextOverlay(uint32_t screenPass, uint32_t secondPass);
  void Draw2D(bool screenProjection, bool clearFirst, bool secondPass);
  void SetImage(const float position[3], const float farCorner[3], Texture* texture, uint32_t colour,
                uint32_t viewMask);
  void RemoveImages(const Texture* texture);
  // Clears the 2D renderer's image count: no image placed so far is drawn.
  void ClearImageFlag();
  // Waits for the frame's job list when it was queued (the first view
  // does, the frame's end finds nothing left).
  void WaitFrameJobList();

  // ---- screen quads (screenquads.cpp): rectangles in target fractions
  void DrawFullScreenQuad() { m_Context.DrawFullScreenQuad(); }
  // ---- light volumes and stencil marking (lightstencil.cpp). Rectangles
  // are {x0, y0, x1, y1} in screen texture space. Stencil bit 1 marks the
  // pixels a light may touch.
  // A screen quad over the rectangle.
  void DrawScreenRect(const float rect[4]) { m_Context.DrawScreenRect(rect); }
  // Every range of a mesh (a light volume of the frame pipeline) with the
  // bound shaders and states.
  void RenderMesh(Zev_geometric* mesh);
  void RenderLightPass(Zev_geometric* mesh) { RenderMesh(mesh); }
  // Clears bit 1 inside the rectangle; blend state 0 again with restoreBlend.
  void ClearLightStencil(const float rect[4], bool restoreBlend) { ClearLightStencilRect(rect, restoreBlend); }
  void ClearLightStencilRect(const float rect[4], bool restoreBlend);
  // Marks the pixels whose depth lies inside the volume (both faces drawn).
  void DrawLightVolumeStencil(Zev_geometric* volumeMesh, const mth::Matrix44& volumeMatrix, bool excludeLightmapped);
  // Sets bit 1 inside the rectangle (lights without a volume); envTest
  // keeps only pixels an environment light reaches.
  void MarkStencilRect(const float rect[4], bool restore, bool envTest, bool excludeLightmapped);
  // The colour targets bound on the device.
  uint32_t CountBoundColourTargets() const;
  void DrawQuadRect(const float rect[4]) { m_Context.DrawQuadRect(rect); }
  void DrawQuadRectValues(float left, float top, float right, float bottom) {
    m_Context.DrawQuadRectValues(left, top, right, bottom);
  }
  void DrawQuadMapped(float left, float top, float right, float bottom, float texLeft, float texTop, float texRight,
                      float texBottom, float depth) {
    m_Context.DrawQuadMapped(left, top, right, bottom, texLeft, texTop, texRight, texBottom, depth);
  }
  // Colours 0xAARRGGBB, handed to the device's debug text as 0xAABBGGRR.
  void PrintDebugText(float x, float y, uint32_t colour, uint32_t secondColour, const char* format, ...)
      __attribute__((format(printf, 6, 7)));
  float GetDebugFontScale() const;

  // ---- mesh draws outside the render lists (light and shaft volumes)
  // Binds a format's full declaration, stream 0 of the index streams (kept
  // for DrawMeshRange) and count vertex streams with the format's strides.
  void BindMeshGeometry(VertexFormat* format, IndexStreams* streams, VertexChunk* const* vertexStreams,
                        uint32_t count);
  // Draws one range of the bound index streams as a triangle list; nothing
  // for a range without indices.
  void DrawMeshRange(uint32_t range);
  // Range 0 of a geometric visual with its own format; its packing frame
  // goes to register 54 when the format packs positions.
  void DrawVisualMesh(Zev_geometric* visual);
  // Range 0 with the given format, rebuilding GPU data that is missing, and
  // the colour set bound to the slot as stream 1 when there is one; the
  // packing frame always goes to register 54.
  void DrawVisualMeshStreams(Zev_geometric* visual, VertexFormat* format, uint32_t colourSlot);

  // ---- multisample resolve (msaaresolve.cpp)
  void LoadResolveShaders();
  void ResolveMSAA(uint32_t resolveColour, uint32_t resolveDepth);
  // The resolve technique of a multisampled colour buffer's flags: 0 one
  // sample, 1 two, 2 four.
  static uint32_t ResolveTechnique(uint32_t colourFlags);

  // ---- texture copies, read-back and capture (texturecopies.cpp)
  void CopyTexture(Texture* source, Texture* destination, uint32_t width, uint32_t face, uint32_t height,
                   uint32_t level);
  bool ReadTexturePixels(Texture* texture, uint8_t* destination, uint32_t pitch, uint32_t width, uint32_t height,
                         uint32_t level, uint32_t shift, bool flip);
  // A new block (engine allocator) of width x height pixels, 4 bytes each,
  // rows top to bottom; the arguments receive the clamped rectangle. Null
  // when nothing could be read.
  uint8_t* CaptureRegion(Texture* source, int32_t* x, int32_t* y, uint32_t* width, uint32_t* height,
                         uint32_t* size);
  void RequestCapture(int32_t x, int32_t y, uint32_t width, uint32_t height, Texture* source,
                      CaptureCallback* callback);
  bool IsCapturePending() const { return m_Capture.mp_Callback != nullptr; }
  // The takers of this renderer's captures for its services.
  FrameFileCapture& GetFileCapture() { return m_FileCapture; }
  PhotoCaptureRelay& GetPhotoCaptureRelay() { return m_PhotoCaptureRelay; }
  void SetBackBufferCallback(BackBufferCallback* callback) { mp_BackBufferCallback = callback; }
  void SetPresentEnabled(bool on) { mu32_PresentDisabled = on ? 0 : 1; }
  bool IsPresentEnabled() const { return mu32_PresentDisabled == 0; }
  void CopyBackBuffer();
  void ReleaseBackBufferCopy();
  Texture* GetBackBufferCopy() const { return mp_BackBufferCopy; }

  // The entry drawn where a material list has none: one BasicOpaque layer,
  // made at the first call.
  MultiMaterial* GetDefaultMaterial(MaterialInstanceOwner* instance) override;


  // ---- per-frame and per-view state other parts of the renderer read
  // The pass drawing now and the one the renderer falls back on.
  RenderPass* GetCurrentPass() const { return mp_CurrentPass; }
  void SetCurrentPass(RenderPass* pass) { mp_CurrentPass = pass; }
  RenderPass* GetDefaultPass() const { return mp_DefaultPass; }
  void UseDefaultPass() { mp_CurrentPass = mp_DefaultPass; }
  // Defines ORed into every shader key of the current pass (words 0 and
  // 1); each pass clears them.
  uint64_t GetForcedDefines(uint32_t word) const { return mu64_ForcedDefines[word & 1]; }
  void SetForcedDefines(uint32_t word, uint64_t defines) { mu64_ForcedDefines[word & 1] = defines; }
  void AddForcedDefines(uint32_t word, uint64_t defines) { mu64_ForcedDefines[word & 1] |= defines; }
  void RemoveForcedDefines(uint32_t word, uint64_t defines) { mu64_ForcedDefines[word & 1] &= ~defines; }
  void ClearForcedDefines() { mu64_ForcedDefines[0] = mu64_ForcedDefines[1] = 0; }
  // Non-zero while HDR renders (lighting mode 0 with the settings' switch);
  // set at each frame's start (tests force it between frames).
  uint32_t GetHdrActive() const override { return mu32_HdrActive[0]; }
  void SetHdrActive(uint32_t on) { mu32_HdrActive[0] = on; }
  uint32_t GetViewFlags() const override { return mu32_ViewFlags; }
  // GPU sprite records of the effects, each dropped with its material.
  GpuSpriteRegistry& GetGpuSprites() { return m_GpuSprites; }
  // 1 while mirrored views swap the culled winding.
  uint32_t GetWinding() const { return mu32_Winding; }
  uint32_t GetViewCounter() const override { return mu32_ViewCounter; }
  // The shader time of the views (wrapped) and the frame step of the
  // current view.
  float GetTimeAccumulator() const { return mf_TimeAccumulator; }
  void SetTimeAccumulator(float seconds) { mf_TimeAccumulator = seconds; }
  float GetViewFrameTime() const { return mf_ViewFrameTime; }
  uint32_t GetMultisample() const override { return mu32_Multisample; }
  // Non-zero while a frame is drawn away from the window.
  uint32_t GetOffscreen() const { return mu32_Offscreen; }
  void SetOffscreen(uint32_t offscreen) { mu32_Offscreen = offscreen; }
  // The game time copied at the hand-over: what view owners stamp while
  // their frame renders.
  float GetGameTimeSnapshot() const override { return mf_GameTimeSnapshot; }
  void SetGameTimeSnapshot(float time) { mf_GameTimeSnapshot = time; }
  // The frame counter as the last hand-over found it (under the frame
  // mutex): what the engine side reads while the next frame renders.
  uint32_t GetHandedFrameCounter() const { return mu32_HandedFrameCounter; }
  // The depth of views rendered inside views (shadow views, the pipeline's
  // nested scenes).
  uint32_t GetViewNesting() const override { return mu32_ViewNesting; }
  void EnterNestedView() { ++mu32_ViewNesting; }
  void LeaveNestedView() {
    if (mu32_ViewNesting) --mu32_ViewNesting;
  }
  // Shadow maps drawn as depth textures: the device's first capability,
  // read at Init.
  bool HasHardwareShadowMaps() const { return mu32_DeviceCaps[0] != 0; }
  uint32_t GetDeviceCap(uint32_t index) const { return index < 3 ? mu32_DeviceCaps[index] : 0; }
  // The current view's projection words, copied into every pass's view
  // block; zero until a view is drawn.
  const renderer::ViewParameters& GetViewParameters() const { return m_ViewParameters; }
  // The visibility manager's results of the view's cull (CopyVisibilityBlocks).
  static constexpr uint32_t kEyeCells = 10;
  const mth::Vector4& GetVisibilityBounds(uint32_t corner) const { return m_VisibilityBounds[corner & 1]; }
  uint32_t GetEyeCellCount() const { return mu32_EyeCellCount; }
  const uint16_t* GetEyeCells() const { return mu16_EyeCells; }
  // The viewpoint whose options were applied last, the word it hands the
  // renderer, and the engine-wide count of viewpoints drawn into outside
  // textures (-1 until the first; each count makes it at least 1).
  Viewpoint* GetCurrentViewpoint() const { return mp_CurrentViewpoint; }
  void SetCurrentViewpoint(Viewpoint* viewpoint) { mp_CurrentViewpoint = viewpoint; }
  uint32_t GetViewpointWord() const { return mu32_ViewpointWord; }
  void SetViewpointWord(uint32_t word) { mu32_ViewpointWord = word; }
  int32_t GetViewpointCounter() const { return ms32_ViewpointCounter; }
  void CountViewpointTarget() { ms32_ViewpointCounter = (ms32_ViewpointCounter < 0 ? 0 : ms32_ViewpointCounter) + 1; }

  // The process's renderer (both globals of the original hold the same).
  static Renderer* s_pInstance;
  // Set by the start-up entry point on the renderer it makes: only that
  // renderer's pipeline takes the process-wide name when Init makes it.
  void MarkStartupRenderer() { mb_StartupRenderer = true; }

  // The state word (kState bits).
  uint32_t GetState() const { return m_Context.mu32_State; }
  // The frame counter: 1 at construction, raised by BeginFrame.
  uint32_t GetFrameCounter() const { return m_Context.mu32_FrameCounter; }
  // The frame being rendered (number and step), for what advances with it.
  const FrameClock& GetFrameClock() const { return m_Context.m_Frame; }
  void SetFrameCounter(uint32_t counter) {
    m_Context.mu32_FrameCounter = counter;
    m_Context.m_Frame.number = counter;
  }
  // The shared point array of the CPU vertex paths.
  RenderPoints& GetPoints() { return m_Context.m_Points; }
  // Makes the renderer's own lighting subsystem by name (unless it was
  // handed one); the context holds the lighting the renderer draws with.
  void BindLighting();
  // The lighting the renderer draws with from its next start on, instead of
  // one of its own; the caller keeps it past the renderer's shutdown.
  void UseLighting(LightingStages* lighting) { mp_HandedLighting = lighting; }
  // The particle system the renderer draws with: one handed to it (the
  // caller keeps it past the renderer), or its own, made by name (false
  // when that library is not linked). Before the renderer starts; the first
  // one stays.
  void UseParticles(ParticleStages* particles);
  bool MakeParticles();
  // The renderer's texture registry (made with the renderer, its build
  // target's texture source unless it is handed another) and start-up's
  // light-data texture, each made once and kept by the renderer until it
  // goes; false when one could not be made.
  bool MakeTextureRegistry();
  bool MakeLightDataTexture();
  void UnbindLighting();
  // The renderer's own skinning service, made by name the same way.
  void BindSkinning();
  void UnbindSkinning();
  // The particle and light services other subsystems reach by name: each
  // made with this renderer and bound when none is bound yet, unbound with
  // the renderer.
  void BindOwnServices();
  void UnbindOwnServices();

  // ---- skinned draws
  // Reserves the source's bones in the palette store, computes them from
  // the bone map and selects the skinning defines; false without a store.
  bool BeginSkinnedDraw(const InstanceBoneMap& map, PaletteSource& skin) override;
  static constexpr uint32_t kViewCoarseViewpoint = ViewServices::kViewCoarseViewpoint;

  // ---- texture-coordinate transforms of up to four material layers
  static constexpr uint32_t kLayerSlots = RenderContext::kLayerSlots;
  // Each given layer (out of date: evaluated for the drawn object first)
  // fills its slot of two rows; the slots up to the last given one are
  // uploaded from register 47, and "USE_PLANAR1" / "USE_PLANAR2" join the
  // define words (low, high) for projected layers 0 and 1. A layer not
  // given keeps its slot and its projected flag from earlier calls.
  void UploadLayerTransforms(const VisualInstance* object, uint32_t defines[2], UVModifierStack* layer0,
                             UVModifierStack* layer1, UVModifierStack* layer2, UVModifierStack* layer3);

 private:
  // The context's point array is made writable once, with these flags.
  uint32_t mu32_Flags = 0;
  std::atomic<bool> mb_HighResShadows{false};
  std::atomic<int32_t> ms32_ScreenRatioKind{3};
  std::atomic<uint32_t> mu32_ScreenRatioGeneration{0};
  // The pass drawing now and the one the renderer falls back on.
  RenderPass* mp_CurrentPass = nullptr;
  RenderPass* mp_DefaultPass = nullptr;
  // ORed into every shader key of the current pass; cleared by each pass.
  uint64_t mu64_ForcedDefines[2] = {};
  // Both 1 while HDR renders (lighting mode 0 with the settings' switch).
  uint32_t mu32_HdrActive[2] = {};
  uint32_t mu32_ViewFlags = 0;
  // GPU sprite records of the effects, each dropped with its material.
  GpuSpriteRegistry m_GpuSprites;
  uint32_t mu32_Winding = 0;
  uint32_t mu32_ViewCounter = 1;
  float mf_TimeAccumulator = 0.0f;
  float mf_ViewFrameTime = 0.0f;
  uint32_t mu32_Multisample = 0;
  uint32_t mu32_Offscreen = 0;
  // The game time copied at the hand-over (what view owners stamp while
  // their frame renders), and the depth of views rendered inside views.
  float mf_GameTimeSnapshot = 0.0f;
  // The frame counter as the last hand-over found it (under the frame
  // mutex): what the engine side reads while the next frame renders.
  uint32_t mu32_HandedFrameCounter = 1;
  uint32_t mu32_ViewNesting = 0;
  // The device's capabilities read at Init.
  uint32_t mu32_DeviceCaps[3] = {};
  // The current view's projection words, copied into every pass's view
  // block; zero until a view is drawn.
  renderer::ViewParameters m_ViewParameters;
  // The visibility manager's results of the view's cull (CopyVisibilityBlocks).
  mth::Vector4 m_VisibilityBounds[2];
  uint32_t mu32_EyeCellCount = 0;
  uint16_t mu16_EyeCells[kEyeCells] = {};
  // The viewpoint whose options were applied last, the word it hands the
  // renderer, and the engine-wide count of viewpoints drawn into outside
  // textures (-1 until the first).
  Viewpoint* mp_CurrentViewpoint = nullptr;
  uint32_t mu32_ViewpointWord = 0;
  bool mb_StartupRenderer = false;
  int32_t ms32_ViewpointCounter = -1;
  // Defines the next immediate draw adds to its shader key.
  uint64_t mu64_PendingDefines = 0;
  // The frame step at the hand-over: the main thread changes the global one
  // while the frame renders (the world's apply sub-steps, the next frame).
  float mf_FrameStepSnapshot = 0.0f;
  uint32_t mu32_WindowIndex = 0;
  // Seconds the render thread spent on its last frame; read after
  // WaitRender.
  float mf_RenderTime = 0.0f;
  float mf_ProjectionScale = 0.0f;
  uint32_t mu32_JitterIndex = 0;
  // "system/MSAA.fx": effect, the 1x, 2x and 4x techniques, the depth and
  // colour defines.
  uint8_t mu8_ResolveEffect = 255;
  uint8_t mu8_ResolveTechniques[3] = {143, 143, 143};
  uint64_t mu64_ResolveDepth = 0;
  uint64_t mu64_ResolveColour = 0;
  // The particle system made its state object with this renderer.
  bool mb_ParticleState = false;
  uint32_t mu32_Skinning = 0;
  PaletteRecord m_CurrentPalette;
  uint32_t mu32_PaletteKind = 0;
  // The lighting and particle system made by name for this renderer alone
  // (null while handed one or without), and the lighting it was handed.
  LightingStages* mp_OwnLighting = nullptr;
  LightingStages* mp_HandedLighting = nullptr;
  ParticleStages* mp_OwnParticles = nullptr;
  // The services this renderer bound; null when another renderer's were.
  ParticleService* mp_ParticleService = nullptr;
  LightService* mp_LightService = nullptr;
  EnvironmentService* mp_EnvironmentService = nullptr;
  Zev_TextureProjectorManager* mp_ProjectorManager = nullptr;
  // The light source this renderer bound with its lighting; null when
  // another one was.
  LightSourceService* mp_LightSource = nullptr;
  // Each renderer makes its own visual and template managers (held in its
  // context); the first one made is also bound by name for the process.
  // Set while this renderer's are the ones it bound: its teardown unbinds
  // those (while they are still bound) and deletes the others itself.
  bool mb_BoundVisualManager = false;
  bool mb_BoundTemplateManager = false;
  // Made by the renderer and deleted by its teardown; bound by name only
  // when no other was.
  Zev_VisibilityManager* mp_VisibilityManager = nullptr;

  static uint32_t RenderThreadMain(void* parameter);
  void RenderLoop();
  // The render thread's job context: registered as the render list's
  // thread with a queue of its own. Null (frames run without a job frame)
  // without a scheduler or when registration fails.
  JobScheduler* JoinJobScheduler();
  void LeaveJobScheduler(JobScheduler* jobs);
  // Ends the calling thread's current job queue with a marker and the
  // frame job list; the flag says the frame waits for it.
  void QueueFrameJobList();
  bool InitThreading(uint32_t threadingMode);
  void MakeVisualManager();
  void UnbindVisualManager();
  void MakeMaterialTemplateManager();
  // The renderer's own template manager (its build target's; null when it
  // could not be made).
  MaterialTemplateManager* Templates() const { return m_Context.GetBuildTarget()->mp_Templates; }
  void DestroyMaterialTemplateManager();
  // Owned objects made at initialisation (each only when absent).
  bool CreateOwnedObjects();
  void DestroyOwnedObjects();
  bool CreateInternalTextures();
  void ReleaseInternalTextures();
  bool CreateGlobalGeometry();
  void FreeGlobalGeometry();
  bool CreateVertexDeclarations();
  void DestroyVertexDeclarations();
  bool CreateStateObjects();
  void ReleaseStateObjects();
  void StopRenderThread();
  void DestroyFramePipeline();
  bool Create2D();
  void Destroy2D();
  void Teardown();
  DeferredCallQueue* CurrentList() const;
  void ExecuteWorkerCommands();

  // The renderer's low half: the device, state tables, target pool and
  // vertex formats it makes, and the pass states, transforms, geometry
  // pool, display targets, internal resources, settings, state word and
  // frame clock.
  RenderContext m_Context;
  // What BindMeshGeometry bound for DrawMeshRange.
  IndexStreams* mp_MeshStreams = nullptr;
  uint32_t mu32_MeshVertices = 0;
  uint32_t mu32_ThreadingMode = 1;

  MultiMaterial* mp_DefaultMaterial = nullptr;
  // The environment-light cube pool; the renderer holds it until a frame
  // pipeline exists to own it.
  EnvLightCubePool* mp_CubePool = nullptr;
  DisplayModeList* mp_DisplayModes = nullptr;
  class CubeRefreshOnReset;
  CubeRefreshOnReset* mp_ResetListener = nullptr;
  VisualTickList* mp_TickList = nullptr;
  SpritePackManager* mp_SpritePacks = nullptr;
  Instancer* mp_Instancer = nullptr;

  DeferredCallQueue* mp_Lists = nullptr;  // ten: pair k at 2k and 2k + 1
  int32_t mi32_Parity = -1;
  uint32_t mu32_Selector = kGeneralList;
  uint32_t mu32_SubmittedView = kGeneralList;
  // Workers push into the list at the write index; the render thread swaps
  // the index under the lock and runs the other one.
  std::mutex m_WorkerMutex;
  DeferredCallQueue m_WorkerLists[2];
  uint32_t mu32_WorkerWrite = 0;
  bool mb_WorkerListsOpen = false;  // from Init to Shutdown

  renderer::RenderView* mp_QueuedViews = nullptr;
  renderer::RenderView* mp_RenderedViews = nullptr;
  // The viewpoint of each queued and rendered view (null: a plain view).
  Viewpoint* mp_QueuedViewpoints[kMaxViews] = {};
  Viewpoint* mp_RenderedViewpoints[kMaxViews] = {};
  // Stands in for a viewpoint that went while its view waited: disabled,
  // so that view draws nothing.
  Viewpoint m_RetiredViewpoint;
  uint32_t mu32_QueuedViews = 0;
  uint32_t mu32_RenderViews = 0;
  uint32_t mu32_ViewIndex = 0;
  const renderer::RenderView* mp_CurrentView = nullptr;
  renderer::RenderView* mp_ViewRecord = nullptr;

  RenderSettings* mp_Settings[kSettingsCount] = {};
  FramePipeline* mp_Pipeline = nullptr;
  Renderer2D* mp_2D = nullptr;
  // The touch-point overlay, updated and drawn once per frame once made.
  TouchPointOverlay* mp_TouchOverlay = nullptr;
  // Textures kept resident for the instances near the camera (updated at
  // the start of each rendered frame).
  ProximityStreamingSet* mp_ProximitySet = nullptr;
  Material* mp_SpriteMaterial = nullptr;  // the 2D renderer's, owned here
  ViewportState m_SavedViewport;
  uint32_t mu32_ConstantsFrame = 0;
  Texture* mp_BackBufferCopy = nullptr;
  struct CaptureRequest {
    int32_t ms32_X, ms32_Y;
    uint32_t mu32_Width, mu32_Height;
    Texture* mp_Source;
    CaptureCallback* mp_Callback;
  };
  CaptureRequest m_Capture{};
  FrameFileCapture m_FileCapture;
  PhotoCaptureRelay m_PhotoCaptureRelay;
  BackBufferCallback* mp_BackBufferCallback = nullptr;
  uint32_t mu32_PresentDisabled = 0;
  GrowArray<ResizeListener*> m_ResizeListeners;
  GrowArray<RenderCallback*> m_RenderCallbacks;
  GrowArray<TeardownListener*> m_TeardownListeners;

  win32::HANDLE m_FrameMutex = nullptr;
  win32::HANDLE m_WaitMutex = nullptr;
  ThreadWrapper* mp_RenderThread = nullptr;
  ThreadEvent m_StartJob;
  ThreadEvent m_FinishJob;
  ThreadEvent m_Suspend;
  bool mb_EventsMade = false;
  std::atomic<uint32_t> m_FramePending{0};
  std::atomic<uint32_t> m_Idle{0};
  std::atomic<uint32_t> m_NewFrame{0};
  std::atomic<uint32_t> m_ThreadEnded{0};  // the render thread left its loop
  std::atomic<JobQueue*> m_RenderJobQueue{nullptr};

  static bool s_GreyOverride;
  static std::atomic<bool> s_WhiteAmbient;
};

// The frame of the renderer given; none (frame 0, no step) without one.
inline FrameClock FrameOf(const Renderer* renderer) { return renderer ? renderer->GetFrameClock() : FrameClock{}; }

// Library entry points. Startup makes the renderer and its globals (each
// left null when it cannot be made; later steps and AttachWindow check)
// and returns the renderer (the one that exists when called again), null
// when it could not be made; a new renderer takes the start choices the
// services kept: the shadow size and the screen-ratio kind. The others act
// on the renderer they are given, which Startup made.
Renderer* RendererStartup(bool highResShadows = false, int32_t screenRatioKind = 3);
// Renderer::Init (device, window, 0, threading mode); 0 without a renderer
// or when Init fails. Without a device named, the process device.
uint32_t RendererAttachWindow(Renderer* renderer, GraphicsDevice* device, win32::HWND window, uint32_t reserved,
                              uint32_t threadingMode);
uint32_t RendererAttachWindow(Renderer* renderer, win32::HWND window, uint32_t reserved, uint32_t threadingMode);
// Shuts the renderer down and deletes it, then the library's globals;
// harmless without a renderer.
void RendererShutdown(Renderer* renderer);
// Shutdown's flush of the texture registry: textures still waiting for
// their upload drop their pixel data. Nothing without the renderer's
// registry.
void RendererFlushTextureRegistry(Renderer* renderer);
// The texture memory budget of the renderer's registry, a 64-bit megabyte
// count given as its low and high words. False (logged) for a negative
// count or without a registry.
bool RendererSetTextureBudget(Renderer* renderer, int32_t low, int32_t high);
// The video manager's frame step, under the renderer's frame mutex when
// there is a renderer; skipped while no manager is bound.
void RendererUpdateVideoManager(Renderer* renderer);

}  // namespace zev
