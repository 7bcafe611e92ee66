/*
 * Composites premultiplied spans over packed target rows, two channels to a multiply. A gradient
 * row goes through in pieces: ramp colours are fetched into one wide buffer, the target pixels are
 * widened into another, blended there and packed back. No state is kept between calls.
 */
#include "plyx/core/render/spanpaint.h"

#include "plyx/core/render/gradient.h"

namespace plyx {
namespace SpanPaint {

WidePixel Widen(uint32_t p) { return WidePixel{p & 0x00FF00FFu, (p >> 8) & 0x00FF00FFu}; }

uint32_t Pack(const WidePixel& w) { return (w.rb & 0x00FF00FFu) | ((w.ag & 0x00FF00FFu) << 8); }

void ReadTargetRow(const uint32_t* row, int32_t n, WidePixel* out) {
  for (int32_t i = 0; i < n; ++i) out[i] = Widen(row[i]);
}

void WriteTargetRow(const WidePixel* span, int32_t n, uint32_t* row) {
  for (int32_t i = 0; i < n; ++i) row[i] = Pack(span[i]);
}

namespace {

// The factor is 256 less alpha, so alpha 0 leaves the target unchanged and alpha 255 keeps 255 * 1
// >> 8 = 0 of it. No channel of s may exceed its alpha: then 255 * 128 >> 8 = 127 plus 128 still
// fits a byte, while a larger sum would wrap at the final mask.
void OverOne(const WidePixel& s, WidePixel* d) {
  const uint32_t keep = 256 - (s.ag >> 16);
  d->rb = (((d->rb * keep) >> 8) & 0x00FF00FFu) + s.rb;
  d->ag = (((d->ag * keep) >> 8) & 0x00FF00FFu) + s.ag;
  d->rb &= 0x00FF00FFu;
  d->ag &= 0x00FF00FFu;
}

}  // namespace

void SolidOver(uint32_t packed, WidePixel* dst, int32_t n) {
  const WidePixel s = Widen(packed);
  for (int32_t i = 0; i < n; ++i) OverOne(s, &dst[i]);
}

void SpanOver(const WidePixel* src, WidePixel* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) OverOne(src[i], &dst[i]);
}

void SolidCopy(uint32_t packed, uint32_t* row, int32_t x0, int32_t x1) {
  for (int32_t x = x0; x < x1; ++x) row[x] = packed;
}

void GradientFetch(const GradientRamp& ramp, const FixedMatrix& inverse, bool radial, uint8_t spread, int32_t x0,
                   int32_t y, int32_t n, WidePixel* out) {
  if (n > kPiece) n = kPiece;
  for (int32_t i = 0; i < n; ++i) out[i] = Widen(ramp.colors[GradientIndex::At(inverse, radial, spread, x0 + i, y)]);
}

void GradientOverRow(const GradientRamp& ramp, const FixedMatrix& inverse, bool radial, uint8_t spread, int32_t x0,
                     int32_t x1, int32_t y, uint32_t* row, WidePixel* srcBuffer, WidePixel* dstBuffer) {
  // The two buffers must be distinct, as both are filled before blending. 500 pixels go as 240,
  // 240 and 20.
  for (int32_t x = x0; x < x1; x += kPiece) {
    const int32_t n = x1 - x < kPiece ? x1 - x : kPiece;
    GradientFetch(ramp, inverse, radial, spread, x, y, n, srcBuffer);
    ReadTargetRow(row + x, n, dstBuffer);
    SpanOver(srcBuffer, dstBuffer, n);
    WriteTargetRow(dstBuffer, n, row + x);
  }
}

}  // namespace SpanPaint
}  // namespace plyx
