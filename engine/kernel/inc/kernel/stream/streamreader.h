#pragma once
// Reads fixed-size fields from a resource stream, swapping each 32-bit word
// (or 16-bit value) when the data was authored in the other byte order.
// Every read returns the bytes the stream delivered; the caller decides what
// a short count means. The field name is a debug text and is not stored.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"
#include "kernel/stream/resourcestream.h"

class Transform;
struct BoxBounds;
struct SphereBounds;
struct CylinderBounds;
namespace mth {
struct Matrix44;
}  // namespace mth

class StreamReader {
 public:
  StreamReader() = default;
  StreamReader(ResourceStream* stream, bool swap) { Init(stream, swap); }
  void Init(ResourceStream* stream, bool swap);

  // Four bytes into any 32-bit field (integer, float, key).
  uint32_t Read32(void* destination, const char* field);
  uint32_t ReadU16(uint16_t* destination, const char* field);
  uint32_t ReadVector3(mth::Vector3* destination, const char* field);
  // Sixteen 32-bit words.
  uint32_t ReadMatrix44(mth::Matrix44* destination, const char* field);
  // Scaled matrix, rotation matrix, translation, flags word; the bytes read.
  uint32_t ReadTransform(Transform* destination, const char* field);
  uint32_t ReadArray32(void* destination, uint32_t count, const char* field);
  // A 32-bit byte length, then that many bytes of UTF-16 text. At most
  // capacity characters are kept (a longer text is cut, its last kept
  // character becoming a zero, and the rest is passed over); the kept text
  // is always terminated when there is room. Each unit is swapped with the
  // flag. Returns the bytes consumed, 0 when the length or the text is short.
  uint32_t ReadWideString(char16_t* buffer, uint32_t capacity, const char* field);
  // count 16-bit values in one read; each swapped with the flag. A null
  // destination passes over the bytes and swaps nothing.
  uint32_t ReadU16Array(uint16_t* destination, uint32_t count, const char* field);
  // Sixteen bytes into the first four words, then four into the fifth; each
  // word swapped with the flag.
  uint32_t ReadFiveWords(uint32_t block[5], const char* field);
  // A 32-bit length L, then the text. L <= capacity: L bytes, no terminator
  // added (stored strings carry their own). L > capacity: capacity bytes,
  // the rest passed over, and buffer[capacity - 1] = 0. A length longer
  // than the stream reads no text. Returns 4 plus the bytes read.
  uint32_t ReadString(char* buffer, uint32_t capacity, const char* field);
  // Minimum, maximum and centre vectors, then four skipped bytes (40 bytes).
  uint32_t ReadBoxBounds(BoxBounds* destination, const char* field);
  // Radius, centre vector, then four skipped bytes (20 bytes).
  uint32_t ReadSphereBounds(SphereBounds* destination, const char* field);
  // Two 32-bit values, centre vector, then four skipped bytes (24 bytes).
  uint32_t ReadCylinderBounds(CylinderBounds* destination, const char* field);
  // State "key read, not resolved", no object, then the 4-byte key.
  uint32_t ReadRefHeader(big::Ref* ref, const char* field);

  ResourceStream* GetStream() const { return m_pStream; }
  bool IsSwapping() const { return m_Swap != 0; }

 private:
  ResourceStream* m_pStream = nullptr;  // not owned
  uint8_t m_Swap = 0;
  uint32_t m_Spare = 0;
};
