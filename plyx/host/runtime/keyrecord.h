#pragma once
// Key events: an optional name text and a key code with modifier flags, and
// the character a key code types on a US layout.
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

struct KeyText {
  static constexpr uint16_t kNarrow = 1;
  static constexpr uint16_t kWide = 2;

  void* chars = nullptr;
  uint32_t length = 0;  // in characters
  uint16_t type = 0;

  // A copy from the context; null for a null source, another type or a
  // failed allocation.
  static KeyText* Clone(MemContext* context, const KeyText* source);
  static void Free(KeyText* text);
};

struct KeyRecord {
  static constexpr uint16_t kShift = 1u << 1;
  static constexpr uint16_t kCapsLock = 1u << 7;
  static constexpr uint16_t kFilled = 1u << 4;
  static constexpr uint16_t kMatchedModifiers = 0x0F;

  KeyText* text = nullptr;
  uint32_t code = 0;
  MemContext* context = nullptr;
  uint16_t flags = 0;

  // A key-state record: no text, code 0, flags 16.
  static KeyRecord Init(MemContext* context);
  // Copies code, context and flags and clones the text; onto itself does
  // nothing.
  void Assign(const KeyRecord& source);
  void SetState(MemContext* context, const KeyRecord& source, uint16_t flags);
  void Release();

  // {text clone, code}; text null when the key has none. False when the
  // text cannot be cloned.
  struct Key {
    KeyText* text;
    uint32_t code;
  };
  static bool CloneKey(MemContext* context, const KeyRecord& key, Key* out);

  static bool Equals(const KeyRecord& a, const KeyRecord& b);
  static bool EqualsWithModifiers(const KeyRecord& a, const KeyRecord& b);
  // The character code of a key code (0 for none).
  static int32_t CharCode(uint32_t code, uint16_t flags);
  int32_t CharCode() const { return CharCode(code, flags); }
};

}  // namespace plyx
