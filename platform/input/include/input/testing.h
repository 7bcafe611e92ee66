#pragma once
// Test helpers of the input layer (never called by the product): SDL's
// dummy video and audio drivers, virtual controllers, and input events
// pushed into SDL's queue as a real backend would.
#include <cstdint>

namespace input::testing {

// Selects the dummy drivers and starts SDL's video, event, joystick and
// game-controller subsystems (once per process; SDL stays up).
void StartHeadless();

// Buttons and axes of a virtual game controller, in SDL's standard order.
enum PadButton : int {
  PAD_A,
  PAD_B,
  PAD_X,
  PAD_Y,
  PAD_BACK,
  PAD_GUIDE,
  PAD_START,
  PAD_LEFT_STICK,
  PAD_RIGHT_STICK,
  PAD_LEFT_SHOULDER,
  PAD_RIGHT_SHOULDER,
  PAD_DPAD_UP,
  PAD_DPAD_DOWN,
  PAD_DPAD_LEFT,
  PAD_DPAD_RIGHT
};
enum PadAxis : int { PAD_LEFT_X, PAD_LEFT_Y, PAD_RIGHT_X, PAD_RIGHT_Y, PAD_LEFT_TRIGGER, PAD_RIGHT_TRIGGER };

struct VirtualPad {
  bool gameController = false;  // a standard pad (XInput class) or a plain joystick
  uint16_t vendor = 0;
  uint16_t product = 0;
  int axes = 6;
  int buttons = 15;
  int hats = 0;
  bool rumble = false;
  const char* name = "Virtual pad";
};

// The pad's handle (SDL's instance id), or -1. Attaching and detaching
// raise SDL's device events like plugging a real pad.
int AttachPad(const VirtualPad& pad);
bool DetachPad(int handle);
// Values take effect at the next joystick update (every read does one).
void SetPadButton(int handle, int button, bool down);
void SetPadAxis(int handle, int axis, int16_t value);     // raw, -32768..32767
void SetPadTrigger(int handle, int axis, uint8_t value);  // 0..255 onto a trigger axis
// Hat directions, combined for the diagonals; 0 is centred.
enum PadHat : uint8_t { HAT_UP = 1, HAT_RIGHT = 2, HAT_DOWN = 4, HAT_LEFT = 8 };
void SetPadHat(int handle, int hat, uint8_t directions);
// The last rumble the pad received (its motors' low and high frequency
// strengths); false when it received none.
bool GetPadRumble(int handle, uint16_t* low, uint16_t* high);

// Events as a keyboard and a mouse would raise them. Keys by USB HID usage;
// mouse buttons 1 left, 2 middle, 3 right, 4 and 5 the side buttons.
void PushKey(int usage, bool down);
void PushText(const char* utf8);
void PushMouseMotion(int dx, int dy);
void PushMouseButton(int sdlButton, bool down);
void PushMouseWheel(int notches);
void SetLockKeys(bool caps, bool num, bool scroll);
// Puts SDL's cursor at (x, y) of the screen.
void SetCursor(int x, int y);

}  // namespace input::testing
