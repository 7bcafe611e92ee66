// The screen side of windows: SDL windows behind the layer's top-level
// windows, their show state, rectangles and titles, the cursor count, the
// translation of SDL's events into window messages, and front requests
// between processes.
#include "nativewindow.h"

#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "internal.h"
#include "win32/input.h"
#include "win32/nativebridge.h"
#include "win32/sharedsection.h"
#include "x11faults.h"

namespace win32 {

namespace detail {

namespace {

// Frame metrics of a fixed-border window with a caption.
constexpr int kFrame = 3;
constexpr int kCaption = 20;
constexpr int kMenu = 20;

// What other processes see of the screen windows: one table per user,
// shared by every process, with a slot per live screen window holding its
// number and a request counter that the owner compares with the count it
// has served. A slot whose owner process has ended is free again.
struct FrontSlot {
  // Zero marks a free slot. Otherwise this is the system id of the window, whose upper bits name
  // the owning process.
  std::atomic<uint32_t> id;
  // Only ever counted up and not reset when the slot changes hands, so a new owner has to start
  // from the value it finds.
  std::atomic<uint32_t> requests;
};
struct FrontTable {
  // When all slots belong to live processes, a new window gets none and front requests cannot
  // reach it; otherwise it works as usual.
  static constexpr uint32_t kSlots = 64;
  FrontSlot slots[kSlots];
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared between processes");

// One record per window, child windows included. Until OnWindowCreated enters it in Natives() only
// the creating thread knows it; after that its fields are read and written under gNativeLock,
// until OnWindowDestroyed takes it out again.
struct NativeWindow : SysObject {
  DWORD style = 0;
  RECT rect{0, 0, 0, 0};  // window rectangle, screen coordinates
  SysString title;
  bool visible = false;
  bool iconic = false;
  DWORD ownerThread = 0;
  DWORD menuOpens = 0;
  // Null for child windows, for windows created off the video thread, and after the window was
  // lost or the screen closed. The record then still answers queries about state, rectangle and
  // title.
  SDL_Window* sdl = nullptr;
  Uint32 sdlId = 0;
  // Zero for windows that are not screen windows; SDL_QUIT handling uses that to tell them apart.
  DWORD systemId = 0;
  FrontSlot* slot = nullptr;
  // The slot's request count up to which this window has been brought to front.
  uint32_t served = 0;
};

// Guards Natives(), Retired() and the records in them. It is not recursive, so code holding it
// must not call ShowWindow, IsIconic or other functions here that take it.
std::mutex gNativeLock;
// Serializes starting and closing the video. CloseScreen takes it before gNativeLock; keep that
// order.
std::mutex gVideoLock;
bool gVideoStartedHere = false;  // under gVideoLock
// Id of the thread that makes the SDL window calls, zero while there is none.
std::atomic<DWORD> gVideoThread{0};
// The cursor shows while this is zero or more.
std::atomic<int> gCursorCount{0};
std::atomic<uint32_t> gSystemCounter{0};
// Alt went down and no other key has followed, so its release opens the menu.
bool gAltAlone = false;  // video thread only

SysMap<HWND, NativeWindow*>& Natives() {
  static Immortal<SysMap<HWND, NativeWindow*>> natives;
  return natives.Get();
}

// SDL windows of destroyed windows, hidden and kept until the window system
// closes (under gNativeLock).
SysVector<SDL_Window*>& Retired() {
  static Immortal<SysVector<SDL_Window*>> retired;
  return retired.Get();
}

NativeWindow* FindLocked(HWND window) {
  auto it = Natives().find(window);
  return it == Natives().end() ? nullptr : it->second;
}

bool OnVideoThread() { return gVideoThread.load() != 0 && gVideoThread.load() == GetCurrentThreadId(); }

// WS_CAPTION is WS_BORDER and WS_DLGFRAME together and the test asks for any common bit, so a
// parentless window with just a plain border counts too.
bool IsScreenWindow(const CREATESTRUCTA& create) {
  return create.hwndParent == nullptr && (static_cast<DWORD>(create.style) & (WS_POPUP | WS_CAPTION)) != 0;
}

bool HasFrame(DWORD style) { return (style & WS_POPUP) == 0 && (style & (WS_BORDER | WS_DLGFRAME)) != 0; }
// Both caption bits are required here: WS_BORDER alone gives a frame without a caption.
bool HasCaption(DWORD style) { return (style & WS_POPUP) == 0 && (style & WS_CAPTION) == WS_CAPTION; }

// The client area in screen coordinates.
RECT ClientOf(const NativeWindow& w) {
  // A captioned window at (100,100)-(500,400) loses 3 on each side and 20 more at the top, which
  // leaves the client area (103,123)-(497,397), 394 by 274.
  RECT r = w.rect;
  if (HasFrame(w.style)) {
    r.left += kFrame;
    r.right -= kFrame;
    r.top += kFrame;
    r.bottom -= kFrame;
  }
  if (HasCaption(w.style)) r.top += kCaption;
  // A window smaller than its frame gets an empty client area instead of a negative one: with a
  // width of 4 the sides would become 3 and 1, and right is set to 3.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// The table is open while a window of this process holds a slot in it (and
// for the length of a front request): it closes when the last slot is given
// back, and at the latest when the window system closes; the last process
// to close it removes its name. Under gFrontLock: the table, its name's
// prefix and the count of slots this process holds.
std::mutex gFrontLock;
FrontTable* gFrontTable = nullptr;
uint32_t gSlotsHeld = 0;

SysString& FrontTablePrefix() {
  static Immortal<SysString> prefix;
  return prefix.Get();
}

// Opens the table on first use. A failure is not remembered, so the next call tries again; callers
// have to handle null.
FrontTable* FrontsLocked() {
  if (gFrontTable == nullptr) {
    const SysString name = FrontTablePrefix() + "screen windows";
    gFrontTable = static_cast<FrontTable*>(OpenSharedSection(name.c_str(), sizeof(FrontTable)));
  }
  return gFrontTable;
}

void CloseFrontsIfUnusedLocked() {
  // Records of live windows point straight into the table, so it must stay open while this process
  // holds a slot.
  if (gFrontTable == nullptr || gSlotsHeld != 0) return;
  CloseSharedSection(gFrontTable);
  gFrontTable = nullptr;
}

void CloseFrontsIfUnused() {
  std::lock_guard<std::mutex> lock(gFrontLock);
  CloseFrontsIfUnusedLocked();
}

// Undoes the packing done in OnWindowCreated: process 5000 with counter 3 gives 5000 * 1024 + 3 =
// 5120003, and shifting right by 10 gives 5000 again.
DWORD OwnerProcess(uint32_t systemId) { return systemId >> 10; }

// Signal 0 delivers nothing and only checks that the process exists. Just ESRCH counts as gone; a
// process we may not signal fails with EPERM and is alive. Process 0 is excluded because kill
// would take it as the caller's own process group.
bool IsProcessGone(DWORD pid) { return pid != 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

FrontSlot* ClaimSlot(DWORD systemId) {
  std::lock_guard<std::mutex> lock(gFrontLock);
  FrontTable* table = FrontsLocked();
  if (table == nullptr) return nullptr;
  for (FrontSlot& slot : table->slots) {
    uint32_t current = slot.id.load();
    if (current != 0 && !IsProcessGone(OwnerProcess(current))) continue;
    // gFrontLock only holds off threads of this process. Against other processes the exchange
    // decides: if one of them took the slot since the load, it fails and the search goes on with
    // the next slot.
    if (slot.id.compare_exchange_strong(current, systemId)) {
      ++gSlotsHeld;
      return &slot;
    }
  }
  return nullptr;
}

void ReleaseSlot(FrontSlot* slot, DWORD systemId) {
  if (slot == nullptr) return;
  std::lock_guard<std::mutex> lock(gFrontLock);
  uint32_t mine = systemId;
  // Frees the slot only if it still carries our id, so an id another process has put there is left
  // alone.
  slot->id.compare_exchange_strong(mine, 0);
  --gSlotsHeld;
  CloseFrontsIfUnusedLocked();
}

// Null for SDL windows that no record refers to any more, such as retired ones; their late events
// are dropped by the callers.
HWND WindowOfSdlId(Uint32 id) {
  std::lock_guard<std::mutex> lock(gNativeLock);
  for (auto& [window, native] : Natives())
    if (native->sdl != nullptr && native->sdlId == id) return window;
  return nullptr;
}

// Runs body on the record under gNativeLock, or does nothing if the window has gone meanwhile. The
// body must not call anything that takes that lock again.
template <class Body>
void WithNative(HWND window, Body body) {
  std::lock_guard<std::mutex> lock(gNativeLock);
  if (NativeWindow* w = FindLocked(window)) body(*w);
}

void OnSdlWindowEvent(const SDL_WindowEvent& e) {
  HWND window = WindowOfSdlId(e.windowID);
  if (window == nullptr) return;
  switch (e.event) {
    // Only asks: the window's own procedure decides what WM_CLOSE does.
    case SDL_WINDOWEVENT_CLOSE: PostMessageA(window, WM_CLOSE, 0, 0); break;
    case SDL_WINDOWEVENT_MINIMIZED: WithNative(window, [](NativeWindow& w) { w.iconic = true; }); break;
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED: WithNative(window, [](NativeWindow& w) { w.iconic = false; }); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      // The user resized the window: the client area takes the new size,
      // the frame around it stays.
      WithNative(window, [&](NativeWindow& w) {
        // SDL reports the client size, so the rectangle grows by the difference. With a client
        // width of 394 and a reported 500, right moves by 106. A size that MoveWindow has already
        // recorded gives a difference of zero.
        const RECT client = ClientOf(w);
        w.rect.right += e.data1 - (client.right - client.left);
        w.rect.bottom += e.data2 - (client.bottom - client.top);
      });
      break;
    case SDL_WINDOWEVENT_MOVED:
      WithNative(window, [&](NativeWindow& w) {
        const RECT client = ClientOf(w);
        // The event gives the position of the client area, so the whole rectangle is shifted by
        // the distance the client corner moved and keeps its size.
        const LONG dx = e.data1 - client.left;
        const LONG dy = e.data2 - client.top;
        w.rect = RECT{w.rect.left + dx, w.rect.top + dy, w.rect.right + dx, w.rect.bottom + dy};
      });
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      SetForegroundWindow(window);
      SetFocus(window);
      break;
    case SDL_WINDOWEVENT_ENTER:
      // WM_SETCURSOR carries the hit-test code in the low word of lParam and the mouse message in
      // the high word.
      PostMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
      break;
    case SDL_WINDOWEVENT_LEAVE:
      // The pointer left the client area: over the frame or beyond it.
      PostMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCAPTION, WM_MOUSEMOVE));
      break;
    default: break;
  }
}

// Without a focus window the message is dropped.
void PostToFocus(UINT message, WPARAM wParam, LPARAM lParam) {
  if (HWND focus = GetFocus()) PostMessageA(focus, message, wParam, lParam);
}

void OnSdlEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: OnSdlWindowEvent(e.window); break;
    case SDL_MOUSEMOTION:
      if (HWND window = WindowOfSdlId(e.motion.windowID))
        PostMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
      break;
    case SDL_KEYDOWN: {
      const SDL_Keycode key = e.key.keysym.sym;
      const bool alt = key == SDLK_LALT || key == SDLK_RALT;
      if (alt) {
        // A repeat of a held Alt must not set the flag again: after Alt, another key and a
        // repeated Alt, the release would otherwise open the menu.
        if (!e.key.repeat) gAltAlone = true;
      } else if (key == SDLK_SPACE && (e.key.keysym.mod & KMOD_ALT) != 0) {
        // Alt+Space sends its own menu command with the space as lParam. Clearing the flag keeps
        // the later release of Alt from sending a second one.
        gAltAlone = false;
        PostToFocus(WM_SYSCOMMAND, SC_KEYMENU, ' ');
      } else {
        gAltAlone = false;
      }
      break;
    }
    case SDL_KEYUP:
      if ((e.key.keysym.sym == SDLK_LALT || e.key.keysym.sym == SDLK_RALT) && gAltAlone) {
        gAltAlone = false;
        PostToFocus(WM_SYSCOMMAND, SC_KEYMENU, 0);
      }
      break;
    case SDL_SYSWMEVENT:
      if (e.syswm.msg) NoteWindowSystemEvent(*e.syswm.msg);
      break;
    case SDL_QUIT: {
      // Collected under the lock and posted after it is released. Only screen windows are asked to
      // close, not their children.
      SysVector<HWND> screens;
      {
        std::lock_guard<std::mutex> lock(gNativeLock);
        for (auto& [window, native] : Natives())
          if (native->systemId != 0) screens.push_back(window);
      }
      for (HWND window : screens) PostMessageA(window, WM_CLOSE, 0, 0);
      break;
    }
    default: break;
  }
}

// A window the window system lost (destroyed from outside, or on a display
// that went away) closes as when its user closes it: the program ends or
// carries on through its own WM_CLOSE handling. The window keeps no SDL
// window from then on, so nothing more is shown in it or asked of it (SDL
// would wait for the server to map or unmap a window that is gone); the
// SDL window is retired as a destroyed window's.
uint32_t gFaultsSeen = 0;  // video thread only
void CloseLostWindows() {
  const uint32_t faults = WindowSystemFaults();
  if (faults == gFaultsSeen) return;
  // Stored before the scan, from the value read at the start, so a fault arriving during the scan
  // still differs from it and causes another scan at the next pump.
  gFaultsSeen = faults;
  SysVector<HWND> lost;
  {
    std::lock_guard<std::mutex> lock(gNativeLock);
    for (auto& [window, native] : Natives()) {
      if (native->sdl == nullptr || !IsWindowSystemWindowLost(native->sdl)) continue;
      // Retiring keeps the pointer for CloseScreen, which destroys it or drops it when the whole
      // window system is lost.
      Retired().push_back(native->sdl);
      native->sdl = nullptr;
      native->sdlId = 0;
      lost.push_back(window);
    }
  }
  for (HWND window : lost) PostMessageA(window, WM_CLOSE, 0, 0);
}

void ServeFrontRequests() {
  SysVector<HWND> raise;
  {
    std::lock_guard<std::mutex> lock(gNativeLock);
    for (auto& [window, native] : Natives()) {
      if (native->slot == nullptr) continue;
      const uint32_t requests = native->slot->requests.load();
      // Compared for inequality, so the counter may wrap around. Several requests since the last
      // pump end in a single raise.
      if (requests == native->served) continue;
      native->served = requests;
      raise.push_back(window);
    }
  }
  // Done without gNativeLock, because IsIconic, ShowWindow and WithNative each take it. A window
  // destroyed in the meantime is simply not found.
  for (HWND window : raise) {
    SetForegroundWindow(window);
    SetFocus(window);
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    WithNative(window, [](NativeWindow& w) {
      if (w.sdl) SDL_RaiseWindow(w.sdl);
    });
  }
}

}  // namespace

bool StartVideo() {
  std::lock_guard<std::mutex> lock(gVideoLock);
  // Video that was already running when we came is used but not marked as ours, so CloseScreen
  // leaves it running.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    gVideoStartedHere = true;
  }
  // Whoever started the video, the first thread to use it here keeps it.
  DWORD none = 0;
  // Succeeds only while no thread has the role. A later thread still gets true from StartVideo, so
  // callers about to touch SDL windows must check OnVideoThread as well.
  gVideoThread.compare_exchange_strong(none, GetCurrentThreadId());
  return true;
}

bool HasDisplay() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0;
}

// Builds the record, and for a screen window also its system id, table slot and SDL window, and
// publishes it last.
void OnWindowCreated(HWND window, const CREATESTRUCTA& create) {
  auto* native = new NativeWindow();
  native->style = static_cast<DWORD>(create.style);
  native->rect = RECT{create.x, create.y, create.x + create.cx, create.y + create.cy};
  native->title = create.lpszName ? create.lpszName : "";
  native->visible = (native->style & WS_VISIBLE) != 0;
  native->iconic = (native->style & WS_MINIMIZE) != 0;
  native->ownerThread = GetCurrentThreadId();
  if (IsScreenWindow(create)) {
    // The low 22 bits of the process id go above a 10-bit counter, which wraps after 1024 screen
    // windows.
    native->systemId = ((static_cast<DWORD>(getpid()) & 0x3FFFFF) << 10) | (gSystemCounter.fetch_add(1) & 0x3FF);
    // Zero is reserved: it means a free slot in the table and "no screen window" in the record.
    if (native->systemId == 0) native->systemId = 1;
    native->slot = ClaimSlot(native->systemId);
    // Requests made to the slot's earlier owner are taken as served, so a new window does not jump
    // to the front for them.
    if (native->slot) native->served = native->slot->requests.load();
    // On any other thread the window gets a record but no SDL window, and later calls then change
    // the record alone.
    if (StartVideo() && OnVideoThread()) {
      const RECT client = ClientOf(*native);
      // Created hidden so that the window is being watched before it is first shown.
      Uint32 flags = SDL_WINDOW_HIDDEN;
      if (native->style & WS_POPUP) flags |= SDL_WINDOW_BORDERLESS;
      // SDL takes the position and size of the client area, not of the window rectangle.
      native->sdl = SDL_CreateWindow(native->title.c_str(), client.left, client.top, client.right - client.left,
                                     client.bottom - client.top, flags);
      if (native->sdl) {
        WatchWindowSystem(native->sdl);
        native->sdlId = SDL_GetWindowID(native->sdl);
        if (native->visible) SDL_ShowWindow(native->sdl);
        if (native->iconic) SDL_MinimizeWindow(native->sdl);
      }
    }
  }
  // Entered last, so other threads find only complete records and the lock is not held across the
  // SDL calls.
  std::lock_guard<std::mutex> lock(gNativeLock);
  Natives()[window] = native;
}

uint32_t SdlWindowIdOf(HWND window) {
  std::lock_guard<std::mutex> lock(gNativeLock);
  NativeWindow* native = FindLocked(window);
  return native && native->sdl ? native->sdlId : 0;
}

void OnWindowDestroyed(HWND window) {
  NativeWindow* native = nullptr;
  {
    std::lock_guard<std::mutex> lock(gNativeLock);
    auto it = Natives().find(window);
    if (it == Natives().end()) return;
    native = it->second;
    Natives().erase(it);
    // Another thread may still present into the SDL window (it looked it up
    // before the erase) and may hold a GL context on it: the SDL window is
    // only hidden here and goes when the window system closes.
    if (native->sdl) Retired().push_back(native->sdl);
  }
  // The record is out of the map, so this thread alone uses it now and no lock is needed. Off the
  // video thread the SDL window is not hidden, only retired.
  if (native->sdl && OnVideoThread()) SDL_HideWindow(native->sdl);
  // Has to come before the delete, since the slot and the id are read from the record.
  ReleaseSlot(native->slot, native->systemId);
  delete native;
}

void PumpSystemEvents() {
  if (!OnVideoThread() || SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  SDL_PumpEvents();
  // The input layer's event watch has seen every event as it was queued;
  // what windows need is taken here and the queue is emptied.
  SDL_Event events[32];
  // Takes up to 32 events at a time until the queue is empty, including those queued while earlier
  // ones were handled.
  for (;;) {
    const int count = SDL_PeepEvents(events, 32, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (count <= 0) break;
    for (int i = 0; i < count; ++i) OnSdlEvent(events[i]);
  }
  // Lost windows go first: they give up their SDL window here, so serving a front request cannot
  // try to raise one that no longer exists.
  CloseLostWindows();
  ServeFrontRequests();
}

bool DefaultSystemCommand(HWND window, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    return true;
  }
  if (message != WM_SYSCOMMAND) return false;
  // The system uses the low four bits of a WM_SYSCOMMAND wParam itself, so they are masked off
  // before comparing.
  switch (wParam & 0xFFF0) {
    // Posted as WM_CLOSE instead of destroying at once, so the window's procedure can still refuse
    // or ask the user.
    case SC_CLOSE: PostMessageA(window, WM_CLOSE, 0, 0); break;
    case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); break;
    case SC_RESTORE: ShowWindow(window, SW_RESTORE); break;
    case SC_KEYMENU: WithNative(window, [](NativeWindow& w) { ++w.menuOpens; }); break;
    default: break;
  }
  return true;
}

}  // namespace detail

using detail::NativeWindow;

namespace detail {

namespace {

void CloseScreen() {
  std::lock_guard<std::mutex> videoLock(detail::gVideoLock);
  // Called from another thread, or with no video thread, this leaves everything as it is.
  if (!detail::OnVideoThread()) return;
  detail::SysVector<SDL_Window*> windows;
  {
    std::lock_guard<std::mutex> lock(detail::gNativeLock);
    for (auto& [window, native] : detail::Natives()) {
      if (native->sdl == nullptr) continue;
      windows.push_back(native->sdl);
      // The records outlive their SDL windows. Clearing the pointers first keeps other threads
      // from picking up a window that is about to be destroyed.
      native->sdl = nullptr;
      native->sdlId = 0;
    }
    windows.insert(windows.end(), detail::Retired().begin(), detail::Retired().end());
    detail::Retired().clear();
  }
  // Destroying the last GL window and stopping the video unload SDL's GL
  // libraries; threads that used them may end later still.
  detail::PinGraphicsLibraries();
  // Without the X server there is nothing to close (see x11faults.h).
  const bool lost = detail::IsWindowSystemLost();
  if (!lost) {
    for (SDL_Window* sdl : windows) SDL_DestroyWindow(sdl);
  }
  // A window destroyed from outside answers its destruction with an error.
  detail::SettleWindowSystem();
  if (!lost && detail::gVideoStartedHere && SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  detail::gVideoStartedHere = false;
  // Gives the role up; the next thread to call StartVideo gets it.
  detail::gVideoThread.store(0);
}

}  // namespace

}  // namespace detail

void SetScreenWindowTablePrefix(LPCSTR prefix) {
  // Goes into the name when the table is next opened; a table already open stays under its old
  // name. Processes see each other's windows only with the same prefix.
  std::lock_guard<std::mutex> lock(detail::gFrontLock);
  detail::FrontTablePrefix() = prefix ? prefix : "";
}

void CloseWindowSystem() {
  detail::CloseScreen();
  // Live windows keep their slots, and with them the table.
  detail::CloseFrontsIfUnused();
}

HICON LoadIconA(HINSTANCE, LPCSTR) { return nullptr; }

// Grows a client rectangle to the window rectangle around it, the reverse of ClientOf apart from
// the menu. A captioned 640 by 480 client at (0,0) becomes (-3,-23)-(643,483); with a menu the top
// is -43.
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (detail::HasFrame(style)) {
    rect->left -= detail::kFrame;
    rect->right += detail::kFrame;
    rect->top -= detail::kFrame;
    rect->bottom += detail::kFrame;
  }
  if (detail::HasCaption(style)) rect->top -= detail::kCaption;
  if (menu) rect->top -= detail::kMenu;
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      SDL_Rect bounds{0, 0, 1920, 1080};
      // Asking for the screen size may start the video and make the calling thread the video
      // thread. Without video or display bounds the answer is 1920 by 1080.
      if (detail::StartVideo() && SDL_GetDisplayBounds(0, &bounds) != 0) bounds = SDL_Rect{0, 0, 1920, 1080};
      return index == SM_CXSCREEN ? bounds.w : bounds.h;
    }
    case SM_CXFIXEDFRAME:
    case SM_CYFIXEDFRAME: return detail::kFrame;
    case SM_CYCAPTION: return detail::kCaption;
    case SM_CYMENU: return detail::kMenu;
    default: return 0;
  }
}

BOOL ShowWindow(HWND window, int command) {
  bool wasVisible = false;
  bool found = false;
  SDL_Window* sdl = nullptr;
  {
    std::lock_guard<std::mutex> lock(detail::gNativeLock);
    NativeWindow* w = detail::FindLocked(window);
    if (w) {
      found = true;
      wasVisible = w->visible;
      // The pointer can be used after the lock is released: SDL windows are destroyed only in
      // CloseScreen, which runs on the same video thread as the SDL calls below.
      sdl = w->sdl;
      switch (command) {
        case SW_HIDE: w->visible = false; break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
          w->visible = true;
          w->iconic = true;
          break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
          w->visible = true;
          w->iconic = false;
          break;
        // Other commands show the window and leave the minimized state as it was.
        default: w->visible = true; break;
      }
    }
  }
  if (!found) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (sdl && detail::OnVideoThread()) {
    switch (command) {
      case SW_HIDE: SDL_HideWindow(sdl); break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
        SDL_ShowWindow(sdl);
        SDL_MinimizeWindow(sdl);
        break;
      case SW_SHOWNORMAL:
      case SW_RESTORE:
        SDL_ShowWindow(sdl);
        SDL_RestoreWindow(sdl);
        break;
      default: SDL_ShowWindow(sdl); break;
    }
  }
  // Reports whether the window was visible before the call, not whether the call worked.
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  std::lock_guard<std::mutex> lock(detail::gNativeLock);
  NativeWindow* w = detail::FindLocked(window);
  return w && w->visible ? TRUE : FALSE;
}

BOOL IsIconic(HWND window) {
  std::lock_guard<std::mutex> lock(detail::gNativeLock);
  NativeWindow* w = detail::FindLocked(window);
  return w && w->iconic ? TRUE : FALSE;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  std::lock_guard<std::mutex> lock(detail::gNativeLock);
  NativeWindow* w = detail::FindLocked(window);
  if (w == nullptr || rect == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = w->rect;
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL /*repaint*/) {
  SDL_Window* sdl = nullptr;
  RECT client{};
  {
    std::lock_guard<std::mutex> lock(detail::gNativeLock);
    NativeWindow* w = detail::FindLocked(window);
    // Zero sizes are accepted; ClientOf then yields an empty client area.
    if (w == nullptr || width < 0 || height < 0) {
      SetLastError(w == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Recorded before SDL is told, so the events that follow compare against the new rectangle.
    w->rect = RECT{x, y, x + width, y + height};
    sdl = w->sdl;
    client = detail::ClientOf(*w);
  }
  if (sdl && detail::OnVideoThread()) {
    SDL_SetWindowPosition(sdl, client.left, client.top);
    SDL_SetWindowSize(sdl, client.right - client.left, client.bottom - client.top);
  }
  return TRUE;
}

namespace {

struct DisplayModeOverride {
  std::mutex lock;
  bool set = false;
  detail::SysVector<DEVMODEA> modes;
  DEVMODEA current{};
};

DisplayModeOverride& ModeOverride() {
  static DisplayModeOverride instance;
  return instance;
}

DEVMODEA ModeRecord(DWORD width, DWORD height, DWORD bits, DWORD rate) {
  DEVMODEA mode{};
  mode.dmSize = sizeof(DEVMODEA);
  mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
  mode.dmBitsPerPel = bits;
  mode.dmPelsWidth = width;
  mode.dmPelsHeight = height;
  mode.dmDisplayFrequency = rate;
  return mode;
}

DEVMODEA ModeOfSdl(const SDL_DisplayMode& m) {
  // Windows reports the 32-bit formats as 32 bits, whatever their padding.
  const DWORD bits = SDL_BYTESPERPIXEL(m.format) * 8u;
  return ModeRecord(static_cast<DWORD>(m.w), static_cast<DWORD>(m.h), bits, static_cast<DWORD>(m.refresh_rate));
}

}  // namespace

BOOL EnumDisplaySettingsA(LPCSTR device, DWORD modeNumber, DEVMODEA* mode) {
  // Only the default display, named by a null device, is supported.
  if (mode == nullptr || device != nullptr) return FALSE;
  {
    DisplayModeOverride& o = ModeOverride();
    std::lock_guard<std::mutex> lock(o.lock);
    if (o.set) {
      if (modeNumber == ENUM_CURRENT_SETTINGS) {
        *mode = o.current;
        return TRUE;
      }
      // Running past the end returns FALSE, which is how callers counting up from 0 find the end
      // of the list.
      if (modeNumber >= o.modes.size()) return FALSE;
      *mode = o.modes[modeNumber];
      return TRUE;
    }
  }
  if (!detail::StartVideo()) return FALSE;
  SDL_DisplayMode m{};
  if (modeNumber == ENUM_CURRENT_SETTINGS) {
    if (SDL_GetCurrentDisplayMode(0, &m) != 0) return FALSE;
  } else {
    const int count = SDL_GetNumDisplayModes(0);
    if (count < 0 || modeNumber >= static_cast<DWORD>(count) || SDL_GetDisplayMode(0, static_cast<int>(modeNumber), &m) != 0)
      return FALSE;
  }
  *mode = ModeOfSdl(m);
  return TRUE;
}

void SetDisplayModesForTesting(const DEVMODEA* modes, DWORD count, const DEVMODEA* currentMode) {
  DisplayModeOverride& o = ModeOverride();
  std::lock_guard<std::mutex> lock(o.lock);
  // A null modes turns the override off, and EnumDisplaySettingsA asks SDL again. With a non-null
  // list and a count of 0 it stays on with no modes.
  o.set = modes != nullptr;
  o.modes.assign(modes, modes ? modes + count : modes);
  o.current = currentMode ? *currentMode : DEVMODEA{};
}

BOOL GetClientRect(HWND window, RECT* rect) {
  std::lock_guard<std::mutex> lock(detail::gNativeLock);
  NativeWindow* w = detail::FindLocked(window);
  if (w == nullptr || rect == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const RECT client = detail::ClientOf(*w);
  *rect = RECT{0, 0, client.right - client.left, client.bottom - client.top};
  return TRUE;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  SDL_Window* sdl = nullptr;
  {
    std::lock_guard<std::mutex> lock(detail::gNativeLock);
    NativeWindow* w = detail::FindLocked(window);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    w->title = text ? text : "";
    sdl = w->sdl;
  }
  if (sdl && detail::OnVideoThread()) SDL_SetWindowTitle(sdl, text ? text : "");
  return TRUE;
}

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  std::lock_guard<std::mutex> lock(detail::gNativeLock);
  NativeWindow* w = detail::FindLocked(window);
  if (w == nullptr) {
    buffer[0] = 0;
    return 0;
  }
  // One byte is kept for the terminator: the title "Editor" with a size of 4 gives "Edi" and
  // returns 3.
  const size_t count = std::min(w->title.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, w->title.data(), count);
  buffer[count] = 0;
  return static_cast<int>(count);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Calls the procedure directly on the calling thread, whichever thread created the window. No
  // lock of this file is held, so the procedure may call back into these functions.
  const auto proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC));
  return proc ? proc(window, message, wParam, lParam) : 0;
}

// No update region is kept here, so this only tells whether the window exists.
BOOL ValidateRect(HWND window, const RECT*) {
  std::lock_guard<std::mutex> lock(detail::gNativeLock);
  return detail::FindLocked(window) ? TRUE : FALSE;
}

HWND GetActiveWindow() {
  HWND foreground = GetForegroundWindow();
  std::lock_guard<std::mutex> lock(detail::gNativeLock);
  NativeWindow* w = detail::FindLocked(foreground);
  // The foreground window counts as active only for the thread that created it; other threads get
  // null.
  return w && w->ownerThread == GetCurrentThreadId() ? foreground : nullptr;
}

int ShowCursor(BOOL show) {
  // Calls nest: two hides take the count from 0 to -2, and only the second show after them brings
  // the cursor back.
  const int count = show ? detail::gCursorCount.fetch_add(1) + 1 : detail::gCursorCount.fetch_sub(1) - 1;
  // Off the video thread just the count changes; the next call on the video thread applies it to
  // SDL.
  if (detail::OnVideoThread() && SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_ShowCursor(count >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return count;
}

BOOL GetCursorInfo(CURSORINFO* info) {
  if (info == nullptr || info->cbSize != sizeof(CURSORINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->flags = detail::gCursorCount.load() >= 0 ? CURSOR_SHOWING : 0;
  info->hCursor = nullptr;
  info->ptScreenPos = POINT{0, 0};
  GetCursorPos(&info->ptScreenPos);
  return TRUE;
}

DWORD GetMenuOpenCount(HWND window) {
  std::lock_guard<std::mutex> lock(detail::gNativeLock);
  NativeWindow* w = detail::FindLocked(window);
  return w ? w->menuOpens : 0;
}

DWORD GetWindowSystemId(HWND window) {
  std::lock_guard<std::mutex> lock(detail::gNativeLock);
  NativeWindow* w = detail::FindLocked(window);
  return w ? w->systemId : 0;
}

// TRUE means the request was counted. The window comes to front later, when its owner's video
// thread runs PumpSystemEvents.
BOOL RequestSystemWindowToFront(DWORD systemId) {
  if (systemId == 0) return FALSE;
  std::lock_guard<std::mutex> lock(detail::gFrontLock);
  detail::FrontTable* table = detail::FrontsLocked();
  if (table == nullptr) return FALSE;
  BOOL requested = FALSE;
  for (detail::FrontSlot& slot : table->slots) {
    if (slot.id.load() != systemId) continue;
    // A slot can outlive its process until someone claims it, so an id found in the table is not
    // proof that anyone will serve the request.
    if (!detail::IsProcessGone(detail::OwnerProcess(systemId))) {
      slot.requests.fetch_add(1);
      requested = TRUE;
    }
    break;
  }
  // A process without screen windows of its own opened the table just for this request and closes
  // it again here.
  detail::CloseFrontsIfUnusedLocked();
  return requested;
}

}  // namespace win32
