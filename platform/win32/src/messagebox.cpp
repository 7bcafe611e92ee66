// Message boxes over SDL, or standard error without a display.
#include "win32/messagebox.h"

#include <SDL.h>

#include <cstdio>

#include "nativewindow.h"
#include "win32/sysalloc.h"

namespace win32 {

namespace {

// Looks only at the icon bits; the button choice in the low four bits has no effect.
Uint32 SdlFlags(UINT type) {
  switch (type & 0xF0) {
    case MB_ICONERROR: return SDL_MESSAGEBOX_ERROR;
    case MB_ICONWARNING: return SDL_MESSAGEBOX_WARNING;
    default: return SDL_MESSAGEBOX_INFORMATION;
  }
}

detail::SysString Utf8(LPCWSTR text) {
  detail::SysString out;
  if (text == nullptr) return out;
  for (const char16_t* p = text; *p; ++p) {
    uint32_t c = *p;
    // Reading p[1] is fine even at the last unit, since it is then the terminator and fails the
    // range test. The pair D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
    // below as F0 9F 98 80.
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // a lone surrogate
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

// Reports IDOK whatever buttons type asks for. If SDL cannot show the box, the text goes to
// standard error without waiting for the user, and 0 is returned only when that write fails.
int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  if (text == nullptr) text = "";
  if (caption == nullptr) caption = "";
  // A box with no display to show it on would wait for a click nobody can
  // give.
  if (detail::StartVideo() && detail::HasDisplay() &&
      SDL_ShowSimpleMessageBox(SdlFlags(type), caption, text, nullptr) == 0)
    return IDOK;
  if (std::fprintf(stderr, "%s: %s\n", caption, text) < 0) return 0;
  std::fflush(stderr);
  return IDOK;
}

// The converted strings are temporaries that live until MessageBoxA returns; null text or caption
// arrives there as an empty string.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return MessageBoxA(owner, Utf8(text).c_str(), Utf8(caption).c_str(), type);
}

}  // namespace win32
