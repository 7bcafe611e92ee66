#pragma once
// The 16-byte key of one shader permutation: effect, technique, stage and
// the vertex and pixel define masks (52 bits each). Keys are stored in the
// cache files word by word, so the layout is fixed.
#include <cstdint>

namespace zev {

struct ShaderKey {
  static constexpr uint32_t kPixelStage = 0x800;
  static constexpr uint32_t kNoEffect = 255;
  static constexpr uint32_t kNoTechnique = 143;
  static constexpr uint64_t kMaskBits = (uint64_t(1) << 52) - 1;

  uint32_t mu32_Words[4];

  // Packs a key; effect and technique keep their low 7 and 4 bits (255
  // becomes 127, 143 becomes 15), mask bits above 51 are dropped.
  void Set(uint32_t effect, uint32_t technique, uint32_t vertexLow, uint32_t vertexHigh, uint32_t pixelLow,
           uint32_t pixelHigh, uint32_t extra);
  // The key of no effect and no technique, with empty masks.
  static ShaderKey Empty();

  uint32_t Effect() const { return mu32_Words[0] & 0x7F; }
  uint32_t Technique() const { return (mu32_Words[0] >> 7) & 0xF; }
  bool IsPixel() const { return (mu32_Words[0] & kPixelStage) != 0; }
  uint64_t VertexMask() const {
    return (mu32_Words[0] >> 12) | (static_cast<uint64_t>(mu32_Words[1]) << 20);
  }
  uint64_t PixelMask() const {
    return mu32_Words[2] | (static_cast<uint64_t>(mu32_Words[3] & 0xFFFFF) << 32);
  }
  void SetStage(bool pixel) {
    mu32_Words[0] = pixel ? mu32_Words[0] | kPixelStage : mu32_Words[0] & ~kPixelStage;
  }
  // The stored form: a pixel key keeps only the low 12 bits of word 0 and
  // drops word 1; a vertex key drops words 2 and 3.
  void Normalise();

  // Sixteen bytes, each word little-endian, or big-endian when asked.
  void Store(uint8_t* out, bool bigEndian) const;
  static ShaderKey Load(const uint8_t* in, bool bigEndian);

  bool operator==(const ShaderKey& other) const {
    return mu32_Words[0] == other.mu32_Words[0] && mu32_Words[1] == other.mu32_Words[1] &&
           mu32_Words[2] == other.mu32_Words[2] && mu32_Words[3] == other.mu32_Words[3];
  }
};
static_assert(sizeof(ShaderKey) == 16, "shader keys are stored as 16 bytes");

// Platform kinds 2, 3 and 4 store the compiled-shader and key-list files
// big-endian.
inline bool IsBigEndianPlatform(uint32_t kind) { return kind >= 2 && kind <= 4; }

// 16- and 32-bit values in a chosen byte order.
inline uint32_t LoadU32(const uint8_t* in, bool bigEndian) {
  return bigEndian ? (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | in[3]
                   : uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) | (uint32_t(in[3]) << 24);
}
inline uint16_t LoadU16(const uint8_t* in, bool bigEndian) {
  return static_cast<uint16_t>(bigEndian ? (in[0] << 8) | in[1] : in[0] | (in[1] << 8));
}
inline void StoreU32(uint8_t* out, uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) out[bigEndian ? 3 - i : i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void StoreU16(uint8_t* out, uint16_t value, bool bigEndian) {
  out[bigEndian ? 1 : 0] = static_cast<uint8_t>(value);
  out[bigEndian ? 0 : 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace zev
