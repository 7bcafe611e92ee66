#pragma once
// Writes physics data blobs for tests: chunks {u32 tag = 0xECD70000 | key,
// u32 size including the 8-byte header, payload}, little-endian, and object
// references {u32 0x73CB0000 | type id, u32 index}. Malformed chunks can be
// written on purpose with Raw.
#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

class MotionBlobWriter {
 public:
  static constexpr uint32_t kChunkTagPrefix = 0xECD70000u;
  static constexpr uint32_t kRefTagPrefix = 0x73CB0000u;
  static constexpr uint32_t kNullIndex = 0xFFFFEEEEu;

  // Opens a chunk; its size is written by End.
  MotionBlobWriter& Begin(uint16_t key) {
    m_open.push_back(m_bytes.size());
    U32(kChunkTagPrefix | key);
    U32(0);
    return *this;
  }
  MotionBlobWriter& End() {
    const size_t start = m_open.back();
    m_open.pop_back();
    Patch(start + 4, static_cast<uint32_t>(m_bytes.size() - start));
    return *this;
  }
  // A whole chunk with an empty payload.
  MotionBlobWriter& Empty(uint16_t key) { return Begin(key).End(); }
  // A header written as given (any tag, any size), without payload.
  MotionBlobWriter& Raw(uint32_t tag, uint32_t size) { return U32(tag).U32(size); }

  MotionBlobWriter& U8(uint8_t v) {
    m_bytes.push_back(v);
    return *this;
  }
  MotionBlobWriter& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
  MotionBlobWriter& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
  MotionBlobWriter& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
  MotionBlobWriter& F32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return U32(bits);
  }
  MotionBlobWriter& Ref(uint16_t typeId, uint32_t index) { return U32(kRefTagPrefix | typeId).U32(index); }
  MotionBlobWriter& Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
    return *this;
  }
  // The text and its NUL.
  MotionBlobWriter& String(const char* text) { return Bytes(text, std::strlen(text) + 1); }
  MotionBlobWriter& Pad(size_t count, uint8_t value = 0) {
    m_bytes.insert(m_bytes.end(), count, value);
    return *this;
  }

  const uint8_t* Data() const { return m_bytes.data(); }
  uint32_t Size() const { return static_cast<uint32_t>(m_bytes.size()); }
  std::vector<uint8_t>& Bytes() { return m_bytes; }

 private:
  void Patch(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  std::vector<uint8_t> m_bytes;
  std::vector<size_t> m_open;
};

}  // namespace testsupport
