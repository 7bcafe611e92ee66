#include "core/frame/rendererservices.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "kernel/services/binkplayer.h"
#include "core/base/internalresources.h"
#include "core/frame/framepipeline.h"
#include "core/frame/movieprojector.h"
#include "core/frame/plyxhostrenderer.h"
#include "core/base/plyxvertexpool.h"
#include "core/frame/renderer.h"
#include "core/frame/renderer2d.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/servicehandles.h"
#include "core/frame/viewpoint.h"
#include "visuals/visualinstance.h"
#include "core/base/viewport.h"
#include "core/frame/visibilitymanager.h"
#include "kernel/app/log.h"
#include "lighting/rendersettings.h"
#include "lighting/texturesource.h"
#include "core/base/texture.h"
#include "materials/textureregistry.h"
#include "visuals/rendersources.h"

namespace zev {

com::ClassDescriptor g_RendererServicesDescriptor = com::MakeDescriptor<RendererServices>("renderer::Services");

com::ClassDescriptor* RendererServices::GetClassDescriptor() const { return &g_RendererServicesDescriptor; }

void RendererServices::Startup() {
  mp_Renderer = RendererStartup(mb_HighResShadows.load(), ms32_ScreenRatioKind.load());
  mb_Started = mp_Renderer != nullptr;
  if (!mp_Renderer) return;
  mp_Renderer->SetScreenText(&m_ScreenText);
  // The game's renderer draws particles with a particle system of its own.
  mp_Renderer->MakeParticles();
}

void RendererServices::Shutdown() {
  RendererShutdown(mp_Renderer);
  mp_Renderer = nullptr;
  mb_Started = false;
}

bool RendererServices::Init(win32::HWND window, uint32_t zero, uint32_t ownThread) {
  return RendererAttachWindow(mp_Renderer, window, zero, ownThread ? 1 : 0) != 0;
}

void RendererServices::FlushRegistry() { RendererFlushTextureRegistry(mp_Renderer); }

void RendererServices::UpdateTextures() {
  if (TextureRegistry* registry = mp_Renderer ? mp_Renderer->GetContext().GetTextureRegistry() : nullptr)
    registry->Update();
}

void RendererServices::SetTextureBudget(int32_t bytes, int32_t zero) { RendererSetTextureBudget(mp_Renderer, bytes, zero); }

void RendererServices::SetWhiteAmbient(int32_t on) { Renderer::SetWhiteAmbient(on != 0); }
void RendererServices::SetRenderPath(int32_t path) {
  Renderer* renderer = mp_Renderer;
  if (!renderer) return;
  // There is no light pre-pass renderer: that choice keeps the deferred
  // path, and says so.
  if (path == 2) APP_Log("Renderer: no light pre-pass path, the deferred path draws");
  RendererSettings settings = renderer->GetSettings();
  const uint32_t forward = path == 1 ? 1 : 0;
  // The forward path draws without the light-parameter and albedo targets.
  settings.mu32_RenderPath = settings.mu32_LightingMode = forward;
  renderer->SetSettings(settings);
}

void RendererServices::SetHighResShadows(int32_t on) {
  mb_HighResShadows.store(on != 0);
  if (Renderer* renderer = mp_Renderer) renderer->SetHighResShadows(on != 0);
}

void RendererServices::UpdateVideoManager() { RendererUpdateVideoManager(mp_Renderer); }

void RendererServices::UpdateBinkPlayer() {
  if (bink::BinkPlayerInterface* player = bink::g_pBinkPlayer.Get()) player->Update();
}

void RendererServices::SetDefaultFieldOfView(float radians) { renderer::CameraMatrix::SetDefaultFieldOfView(radians); }

void RendererServices::SetVerticalFieldOfView(uint32_t vertical) { g_VerticalFieldOfView = vertical != 0 ? 1 : 0; }

void RendererServices::SetLodOffset(uint8_t offset) {
  if (Renderer* renderer = mp_Renderer) renderer->SetLodOffset(offset);
}

void RendererServices::SetScreenRatioKind(int32_t kind) {
  ms32_ScreenRatioKind.store(kind);
  if (Renderer* renderer = mp_Renderer) renderer->SetScreenRatioKind(kind);
}
int32_t RendererServices::GetScreenRatioKind() {
  const Renderer* renderer = mp_Renderer;
  return renderer ? renderer->GetScreenRatioKind() : ms32_ScreenRatioKind.load();
}

void RendererServices::GetRenderSurfaceSize(uint32_t* width, uint32_t* height) {
  *width = *height = 0;
  // Not the size of the view the render thread may be drawing meanwhile
  // (a viewpoint's target): the screen's.
  if (const Renderer* renderer = mp_Renderer) renderer->GetOutputSize(width, height);
}

zev::PlyxHost* RendererServices::GetPlyxHost() {
  // The host of the renderer these services started, made with its frame
  // pipeline.
  const zev::FramePipeline* pipeline = mp_Renderer ? mp_Renderer->GetFramePipeline() : nullptr;
  return pipeline ? pipeline->mp_PlyxHost : nullptr;
}

renderer::RendererHandle* RendererServices::GetRendererHandle() { return RendererHandleOf(mp_Renderer); }

uint32_t RendererServices::GetFrameCounter() {
  const Renderer* renderer = mp_Renderer;
  if (!renderer) return 0;
  // The thread that renders reads the counter it raises; with a render
  // thread, every other thread reads the copy the last hand-over took.
  const bool rendersHere = renderer->GetThreadingMode() != 1 || Renderer::IsRenderThread();
  return rendersHere ? renderer->GetFrameCounter() : renderer->GetHandedFrameCounter();
}

bool RendererServices::PostRenderCommand(const DeferredCall* record) {
  Renderer* renderer = mp_Renderer;
  return renderer && renderer->PushCommand(record);
}

bool RendererServices::PostWorkerRenderCommand(const DeferredCall* record) {
  Renderer* renderer = mp_Renderer;
  return renderer && renderer->PushWorkerCommand(record);
}

void RendererServices::ReleaseRenderTarget(Texture** holder) {
  Renderer* renderer = mp_Renderer;
  RenderTargetManager* targets = renderer ? renderer->GetTargetManager() : nullptr;
  if (targets)
    targets->Release(holder);
  else if (holder)
    *holder = nullptr;
}

void RendererServices::StopSharingRenderTarget(Texture* texture) { StopSharingMovieTarget(texture); }

bool RendererServices::IsTextureReady(const Texture* texture) { return texture && texture->m_gfxTexture; }

void RendererServices::RegisterTexture(Texture* texture) {
  if (texture && texture->m_registrySlot == TextureRegistry::kNoSlot) zev::RegisterTexture(Textures(), texture);
}

bool RendererServices::GetTextureSize(const Texture* texture, uint32_t* width, uint32_t* height) {
  if (!texture) return false;
  *width = texture->m_width;
  *height = texture->m_height;
  return true;
}

PlyxVertexPool* RendererServices::CreatePlyxVertexPool() { return new (std::nothrow) PlyxVertexPool; }

void RendererServices::DestroyPlyxVertexPool(PlyxVertexPool* pool) { delete pool; }

namespace {

// The engine holds a movie projector as an opaque handle.
MovieProjector* ProjectorOf(renderer::MovieProjectorHandle* handle) {
  return reinterpret_cast<MovieProjector*>(handle);
}

}  // namespace

renderer::MovieProjectorHandle* RendererServices::CreateMovieProjector(MovieSurfaceSink* sink) {
  auto* projector = new (std::nothrow) MovieProjector(sink, *this);
  if (projector && !projector->m_Projector.GetPanelInstance()) {
    delete projector;
    return nullptr;
  }
  return reinterpret_cast<renderer::MovieProjectorHandle*>(projector);
}

void RendererServices::DestroyMovieProjector(renderer::MovieProjectorHandle* projector) {
  MovieProjector* made = ProjectorOf(projector);
  if (!made) return;
  // Out of the scene before its instance goes.
  UnregisterVisualInstance(InstanceHandleOf(made->m_Projector.GetPanelInstance()));
  delete made;
}

void RendererServices::SetMovieProjectorSurface(renderer::MovieProjectorHandle* projector, uint32_t word,
                                                uint32_t visualKey, float width, float height) {
  if (MovieProjector* made = ProjectorOf(projector)) made->SetSurface(word, visualKey, width, height);
}

renderer::InstanceHandle* RendererServices::GetMovieProjectorInstance(renderer::MovieProjectorHandle* projector) {
  MovieProjector* made = ProjectorOf(projector);
  return made ? InstanceHandleOf(made->m_Projector.GetPanelInstance()) : nullptr;
}

void RendererServices::SetMovieProjectorBackground(renderer::MovieProjectorHandle* projector, bool on) {
  if (MovieProjector* made = ProjectorOf(projector)) made->SetBackground(on);
}

Texture* RendererServices::CreateTextureFromPixels(const uint32_t* pixels, uint32_t width, uint32_t height) {
  // Without a device there is nothing to upload to.
  return mp_Renderer && mp_Renderer->GetDevice() ? CreateTexelTexture(mp_Renderer->GetDevice(), pixels, width, height) : nullptr;
}

void RendererServices::SetClearUncoveredScreen(bool on, uint32_t colour) {
  if (Renderer* renderer = mp_Renderer) renderer->SetClearEachFrame(on ? 1 : 0, colour);
}

bool RendererServices::CaptureFrameToFile(const char* path) {
  Renderer* r = mp_Renderer;
  return r && r->GetFileCapture().Request(r, path);
}

void RendererServices::NewFrame() {
  DeliverPhotoCapture();
  m_GlobalZones.Reset();
  if (Renderer* r = mp_Renderer) r->NewFrame();
}

float RendererServices::WaitRender() {
  Renderer* r = mp_Renderer;
  return r ? r->WaitRender() : 0.0f;
}

void RendererServices::SetCommandList(uint32_t index) {
  if (Renderer* r = mp_Renderer) r->SetCommandList(index);
}

bool RendererServices::QueueView(const renderer::RenderView& view) {
  Renderer* r = mp_Renderer;
  return r && r->QueueView(view);
}

void RendererServices::ApplyViewport(renderer::RenderView& view, const float fractions[4]) {
  if (mp_Renderer && fractions) mp_Renderer->GetViewportState().ApplyFractions(view.m_Viewport, fractions);
}

void RendererServices::SetCurrentViewIndex(uint32_t index) {
  if (Renderer* r = mp_Renderer) r->SetSubmittedView(index);
}

// ---- viewpoints

namespace {

// The engine holds a viewpoint as an opaque handle.
Viewpoint* ViewpointOf(renderer::ViewpointHandle* handle) { return reinterpret_cast<Viewpoint*>(handle); }

// Only a texture whose source is a viewpoint's shows one: any other has a
// device texture of its own, which attaching a target would lose.
bool ShowsAViewpoint(const Texture* texture) {
  return texture->m_generator && texture->m_generator->kind == kSourceViewPoint;
}

}  // namespace

renderer::ViewpointHandle* RendererServices::CreateViewpoint() {
  if (!mp_Renderer) return nullptr;
  return reinterpret_cast<renderer::ViewpointHandle*>(new (std::nothrow) Viewpoint());
}

void RendererServices::DestroyViewpoint(renderer::ViewpointHandle* handle) {
  Viewpoint* viewpoint = ViewpointOf(handle);
  if (!viewpoint) return;
  // Under the frame mutex: a frame being drawn holds the viewpoint until
  // it ends, and a view still waiting for it draws nothing afterwards.
  Renderer* r = mp_Renderer;
  if (r) {
    r->Lock();
    r->ForgetViewpoint(viewpoint);
  }
  viewpoint->ReleaseTarget(r);
  viewpoint->mp_Outside = nullptr;
  if (r) r->Unlock();
  delete viewpoint;
}

bool RendererServices::QueueViewpointView(const renderer::RenderView& view, const renderer::ViewpointFrame& frame) {
  Renderer* r = mp_Renderer;
  Viewpoint* viewpoint = ViewpointOf(frame.mp_Viewpoint);
  if (!r || !viewpoint) return false;
  if (frame.mp_Texture && !ShowsAViewpoint(frame.mp_Texture)) return false;
  r->Lock();
  // A texture the viewpoint no longer draws for stops showing its target.
  if (viewpoint->mp_Outside != frame.mp_Texture) {
    if (viewpoint->mp_Outside) viewpoint->mp_Outside->ReleaseDeviceTexture();
    viewpoint->mp_Outside = frame.mp_Texture;
  }
  viewpoint->mu32_Flags = frame.mu32_Flags;
  viewpoint->mu32_Mode = frame.mu32_Mode;
  viewpoint->mu32_Width = frame.mu32_Width;
  viewpoint->mu32_Height = frame.mu32_Height;
  viewpoint->SetList(frame);
  // The view covers the whole target, with its camera's projection made
  // for the target's size.
  renderer::RenderView onTarget = view;
  if (frame.mu32_Width && frame.mu32_Height)
    ViewportSetFromFractions(onTarget.m_Viewport, 0.0f, 0.0f, 1.0f, 1.0f, frame.mu32_Width, frame.mu32_Height);
  const bool queued = r->QueueViewpointView(onTarget, viewpoint);
  r->Unlock();
  return queued;
}

// With a render thread of its own the renderer draws on that thread, which
// runs no world code, so a caller is never inside a view (and the state
// word is not its to read); otherwise frames are drawn on the calling
// thread and its state word answers.
bool RendererServices::IsRenderingCubeFace() {
  Renderer* r = mp_Renderer;
  return r && r->GetThreadingMode() != 1 && (r->GetState() & Renderer::kStateCubeFace) != 0;
}

uint32_t RendererServices::Render(uint32_t windowIndex, uint32_t offscreen) {
  Renderer* r = mp_Renderer;
  return r ? r->Render(windowIndex, offscreen) : 0;
}

void RendererServices::Lock() {
  if (Renderer* r = mp_Renderer) r->Lock();
}

void RendererServices::Unlock() {
  if (Renderer* r = mp_Renderer) r->Unlock();
}

void RendererServices::SetScreenImage(Texture* texture, float x, float y, float width, float height,
                                      uint32_t colour) {
  Renderer* r = mp_Renderer;
  Renderer2D* images = r ? r->Get2D() : nullptr;
  if (!images || !texture) return;
  const float position[3] = {x, y, 0.0f};
  const float farCorner[3] = {x + width, y + height, 0.0f};
  images->SetImage(position, farCorner, texture, colour, 1u);
}

void RendererServices::RemoveScreenImages(const Texture* texture) {
  Renderer* r = mp_Renderer;
  if (Renderer2D* images = r ? r->Get2D() : nullptr) images->RemoveImages(texture);
}

void RendererServices::ClearScreenImages() {
  Renderer* r = mp_Renderer;
  if (Renderer2D* images = r ? r->Get2D() : nullptr) images->ClearImages();
}

bool RendererServices::IsLockedByCurrentThread() {
  Renderer* r = mp_Renderer;
  return r && r->IsLockedByCurrentThread();
}

void RendererServices::ApplyPending() {
  if (Zev_VisibilityManager* manager = VisibilityOf(mp_Renderer)) manager->ApplyPending();
}

uint32_t RendererServices::IsThreaded() {
  Renderer* r = mp_Renderer;
  return r && r->GetThreadingMode() == 1 ? 1u : 0u;
}

RendererServices::RendererServices(Renderer* renderer) : mp_Renderer(renderer) {
  std::memset(mau8_SectorActive, 1, sizeof(mau8_SectorActive));
}

RendererServices::~RendererServices() {
  // A renderer given to the services may be gone already; the one they
  // started outlives them only when someone else shuts it down.
  if (mb_Started && mp_Renderer->GetContext().GetScreenText() == &m_ScreenText) mp_Renderer->SetScreenText(nullptr);
  m_ScreenText.Shutdown();
}

void RendererServices::SetSectorTable(const uint8_t* active256) {
  if (active256) std::memcpy(mau8_SectorActive, active256, sizeof(mau8_SectorActive));
}

uint32_t RendererServices::IsSectorActive(uint32_t sector) {
  return sector < sizeof(mau8_SectorActive) ? mau8_SectorActive[sector] : 0u;
}

RenderSettings* RendererServices::CreateRenderSettings() { return new (std::nothrow) RenderSettings(); }

bool RendererServices::LoadRenderSettings(RenderSettings* settings, StreamReader& reader, uint32_t* version) {
  return settings && settings->Load(reader, version, Textures());
}

void RendererServices::ReleaseRenderSettings(RenderSettings* settings) { delete settings; }

void RendererServices::CreateTouchPointOverlay() {
  if (Renderer* renderer = mp_Renderer) renderer->CreateTouchPointOverlay();
}

RenderContext* RendererServices::Context() const { return mp_Renderer ? &mp_Renderer->GetContext() : nullptr; }

TextureSourceInterface* RendererServices::Textures() const {
  return GeometryBuildTarget::TexturesOf(mp_Renderer ? mp_Renderer->GetContext().GetBuildTarget() : nullptr);
}

}  // namespace zev
