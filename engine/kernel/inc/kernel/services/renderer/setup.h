#pragma once
// The renderer's services in the role of start-up, configuration and shutdown
// of the renderer, the settings scripts change and a world's render settings.
// Reached through the renderer's services, bound under
// "renderer::ServicesInterface": binding fills this role's pointer when the
// bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/renderer/types.h"

namespace renderer {

class SetupInterface {
 public:
  virtual ~SetupInterface() = default;

  // RendererStartup and RendererShutdown.
  virtual void Startup() = 0;
  virtual void Shutdown() = 0;
  // RendererInit (window, 0, 1); false when the display surface cannot be
  // created.
  virtual bool Init(win32::HWND window, uint32_t zero, uint32_t ownThread) = 0;
  // RendererRegistry::Flush and ::SetTextureBudget.
  virtual void FlushRegistry() = 0;
  // The texture registry's update: registered textures without a device
  // texture get their pixel data through the preloader and are uploaded.
  // It touches the device: main thread (under the frame mutex) only, never
  // the loading thread.
  virtual void UpdateTextures() = 0;
  // Makes the touch-point overlay the renderer updates and draws each
  // frame (the world asks when it takes the window).
  virtual void CreateTouchPointOverlay() = 0;
  virtual void SetTextureBudget(int32_t bytes, int32_t zero) = 0;
  // Renderer_SetWhiteAmbient.
  virtual void SetWhiteAmbient(int32_t on) = 0;
  // Shadow maps of twice the size in each direction (the
  // "hiresshadowbuffer" option); absent renderers ignore it.
  virtual void SetHighResShadows(int32_t on) = 0;
  // The field of view (radians) that new views take.
  virtual void SetDefaultFieldOfView(float radians) = 0;
  // The axis the cameras' fields of view measure: 1 vertical (the
  // default), 0 horizontal. The world sets it once the configuration is
  // read.
  virtual void SetVerticalFieldOfView(uint32_t vertical) = 0;
  // The render path the start-up options chose (1 forward, 0 deferred, 2
  // light pre-pass); materials read it as they are loaded, so it is set
  // before the first world loads.
  virtual void SetRenderPath(int32_t path) = 0;
  // vip::Manager::Update.
  virtual void UpdateVideoManager() = 0;

  // ---- a world's render settings. Without a renderer none is made, and a
  // world file cannot be read.
  // A record at the standard values; null when none can be made.
  virtual RenderSettings* CreateRenderSettings() = 0;
  // Reads a stored record at the reader's position; *version receives its
  // version. False when the record is damaged or ends early (it is then at
  // its standard values); nothing is read past the end of the stream.
  virtual bool LoadRenderSettings(RenderSettings* settings, StreamReader& reader, uint32_t* version) = 0;
  // Gives back a record made by CreateRenderSettings (null is ignored).
  virtual void ReleaseRenderSettings(RenderSettings* settings) = 0;

  // ---- settings scripts change, read by the renderer from its next frame.
  // Every level-of-detail choice steps this many levels coarser.
  virtual void SetLodOffset(uint8_t offset) = 0;
  // The screen-ratio kind (0 the full surface, 1 4:3, 2 2.4, 3 16:9, 4
  // 16:10, 5 5:4, 6 1:1, 7 3:2).
  virtual void SetScreenRatioKind(int32_t kind) = 0;
  virtual int32_t GetScreenRatioKind() = 0;

  // While on, the whole back buffer is cleared to the colour once a frame.
  virtual void SetClearUncoveredScreen(bool on, uint32_t colour) = 0;
};
extern com::InterfacePointer<SetupInterface> g_pSetup;

}  // namespace renderer
