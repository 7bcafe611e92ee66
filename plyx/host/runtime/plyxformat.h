#pragma once
// The player's printf-style formatter, narrow and wide, with its own number
// conversions. Results are the full length of the text in characters, even
// when it was cut to the buffer.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace plyx {

int32_t PlyxFormat(char* buffer, size_t size, const char* format, ...);
int32_t PlyxVFormat(char* buffer, size_t size, const char* format, va_list args);
int32_t PlyxFormatW(char16_t* buffer, size_t size, const char16_t* format, ...);
int32_t PlyxVFormatW(char16_t* buffer, size_t size, const char16_t* format, va_list args);

// Fixed notation, never an exponent; precision is clamped to 64. Returns the
// number of characters written.
int32_t PlyxDoubleToText(double value, char* buffer, size_t size, int32_t precision, bool keepTrailingZeros);
int32_t PlyxDoubleToTextW(double value, char16_t* buffer, size_t size, int32_t precision, bool keepTrailingZeros);

// Digits 0-9 then a-z; cut to size - 1 characters; nothing below size 2.
// Return the number of characters written.
int32_t PlyxIntToText(int32_t value, char* buffer, size_t size, uint32_t radix);
int32_t PlyxIntToTextW(int32_t value, char16_t* buffer, size_t size, uint32_t radix);
int32_t PlyxUIntToText(uint32_t value, char* buffer, size_t size, uint32_t radix);
int32_t PlyxUIntToTextW(uint32_t value, char16_t* buffer, size_t size, uint32_t radix);
int32_t PlyxInt64ToText(int64_t value, char* buffer, size_t size, uint32_t radix);
int32_t PlyxInt64ToTextW(int64_t value, char16_t* buffer, size_t size, uint32_t radix);
int32_t PlyxUInt64ToText(uint64_t value, char* buffer, size_t size, uint32_t radix);
int32_t PlyxUInt64ToTextW(uint64_t value, char16_t* buffer, size_t size, uint32_t radix);
int32_t PlyxByteToText(uint32_t value, char* buffer, size_t size, uint32_t radix);
int32_t PlyxByteToTextW(uint32_t value, char16_t* buffer, size_t size, uint32_t radix);

}  // namespace plyx
