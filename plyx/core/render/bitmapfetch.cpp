/*
 * Reads texels from bitmaps in several pixel formats and turns spans of screen pixels into colours
 * for bitmap fills. Prepare checks the bitmap, picks nearest or bilinear sampling and chooses
 * fetchers by format. FetchSpan then maps a span through the inverse matrix into 16.16 texel
 * positions and splits it so that the fetchers, which do no bounds checks, see only positions
 * inside the bitmap. ReadOne handles the edges and the formats without a fetcher. A ColorLookup,
 * when set, is applied after sampling, and FetchPackedSpan adds a direct path for clipped fills.
 */
#include "plyx/core/render/bitmapfetch.h"

#include <cstring>

namespace plyx {
namespace {

constexpr int32_t kMaxSide = 0x7FFF;  // 16.16 positions of every texel fit in 32 bits

// Repeating the top bits in the low ones stretches the range fully: 31 becomes 255 and 16 becomes
// 132, where a plain shift would stop at 248.
uint32_t FetchExpand5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t FetchExpand6(uint32_t v) { return (v << 2) | (v >> 4); }

// Each word holds two channels 16 bits apart, red over blue and alpha over green, which leaves
// eight spare bits above each for multiplying.
WidePixel FetchMake(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return WidePixel{(r << 16) | b, (a << 16) | g}; }

// Only the alpha byte is overwritten; the colours stay as they were.
uint32_t FetchPackOpaque(const WidePixel& w) { return SpanPaint::Pack(w) | 0xFF000000u; }

// One texel inside the bitmap.
template <uint8_t Format>
WidePixel FetchTexel(const BitmapPixels& b, int32_t x, int32_t y) {
  const uint8_t* row = b.pixels + static_cast<int64_t>(y) * b.rowBytes;
  if constexpr (Format <= 3) {
    constexpr uint32_t bits = 1u << Format;  // 1, 2, 4, 8
    constexpr uint32_t perByte = 8 / bits;
    const uint32_t byte = row[static_cast<uint32_t>(x) / perByte];
    // Leftmost pixels sit in the highest bits. With 2 bits per pixel, x = 0 gives shift 6 and x =
    // 1 gives shift 4.
    const uint32_t shift = 8 - bits * (static_cast<uint32_t>(x) % perByte + 1);
    const uint32_t index = (byte >> shift) & ((1u << bits) - 1);
    // An index past the palette's count reads as transparent black, not as whatever the entry
    // holds.
    return index < b.paletteCount ? SpanPaint::Widen(b.palette[index]) : WidePixel{0, 0};
  } else if constexpr (Format == 4) {
    const uint32_t t = row[2 * x] | (static_cast<uint32_t>(row[2 * x + 1]) << 8);
    return FetchMake(FetchExpand5(t >> 11), FetchExpand6((t >> 5) & 0x3F), FetchExpand5(t & 0x1F), 255);
  } else if constexpr (Format == 5) {
    // Building the word byte by byte gives alpha in the top byte on any machine.
    const uint8_t* p = row + 4 * x;
    return SpanPaint::Widen(p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
                            (static_cast<uint32_t>(p[3]) << 24));
  } else {
    // Format 7 holds three six-bit channels in three bytes and no alpha, so its texels are opaque.
    const uint8_t* p = row + 3 * x;
    const uint32_t r = p[0] >> 2;
    const uint32_t g = ((p[0] & 3u) << 4) | (p[1] >> 4);
    const uint32_t b6 = ((p[1] & 0xFu) << 2) | (p[2] & 3u);
    return FetchMake(FetchExpand6(r), FetchExpand6(g), FetchExpand6(b6), 255);
  }
}

// Picks the format at run time for single reads; the span fetchers have it fixed by their template
// argument.
WidePixel FetchAnyTexel(const BitmapPixels& b, int32_t x, int32_t y) {
  switch (b.format) {
    case 0: return FetchTexel<0>(b, x, y);
    case 1: return FetchTexel<1>(b, x, y);
    case 2: return FetchTexel<2>(b, x, y);
    case 3: return FetchTexel<3>(b, x, y);
    case 4: return FetchTexel<4>(b, x, y);
    case 5: return FetchTexel<5>(b, x, y);
    case 7: return FetchTexel<7>(b, x, y);
    default: return WidePixel{0, 0};
  }
}

// Positions must already lie inside the bitmap. The advanced u and v are written back so the
// caller can continue with the next piece.
template <uint8_t Format>
void FetchNearestWide(const BitmapSampler& s, int32_t* u, int32_t* v, int32_t n, WidePixel* out) {
  const int32_t du = s.inverse.a, dv = s.inverse.b;
  int32_t pu = *u, pv = *v;
  if (dv == 0 && du == 0x10000) {
    // A straight run along one row.
    const int32_t x0 = pu >> 16, y = pv >> 16;
    // A step of exactly 1.0 leaves the fraction unchanged, so x0 + i equals the shifted position
    // for each pixel.
    for (int32_t i = 0; i < n; ++i) out[i] = FetchTexel<Format>(s.bitmap, x0 + i, y);
    pu += n * du;
  } else {
    for (int32_t i = 0; i < n; ++i) {
      out[i] = FetchTexel<Format>(s.bitmap, pu >> 16, pv >> 16);
      pu += du;
      pv += dv;
    }
  }
  *u = pu;
  *v = pv;
}

// Only format 5 keeps its own alpha; the other formats are written with alpha 255.
template <uint8_t Format>
void FetchNearestPacked(const BitmapSampler& s, int32_t* u, int32_t* v, int32_t n, uint32_t* out) {
  const int32_t du = s.inverse.a, dv = s.inverse.b;
  int32_t pu = *u, pv = *v;
  for (int32_t i = 0; i < n; ++i) {
    const WidePixel w = FetchTexel<Format>(s.bitmap, pu >> 16, pv >> 16);
    // Palette texels go to the target opaque.
    out[i] = Format == 5 ? SpanPaint::Pack(w) : FetchPackOpaque(w);
    pu += du;
    pv += dv;
  }
  *u = pu;
  *v = pv;
}

// A marker more than a fetcher: it writes no pixels and moves no position. Prepare recognises its
// address and switches to single reads, so it must not be called for real output.
void FetchEmptyWide(const BitmapSampler&, int32_t*, int32_t*, int32_t, WidePixel*) {}

// The four texels around (u, v) weighted by the position's fractions; the
// neighbours of the last column and row come from the wrap offsets.
template <uint8_t Format>
WidePixel FetchBilinear(const BitmapSampler& s, int32_t u, int32_t v) {
  const BitmapPixels& b = s.bitmap;
  const int32_t x = u >> 16, y = v >> 16;
  // In a repeating bitmap 8 wide, wrapX is -7, so column 7 takes column 0 as its neighbour. In a
  // clipped one wrapX is 0 and the last column blends with itself.
  const int32_t x1 = x + 1 < b.width ? x + 1 : x + s.wrapX;
  const int32_t y1 = y + 1 < b.height ? y + 1 : y + s.wrapY;
  const uint32_t fx = (static_cast<uint32_t>(u) >> 8) & 0xFF, fy = (static_cast<uint32_t>(v) >> 8) & 0xFF;
  // The fourth weight is the remainder, so the weights add up to exactly 256 despite the
  // truncation. With both fractions at 85 they are 114, 56, 56 and 30, while 85 * 85 >> 8 alone
  // would give 28 and darken flat areas.
  const uint32_t tl = ((256 - fx) * (256 - fy)) >> 8, tr = ((256 - fy) * fx) >> 8, bl = ((256 - fx) * fy) >> 8;
  const uint32_t br = 256 - tl - tr - bl;
  if constexpr (Format == 4) {
    auto raw = [&b](int32_t px, int32_t py) {
      const uint8_t* p = b.pixels + static_cast<int64_t>(py) * b.rowBytes + 2 * px;
      return static_cast<uint32_t>(p[0] | (p[1] << 8));
    };
    const uint32_t t[4] = {raw(x, y), raw(x1, y), raw(x, y1), raw(x1, y1)};
    const uint32_t w[4] = {tl, tr, bl, br};
    // Channels are blended at their stored five or six bits and widened afterwards, so the result
    // can differ slightly from blending widened texels.
    uint32_t r = 0, g = 0, bl5 = 0;
    for (int i = 0; i < 4; ++i) {
      r += (t[i] >> 11) * w[i];
      g += ((t[i] >> 5) & 0x3F) * w[i];
      bl5 += (t[i] & 0x1F) * w[i];
    }
    return FetchMake(FetchExpand5(r >> 8), FetchExpand6(g >> 8), FetchExpand5(bl5 >> 8), 255);
  } else {
    const WidePixel p[4] = {FetchTexel<Format>(b, x, y), FetchTexel<Format>(b, x1, y), FetchTexel<Format>(b, x, y1),
                            FetchTexel<Format>(b, x1, y1)};
    const uint32_t w[4] = {tl, tr, bl, br};
    uint32_t rb = 0, ag = 0;
    for (int i = 0; i < 4; ++i) {
      // Two channels per multiply; each lane's sum stays below 2^16.
      rb += p[i].rb * w[i];
      ag += p[i].ag * w[i];
    }
    // The mask removes the upper lane's fraction bits, which the shift moves into the gap above
    // the lower lane.
    return WidePixel{(rb >> 8) & 0x00FF00FFu, (ag >> 8) & 0x00FF00FFu};
  }
}

// 32-bit texels: four word loads and two lanes per multiply.
void FetchBilinearWide5(const BitmapSampler& s, int32_t* u, int32_t* v, int32_t n, WidePixel* out) {
  const BitmapPixels& b = s.bitmap;
  int32_t pu = *u, pv = *v;
  const int32_t du = s.inverse.a, dv = s.inverse.b;
  if (dv == 0) {
    // One pair of rows for the whole run: only the columns move.
    const int32_t y = pv >> 16;
    const int32_t y1 = y + 1 < b.height ? y + 1 : y + s.wrapY;
    const uint8_t* r0 = b.pixels + static_cast<int64_t>(y) * b.rowBytes;
    const uint8_t* r1 = b.pixels + static_cast<int64_t>(y1) * b.rowBytes;
    const uint32_t fy = (static_cast<uint32_t>(pv) >> 8) & 0xFF;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t x = pu >> 16;
      const int32_t x1 = x + 1 < b.width ? x + 1 : x + s.wrapX;
      uint32_t t0, t1, t2, t3;
      // memcpy allows any alignment of the row. The words are in the machine's byte order, which
      // agrees with FetchTexel<5> on little-endian machines.
      std::memcpy(&t0, r0 + 4 * x, 4);
      std::memcpy(&t1, r0 + 4 * x1, 4);
      std::memcpy(&t2, r1 + 4 * x, 4);
      std::memcpy(&t3, r1 + 4 * x1, 4);
      const uint32_t fx = (static_cast<uint32_t>(pu) >> 8) & 0xFF;
      const uint32_t tl = ((256 - fx) * (256 - fy)) >> 8, tr = ((256 - fy) * fx) >> 8, bl = ((256 - fx) * fy) >> 8;
      const uint32_t br = 256 - tl - tr - bl;
      const uint32_t rb =
          (t0 & 0x00FF00FFu) * tl + (t1 & 0x00FF00FFu) * tr + (t2 & 0x00FF00FFu) * bl + (t3 & 0x00FF00FFu) * br;
      // Shifting by 8 brings alpha and green into the lanes that red and blue use above, so the
      // same mask and weights serve both pairs.
      const uint32_t ag = ((t0 >> 8) & 0x00FF00FFu) * tl + ((t1 >> 8) & 0x00FF00FFu) * tr +
                          ((t2 >> 8) & 0x00FF00FFu) * bl + ((t3 >> 8) & 0x00FF00FFu) * br;
      out[i] = WidePixel{(rb >> 8) & 0x00FF00FFu, (ag >> 8) & 0x00FF00FFu};
      pu += du;
    }
    *u = pu;
    return;
  }
  // With a slanted step the row can change at each pixel, so rows and both fractions are worked
  // out anew every time.
  for (int32_t i = 0; i < n; ++i) {
    const int32_t x = pu >> 16, y = pv >> 16;
    const int32_t x1 = x + 1 < b.width ? x + 1 : x + s.wrapX;
    const int32_t y1 = y + 1 < b.height ? y + 1 : y + s.wrapY;
    const uint8_t* r0 = b.pixels + static_cast<int64_t>(y) * b.rowBytes;
    const uint8_t* r1 = b.pixels + static_cast<int64_t>(y1) * b.rowBytes;
    uint32_t t[4];
    std::memcpy(&t[0], r0 + 4 * x, 4);
    std::memcpy(&t[1], r0 + 4 * x1, 4);
    std::memcpy(&t[2], r1 + 4 * x, 4);
    std::memcpy(&t[3], r1 + 4 * x1, 4);
    const uint32_t fx = (static_cast<uint32_t>(pu) >> 8) & 0xFF, fy = (static_cast<uint32_t>(pv) >> 8) & 0xFF;
    const uint32_t tl = ((256 - fx) * (256 - fy)) >> 8, tr = ((256 - fy) * fx) >> 8, bl = ((256 - fx) * fy) >> 8;
    const uint32_t br = 256 - tl - tr - bl;
    const uint32_t rb = (t[0] & 0x00FF00FFu) * tl + (t[1] & 0x00FF00FFu) * tr + (t[2] & 0x00FF00FFu) * bl +
                        (t[3] & 0x00FF00FFu) * br;
    const uint32_t ag = ((t[0] >> 8) & 0x00FF00FFu) * tl + ((t[1] >> 8) & 0x00FF00FFu) * tr +
                        ((t[2] >> 8) & 0x00FF00FFu) * bl + ((t[3] >> 8) & 0x00FF00FFu) * br;
    out[i] = WidePixel{(rb >> 8) & 0x00FF00FFu, (ag >> 8) & 0x00FF00FFu};
    pu += du;
    pv += dv;
  }
  *u = pu;
  *v = pv;
}

template <uint8_t Format>
void FetchBilinearWide(const BitmapSampler& s, int32_t* u, int32_t* v, int32_t n, WidePixel* out) {
  for (int32_t i = 0; i < n; ++i) {
    out[i] = FetchBilinear<Format>(s, *u, *v);
    *u += s.inverse.a;
    *v += s.inverse.b;
  }
}

void FetchBilinearPacked5(const BitmapSampler& s, int32_t* u, int32_t* v, int32_t n, uint32_t* out) {
  for (int32_t i = 0; i < n; ++i) {
    out[i] = SpanPaint::Pack(FetchBilinear<5>(s, *u, *v));
    *u += s.inverse.a;
    *v += s.inverse.b;
  }
}

// In a bitmap 4 wide, 0x3FFFF is the last position inside and 0x40000 the first outside.
bool FetchOutside(const BitmapPixels& b, int32_t u, int32_t v) {
  return u < 0 || v < 0 || (u >> 16) >= b.width || (v >> 16) >= b.height;
}

// Saturates, so a far-off position stays on its own side of the bitmap instead of wrapping round
// to a wrong texel.
int32_t FetchClamp(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v)); }

}  // namespace

// Rows are padded to a multiple of 4 bytes. A 1-bit row of 33 pixels needs 5 bytes and gets 8; a
// 16-bit row of 3 pixels needs 6 and also gets 8.
int32_t BitmapPixels::RowBytes(uint8_t format, int32_t w) {
  switch (format) {
    case 0: return ((w + 31) >> 3) & ~3;
    case 1: return ((w + 15) >> 2) & ~3;
    case 2: return ((w + 7) >> 1) & ~3;
    case 3: return (w + 3) & ~3;
    case 4: return (2 * w + 2) & ~3;
    case 5:
    case 6: return 4 * w;
    case 7: return (3 * w + 3) & ~3;
    default: return 0;
  }
}

// The fetchers rely on this check and do not repeat it. Bitmap::Init accepts sides up to 65535,
// but one above 32767 is not readable here, because its size in 16.16 would overflow a signed
// 32-bit value. Rows longer than needed are accepted.
bool BitmapPixels::Readable() const {
  if (!pixels || format == kHostOnly || format > 7) return false;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
  if (rowBytes < RowBytes(format, width)) return false;
  return format > 3 || palette != nullptr;
}

WidePixel BitmapPixels::ReadClamped(int32_t x, int32_t y) const {
  if (!Readable()) return WidePixel{0, 0};
  // Positions outside take the nearest edge texel, which is how a clipped fill continues past its
  // border.
  x = x < 0 ? 0 : (x >= width ? width - 1 : x);
  y = y < 0 ? 0 : (y >= height ? height - 1 : y);
  return FetchAnyTexel(*this, x, y);
}

// --- colour lookup ---------------------------------------------------------------

void ColorLookup::FromTransform(const ColorTransform& ct, bool premultiplied, ColorLookup* out) {
  // Tables red, green, blue, alpha; the transform's channels are alpha,
  // red, green, blue.
  static constexpr int kChannel[4] = {1, 2, 3, 0};
  for (int t = 0; t < 4; ++t) {
    const ColorChannel& c = ct.channels[kChannel[t]];
    for (int k = 0; k < 256; ++k) {
      // The multiplier is in 1/256 units and the offset is added after scaling: 200 with
      // multiplier 128 and offset 10 gives 110. Results are held to 0 to 255.
      int32_t v = ((k * c.multiplier) >> 8) + c.offset;
      out->tables[t * 256 + k] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  const ColorChannel& a = ct.channels[0];
  bool colorsSame = true;
  for (int i = 1; i < 4; ++i) colorsSame = colorsSame && ct.channels[i].multiplier == 256 && ct.channels[i].offset == 0;
  // A multiplier of 256 does not qualify, as it would not fit the byte that stores the scale;
  // unchanged alpha therefore goes through the full tables.
  const bool alphaScaleOnly = a.offset == 0 && a.multiplier >= 0 && a.multiplier < 256;
  if (alphaScaleOnly) {
    out->mode = colorsSame ? kScaled : kTablesScaled;
    // In the scaled modes the first alpha entry is reused for the multiplier itself, and the rest
    // of the alpha table is not read.
    out->tables[768] = static_cast<uint8_t>(a.multiplier);
  } else {
    out->mode = premultiplied ? kPremultiplied : kTables;
  }
}

void ColorLookup::ApplyToPixel(WidePixel* p) const {
  uint32_t r = (p->rb >> 16) & 0xFF, b = p->rb & 0xFF, g = p->ag & 0xFF, a = (p->ag >> 16) & 0xFF;
  switch (mode) {
    case kTables:
      r = tables[r];
      g = tables[256 + g];
      b = tables[512 + b];
      a = tables[768 + a];
      break;
    case kPremultiplied: {
      const uint32_t na = tables[768 + a];
      // Returning early avoids dividing by a zero alpha. It also means an alpha offset cannot make
      // a fully transparent texel visible.
      if (na == 0 || a == 0) {
        *p = WidePixel{0, 0};
        return;
      }
      // Colours are divided by alpha, looked up and multiplied by the new alpha. With alpha 128
      // the reciprocal is 510, so 64 becomes 127; an identity table and the same alpha then give
      // 127 * 129 >> 8 = 63. Using na + 1 leaves colours exact when the new alpha is 255.
      const uint32_t reciprocal = 65280u / a;
      auto channel = [&](uint32_t c, int table) {
        uint32_t i = (c * reciprocal) >> 8;
        if (i > 255) i = 255;  // a colour above its alpha is not a valid premultiplied texel
        return (static_cast<uint32_t>(tables[table + i]) * (na + 1)) >> 8;
      };
      r = channel(r, 0);
      g = channel(g, 256);
      b = channel(b, 512);
      a = na;
      break;
    }
    case kTablesScaled:
      r = tables[r];
      g = tables[256 + g];
      b = tables[512 + b];
      [[fallthrough]];
    default: {
      // Colours and alpha shrink by the same factor, which keeps premultiplied pixels
      // premultiplied. A scale of 128 turns 255 into 127.
      const uint32_t k = tables[768];
      r = (r * k) >> 8;
      g = (g * k) >> 8;
      b = (b * k) >> 8;
      a = (a * k) >> 8;
      break;
    }
  }
  *p = FetchMake(r, g, b, a);
}

void ColorLookup::ApplyToSpan(WidePixel* p, int32_t n) const {
  for (int32_t i = 0; i < n; ++i) ApplyToPixel(&p[i]);
}

// --- fetchers ----------------------------------------------------------------------

namespace BitmapFetch {

// Null means there is no direct path and the caller has to go through wide pixels.
PackedFetcher Packed(bool bilinear, uint8_t format) {
  if (bilinear) return format == 5 ? &FetchBilinearPacked5 : nullptr;
  switch (format) {
    case 3: return &FetchNearestPacked<3>;
    case 4: return &FetchNearestPacked<4>;
    case 5: return &FetchNearestPacked<5>;
    default: return nullptr;
  }
}

// Null for a bilinear request lets Prepare fall back to the nearest fetcher, as happens for format
// 3.
WideFetcher Wide(bool bilinear, uint8_t format) {
  if (bilinear) {
    switch (format) {
      case 4: return &FetchBilinearWide<4>;
      case 5: return &FetchBilinearWide5;
      case 7: return &FetchEmptyWide;
      default: return nullptr;
    }
  }
  switch (format) {
    case 0:
    case 1:
    case 2: return &FetchEmptyWide;
    case 3: return &FetchNearestWide<3>;
    case 4: return &FetchNearestWide<4>;
    case 5: return &FetchNearestWide<5>;
    case 7: return &FetchNearestWide<7>;
    default: return nullptr;
  }
}

}  // namespace BitmapFetch

// --- sampling ----------------------------------------------------------------------

void BitmapSampler::Prepare(const BitmapPixels& pixels, const FixedMatrix& inverseMatrix, uint8_t fillType,
                            bool allowSmoothing) {
  bitmap = pixels;
  inverse = inverseMatrix;
  // Clears the lookup, so a caller that wants one has to set it after Prepare.
  lookup = nullptr;
  solid = !pixels.Readable();
  repeat = fillType == 0x40 || fillType == 0x42;
  // At one texel per pixel without rotation the fill is not smoothed, even if the matrix has a
  // fractional offset.
  const bool unit = inverse.a == 0x10000 && inverse.d == 0x10000 && inverse.b == 0 && inverse.c == 0;
  const bool smoothed = fillType == 0x40 || fillType == 0x41;
  bilinear = !solid && allowSmoothing && smoothed && !unit;
  wrapX = bilinear && repeat ? 1 - bitmap.width : 0;
  wrapY = bilinear && repeat ? 1 - bitmap.height : 0;
  direct = solid ? nullptr : BitmapFetch::Packed(bilinear, bitmap.format);
  WideFetcher filtered = bilinear ? BitmapFetch::Wide(true, bitmap.format) : nullptr;
  // Filtering really happens only for formats 4 and 5; the other formats end up with nearest reads
  // even when bilinear is set, either here or in ReadOne.
  wide = solid ? nullptr : (filtered ? filtered : BitmapFetch::Wide(false, bitmap.format));
  // Fetchers that write nothing are replaced by texel-by-texel reads.
  if (wide == &FetchEmptyWide) wide = nullptr;
}

WidePixel BitmapSampler::ReadOne(int32_t u, int32_t v) const {
  if (!bilinear) return bitmap.ReadClamped(u >> 16, v >> 16);
  // Clamped to the bitmap, then filtered with the fill's wrap offsets.
  const int64_t maxU = (static_cast<int64_t>(bitmap.width) << 16) - 1;
  const int64_t maxV = (static_cast<int64_t>(bitmap.height) << 16) - 1;
  const int32_t cu = u < 0 ? 0 : (u > maxU ? static_cast<int32_t>(maxU) : u);
  const int32_t cv = v < 0 ? 0 : (v > maxV ? static_cast<int32_t>(maxV) : v);
  switch (bitmap.format) {
    case 4: return FetchBilinear<4>(*this, cu, cv);
    case 5: return FetchBilinear<5>(*this, cu, cv);
    default: return bitmap.ReadClamped(cu >> 16, cv >> 16);
  }
}

// Brings the position back into range and returns how many samples, at most n, fit before it
// leaves again. With size 10, position 7 and step 2 the answer is 2 (7 and 9); with position 5 and
// step -2 it is 3 (5, 3 and 1). A zero step returns n and leaves the position alone, so it must be
// in range already.
int32_t BitmapSampler::RunBeforeWrap(int32_t n, int32_t* p, int32_t s, int32_t size) {
  if (s == 0 || size <= 0) return n;
  int64_t q = *p;
  if (s > 0) {
    while (q >= size) q -= size;
    *p = static_cast<int32_t>(q);
    if (q + static_cast<int64_t>(s) * n < size) return n;
    return static_cast<int32_t>((s + size - q - 1) / s);
  }
  while (q < 0) q += size;
  *p = static_cast<int32_t>(q);
  if (q + static_cast<int64_t>(s) * n >= 0) return n;
  // Samples while the position stays at or above 0.
  return static_cast<int32_t>(q / -static_cast<int64_t>(s) + 1);
}

void BitmapSampler::FetchSpan(int32_t x, int32_t y, int32_t n, WidePixel* out) const {
  // One call fills at most kPiece pixels; a longer span has to be split by the caller.
  if (n > SpanPaint::kPiece) n = SpanPaint::kPiece;
  if (n <= 0) return;
  if (solid) {
    for (int32_t i = 0; i < n; ++i) out[i] = WidePixel{0, 0};
    return;
  }
  const int32_t du = inverse.a, dv = inverse.b;
  // The sum is formed in 64 bits because a coefficient times a coordinate can exceed 32.
  int32_t u = FetchClamp(static_cast<int64_t>(inverse.a) * x + static_cast<int64_t>(inverse.c) * y + inverse.tx);
  int32_t v = FetchClamp(static_cast<int64_t>(inverse.b) * x + static_cast<int64_t>(inverse.d) * y + inverse.ty);
  auto run = [this](int32_t* pu, int32_t* pv, int32_t count, WidePixel* dst) {
    if (wide) {
      wide(*this, pu, pv, count, dst);
      return;
    }
    for (int32_t i = 0; i < count; ++i) {
      dst[i] = ReadOne(*pu, *pv);
      *pu += inverse.a;
      *pv += inverse.b;
    }
  };
  if (repeat) {
    const int32_t w = bitmap.width << 16, h = bitmap.height << 16;
    // The second modulo handles negative positions: -1 first gives -1, then w - 1.
    u = static_cast<int32_t>(((static_cast<int64_t>(u) % w) + w) % w);
    v = static_cast<int32_t>(((static_cast<int64_t>(v) % h) + h) % h);
    int32_t done = 0;
    while (done < n) {
      int32_t piece = RunBeforeWrap(n - done, &u, du, w);
      const int32_t pieceV = RunBeforeWrap(n - done, &v, dv, h);
      // The piece ends where either axis wraps first. The fetcher moves u and v on, perhaps past
      // an edge, and the next RunBeforeWrap brings them back.
      if (pieceV < piece) piece = pieceV;
      if (piece < 1) piece = 1;
      run(&u, &v, piece, out + done);
      done += piece;
    }
  } else {
    // A coordinate that stays negative for the whole span would send each pixel through ReadOne.
    // Moving it to 0 picks the same edge texel and lets the run use the fetcher.
    if (du == 0 && u < 0) u = 0;
    if (dv == 0 && v < 0) v = 0;
    int32_t first = 0;
    while (first < n && FetchOutside(bitmap, u, v)) {
      out[first++] = ReadOne(u, v);
      u += du;
      v += dv;
    }
    int32_t last = n;
    // Trims the far end, counting steps from the first inside pixel. Positions follow a straight
    // line, so once both ends are inside the rectangle everything between them is too, and the
    // fetcher needs no checks.
    while (last > first) {
      const int32_t pu = FetchClamp(u + static_cast<int64_t>(du) * (last - 1 - first));
      const int32_t pv = FetchClamp(v + static_cast<int64_t>(dv) * (last - 1 - first));
      if (!FetchOutside(bitmap, pu, pv)) break;
      out[last - 1] = ReadOne(pu, pv);
      --last;
    }
    if (last > first) run(&u, &v, last - first, out + first);
  }
  // The lookup runs on the finished colours, edges included, so it acts after filtering.
  if (lookup) lookup->ApplyToSpan(out, n);
}

void BitmapSampler::FetchPackedSpan(int32_t x, int32_t y, int32_t n, uint32_t* out) const {
  if (n > SpanPaint::kPiece) n = SpanPaint::kPiece;
  if (n <= 0) return;
  // The direct fetcher serves the run inside a clipped bitmap; the edges,
  // repeats and lookups go through wide pixels.
  WidePixel wideBuffer[SpanPaint::kPiece];
  // The whole span is filled through wide pixels first; the direct fetcher below then overwrites
  // only the inside run, and the edge pixels keep these values.
  FetchSpan(x, y, n, wideBuffer);
  for (int32_t i = 0; i < n; ++i) out[i] = SpanPaint::Pack(wideBuffer[i]);
  // A lookup must stop here, as the direct fetcher would overwrite its colours with unmapped
  // texels.
  if (!direct || lookup || repeat || solid) return;
  // Repeats FetchSpan's start position and trimming, which are local to that call. The two must
  // stay in step, or the direct fetcher could be given positions outside the bitmap.
  int32_t u = FetchClamp(static_cast<int64_t>(inverse.a) * x + static_cast<int64_t>(inverse.c) * y + inverse.tx);
  int32_t v = FetchClamp(static_cast<int64_t>(inverse.b) * x + static_cast<int64_t>(inverse.d) * y + inverse.ty);
  if (inverse.a == 0 && u < 0) u = 0;
  if (inverse.b == 0 && v < 0) v = 0;
  int32_t first = 0;
  while (first < n && FetchOutside(bitmap, u, v)) {
    u += inverse.a;
    v += inverse.b;
    ++first;
  }
  int32_t last = n;
  while (last > first && FetchOutside(bitmap, FetchClamp(u + static_cast<int64_t>(inverse.a) * (last - 1 - first)),
                                 FetchClamp(v + static_cast<int64_t>(inverse.b) * (last - 1 - first))))
    --last;
  if (last > first) direct(*this, &u, &v, last - first, out + first);
}

}  // namespace plyx
