#pragma once
// What the player knows of its input devices between events: each
// pointer's last known position and the keys. Only the most recent key that
// went down and has not come up is held.
#include <cstdint>

namespace plyx {

struct DisplayNode;

struct PointerPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool known = false;
};

// What a pointer's current object was when its node was removed, so that a
// node placed in its stead takes its place: the same parent and depth, and
// the same character and ratio (buttons and clips) or the same variable (text
// fields). The pointers are compared, never followed.
struct FollowRecord {
  static constexpr uint32_t kVariableMax = 64;
  const DisplayNode* removed = nullptr;  // null once that node is destroyed
  const DisplayNode* parent = nullptr;
  const void* character = nullptr;
  int32_t depth = 0;
  uint32_t word = 0;
  uint16_t ratio = 0;
  uint8_t kind = 0;  // 0 none, 1 button or clip, 2 text field
  char variable[kVariableMax] = {};
};

// What input dispatch keeps per pointer: its three mouse buttons (-1 not
// yet seen, 0 up, 1 down), its current object (the button, sprite or field
// it is over, pressing or focusing; cleared when the node goes away), the
// last interaction word handed to that object, whether the press began
// inside it and the pointer moved while down, and what a removed current
// object was.
struct PointerState {
  int8_t buttons[3] = {-1, -1, -1};
  DisplayNode* current = nullptr;
  uint32_t lastWord = 0;
  bool pressedInside = false;
  bool movedWhileDown = false;
  FollowRecord follow;

  // A new current object: what a removed one was no longer matters.
  void Take(DisplayNode* node) {
    current = node;
    follow = FollowRecord{};
  }
};

struct InputState {
  static constexpr uint32_t kPointers = 4;
  PointerPosition pointers[kPointers];
  PointerState states[kPointers];
  // The held key's repeat count (key presses matching it).
  uint32_t repeatCount = 0;
  uint32_t heldFlags = 0;
  char heldText[8] = {};
  // The flags of the last key reported (down, repeat).
  uint32_t lastFlags = 0;
  // The held key and whether it is down.
  int32_t heldKey = -1;
  bool heldDown = false;
  // A text field took a page key or Home/End: the key's release is not
  // delivered to the movie.
  bool swallowPageUp = false;
  bool swallowEndUp = false;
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
  // A node that goes away stops being any pointer's current object; a
  // record of a node whose parent goes can never match again.
  void ForgetNode(const DisplayNode* node) {
    for (PointerState& s : states) {
      if (s.current == node) {
        s.current = nullptr;
        s.lastWord = 0;
        s.pressedInside = s.movedWhileDown = false;
      }
      if (s.follow.removed == node) s.follow.removed = nullptr;
      if (s.follow.parent == node) s.follow = FollowRecord{};
    }
  }

 void SetLastKey(int32_t code, const char* text) { SetLast(code, text); }

 private:
  void SetLast(int32_t code, const char* text) {
    lastKey = code;
    uint32_t n = 0;
    for (; text && text[n] && n + 1 < sizeof(lastText); ++n) lastText[n] = text[n];
    lastText[n] = 0;
  }
};

}  // namespace plyx
