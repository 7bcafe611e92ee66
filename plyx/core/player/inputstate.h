#pragma once
// What the player knows of its input devices between events: each
// pointer's last known position and the keys. Only the most recent key that
// went down and has not come up is held.
#include <cstdint>

namespace plyx {

struct PointerPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool known = false;
};

struct InputState {
  static constexpr uint32_t kPointers = 4;
  PointerPosition pointers[kPointers];
  // The held key and whether it is down.
  int32_t heldKey = -1;
  bool heldDown = false;
  // The last key reported, with the text it typed (empty when none).
  int32_t lastKey = 0;
  char lastText[8] = {};

  void PointerMoved(uint32_t pointer, int32_t x, int32_t y) {
    if (pointer >= kPointers) return;
    pointers[pointer] = PointerPosition{x, y, true};
  }
  // A key went down: it becomes the held key (any earlier one is no
  // longer held, even while it stays down).
  void KeyDown(int32_t code, const char* text) {
    heldKey = code;
    heldDown = true;
    SetLast(code, text);
  }
  void KeyUp(int32_t code) {
    if (code == heldKey) heldDown = false;
    SetLast(code, nullptr);
  }
  bool IsHeld(int32_t code) const { return heldDown && heldKey == code; }
  void Reset() { *this = InputState(); }

 private:
  void SetLast(int32_t code, const char* text) {
    lastKey = code;
    uint32_t n = 0;
    for (; text && text[n] && n + 1 < sizeof(lastText); ++n) lastText[n] = text[n];
    lastText[n] = 0;
  }
};

}  // namespace plyx
