#pragma once
// Bit-level helpers of the animation decoders: streams are read most
// significant bit first, byte by byte; packed descriptors give the bit
// counts of up to three components.
#include <cstdint>

namespace anim {

// Reads count (0..32) bits at bit offset bit of data, most significant
// first. Reads only the bytes that hold those bits.
inline uint32_t ReadBits(const uint8_t* data, uint64_t bit, uint32_t count) {
  uint64_t v = 0;
  uint32_t got = 0;
  while (got < count) {
    const uint64_t b = bit + got;
    const uint32_t inByte = 8 - static_cast<uint32_t>(b & 7);
    const uint32_t take = (count - got) < inByte ? (count - got) : inByte;
    const uint32_t byte = data[b >> 3];
    const uint32_t part = (byte >> (inByte - take)) & ((1u << take) - 1);
    v = (v << take) | part;
    got += take;
  }
  return static_cast<uint32_t>(v);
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
