#pragma once
// The input hook list and the key and pad-button queries under the names
// the game's script functions use. The kernel's input layer holds them: the
// hook list is its keyboard handler registry (created on first use, filled
// by the input device creation, run once per frame), and game-pad hooks are
// its GamePadHook (kernel/input/devicehooks.h).
#include <cstdint>

class InputHookList {
 public:
  // Creates the list when absent, then unlinks and frees every entry.
  static void Clear();
  // Tells every device listener about the keyboard, when there is one.
  static void NotifyKeyboard();
  // Calls, in list order, every entry whose condition reports active.
  static void Run();
};

// Whether the key of the script key code (taken modulo 256) is held; false
// without a keyboard.
bool Keyboard_KeyPressed(uint32_t keyCode);
// The pad's button index of one button bit; 255 for any other value.
uint8_t Pad_ButtonIndexOfBit(uint32_t pad, uint32_t bit);
