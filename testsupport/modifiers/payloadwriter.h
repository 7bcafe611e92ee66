#pragma once
// Payload fields written in either byte order (single bytes never
// swapped), for the stored forms of the modifier kinds.
#include <cstdint>
#include <cstring>
#include <vector>

namespace modtest {

class PayloadWriter {
 public:
  explicit PayloadWriter(bool bigEndian) : m_BigEndian(bigEndian) {}
  PayloadWriter& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      const int shift = m_BigEndian ? 8 * (3 - i) : 8 * i;
      m_Bytes.push_back(static_cast<uint8_t>(v >> shift));
    }
    return *this;
  }
  PayloadWriter& U16(uint16_t v) {
    for (int i = 0; i < 2; ++i) m_Bytes.push_back(uint8_t(v >> (m_BigEndian ? 8 * (1 - i) : 8 * i)));
    return *this;
  }
  PayloadWriter& U8(uint8_t v) {
    m_Bytes.push_back(v);
    return *this;
  }
  PayloadWriter& F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  std::vector<uint8_t> m_Bytes;

 private:
  bool m_BigEndian;
};

}  // namespace modtest
