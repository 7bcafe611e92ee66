#pragma once
// The plain image record that run-time textures pass through: optional
// palette, pixel rows (bottom row first), sizes and formats.
#include <cstdint>

// Formats of ImageData::m_Format.
inline constexpr uint8_t kImageFormatTga = 0;
inline constexpr uint8_t kImageFormatJpeg = 1;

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
