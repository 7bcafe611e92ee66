#pragma once
// Writes resource files in memory: the 32-byte little-endian header, the
// payload in either byte order and the reference table behind it.
//
//   testsupport::ResourceFileWriter w(testsupport::TypeKey("CRV_"), 4);
//   w.U32(4).F32(0.0f);              // payload fields, swapped when big-endian
//   w.AddRef(0x1234);                 // one 12-byte reference-table entry
//   std::vector<uint8_t> file = w.Build();
//
// The declared sizes can be overridden to make malformed files.
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace testsupport {

// A type's four-character key: the first character in the lowest byte.
inline uint32_t TypeKey(const char* text) {
  uint32_t key = 0;
  for (uint32_t i = 0; i < 4 && text[i] != '\0'; ++i) key |= uint32_t{static_cast<uint8_t>(text[i])} << (8 * i);
  return key;
}

class ResourceFileWriter {
 public:
  struct RefEntry {
    uint32_t key;
    uint32_t word1;
    uint32_t word2;
  };

  explicit ResourceFileWriter(uint32_t typeKey = 0, uint32_t version = 0, bool bigEndianPayload = false)
      : m_TypeKey(typeKey), m_Version(version), m_BigEndian(bigEndianPayload) {}

  // Payload fields, each in the payload's byte order.
  ResourceFileWriter& U32(uint32_t v) {
    PutPayload(v, 4);
    return *this;
  }
  ResourceFileWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  ResourceFileWriter& F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  ResourceFileWriter& U16(uint16_t v) {
    PutPayload(v, 2);
    return *this;
  }
  ResourceFileWriter& Vec3(float x, float y, float z) { return F32(x).F32(y).F32(z); }
  // Raw bytes, never swapped.
  ResourceFileWriter& Bytes(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_Payload.insert(m_Payload.end(), p, p + n);
    return *this;
  }

  ResourceFileWriter& AddRef(uint32_t key, uint32_t word1 = 0, uint32_t word2 = 0) {
    m_Refs.push_back({key, word1, word2});
    return *this;
  }

  // Header words the reader keeps or drops.
  ResourceFileWriter& Words(uint32_t word0, uint32_t word3, uint32_t word4, uint16_t half14, uint16_t half15) {
    m_Word0 = word0;
    m_Word3 = word3;
    m_Word4 = word4;
    m_Half14 = half14;
    m_Half15 = half15;
    return *this;
  }
  // Declared sizes that differ from what is written.
  ResourceFileWriter& DeclarePayloadSize(uint32_t bytes) {
    m_DeclaredPayload = bytes;
    return *this;
  }
  ResourceFileWriter& DeclareRefTableSize(uint32_t bytes) {
    m_DeclaredRefs = bytes;
    return *this;
  }

  bool IsBigEndian() const { return m_BigEndian; }
  const std::vector<uint8_t>& Payload() const { return m_Payload; }

  // Header, payload, reference table.
  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> out;
    const uint32_t payload = m_DeclaredPayload.value_or(static_cast<uint32_t>(m_Payload.size()));
    const uint32_t refs = m_DeclaredRefs.value_or(static_cast<uint32_t>(m_Refs.size() * 12));
    PutLE(out, m_Word0, 4);
    PutLE(out, payload, 4);
    PutLE(out, refs, 4);
    PutLE(out, m_Word3, 4);
    PutLE(out, m_Word4, 4);
    PutLE(out, m_TypeKey, 4);
    PutLE(out, m_Version, 4);
    PutLE(out, m_Half14, 2);
    PutLE(out, m_Half15, 2);
    out.insert(out.end(), m_Payload.begin(), m_Payload.end());
    for (const RefEntry& r : m_Refs) {
      PutLE(out, r.key, 4);
      PutLE(out, r.word1, 4);
      PutLE(out, r.word2, 4);
    }
    return out;
  }

 private:
  static void PutLE(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void PutPayload(uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = m_BigEndian ? 8 * (bytes - 1 - i) : 8 * i;
      m_Payload.push_back(static_cast<uint8_t>(v >> shift));
    }
  }

  uint32_t m_TypeKey;
  uint32_t m_Version;
  bool m_BigEndian;
  uint32_t m_Word0 = 0, m_Word3 = 0, m_Word4 = 0;
  uint16_t m_Half14 = 0, m_Half15 = 0;
  std::optional<uint32_t> m_DeclaredPayload, m_DeclaredRefs;
  std::vector<uint8_t> m_Payload;
  std::vector<RefEntry> m_Refs;
};

}  // namespace testsupport
