#pragma once
// Span painters of the software renderer. Target pixels are packed
// blue | green << 8 | red << 16 | alpha << 24, premultiplied. Compositing
// works on wide pixels: two 32-bit words with one channel in each 16-bit
// lane (red and blue in one, alpha and green in the other), so that one
// multiply serves two channels. Work goes in pieces of at most kPiece
// pixels through a caller's buffer; nothing is allocated per call.
#include <cstdint>

#include "plyx/core/render/fixedmath.h"

namespace plyx {

struct GradientRamp;

struct WidePixel {
  uint32_t rb;  // 0x00RR00BB
  uint32_t ag;  // 0x00AA00GG
};

namespace SpanPaint {

inline constexpr int kPiece = 240;

WidePixel Widen(uint32_t packed);
uint32_t Pack(const WidePixel& w);
// Packed row to wide span.
void ReadTargetRow(const uint32_t* row, int32_t n, WidePixel* out);
void WriteTargetRow(const WidePixel* span, int32_t n, uint32_t* row);
// Premultiplied "over": dst = (dst * (256 - source alpha) >> 8) + source.
void SolidOver(uint32_t packed, WidePixel* dst, int32_t n);
void SpanOver(const WidePixel* src, WidePixel* dst, int32_t n);
void SolidCopy(uint32_t packed, uint32_t* row, int32_t x0, int32_t x1);
// Ramp colours of pixels x0..x0+n-1 of row y under a gradient's inverse
// matrix (n at most kPiece).
void GradientFetch(const GradientRamp& ramp, const FixedMatrix& inverse, bool radial, uint8_t spread, int32_t x0,
                   int32_t y, int32_t n, WidePixel* out);
// Paints a gradient over a packed row from x0 to x1 through a wide buffer
// of kPiece pixels (and a second one for the destination).
void GradientOverRow(const GradientRamp& ramp, const FixedMatrix& inverse, bool radial, uint8_t spread, int32_t x0,
                     int32_t x1, int32_t y, uint32_t* row, WidePixel* srcBuffer, WidePixel* dstBuffer);

}  // namespace SpanPaint
}  // namespace plyx
