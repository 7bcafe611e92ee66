/*
 * Provides the basic operations on terminated 8-bit and 16-bit strings: length, search,
 * comparison, bounded copy and append, upper case and number parsing. Both widths share templates
 * for length, copy and append, and the appending functions measure the target and then go through
 * CopyNT. Character classes and case maps for the 8-bit side come from tables computed at compile
 * time. Null strings are asserted and answered with 0 or null, except in the parsers, which expect
 * valid pointers.
 */
#include "tollix/string/str.h"

#include <cstring>
#include <initializer_list>
#include <cwctype>

#include "tollix/core/assert.h"

namespace Tollix::Str {
namespace {

struct Range {
  uint8_t first, last;
};

constexpr bool InRanges(uint32_t c, std::initializer_list<Range> ranges) {
  for (const Range& r : ranges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

// Three lookups indexed by the byte value. Being constexpr, they are complete before any run-time
// initialisation starts.
struct Tables {
  uint8_t upper[256];
  uint8_t lower[256];
  uint8_t cls[256];
  constexpr Tables() : upper{}, lower{}, cls{} {
    for (uint32_t c = 0; c < 256; ++c) {
      // The two lists mirror each other at a distance of 0x20, so 0xE9 maps to 0xC9 and back.
      // 0xD7, 0xF7 and 0xFF are among the codes left out and map to themselves.
      const bool isLower = InRanges(c, {{0x61, 0x7A}, {0xE0, 0xEF}, {0xF1, 0xF6}, {0xF8, 0xFD}});
      const bool isUpper = InRanges(c, {{0x41, 0x5A}, {0xC0, 0xCF}, {0xD1, 0xD6}, {0xD8, 0xDD}});
      upper[c] = static_cast<uint8_t>(isLower ? c - 0x20 : c);
      lower[c] = static_cast<uint8_t>(isUpper ? c + 0x20 : c);

      // The ranges of this chain do not overlap, so a byte matches one branch at most. Bytes that
      // match none, such as 0x7F, keep class 0. The class ranges are not the case ranges: 0xD0 is
      // classed like 'G' but has no lower case partner.
      uint8_t f = 0;
      if (c >= 0x09 && c <= 0x0D) {
        f = 0x10;
      } else if (c == 0x20) {
        f = 0x90;
      } else if (c == '0' || c == '1') {
        f = 0x87;
      } else if (c >= '2' && c <= '9') {
        f = 0x86;
      } else if (c >= 'A' && c <= 'F') {
        f = 0xCC;
      } else if (InRanges(c, {{'G', 'Z'}, {0xC0, 0xD6}, {0xD8, 0xDD}})) {
        f = 0xC8;
      } else if (c >= 'a' && c <= 'f') {
        f = 0xAC;
      } else if (InRanges(c, {{'g', 'z'}, {0xE0, 0xEF}, {0xF1, 0xF6}, {0xF8, 0xFD}, {0xFF, 0xFF}})) {
        f = 0xA8;
      } else if (InRanges(c, {{0x21, 0x2F}, {0x3A, 0x40}, {0x5B, 0x60}, {0x7B, 0x7E}, {0x91, 0x92}, {0xA0, 0xBF},
                              {0xD7, 0xD7}, {0xDE, 0xDF}, {0xF0, 0xF0}, {0xF7, 0xF7}, {0xFE, 0xFE}})) {
        f = 0x80;
      }
      cls[c] = f;
    }
  }
};
constexpr Tables kTables;

template <class T>
uint32_t StringLengthT(const T* string) {
  if (!TOLLIX_ASSERT(string)) return 0;
  const T* p = string;
  while (*p != 0) ++p;
  return static_cast<uint32_t>(p - string);
}

template <class T>
uint32_t CopyNT(T* target, const T* source, uint32_t length, uint32_t bufferSize) {
  if (!TOLLIX_ASSERT(target) || !TOLLIX_ASSERT(source) || !TOLLIX_ASSERT(bufferSize != 0)) return 0;
  // length is only an upper limit; the terminator of the source or the buffer may end the copy
  // sooner. "hello" with length 10 and bufferSize 4 stores "hel" and returns 3.
  const uint32_t max = length < bufferSize - 1 ? length : bufferSize - 1;
  uint32_t n = 0;
  while (n < max && source[n] != 0) {
    target[n] = source[n];
    ++n;
  }
  target[n] = 0;
  return n;
}

template <class T>
uint32_t ConcatT(T* target, const T* source, uint32_t count, uint32_t bufferSize) {
  if (!TOLLIX_ASSERT(target) || !TOLLIX_ASSERT(source)) return 0;
  // bufferSize is that of the whole target, and the result counts only the appended characters.
  // With 5 characters in a buffer of 8, CopyNT gets 3 places and so adds at most 2.
  const uint32_t used = StringLengthT(target);
  // A target already filling its buffer has no room: CopyN reports it.
  return CopyNT(target + used, source, count, used < bufferSize ? bufferSize - used : 0);
}

}  // namespace

const uint8_t (&g_UpperCaseTable)[256] = kTables.upper;
const uint8_t (&g_LowerCaseTable)[256] = kTables.lower;
const uint8_t (&g_CharClassTable)[256] = kTables.cls;

uint32_t StringLength(const Char* string) { return StringLengthT(string); }
uint32_t StringLength(const WChar* string) { return StringLengthT(string); }

const Char* Find(const Char* source, Char c) {
  if (!TOLLIX_ASSERT(source)) return nullptr;
  return std::strchr(source, c);  // scans a machine word at a time
}

const WChar* Find(const WChar* source, WChar c) {
  if (!TOLLIX_ASSERT(source)) return nullptr;
  for (;; ++source) {
    // Tested before the end check, so a search for 0 finds the terminator, as strchr does in the
    // 8-bit version.
    if (*source == c) return source;
    if (*source == 0) return nullptr;
  }
}

int Compare(const Char* lhs, const Char* rhs) {
  if (!TOLLIX_ASSERT(lhs) || !TOLLIX_ASSERT(rhs)) return 0;
  for (;; ++lhs, ++rhs) {
    // Comparing as signed bytes fixes the order whatever the sign of Char: 0xE9 counts as -23 and
    // sorts before 'a'.
    const int8_t a = static_cast<int8_t>(*lhs);
    const int8_t b = static_cast<int8_t>(*rhs);
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
}

int Compare(const WChar* lhs, const WChar* rhs) {
  if (!TOLLIX_ASSERT(lhs) || !TOLLIX_ASSERT(rhs)) return 0;
  for (;; ++lhs, ++rhs) {
    if (*lhs != *rhs) return *lhs < *rhs ? -1 : 1;
    if (*lhs == 0) return 0;
  }
}

uint32_t CopyN(Char* target, const Char* source, uint32_t length, uint32_t bufferSize) {
  return CopyNT(target, source, length, bufferSize);
}
uint32_t CopyN(WChar* target, const WChar* source, uint32_t length, uint32_t bufferSize) {
  return CopyNT(target, source, length, bufferSize);
}

uint32_t Copy(Char* target, const Char* source, uint32_t bufferSize) {
  if (!TOLLIX_ASSERT(target) || !TOLLIX_ASSERT(source)) return 0;
  // Passing the buffer size as the length leaves only the source's end and the buffer as limits.
  return CopyNT(target, source, bufferSize, bufferSize);
}
uint32_t Copy(WChar* target, const WChar* source, uint32_t bufferSize) {
  if (!TOLLIX_ASSERT(target) || !TOLLIX_ASSERT(source)) return 0;
  return CopyNT(target, source, bufferSize, bufferSize);
}

uint32_t Concat(Char* target, const Char* source, uint32_t count, uint32_t bufferSize) {
  return ConcatT(target, source, count, bufferSize);
}
uint32_t Concat(WChar* target, const WChar* source, uint32_t count, uint32_t bufferSize) {
  return ConcatT(target, source, count, bufferSize);
}
uint32_t Concat(Char* target, const Char* source, uint32_t bufferSize) {
  return ConcatT(target, source, bufferSize, bufferSize);
}

// There is no size to check, so the target must hold the whole source and its terminator. Each
// character is read before its place is written, so both may be the same string.
uint32_t ToUpper(Char* target, const Char* source) {
  if (!TOLLIX_ASSERT(target) || !TOLLIX_ASSERT(source)) return 0;
  uint32_t n = 0;
  for (; source[n] != 0; ++n) target[n] = ToUpperChar(source[n]);
  target[n] = 0;
  return n;
}

uint32_t ToUpper(WChar* target, const WChar* source) {
  if (!TOLLIX_ASSERT(target) || !TOLLIX_ASSERT(source)) return 0;
  uint32_t n = 0;
  // This goes by the C locale, not by the table that the 8-bit version uses.
  for (; source[n] != 0; ++n) target[n] = static_cast<WChar>(std::towupper(static_cast<wint_t>(source[n])));
  target[n] = 0;
  return n;
}

const Char* ParseHex16(const Char* text, uint16_t* value) {
  *value = 0;
  while (*text == ' ') ++text;
  // text[1] is read only after a '0', so an empty string is not read past its terminator.
  if (text[0] == '0' && ToUpperChar(text[1]) == 'X') text += 2;
  uint32_t v = 0;
  for (;;) {
    // The pointer moves before the test, so the result lies one past the character that ended the
    // number, whereas ParseDecimal returns that character itself.
    const Char c = *text++;
    const uint8_t f = CharClass(c);
    uint32_t digit;
    if ((f & CHAR_HEX_DIGIT) && (f & CHAR_DIGIT)) {
      digit = static_cast<uint32_t>(c - '0');
    } else if (f & CHAR_HEX_DIGIT) {
      digit = static_cast<uint32_t>(ToLowerChar(c) - 'a' + 10);
    } else {
      break;
    }
    // Only the low 16 bits are kept, so "12345" ends as 0x2345.
    v = (v * 16 + digit) & 0xFFFF;
  }
  *value = static_cast<uint16_t>(v);
  return text;
}

namespace {
template <class V>
const Char* ParseDecimal(const Char* text, V* value) {
  V v = 0;
  // Neither spaces nor a sign are accepted. Without a digit the value is 0 and the returned
  // pointer equals the one passed in.
  while (CharClass(*text) & CHAR_DIGIT) {
    // Overflow wraps to the width of V: "65537" read as 16 bits gives 1.
    v = static_cast<V>(v * 10u + static_cast<V>(*text - '0'));
    ++text;
  }
  *value = v;
  return text;
}
}  // namespace

const Char* ParseU16(const Char* text, uint16_t* value) { return ParseDecimal(text, value); }
const Char* ParseU32(const Char* text, uint32_t* value) { return ParseDecimal(text, value); }

}  // namespace Tollix::Str
