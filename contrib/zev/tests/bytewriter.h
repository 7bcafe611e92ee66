/*
 * Builds a byte vector field by field, where swap reverses each multi-byte number relative to the
 * byte order of the machine running the test.
 */
#pragma once
// Payload bytes written by hand for the readers' tests, in either byte order.
#include <cstdint>
#include <cstring>
#include <vector>

namespace zevtest {

inline void PutWord(std::vector<uint8_t>& out, uint32_t w, bool swap) {
  if (swap) w = __builtin_bswap32(w);
  const size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &w, 4);
}

inline void PutFloat(std::vector<uint8_t>& out, float f, bool swap) {
  uint32_t w;
  // The bit pattern is copied into a word, so swapping reverses bytes without a float ever holding
  // the swapped value.
  std::memcpy(&w, &f, 4);
  PutWord(out, w, swap);
}

struct PayloadWriter {
  explicit PayloadWriter(bool s) : swap(s) {}
  void U8(uint8_t v) { bytes.push_back(v); }
  void U16(uint16_t v) {
    if (swap) v = __builtin_bswap16(v);
    Put(&v, 2);
  }
  void U32(uint32_t v) { PutWord(bytes, v, swap); }
  void F32(float f) { PutFloat(bytes, f, swap); }
  void Fill(uint32_t n, uint8_t v) { bytes.insert(bytes.end(), n, v); }
  // Appends bytes as they are; multi-byte values must be swapped beforehand, as U16 does.
  void Put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  bool swap;
  std::vector<uint8_t> bytes;
};

}  // namespace zevtest
