#pragma once
// The plain image record that run-time textures pass through: optional
// palette, pixel rows (bottom row first), sizes and formats.
#include <cstdint>

// Formats of ImageData::m_Format.
inline constexpr uint8_t kImageFormatTga = 0;
inline constexpr uint8_t kImageFormatJpeg = 1;

// The largest decoded image the readers accept: 8192 x 8192 pixels of four
// bytes, above any texture the renderer can create. The formats allow
// 65535 x 65535 (17 GB at 32 bits), so a damaged or hostile header is
// refused here before anything is allocated.
inline constexpr uint64_t kMaxImageBytes = uint64_t{8192} * 8192 * 4;

// Flags of ImageData::m_Flags.
inline constexpr uint8_t kImageRunLength = 0x1;  // cleared once decoded
inline constexpr uint8_t kImageGreyscale = 0x2;

struct ImageData {
  uint8_t* m_pPalette;  // engine allocator; null when none
  uint8_t* m_pPixels;   // engine allocator
  uint8_t m_Flags;
  uint16_t m_Width;
  uint16_t m_Height;
  uint16_t m_PaletteEntries;
  uint8_t m_BitsPerPixel;  // 8, 24 or 32
  uint8_t m_PaletteBits;
  uint8_t m_Format;
};

namespace mem {
// Frees the pixels, then the palette, and clears both pointers.
void FreePair(ImageData& image);
}  // namespace mem
