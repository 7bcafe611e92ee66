// Faults of the X window system: Xlib's default handlers print the error
// and end the process, in the middle of a frame and with every thread still
// running. Here an error is noted (the window it names is lost when it says
// the window is gone), and a lost connection marks every window lost and
// leaves the connection dead rather than ending the process. Xlib is the
// copy SDL loaded; its functions are looked up there.
#include "x11faults.h"

#include <SDL_syswm.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#endif

namespace win32::detail {

#if defined(SDL_VIDEO_DRIVER_X11)

namespace {

using SetErrorHandlerFunction = XErrorHandler (*)(XErrorHandler);
using SetIOErrorHandlerFunction = XIOErrorHandler (*)(XIOErrorHandler);
using SetIOErrorExitHandlerFunction = void (*)(Display*, XIOErrorExitHandler, void*);
using SyncFunction = int (*)(Display*, Bool);

// X windows reported destroyed, most recent last (0: a free slot). A
// process has few windows; the oldest notes make room for new ones.
constexpr uint32_t kLostSlots = 16;
std::atomic<unsigned long> gLost[kLostSlots];
std::atomic<uint32_t> gLostNext{0};
std::atomic<bool> gDisplayLost{false};
std::atomic<uint32_t> gFaults{0};
std::atomic<bool> gErrorTold{false};

std::mutex gWatchLock;
bool gErrorHandlerSet = false;  // under gWatchLock
Display* gWatchedDisplays[4] = {};  // under gWatchLock
SyncFunction gSync = nullptr;  // under gWatchLock

void NoteLost(unsigned long window) {
  if (window == 0) return;
  for (const auto& slot : gLost) {
    if (slot.load() == window) return;
  }
  gLost[gLostNext.fetch_add(1) % kLostSlots].store(window);
  gFaults.fetch_add(1);
}

// Called by Xlib inside the request that failed: no Xlib call here.
int OnError(Display*, XErrorEvent* error) {
  // A request on a window that no longer exists, or on its drawable.
  if (error->error_code == BadWindow || error->error_code == BadDrawable) NoteLost(error->resourceid);
  if (!gErrorTold.exchange(true)) {
    std::fprintf(stderr,
                 "win32: the X server refused a request (error %u, request %u.%u, resource 0x%lx); "
                 "a window it names as gone is closed\n",
                 static_cast<unsigned>(error->error_code), static_cast<unsigned>(error->request_code),
                 static_cast<unsigned>(error->minor_code), error->resourceid);
  }
  return 0;
}

void NoteDisplayLost() {
  if (!gDisplayLost.exchange(true)) {
    std::fprintf(stderr, "win32: the connection to the X server is lost; the windows on it are closed\n");
    gFaults.fetch_add(1);
  }
}

int OnConnectionLost(Display*) {
  NoteDisplayLost();
  return 0;
}

// Xlib ends the process when this returns from a lost connection unless
// the connection has an exit handler: it marks the connection dead and
// every later request on it does nothing.
void OnConnectionExit(Display*, void*) { NoteDisplayLost(); }

template <class Function>
Function XlibFunction(void* xlib, const char* name) {
  return xlib ? reinterpret_cast<Function>(dlsym(xlib, name)) : nullptr;
}

}  // namespace

void WatchWindowSystem(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  std::lock_guard<std::mutex> lock(gWatchLock);
  for (Display* watched : gWatchedDisplays) {
    if (watched == display) return;
  }
  // The copy SDL loaded (never a second one).
  void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!gErrorHandlerSet) {
    const auto setError = XlibFunction<SetErrorHandlerFunction>(xlib, "XSetErrorHandler");
    const auto setIOError = XlibFunction<SetIOErrorHandlerFunction>(xlib, "XSetIOErrorHandler");
    if (setError) setError(&OnError);
    if (setIOError) setIOError(&OnConnectionLost);
    gErrorHandlerSet = setError != nullptr;
    // Destroyed windows are told as window system events.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  }
  // (Xlib before 1.7 has no exit handler: a lost connection still ends the
  // process there.)
  if (const auto setExit = XlibFunction<SetIOErrorExitHandlerFunction>(xlib, "XSetIOErrorExitHandler"))
    setExit(display, &OnConnectionExit, nullptr);
  for (Display*& slot : gWatchedDisplays) {
    if (slot == nullptr) {
      slot = display;
      break;
    }
  }
  gSync = XlibFunction<SyncFunction>(xlib, "XSync");
  if (xlib) dlclose(xlib);
}

void SettleWindowSystem() {
  std::lock_guard<std::mutex> lock(gWatchLock);
  for (Display*& display : gWatchedDisplays) {
    // (A lost connection answers at once.)
    if (display && gSync) gSync(display, False);
    display = nullptr;
  }
}

void NoteWindowSystemEvent(const SDL_SysWMmsg& message) {
  if (message.subsystem == SDL_SYSWM_X11 && message.msg.x11.event.type == DestroyNotify)
    NoteLost(message.msg.x11.event.xdestroywindow.window);
}

uint32_t WindowSystemFaults() { return gFaults.load(); }

bool IsWindowSystemLost() { return gDisplayLost.load(); }

bool IsWindowSystemWindowLost(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  if (gDisplayLost.load()) return true;
  for (const auto& slot : gLost) {
    if (slot.load() == info.info.x11.window) return true;
  }
  return false;
}

#else

void WatchWindowSystem(SDL_Window*) {}
void NoteWindowSystemEvent(const SDL_SysWMmsg&) {}
void SettleWindowSystem() {}
uint32_t WindowSystemFaults() { return 0; }
bool IsWindowSystemLost() { return false; }
bool IsWindowSystemWindowLost(SDL_Window*) { return false; }

#endif

}  // namespace win32::detail
