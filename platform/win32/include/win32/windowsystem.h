#pragma once
// Windows on the screen: styles, showing and minimising, rectangles, titles,
// the cursor's display count, screen metrics, and windows named across
// processes.
//
// A top-level window made with a caption or popup style on the thread that
// runs SDL's video gets an SDL window behind it (SDL's video starts with the
// first such window); other windows (hidden helper windows, windows of other
// threads) live in this layer only. Without a display the layer still keeps
// every window's style, rectangle, title and show state.
//
// PeekMessageA and GetMessageA on the video thread pump SDL's events first
// and turn them into messages: closing the SDL window posts WM_CLOSE (so does
// SDL's quit request, to every top-level window), the cursor over the client
// area sends WM_SETCURSOR with HTCLIENT and leaving it HTCAPTION, Alt pressed
// and released alone posts WM_SYSCOMMAND SC_KEYMENU with lParam 0 and
// Alt+Space with lParam ' '. DefWindowProcA destroys a window on WM_CLOSE and
// carries out the system commands (SC_CLOSE posts WM_CLOSE, SC_MINIMIZE,
// SC_RESTORE, SC_KEYMENU opens the window's menu: counted, there is none).
#include "win32/window.h"

namespace win32 {

using HICON = void*;

inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXFIXEDFRAME = 7;
inline constexpr int SM_CYFIXEDFRAME = 8;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CYMENU = 15;

inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;

inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_KEYMENU = 0xF100;
inline constexpr WPARAM SC_RESTORE = 0xF120;

// Hit-test codes (low word of WM_SETCURSOR's lParam).
inline constexpr WORD HTNOWHERE = 0;
inline constexpr WORD HTCLIENT = 1;
inline constexpr WORD HTCAPTION = 2;

inline constexpr DWORD CURSOR_SHOWING = 0x00000001;

struct CURSORINFO {
  DWORD cbSize;  // sizeof(CURSORINFO)
  DWORD flags;   // CURSOR_SHOWING or 0
  void* hCursor;
  POINT ptScreenPos;
};

inline constexpr WORD LOWORD(uintptr_t value) { return static_cast<WORD>(value & 0xFFFF); }
inline constexpr WORD HIWORD(uintptr_t value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }
inline constexpr LPARAM MAKELPARAM(WORD low, WORD high) {
  return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
inline LPCSTR MAKEINTRESOURCEA(WORD id) { return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id)); }

// No icon resources here: always null.
HICON LoadIconA(HINSTANCE instance, LPCSTR name);

// Grows a client rectangle to the window rectangle of that style: the fixed
// frame on every side of a window with a border, the caption above it, and
// the menu bar when menu is TRUE.
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
// Screen size of the primary display (SDL's, 1920 by 1080 without video)
// and the frame metrics AdjustWindowRect uses.
int GetSystemMetrics(int index);

// Returns whether the window was visible before.
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);
BOOL IsIconic(HWND window);
// The window rectangle in screen coordinates; the client rectangle from
// (0, 0).
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
// Moves and sizes the window (window rectangle, screen coordinates); the
// SDL window behind it follows. The user resizing the SDL window changes the
// rectangle the same way (seen by the next pump of the video thread).
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowTextA(HWND window, LPCSTR text);
// Copies at most size - 1 characters; returns the count copied.
int GetWindowTextA(HWND window, LPSTR buffer, int size);
// Calls the window's procedure at once (same thread); 0 for a dead window.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The foreground window when the calling thread owns it, else null.
HWND GetActiveWindow();
// Marks the window (rect null: all of it) as painted. Windows here receive
// no paint requests, so this only checks the window: FALSE for a dead one.
BOOL ValidateRect(HWND window, const RECT* rect);

// Display modes of the primary display. Mode numbers run from 0 until the
// call fails; ENUM_CURRENT_SETTINGS gives the current mode. The modes are
// SDL's (one per size and rate it reports, bits from its pixel format), or
// the list a test set.
inline constexpr DWORD ENUM_CURRENT_SETTINGS = 0xFFFFFFFFu;
inline constexpr DWORD DM_BITSPERPEL = 0x00040000;
inline constexpr DWORD DM_PELSWIDTH = 0x00080000;
inline constexpr DWORD DM_PELSHEIGHT = 0x00100000;
inline constexpr DWORD DM_DISPLAYFREQUENCY = 0x00400000;
struct DEVMODEA {
  WORD dmSize;
  DWORD dmFields;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFrequency;
};
// Only the primary display (device null) has modes; FALSE for another
// device, a null record or a mode number past the end.
BOOL EnumDisplaySettingsA(LPCSTR device, DWORD modeNumber, DEVMODEA* mode);
// For tests: the modes the display reports and the index of the current one
// (a current index outside the list: a current mode not in it, given by
// currentMode). Null modes go back to SDL's.
void SetDisplayModesForTesting(const DEVMODEA* modes, DWORD count, const DEVMODEA* currentMode);

// The cursor's display count (process-wide here): each call adds or takes
// one; the cursor shows while the count is 0 or more. Returns the new count.
int ShowCursor(BOOL show);
// FALSE when cbSize is not sizeof(CURSORINFO).
BOOL GetCursorInfo(CURSORINFO* info);

// How often the window's menu was opened by DefWindowProcA (SC_KEYMENU).
DWORD GetMenuOpenCount(HWND window);

// A non-zero 32-bit number naming a screen window (a top-level window with
// a caption or popup style) to other processes; 0 for other windows and dead
// ones. It stays valid while the window lives.
DWORD GetWindowSystemId(HWND window);
// Asks the process that owns the window of that number to bring it to the
// front, restoring it when minimised; the owner does so in its next
// PeekMessageA or GetMessageA on its video thread. FALSE when no live window
// has that number.
BOOL RequestSystemWindowToFront(DWORD systemId);

// This layer's own: the table through which processes bring each other's
// screen windows to the front is a shared section named "<prefix>screen
// windows" (no prefix by default). Processes that set the same prefix see
// each other's windows; tests set one of their own so that they never share
// the table of a running program. A table already open keeps its name until
// CloseWindowSystem closes it; null restores no prefix.
void SetScreenWindowTablePrefix(LPCSTR prefix);

// This layer's own end of the screen (Windows needs none): the last step of
// a shutdown, once every thread that drew into a window or used a device on
// one has ended. DestroyWindow hides a screen window's SDL window and keeps
// it, so that a thread still presenting into it (a render thread ending
// after the window closed) never meets a freed window or unloaded graphics
// libraries; here the kept SDL windows and those of live windows are
// destroyed (the live windows stay, without a screen side) and SDL's video
// stops when this layer started it, on the video thread only (elsewhere
// the screen is left as it is); the next screen window starts the video
// again. The table of screen windows is open only while a window of this
// process holds a slot in it (or a front request looks in it); the close
// makes sure of it on any thread, so that a run leaves nothing of the table
// behind once every process using it has closed it.
void CloseWindowSystem();

}  // namespace win32
