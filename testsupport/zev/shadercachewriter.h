#pragma once
// Hand-made bytes of the shader cache files, field by field from their
// layouts: the compiled-shader file (either byte order), the key list and
// the effect description (always little-endian).
#include <cstdint>
#include <string>
#include <vector>

namespace zevtest {

class ByteWriter {
 public:
  explicit ByteWriter(bool bigEndian = false) : m_Big(bigEndian) {}
  ByteWriter& U8(uint32_t v) {
    m_Bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  ByteWriter& U16(uint32_t v) {
    if (m_Big) return U8(v >> 8).U8(v);
    return U8(v).U8(v >> 8);
  }
  ByteWriter& U32(uint32_t v) {
    if (m_Big) return U8(v >> 24).U8(v >> 16).U8(v >> 8).U8(v);
    return U8(v).U8(v >> 8).U8(v >> 16).U8(v >> 24);
  }
  ByteWriter& Bytes(const std::vector<uint8_t>& b) {
    m_Bytes.insert(m_Bytes.end(), b.begin(), b.end());
    return *this;
  }
  // A string as its 32-bit length and its bytes.
  ByteWriter& Str(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    m_Bytes.insert(m_Bytes.end(), s.begin(), s.end());
    return *this;
  }
  ByteWriter& Key(const uint32_t words[4]) { return U32(words[0]).U32(words[1]).U32(words[2]).U32(words[3]); }
  // The whole buffer behind a 32-bit payload length.
  std::vector<uint8_t> WithLength() const {
    ByteWriter out(m_Big);
    out.U32(static_cast<uint32_t>(m_Bytes.size()));
    return out.Bytes(m_Bytes).m_Bytes;
  }
  bool m_Big;
  std::vector<uint8_t> m_Bytes;
};

// Byte code of the stand-in compiler's shape: version, a comment of n
// words, end token.
inline std::vector<uint8_t> FakeByteCode(bool pixel, uint32_t seed, uint32_t words = 2) {
  ByteWriter w;
  w.U32(pixel ? 0xFFFF0300u : 0xFFFE0300u).U32((words << 16) | 0xFFFEu);
  for (uint32_t i = 0; i < words; ++i) w.U32(seed * 2654435761u + i);
  w.U32(0x0000FFFFu);
  return w.m_Bytes;
}

}  // namespace zevtest
