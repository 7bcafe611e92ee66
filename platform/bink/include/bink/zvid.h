#pragma once
// The "ZVID" container read by the video library (bink.h), little-endian:
//
//   offset 0   "ZVID"
//          4   version (1)
//          8   width, height (pixels, 1 to kZvidMaxSide)
//         16   frame count (1 to kZvidMaxFrames)
//         20   frame rate numerator, denominator (both above 0)
//         28   flags (bit 0: an alpha plane follows each frame's colour planes)
//         32   key-frame bitmap, one bit per frame (bit i & 7 of byte i / 8)
//          .   frame table: per frame {64-bit offset, 32-bit size}
//
// A frame is stored raw: Y (width x height), cR and cB (each half width x
// half height, rounded up), then A (width x height) with the alpha flag. Its
// size must be exactly that; its offset must lie past the frame table.
#include <cstdint>

namespace binkapi {

inline constexpr uint32_t kZvidVersion = 1;
inline constexpr uint32_t kZvidHeaderSize = 32;
inline constexpr uint32_t kZvidFlagAlpha = 0x1;
inline constexpr uint32_t kZvidMaxSide = 8192;
inline constexpr uint32_t kZvidMaxFrames = 1u << 20;
inline constexpr uint32_t kZvidTableEntrySize = 12;

inline constexpr uint32_t ZvidChromaSide(uint32_t side) { return (side + 1) / 2; }

// Bytes of one stored frame.
inline constexpr uint64_t ZvidFrameSize(uint32_t width, uint32_t height, bool alpha) {
  const uint64_t luma = uint64_t{width} * height;
  const uint64_t chroma = uint64_t{ZvidChromaSide(width)} * ZvidChromaSide(height);
  return luma + 2 * chroma + (alpha ? luma : 0);
}

// Offset of the frame table.
inline constexpr uint64_t ZvidTableOffset(uint32_t frames) { return kZvidHeaderSize + (uint64_t{frames} + 7) / 8; }

}  // namespace binkapi
