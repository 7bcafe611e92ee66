// The process-wide button and alias pairs.
#include <cstring>

#include "tollix/core/assert.h"
#include "tollix/input/gamepad.h"

namespace Tollix::GamePadAlias {

namespace {

// Marks an empty slot. An index must stay below 255 to be told apart from it, so kCount may not
// exceed 255.
constexpr uint8_t kNone = 255;
constexpr uint32_t kCount = GamePadInterface::NbButtons;

struct AliasTables {
  uint8_t aliasOf[kCount];
  uint8_t buttonOf[kCount];
  AliasTables() {
    // The entries are single bytes, so a byte fill sets them all to kNone.
    std::memset(aliasOf, kNone, sizeof(aliasOf));
    std::memset(buttonOf, kNone, sizeof(buttonOf));
  }
};

AliasTables& Get() {
  // Built on the first call, so code that runs during static initialisation can use it too.
  static AliasTables tables;
  return tables;
}

}  // namespace

void Set(uint32_t button, uint32_t alias) {
  if (!TOLLIX_ASSERT_TEXT(button < kCount, "button < GamePadInterface::NbButtons", "") ||
      !TOLLIX_ASSERT_TEXT(alias < kCount, "alias < GamePadInterface::NbButtons", ""))
    return;
  // The pair is stored in both directions: Set(2, 13) gives aliasOf[2] = 13 and buttonOf[13] = 2.
  Get().aliasOf[button] = static_cast<uint8_t>(alias);
  Get().buttonOf[alias] = static_cast<uint8_t>(button);
}

void Clear(uint32_t button) {
  if (!TOLLIX_ASSERT_TEXT(button < kCount, "button < GamePadInterface::NbButtons", "")) return;
  AliasTables& t = Get();
  // The alias is read before its slot is emptied, because it locates the reverse entry.
  const uint8_t alias = t.aliasOf[button];
  if (alias == kNone) return;
  t.aliasOf[button] = kNone;
  t.buttonOf[alias] = kNone;
}

// 0 is a valid button, so callers must compare with kNone.
uint8_t GetButton(uint32_t alias) { return alias < kCount ? Get().buttonOf[alias] : kNone; }
uint8_t GetAlias(uint32_t button) { return button < kCount ? Get().aliasOf[button] : kNone; }
bool IsAlias(uint32_t index) { return GetButton(index) != kNone; }
bool HasAlias(uint32_t button) { return GetAlias(button) != kNone; }

}  // namespace Tollix::GamePadAlias
