#include "lzopro/lzopro.h"

#include <bit>
#include <cstring>

// A safe LZO1X decoder of our own. Each instruction is a literal run, or a
// match (a copy of earlier output) followed by 0-3 literals; the number of
// literals just copied tells how an instruction byte below 16 reads.
//
// Speed comes from copying in fixed 8- to 32-byte pieces while both ends
// leave room for the piece's overshoot (kSlop), and exact copies near the
// ends; a match whose distance is below 8 is written from one 8-byte
// pattern word. Safety: every read of the source is checked against its
// end, every write against the room, every match against the start of the
// destination; a step that would pass an end is not begun, so what was
// written before it is the stream's.

namespace lzopro {

namespace {

static_assert(std::endian::native == std::endian::little, "the pattern words assume little-endian");

// The most a wide copy writes or reads past the bytes it was asked for.
constexpr size_t kSlop = 31;

// Room that the unchecked instructions need at the source and the
// destination: the longest literal run with one extension byte (273 after
// its two instruction bytes) and the longest match with one (288, its
// literals copied as four), each with a wide copy's overshoot.
constexpr ptrdiff_t kFastSource = 1 + 1 + 273 + kSlop;
constexpr ptrdiff_t kFastRoom = 288 + kSlop;

// After a literal run of four or more, a short match reaches this far
// further back.
constexpr size_t kFarShortMatch = 0x800;
// The distances of the long-distance form start here; the distance 0 of
// that form marks the end of the stream.
constexpr size_t kFarMatch = 0x4000;

// The fields of the instructions, shared by the unchecked and the checked
// decoding. A short match (t from 64): 3-8 bytes up to 2 KB back, the
// distance's high bits in the next byte b.
inline size_t ShortDistance(size_t t, size_t b) { return 1 + ((t >> 2) & 7) + (b << 3); }
inline size_t ShortLength(size_t t) { return (t >> 5) + 1; }
// A match with a 14-bit distance (t from 16 to 63): up to 16 KB back from
// 32, in the far band below; the length's bits, and its extension's base
// when they are 0.
inline size_t WordLengthBase(size_t t) { return t >= 32 ? 31 : 7; }
// Its distance from its two bytes v; 0 for the end marker.
inline size_t WordDistance(size_t t, unsigned v) {
  if (t >= 32) return 1 + (v >> 2);
  const size_t far = ((t & 8) << 11) + (v >> 2);
  return far ? far + kFarMatch : 0;
}
// A match of t below 16 after 1-3 literals (two bytes near) or after a
// literal run (three bytes, further back).
inline size_t NearDistance(size_t t, size_t b, size_t state) {
  return 1 + (t >> 2) + (b << 2) + (state >> 2) * kFarShortMatch;
}
inline size_t NearLength(size_t state) { return 2 + (state >> 2); }

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

inline unsigned LoadLe16(const uint8_t* p) { return p[0] | (unsigned{p[1]} << 8); }

// n bytes from s to d where s + 16 <= d or s >= d + n (a match at least 16
// back, or literals), in 32-byte pieces of two 16-byte copies. Writes up to
// kSlop bytes past d + n and reads as far past s + n.
inline void WideCopy(uint8_t* d, const uint8_t* s, size_t n) {
  std::memcpy(d, s, 16);
  std::memcpy(d + 16, s + 16, 16);
  if (n <= 32) [[likely]]
    return;
  uint8_t* const end = d + n;
  do {
    d += 32;
    s += 32;
    std::memcpy(d, s, 16);
    std::memcpy(d + 16, s + 16, 16);
  } while (d + 32 < end);
}

// For a distance d below 8: the low d bytes of a word, and the factor that
// repeats them through the word (the shifted copies share no bits, so the
// product has no carries; what passes the top is dropped).
constexpr uint64_t kPatternMask[8] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF, 0xFFFFFFFFFFFF,
                                      0xFFFFFFFFFFFFFF};
constexpr uint64_t kPatternRepeat[8] = {0,
                                        0x0101010101010101,
                                        0x0001000100010001,
                                        0x0001000001000001,
                                        0x0000000100000001,
                                        0x0000010000000001,
                                        0x0001000000000001,
                                        0x0100000000000001};
// The next word of the pattern is the word shifted down by 8 mod d bytes,
// with the rest filled from the word shifted up by d - 8 mod d bytes.
constexpr unsigned char kPatternDown[8] = {0, 0, 0, 2 * 8, 0, 3 * 8, 2 * 8, 1 * 8};
constexpr unsigned char kPatternUp[8] = {0, 1 * 8, 2 * 8, 1 * 8, 4 * 8, 2 * 8, 4 * 8, 6 * 8};

// A match of n bytes at distance d (1 <= d <= bytes before op): writes up to
// kSlop bytes past op + n and reads only bytes before what it writes.
inline void WideMatch(uint8_t* op, size_t d, size_t n) {
  const uint8_t* from = op - d;
  uint8_t* const end = op + n;
  if (d >= 16) {
    WideCopy(op, from, n);
  } else if (d >= 8) {
    do {
      Store64(op, Load64(from));
      op += 8;
      from += 8;
    } while (op < end);
  } else {
    // The d bytes before op, repeated: the loaded word's bytes from d up
    // are not used. A run of one byte loads only that byte, which the
    // processor forwards from the store that just wrote it; a wider load
    // across several recent stores would wait for them.
    uint64_t pattern = d == 1 ? from[0] * kPatternRepeat[1] : (Load64(from) & kPatternMask[d]) * kPatternRepeat[d];
    const unsigned down = kPatternDown[d], up = kPatternUp[d];
    for (;;) {
      Store64(op, pattern);
      op += 8;
      if (op >= end) break;
      pattern = (pattern >> down) | (pattern << up);
    }
  }
}

// The same, byte by byte, with no overshoot (near the end of the room).
inline void ExactMatch(uint8_t* op, size_t d, size_t n) {
  const uint8_t* from = op - d;
  for (size_t i = 0; i < n; ++i) op[i] = from[i];
}

}  // namespace

int lzopro_lzo1x_decompress(const uint8_t* source, size_t sourceLength, uint8_t* destination,
                            size_t* destinationLength, void* /*workMemory: not needed*/) {
  if (!destinationLength) return kLzoError;
  if ((!source && sourceLength) || (!destination && *destinationLength)) {
    *destinationLength = 0;
    return kLzoError;
  }
  const uint8_t* ip = source;
  const uint8_t* const ipEnd = source + sourceLength;
  uint8_t* const out = destination;
  uint8_t* op = destination;
  uint8_t* const opEnd = destination + *destinationLength;
  int status = kLzoInputOverrun;

  // Literals copied just before the next instruction: 0 (after a match
  // without literals, and at the start), 1-3 (after a match's literals),
  // 4 (after a literal run).
  size_t state = 0;

  // Literals: n bytes from ip to op, both advanced; false when either end
  // is passed (status set, nothing copied).
  const auto literals = [&](size_t n) {
    const size_t inRoom = static_cast<size_t>(ipEnd - ip), outRoom = static_cast<size_t>(opEnd - op);
    if (n + kSlop <= inRoom && n + kSlop <= outRoom) [[likely]] {
      WideCopy(op, ip, n);
    } else if (n <= inRoom && n <= outRoom) {
      std::memcpy(op, ip, n);
    } else {
      status = n > outRoom ? kLzoOutputOverrun : kLzoInputOverrun;
      return false;
    }
    ip += n;
    op += n;
    return true;
  };
  // A run length's extension: base plus 255 for each zero byte plus the
  // first byte that is not zero; false when the source ends first.
  const auto extension = [&](size_t base, size_t* n) {
    if (ip != ipEnd && *ip) [[likely]] {
      *n = base + *ip++;
      return true;
    }
    size_t t = base;
    for (;;) {
      if (ip == ipEnd) return false;
      const uint8_t b = *ip++;
      if (b) {
        *n = t + b;
        return true;
      }
      t += 255;
    }
  };

  if (ip == ipEnd) goto done;
  if (*ip > 17) {
    const size_t n = *ip++ - 17u;
    if (!literals(n)) goto done;
    state = n < 4 ? n : 4;
  }
  for (;;) {
    // Far from both ends, an instruction with at most one extension byte
    // needs no length checks: the longest is a match of 288 bytes or a
    // literal run of 273 (and 1-4 instruction bytes), plus a wide copy's
    // overshoot. Anything else (a longer extension, a match in the far band
    // or the end marker, a match reaching before the start) is left to the
    // checked step below, which reads the instruction again.
    while (ipEnd - ip >= kFastSource && opEnd - op >= kFastRoom) {
      const size_t t = ip[0];
      const uint8_t* next = ip + 1;
      size_t distance, length, trailing;
      if (t - 32 < 32) [[likely]] {
        // The commonest match (up to 16 KB back) first, so its path runs
        // through with the fewest jumps.
        length = t & 31;
        if (length == 0) [[unlikely]] {
          if (*next == 0) break;
          length = 31 + *next++;
        }
        length += 2;
        const unsigned v = LoadLe16(next);
        next += 2;
        trailing = v & 3;
        distance = WordDistance(t, v);
      } else if (t >= 64) {
        distance = ShortDistance(t, *next++);
        length = ShortLength(t);
        trailing = t & 3;
      } else if (t >= 16) {
        // The far band (16-48 KB back) and the end marker: the checked
        // step below.
        break;
      } else if (state == 0) {
        size_t n = t;
        if (n == 0) {
          if (*next == 0) break;
          n = 15 + *next++;
        }
        n += 3;
        WideCopy(op, next, n);
        ip = next + n;
        op += n;
        state = 4;
        continue;
      } else {
        distance = NearDistance(t, *next++, state);
        length = NearLength(state);
        trailing = t & 3;
      }
      if (distance > static_cast<size_t>(op - out)) break;
      WideMatch(op, distance, length);
      op += length;
      std::memcpy(op, next, 4);
      ip = next + trailing;
      op += trailing;
      state = trailing;
    }

    // Every instruction, the end marker included, has at least three bytes
    // after it in a sound stream.
    if (ipEnd - ip < 3) goto done;
    size_t t = *ip++;
    size_t distance, length, trailing;
    if (t >= 64) {
      distance = ShortDistance(t, *ip++);
      length = ShortLength(t);
      trailing = t & 3;
    } else if (t >= 16) {
      const size_t base = WordLengthBase(t);
      length = t & base;
      if (length == 0 && (!extension(base, &length) || ipEnd - ip < 2)) goto done;
      length += 2;
      const unsigned v = LoadLe16(ip);
      ip += 2;
      trailing = v & 3;
      distance = WordDistance(t, v);
      if (distance == 0) {
        // The end marker.
        status = ip == ipEnd ? kLzoOk : kLzoInputNotConsumed;
        goto done;
      }
    } else if (state == 0) {
      // Literal run of 4-18 bytes, or longer with an extension.
      length = t;
      if (length == 0 && !extension(15, &length)) goto done;
      if (!literals(length + 3)) goto done;
      state = 4;
      continue;
    } else {
      distance = NearDistance(t, *ip++, state);
      length = NearLength(state);
      trailing = t & 3;
    }

    if (distance > static_cast<size_t>(op - out)) {
      status = kLzoLookbehindOverrun;
      goto done;
    }
    const size_t outRoom = static_cast<size_t>(opEnd - op);
    state = trailing;
    if (length + kSlop <= outRoom && ipEnd - ip >= 4) [[likely]] {
      // The match and its 0-3 literals, copied as four.
      WideMatch(op, distance, length);
      op += length;
      std::memcpy(op, ip, 4);
      ip += trailing;
      op += trailing;
    } else if (length <= outRoom) {
      ExactMatch(op, distance, length);
      op += length;
      if (trailing && !literals(trailing)) goto done;
    } else {
      status = kLzoOutputOverrun;
      goto done;
    }
  }

done:
  *destinationLength = static_cast<size_t>(op - out);
  return status;
}

}  // namespace lzopro
