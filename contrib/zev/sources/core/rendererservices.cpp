/*
 * Carries calls made through the kernel's service interface over to the renderer, the texture
 * registry, the viewport state and the visibility manager. Most entries look up the one renderer
 * instance at each call and fall back to doing nothing, or to false or zero, while there is none.
 * Attaching a window, rendering and waiting are thus plain forwards, and the objects behind them
 * hold the state. The sector table is the exception, being kept in this object, and render
 * settings are made, loaded and deleted without a renderer.
 */
#include "core/rendererservices.h"

#include <cstring>
#include <new>

#include "core/renderer.h"
#include "core/viewport.h"
#include "core/visibilitymanager.h"
#include "lighting/rendersettings.h"
#include "materials/textureregistry.h"

namespace zev {

com::ClassDescriptor g_RendererServicesDescriptor = com::MakeDescriptor<RendererServices>("renderer::Services");

com::ClassDescriptor* RendererServices::GetClassDescriptor() const { return &g_RendererServicesDescriptor; }

void RendererServices::Startup() { RendererStartup(); }

void RendererServices::Shutdown() { RendererShutdown(); }

bool RendererServices::Init(win32::HWND window, uint32_t zero, uint32_t ownThread) {
  // Any nonzero ownThread becomes exactly 1, the mode value that IsThreaded and
  // IsRenderingCubeFace compare with.
  return RendererAttachWindow(window, zero, ownThread ? 1 : 0) != 0;
}

void RendererServices::FlushRegistry() { RendererFlushTextureRegistry(); }

void RendererServices::UpdateTextures() {
  if (g_pTextureRegistry) g_pTextureRegistry->Update();
}

void RendererServices::SetTextureBudget(int32_t bytes, int32_t zero) { RendererSetTextureBudget(bytes, zero); }

void RendererServices::SetWhiteAmbient(int32_t on) { Renderer::SetWhiteAmbient(on != 0); }

void RendererServices::UpdateVideoManager() { RendererUpdateVideoManager(); }

void RendererServices::SetDefaultFieldOfView(float radians) { renderer::CameraMatrix::SetDefaultFieldOfView(radians); }

void RendererServices::NewFrame() {
  if (Renderer* r = Renderer::s_pInstance) r->NewFrame();
}

float RendererServices::WaitRender() {
  Renderer* r = Renderer::s_pInstance;
  // Without a renderer there is nothing to wait for, so the time is zero.
  return r ? r->WaitRender() : 0.0f;
}

void RendererServices::SetCommandList(uint32_t index) {
  if (Renderer* r = Renderer::s_pInstance) r->SetCommandList(index);
}

bool RendererServices::QueueView(const renderer::RenderView& view) {
  Renderer* r = Renderer::s_pInstance;
  return r && r->QueueView(view);
}

void RendererServices::ApplyViewport(renderer::RenderView& view, const float fractions[4]) {
  // Only the view's viewport is changed, and it stays as it was when the viewport state or the
  // fractions are missing.
  if (g_pViewportState && fractions) g_pViewportState->ApplyFractions(view.m_Viewport, fractions);
}

void RendererServices::SetCurrentViewIndex(uint32_t index) {
  if (Renderer* r = Renderer::s_pInstance) r->SetSubmittedView(index);
}

// With a render thread of its own the renderer draws on that thread, which
// runs no world code, so a caller is never inside a view (and the state
// word is not its to read); otherwise frames are drawn on the calling
// thread and its state word answers.
bool RendererServices::IsRenderingCubeFace() {
  Renderer* r = Renderer::s_pInstance;
  return r && r->GetThreadingMode() != 1 && (r->mu32_State & Renderer::kStateCubeFace) != 0;
}

uint32_t RendererServices::Render(uint32_t windowIndex, uint32_t offscreen) {
  Renderer* r = Renderer::s_pInstance;
  return r ? r->Render(windowIndex, offscreen) : 0;
}

void RendererServices::Lock() {
  if (Renderer* r = Renderer::s_pInstance) r->Lock();
}

void RendererServices::Unlock() {
  if (Renderer* r = Renderer::s_pInstance) r->Unlock();
}

bool RendererServices::IsLockedByCurrentThread() {
  Renderer* r = Renderer::s_pInstance;
  return r && r->IsLockedByCurrentThread();
}

void RendererServices::ApplyPending() {
  if (Zev_VisibilityManager* manager = GetVisibilityManager()) manager->ApplyPending();
}

uint32_t RendererServices::IsThreaded() {
  Renderer* r = Renderer::s_pInstance;
  return r && r->GetThreadingMode() == 1 ? 1u : 0u;
}

// Every sector counts as active until SetSectorTable brings a real table.
RendererServices::RendererServices() { std::memset(mau8_SectorActive, 1, sizeof(mau8_SectorActive)); }

void RendererServices::SetSectorTable(const uint8_t* active256) {
  // The caller's array must hold at least as many bytes as the member table, since the copy takes
  // its full size. A null table keeps the earlier one.
  if (active256) std::memcpy(mau8_SectorActive, active256, sizeof(mau8_SectorActive));
}

uint32_t RendererServices::IsSectorActive(uint32_t sector) {
  // A sector past the end of the table answers 0, inactive, even before a table has been set.
  return sector < sizeof(mau8_SectorActive) ? mau8_SectorActive[sector] : 0u;
}

// Gives null when memory runs out; the result goes back through ReleaseRenderSettings, whose
// delete matches this new.
RenderSettings* RendererServices::CreateRenderSettings() { return new (std::nothrow) RenderSettings(); }

bool RendererServices::LoadRenderSettings(RenderSettings* settings, StreamReader& reader, uint32_t* version) {
  // The null test comes first, so a failed creation can be passed straight in and the reader is
  // not touched.
  return settings && settings->Load(reader, version);
}

void RendererServices::ReleaseRenderSettings(RenderSettings* settings) { delete settings; }

}  // namespace zev
