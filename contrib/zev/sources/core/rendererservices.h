#pragma once
// The renderer's side of the kernel's "renderer::Services": start-up on the
// window, shutdown, the engine frame's entries and the render settings of
// the world files (which need no renderer instance), bound by the
// application shell under the name "renderer::Services".
#include "kernel/services/renderer.h"

namespace zev {

class RendererServices final : public renderer::ServicesInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;

  void Startup() override;
  void Shutdown() override;
  // Threading mode 1 when ownThread is set, else 0.
  bool Init(win32::HWND window, uint32_t zero, uint32_t ownThread) override;
  void FlushRegistry() override;
  void SetTextureBudget(int32_t bytes, int32_t zero) override;
  void SetWhiteAmbient(int32_t on) override;
  void SetDefaultFieldOfView(float radians) override;
  void UpdateVideoManager() override;

  void NewFrame() override;
  float WaitRender() override;
  void SetCommandList(uint32_t index) override;
  bool QueueView(const renderer::RenderView& view) override;
  uint32_t Render(uint32_t windowIndex, uint32_t offscreen) override;
  void Lock() override;
  void Unlock() override;
  bool IsLockedByCurrentThread() override;
  // The visibility manager's queued changes.
  void ApplyPending() override;
  // Mode 1 (own render thread) of the renderer that exists.
  uint32_t IsThreaded() override;

  RenderSettings* CreateRenderSettings() override;
  bool LoadRenderSettings(RenderSettings* settings, StreamReader& reader, uint32_t* version) override;
  void ReleaseRenderSettings(RenderSettings* settings) override;
};

extern com::ClassDescriptor g_RendererServicesDescriptor;

}  // namespace zev
