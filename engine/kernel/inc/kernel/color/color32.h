#pragma once
// The packed colour of the whole system: float component i goes to byte i,
// byte 0 the least significant (x in bits 0 to 7, alpha w in 24 to 31).
#include <cstdint>

#include "kernel/math/vector.h"

struct Color32 {
  uint32_t mu32_Value;

  constexpr Color32() : mu32_Value(0) {}
  constexpr explicit Color32(uint32_t value) : mu32_Value(value) {}
  constexpr Color32(uint8_t x, uint8_t y, uint8_t z, uint8_t w)
      : mu32_Value(uint32_t{x} | uint32_t{y} << 8 | uint32_t{z} << 16 | uint32_t{w} << 24) {}
  constexpr uint8_t Byte(int i) const { return static_cast<uint8_t>(mu32_Value >> (8 * i)); }
  constexpr bool operator==(const Color32& o) const { return mu32_Value == o.mu32_Value; }

  // 255 at or above 1.0, 0 at or below 0.0 and for NaN, else c x 255 + 0.5
  // truncated.
  static void FromVector4(Color32& out, const mth::Vector4& v);
  // Component i = byte i x 0.003921569.
  static void ToVector4(mth::Vector4& out, Color32 c);
  // Bytes 0 and 2 exchanged, for the graphics device.
  static Color32 SwapRedBlue(Color32 c);
  // Weighs b by the factor in steps of 1/128 with shifts and masks only;
  // each term truncates, so the weights add up to 127/128.
  static Color32 Lerp(Color32 a, Color32 b, float factor);
};
static_assert(sizeof(Color32) == 4, "one packed word");
