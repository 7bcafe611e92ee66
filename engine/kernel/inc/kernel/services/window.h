#pragma once
// Services of the game window that the platform objects below the
// application shell call (the Steam platform object, the mouse). The shell
// implements them as "app::WindowServices" and binds them with the other
// services (kernel/app/services.h); null while absent: no window.
#include <cstdint>

#include "kernel/com/registry.h"

namespace app {

class WindowInterface : public com::Component {
 public:
  // The game window exists and is the active window.
  virtual bool IsGameWindowActive() = 0;
  // Posts a close request to the game window.
  virtual void PostCloseToGameWindow() = 0;
  // Outer and client sizes of the active window; false without one.
  virtual bool GetActiveWindowSizes(int32_t* windowWidth, int32_t* windowHeight, int32_t* clientWidth,
                                    int32_t* clientHeight) = 0;
};
extern com::InterfacePointer<WindowInterface> g_pWindowServices;

}  // namespace app
