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

// A number truncated toward zero to a 32-bit integer where the value has no
// wrapping rule of its own: NaN gives 0 and values beyond the range stop at
// +-2147483647 (a C++ cast of such values is undefined). 0x80000000 is the
// player's mark for an unset edge or coordinate, so nothing saturates to it.
int32_t TruncateToInt32(double value);
// Pixels to twips (times 20), truncated the same way.
int32_t PixelsToTwips(double pixels);
// A 64-bit sum or product held to the same range.
int32_t SaturateToInt32(int64_t value);

}  // namespace plyx
