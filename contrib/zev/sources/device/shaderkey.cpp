/*
 * Packs effect, technique and permutation masks into four words and converts them to and from 16
 * bytes in either byte order.
 */
#include "device/shaderkey.h"

namespace zev {

void ShaderKey::Set(uint32_t effect, uint32_t technique, uint32_t vertexLow, uint32_t vertexHigh, uint32_t pixelLow,
                    uint32_t pixelHigh, uint32_t extra) {
  // Effect 3, technique 2 and vertexLow 1 give 3 + 256 + 4096 = 0x1103; the upper 20 bits of
  // vertexLow that word 0 holds leave 12 for word 1.
  mu32_Words[0] = (effect & 0x7F) | ((technique & 0xF) << 7) | (vertexLow << 12);
  mu32_Words[1] = (vertexLow >> 20) | ((vertexHigh & 0xFFFFF) << 12);
  mu32_Words[2] = pixelLow;
  mu32_Words[3] = (pixelHigh & 0xFFFFF) | (extra << 20);
}

ShaderKey ShaderKey::Empty() {
  ShaderKey key;
  key.Set(kNoEffect, kNoTechnique, 0, 0, 0, 0, 0);
  return key;
}

void ShaderKey::Normalise() {
  // Clears the other stage's mask, so keys that differ only there compare equal.
  if (IsPixel()) {
    mu32_Words[0] &= 0xFFF;
    mu32_Words[1] = 0;
  } else {
    mu32_Words[2] = 0;
    mu32_Words[3] = 0;
  }
}

void ShaderKey::Store(uint8_t* out, bool bigEndian) const {
  for (int i = 0; i < 4; ++i) StoreU32(out + 4 * i, mu32_Words[i], bigEndian);
}

ShaderKey ShaderKey::Load(const uint8_t* in, bool bigEndian) {
  ShaderKey key;
  for (int i = 0; i < 4; ++i) key.mu32_Words[i] = LoadU32(in + 4 * i, bigEndian);
  return key;
}

}  // namespace zev
