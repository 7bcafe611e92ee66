#pragma once
// The low half of one renderer: what the code below the frame (the core's
// base, materials, lighting, visuals, effects, the 2D renderers) reaches of
// the renderer it draws for. The renderer owns it and fills it; lower code
// holds a RenderContext* (or takes a RenderContext&) instead of the
// Renderer, and asks it with the renderer's own accessor names.
//
// It owns the renderer's pass-state stack, transform block, geometry pool,
// display targets, internal resources, settings, the CPU vertex paths'
// point array, state word and frame clock, and points at the device, the
// state tables, the render-target pool and the vertex-format cache the
// renderer makes at start-up (null before Init and after Shutdown). The
// device the renderer draws on points back at it from Init to Shutdown. Two
// renderers have two contexts and share nothing through them.
#include <cstdint>

#include "core/base/commandsink.h"
#include "core/base/displaytargets.h"
#include "core/base/frameservices.h"
#include "core/base/geometrypool.h"
#include "core/base/internalresources.h"
#include "core/base/passstate.h"
#include "core/base/renderersettings.h"
#include "core/base/renderpoints.h"
#include "core/base/shaderkeys.h"
#include "core/base/skinneddraws.h"
#include "core/base/viewport.h"
#include "core/base/viewservices.h"
#include "device/drawrecords.h"
#include "device/frameclock.h"

class RenderStateTables;

namespace visibility {
class VisibilityManagerInterface;
}  // namespace visibility

namespace zev {

class InstanceDrawer;
class LightDataTexture;
class LightingStages;
class ListInstancer;
class PaletteStore;
class RenderSourcePrototypes;
class ParticleStages;
class Renderer;
class RenderTargetManager;
class ScreenText;
class SkinningInterface;
class TextureRegistry;
class VertexFormatCache;
class ViewServices;
class VisualTickList;
class Zev_VisualManager;

class RenderContext {
 public:
  // State word bits (GetState).
  static constexpr uint32_t kStateMirrored = 0x08;
  static constexpr uint32_t kStateDepthPass = 0x20;
  static constexpr uint32_t kStateEnvironmentCapture = 0x40;
  static constexpr uint32_t kStateCubeFace = 0x80;

  RenderContext() = default;
  // The draw records' pools go now, or with the last record freed after.
  ~RenderContext() { DrawRecordPools::Abandon(mp_DrawRecords); }
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  // ---- what the renderer made or bound (null while absent)
  GraphicsDevice* GetDevice() const { return mp_Device; }
  // A global define mask of the shader system of the device (0 without).
  uint64_t GlobalDefine(uint32_t index) const;
  RenderStateTables* GetStateTables() const { return mp_StateTables; }
  RenderTargetManager* GetTargetManager() const { return mp_TargetManager; }
  VertexFormatCache* GetVertexFormats() const { return mp_VertexFormats; }
  // The instance drawer the render passes draw with.
  InstanceDrawer* GetInstanceDrawer() const { return mp_InstanceDrawer; }
  // The bone palettes of skinned draws.
  PaletteStore* GetPaletteStore() const { return mp_PaletteStore; }
  // The lighting and particle subsystems, bound by name at start-up.
  LightingStages* GetLighting() const { return mp_Lighting; }
  ParticleStages* GetParticles() const { return mp_Particles; }
  // The skinning service the renderer found or bound at start-up.
  SkinningInterface* GetSkinning() const { return mp_Skinning; }
  // The on-screen text store of the services that started the renderer.
  ScreenText* GetScreenText() const { return mp_ScreenText; }
  // The renderer's instancer, which batches render lists before they draw.
  ListInstancer* GetInstancer() const { return mp_Instancer; }
  // The renderer's frame pipeline as the code below the frame reaches it.
  FrameServices* GetFramePipeline() const { return mp_FramePipeline; }
  // The visibility manager the renderer culls with: the one its view
  // owners are placed in.
  visibility::VisibilityManagerInterface* GetVisibilityManager() const { return mp_Visibility; }
  // The renderer's own texture registry (its build target's texture source
  // unless it was handed another) and the light-data texture start-up made
  // for it (null for a renderer made without start-up).
  TextureRegistry* GetTextureRegistry() const { return mp_TextureRegistry; }
  LightDataTexture* GetLightDataTexture() const { return mp_LightData; }
  // The renderer's own visual manager: the visuals it creates build on this
  // context's target.
  Zev_VisualManager* GetVisualManager() const { return mp_VisualManager; }
  // The prototypes of the render-source kinds the textures its registry
  // requests are made with (filled while the renderer runs).
  const RenderSourcePrototypes* GetRenderSources() const { return mp_RenderSources; }

  // ---- what the context owns
  // The list pools and counts of the draw records prepared for this
  // renderer (null when they could not be made).
  DrawRecordPools* GetDrawRecords() const { return mp_DrawRecords; }
  PassStateStack& GetPassStates() { return m_PassStates; }
  const PassStateStack& GetPassStates() const { return m_PassStates; }
  TransformBlock& GetTransforms() { return m_Transforms; }
  const TransformBlock& GetTransformsConst() const { return m_Transforms; }
  GeometryPool& GetGeometryPool() { return m_GeometryPool; }
  // The pool and the vertex-format cache as one build target, at a fixed
  // address for as long as the context lives (loads of visuals for this
  // renderer carry it to the loader thread).
  const GeometryBuildTarget* GetBuildTarget() const { return &m_BuildTarget; }
  const DisplayTargets& GetDisplayTargets() const { return m_Display; }
  const InternalResources& GetInternalResources() const { return m_Internal; }
  const RendererSettings& GetSettings() const { return m_Settings; }
  // The shared point array of the CPU vertex paths.
  RenderPoints& GetPoints() { return m_Points; }
  // The renderer's utility effect (quads, stencil marks) and its defines,
  // looked up when the renderer finds its shaders.
  const UtilityShaders& GetUtilityShaders() const { return m_Utility; }
  // The state word (kState bits).
  uint32_t GetState() const { return mu32_State; }
  // The frame counter: 1 at construction, raised as each frame begins.
  uint32_t GetFrameCounter() const { return mu32_FrameCounter; }
  // The frame being rendered (number and step), for what advances with it.
  const FrameClock& GetFrameClock() const { return m_Frame; }
  // The renderer's viewport state: the output and window sizes, the aspect
  // choice and the main viewport the views it draws are laid in.
  ViewportState& GetViewportState() { return m_Viewports; }
  const ViewportState& GetViewportState() const { return m_Viewports; }
  // The size of the target the view being drawn renders into (a
  // viewpoint's or a capture's while one draws): the render thread's
  // question.
  void GetScreenSize(uint32_t* width, uint32_t* height) const;

  // ---- the pass-state stack. Each change of the current state (and each
  // apply) copies its draw flags and declaration slot into the state
  // tables, which bind geometry by them.
  PassState* PushState() { return SyncDrawState(m_PassStates.Push()); }
  PassState* PushStateCopy() { return SyncDrawState(m_PassStates.PushCopy()); }
  PassState* PushStateFrom(const PassState& state) { return SyncDrawState(m_PassStates.PushFrom(state)); }
  bool PopState() {
    const bool popped = m_PassStates.Pop();
    SyncDrawState(nullptr);
    return popped;
  }
  void RestoreState() {
    m_PassStates.Restore(mp_Device, m_Transforms);
    SyncDrawState(nullptr);
  }
  void RestoreStateDirect() {
    m_PassStates.RestoreDirect(mp_Device, m_Transforms);
    SyncDrawState(nullptr);
  }
  void ApplyState() {
    m_PassStates.Apply(mp_Device, m_Transforms);
    SyncDrawState(nullptr);
  }
  void InvalidateState() { m_PassStates.Invalidate(); }
  void ApplyStateMatrices() { m_PassStates.ApplyMatrices(m_Transforms); }
  void SetProjection(const mth::Matrix44& p, const mth::Matrix44& p2) { m_Transforms.SetProjection(p, p2); }
  void SetView(const mth::Matrix44& view) { m_Transforms.SetView(view); }
  void SetWorldMatrix(const mth::Matrix44& world) { m_Transforms.SetWorldMatrix(world); }

  // ---- screen quads: rectangles {x0, y0, x1, y1} in target fractions,
  // drawn with the device's two-triangle quad under three vertex constants
  // (texture rectangle, screen rectangle with the half-pixel shift, depth)
  // and the bound shaders and states. Nothing without a device.
  void DrawFullScreenQuad();
  void DrawScreenRect(const float rect[4]) { DrawQuadRect(rect); }
  void DrawQuadRect(const float rect[4]);
  void DrawQuadRectValues(float left, float top, float right, float bottom);
  void DrawQuadMapped(float left, float top, float right, float bottom, float texLeft, float texTop, float texRight,
                      float texBottom, float depth);

 private:
  friend class Renderer;

  // Copies the current state's draw flags and declaration slot (zeros on
  // an empty stack) into the state tables; returns its argument.
  PassState* SyncDrawState(PassState* result);
  void SetVertexFormats(VertexFormatCache* formats) { mp_VertexFormats = m_BuildTarget.mp_Formats = formats; }

  GraphicsDevice* mp_Device = nullptr;
  DrawRecordPools* mp_DrawRecords = DrawRecordPools::Create();
  RenderStateTables* mp_StateTables = nullptr;
  // The state tables' copy of the current pass state's binding words (null
  // without tables), set with the tables.
  RenderPassState* mp_DrawState = nullptr;
  RenderTargetManager* mp_TargetManager = nullptr;
  VertexFormatCache* mp_VertexFormats = nullptr;
  InstanceDrawer* mp_InstanceDrawer = nullptr;
  PaletteStore* mp_PaletteStore = nullptr;
  LightingStages* mp_Lighting = nullptr;
  ParticleStages* mp_Particles = nullptr;
  SkinningInterface* mp_Skinning = nullptr;
  ScreenText* mp_ScreenText = nullptr;
  ListInstancer* mp_Instancer = nullptr;
  FrameServices* mp_FramePipeline = nullptr;
  visibility::VisibilityManagerInterface* mp_Visibility = nullptr;
  TextureRegistry* mp_TextureRegistry = nullptr;
  LightDataTexture* mp_LightData = nullptr;
  Zev_VisualManager* mp_VisualManager = nullptr;
  RenderSourcePrototypes* mp_RenderSources = nullptr;

  PassStateStack m_PassStates;
  TransformBlock m_Transforms;
  GeometryPool m_GeometryPool;
  // Follows mp_VertexFormats (SetVertexFormats).
  GeometryBuildTarget m_BuildTarget{&m_GeometryPool, nullptr};
  DisplayTargets m_Display;
  InternalResources m_Internal;
  RendererSettings m_Settings;
  RenderPoints m_Points;
  ViewportState m_Viewports;
  UtilityShaders m_Utility;
  uint32_t mu32_State = 0;
  uint32_t mu32_FrameCounter = 1;
  FrameClock m_Frame{0, 0.0f, this, nullptr};  // the clock carries its context from the start

  // ---- the renderer's own services for the code below the frame, set by
  // the renderer that owns the context: its command lists and frame mutex
  // (commandsink.h) and what it answers about the view it draws and the
  // visuals it ticks (viewservices.h; null in a context made by hand, where
  // each answer is empty), the skinning state of the draw being prepared
  // (skinneddraws.h, null the same way), and the texture-coordinate rows of
  // the material layers it uploads.
 public:
  static constexpr uint32_t kLayerSlots = 4;
  struct LayerRows {
    float rows[2 * kLayerSlots][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0},
                                      {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
    bool projected[kLayerSlots] = {};
    // The layers uploaded by the last upload (the highest slot given, plus one).
    uint32_t count = 0;
  };
  CommandSink* GetCommands() const { return mp_Commands; }
  ViewServices* GetViewServices() const { return mp_View; }
  SkinnedDraws* GetSkinnedDraws() const { return mp_SkinnedDraws; }
  RenderSettings* GetCurrentRenderSettings() const { return mp_View ? mp_View->GetCurrentRenderSettings() : nullptr; }
  const renderer::RenderView* GetCurrentView() const { return mp_View ? mp_View->GetCurrentView() : nullptr; }
  ForwardLighting* GetForwardLighting() const { return mp_View ? mp_View->GetForwardLighting() : nullptr; }
  uint32_t GetHdrActive() const { return mp_View ? mp_View->GetHdrActive() : 0; }
  uint32_t GetMultisample() const { return mp_View ? mp_View->GetMultisample() : 0; }
  const mth::Matrix44* GetCullCamera() const { return mp_View ? mp_View->GetCullCamera() : nullptr; }
  uint32_t GetViewFlags() const { return mp_View ? mp_View->GetViewFlags() : 0; }
  MultiMaterial* GetDefaultMaterial(MaterialInstanceOwner* instance) const {
    return mp_View ? mp_View->GetDefaultMaterial(instance) : nullptr;
  }
  uint32_t GetViewIndex() const { return mp_View ? mp_View->GetViewIndex() : 0; }
  uint32_t GetViewCounter() const { return mp_View ? mp_View->GetViewCounter() : 0; }
  float GetGameTimeSnapshot() const { return mp_View ? mp_View->GetGameTimeSnapshot() : 0.0f; }
  LayerRows& GetLayerRows() { return m_LayerRows; }

 private:
  CommandSink* mp_Commands = nullptr;
  ViewServices* mp_View = nullptr;
  SkinnedDraws* mp_SkinnedDraws = nullptr;
  LayerRows m_LayerRows;
};

// The frame of the context's renderer; a clock naming no renderer without a
// context.
inline FrameClock FrameOf(const RenderContext* context) { return context ? context->GetFrameClock() : FrameClock{}; }
// The draw-record pools of a context; null without one (nothing new is
// prepared then).
inline DrawRecordPools* DrawRecordsOf(const RenderContext* context) {
  return context ? context->GetDrawRecords() : nullptr;
}
// Who gives the default material-list entry in the frame a clock names:
// the view services of its renderer (null without one).
inline DefaultMaterialSource* DefaultsOf(const FrameClock& frame) {
  return frame.context ? frame.context->GetViewServices() : nullptr;
}

// The self-animating visuals the context's renderer advances; null without
// a context or its view services.
VisualTickList* TickListOf(const RenderContext* context);
// A global define mask of the context's shader system (0 without a context).
inline uint64_t GlobalDefine(const RenderContext* context, uint32_t index) {
  return context ? context->GlobalDefine(index) : 0;
}

}  // namespace zev
