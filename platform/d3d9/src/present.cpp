// Presentation: the back buffer is swapped into the window's GL surface
// when the context lives on the window system's display, or goes into the
// SDL surface of the window otherwise (headless, other video drivers).
#include <SDL.h>
#include <SDL_syswm.h>

#include "internal.h"
#include "win32/nativebridge.h"
#include "win32/window.h"
#include "win32/windowsystem.h"

namespace d3d9 {

namespace detail {

void TakeFullScreenWindow(HWND window) {
  if (window == nullptr || !win32::IsWindow(window)) return;
  win32::ShowWindow(window, win32::SW_SHOWNORMAL);
  win32::SetForegroundWindow(window);
  win32::SetFocus(window);
}

namespace {

// The window's SDL surface, kept in memory. Without the hint SDL may back it
// with a renderer of its own, a second GL context on the software
// rasteriser that only ever shows what our context drew (and whose driver
// leaves blocks behind when SDL tears it down).
SDL_Surface* WindowSurface(SDL_Window* window) {
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  return SDL_GetWindowSurface(window);
}

}  // namespace

uint64_t NativeWindowOf(HWND window) {
  const uint32_t id = win32::detail::SdlWindowIdOf(window);
  SDL_Window* sdl = id ? SDL_GetWindowFromID(id) : nullptr;
  if (!sdl) return 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl, &info)) return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) return static_cast<uint64_t>(info.info.x11.window);
#endif
  return 0;
}

bool PresentToWindow(HWND window, const uint8_t* bytes, UINT pitch, UINT width, UINT height, D3DFORMAT format,
                     const RECT& source, const RECT& dest) {
  if (format != D3DFMT_X8R8G8B8 && format != D3DFMT_A8R8G8B8) return false;
  const uint32_t id = win32::detail::SdlWindowIdOf(window);
  SDL_Window* sdl = id ? SDL_GetWindowFromID(id) : nullptr;
  if (!sdl) return false;
  SDL_Surface* target = WindowSurface(sdl);
  if (!target) return false;
  SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(bytes), static_cast<int>(width),
                                                          static_cast<int>(height), 32, static_cast<int>(pitch),
                                                          SDL_PIXELFORMAT_ARGB8888);
  if (!frame) return false;
  SDL_SetSurfaceBlendMode(frame, SDL_BLENDMODE_NONE);
  SDL_Rect from{source.left, source.top, source.right - source.left, source.bottom - source.top};
  SDL_Rect to{dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top};
  const bool sameSize = from.w == to.w && from.h == to.h;
  const int blit = sameSize ? SDL_BlitSurface(frame, &from, target, &to) : SDL_BlitScaled(frame, &from, target, &to);
  SDL_FreeSurface(frame);
  return blit == 0 && SDL_UpdateWindowSurface(sdl) == 0;
}

}  // namespace detail

namespace testing {

bool ReadWindowPixel(HWND window, int x, int y, DWORD* argb) {
  const uint32_t id = win32::detail::SdlWindowIdOf(window);
  SDL_Window* sdl = id ? SDL_GetWindowFromID(id) : nullptr;
  SDL_Surface* surface = sdl ? detail::WindowSurface(sdl) : nullptr;
  if (!surface || x < 0 || y < 0 || x >= surface->w || y >= surface->h) return false;
  if (SDL_LockSurface(surface) != 0) return false;
  const auto* row = static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch;
  Uint32 pixel = 0;
  SDL_memcpy(&pixel, row + static_cast<size_t>(x) * surface->format->BytesPerPixel, surface->format->BytesPerPixel);
  Uint8 r, g, b, a;
  SDL_GetRGBA(pixel, surface->format, &r, &g, &b, &a);
  SDL_UnlockSurface(surface);
  *argb = (static_cast<DWORD>(a) << 24) | (static_cast<DWORD>(r) << 16) | (static_cast<DWORD>(g) << 8) | b;
  return true;
}

}  // namespace testing

}  // namespace d3d9
