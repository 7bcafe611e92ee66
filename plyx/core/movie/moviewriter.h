#pragma once
// Movies the player writes in memory: a growable byte buffer with a bit
// accumulator and tag framing, and the one-frame movies that show one host
// image filling the frame, handed to the host.
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

struct FixedRect;
struct HostContext;

class MovieWriter {
 public:
  explicit MovieWriter(MemContext* context) : context_(context) {}
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // Writes that do not fit after a failed allocation are dropped; Failed
  // tells so.
  void U8(uint32_t v);
  void U16(uint32_t v);
  void U32(uint32_t v);
  void Bytes(const void* bytes, int32_t n);
  void Text(const char* text);  // with its terminator
  // Bit fields, most significant bit first; FlushBits pads the last byte.
  void Bits(uint32_t value, uint32_t n);
  void FlushBits();
  void Rect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax);
  // A straight edge of a shape record by (dx, dy) in twips; deltas beyond
  // what one record holds become several records.
  void StraightEdge(int32_t dx, int32_t dy);
  // Tags: the header is written when the tag closes; bodies of 63 bytes or
  // more always get the long form.
  void OpenTag(uint16_t code, bool longForm);
  void CloseTag();
  // The 32-bit little-endian word at a position already written.
  void PatchU32(int32_t at, uint32_t v);

  const uint8_t* Data() const { return bytes_; }
  int32_t Length() const { return length_; }
  bool Failed() const { return failed_; }

 private:
  bool Reserve(int32_t more);
  void StraightRecord(int32_t delta, bool vertical);

  MemContext* context_;
  uint8_t* bytes_ = nullptr;
  int32_t length_ = 0;
  int32_t capacity_ = 0;
  uint32_t bitBuffer_ = 0;
  uint32_t bitCount_ = 0;
  int32_t tagStart_ = -1;
  uint16_t tagCode_ = 0;
  bool tagLong_ = false;
  bool failed_ = false;
};

// The one-frame image movies handed to the host (CopyIntoHostBuffer): an
// image from an atlas (its image name and the atlas's two names) or an
// image by name, of width x height pixels. False when nothing was handed
// over (out of memory, or a size of 0 or beyond 65535).
bool BuildAtlasImageMovie(HostContext* host, MemContext* context, void* hostRecord, const char* image,
                          const char* atlasFirst, const char* atlasSecond, int32_t width, int32_t height);
bool BuildNamedImageMovie(HostContext* host, MemContext* context, void* hostRecord, const char* image, int32_t width,
                          int32_t height);

}  // namespace plyx
