#pragma once
// C-string helpers of the core library, each for 8-bit characters (Char,
// Latin-1 in the tables) and 16-bit characters (WChar, UTF-16 code units),
// the library's own printf-style formatter and the number conversions it is
// built on. Misuse is reported through the assertion handler and the call
// goes on safely.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace Tollix {

using Char = char;
using WChar = char16_t;

namespace Str {

// Character tables, indexed by the unsigned byte value.
extern const uint8_t (&g_UpperCaseTable)[256];
extern const uint8_t (&g_LowerCaseTable)[256];
extern const uint8_t (&g_CharClassTable)[256];

// Flags of g_CharClassTable.
inline constexpr uint8_t CHAR_BINARY_DIGIT = 0x01;
inline constexpr uint8_t CHAR_DIGIT = 0x02;
inline constexpr uint8_t CHAR_HEX_DIGIT = 0x04;
inline constexpr uint8_t CHAR_LETTER = 0x08;
inline constexpr uint8_t CHAR_SPACE = 0x10;
inline constexpr uint8_t CHAR_LOWER = 0x20;
inline constexpr uint8_t CHAR_UPPER = 0x40;
inline constexpr uint8_t CHAR_PRINTABLE = 0x80;

inline uint8_t CharClass(Char c) { return g_CharClassTable[static_cast<uint8_t>(c)]; }
inline Char ToUpperChar(Char c) { return static_cast<Char>(g_UpperCaseTable[static_cast<uint8_t>(c)]); }
inline Char ToLowerChar(Char c) { return static_cast<Char>(g_LowerCaseTable[static_cast<uint8_t>(c)]); }

uint32_t StringLength(const Char* string);
uint32_t StringLength(const WChar* string);

// First occurrence of the character (the terminator when it is 0), or null.
const Char* Find(const Char* source, Char c);
const WChar* Find(const WChar* source, WChar c);

// -1, 0 or 1. Char compares signed 8-bit values (bytes 0x80-0xFF sort below
// 'A'); WChar compares unsigned code units.
int Compare(const Char* lhs, const Char* rhs);
int Compare(const WChar* lhs, const WChar* rhs);

// Copies at most min(length, bufferSize - 1) characters and terminates;
// returns the number copied.
uint32_t CopyN(Char* target, const Char* source, uint32_t length, uint32_t bufferSize);
uint32_t CopyN(WChar* target, const WChar* source, uint32_t length, uint32_t bufferSize);
uint32_t Copy(Char* target, const Char* source, uint32_t bufferSize);
uint32_t Copy(WChar* target, const WChar* source, uint32_t bufferSize);

// Appends at most count characters behind the target's text; the target
// buffer holds bufferSize characters in all. Returns the number appended.
uint32_t Concat(Char* target, const Char* source, uint32_t count, uint32_t bufferSize);
uint32_t Concat(WChar* target, const WChar* source, uint32_t count, uint32_t bufferSize);
uint32_t Concat(Char* target, const Char* source, uint32_t bufferSize);

// Upper-case copy (target may equal source); returns the length.
uint32_t ToUpper(Char* target, const Char* source);
uint32_t ToUpper(WChar* target, const WChar* source);

// Leading blanks and an optional 0x / 0X, then hexadecimal digits modulo
// 2^16. Returns the position after the character that ended the number.
const Char* ParseHex16(const Char* text, uint16_t* value);
// Decimal digits modulo 2^16 / 2^32; returns the first non-digit (the text
// itself when there is no digit, with the value 0).
const Char* ParseU16(const Char* text, uint16_t* value);
const Char* ParseU32(const Char* text, uint32_t* value);

// Integer to text in radix 2 to 36 (digits 0-9 then a-z), cut to
// bufferSize - 1 characters keeping the most significant ones. A bufferSize
// below 2 leaves the target untouched. All return target.
Char* U8ToString(uint32_t value, Char* target, uint32_t bufferSize, uint32_t radix);
Char* S32ToString(int value, Char* target, uint32_t bufferSize, uint32_t radix);
// `long` is 64-bit on this target, so this form converts all 64 bits.
Char* S32ToString(long value, Char* target, uint32_t bufferSize, uint32_t radix);
Char* U32ToString(uint32_t value, Char* target, uint32_t bufferSize, uint32_t radix);
Char* S64ToString(int64_t value, Char* target, uint32_t bufferSize, uint32_t radix);
Char* U64ToString(uint64_t value, Char* target, uint32_t bufferSize, uint32_t radix);
WChar* U8ToString(uint32_t value, WChar* target, uint32_t bufferSize, uint32_t radix);
WChar* S32ToString(int value, WChar* target, uint32_t bufferSize, uint32_t radix);
WChar* S32ToString(long value, WChar* target, uint32_t bufferSize, uint32_t radix);
WChar* U32ToString(uint32_t value, WChar* target, uint32_t bufferSize, uint32_t radix);
WChar* S64ToString(int64_t value, WChar* target, uint32_t bufferSize, uint32_t radix);
WChar* U64ToString(uint64_t value, WChar* target, uint32_t bufferSize, uint32_t radix);

// Fixed-point text with precision 0 to 64 fraction digits, truncated (not
// rounded) after adding half a unit of the next digit. Without keepZeros
// trailing zeros go, but one fraction digit stays. Gives "nan", "+inf",
// "-inf" and "toobig" (beyond 10^64), or nothing when the buffer is too
// small for them; an empty text when the digits do not fit. Returns target.
Char* F64ToString(double value, Char* target, uint32_t bufferSize, uint32_t precision, bool keepZeros);
WChar* F64ToString(double value, WChar* target, uint32_t bufferSize, uint32_t precision, bool keepZeros);

// "1.5 KB"-style sizes right-aligned in width characters. A unit text that
// starts with a space puts the space before the prefix.
Char* FormatByteSize(Char* buffer, uint32_t bufferSize, uint64_t count, const Char* unit, int width);

// The library's printf: returns the length of the complete output and writes
// at most size characters including the terminator. Size 0 only measures
// (the buffer may then be null). Floats are fixed-point only; %p prints 16
// upper-case hexadecimal digits; 'l' reads a long (64-bit here), 'll' a
// 64-bit integer; %v2f..%v4d, %qf/%qd and %m22f..%m44d print vectors,
// quaternions and matrices (matrices column by column).
int VPrintf(Char* buffer, uint32_t size, const Char* format, va_list args);
int VPrintf(WChar* buffer, uint32_t size, const WChar* format, va_list args);
int Printf(Char* buffer, uint32_t size, const Char* format, ...);
int Printf(WChar* buffer, uint32_t size, const WChar* format, ...);

}  // namespace Str
}  // namespace Tollix
