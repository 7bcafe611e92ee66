#pragma once
// Bit-level helpers of the animation decoders: streams are read most
// significant bit first, byte by byte; packed descriptors give the bit
// counts of up to three components.
#include <cstdint>

namespace anim {

// Reads count (0..32) bits at bit offset bit of data, most significant
// first. Reads only the bytes that hold those bits.
inline uint32_t ReadBits(const uint8_t* data, uint64_t bit, uint32_t count) {
  if (count == 0) return 0;
  // The bytes the field spans (at most five for 32 bits), most significant
  // first; nothing past them is read.
  const uint8_t* p = data + (bit >> 3);
  const uint32_t skip = static_cast<uint32_t>(bit & 7);
  const uint32_t bytes = (skip + count + 7) >> 3;
  uint64_t v = 0;
  for (uint32_t i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  v >>= 8 * bytes - skip - count;
  return static_cast<uint32_t>(v & ((uint64_t{1} << count) - 1));
}

// One component's bit counts from a packed descriptor (component 0 = x,
// 1 = y, 2 = z).
struct PackedComponent {
  uint32_t m_Sign, m_Exponent, m_Mantissa;
};
inline PackedComponent DescriptorComponent(uint32_t descriptor, uint32_t component) {
  const uint32_t field = descriptor >> (22 - 10 * component);
  return {(field >> 9) & 1, (field >> 5) & 15, field & 31};
}
inline uint32_t ComponentBits(const PackedComponent& c) { return c.m_Sign + c.m_Exponent + c.m_Mantissa; }
// The width of one packed value: three components, or one for user channels.
inline uint32_t PackedWidth(uint32_t descriptor, bool user) {
  uint32_t g = 0;
  for (uint32_t c = 0; c < (user ? 1u : 3u); ++c) g += ComponentBits(DescriptorComponent(descriptor, c));
  return g;
}

}  // namespace anim
