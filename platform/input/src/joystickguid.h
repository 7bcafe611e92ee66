#pragma once
// GUIDs that name SDL joysticks: an instance GUID per plugged device (its
// SDL instance id) and the product GUID DirectInput gives a HID product.
#include <SDL.h>

#include "input/types.h"

namespace input::detail {

inline constexpr uint8_t kInstanceTag[4] = {'s', 'd', 'l', 'j'};

inline GUID JoystickInstanceGuid(SDL_JoystickID id) {
  GUID guid{static_cast<uint32_t>(id),
            0x4A4F,
            0x5953,
            {kInstanceTag[0], kInstanceTag[1], kInstanceTag[2], kInstanceTag[3], 0, 0, 0, 0}};
  return guid;
}

inline bool InstanceIdFromGuid(const GUID& guid, SDL_JoystickID* id) {
  const GUID expected = JoystickInstanceGuid(static_cast<SDL_JoystickID>(guid.Data1));
  if (!(guid == expected)) return false;
  *id = static_cast<SDL_JoystickID>(guid.Data1);
  return true;
}

inline GUID ProductGuid(uint16_t vendor, uint16_t product) {
  GUID guid{(static_cast<uint32_t>(product) << 16) | vendor, 0, 0, {0, 0, 'P', 'I', 'D', 'V', 'I', 'D'}};
  return guid;
}

}  // namespace input::detail
