/*
 * Computes 32-bit hashes of byte ranges and strings: several forms of CRC-32 plus Lookup2 and
 * SuperFastHash. The CRC functions invert the start value on entry and the result on exit, so the
 * result for one piece can be passed as initial for the next. Lookup2 and SuperFastHash mix the
 * total length in and take no start value, so they need the whole key in one call. None of them
 * keeps state between calls; the only shared data is a constant table.
 */
#include "tollix/math/hash.h"

#include <cstring>

#include "tollix/core/assert.h"

namespace Tollix::Hash {
namespace {

// Four tables for slicing by four: table 0 is the byte-wise table, table k
// advances a byte through k further zero bytes.
struct CrcTables {
  uint32_t t[4][256];
  constexpr CrcTables() : t{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // The CRC runs in reflected form: bits leave at the low end, and the polynomial is folded in
      // when a 1 drops out.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (int k = 1; k < 4; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
  }
};
// Built at compile time, so it is ready even for static initialisers that hash something.
constexpr CrcTables kCrc;

inline uint32_t CrcByte(uint32_t crc, uint8_t b, const uint32_t* table) { return (crc >> 8) ^ table[(crc ^ b) & 0xFF]; }

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian target
}

}  // namespace

// Crc32(b, n, Crc32(a, m, 0)) equals the CRC of a followed by b. Null data returns initial
// unchanged.
uint32_t Crc32(const void* data, size_t length, uint32_t initial) {
  if (!TOLLIX_ASSERT_TEXT(data != nullptr, "pData", "")) return initial;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t crc = ~initial;
  // Single bytes up to a 4-byte boundary, so that the main loop loads aligned words.
  while (length > 0 && (reinterpret_cast<uintptr_t>(p) & 3) != 0) {
    crc = CrcByte(crc, *p++, kCrc.t[0]);
    --length;
  }
  while (length >= 4) {
    // On a little-endian target the first byte in memory is the low one. Three more bytes follow
    // it in the word, so it goes through table 3, and the last byte through table 0.
    crc ^= Load32(p);
    crc = kCrc.t[3][crc & 0xFF] ^ kCrc.t[2][(crc >> 8) & 0xFF] ^ kCrc.t[1][(crc >> 16) & 0xFF] ^ kCrc.t[0][crc >> 24];
    p += 4;
    length -= 4;
  }
  while (length > 0) {
    crc = CrcByte(crc, *p++, kCrc.t[0]);
    --length;
  }
  return ~crc;
}

uint32_t Crc32(const void* data, size_t length) { return Crc32(data, length, 0); }

// Hashes up to the terminating zero without including it, so it equals Crc32 over the same
// characters.
uint32_t Crc32String(const char* str, uint32_t initial) {
  if (!TOLLIX_ASSERT_TEXT(str != nullptr, "pStr", "")) return initial;
  uint32_t crc = ~initial;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(str); *p != 0; ++p) crc = CrcByte(crc, *p, kCrc.t[0]);
  return ~crc;
}

uint32_t Crc32WideString(const char16_t* str, uint32_t initial) {
  if (!TOLLIX_ASSERT_TEXT(str != nullptr, "pStr", "")) return initial;
  uint32_t crc = ~initial;
  for (; *str != 0; ++str) {
    // Each unit goes in low byte first: u"A" feeds 0x41 and then 0x00, so the result differs from
    // Crc32String of the same text.
    const uint16_t c = static_cast<uint16_t>(*str);
    crc = CrcByte(crc, static_cast<uint8_t>(c & 0xFF), kCrc.t[0]);
    crc = CrcByte(crc, static_cast<uint8_t>(c >> 8), kCrc.t[0]);
  }
  return ~crc;
}

// Goes byte by byte, since a caller has just one table. It must have 256 entries in reflected
// form, as BuildCrcTable makes them.
uint32_t Crc32WithTable(const void* data, size_t length, const uint32_t* table, uint32_t initial) {
  if (!TOLLIX_ASSERT_TEXT(data != nullptr, "pData", "") || !TOLLIX_ASSERT_TEXT(table != nullptr, "pTable", "")) {
    return initial;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t crc = ~initial;
  for (size_t i = 0; i < length; ++i) crc = CrcByte(crc, p[i], table);
  return ~crc;
}

void BuildCrcTable(uint32_t polynomial, uint32_t* table) {
  if (!TOLLIX_ASSERT_TEXT(table != nullptr, "pTable", "")) return;
  // The polynomial comes in normal form and is mirrored bit by bit: 0x04C11DB7 becomes 0xEDB88320,
  // which gives the same entries as the built-in table 0.
  uint32_t reflected = 0;
  for (int i = 0; i < 32; ++i) {
    if (polynomial & (1u << i)) reflected |= 1u << (31 - i);
  }
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ reflected : c >> 1;
    table[i] = c;
  }
}

namespace {

// Each step changes one word using the other two, so it can be undone and no difference between
// inputs is lost here. The subtractions wrap on purpose.
inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= (c >> 13);
  b -= c; b -= a; b ^= (a << 8);
  c -= a; c -= b; c ^= (b >> 13);
  a -= b; a -= c; a ^= (c >> 12);
  b -= c; b -= a; b ^= (a << 16);
  c -= a; c -= b; c ^= (b >> 5);
  a -= b; a -= c; a ^= (c >> 3);
  b -= c; b -= a; b ^= (a << 10);
  c -= a; c -= b; c ^= (b >> 15);
}

// Putting the bytes together by hand gives the same value on any byte order and needs no
// alignment.
inline uint32_t Word(const uint8_t* k) {
  return k[0] + (uint32_t{k[1]} << 8) + (uint32_t{k[2]} << 16) + (uint32_t{k[3]} << 24);
}

}  // namespace

// Takes 12 bytes a round, then the rest together with the length. A key of 30 bytes runs two
// rounds and leaves 6 bytes: four go to a and two to b. With length 0 the key is not read.
uint32_t Lookup2(const void* key, size_t length) {
  const uint8_t* k = static_cast<const uint8_t*>(key);
  uint32_t a = 0x9E3779B9u;
  uint32_t b = 0x9E3779B9u;
  uint32_t c = 0;
  size_t len = length;
  while (len >= 12) {
    a += Word(k);
    b += Word(k + 4);
    c += Word(k + 8);
    Mix(a, b, c);
    k += 12;
    len -= 12;
  }
  // The total length is hashed in 32 bits, as the algorithm defines it.
  c += static_cast<uint32_t>(length);
  switch (len) {
    // The tail bytes of c start at bit 8, because its low byte is kept for the length.
    case 11: c += uint32_t{k[10]} << 24; [[fallthrough]];
    case 10: c += uint32_t{k[9]} << 16; [[fallthrough]];
    case 9: c += uint32_t{k[8]} << 8; [[fallthrough]];
    case 8: b += uint32_t{k[7]} << 24; [[fallthrough]];
    case 7: b += uint32_t{k[6]} << 16; [[fallthrough]];
    case 6: b += uint32_t{k[5]} << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += uint32_t{k[3]} << 24; [[fallthrough]];
    case 3: a += uint32_t{k[2]} << 16; [[fallthrough]];
    case 2: a += uint32_t{k[1]} << 8; [[fallthrough]];
    case 1: a += k[0]; [[fallthrough]];
    default: break;
  }
  Mix(a, b, c);
  return c;
}

namespace {
inline uint32_t Get16(const uint8_t* d) { return uint32_t{d[0]} | (uint32_t{d[1]} << 8); }
}  // namespace

uint32_t SuperFastHash(const void* data, size_t length) {
  if (data == nullptr || length == 0) return 0;
  const uint8_t* d = static_cast<const uint8_t*>(data);
  // Starting from the length tells apart keys that differ only in trailing zero bytes.
  uint32_t hash = static_cast<uint32_t>(length);
  // A length of 11 gives two rounds of four bytes and a tail of three.
  const size_t rem = length & 3;
  for (size_t n = length >> 2; n > 0; --n) {
    hash += Get16(d);
    const uint32_t tmp = (Get16(d + 2) << 11) ^ hash;
    hash = (hash << 16) ^ tmp;
    d += 4;
    hash += hash >> 11;
  }
  switch (rem) {
    case 3:
      hash += Get16(d);
      hash ^= hash << 16;
      hash ^= uint32_t{d[2]} << 18;
      hash += hash >> 11;
      break;
    case 2:
      hash += Get16(d);
      hash ^= hash << 11;
      hash += hash >> 17;
      break;
    case 1:
      hash += d[0];
      hash ^= hash << 10;
      hash += hash >> 1;
      break;
    default:
      break;
  }
  // The last bytes have been mixed only a little so far; these steps spread them over the whole
  // word.
  hash ^= hash << 3;
  hash += hash >> 5;
  hash ^= hash << 2;
  hash += hash >> 15;
  hash ^= hash << 10;
  return hash;
}

}  // namespace Tollix::Hash
