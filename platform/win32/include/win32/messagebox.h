#pragma once
// Message boxes, shown with SDL. On a machine without a display (SDL's video
// does not start, or runs on its dummy or offscreen driver) the box is
// printed to standard error instead as "<caption>: <text>" and a line end;
// the call then returns IDOK at once.
#include "win32/window.h"

namespace win32 {

using LPCWSTR = const char16_t*;

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;

inline constexpr int IDOK = 1;

// Null texts read as empty. Returns IDOK, or 0 when nothing could be shown.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// UTF-16 texts, shown (or printed) as UTF-8.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

}  // namespace win32
