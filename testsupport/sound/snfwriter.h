#pragma once
// Bytes of stored sound-propagation networks, field by field, in either
// byte order:
//
//   testsupport::SnfBytes b;
//   b.U32(0);                          // network version 0: one table
//   b.U32(1).Record(7, 0x40001);       // one bind record, id 7
//   b.U32(5).U8(1);                    // its link, "has a shape"
//   ...
//   b.Placement();                     // identity matrix, unit scale
#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

class SnfBytes {
 public:
  explicit SnfBytes(bool bigEndian = false) : m_BigEndian(bigEndian) {}

  SnfBytes& U32(uint32_t v) { return Put(v, 4); }
  SnfBytes& U16(uint16_t v) { return Put(v, 2); }
  SnfBytes& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  SnfBytes& F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  SnfBytes& Vec(float x, float y, float z) { return F32(x).F32(y).F32(z); }
  SnfBytes& Zeros(size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }
  // An area or bind record's start: id, the 68 bytes readers skip, the
  // record version.
  SnfBytes& Record(uint32_t id, uint32_t version) { return U32(id).Zeros(68).U32(version); }
  // A bounds node without indices or children.
  SnfBytes& LeafNode() { return Vec(-1, -1, -1).Vec(1, 1, 1).Vec(0, 0, 0).Zeros(4).U16(0).U16(0); }
  // The geometry key, an identity 4x4 matrix with a translation, the scale.
  SnfBytes& Placement(uint32_t geometryKey = 0, float tx = 0, float ty = 0, float tz = 0) {
    U32(geometryKey);
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, tx, ty, tz, 1};
    for (float v : m) F32(v);
    return Vec(1, 1, 1);
  }

  std::vector<uint8_t> bytes;

 private:
  SnfBytes& Put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
      const int shift = m_BigEndian ? 8 * (n - 1 - i) : 8 * i;
      bytes.push_back(static_cast<uint8_t>(v >> shift));
    }
    return *this;
  }
  bool m_BigEndian;
};

}  // namespace testsupport
