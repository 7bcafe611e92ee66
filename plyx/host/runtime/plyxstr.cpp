/*
 * Compares, searches, copies and converts zero-terminated byte strings without regard to locale.
 * The case-insensitive comparisons pass both sides through FoldCase and its compile-time table, so
 * only A to Z are folded. Copy and Concat take no destination size, so the caller must provide
 * room for the text and its terminator.
 */
#include "plyx/host/runtime/plyxstr.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace plyx::PlyxStr {

namespace {

// Holds the bits to flip for each byte: 0x20 for capitals and 0 otherwise, so 'A' (0x41) becomes
// 0x61 without a branch.
struct FoldTable {
  uint8_t entries[256];
  constexpr FoldTable() : entries{} {
    for (int c = 'A'; c <= 'Z'; ++c) entries[c] = 0x20;
  }
};
constexpr FoldTable kFoldTable;

int32_t Byte(const char* p) { return static_cast<uint8_t>(*p); }

}  // namespace

uint8_t FoldCase(uint8_t byte) { return byte ^ kFoldTable.entries[byte]; }

// Masking off the low two bits of the length leaves whole words: a length of 10 clears 8 bytes.
void ZeroWords(void* buffer, size_t length) { std::memset(buffer, 0, length & ~size_t{3}); }

int32_t MemCompare(const void* a, const void* b, size_t n) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return int32_t{x[i]} - int32_t{y[i]};
  return 0;
}

void* MemCopy(void* destination, const void* source, size_t n) {
  // memcpy must not be given null even for zero bytes, so an empty copy skips it.
  if (n) std::memcpy(destination, source, n);
  return destination;
}

void* MemSet(void* buffer, int value, size_t n) {
  if (n) std::memset(buffer, value, n);
  return buffer;
}

char* Concat(char* destination, const char* source) {
  if (!destination) return nullptr;
  if (!source) return destination;
  // The extra byte carries the terminator, and memmove allows the source to overlap the
  // destination.
  std::memmove(destination + Length(destination), source, Length(source) + 1);
  return destination;
}

const char* FindChar(const char* text, int character) {
  // Looking for the terminator finds nothing, unlike strchr.
  if (!text || (character & 0xFF) == 0) return nullptr;
  for (; *text; ++text)
    if (static_cast<uint8_t>(*text) == static_cast<uint8_t>(character)) return text;
  return nullptr;
}

int32_t Compare(const char* a, const char* b) {
  if (!a) return b && *b ? 1 : 0;
  if (!b) return -static_cast<int32_t>(static_cast<int8_t>(*a));
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return Byte(a) - Byte(b);
}

char* Copy(char* destination, const char* source) {
  if (!destination) return nullptr;
  if (!source) {
    *destination = 0;
    return destination;
  }
  std::memmove(destination, source, Length(source) + 1);
  return destination;
}

int32_t CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const uint8_t x = FoldCase(static_cast<uint8_t>(*a));
    const uint8_t y = FoldCase(static_cast<uint8_t>(*b));
    // Testing x alone for zero is enough, since a b that ends first already differs. Neither
    // pointer may be null here.
    if (x == 0 || x != y) return int32_t{x} - int32_t{y};
  }
}

size_t Length(const char* text) { return text ? std::strlen(text) : 0; }

int32_t CompareN(const char* a, const char* b, size_t n) {
  if (n == 0) return 1;
  if (!a) return b && *b ? 1 : 0;
  if (!b) return -static_cast<int32_t>(static_cast<int8_t>(*a));
  for (size_t i = 0; i < n; ++i) {
    // Bytes count as signed here: 0xE9 is -23 and sorts before 'z', while Compare sorts it after.
    const int32_t x = static_cast<int8_t>(a[i]);
    const int32_t y = static_cast<int8_t>(b[i]);
    if (x != y || x == 0) return x - y;
  }
  return 0;
}

char* CopyN(char* destination, const char* source, size_t n) {
  if (!destination) return nullptr;
  if (!source || n == 0) {
    *destination = 0;
    return destination;
  }
  size_t i = 0;
  for (; i < n && source[i]; ++i) destination[i] = source[i];
  // Pads with zeros as strncpy does. A source of n or more characters gets no terminator: "abcd"
  // with n = 3 stores just the three letters.
  for (; i < n; ++i) destination[i] = 0;
  return destination;
}

int32_t CompareNoCaseN(const char* a, const char* b, size_t n) {
  if (n == 0) return 1;
  if (!a) return b && *b ? 1 : 0;
  if (!b) return -static_cast<int32_t>(static_cast<int8_t>(*a));
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = FoldCase(static_cast<uint8_t>(a[i]));
    const uint8_t y = FoldCase(static_cast<uint8_t>(b[i]));
    if (x != y || x == 0) return int32_t{x} - int32_t{y};
  }
  return 0;
}

const char* FindSubstring(const char* text, const char* pattern) {
  if (!text) return nullptr;
  if (!pattern || !*pattern) return text;
  if (!pattern[1]) return FindChar(text, static_cast<uint8_t>(pattern[0]));
  const size_t t = Length(text);
  const size_t p = Length(pattern);
  if (p > t) return nullptr;
  // The last start tried is t - p, which keeps memcmp inside the text: 5 characters and a pattern
  // of 2 give starts 0 to 3.
  for (size_t i = 0; i + p <= t; ++i)
    if (std::memcmp(text + i, pattern, p) == 0) return text + i;
  return nullptr;
}

double CharCodeAt(const char* data, int32_t length, int32_t position) {
  if (!data || length <= 0 || position < 0 || position >= length) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(static_cast<int8_t>(data[position]));
}

// The unsigned cast keeps 0xE9 as 0x00E9 instead of sign-extending it to 0xFFE9. One slot is
// reserved for the terminator, so capacity 4 turns "hello" into "hel" and returns 3.
int32_t NarrowToWide(char16_t* destination, const char* source, int32_t capacity) {
  if (!destination || capacity <= 0) return 0;
  int32_t n = 0;
  if (source)
    for (; source[n] && n < capacity - 1; ++n) destination[n] = static_cast<uint8_t>(source[n]);
  destination[n] = 0;
  return n;
}

// Characters above 0xFF lose their high byte: 0x20AC is stored as 0xAC.
int32_t WideToNarrow(char* destination, const char16_t* source, int32_t capacity) {
  if (!destination || capacity <= 0) return 0;
  int32_t n = 0;
  if (source)
    for (; source[n] && n < capacity - 1; ++n) destination[n] = static_cast<char>(source[n] & 0xFF);
  destination[n] = 0;
  return n;
}

}  // namespace plyx::PlyxStr
