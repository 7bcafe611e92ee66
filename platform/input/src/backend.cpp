// SDL start-up and the event watch behind the keyboard, the mouse, typed
// text and device-change notifications.
//
// SDL pumps its events on the main thread. The watch sees every event as it
// enters SDL's queue, on the thread that adds it, and turns it into what
// Windows would deliver: key and mouse state for DirectInput, WM_CHAR to the
// focus window's thread queue, and WM_DEVICECHANGE (DBT_DEVNODES_CHANGED) to
// every top-level window's thread queue when a joystick arrives or leaves.
// Each receiver handles these messages on its own thread.
#include "backend.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "win32/sysalloc.h"
#include "win32/input.h"
#include "win32/window.h"

namespace input::detail {

namespace {

std::mutex gStartLock;
bool gWatchInstalled = false;

bool gKeys[SDL_NUM_SCANCODES] = {};
BYTE gMouseButtons[8] = {};
// The mice being read; it outlives the static destructors.
win32::detail::SysVector<MouseMotion*>& Mice() {
  static win32::detail::Immortal<win32::detail::SysVector<MouseMotion*>> mice;
  return mice.Get();
}

// SDL's button numbers to DirectInput's order.
int MouseButtonIndex(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return 0;
    case SDL_BUTTON_RIGHT:
      return 1;
    case SDL_BUTTON_MIDDLE:
      return 2;
    default:
      return button >= 4 && button <= 8 ? button - 1 : -1;
  }
}

// Posts each UTF-16 unit of the UTF-8 text as one WM_CHAR.
void PostText(const char* text) {
  win32::HWND focus = win32::GetFocus();
  if (focus == nullptr) return;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    uint32_t c = *p++;
    int more = 0;
    if (c >= 0xF0) {
      c &= 0x07;
      more = 3;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      more = 2;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      more = 1;
    } else if (c >= 0x80) {
      continue;  // a stray continuation byte
    }
    for (; more > 0 && (*p & 0xC0) == 0x80; --more) c = (c << 6) | (*p++ & 0x3F);
    if (more > 0) continue;  // cut short
    if (c > 0xFFFF) {
      c -= 0x10000;
      win32::PostMessageA(focus, win32::WM_CHAR, 0xD800 + (c >> 10), 0);
      win32::PostMessageA(focus, win32::WM_CHAR, 0xDC00 + (c & 0x3FF), 0);
    } else {
      win32::PostMessageA(focus, win32::WM_CHAR, c, 0);
    }
  }
}

int SDLCALL Watch(void*, SDL_Event* event) {
  switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const int code = event->key.keysym.scancode;
      if (code > 0 && code < SDL_NUM_SCANCODES) {
        std::lock_guard<std::mutex> lock(StateLock());
        gKeys[code] = event->type == SDL_KEYDOWN;
      }
      break;
    }
    case SDL_MOUSEMOTION: {
      std::lock_guard<std::mutex> lock(StateLock());
      for (MouseMotion* m : Mice()) {
        m->dx += event->motion.xrel;
        m->dy += event->motion.yrel;
      }
      break;
    }
    case SDL_MOUSEWHEEL: {
      const int notches = event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event->wheel.y : event->wheel.y;
      std::lock_guard<std::mutex> lock(StateLock());
      for (MouseMotion* m : Mice()) m->dz += notches * 120;
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const int index = MouseButtonIndex(event->button.button);
      if (index >= 0) {
        std::lock_guard<std::mutex> lock(StateLock());
        gMouseButtons[index] = event->type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0;
      }
      break;
    }
    case SDL_TEXTINPUT:
      PostText(event->text.text);
      break;
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
      win32::PostMessageA(win32::HWND_BROADCAST, win32::WM_DEVICECHANGE, win32::DBT_DEVNODES_CHANGED, 0);
      break;
    default:
      break;
  }
  return 1;
}

}  // namespace

std::mutex& StateLock() {
  static win32::detail::Immortal<std::mutex> lock;
  return lock.Get();
}

bool StartBackend() {
  std::lock_guard<std::mutex> lock(gStartLock);
  constexpr Uint32 kSystems = SDL_INIT_EVENTS | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER;
  // XInput and background DirectInput devices read pads whatever window
  // has the focus; SDL would drop pad input while none of its windows has it.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_WasInit(kSystems) != kSystems && SDL_InitSubSystem(kSystems) != 0) return false;
  if (!gWatchInstalled) {
    SDL_AddEventWatch(&Watch, nullptr);
    gWatchInstalled = true;
  }
  return true;
}

void AddMouseLocked(MouseMotion* motion) { Mice().push_back(motion); }

void RemoveMouseLocked(MouseMotion* motion) {
  Mice().erase(std::remove(Mice().begin(), Mice().end(), motion), Mice().end());
}

void ReadKeysLocked(BYTE keys[256]) {
  std::memset(keys, 0, 256);
  for (int usage = 1; usage < SDL_NUM_SCANCODES; ++usage) {
    if (!gKeys[usage]) continue;
    const BYTE scan = win32::ScanCodeFromUsage(static_cast<win32::UINT>(usage));
    if (scan != 0) keys[scan] = 0x80;
  }
}

void ReadMouseButtonsLocked(BYTE buttons[8]) { std::memcpy(buttons, gMouseButtons, 8); }

}  // namespace input::detail
