// The game window and its procedure.
#include "kernel/app/window.h"

#include <atomic>

#include "kernel/app/options.h"
#include "kernel/app/quitflag.h"
#include "kernel/services/window.h"

namespace {

// Owns the game window: creates it, derives the graphics device's parameters from the options and
// handles its messages. The handle made by APP_CreateWindow is shared by the device set-up, the
// title and the window services, so creation has to come first. Closing takes two stages: the
// window procedure only records a request, and APP_LatchQuitRequest later turns it into the quit
// flag.
win32::HWND g_hWnd = nullptr;
// Atomic so that request and check may happen on different threads. The release store pairs with
// the acquire load: a reader that sees 1 also sees what the requester wrote before it.
std::atomic<uint32_t> g_CloseRequested{0};

// Has neither a sizing border nor a maximize box, so the player cannot drag the window to another
// size.
constexpr win32::DWORD kWindowedStyle = win32::WS_CAPTION | win32::WS_SYSMENU | win32::WS_MINIMIZEBOX;
static_assert(kWindowedStyle == 0x00CA0000);

// -1 marks an option that was not set; other values, 0 included, pass through.
int32_t OrDefault(int32_t value, int32_t fallback) { return value == -1 ? fallback : value; }

// What the platform objects below the shell ask of its window.
class WindowServices final : public app::WindowInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<app::WindowInterface>(this, id); }

  // The null test matters: without a game window and without an active one, both handles would be
  // null and compare equal. GetActiveWindow looks only at the calling thread's windows, so another
  // thread gets false.
  bool IsGameWindowActive() override { return g_hWnd != nullptr && win32::GetActiveWindow() == g_hWnd; }
  // Posted, not sent: the call returns before APP_WndProc has handled the message.
  void PostCloseToGameWindow() override { win32::PostMessageA(g_hWnd, win32::WM_CLOSE, 0, 0); }
  bool GetActiveWindowSizes(int32_t* windowWidth, int32_t* windowHeight, int32_t* clientWidth,
                            int32_t* clientHeight) override {
    // Measures whichever window is active on the calling thread, which need not be the game
    // window. On false the four outputs are left untouched.
    win32::HWND active = win32::GetActiveWindow();
    win32::RECT outer{};
    win32::RECT client{};
    if (!active || !win32::GetWindowRect(active, &outer) || !win32::GetClientRect(active, &client)) return false;
    *windowWidth = outer.right - outer.left;
    *windowHeight = outer.bottom - outer.top;
    *clientWidth = client.right - client.left;
    *clientHeight = client.bottom - client.top;
    return true;
  }
};

// Registered with the shell's window, so every program that has the window
// can bind its services by name.
com::ClassDescriptor g_WindowServicesDescriptor = com::MakeDescriptor<WindowServices>("app::WindowServices");
const com::ClassRegistration g_WindowServicesRegistration(g_WindowServicesDescriptor);

// Defined after the descriptor, which in turn needs the complete class.
com::ClassDescriptor* WindowServices::GetClassDescriptor() const { return &g_WindowServicesDescriptor; }

}  // namespace

win32::HWND APP_GetWindow() { return g_hWnd; }
void APP_SetWindow(win32::HWND window) { g_hWnd = window; }

win32::HWND APP_CreateWindow(win32::HINSTANCE instance) {
  win32::WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = &APP_WndProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = win32::LoadIconA(instance, win32::MAKEINTRESOURCEA(1));
  windowClass.lpszClassName = "Tarsk";
  win32::RegisterClassA(&windowClass);  // already registered: the first registration stands

  const int32_t width = OrDefault(app::g_Options.m_Width, kDefaultWindowWidth);
  const int32_t height = OrDefault(app::g_Options.m_Height, kDefaultWindowHeight);
  // The rectangle holds inclusive edges, hence the - 1 here and the + 1 below. A borderless 1280
  // wide window gives 0 to 1279, and 1279 - 0 + 1 is 1280 again.
  win32::RECT rect{0, 0, width - 1, height - 1};
  const win32::DWORD style = app::g_Options.m_FullScreen ? win32::WS_POPUP : kWindowedStyle;
  win32::AdjustWindowRect(&rect, style, win32::FALSE);

  const int windowWidth = rect.right - rect.left + 1;
  const int windowHeight = rect.bottom - rect.top + 1;
  // Centres the window: the terms after the screen size are minus the window width. On a 1920 wide
  // screen a 1280 wide popup gets (1920 + 0 - 1279 - 1) / 2 = 320.
  const int x = (win32::GetSystemMetrics(win32::SM_CXSCREEN) + rect.left - rect.right - 1) / 2;
  const int y = (win32::GetSystemMetrics(win32::SM_CYSCREEN) + rect.top - rect.bottom - 1) / 2;
  // Messages sent during creation reach APP_WndProc before g_hWnd is assigned, so the procedure
  // must work with its own window parameter.
  g_hWnd = win32::CreateWindowExA(0, "Tarsk", "Tarsk", style, x, y, windowWidth, windowHeight, nullptr, nullptr,
                                  instance, nullptr);
  return g_hWnd;
}

void APP_BuildDeviceParameters(uint32_t desktopWidth, uint32_t desktopHeight, graphics::DeviceParameters* out) {
  const app::Options& o = app::g_Options;
  // Compared unsigned, so the default -1 always gives the desktop.
  const uint32_t width = static_cast<uint32_t>(o.m_Width);
  const uint32_t height = static_cast<uint32_t>(o.m_Height);
  // Both sides must fit or both are replaced: 1280 x 1440 on a 1920 x 1080 desktop gives 1920 x
  // 1080, never a mix.
  const bool fits = width <= desktopWidth && height <= desktopHeight;
  out->mu32_Width = fits ? width : desktopWidth;
  out->mu32_Height = fits ? height : desktopHeight;
  out->mu32_Sixteen = 16;
  out->mu32_Eight = 8;
  // Full screen accepts 1 and 2 and turns the rest into 0; in a window every non-zero value
  // becomes 1, so 2 means 1 there.
  if (o.m_FullScreen)
    out->mu32_VerticalSync = (o.m_VerticalSync == 1 || o.m_VerticalSync == 2) ? static_cast<uint32_t>(o.m_VerticalSync) : 0;
  else
    out->mu32_VerticalSync = o.m_VerticalSync != 0 ? 1 : 0;
  const int32_t msaa = o.m_MultisampleCount;
  // Unsupported counts are not rounded: 3 or 8 becomes 0.
  out->mu32_Multisample = (msaa == 1 || msaa == 2 || msaa == 4) ? static_cast<uint32_t>(msaa) : 0;
  out->mu32_Zero = 0;
  out->mu32_Flags = (o.m_FullScreen ? 0 : graphics::DeviceParameters::kWindowed) |
                    (o.m_NoHardwareDevice ? graphics::DeviceParameters::kNoHardwareDevice : 0) |
                    (o.m_TextureCapture ? graphics::DeviceParameters::kTextureCapture : 0);
  out->m_Window = g_hWnd;
}

bool APP_SetDisplayMode(bool recordDeviceCalls) {
  graphics::ServicesInterface* device = graphics::g_pServices.Get();
  if (!device) return false;
  uint32_t desktopWidth = 0;
  uint32_t desktopHeight = 0;
  device->GetDesktopResolution(&desktopWidth, &desktopHeight);
  graphics::DeviceParameters parameters{};
  APP_BuildDeviceParameters(desktopWidth, desktopHeight, &parameters);
  // Added separately because recording comes from the launch settings, while the builder reads
  // only the options.
  if (recordDeviceCalls) parameters.mu32_Flags |= graphics::DeviceParameters::kRecordCalls;
  return device->CreateDevice(parameters);
}

void APP_SetWindowTitle() { win32::SetWindowTextA(g_hWnd, "Morvan"); }

win32::LRESULT APP_WndProc(win32::HWND window, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam) {
  switch (message) {
    // Breaks instead of returning, so DefWindowProcA also gets the message and by default destroys
    // the window. g_hWnd keeps the old handle, and APP_Shutdown asks IsWindow before destroying
    // it.
    case win32::WM_CLOSE: APP_RequestClose(); break;
    case win32::WM_SETCURSOR: {
      win32::CURSORINFO info{};
      // GetCursorInfo fails unless the size is filled in first.
      info.cbSize = sizeof(info);
      win32::GetCursorInfo(&info);
      const bool overClient = win32::LOWORD(static_cast<uintptr_t>(lParam)) == win32::HTCLIENT;
      // ShowCursor changes a counter and this message arrives with nearly every mouse move.
      // Testing the present state first keeps the counter from drifting further with each one.
      if (overClient && info.flags == win32::CURSOR_SHOWING)
        win32::ShowCursor(win32::FALSE);
      else if (!overClient && info.flags == 0)
        win32::ShowCursor(win32::TRUE);
      break;
    }
    // For SC_KEYMENU, lParam holds the key pressed with Alt, so Alt+Space (32) still opens the
    // menu.
    case win32::WM_SYSCOMMAND:
      // Alt alone would open the system menu and stop the game.
      if (wParam == win32::SC_KEYMENU && lParam == 0) return 0;
      break;
    default: break;
  }
  return win32::DefWindowProcA(window, message, wParam, lParam);
}

void APP_RequestClose() { g_CloseRequested.store(1, std::memory_order_release); }

bool APP_IsCloseRequested() { return g_CloseRequested.load(std::memory_order_acquire) != 0; }

// Leaves the request set, so repeated calls raise the quit flag again until APP_ResetQuitRequest.
void APP_LatchQuitRequest() {
  if (APP_IsCloseRequested()) APP_SetQuitRequested();
}

void APP_ResetQuitRequest() {
  // The request is cleared first: in the other order, a latch between the two steps would set the
  // quit flag again from the old request.
  g_CloseRequested.store(0, std::memory_order_release);
  APP_ClearQuitRequested();
}
