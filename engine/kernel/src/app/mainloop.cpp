// The main loop: window messages, the mouse's window rectangle, the engine
// frame, the frame limit and the quit protocol.
#include "kernel/app/mainloop.h"

#include <cstdio>

#include "kernel/app/log.h"
#include "kernel/app/options.h"
#include "kernel/app/quitflag.h"
#include "kernel/app/window.h"
#include "kernel/platform/mousestate.h"
#include "kernel/platform/steamplatform.h"
#include "kernel/services/renderer/frame.h"
#include "kernel/services/storage.h"
#include "kernel/services/world/frame.h"
#include "kernel/time/timer.h"

namespace {

bool IsSaveBusy() {
  savegame::SaveInterface* save = savegame::g_pSaveInterface.Get();
  return save != nullptr && save->IsBusy();
}

// Says how many frames ran and how many a second of game time since the
// last line, every m_ProgressEvery seconds of game time.
class ProgressLines {
 public:
  void Step(uint32_t pass) {
    const float every = app::g_Options.m_ProgressEvery;
    if (!(every > 0.0f)) return;
    md_Since += TIM_GetFrameStep();
    ++mu32_Frames;
    // Steps that add up to the interval (ten of a tenth of a second) reach
    // it, whatever the rounding of their sum.
    if (md_Since + 1e-4 < every) return;
    std::printf("morvan: %u frames so far, %.1f frames a second\n", pass, mu32_Frames / md_Since);
    std::fflush(stdout);
    // A frame longer than the interval starts it again rather than
    // sending lines in a row.
    md_Since = md_Since - every < every ? md_Since - every : 0.0;
    mu32_Frames = 0;
  }

 private:
  double md_Since = 0.0;
  uint32_t mu32_Frames = 0;
};

void CaptureTo(const char* file, uint32_t pass) {
  renderer::FrameInterface* r = renderer::g_pFrame.Get();
  if (!r || !r->CaptureFrameToFile(file)) APP_Log("Frame %u could not be captured: no renderer", pass);
}

}  // namespace

void APP_MainLoop() {
  ProgressLines progress;
  // The last frame's capture: armed for the frame limit's frame, or, when
  // the window's close comes first (a SIGTERM's, say), for one more frame
  // drawn before the close reaches the window, which it destroys.
  const bool captureLast = app::g_Options.m_CaptureLastFile[0] != 0;
  bool closing = false, lastCaptured = false;
  win32::MSG heldClose{};
  // Never sleeps and never waits for messages: vertical sync and the
  // frame's own waits bound the rate.
  for (uint32_t pass = 1;; ++pass) {
    if (closing && lastCaptured) {
      closing = false;
      win32::DispatchMessageA(&heldClose);
    }
    win32::MSG message;
    while (!closing && win32::PeekMessageA(&message, nullptr, 0, 0, win32::PM_REMOVE)) {
      if (captureLast && !lastCaptured && message.message == win32::WM_CLOSE) {
        heldClose = message;
        closing = true;
        break;
      }
      win32::TranslateMessage(&message);
      win32::DispatchMessageA(&message);
    }

    // The window is gone once closed; the mouse keeps its last rectangle.
    win32::RECT rect;
    if (win32::GetWindowRect(APP_GetWindow(), &rect)) INP_SetMouseWindowRect(rect.left, rect.top, rect.right, rect.bottom);

    const int32_t limit = app::g_Options.m_FrameLimit;
    const bool atLimit = limit != -1 && static_cast<int32_t>(pass) >= limit;
    // The capture switch: the image this frame presents goes to a file.
    if (static_cast<int32_t>(pass) == app::g_Options.m_CaptureFrame)
      CaptureTo(app::g_Options.m_CaptureFile[0] ? app::g_Options.m_CaptureFile : "capture.png", pass);
    if (captureLast && !lastCaptured && (atLimit || closing)) {
      CaptureTo(app::g_Options.m_CaptureLastFile, pass);
      lastCaptured = true;
    }

    if (world::FrameInterface* w = world::g_pFrame.Get()) w->UpdateFrame();
    progress.Step(pass);

    if (atLimit) {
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
