/*
 * Passes keyboard input and frame ticks on to the engine's keyboard handler registry, doing
 * nothing while there is none.
 */
#include "storage/input/inputhooks.h"

#include "kernel/input/engineinput.h"
#include "kernel/input/timefiltered.h"

void InputHookList::Clear() {
  if (KeyboardHandlerRegistry* registry = INP_GetKeyboardHandlerRegistry()) registry->Drain();
}

void InputHookList::NotifyKeyboard() {
  Tollix::TimeFilteredKeyboard* keyboard = INP_GetKeyboardHook();
  if (!keyboard) return;
  if (KeyboardHandlerRegistry* registry = INP_GetKeyboardHandlerRegistry()) registry->NotifyKeyboard(keyboard);
}

void InputHookList::Run() {
  if (KeyboardHandlerRegistry* registry = INP_GetKeyboardHandlerRegistry()) registry->RunFrame();
}

// Only the low 8 bits count: 0x141 asks about key 0x41.
bool Keyboard_KeyPressed(uint32_t keyCode) { return Keyboard_KeyDown(keyCode & 0xFF); }

uint8_t Pad_ButtonIndexOfBit(uint32_t pad, uint32_t bit) { return PadButtonFromMask(pad, bit); }
