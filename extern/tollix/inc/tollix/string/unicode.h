#pragma once
// Conversions between the Unicode encoding forms, one code unit array to
// another. Each advances both cursors over what it converted:
//   const uint8_t* s = text;  char16_t* t = out;
//   Utf::Result r = Utf::ConvertUTF8toUTF16(&s, text + n, &t, out + size, Utf::LENIENT);
// DONE: all converted. SOURCE_EXHAUSTED: the source ends inside a character
// (the cursor stays on it). TARGET_EXHAUSTED: the character under the
// source cursor did not fit. SOURCE_ILLEGAL: an ill-formed sequence, a
// surrogate code point in strict mode, or a value above U+10FFFF.
// Lenient mode writes U+FFFD for surrogate code points read from UTF-8 or
// UTF-32 and passes unpaired UTF-16 surrogates through unchanged.
#include <cstdint>

namespace Tollix::Utf {

enum Result : uint32_t { DONE = 0, SOURCE_EXHAUSTED = 1, TARGET_EXHAUSTED = 2, SOURCE_ILLEGAL = 3 };
enum Mode : uint32_t { STRICT = 0, LENIENT = 1 };

inline constexpr char32_t REPLACEMENT_CHAR = 0xFFFD;
inline constexpr char32_t MAX_LEGAL_UTF32 = 0x10FFFF;

Result ConvertUTF8toUTF16(const uint8_t** sourceStart, const uint8_t* sourceEnd, char16_t** targetStart,
                          char16_t* targetEnd, Mode mode);
Result ConvertUTF16toUTF8(const char16_t** sourceStart, const char16_t* sourceEnd, uint8_t** targetStart,
                          uint8_t* targetEnd, Mode mode);
Result ConvertUTF8toUTF32(const uint8_t** sourceStart, const uint8_t* sourceEnd, char32_t** targetStart,
                          char32_t* targetEnd, Mode mode);
Result ConvertUTF32toUTF8(const char32_t** sourceStart, const char32_t* sourceEnd, uint8_t** targetStart,
                          uint8_t* targetEnd, Mode mode);
Result ConvertUTF16toUTF32(const char16_t** sourceStart, const char16_t* sourceEnd, char32_t** targetStart,
                           char32_t* targetEnd, Mode mode);
Result ConvertUTF32toUTF16(const char32_t** sourceStart, const char32_t* sourceEnd, char16_t** targetStart,
                           char16_t* targetEnd, Mode mode);

// Number of bytes that follow a lead byte (0 to 5, by the lead byte alone).
uint32_t TrailingBytesForUTF8(uint8_t lead);
// Whether the sequence starting at source, of the length its lead byte
// announces, is well formed and lies entirely before sourceEnd.
bool IsLegalUTF8Sequence(const uint8_t* source, const uint8_t* sourceEnd);

}  // namespace Tollix::Utf
