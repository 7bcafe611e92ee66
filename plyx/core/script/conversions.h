#pragma once
// Conversions between script value kinds that need no player: numbers to
// text and texts to numbers. The player's own conversions (which may call
// script methods) are members of PlayerCore.
#include <cstddef>
#include <cstdint>

namespace plyx {

// Longest text NumberToChars writes, terminator included.
constexpr size_t kNumberTextMax = 32;

// Fifteen significant digits with the script's own rounding, the same on
// every machine. Writes at most kNumberTextMax bytes; answers the length.
size_t NumberToChars(double value, char* out);

// The script's text-to-number rules: hexadecimal "0x..", octal "0..",
// else decimal with leading white space; NaN for anything else.
double TextToNumber(const char* text);

// The script integer conversion of a number.
int32_t NumberToInt32(double value);

}  // namespace plyx
