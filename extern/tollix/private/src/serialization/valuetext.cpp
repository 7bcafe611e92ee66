/*
 * Turns scalars and UTF-16 strings into narrow text, and wide strings back again. A floating-point
 * value gets a readable decimal and, where that would not parse back to the same bits, the bits as
 * a number behind it, which a reader restores through FromBits. A wide string becomes a readable
 * copy followed by its bits as 6-bit symbols, and decoding uses the symbols alone. DecodedLength
 * and DecodeWide share one search for them, so a target sized by the first fits what the second
 * finds. Encoding and decoding must use the same symbol offset.
 */
#include "serialization/valuetext.h"

#include <cmath>
#include <cstring>

#include "tollix/compression/bitstream.h"
#include "tollix/core/assert.h"
#include "tollix/memory/memalloc.h"
#include "tollix/string/textconvert.h"

namespace Tollix::ValueText {

template <> const Char* TypeName<bool>() { return "Bool"; }
template <> const Char* TypeName<double>() { return "F64"; }
template <> const Char* TypeName<float>() { return "F32"; }
template <> const Char* TypeName<int64_t>() { return "S64"; }
template <> const Char* TypeName<uint64_t>() { return "U64"; }
template <> const Char* TypeName<int32_t>() { return "S32"; }
template <> const Char* TypeName<uint32_t>() { return "U32"; }
template <> const Char* TypeName<int16_t>() { return "S16"; }
template <> const Char* TypeName<uint16_t>() { return "U16"; }
template <> const Char* TypeName<int8_t>() { return "S8"; }
template <> const Char* TypeName<uint8_t>() { return "U8"; }
template <> const Char* ArrayTypeName<bool>() { return "Bool_Array"; }
template <> const Char* ArrayTypeName<double>() { return "F64_Array"; }
template <> const Char* ArrayTypeName<float>() { return "F32_Array"; }
template <> const Char* ArrayTypeName<int64_t>() { return "S64_Array"; }
template <> const Char* ArrayTypeName<uint64_t>() { return "U64_Array"; }
template <> const Char* ArrayTypeName<int32_t>() { return "S32_Array"; }
template <> const Char* ArrayTypeName<uint32_t>() { return "U32_Array"; }
template <> const Char* ArrayTypeName<int16_t>() { return "S16_Array"; }
template <> const Char* ArrayTypeName<uint16_t>() { return "U16_Array"; }
template <> const Char* ArrayTypeName<int8_t>() { return "S8_Array"; }
template <> const Char* ArrayTypeName<uint8_t>() { return "U8_Array"; }

namespace {

constexpr uint32_t kNumberSize = 32;  // integer texts
constexpr uint32_t kFloatSize = 64;   // float texts before the suffix

// Whether the printer produced digits (not "nan", "+inf", "-inf", "toobig"
// or the empty text of a number too long for the buffer).
bool HasDigits(const Char* text) {
  if (*text == '-') ++text;
  return *text >= '0' && *text <= '9';
}

// Adds the suffix behind the text already in the buffer and returns the full length. TEXT_SIZE
// covers the worst case: 63 characters of decimal text, 6 for the opening, 20 digits of a 64-bit
// number and the closing parenthesis make 90, plus the terminator.
uint32_t AppendBits(Char* text, uint64_t bits) {
  uint32_t n = Str::StringLength(text);
  Str::Copy(text + n, " (BIN=", TEXT_SIZE - n);
  n += 6;
  Str::U64ToString(bits, text + n, TEXT_SIZE - n, 10);
  n += Str::StringLength(text + n);
  Str::Copy(text + n, ")", TEXT_SIZE - n);
  return n + 1;
}

}  // namespace

uint32_t Format(bool value, Char* text) { return Str::Copy(text, value ? "TRUE" : "FALSE", TEXT_SIZE); }

// The decimal text is kept readable; when it does not give back the very
// same bits (the sign of -0.0 included), the exact bits follow it.
uint32_t Format(double value, Char* text) {
  Str::F64ToString(value, text, kFloatSize, 8, false);
  bool exact = false;
  // Text without digits goes straight to the suffix: positive infinity, with the bits
  // 0x7FF0000000000000, is stored with BIN=9218868437227405312.
  if (HasDigits(text)) {
    double parsed = 0;
    Str::StringToF64(text, &parsed, -1022, 1023);
    exact = std::memcmp(&parsed, &value, sizeof(value)) == 0;
  }
  if (exact) return Str::StringLength(text);
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return AppendBits(text, bits);
}

uint32_t Format(float value, Char* text) {
  Str::F32ToString(value, text, kFloatSize, 6, false);
  bool exact = false;
  if (HasDigits(text)) {
    float parsed = 0;
    Str::StringToF32(text, &parsed, -126, 127);
    exact = std::memcmp(&parsed, &value, sizeof(value)) == 0;
  }
  if (exact) return Str::StringLength(text);
  // The suffix carries the bits of a double for both types, so one reading path serves them.
  // Widening a finite float is exact, and narrowing it again gives the same float.
  const double wide = static_cast<double>(value);
  uint64_t bits;
  std::memcpy(&bits, &wide, sizeof(bits));
  return AppendBits(text, bits);
}

// The longest integer texts, the smallest int64_t and the largest uint64_t, take 20 characters,
// well within kNumberSize.
uint32_t Format(int64_t value, Char* text) { return Str::StringLength(Str::S64ToString(value, text, kNumberSize, 10)); }
uint32_t Format(uint64_t value, Char* text) { return Str::StringLength(Str::U64ToString(value, text, kNumberSize, 10)); }
uint32_t Format(int32_t value, Char* text) { return Str::StringLength(Str::S32ToString(value, text, kNumberSize, 10)); }
uint32_t Format(uint32_t value, Char* text) { return Str::StringLength(Str::U32ToString(value, text, kNumberSize, 10)); }
uint32_t Format(int16_t value, Char* text) { return Str::StringLength(Str::S16ToString(value, text, kNumberSize, 10)); }
uint32_t Format(uint16_t value, Char* text) { return Str::StringLength(Str::U16ToString(value, text, kNumberSize, 10)); }
uint32_t Format(int8_t value, Char* text) { return Str::StringLength(Str::S8ToString(value, text, kNumberSize, 10)); }
uint32_t Format(uint8_t value, Char* text) { return Str::StringLength(Str::U8ToString(value, text, kNumberSize, 10)); }

double FromBits(uint64_t bits) {
  double value;
  // Copying the bytes keeps to the aliasing rules, which a pointer cast would break.
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// The caller frees the result with the same allocator. If an allocation fails the result is null
// and *outLength stays 0; an empty string gives " {}" with length 3.
Char* EncodeWide(const WChar* text, uint32_t length, Char symbolOffset, MemInterface* allocator, uint32_t* outLength) {
  *outLength = 0;
  // Rounded up: one character has 16 bits and takes 3 symbols, two take 6, three take exactly 8.
  // The 4 extra characters below are the space, both braces and the terminator.
  const uint32_t symbols = (length * 16 + 5) / 6;
  Char* out = static_cast<Char*>(MemAlloc(MEM_RAW_ALLOC, size_t{length} + symbols + 4, 4, allocator));
  if (!TOLLIX_ASSERT(out)) return nullptr;
  uint32_t n = 0;
  // A zero low byte would end the narrow text before the symbols.
  for (uint32_t i = 0; i < length; ++i) out[n++] = (text[i] & 0xFF) ? static_cast<Char>(text[i] & 0xFF) : '?';
  out[n++] = ' ';
  out[n++] = '{';
  if (length > 0) {
    uint8_t* bytes = static_cast<uint8_t*>(MemAlloc(MEM_RAW_ALLOC, size_t{length} * 2, 4, allocator));
    if (!TOLLIX_ASSERT(bytes)) {
      MemFree(MEM_RAW_FREE, out, allocator);
      return nullptr;
    }
    BitStream bits(bytes, length * 2);
    for (uint32_t i = 0; i < length; ++i) {
      bits.WriteBits(static_cast<uint8_t>(text[i] & 0xFF), 8);
      bits.WriteBits(static_cast<uint8_t>(text[i] >> 8), 8);
    }
    bits.Commit();
    uint8_t v = 0;
    while (bits.HasBits(6)) {
      bits.ReadBits(&v, 6);
      out[n++] = static_cast<Char>(v + symbolOffset);
    }
    // The last 4 or 2 bits, as a number of that many bits.
    const uint32_t rest = bits.GetReadableBits();
    if (rest > 0) {
      bits.ReadBits(&v, rest);
      out[n++] = static_cast<Char>(v + symbolOffset);
    }
    MemFree(MEM_RAW_FREE, bytes, allocator);
  }
  out[n++] = '}';
  out[n] = 0;
  *outLength = n;
  return out;
}

namespace {

// The symbols of a narrow form: after the last space and the "{", up to
// the last "}" (or the end of the text).
bool FindSymbols(const Char* narrow, const Char** begin, const Char** end, bool report) {
  const Char* space = nullptr;
  const Char* close = nullptr;
  const Char* p = narrow;
  for (; *p; ++p) {
    if (*p == ' ') space = p;
    if (*p == '}') close = p;
  }
  if (space == nullptr) {
    // Only DecodeWide asks for the report, so sizing a bad text first does not raise it twice.
    if (report) TOLLIX_ASSERT_TEXT(false, "*p == ' '", "");
    return false;
  }
  *begin = space[1] ? space + 2 : space + 1;
  *end = close && close >= *begin ? close : p;
  return true;
}

}  // namespace

uint32_t DecodedLength(const Char* narrow) {
  const Char* begin;
  const Char* end;
  if (!FindSymbols(narrow, &begin, &end, false)) return 0;
  // This is count * 6 / 16, rounded down: 3 symbols give 1 character, 6 give 2, 8 give 3, and
  // fewer than 3 give none.
  return static_cast<uint32_t>(end - begin) * 3 / 8;
}

uint32_t DecodeWide(const Char* narrow, Char symbolOffset, WChar* target, uint32_t capacity, MemInterface* allocator) {
  if (capacity == 0) return 0;
  // Written first, so that the early returns below leave an empty string behind.
  target[0] = 0;
  const Char* begin;
  const Char* end;
  if (!FindSymbols(narrow, &begin, &end, true)) return 0;
  const uint32_t count = static_cast<uint32_t>(end - begin);
  const uint32_t characters = count * 3 / 8;
  if (characters == 0) return 0;
  // The writer stores the final 4 or 2 bits of the last character as a
  // number of that many bits; fed back as such, every character reads back.
  int32_t lastBits = static_cast<int32_t>(characters * 16) - static_cast<int32_t>(count - 1) * 6;
  // With three symbols the last one holds 16 - 12 = 4 bits, with six 32 - 30 = 2, with eight 48 -
  // 42 = 6. A count EncodeWide does not produce, such as four (16 - 18 = -2), is taken as full
  // symbols.
  if (lastBits <= 0 || lastBits > 6) lastBits = 6;
  const uint32_t byteCount = (count * 6 + 7) / 8;
  uint8_t* bytes = static_cast<uint8_t*>(MemAlloc(MEM_RAW_ALLOC, byteCount, 4, allocator));
  if (!TOLLIX_ASSERT(bytes)) return 0;
  BitStream bits(bytes, byteCount);
  for (uint32_t i = 0; i < count; ++i) {
    // Adding 64 keeps the difference positive and the mask folds it into 0..63: with offset 33,
    // '!' gives 64 & 63 = 0 and '`' gives 127 & 63 = 63.
    const uint8_t v = static_cast<uint8_t>((static_cast<uint8_t>(begin[i]) + 64 - static_cast<uint8_t>(symbolOffset)) & 63);
    if (i + 1 == count)
      bits.WriteBits(static_cast<uint8_t>(v & ((1u << lastBits) - 1u)), static_cast<uint32_t>(lastBits));
    else
      bits.WriteBits(v, 6);
  }
  bits.Commit();
  const uint32_t n = characters < capacity - 1 ? characters : capacity - 1;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t low = 0;
    uint8_t high = 0;
    bits.ReadBits(&low, 8);
    bits.ReadBits(&high, 8);
    target[i] = static_cast<WChar>(low | (high << 8));
  }
  target[n] = 0;
  MemFree(MEM_RAW_FREE, bytes, allocator);
  return n;
}

}  // namespace Tollix::ValueText
