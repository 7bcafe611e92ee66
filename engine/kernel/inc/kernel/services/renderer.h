#pragma once
// Services of the renderer core that start-up, configuration and shutdown
// call. Bound by the application shell from the implementation
// "renderer::Services"; null while absent.
#include <cstdint>

#include "kernel/com/registry.h"
#include "win32/window.h"

namespace renderer {

class ServicesInterface : public com::Component {
 public:
  // RendererStartup and RendererShutdown.
  virtual void Startup() = 0;
  virtual void Shutdown() = 0;
  // RendererInit (window, 0, 1); false when the display surface cannot be
  // created.
  virtual bool Init(win32::HWND window, uint32_t zero, uint32_t ownThread) = 0;
  // RendererRegistry::Flush and ::SetTextureBudget.
  virtual void FlushRegistry() = 0;
  virtual void SetTextureBudget(int32_t bytes, int32_t zero) = 0;
  // Renderer_SetWhiteAmbient.
  virtual void SetWhiteAmbient(int32_t on) = 0;
  // The field of view (radians) that new views take.
  virtual void SetDefaultFieldOfView(float radians) = 0;
  // vip::Manager::Update.
  virtual void UpdateVideoManager() = 0;
};
extern com::InterfacePointer<ServicesInterface> g_pServices;

}  // namespace renderer
