// Test helpers: headless SDL, virtual pads and pushed input events.
#include "input/testing.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace input::testing {

namespace {

// Feeds synthetic input to SDL with no real display or controller. Pads are SDL virtual joysticks,
// kept in gPads under their instance id, which is the handle the other pad functions take; the
// setters ignore an unknown handle. Rumble runs the other way: SDL calls OnRumble with the pad's
// record, and GetPadRumble reads what was stored there. gLock guards the map and the rumble
// values. Keys, text and mouse input are built as SDL events and queued through Push.
struct Pad {
  SDL_Joystick* joystick = nullptr;
  bool rumbled = false;
  uint16_t low = 0;
  uint16_t high = 0;
};

std::mutex gLock;
std::map<int, Pad*> gPads;
SDL_Window* gCursorWindow = nullptr;

int SDLCALL OnRumble(void* userdata, Uint16 low, Uint16 high) {
  std::lock_guard<std::mutex> lock(gLock);
  auto* pad = static_cast<Pad*>(userdata);
  pad->rumbled = true;
  pad->low = low;
  pad->high = high;
  return 0;
}

SDL_Joystick* JoystickOf(int handle) {
  // The lock ends with this function, so callers do not hold it while they call SDL.
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gPads.find(handle);
  return it == gPads.end() ? nullptr : it->second->joystick;
}

void Push(SDL_Event& event) {
  event.common.timestamp = SDL_GetTicks();
  SDL_PushEvent(&event);
}

}  // namespace

void StartHeadless() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Set before SDL starts, because SDL picks its drivers during initialisation; the 1 replaces
    // any value already in the environment.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
  });
}

int AttachPad(const VirtualPad& pad) {
  StartHeadless();
  // Made before the joystick, since the description carries its address to the rumble callback.
  auto* record = new Pad();
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = pad.gameController ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
  desc.naxes = static_cast<Uint16>(pad.axes);
  desc.nbuttons = static_cast<Uint16>(pad.buttons);
  desc.nhats = static_cast<Uint16>(pad.hats);
  desc.vendor_id = pad.vendor;
  desc.product_id = pad.product;
  desc.name = pad.name;
  desc.userdata = record;
  if (pad.rumble) desc.Rumble = &OnRumble;
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  SDL_Joystick* joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  if (joystick == nullptr) {
    delete record;
    return -1;
  }
  record->joystick = joystick;
  // The instance id serves as handle because the device index can change when other pads come or
  // go.
  const int handle = SDL_JoystickInstanceID(joystick);
  // Triggers rest released, as on a real pad.
  if (pad.gameController && pad.axes > PAD_RIGHT_TRIGGER) {
    SDL_JoystickSetVirtualAxis(joystick, PAD_LEFT_TRIGGER, -32768);
    SDL_JoystickSetVirtualAxis(joystick, PAD_RIGHT_TRIGGER, -32768);
  }
  std::lock_guard<std::mutex> lock(gLock);
  gPads[handle] = record;
  return handle;
}

bool DetachPad(int handle) {
  Pad* pad = nullptr;
  {
    // Only the map is handled under the lock. The SDL calls follow outside it, as OnRumble takes
    // the same lock and it is not recursive.
    std::lock_guard<std::mutex> lock(gLock);
    auto it = gPads.find(handle);
    if (it == gPads.end()) return false;
    pad = it->second;
    gPads.erase(it);
  }
  const int count = SDL_NumJoysticks();
  bool detached = false;
  // SDL detaches by index, so the present index of this instance id has to be found first.
  for (int i = 0; i < count && !detached; ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == handle) detached = SDL_JoystickDetachVirtual(i) == 0;
  // Closed before the record is freed, because the rumble callback holds the record's address.
  SDL_JoystickClose(pad->joystick);
  delete pad;
  return detached;
}

void SetPadButton(int handle, int button, bool down) {
  if (SDL_Joystick* j = JoystickOf(handle)) SDL_JoystickSetVirtualButton(j, button, down ? 1 : 0);
}

void SetPadAxis(int handle, int axis, int16_t value) {
  if (SDL_Joystick* j = JoystickOf(handle)) SDL_JoystickSetVirtualAxis(j, axis, value);
}

void SetPadTrigger(int handle, int axis, uint8_t value) {
  // Spreads a byte over the full axis range: 0 gives -32768, 128 gives 128 and 255 gives 32767,
  // since 255 * 257 is 65535.
  SetPadAxis(handle, axis, static_cast<int16_t>(value * 257 - 32768));
}

// Lets SetPadHat hand its direction bits to SDL without translating them.
static_assert(HAT_UP == SDL_HAT_UP && HAT_RIGHT == SDL_HAT_RIGHT && HAT_DOWN == SDL_HAT_DOWN &&
              HAT_LEFT == SDL_HAT_LEFT);

void SetPadHat(int handle, int hat, uint8_t directions) {
  if (SDL_Joystick* j = JoystickOf(handle)) SDL_JoystickSetVirtualHat(j, hat, directions);
}

bool GetPadRumble(int handle, uint16_t* low, uint16_t* high) {
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gPads.find(handle);
  // Until the first rumble call reaches the pad this returns false and leaves both outputs as they
  // were.
  if (it == gPads.end() || !it->second->rumbled) return false;
  *low = it->second->low;
  *high = it->second->high;
  return true;
}

void PushKey(int usage, bool down) {
  SDL_Event event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.scancode = static_cast<SDL_Scancode>(usage);
  // The key code follows from the scan code under SDL's current layout, so callers need to give
  // only the usage.
  event.key.keysym.sym = SDL_GetKeyFromScancode(event.key.keysym.scancode);
  Push(event);
}

void PushText(const char* utf8) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  // Copies at most one byte less than the buffer; the event starts zeroed, so longer text is cut
  // but still terminated.
  std::strncpy(event.text.text, utf8, sizeof(event.text.text) - 1);
  Push(event);
}

void PushMouseMotion(int dx, int dy) {
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.xrel = dx;
  event.motion.yrel = dy;
  Push(event);
}

void PushMouseButton(int sdlButton, bool down) {
  SDL_Event event{};
  event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.button = static_cast<Uint8>(sdlButton);
  event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.button.clicks = 1;
  Push(event);
}

void PushMouseWheel(int notches) {
  SDL_Event event{};
  event.type = SDL_MOUSEWHEEL;
  event.wheel.y = notches;
  event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  Push(event);
}

void SetLockKeys(bool caps, bool num, bool scroll) {
  StartHeadless();
  // Clears just the three lock bits, so held modifiers such as Shift keep their state.
  int mod = SDL_GetModState() & ~(KMOD_CAPS | KMOD_NUM | KMOD_SCROLL);
  if (caps) mod |= KMOD_CAPS;
  if (num) mod |= KMOD_NUM;
  if (scroll) mod |= KMOD_SCROLL;
  SDL_SetModState(static_cast<SDL_Keymod>(mod));
}

void SetCursor(int x, int y) {
  StartHeadless();
  // The dummy driver has no desktop cursor: SDL's cursor moves within a
  // window at the screen's origin.
  if (gCursorWindow == nullptr) gCursorWindow = SDL_CreateWindow("cursor", 0, 0, 4096, 4096, SDL_WINDOW_HIDDEN);
  SDL_WarpMouseInWindow(gCursorWindow, x, y);
}

}  // namespace input::testing
