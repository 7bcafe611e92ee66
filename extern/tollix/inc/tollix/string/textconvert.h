#pragma once
// Number parsing and printing for the serializers, C-string search and
// comparison for the XML reading path, and reallocation of library blocks.
// Same conventions as str.h: zero-terminated texts, output buffer sizes in
// characters, null arguments reported through the assertion handler.
#include <cstddef>
#include <cstdint>

#include "tollix/string/str.h"

namespace Tollix {
namespace Str {

// Spaces (the space character only) are skipped, one '-' is taken as the
// sign ('+' is not), then decimal digits accumulate in the target width
// without an overflow check. Return the position after the digits.
const Char* ParseS8(const Char* text, int8_t* value);
const Char* ParseS16(const Char* text, int16_t* value);
const Char* ParseS32(const Char* text, int32_t* value);
const Char* ParseS64(const Char* text, int64_t* value);
// Decimal digits from the first character: no spaces, no sign.
const Char* ParseU8(const Char* text, uint8_t* value);
const Char* ParseU64(const Char* text, uint64_t* value);

// "nan", "inf", "+inf", "-inf" (lower case), or [sign] digits [. digits]
// [e [sign] digits]. The number of fraction digits and the exponent must lie
// in [minExponent, maxExponent]; otherwise, or without any digit, the value
// is 0 after a report. The fraction is divided by ten once per digit and the
// exponent applied one step at a time, in the precision of the result type.
// Return the position after the number.
const Char* StringToF32(const Char* text, float* value, int32_t minExponent, int32_t maxExponent);
const Char* StringToF64(const Char* text, double* value, int32_t minExponent, int32_t maxExponent);

// Integer to text in radix 2 to 36, cut to bufferSize - 1 characters; a
// bufferSize below 2 leaves the target untouched. Return target.
Char* S8ToString(int8_t value, Char* target, uint32_t bufferSize, uint32_t radix);
Char* S16ToString(int16_t value, Char* target, uint32_t bufferSize, uint32_t radix);
Char* U16ToString(uint16_t value, Char* target, uint32_t bufferSize, uint32_t radix);
// Fixed point like F64ToString, from the float's exact value: 1.5 -> "1.5",
// 2 -> "2.0" with keepZeros false.
Char* F32ToString(float value, Char* target, uint32_t bufferSize, uint32_t precision, bool keepZeros);

// The first occurrence of substring in text, or null.
const Char* FindString(const Char* text, const Char* substring);
// At most count characters compared as signed bytes; 0, -1 or 1.
int CompareN(const Char* lhs, const Char* rhs, uint32_t count);
// Upper-case letters fold to lower case first; 0, -1 or 1.
int CompareNoCase(const Char* lhs, const Char* rhs);

}  // namespace Str

// Reallocates a block of any library allocator: the owner is found from the
// block's page mark and the request goes down the memory hook chain. The two
// words are passed on for the hooks (0 in every use). Null on exhaustion
// (the old block then stays valid).
void* Realloc(void* pointer, size_t newSize, uintptr_t r0 = 0, uintptr_t r1 = 0);

}  // namespace Tollix
