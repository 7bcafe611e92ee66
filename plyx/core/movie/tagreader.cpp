/*
 * Decodes movie bytes through one moving position and a one-byte bit buffer. ReadTagHeader frames
 * a tag by setting tagStart, tagEnd and tagCode; the field readers then ask Left how much may
 * still be read and move position forward. Running short sets overrun, except in ReadBytes, which
 * reports a shortage through its count. Byte reads drop unused bits of the buffered byte, so the
 * order of bit and byte reads decides where padding is skipped.
 */
#include "plyx/core/movie/tagreader.h"

#include <cstring>

namespace plyx {

// With no tag read yet (tagCode is -1) the upper limit alone is the bound. The difference is taken
// in 64 bits; tagEnd 100 and position 97 give 3.
int32_t TagReader::Left() const {
  int64_t end = tagCode >= 0 ? tagEnd : static_cast<int64_t>(upperLimit);
  if (end > upperLimit) end = upperLimit;
  const int64_t left = end - position;
  if (left <= 0 || Outside(position)) return 0;
  return static_cast<int32_t>(left);
}

// The low six bits of the first word are the length and the rest is the code: bytes 0x43 0x02 make
// 0x0243, which is code 9 and length 3. Length 63 means a four-byte length follows.
int32_t TagReader::ReadTagHeader(int32_t available) {
  if (!data || Outside(position)) return kBadData;
  bitCount = 0;
  // This moves even when the header proves incomplete; position, tagEnd and tagCode change only
  // once the whole body is in.
  tagStart = position;
  if (available > upperLimit) available = upperLimit;
  if (static_cast<int64_t>(available) - position < 2) return kNeedMore;
  const uint8_t* p = data + position;
  const uint32_t word = static_cast<uint32_t>(p[0] | (p[1] << 8));
  int64_t at = position + 2;
  int64_t length = word & 63;
  if (length == 63) {
    if (available - at < 4) return kNeedMore;
    const uint8_t* q = data + at;
    length = static_cast<int32_t>(static_cast<uint32_t>(q[0]) | (static_cast<uint32_t>(q[1]) << 8) |
                                  (static_cast<uint32_t>(q[2]) << 16) | (static_cast<uint32_t>(q[3]) << 24));
    at += 4;
    if (length < 0) return kBadData;
  }
  // The sum is 64-bit, so a huge length cannot wrap round and pass as available.
  if (at + length > available) return kNeedMore;
  position = static_cast<int32_t>(at);
  tagEnd = static_cast<int32_t>(at + length);
  tagCode = static_cast<int32_t>(word >> 6);
  overrun = false;
  return tagCode;
}

uint8_t TagReader::ReadU8() {
  bitCount = 0;
  if (Left() < 1) {
    overrun = true;
    return 0;
  }
  return data[position++];
}

uint16_t TagReader::ReadU16() {
  const uint32_t lo = ReadU8();
  const uint32_t hi = ReadU8();
  return static_cast<uint16_t>(lo | (hi << 8));
}

uint32_t TagReader::ReadU32() {
  const uint32_t lo = ReadU16();
  const uint32_t hi = ReadU16();
  return lo | (hi << 16);
}

void TagReader::Skip(int32_t n) {
  bitCount = 0;
  const int32_t left = Left();
  if (n > left) {
    overrun = true;
    n = left;
  }
  if (n > 0) position += n;
}

int32_t TagReader::ReadBytes(void* out, int32_t n) {
  bitCount = 0;
  const int32_t left = Left();
  if (n > left) n = left;
  if (n <= 0) return 0;
  std::memcpy(out, data + position, static_cast<size_t>(n));
  position += n;
  return n;
}

uint32_t TagReader::ReadColor(bool withAlpha) {
  const uint32_t r = ReadU8();
  const uint32_t g = ReadU8();
  const uint32_t b = ReadU8();
  const uint32_t a = withAlpha ? ReadU8() : 255u;
  return r | (g << 8) | (b << 16) | (a << 24);
}

// Unused bits stay in bitBuffer for the next call: from byte 0xB0 (10110000), three bits give 5
// and the next two give 2.
uint32_t TagReader::ReadBits(uint32_t n) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (bitCount == 0) {
      if (Left() < 1) {
        overrun = true;
        return 0;
      }
      bitBuffer = data[position++];
      bitCount = 8;
    }
    --bitCount;
    value = (value << 1) | ((bitBuffer >> bitCount) & 1);
  }
  return value;
}

int32_t TagReader::ReadSignedBits(uint32_t n) {
  if (n == 0) return 0;
  const uint32_t v = ReadBits(n);
  if (n >= 32) return static_cast<int32_t>(v);
  const uint32_t sign = 1u << (n - 1);
  // Flipping and then subtracting the sign bit extends it: five bits 11101 are 29, 29 ^ 16 is 13,
  // and 13 - 16 is -3.
  return static_cast<int32_t>((v ^ sign) - sign);
}

void TagReader::ReadRect(FixedRect* out) {
  bitCount = 0;
  const uint32_t bits = ReadBits(5);
  out->xmin = ReadSignedBits(bits);
  out->xmax = ReadSignedBits(bits);
  out->ymin = ReadSignedBits(bits);
  out->ymax = ReadSignedBits(bits);
  bitCount = 0;
}

const char* TagReader::ReadText() {
  bitCount = 0;
  const int32_t left = Left();
  const uint8_t* start = data + position;
  // The search stops at the tag's end. The returned text points into data itself, so it is valid
  // only as long as that buffer.
  const void* end = left > 0 ? std::memchr(start, 0, static_cast<size_t>(left)) : nullptr;
  if (!end) {
    overrun = true;
    position += left;
    return nullptr;
  }
  position += static_cast<int32_t>(static_cast<const uint8_t*>(end) - start) + 1;
  return reinterpret_cast<const char*>(start);
}

void TagReader::ReadMatrix(FixedMatrix* out) {
  Align();
  *out = FixedMatrix();
  if (ReadBits(1)) {
    const uint32_t n = ReadBits(5);
    out->a = ReadSignedBits(n);
    out->d = ReadSignedBits(n);
  }
  if (ReadBits(1)) {
    const uint32_t n = ReadBits(5);
    out->b = ReadSignedBits(n);
    out->c = ReadSignedBits(n);
  }
  const uint32_t n = ReadBits(5);
  out->tx = ReadSignedBits(n);
  out->ty = ReadSignedBits(n);
  Align();
}

void TagReader::ReadColorTransform(ColorTransform* out, bool withAlpha) {
  Align();
  *out = ColorTransform();
  // The offset flag comes first in the bits, yet the multipliers are stored before the offsets.
  const bool add = ReadBits(1) != 0;
  const bool mult = ReadBits(1) != 0;
  const uint32_t n = ReadBits(4);
  // Channels are stored red, green, blue[, alpha]; ours run alpha first.
  static const int kOrder[4] = {1, 2, 3, 0};
  const int count = withAlpha ? 4 : 3;
  if (mult)
    for (int i = 0; i < count; ++i) out->channels[kOrder[i]].multiplier = static_cast<int16_t>(ReadSignedBits(n));
  if (add)
    for (int i = 0; i < count; ++i) out->channels[kOrder[i]].offset = static_cast<int16_t>(ReadSignedBits(n));
  ColorTransform::ComputeFlags(out);
  Align();
}

}  // namespace plyx
