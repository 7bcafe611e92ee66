#pragma once
// Reading bitmap texels for bitmap fills of the software renderer: the
// pixel formats, nearest and bilinear span fetchers into packed target
// words or wide pixels, clamping and wrapping at the bitmap's edges, and
// the colour lookup that applies a colour transform to fetched texels.
// Wide pixels use the span painters' lanes (red and blue in one word,
// alpha and green in the other).
#include <cstdint>

#include "plyx/core/render/fixedmath.h"
#include "plyx/core/render/spanpaint.h"

namespace plyx {

// Pixel formats: 0-3 palette indexes of 1, 2, 4 and 8 bits (leftmost
// pixel in the high bits), 4 RGB 5-6-5 little-endian, 5 premultiplied
// 0xAARRGGBB words, 6 host-only (no texels), 7 three bytes of 6-bit
// channels. Palette entries are 0xAARRGGBB words.
struct BitmapPixels {
  static constexpr uint8_t kHostOnly = 6;
  const uint8_t* pixels = nullptr;
  int32_t rowBytes = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t format = 0;
  const uint32_t* palette = nullptr;
  uint16_t paletteCount = 0;

  // The row bytes a format needs for a width (0 for an unknown format).
  static int32_t RowBytes(uint8_t format, int32_t width);
  // Whether the texels can be read: a known format with pixels, rows long
  // enough for the width, and a palette for palette formats. Indexes
  // beyond the palette read as transparent black.
  bool Readable() const;
  // The texel at (x, y), both clamped to the bitmap.
  WidePixel ReadClamped(int32_t x, int32_t y) const;
};

// Per-channel tables applied to fetched texels: red, green, blue and alpha
// tables of 256 bytes, then the mode.
struct ColorLookup {
  static constexpr uint8_t kTables = 0;         // every channel its table
  static constexpr uint8_t kPremultiplied = 1;  // unpremultiply, look up, premultiply
  static constexpr uint8_t kTablesScaled = 2;   // colour tables, all scaled by alpha[0]
  static constexpr uint8_t kScaled = 3;         // all scaled by alpha[0]
  uint8_t tables[1024];
  uint8_t mode;

  // The tables of a colour transform (channels alpha, red, green, blue):
  // mode 3 when only alpha is scaled, 2 when alpha is scaled and colours
  // change, 1 for premultiplied texels, else 0.
  static void FromTransform(const ColorTransform& ct, bool premultiplied, ColorLookup* out);
  void ApplyToPixel(WidePixel* p) const;
  void ApplyToSpan(WidePixel* p, int32_t n) const;
};
static_assert(sizeof(ColorLookup) == 1025, "four tables and the mode");

struct BitmapSampler;
using PackedFetcher = void (*)(const BitmapSampler& s, int32_t* u, int32_t* v, int32_t n, uint32_t* out);
using WideFetcher = void (*)(const BitmapSampler& s, int32_t* u, int32_t* v, int32_t n, WidePixel* out);

// The sampling state of one bitmap fill.
struct BitmapSampler {
  BitmapPixels bitmap;
  FixedMatrix inverse;  // target pixels to texels, 16.16
  bool repeat = false;
  bool bilinear = false;
  bool solid = false;  // no readable bitmap: the fill paints its colour
  // The neighbour of the last column and row when filtering (in texels
  // and bytes): 0 for clipped fills, back to the first for repeating ones.
  int32_t wrapX = 0;
  int32_t wrapY = 0;
  const ColorLookup* lookup = nullptr;
  PackedFetcher direct = nullptr;
  WideFetcher wide = nullptr;

  // Chooses the fetchers for a bitmap fill: type 0x40/0x41 smoothed,
  // 0x42/0x43 not; 0x40/0x42 repeat, 0x41/0x43 clip. Filtering is skipped
  // when smoothing is off, the bitmap is host-only or the matrix is an
  // exact unit scale.
  void Prepare(const BitmapPixels& pixels, const FixedMatrix& inverseMatrix, uint8_t fillType, bool allowSmoothing);
  // The n texels of row y from column x (n at most kPiece), clamped or
  // wrapped as the fill says, through the lookup when there is one.
  void FetchSpan(int32_t x, int32_t y, int32_t n, WidePixel* out) const;
  // The same into packed target words (the direct fetcher when there is
  // one, else through the wide pixels).
  void FetchPackedSpan(int32_t x, int32_t y, int32_t n, uint32_t* out) const;

  // The piece of n pixels that stays inside [0, size) for position p
  // stepping by s (16.16); p is brought into range as the piece starts.
  static int32_t RunBeforeWrap(int32_t n, int32_t* p, int32_t s, int32_t size);

 private:
  WidePixel ReadOne(int32_t u, int32_t v) const;
};

namespace BitmapFetch {
// The fetchers by destination, filter and format (null: none).
PackedFetcher Packed(bool bilinear, uint8_t format);
WideFetcher Wide(bool bilinear, uint8_t format);
}  // namespace BitmapFetch

}  // namespace plyx
