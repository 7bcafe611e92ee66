#pragma once
// A reader over movie bytes: little-endian fields, bit fields read most
// significant bit first, and tag headers. Every read is checked against the
// reader's limits and the current tag's end; a read that would pass them
// yields 0 and marks the reader overrun, so no byte outside the buffer is
// ever touched.
#include <climits>
#include <cstdint>

#include "plyx/core/render/fixedmath.h"

namespace plyx {

class SpriteInstance;

struct TagReader {
  static constexpr int32_t kNoLimit = INT_MAX;
  // Results of ReadTagHeader besides a tag code.
  static constexpr int32_t kNeedMore = -1;
  static constexpr int32_t kBadData = -2;

  const uint8_t* data = nullptr;
  SpriteInstance* owner = nullptr;
  int32_t position = 0;
  uint32_t bitBuffer = 0;
  uint32_t bitCount = 0;
  int32_t tagStart = 0;
  int32_t tagEnd = 0;
  int32_t tagCode = -1;
  // The last offset that may be read, and the distance from the start of
  // the whole movie buffer to data (a position p is outside when
  // p + lowerLimit < 0).
  int32_t upperLimit = kNoLimit;
  int32_t lowerLimit = kNoLimit;
  bool overrun = false;

  void Init() { *this = TagReader(); }
  bool Outside(int32_t p) const {
    return static_cast<int64_t>(p) + lowerLimit < 0 || p > upperLimit || p < 0;
  }

  // Next tag code; kNeedMore (position unchanged) when the header or body
  // has not fully arrived within `available` bytes, kBadData when the
  // position is outside the limits or the length is negative.
  int32_t ReadTagHeader(int32_t available);
  // Bytes left before the tag end (or the upper limit outside a tag).
  int32_t Left() const;

  uint8_t ReadU8();
  uint16_t ReadU16();
  uint32_t ReadU32();
  // Skips n bytes of the current tag (clipped to what is left).
  void Skip(int32_t n);
  // Copies up to n bytes of the current tag; 0 when nothing can be read.
  int32_t ReadBytes(void* out, int32_t n);
  // Red, green, blue and, with alpha, a fourth byte (else 255); packed as
  // bytes r, g, b, a from the low end.
  uint32_t ReadColor(bool withAlpha);
  uint32_t ReadBits(uint32_t n);
  int32_t ReadSignedBits(uint32_t n);
  void ReadRect(FixedRect* out);
  // MATRIX and CXFORM (with or without alpha) records.
  void ReadMatrix(FixedMatrix* out);
  void ReadColorTransform(ColorTransform* out, bool withAlpha);
  // Back to byte alignment before a byte field.
  void Align() { bitCount = 0; }
  // A zero-terminated text inside the tag; null when it has no terminator.
  const char* ReadText();
};

}  // namespace plyx
