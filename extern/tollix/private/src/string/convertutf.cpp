/*
 * Turns UTF-8, UTF-16 or UTF-32 text into 8-bit or 16-bit strings and recognises an encoding by
 * its byte order mark. The paths to 8-bit text end in Narrow, which keeps code points up to 0xFF
 * and puts '?' for the rest; wider units first pass through UTF-8 on the stack. Big-endian text
 * must be brought to native order exactly once, by SwapToNative beforehand or by the swap flag of
 * ToCharPiece. ToCharPiece also reports the bytes it used, so long text can be fed in pieces.
 */
#include "tollix/string/convertutf.h"

#include <bit>
#include <cstring>

#include "tollix/core/assert.h"
#include "tollix/string/unicode.h"

namespace Tollix::ConvertUTF {
namespace {

static_assert(std::endian::native == std::endian::little, "the big-endian kinds are the ones swapped");

// Units converted per step through the fixed scratch buffers below.
constexpr uint32_t kChunkUnits = 256;

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// Utf8ToChar that also reports where it stopped.
uint32_t Narrow(const uint8_t* s, const uint8_t* end, Char* t, Char* tEnd, const uint8_t** stop) {
  // No terminator is written here; tEnd is exclusive and the callers keep a place behind it when
  // they need one.
  Char* const start = t;
  while (s < end && t < tEnd) {
    const uint8_t lead = *s;
    if (lead < 0x80) {
      *t++ = static_cast<Char>(lead);
      ++s;
      continue;
    }
    uint32_t length;
    if (lead < 0xC0) {
      length = 1;  // stray continuation byte: go on behind it
    } else if (lead < 0xE0) {
      length = 2;
    } else if (lead < 0xF0) {
      length = 3;
    } else {
      length = 4;
    }
    // s still points at the lead byte here, so stop lets the caller present the whole sequence
    // again together with its missing bytes.
    if (length > static_cast<uint32_t>(end - s)) break;  // cut by the end of the source
    // Only these leads encode code points below 0x100. C3 A9 gives (3 << 6) + 0x29 = 0xE9. Other
    // multi-byte sequences become a single '?', however long they are.
    if (lead >= 0xC0 && lead <= 0xC3)
      *t++ = static_cast<Char>(((lead & 3u) << 6) + (s[1] & 0x3Fu));
    else
      *t++ = '?';
    s += length;
  }
  if (stop) *stop = s;
  return static_cast<uint32_t>(t - start);
}

// UTF-16 or UTF-32 units, read in chunks (the source may be unaligned),
// through UTF-8 into the 8-bit target.
template <class Unit>
uint32_t WideToChar(const uint8_t* source, uint32_t byteCount, bool swap, Char* target, Char* targetEnd,
                    uint32_t* consumed) {
  // Bytes that do not fill a whole unit at the end are neither converted nor counted in consumed.
  const uint32_t units = byteCount / sizeof(Unit);
  uint32_t done = 0;
  Char* t = target;
  while (done < units && t < targetEnd) {
    const uint32_t room = static_cast<uint32_t>(targetEnd - t);
    uint32_t count = units - done;
    if (count > kChunkUnits) count = kChunkUnits;
    if (count > room) count = room < 2 ? 2 : room;  // a surrogate pair needs two units for one character
    // Raising the count to two may have gone past the source, so it is limited again: with one
    // unit left it goes back to 1.
    if (count > units - done) count = units - done;
    Unit chunk[kChunkUnits];
    std::memcpy(chunk, source + size_t{done} * sizeof(Unit), size_t{count} * sizeof(Unit));
    if (swap) {
      for (uint32_t i = 0; i < count; ++i) {
        if constexpr (sizeof(Unit) == 2)
          chunk[i] = static_cast<Unit>(Swap16(static_cast<uint16_t>(chunk[i])));
        else
          chunk[i] = static_cast<Unit>(Swap32(static_cast<uint32_t>(chunk[i])));
      }
    }
    // One unit needs at most four bytes of UTF-8, so this buffer cannot fill up before the chunk
    // is used.
    uint8_t utf8[kChunkUnits * 4];
    const Unit* s = chunk;
    uint8_t* u = utf8;
    if constexpr (sizeof(Unit) == 2)
      Utf::ConvertUTF16toUTF8(&s, chunk + count, &u, utf8 + sizeof(utf8), Utf::LENIENT);
    else
      Utf::ConvertUTF32toUTF8(&s, chunk + count, &u, utf8 + sizeof(utf8), Utf::LENIENT);
    const uint32_t used = static_cast<uint32_t>(s - chunk);
    t += Narrow(utf8, u, t, targetEnd, nullptr);
    done += used;
    if (used < count) break;  // a high surrogate ends the source: left for the next piece
  }
  if (consumed) *consumed = done * static_cast<uint32_t>(sizeof(Unit));
  return static_cast<uint32_t>(t - target);
}

}  // namespace

// Needs at least four readable bytes, and leaves markLength unwritten when that check fails.
// Without a known mark the result is ENCODING_NONE with a length of 0.
uint32_t DetectEncoding(const void* buffer, uint32_t bufferSize, uint32_t* markLength) {
  if (!TOLLIX_ASSERT_TEXT(buffer && bufferSize >= 4, "buffer && bufferSize >= 4", "")) return ENCODING_NONE;
  const uint8_t* b = static_cast<const uint8_t*>(buffer);
  uint32_t kind = ENCODING_NONE;
  uint32_t length = 0;
  // The four-byte mark has to be tested before UTF-16 little-endian, because FF FE 00 00 also
  // begins with FF FE.
  if (b[0] == 0xFF && b[1] == 0xFE && b[2] == 0x00 && b[3] == 0x00) {
    kind = ENCODING_UTF32_LE;
    length = 4;
  } else if (b[0] == 0x00 && b[1] == 0x00 && b[2] == 0xFE && b[3] == 0xFF) {
    kind = ENCODING_UTF32_BE;
    length = 4;
  } else if (b[0] == 0xFF && b[1] == 0xFE) {
    kind = ENCODING_UTF16_LE;
    length = 2;
  } else if (b[0] == 0xFE && b[1] == 0xFF) {
    kind = ENCODING_UTF16_BE;
    length = 2;
  } else if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    kind = ENCODING_UTF8;
    length = 3;
  }
  if (markLength) *markLength = length;
  return kind;
}

// Works in place and changes only the two big-endian kinds. A cut unit at the end keeps its bytes:
// of five UTF-16 bytes, two pairs are swapped and the fifth stays.
void SwapToNative(void* data, uint32_t byteCount, uint32_t kind) {
  uint8_t* p = static_cast<uint8_t*>(data);
  if (kind == ENCODING_UTF16_BE) {
    for (uint32_t i = 0; i + 1 < byteCount; i += 2) {
      const uint8_t b = p[i];
      p[i] = p[i + 1];
      p[i + 1] = b;
    }
  } else if (kind == ENCODING_UTF32_BE) {
    for (uint32_t i = 0; i + 3 < byteCount; i += 4) {
      uint8_t b = p[i];
      p[i] = p[i + 3];
      p[i + 3] = b;
      b = p[i + 1];
      p[i + 1] = p[i + 2];
      p[i + 2] = b;
    }
  }
}

uint32_t ToCharPiece(const void* source, uint32_t byteCount, uint32_t kind, bool swap, Char* target,
                     uint32_t targetSize, uint32_t* consumed) {
  // Cleared first so that the early returns report nothing used.
  if (consumed) *consumed = 0;
  if (!TOLLIX_ASSERT(target) || targetSize == 0) return 0;
  *target = 0;
  if (!source && byteCount) return 0;
  const uint8_t* s = static_cast<const uint8_t*>(source);
  Char* const targetEnd = target + targetSize - 1;  // the terminator's place
  uint32_t written = 0;
  switch (kind) {
    case ENCODING_UTF8: {
      const uint8_t* stop = s;
      written = Narrow(s, s + byteCount, target, targetEnd, &stop);
      if (consumed) *consumed = static_cast<uint32_t>(stop - s);
      break;
    }
    case ENCODING_UTF16_LE:
    case ENCODING_UTF16_BE:
      // The swap flag has an effect on the big-endian kinds only, so callers may pass it without
      // looking at the kind.
      written = WideToChar<char16_t>(s, byteCount, swap && kind == ENCODING_UTF16_BE, target, targetEnd, consumed);
      break;
    case ENCODING_UTF32_LE:
    case ENCODING_UTF32_BE:
      written = WideToChar<char32_t>(s, byteCount, swap && kind == ENCODING_UTF32_BE, target, targetEnd, consumed);
      break;
    // An unknown kind gives an empty string with nothing consumed.
    default:
      break;
  }
  target[written] = 0;
  return written;
}

// Passes no swap, so big-endian input must already have been through SwapToNative.
uint32_t ToChar(const void* source, uint32_t byteCount, uint32_t kind, Char* target, uint32_t targetSize) {
  return ToCharPiece(source, byteCount, kind, false, target, targetSize, nullptr);
}

// targetSize is in bytes, but the result counts units without the terminator. Ten bytes hold five
// 16-bit units, so at most four are text.
uint32_t ToWChar(const void* source, uint32_t byteCount, uint32_t kind, WChar* target, uint32_t targetSize) {
  if (!TOLLIX_ASSERT(target) || targetSize < sizeof(WChar)) return 0;
  *target = 0;
  if (!source && byteCount) return 0;
  const uint8_t* s = static_cast<const uint8_t*>(source);
  WChar* const targetEnd = target + targetSize / sizeof(WChar) - 1;
  WChar* t = target;
  switch (kind) {
    case ENCODING_UTF8: {
      const uint8_t* cursor = s;
      Utf::ConvertUTF8toUTF16(&cursor, s + byteCount, &t, targetEnd, Utf::LENIENT);
      break;
    }
    case ENCODING_UTF16_LE:
    case ENCODING_UTF16_BE: {
      uint32_t units = byteCount / 2;
      const uint32_t room = static_cast<uint32_t>(targetEnd - target);
      if (units > room) units = room;
      // The units are copied as they stand for both kinds, so big-endian text must be in native
      // order by now.
      std::memcpy(target, s, size_t{units} * 2);
      t = target + units;
      break;
    }
    case ENCODING_UTF32_LE:
    case ENCODING_UTF32_BE: {
      const uint32_t units = byteCount / 4;
      for (uint32_t done = 0; done < units && t < targetEnd;) {
        char32_t chunk[kChunkUnits];
        const uint32_t count = units - done < kChunkUnits ? units - done : kChunkUnits;
        // Copying gives the converter aligned units whatever the address of the source. 600 units
        // go through as 256, 256 and 88.
        std::memcpy(chunk, s + size_t{done} * 4, size_t{count} * 4);
        const char32_t* c = chunk;
        Utf::ConvertUTF32toUTF16(&c, chunk + count, &t, targetEnd, Utf::LENIENT);
        const uint32_t used = static_cast<uint32_t>(c - chunk);
        done += used;
        if (used < count) break;  // the target is full
      }
      break;
    }
    default:
      break;
  }
  *t = 0;
  return static_cast<uint32_t>(t - target);
}

// Unlike the conversions above it adds no terminator; the caller has to use the returned count.
uint32_t Utf8ToChar(const uint8_t* source, const uint8_t* sourceEnd, Char* target, Char* targetEnd) {
  if (!TOLLIX_ASSERT(source) || !TOLLIX_ASSERT(target)) return 0;
  return Narrow(source, sourceEnd, target, targetEnd, nullptr);
}

}  // namespace Tollix::ConvertUTF
