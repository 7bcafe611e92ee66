// The player's movie writer and the host-image movies.
#include "plyx/core/movie/moviewriter.h"

#include <initializer_list>
#include <cstring>

#include "plyx/core/port/plyxport.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

// Gives 0 for 0 and 3 for 5. There is no room for a sign in the result, so callers writing signed
// fields add one bit.
uint32_t BitLength(uint32_t v) {
  uint32_t n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

// The negation is done unsigned, so INT32_MIN gives 0x80000000 instead of overflowing.
uint32_t Magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// The largest delta one straight edge record holds: NumBits is 4 bits, so
// a delta has at most 17 bits with its sign.
constexpr int32_t kMaxEdgeDelta = 0xFFFF;

}  // namespace

MovieWriter::~MovieWriter() {
  if (bytes_) PlyxMem::FreeEntry(bytes_);
}

// Makes room for more bytes after length_. Capacity doubles up to 65536 and then grows by 65536 a
// step; a request beyond that gets its size plus 1024. With 256 bytes full and 1000 more wanted,
// 512 is too small, so 1256 + 1024 = 2280 is allocated. A failure is remembered, and every later
// call returns false.
bool MovieWriter::Reserve(int32_t more) {
  if (failed_) return false;
  const int64_t needed = static_cast<int64_t>(length_) + more;
  if (needed <= capacity_) return true;
  int64_t capacity = capacity_ <= 65536 ? static_cast<int64_t>(capacity_) * 2 : static_cast<int64_t>(capacity_) + 65536;
  if (capacity < 256) capacity = 256;
  if (capacity < needed) capacity = needed + 1024;
  if (capacity > 0x7FFFFFFF) {
    failed_ = true;
    return false;
  }
  auto* grown = static_cast<uint8_t*>(PlyxMem::Alloc(static_cast<size_t>(capacity), 8, context_));
  if (!grown) {
    failed_ = true;
    return false;
  }
  if (bytes_) {
    std::memcpy(grown, bytes_, static_cast<size_t>(length_));
    PlyxMem::FreeEntry(bytes_);
  }
  bytes_ = grown;
  capacity_ = static_cast<int32_t>(capacity);
  return true;
}

// Pending bits are padded out first, so byte data starts on a byte boundary.
void MovieWriter::Bytes(const void* bytes, int32_t n) {
  FlushBits();
  if (n <= 0 || !Reserve(n)) return;
  std::memcpy(bytes_ + length_, bytes, static_cast<size_t>(n));
  length_ += n;
}

void MovieWriter::U8(uint32_t v) {
  const uint8_t b = static_cast<uint8_t>(v);
  Bytes(&b, 1);
}

void MovieWriter::U16(uint32_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  Bytes(b, 2);
}

void MovieWriter::U32(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  Bytes(b, 4);
}

void MovieWriter::Text(const char* text) { Bytes(text, static_cast<int32_t>(std::strlen(text)) + 1); }

// Takes the low n bits of the value. Up to seven bits stay in bitBuffer_ between calls, so fields
// can follow each other without alignment.
void MovieWriter::Bits(uint32_t value, uint32_t n) {
  for (uint32_t i = n; i-- > 0;) {
    bitBuffer_ = (bitBuffer_ << 1) | ((value >> i) & 1);
    if (++bitCount_ == 8) {
      const uint8_t b = static_cast<uint8_t>(bitBuffer_);
      bitBuffer_ = bitCount_ = 0;
      if (Reserve(1)) bytes_[length_++] = b;
    }
  }
}

void MovieWriter::FlushBits() {
  if (bitCount_ == 0) return;
  // With 3 bits pending this adds 5 zeros; the eighth bit makes Bits store the byte and clear the
  // count.
  Bits(0, 8 - bitCount_);
}

// All four fields share the width of the largest magnitude plus a sign bit, but at least 15: 2000
// twips need 11 + 1 = 12 bits and get 15. The width itself is written in 5 bits, so magnitudes
// must stay below 2^30.
void MovieWriter::Rect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax) {
  uint32_t largest = 0;
  for (int32_t v : {xmin, xmax, ymin, ymax})
    if (Magnitude(v) > largest) largest = Magnitude(v);
  uint32_t n = BitLength(largest) + 1;
  if (n < 15) n = 15;
  Bits(n, 5);
  for (int32_t v : {xmin, xmax, ymin, ymax}) Bits(static_cast<uint32_t>(v), n);
  FlushBits();
}

// The stored count is two less than the bits of the delta. For -2000 the magnitude takes 11 bits,
// so 10 is stored and 12 bits follow. A zero delta counts as one bit, which keeps n - 1 from
// wrapping.
void MovieWriter::StraightRecord(int32_t delta, bool vertical) {
  uint32_t n = BitLength(Magnitude(delta));
  if (n == 0) n = 1;
  Bits(3, 2);  // edge, straight
  Bits(n - 1, 4);
  Bits(0, 1);  // not a general line
  Bits(vertical ? 1 : 0, 1);
  Bits(static_cast<uint32_t>(delta), n + 1);
}

void MovieWriter::StraightEdge(int32_t dx, int32_t dy) {
  // Only axis-aligned edges are written; each is split into pieces one
  // record can hold.
  const bool vertical = dx == 0;
  // A delta of 100000 becomes records of 65535 and 34465. The loop tests at its end, so a zero
  // delta still writes one record.
  int64_t left = vertical ? dy : dx;
  do {
    const int64_t piece = left > kMaxEdgeDelta ? kMaxEdgeDelta : left < -kMaxEdgeDelta ? -kMaxEdgeDelta : left;
    StraightRecord(static_cast<int32_t>(piece), vertical);
    left -= piece;
  } while (left != 0);
}

// Bits are flushed before tagStart_ is taken, or the last byte of earlier data would land inside
// the tag. There is one set of tag fields, so a tag must be closed before the next is opened.
void MovieWriter::OpenTag(uint16_t code, bool longForm) {
  FlushBits();
  tagCode_ = code;
  tagLong_ = longForm;
  tagStart_ = length_;
  const uint8_t placeholder[6] = {};
  Bytes(placeholder, longForm ? 6 : 2);
}

void MovieWriter::CloseTag() {
  FlushBits();
  if (tagStart_ < 0 || failed_) return;
  const int32_t headerSize = tagLong_ ? 6 : 2;
  int32_t length = length_ - tagStart_ - headerSize;
  if (!tagLong_ && length >= 63) {
    // The short placeholder cannot say this length: make room for the
    // long form's length word.
    if (!Reserve(4)) return;
    std::memmove(bytes_ + tagStart_ + 6, bytes_ + tagStart_ + 2, static_cast<size_t>(length));
    length_ += 4;
    tagLong_ = true;
  }
  // Taken only now because Reserve may have moved the buffer. The low six bits of the word hold a
  // short length, and 63 there announces the long form: code 2 in long form gives 2 * 64 + 63 =
  // 191.
  uint8_t* h = bytes_ + tagStart_;
  const uint32_t word = (static_cast<uint32_t>(tagCode_) << 6) | (tagLong_ ? 63u : static_cast<uint32_t>(length));
  h[0] = static_cast<uint8_t>(word);
  h[1] = static_cast<uint8_t>(word >> 8);
  if (tagLong_) PatchU32(tagStart_ + 2, static_cast<uint32_t>(length));
  // A further CloseTag without an open tag then only flushes bits.
  tagStart_ = -1;
}

void MovieWriter::PatchU32(int32_t at, uint32_t v) {
  if (at < 0 || at + 4 > length_) return;
  for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

namespace {

// Everything but the image's own tags: header, shape, placement, frame.
bool BuildImageMovie(HostContext* host, MemContext* context, void* hostRecord, int32_t slot, const char* image,
                     const char* atlasFirst, const char* atlasSecond, int32_t width, int32_t height) {
  // Both sizes are written as 16-bit words. The largest, 65535, gives 1310700 twips, which fits
  // the 32-bit edge deltas.
  if (!image || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return false;
  const int32_t w = width * 20, h = height * 20;
  MovieWriter out(context);
  out.Bytes("UEF", 3);
  out.U8(8);
  out.U32(0);  // the file length, written last
  out.Rect(0, w, 0, h);
  out.U16(0x0C00);  // 12 frames a second
  out.U16(1);
  if (atlasFirst) {
    out.OpenTag(244, true);
    out.Text(atlasFirst);
    out.Text(atlasSecond ? atlasSecond : "");
    out.CloseTag();
    out.OpenTag(243, true);
    out.U16(1);
    out.U16(static_cast<uint32_t>(width));
    out.U16(static_cast<uint32_t>(height));
    out.Text(image);
    out.U16(0);
    out.Text(image);  // the name looked up in the atlas
    out.CloseTag();
  } else {
    out.OpenTag(246, true);
    out.U16(1);
    out.U16(static_cast<uint32_t>(width));
    out.U16(static_cast<uint32_t>(height));
    out.Text(image);
    out.U16(0);
    out.CloseTag();
  }
  // The frame filled with the image: two clipped bitmap fills at 20 twips
  // per pixel, the second of character 1.
  static const uint8_t kScale20[7] = {0xD9, 0x40, 0x00, 0x05, 0x00, 0x00, 0x00};
  out.OpenTag(2, true);
  out.U16(2);
  out.Rect(0, w, 0, h);
  out.U8(2);
  for (uint32_t bitmap : {0xFFFFu, 1u}) {
    out.U8(0x41);
    out.U16(bitmap);
    out.Bytes(kScale20, sizeof(kScale20));
  }
  out.U8(0);     // no line style
  out.U8(0x20);  // 2 fill bits, 0 line bits
  // The move and the edges use twips: 100 by 50 pixels give 2000 and 1000, so 11 bits plus the
  // sign. Both coordinates share this width.
  const uint32_t moveBits = BitLength(static_cast<uint32_t>(w > h ? w : h)) + 1;
  out.Bits(0x05, 6);  // style record: fill style 1 and a move
  out.Bits(moveBits, 5);
  out.Bits(static_cast<uint32_t>(w), moveBits);
  out.Bits(static_cast<uint32_t>(h), moveBits);
  out.Bits(2, 2);  // fill style 1 = 2
  // The move put the pen at (w, h). The four edges go left, up, right and down and end where they
  // began, which closes the outline.
  out.StraightEdge(-w, 0);
  out.StraightEdge(0, -h);
  out.StraightEdge(w, 0);
  out.StraightEdge(0, h);
  out.Bits(0, 6);  // end of the shape
  out.CloseTag();
  out.OpenTag(26, false);
  out.U8(0x02);
  out.U16(1);
  out.U16(2);
  out.U8(0x20);  // not read
  out.CloseTag();
  out.OpenTag(1, false);
  out.CloseTag();
  // Tested before the length is patched and the bytes are handed over, so a movie with dropped
  // writes does not reach the host.
  if (out.Failed()) return false;
  out.PatchU32(4, static_cast<uint32_t>(out.Length()));
  PlyxPort::CopyIntoHostBuffer(host, out.Data(), out.Length(), hostRecord, slot);
  return true;
}

}  // namespace

bool BuildAtlasImageMovie(HostContext* host, MemContext* context, void* hostRecord, const char* image,
                          const char* atlasFirst, const char* atlasSecond, int32_t width, int32_t height) {
  // Without this test BuildImageMovie would take the missing atlas name as a request for an image
  // by name and write tag 246.
  if (!atlasFirst) return false;
  return BuildImageMovie(host, context, hostRecord, 1, image, atlasFirst, atlasSecond, width, height);
}

bool BuildNamedImageMovie(HostContext* host, MemContext* context, void* hostRecord, const char* image, int32_t width,
                          int32_t height) {
  return BuildImageMovie(host, context, hostRecord, 0, image, nullptr, nullptr, width, height);
}

}  // namespace plyx
