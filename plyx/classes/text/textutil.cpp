/*
 * Copies, compares, parses and converts narrow and 16-bit strings. Conversions between UTF-8 and
 * UTF-16 are done here with a table of sequence lengths, while code page text goes through
 * ConvertText. DecodeToUtf8 picks the route by encoding code and ends in the same helpers the
 * other conversions use. New strings are allocated from the caller's memory context and belong to
 * the caller. UTF-16 is handled one unit at a time, so surrogate pairs are not joined into one
 * character.
 */
#include "plyx/classes/text/textutil.h"

#include <cstring>

#include "plyx/core/port/textrequest.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx::PlyxStr {

namespace {

// One case mapping. Tables of these must be sorted ascending by from, because Lookup searches them
// by halving.
struct CasePair {
  uint16_t from;
  uint16_t to;
};

#include "casetables.inc"

// Sequence length by lead byte, built at compile time: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3.
// Stray continuation bytes (0x80 to 0xBF) count as 1, so a walk over any input moves forward by at
// least one byte.
struct Utf8LengthTable {
  uint8_t entries[256];
  constexpr Utf8LengthTable() : entries{} {
    for (int b = 0; b < 256; ++b) entries[b] = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
  }
};
constexpr Utf8LengthTable kUtf8Lengths;


void* Allocate(MemContext* context, size_t bytes) { return PlyxMem::Alloc(bytes, 8, context); }

// Even an empty result is an allocated block, so callers can release it like any other string.
// Null comes back only when the allocation fails.
char* EmptyString(MemContext* context) {
  char* s = static_cast<char*>(Allocate(context, 1));
  if (s) s[0] = 0;
  return s;
}

uint8_t FoldToUpper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// Finds the first entry whose from is not below the unit. A unit without an entry is returned
// unchanged, and lo is tested against count first because it ends one past the table when every
// entry is smaller.
char16_t Lookup(const CasePair* table, size_t count, char16_t unit) {
  size_t lo = 0, hi = count;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (table[mid].from < unit) lo = mid + 1;
    else hi = mid;
  }
  return lo < count && table[lo].from == unit ? static_cast<char16_t>(table[lo].to) : unit;
}

}  // namespace

char* Duplicate(MemContext* context, const char* text) {
  if (!context || !text) return nullptr;
  return DuplicateN(context, text, Length(text));
}

// Copies exactly n bytes without looking for a terminator, so text must have that many readable; a
// zero among them is copied too.
char* DuplicateN(MemContext* context, const char* text, size_t n) {
  if (!context || !text) return nullptr;
  char* s = static_cast<char*>(Allocate(context, n + 1));
  if (!s) return nullptr;
  std::memcpy(s, text, n);
  s[n] = 0;
  return s;
}

char* Concat(MemContext* context, const char* first, const char* second) {
  if (!context || !first || !second) return nullptr;
  const size_t a = Length(first), b = Length(second);
  char* s = static_cast<char*>(Allocate(context, a + b + 1));
  if (!s) return nullptr;
  std::memcpy(s, first, a);
  // The extra byte brings the terminator of the second string along.
  std::memcpy(s + a, second, b + 1);
  return s;
}

// The context is only tested for null; the block is released by its pointer alone.
void Free(MemContext* context, void* text) {
  if (context && text) PlyxMem::FreeEntry(text);
}

// Returns the rest of the text behind the prefix, or null when it does not start with it. An empty
// prefix matches and returns text itself.
const char* SkipPrefix(const char* text, const char* prefix) {
  if (!text || !prefix) return nullptr;
  const size_t n = Length(prefix);
  return std::strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

const char* SkipPrefixNoCase(const char* text, const char* prefix) {
  if (!text || !prefix) return nullptr;
  size_t i = 0;
  // A text shorter than the prefix fails at its terminator, which differs from the prefix byte
  // there, so nothing behind it is read.
  for (; prefix[i]; ++i)
    if (FoldToUpper(static_cast<uint8_t>(text[i])) != FoldToUpper(static_cast<uint8_t>(prefix[i]))) return nullptr;
  return text + i;
}

bool Equals(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

bool EqualsNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (;; ++a, ++b) {
    if (FoldCase(static_cast<uint8_t>(*a)) != FoldCase(static_cast<uint8_t>(*b))) return false;
    if (!*a) return true;
  }
}

// Takes an optional minus and then digits up to the first other character: "-12px" gives -12,
// while "+5" and " 5" give 0.
int32_t ToInt(const char* text) {
  if (!text) return 0;
  bool negative = false;
  if (*text == '-') {
    negative = true;
    ++text;
  }
  // Accumulating unsigned makes too many digits wrap modulo 2^32 instead of overflowing a signed
  // value: "4294967297" gives 1.
  uint32_t v = 0;
  while (*text >= '0' && *text <= '9') v = v * 10u + static_cast<uint32_t>(*text++ - '0');
  return static_cast<int32_t>(negative ? 0u - v : v);
}

bool IsLower(int c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(int c) { return c >= 'A' && c <= 'Z'; }
bool IsAlpha(int c) { return IsLower(c) || IsUpper(c); }

int32_t HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Only the low four bits count, so 0x1F gives 'F'.
char HexDigitChar(uint32_t value) { return "0123456789ABCDEF"[value & 0xF]; }

// Reads two hex digits: "7F" gives 7 * 16 + 15 = 127. Malformed input gives 0, which the caller
// cannot tell from "00". The first digit is checked before the second is read, so an empty string
// is not overrun.
int32_t ParseHexByte(const char* text) {
  if (!text) return 0;
  const int32_t hi = HexDigitValue(static_cast<uint8_t>(text[0]));
  if (hi < 0) return 0;
  const int32_t lo = HexDigitValue(static_cast<uint8_t>(text[1]));
  if (lo < 0) return 0;
  return hi * 16 + lo;
}

// --- UTF-8 ----------------------------------------------------------------------

int32_t Utf8SequenceLength(uint8_t lead) { return kUtf8Lengths.entries[lead]; }

// Returns the bytes written, or 0 when they do not fit before end. 0x20AC becomes E2 82 AC. A
// surrogate is encoded on its own in three bytes.
int32_t EncodeUtf8Unit(char16_t u, char* out, const char* end) {
  const int32_t n = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
  if (!out || end - out < n) return 0;
  if (n == 1) {
    out[0] = static_cast<char>(u);
  } else if (n == 2) {
    out[0] = static_cast<char>(0xC0 | (u >> 6));
    out[1] = static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
  }
  return n;
}

// With a null out this only counts the bytes needed. Otherwise it is all or nothing: if one unit
// does not fit, the output becomes an empty string and 0 is returned. No terminator is written on
// success.
int32_t EncodeUtf8(const char16_t* units, int32_t count, char* out, int32_t outSize) {
  if (!units || count <= 0) return 0;
  int32_t bytes = 0;
  if (!out) {
    for (int32_t i = 0; i < count; ++i) bytes += units[i] < 0x80 ? 1 : units[i] < 0x800 ? 2 : 3;
    return bytes;
  }
  const char* end = out + (outSize > 0 ? outSize : 0);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t n = EncodeUtf8Unit(units[i], out + bytes, end);
    if (n == 0) {
      if (outSize > 0) out[0] = 0;
      return 0;
    }
    bytes += n;
  }
  return bytes;
}

// The returned length comes from the lead byte alone, even when the continuation bytes are bad and
// the unit is 0xFFFD. Callers must compare it with the bytes left before moving on. Sequences of
// four bytes and more also give 0xFFFD, as they do not fit one unit.
int32_t DecodeUtf8Unit(const uint8_t* bytes, char16_t* unit) {
  const uint8_t b = bytes[0];
  const int32_t length = kUtf8Lengths.entries[b];
  char16_t u = 0xFFFD;
  if (length == 1) {
    u = b;
  } else if (length == 2) {
    if ((bytes[1] & 0xC0) == 0x80) u = static_cast<char16_t>(((b & 0x1F) << 6) | (bytes[1] & 0x3F));
  } else if (length == 3) {
    if ((bytes[1] & 0xC0) == 0x80 && (bytes[2] & 0xC0) == 0x80)
      u = static_cast<char16_t>(((b & 0x0F) << 12) | ((bytes[1] & 0x3F) << 6) | (bytes[2] & 0x3F));
  }
  if (unit) *unit = u;
  return length;
}

int32_t DecodeUtf8(const uint8_t* bytes, int32_t count, char16_t* out, int32_t capacity) {
  if (!bytes || count <= 0) return 0;
  int32_t units = 0;
  int32_t i = 0;
  if (!out) {
    // A sequence cut by the end counts as one unit here, matching the zero unit the writing pass
    // stores for it.
    while (i < count) {
      i += kUtf8Lengths.entries[bytes[i]];
      ++units;
    }
    return units;
  }
  while (i < count) {
    const uint8_t b = bytes[i];
    const int32_t length = kUtf8Lengths.entries[b];
    // Running out of room discards the whole result rather than returning a shortened text.
    if (units >= capacity) {
      if (capacity > 0) out[0] = 0;
      return 0;
    }
    // A sequence cut by the end of the input ends the text; its bytes past
    // the end are never read.
    if (length > count - i) {
      out[units] = 0;
      return units + 1;
    }
    char16_t u;
    if (length == 1) {
      u = b;
    } else if (length == 2) {
      u = (bytes[i + 1] & 0xC0) == 0x80 ? static_cast<char16_t>(((b & 0x1F) << 6) | (bytes[i + 1] & 0x3F)) : 0xFFFD;
    } else {
      DecodeUtf8Unit(bytes + i, &u);
    }
    i += length;
    out[units++] = u;
  }
  return units;
}

char* WideToUtf8(MemContext* context, const char16_t* text, bool swapBytes) {
  // Measuring before any swap works because a zero unit is zero in either byte order.
  const int32_t count = WideLength(text);
  if (count == 0) return EmptyString(context);
  const char16_t* units = text;
  char16_t* swapped = nullptr;
  if (swapBytes) {
    swapped = static_cast<char16_t*>(Allocate(context, sizeof(char16_t) * (size_t(count) + 1)));
    if (!swapped) return nullptr;
    for (int32_t i = 0; i < count; ++i) swapped[i] = static_cast<char16_t>((text[i] >> 8) | (text[i] << 8));
    swapped[count] = 0;
    units = swapped;
  }
  char* out = nullptr;
  // The first pass sizes the buffer exactly; the second fills it and the terminator goes into the
  // extra byte.
  const int32_t m = EncodeUtf8(units, count, nullptr, 0);
  if (m > 0) {
    out = static_cast<char*>(Allocate(context, size_t(m) + 1));
    if (out) {
      EncodeUtf8(units, count, out, m);
      out[m] = 0;
    }
  }
  if (swapped) PlyxMem::FreeEntry(swapped);
  return out;
}

char16_t* Utf8ToWide(MemContext* context, const char* text) {
  const int32_t n = static_cast<int32_t>(Length(text));
  char16_t* out = static_cast<char16_t*>(Allocate(context, sizeof(char16_t) * (size_t(n) + 1)));
  if (!out) return nullptr;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  int32_t i = 0;
  // Bytes below 0xC0 are sequences of length 1, so they are widened directly until the first
  // multibyte lead appears.
  while (i < n && bytes[i] < 0xC0) {
    out[i] = bytes[i];
    ++i;
  }
  int32_t units = i;
  if (i < n) {
    // Every unit uses up at least one byte, so a buffer of n units plus a terminator is large
    // enough.
    units += DecodeUtf8(bytes + i, n - i, out + i, n - i);
    // Gives back a clearly oversized buffer: 300 bytes of three-byte sequences make 100 units and
    // leave 200 spare, so they are copied to a smaller block. If that allocation fails, the large
    // one is kept.
    if (n - units > 128) {
      char16_t* exact = static_cast<char16_t*>(Allocate(context, sizeof(char16_t) * (size_t(units) + 1)));
      if (exact) {
        std::memcpy(exact, out, sizeof(char16_t) * size_t(units));
        PlyxMem::FreeEntry(out);
        out = exact;
      }
    }
  }
  out[units] = 0;
  if (n > 0 && units == 0) {
    PlyxMem::FreeEntry(out);
    return nullptr;
  }
  return out;
}

char* CodePageToUtf8(MemContext* context, PlayerCore* player, const char* text) {
  if (!text || !*text) return EmptyString(context);
  char* out = static_cast<char*>(ConvertText(player, context, text, kTextCodePage, kTextUtf8));
  return out ? out : EmptyString(context);
}

char* Utf8ToCodePage(MemContext* context, PlayerCore* player, const char* text) {
  if (!text || !*text) return EmptyString(context);
  char* out = static_cast<char*>(ConvertText(player, context, text, kTextUtf8, kTextCodePage));
  return out ? out : EmptyString(context);
}

char* NarrowToUtf8(MemContext* context, PlayerCore* player, const char* text, bool convert) {
  if (!text) return EmptyString(context);
  if (convert) {
    for (const char* p = text; *p; ++p)
      if (static_cast<uint8_t>(*p) >= 0x80) return CodePageToUtf8(context, player, text);
  }
  char* copy = Duplicate(context, text);
  return copy ? copy : EmptyString(context);
}

// Each branch leaves out null for empty text or a failed conversion, and the last line turns that,
// as well as an unknown encoding, into "". Only big endian text is swapped, so units are taken to
// be little endian in memory.
char* DecodeToUtf8(MemContext* context, PlayerCore* player, const void* text, int32_t encoding) {
  if (!text) return EmptyString(context);
  char* out = nullptr;
  if (encoding == kEncodingUtf8) {
    const char* t = static_cast<const char*>(text);
    out = t[0] ? Duplicate(context, t) : nullptr;
  } else if (encoding == kEncodingUtf16BigEndian || encoding == kEncodingUtf16LittleEndian) {
    const char16_t* t = static_cast<const char16_t*>(text);
    out = t[0] ? WideToUtf8(context, t, encoding == kEncodingUtf16BigEndian) : nullptr;
  } else if (encoding >= kEncodingCodePageFirst && encoding <= kEncodingCodePageLast) {
    const char* t = static_cast<const char*>(text);
    out = t[0] ? CodePageToUtf8(context, player, t) : nullptr;
  }
  return out ? out : EmptyString(context);
}

// --- 16-bit strings -------------------------------------------------------------

char16_t LowerCaseOf(char16_t unit) {
  return Lookup(kLowerCasePairs, sizeof(kLowerCasePairs) / sizeof(kLowerCasePairs[0]), unit);
}

char16_t UpperCaseOf(char16_t unit) {
  return Lookup(kUpperCasePairs, sizeof(kUpperCasePairs) / sizeof(kUpperCasePairs[0]), unit);
}

// One unit maps to one unit, so the text can be changed in place.
void WideToLower(char16_t* text) {
  if (text)
    for (; *text; ++text) *text = LowerCaseOf(*text);
}

void WideToUpper(char16_t* text) {
  if (text)
    for (; *text; ++text) *text = UpperCaseOf(*text);
}

int32_t WideLength(const char16_t* text) {
  int32_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

char16_t* WideCopy(char16_t* destination, const char16_t* source) {
  if (!destination) return nullptr;
  if (!source) {
    destination[0] = 0;
    return destination;
  }
  // Moving rather than copying lets source and destination overlap. The destination must have room
  // for the terminator too.
  std::memmove(destination, source, sizeof(char16_t) * (size_t(WideLength(source)) + 1));
  return destination;
}

// Null equals an empty string, but is ordered after a text that has characters. Otherwise the
// result is the difference of the first units that differ.
int32_t WideCompare(const char16_t* a, const char16_t* b) {
  if (!a) return b && b[0] ? 1 : 0;
  if (!b) return -int32_t{a[0]};
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return int32_t{*a} - int32_t{*b};
}

int32_t WideCompareN(const char16_t* a, const char16_t* b, int32_t n) {
  if (n <= 0) return 1;
  if (!a) return b && b[0] ? 1 : 0;
  if (!b) return -int32_t{a[0]};
  for (int32_t i = 0; i < n; ++i) {
    // Two terminators at the same place give 0 here, so units behind the end are not compared.
    if (a[i] != b[i] || a[i] == 0) return int32_t{a[i]} - int32_t{b[i]};
  }
  return 0;
}

}  // namespace plyx::PlyxStr
