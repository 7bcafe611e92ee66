#include "storage/big/blockcrc.h"

#include <zlib.h>

#include <immintrin.h>

#include <cstring>

namespace big {

namespace {

// Bytes reordered per call to zlib: small enough to stay in the first-level
// cache, large enough that zlib's wide loop dominates.
constexpr size_t kChunk = 4096;

// Carry-less multiplication folds 64 bytes per round and reverses the words
// in the same loads. Takes and gives the CRC register (not complemented);
// length is a multiple of 16, at least 64.
#define TARSK_FOLD_TARGET __attribute__((target("pclmul,ssse3")))

// Sixteen bytes with each 32-bit word reversed.
TARSK_FOLD_TARGET inline __m128i LoadReversed(const uint8_t* at) {
  const __m128i reverse = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), reverse);
}

TARSK_FOLD_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

TARSK_FOLD_TARGET uint32_t FoldReversedWords(const uint8_t* p, size_t length, uint32_t crc) {
  __m128i x1 = _mm_xor_si128(LoadReversed(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = LoadReversed(p + 16);
  __m128i x3 = LoadReversed(p + 32);
  __m128i x4 = LoadReversed(p + 48);
  p += 64;
  length -= 64;
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  while (length >= 64) {
    x1 = Fold(x1, k1k2, LoadReversed(p));
    x2 = Fold(x2, k1k2, LoadReversed(p + 16));
    x3 = Fold(x3, k1k2, LoadReversed(p + 32));
    x4 = Fold(x4, k1k2, LoadReversed(p + 48));
    p += 64;
    length -= 64;
  }
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  while (length >= 16) {
    x1 = Fold(x1, k3k4, LoadReversed(p));
    p += 16;
    length -= 16;
  }
  // 128 bits to 64, then to 32 by Barrett reduction.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), poly, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

#undef TARSK_FOLD_TARGET

const bool kCanFold = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");

}  // namespace

// The check is the standard CRC-32 of the stream with every 32-bit word of
// the whole 8-byte groups byte-reversed (the tail is taken as it is). Whole
// 16-byte runs fold with carry-less multiplication where the processor has
// it; the rest is reversed into a small buffer and handed to zlib's CRC-32,
// which shares the polynomial and outruns a table loop of our own.
uint32_t BlockCrc32(const void* data, size_t length, uint32_t seed) {
  const size_t folded = length / 16 * 16;
  if (!kCanFold || folded < 64) return BlockCrc32Portable(data, length, seed);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const uint32_t crc = ~FoldReversedWords(p, folded, ~seed);
  return BlockCrc32Portable(p + folded, length - folded, crc);
}

uint32_t BlockCrc32Portable(const void* data, size_t length, uint32_t seed) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uLong crc = seed;
  size_t grouped = length / 8 * 8;
  alignas(16) uint8_t reordered[kChunk];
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
