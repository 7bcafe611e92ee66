// XInput over SDL's game controllers.
#include "input/xinput.h"

#include <SDL.h>

#include <cstring>
#include <mutex>

#include "backend.h"
#include "win32/error.h"

namespace input {

namespace {

// State behind one XInput user index. A null controller marks the slot as free, and the other
// fields then hold their defaults.
struct Slot {
  SDL_GameController* controller = nullptr;
  // SDL's instance id stays with a pad while it is connected, whereas its device index can shift
  // when another pad is unplugged.
  SDL_JoystickID id = -1;
  // The pad as XInputGetState last reported it, compared with the next reading to decide whether
  // the packet number moves.
  XINPUT_GAMEPAD last{};
  DWORD packet = 0;
  // SDL ends a rumble after a duration; XInput keeps it until changed, so
  // a running rumble is renewed before SDL's limit.
  XINPUT_VIBRATION vibration{};
  Uint64 rumbleStart = 0;
};

constexpr Uint32 kRumbleMs = 0xFFFF;
// XInputGetState does the renewal. Starting at 60000 of 65535 ms leaves 5535 ms for the next poll
// to arrive before SDL stops the motors.
constexpr Uint64 kRumbleRenewMs = 60000;

// Guards gSlots and gPackets. The exported functions take it, and the helpers here rely on it
// being held already.
std::mutex gLock;
Slot gSlots[XUSER_MAX_COUNT];
// Packet numbers count across all slots, so a pad plugged in again never
// repeats a number its previous reader has seen.
DWORD gPackets = 0;

bool Assigned(SDL_JoystickID id) {
  for (const Slot& s : gSlots)
    if (s.controller != nullptr && s.id == id) return true;
  return false;
}

// Assigning a fresh Slot also clears the packet number and the vibration, so the next pad in this
// slot does not inherit a rumble. gPackets is left alone.
void ResetSlot(Slot& s) {
  SDL_GameControllerClose(s.controller);
  s = Slot();
}

// Reads SDL's devices: unplugged pads free their slots, new game
// controllers take the lowest free ones, in SDL's device order.
void RefreshLocked() {
  SDL_GameControllerUpdate();
  // Freeing comes before assigning, so a slot emptied here can be filled in the same pass.
  // Remaining pads keep their index: if the pad in slot 0 goes, the one in slot 1 stays there and
  // a newcomer gets 0.
  for (Slot& s : gSlots)
    if (s.controller != nullptr && SDL_GameControllerGetAttached(s.controller) != SDL_TRUE) ResetSlot(s);
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    // Plain joysticks are not shown through XInput. Without the Assigned test, a pad that already
    // has a slot would be opened again into a second one on each refresh.
    if (SDL_IsGameController(i) != SDL_TRUE || Assigned(SDL_JoystickGetDeviceInstanceID(i))) continue;
    for (Slot& s : gSlots) {
      if (s.controller != nullptr) continue;
      s.controller = SDL_GameControllerOpen(i);
      if (s.controller != nullptr) s.id = SDL_JoystickGetDeviceInstanceID(i);
      // Stops after the first free slot even if the open failed; the slot then stays free and a
      // later refresh tries again. With all slots taken, the loop simply runs out.
      break;
    }
  }
}

SHORT Thumb(Sint16 value, bool flip) {
  if (!flip) return value;
  // Negating -32768 gives 32768, which does not fit a SHORT, so that end is clamped to 32767. The
  // other end, 32767, becomes -32767.
  return value == -32768 ? SHORT{32767} : static_cast<SHORT>(-value);  // SDL's y grows downwards
}

// Scales SDL's 0 to 32767 down to 0 to 255 by dropping seven bits: 127 gives 0, 128 gives 1 and
// 32767 gives 255. Negative readings count as released.
BYTE Trigger(Sint16 value) { return value <= 0 ? 0 : static_cast<BYTE>(value >> 7); }

// Builds the whole pad from SDL's current values. The caller must have refreshed SDL first, which
// Open does.
XINPUT_GAMEPAD ReadPad(SDL_GameController* c) {
  static constexpr struct {
    SDL_GameControllerButton button;
    WORD bit;
  } kButtons[] = {
      {SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT},
      {SDL_CONTROLLER_BUTTON_START, XINPUT_GAMEPAD_START},
      {SDL_CONTROLLER_BUTTON_BACK, XINPUT_GAMEPAD_BACK},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XINPUT_GAMEPAD_RIGHT_THUMB},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
      {SDL_CONTROLLER_BUTTON_A, XINPUT_GAMEPAD_A},
      {SDL_CONTROLLER_BUTTON_B, XINPUT_GAMEPAD_B},
      {SDL_CONTROLLER_BUTTON_X, XINPUT_GAMEPAD_X},
      {SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y},
  };
  XINPUT_GAMEPAD pad{};
  for (const auto& b : kButtons)
    if (SDL_GameControllerGetButton(c, b.button)) pad.wButtons |= b.bit;
  pad.bLeftTrigger = Trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
  pad.bRightTrigger = Trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
  pad.sThumbLX = Thumb(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX), false);
  pad.sThumbLY = Thumb(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY), true);
  pad.sThumbRX = Thumb(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX), false);
  pad.sThumbRY = Thumb(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY), true);
  return pad;
}

bool SamePad(const XINPUT_GAMEPAD& a, const XINPUT_GAMEPAD& b) {
  return a.wButtons == b.wButtons && a.bLeftTrigger == b.bLeftTrigger && a.bRightTrigger == b.bRightTrigger &&
         a.sThumbLX == b.sThumbLX && a.sThumbLY == b.sThumbLY && a.sThumbRX == b.sThumbRX && a.sThumbRY == b.sThumbRY;
}

// Sends the slot's stored vibration to the pad, both for a new setting and for a renewal. Speeds
// of zero stop the motors. A pad without motors counts as success.
bool Rumble(Slot& s) {
  if (SDL_GameControllerHasRumble(s.controller) != SDL_TRUE) return true;  // nothing to drive
  s.rumbleStart = SDL_GetTicks64();
  return SDL_GameControllerRumble(s.controller, s.vibration.wLeftMotorSpeed, s.vibration.wRightMotorSpeed, kRumbleMs) ==
         0;
}

// The slot's pad after a refresh, or null.
Slot* Open(DWORD userIndex) {
  if (!detail::StartBackend()) return nullptr;
  RefreshLocked();
  // The index is not checked here, so callers must reject anything from XUSER_MAX_COUNT upwards
  // before calling.
  Slot& s = gSlots[userIndex];
  return s.controller ? &s : nullptr;
}

}  // namespace

DWORD XInputGetState(DWORD userIndex, XINPUT_STATE* state) {
  if (userIndex >= XUSER_MAX_COUNT || state == nullptr) return ERROR_BAD_ARGUMENTS;
  std::lock_guard<std::mutex> lock(gLock);
  Slot* s = Open(userIndex);
  if (s == nullptr) return ERROR_DEVICE_NOT_CONNECTED;
  const XINPUT_GAMEPAD pad = ReadPad(s->controller);
  // Repeated polls of an unchanged pad keep their number. A new slot starts from an all-zero pad,
  // so a pad at rest reports packet 0 until something moves.
  if (!SamePad(pad, s->last)) {
    s->last = pad;
    // If slot 0 changes, then slot 1, then slot 0 again, they get 1, 2 and 3: numbers within a
    // slot rise but may skip.
    s->packet = ++gPackets;
  }
  // The OR is nonzero when either motor is meant to run, so a stopped pad is not sent needless
  // commands.
  if ((s->vibration.wLeftMotorSpeed | s->vibration.wRightMotorSpeed) != 0 &&
      SDL_GetTicks64() - s->rumbleStart >= kRumbleRenewMs)
    Rumble(*s);
  state->dwPacketNumber = s->packet;
  state->Gamepad = pad;
  return win32::ERROR_SUCCESS;
}

DWORD XInputSetState(DWORD userIndex, XINPUT_VIBRATION* vibration) {
  if (userIndex >= XUSER_MAX_COUNT || vibration == nullptr) return ERROR_BAD_ARGUMENTS;
  std::lock_guard<std::mutex> lock(gLock);
  Slot* s = Open(userIndex);
  if (s == nullptr) return ERROR_DEVICE_NOT_CONNECTED;
  // Stored before the call because Rumble reads the speeds from the slot, as does the later
  // renewal.
  s->vibration = *vibration;
  return Rumble(*s) ? win32::ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
}

DWORD XInputGetCapabilities(DWORD userIndex, DWORD flags, XINPUT_CAPABILITIES* capabilities) {
  // Flags may be 0 or XINPUT_FLAG_GAMEPAD; another bit is refused.
  if (userIndex >= XUSER_MAX_COUNT || capabilities == nullptr || (flags & ~XINPUT_FLAG_GAMEPAD) != 0)
    return ERROR_BAD_ARGUMENTS;
  std::lock_guard<std::mutex> lock(gLock);
  Slot* s = Open(userIndex);
  if (s == nullptr) return ERROR_DEVICE_NOT_CONNECTED;
  // Fields not set below stay zero, including the vibration of a pad without motors.
  std::memset(capabilities, 0, sizeof(*capabilities));
  capabilities->Type = XINPUT_DEVTYPE_GAMEPAD;
  capabilities->SubType = XINPUT_DEVSUBTYPE_GAMEPAD;
  // These values are masks of supported bits, not a reading. 0xF3FF has 14 bits set, one for each
  // entry in kButtons, and leaves out 0x0400 and 0x0800.
  capabilities->Gamepad.wButtons = 0xF3FF;
  capabilities->Gamepad.bLeftTrigger = 0xFF;
  capabilities->Gamepad.bRightTrigger = 0xFF;
  // The upper ten bits are set; as a signed SHORT the mask reads -64.
  capabilities->Gamepad.sThumbLX = static_cast<SHORT>(0xFFC0);
  capabilities->Gamepad.sThumbLY = static_cast<SHORT>(0xFFC0);
  capabilities->Gamepad.sThumbRX = static_cast<SHORT>(0xFFC0);
  capabilities->Gamepad.sThumbRY = static_cast<SHORT>(0xFFC0);
  if (SDL_GameControllerHasRumble(s->controller) == SDL_TRUE)
    capabilities->Vibration = XINPUT_VIBRATION{0xFFFF, 0xFFFF};
  return win32::ERROR_SUCCESS;
}

}  // namespace input
