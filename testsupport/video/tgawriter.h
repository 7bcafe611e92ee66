#pragma once
// Writes pictures in the 18-byte-header format (uncompressed true colour,
// 24 or 32 bits, bottom-up or with the top-origin flag) for tests and the
// demo data. Pixels are given top row first as 0xAARRGGBB.
#include <cstdint>
#include <vector>

namespace testsupport::video {

inline std::vector<uint8_t> WriteTga(uint16_t width, uint16_t height, uint8_t bits, bool topOrigin,
                                     const std::vector<uint32_t>& topDownPixels) {
  std::vector<uint8_t> out(18, 0);
  out[2] = 2;  // uncompressed true colour
  out[12] = static_cast<uint8_t>(width);
  out[13] = static_cast<uint8_t>(width >> 8);
  out[14] = static_cast<uint8_t>(height);
  out[15] = static_cast<uint8_t>(height >> 8);
  out[16] = bits;
  out[17] = static_cast<uint8_t>((bits == 32 ? 8 : 0) | (topOrigin ? 0x20 : 0));
  for (uint32_t r = 0; r < height; ++r) {
    const uint32_t row = topOrigin ? r : height - 1 - r;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t p = topDownPixels[static_cast<size_t>(row) * width + x];
      out.push_back(static_cast<uint8_t>(p));        // B
      out.push_back(static_cast<uint8_t>(p >> 8));   // G
      out.push_back(static_cast<uint8_t>(p >> 16));  // R
      if (bits == 32) out.push_back(static_cast<uint8_t>(p >> 24));
    }
  }
  return out;
}

}  // namespace testsupport::video
