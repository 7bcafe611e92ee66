#pragma once
// Formatted printing with one convention for every engine format: "%s" is
// a narrow string and "%ls" a wide (UTF-16) one, for narrow and wide output
// alike; "%c" and "%lc" likewise. The other conversions are the C run
// time's (d i u o x X e E f F g G a A p, the flags, widths and precisions,
// "*", and the lengths hh h l ll z j and I64); "%n" writes nothing.
//
// Wide text in narrow output keeps the code units below 256 and shows '?'
// for the others; narrow text in wide output widens each byte.
#include <cstdarg>
#include <cstdint>

// The whole result with its terminator must fit: returns its length, or -1
// with an empty buffer when it does not.
int Str_VFormat(char* buffer, uint32_t size, const char* format, va_list args);
int Str_FormatW(char16_t* buffer, uint32_t size, const char16_t* format, ...);
int Str_VFormatW(char16_t* buffer, uint32_t size, const char16_t* format, va_list args);

// At most maxCount characters (and never more than size - 1) are written and
// terminated; returns the length, or -1 when the result was cut.
int Str_FormatN(char* buffer, uint32_t size, uint32_t maxCount, const char* format, ...);
int Str_FormatNW(char16_t* buffer, uint32_t size, uint32_t maxCount, const char16_t* format, ...);

// Copies a wide string with its terminator.
char16_t* Str_CopyW(char16_t* destination, const char16_t* source);
