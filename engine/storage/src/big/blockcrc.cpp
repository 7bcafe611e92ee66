#include "storage/big/blockcrc.h"

#include <zlib.h>

#include <immintrin.h>

#include <cstring>

namespace big {

namespace {

// Bytes reordered per call to zlib: small enough to stay in the first-level
// cache, large enough that zlib's wide loop dominates.
constexpr size_t kChunk = 4096;

// The fold constants of a lane moving on by 64 bytes (the narrow loop's
// round, and the step between the wide loop's four lanes at its end).
constexpr long long kFold64High = 0x01c6e41596, kFold64Low = 0x0154442bd4;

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

// The same folds four lanes at a time on processors with the 512-bit
// carry-less multiplication, 256 bytes a round: a block checks in about a
// third of the time.
#define TARSK_WIDE_TARGET __attribute__((target("avx512f,avx512bw,vpclmulqdq")))

TARSK_WIDE_TARGET inline __m512i LoadReversedWide(const uint8_t* at) {
  const __m512i reverse = _mm512_set4_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203);
  return _mm512_shuffle_epi8(_mm512_loadu_si512(at), reverse);
}

TARSK_WIDE_TARGET inline __m512i FoldWide(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                   0x96);
}

// Takes the four 16-byte folds of the 64 bytes before p (lowest address
// first), folds in 192 bytes and then 256 bytes a round while they last
// (the length is at least 192), and gives them back for the narrow loop.
TARSK_WIDE_TARGET void FoldFourLanes(const uint8_t*& p, size_t& length, __m128i* x) {
  __m512i z0 = _mm512_loadu_si512(x);
  __m512i z1 = LoadReversedWide(p);
  __m512i z2 = LoadReversedWide(p + 64);
  __m512i z3 = LoadReversedWide(p + 128);
  p += 192;
  length -= 192;
  // Each lane moves on by 256 bytes a round; at the end the four registers
  // fold into the last one, 64 bytes apart.
  const __m512i far = _mm512_set4_epi64(0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a);
  while (length >= 256) {
    z0 = FoldWide(z0, far, LoadReversedWide(p));
    z1 = FoldWide(z1, far, LoadReversedWide(p + 64));
    z2 = FoldWide(z2, far, LoadReversedWide(p + 128));
    z3 = FoldWide(z3, far, LoadReversedWide(p + 192));
    p += 256;
    length -= 256;
  }
  const __m512i near = _mm512_set4_epi64(kFold64High, kFold64Low, kFold64High, kFold64Low);
  z1 = FoldWide(z0, near, z1);
  z2 = FoldWide(z1, near, z2);
  z3 = FoldWide(z2, near, z3);
  _mm512_storeu_si512(x, z3);
}

#undef TARSK_WIDE_TARGET

const bool kCanFoldWide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("vpclmulqdq");

TARSK_FOLD_TARGET uint32_t FoldReversedWords(const uint8_t* p, size_t length, uint32_t crc) {
  __m128i x1 = _mm_xor_si128(LoadReversed(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = LoadReversed(p + 16);
  __m128i x3 = LoadReversed(p + 32);
  __m128i x4 = LoadReversed(p + 48);
  p += 64;
  length -= 64;
  if (kCanFoldWide && length >= 256) {
    __m128i x[4] = {x1, x2, x3, x4};
    FoldFourLanes(p, length, x);
    x1 = x[0];
    x2 = x[1];
    x3 = x[2];
    x4 = x[3];
  }
  const __m128i k1k2 = _mm_set_epi64x(kFold64High, kFold64Low);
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
