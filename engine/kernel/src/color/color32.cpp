/*
 * Converts four floats to and from a packed colour with x in the lowest byte and w in the highest,
 * and blends packed colours with integer arithmetic.
 */
#include "kernel/color/color32.h"

#include <cstring>

namespace {

// Rounds to the nearest step: 0.5 becomes 128.
uint32_t PackComponent(float c) {
  if (c >= 1.0f) return 255;
  if (!(c > 0.0f)) return 0;  // also NaN
  return static_cast<uint32_t>(c * 255.0f + 0.5f);
}

}  // namespace

void Color32::FromVector4(Color32& out, const mth::Vector4& v) {
  out.mu32_Value = PackComponent(v.w) << 24 | PackComponent(v.z) << 16 | PackComponent(v.y) << 8 | PackComponent(v.x);
}

void Color32::ToVector4(mth::Vector4& out, Color32 c) {
  constexpr float kScale = 0.003921569f;
  out = mth::Vector4(c.Byte(0) * kScale, c.Byte(1) * kScale, c.Byte(2) * kScale, c.Byte(3) * kScale);
}

Color32 Color32::SwapRedBlue(Color32 c) {
  const uint32_t v = c.mu32_Value;
  return Color32((v & 0xFF00FF00u) | (v & 0xFFu) << 16 | (v >> 16 & 0xFFu));
}

Color32 Color32::Lerp(Color32 a, Color32 b, float factor) {
  if (factor >= 0.98f) return b;
  if (factor <= 0.02f) return a;
  // The float's last mantissa bits hold factor x 256, rounded to even.
  const float s = factor + 32768.0f;
  const float sum = s + 16384.0f;
  uint32_t bits;
  std::memcpy(&bits, &sum, 4);
  const uint32_t q = bits & 0xFF;
  static constexpr uint32_t kMasks[8] = {0, 0x7F7F7F7Fu, 0x3F3F3F3Fu, 0x1F1F1F1Fu,
                                         0x0F0F0F0Fu, 0x07070707u, 0x03030303u, 0x01010101u};
  uint32_t result = 0;
  // Bit 8 - k of q chooses which colour supplies the share 1 / 2^k. The masks drop bits shifted in
  // from the neighbouring byte, and the shares total at most 247 per byte, so no carry crosses
  // over.
  for (uint32_t k = 1; k <= 7; ++k) {
    const uint32_t source = (q >> (8 - k) & 1) ? b.mu32_Value : a.mu32_Value;
    result += (source >> k) & kMasks[k];
  }
  return Color32(result);
}
