// The main loop: window messages, the mouse's window rectangle, the engine
// frame, the frame limit and the quit protocol.
#include "kernel/app/mainloop.h"

#include "kernel/app/log.h"
#include "kernel/app/options.h"
#include "kernel/app/quitflag.h"
#include "kernel/app/window.h"
#include "kernel/platform/mousestate.h"
#include "kernel/platform/steamplatform.h"
#include "kernel/services/renderer.h"
#include "kernel/services/storage.h"
#include "kernel/services/world.h"

namespace {

bool IsSaveBusy() {
  savegame::SaveInterface* save = savegame::g_pSaveInterface.Get();
  return save != nullptr && save->IsBusy();
}

}  // namespace

void APP_MainLoop() {
  // Never sleeps and never waits for messages: vertical sync and the
  // frame's own waits bound the rate.
  for (uint32_t pass = 1;; ++pass) {
    win32::MSG message;
    while (win32::PeekMessageA(&message, nullptr, 0, 0, win32::PM_REMOVE)) {
      win32::TranslateMessage(&message);
      win32::DispatchMessageA(&message);
    }

    // The window is gone once closed; the mouse keeps its last rectangle.
    win32::RECT rect;
    if (win32::GetWindowRect(APP_GetWindow(), &rect)) INP_SetMouseWindowRect(rect.left, rect.top, rect.right, rect.bottom);

    // The capture switch: the image this frame presents goes to a file.
    if (static_cast<int32_t>(pass) == app::g_Options.m_CaptureFrame) {
      const char* file = app::g_Options.m_CaptureFile[0] ? app::g_Options.m_CaptureFile : "capture.png";
      renderer::ServicesInterface* r = renderer::g_pServices.Get();
      if (!r || !r->CaptureFrameToFile(file)) APP_Log("Frame %u could not be captured: no renderer", pass);
    }

    if (world::WorldManagerInterface* w = world::g_pWorldManager.Get()) w->UpdateFrame();

    const int32_t limit = app::g_Options.m_FrameLimit;
    if (limit != -1 && static_cast<int32_t>(pass) >= limit) {
      if (g_pSteamPlatform)
        g_pSteamPlatform->RequestClose();
      else
        win32::PostMessageA(APP_GetWindow(), win32::WM_CLOSE, 0, 0);
    }

    if (APP_IsQuitRequested() && !IsSaveBusy()) break;
    APP_LatchQuitRequest();
  }
  APP_Shutdown();
}
