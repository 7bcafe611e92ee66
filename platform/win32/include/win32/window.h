#pragma once
// Windows, window classes, window procedures and message queues.
//
// A window belongs to the thread that created it (top-level caption and
// popup windows also get an SDL window behind them, see windowsystem.h,
// which also says how SDL's events become messages), and messages posted
// to it wait in that thread's queue until the thread fetches them with
// GetMessageA or PeekMessageA and hands them to the procedure with
// DispatchMessageA. A thread gets its queue with its first window or its
// first GetMessageA / PeekMessageA; PostThreadMessageA to a thread without a
// queue fails, as on Windows.
//
// Focus and the foreground window are process-wide here (Windows keeps the
// focus per input queue): SetFocus and SetForegroundWindow set them.
//
// Window procedures are pointer-sized values on 64-bit, so the window's
// procedure is read and replaced with GetWindowLongPtrA and
// SetWindowLongPtrA (GWLP_WNDPROC).
#include "win32/types.h"

namespace win32 {

struct Window;
using HWND = Window*;
using HINSTANCE = HMODULE;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LONG_PTR = intptr_t;
using ATOM = WORD;
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Posts to every top-level window.
inline HWND const HWND_BROADCAST = reinterpret_cast<HWND>(uintptr_t{0xFFFF});

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_USER = 0x0400;

// wParam of WM_DEVICECHANGE: a device was added to or removed from the system.
inline constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;

inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_USERDATA = -21;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

struct POINT {
  LONG x;
  LONG y;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  void* hIcon;
  void* hCursor;
  void* hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

// lParam of WM_NCCREATE and WM_CREATE.
struct CREATESTRUCTA {
  void* lpCreateParams;
  HINSTANCE hInstance;
  void* hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// 0 with ERROR_CLASS_ALREADY_EXISTS when the name is taken; the class stays
// as first registered.
ATOM RegisterClassA(const WNDCLASSA* windowClass);
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);

// Sends WM_NCCREATE (FALSE from the procedure fails the creation, which then
// returns null) and WM_CREATE (-1 fails it). The position is the client
// area's origin in screen coordinates.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, void* menu, HINSTANCE instance, void* param);
// Sends WM_DESTROY and WM_NCDESTROY; the handle is dead afterwards and its
// queued messages are dropped.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);

LONG_PTR GetWindowLongPtrA(HWND window, int index);
// Returns the previous value (0 with ERROR_INVALID_WINDOW_HANDLE on a dead
// window or an unknown index).
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC previous, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Waits for a message of the calling thread. FALSE for WM_QUIT, -1 on a bad
// window filter, TRUE otherwise. Filters: window (null: any window of the
// thread and the thread's own messages) and the range [minMessage,
// maxMessage] (both 0: every message).
BOOL GetMessageA(MSG* message, HWND window, UINT minMessage, UINT maxMessage);
BOOL PeekMessageA(MSG* message, HWND window, UINT minMessage, UINT maxMessage, UINT removeMessage);
// Nothing to translate: key messages carry no characters here, typed text
// arrives as WM_CHAR already. Returns FALSE.
BOOL TranslateMessage(const MSG* message);
// Calls the procedure of the message's window; thread messages are not
// dispatched (0).
LRESULT DispatchMessageA(const MSG* message);

// To a window's thread queue, or to every top-level window with
// HWND_BROADCAST. FALSE on a dead window.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// Focus and foreground (process-wide); each returns the previous window. A
// dead window is refused (null, ERROR_INVALID_WINDOW_HANDLE).
HWND SetFocus(HWND window);
HWND GetFocus();
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();

BOOL ScreenToClient(HWND window, POINT* point);
BOOL ClientToScreen(HWND window, POINT* point);

}  // namespace win32
