#pragma once
// The layer's link to SDL: start-up, and the keyboard and mouse state that
// an SDL event watch keeps as events enter SDL's queue.
#include <mutex>

#include "input/types.h"

namespace input::detail {

// Starts SDL's event, joystick and game-controller subsystems when they do
// not run and installs the event watch (once per process). False when SDL
// cannot start.
bool StartBackend();

std::mutex& StateLock();

// Motion gathered for one mouse device since its last read.
struct MouseMotion {
  LONG dx = 0;
  LONG dy = 0;
  LONG dz = 0;
};

// Under StateLock().
void AddMouseLocked(MouseMotion* motion);
void RemoveMouseLocked(MouseMotion* motion);
// Key bytes by scan code (0x80 held) and the 8 mouse button bytes.
void ReadKeysLocked(BYTE keys[256]);
void ReadMouseButtonsLocked(BYTE buttons[8]);

}  // namespace input::detail
