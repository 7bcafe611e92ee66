#include "storage/big/blockcrc.h"

#include <zlib.h>

#include <cstring>

namespace big {

namespace {

// Bytes reordered per call to zlib: small enough to stay in the first-level
// cache, large enough that zlib's wide loop dominates.
constexpr size_t kChunk = 4096;

}  // namespace

// The check is the standard CRC-32 of the stream with every 32-bit word of
// the whole 8-byte groups byte-reversed (the tail is taken as it is). The
// groups are reversed into a small buffer and handed to zlib's CRC-32, which
// shares the polynomial and runs much faster than a table loop of our own.
uint32_t BlockCrc32(const void* data, size_t length, uint32_t seed) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uLong crc = seed;
  alignas(16) uint8_t reordered[kChunk];
  size_t grouped = length / 8 * 8;
  while (grouped > 0) {
    const size_t n = grouped < kChunk ? grouped : kChunk;
    for (size_t i = 0; i < n; i += 4) {
      uint32_t word;
      std::memcpy(&word, p + i, 4);
      word = __builtin_bswap32(word);
      std::memcpy(reordered + i, &word, 4);
    }
    crc = crc32_z(crc, reordered, n);
    p += n;
    grouped -= n;
  }
  crc = crc32_z(crc, p, length % 8);
  return static_cast<uint32_t>(crc);
}

}  // namespace big
