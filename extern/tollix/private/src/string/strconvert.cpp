// Number to text conversions that the formatter is built on.
#include <cmath>

#include "tollix/core/assert.h"
#include "tollix/string/str.h"

namespace Tollix::Str {
namespace Private {

// 10^0 .. 10^64 and 10^-0 .. 10^-64, each the correctly rounded literal.
struct PowerTables {
  double up[65];
  double down[65];
};
constexpr PowerTables kPowers = {
    {
     1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
     1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
     1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29,
     1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39,
     1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47, 1e48, 1e49,
     1e50, 1e51, 1e52, 1e53, 1e54, 1e55, 1e56, 1e57, 1e58, 1e59,
     1e60, 1e61, 1e62, 1e63, 1e64},
    {
     1e-0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9,
     1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19,
     1e-20, 1e-21, 1e-22, 1e-23, 1e-24, 1e-25, 1e-26, 1e-27, 1e-28, 1e-29,
     1e-30, 1e-31, 1e-32, 1e-33, 1e-34, 1e-35, 1e-36, 1e-37, 1e-38, 1e-39,
     1e-40, 1e-41, 1e-42, 1e-43, 1e-44, 1e-45, 1e-46, 1e-47, 1e-48, 1e-49,
     1e-50, 1e-51, 1e-52, 1e-53, 1e-54, 1e-55, 1e-56, 1e-57, 1e-58, 1e-59,
     1e-60, 1e-61, 1e-62, 1e-63, 1e-64}};
constexpr const double (&g_powerMap)[65] = kPowers.up;

}  // namespace Private

namespace {

// Division yields the lowest digit first, so the digits are collected in scratch and copied out
// backwards. When the radix is refused or the buffer has fewer than two places, target is returned
// without being written, not even a terminator.
template <class T>
T* MagnitudeToString(uint64_t magnitude, bool negative, T* target, uint32_t bufferSize, uint32_t radix) {
  if (!TOLLIX_ASSERT_MSG(radix > 1, "Cannot convert in base smaller than 2 (binary)")) return target;
  if (!TOLLIX_ASSERT_MSG(radix <= 36, "Cannot convert in base greater than 36")) return target;
  if (bufferSize < 2) return target;
  // 64 binary digits and a sign.
  T scratch[66];
  uint32_t n = 0;
  // Runs at least once, so that 0 gives "0".
  do {
    const uint32_t d = static_cast<uint32_t>(magnitude % radix);
    scratch[n++] = static_cast<T>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= radix;
  } while (magnitude != 0);
  if (negative) scratch[n++] = '-';
  // A short buffer keeps the leading characters: -1234 in four places becomes "-12".
  const uint32_t keep = n < bufferSize - 1 ? n : bufferSize - 1;
  for (uint32_t i = 0; i < keep; ++i) target[i] = scratch[n - 1 - i];
  target[keep] = 0;
  return target;
}

// Splits the value into sign and magnitude so that signed and unsigned numbers share one digit
// loop. The minus is used in every radix: -255 in radix 16 is "-ff".
template <class T>
T* Signed(int64_t value, T* target, uint32_t bufferSize, uint32_t radix) {
  const bool negative = value < 0;
  // Negated in unsigned arithmetic so that the most negative value is exact.
  const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return MagnitudeToString(magnitude, negative, target, bufferSize, radix);
}

// needed includes the terminator. Text that does not fit whole is not written at all, and the
// target keeps its content.
template <class T>
bool WriteText(T* target, uint32_t bufferSize, const char* text, uint32_t needed) {
  if (bufferSize < needed) return false;
  uint32_t i = 0;
  for (; text[i] != 0; ++i) target[i] = static_cast<T>(text[i]);
  target[i] = 0;
  return true;
}

// Writes digits of value from 10^(count-1) down to 10^0, truncating.
template <class T>
double WriteDigits(double value, int count, T*& out) {
  // Each step takes off the highest digit and leaves the rest, and the final rest is returned as
  // the fraction. 42.75 with count 2 writes 4 and 2 and returns 0.75.
  for (int j = count - 1; j >= 0; --j) {
    double q = std::trunc(value / Private::kPowers.up[j]);
    // Floating-point rounding can push a quotient to 10 or slightly below zero; the limits keep it
    // a single digit character.
    if (q > 9.0) q = 9.0;
    if (q < 0.0) q = 0.0;
    *out++ = static_cast<T>('0' + static_cast<int>(q));
    value -= q * Private::kPowers.up[j];
  }
  return value;
}

template <class T>
T* F64ToStringT(double value, T* target, uint32_t bufferSize, uint32_t precision, bool keepZeros) {
  if (std::isnan(value)) {
    WriteText(target, bufferSize, "nan", 4);
    return target;
  }
  if (std::isinf(value)) {
    WriteText(target, bufferSize, value < 0 ? "-inf" : "+inf", 5);
    return target;
  }
  const double magnitude = std::fabs(value);
  // Larger values would need powers beyond the end of the table.
  if (magnitude > Private::g_powerMap[64]) {
    WriteText(target, bufferSize, "toobig", 7);
    return target;
  }
  if (!TOLLIX_ASSERT_TEXT(precision < 65, "(U32)Precision < TOLLIX_ARRAY_NELEMENT(Private::g_powerMap)", "")) {
    precision = 64;
  }
  if (bufferSize == 0) return target;
  const int prec = static_cast<int>(precision);
  // Digits are cut off, not rounded, so one unit in the place after the last printed one is added
  // first. With precision 2, 1.9995 becomes 2.0005 and prints 2.00, while 1.996 becomes 1.997 and
  // prints 1.99. Precision 64 goes without it because the table ends at 10^-64.
  const double d = prec < 64 ? magnitude + Private::kPowers.down[prec + 1] : magnitude;
  // Counts the integer digits: 42.5 reaches 1 and 10 but not 100, so n is 2, and below 1 it stays
  // 0. It uses d because the addition may carry into a new digit, as from 9.9995 to 10.0005.
  int n = 0;
  while (n < 65 && d >= Private::g_powerMap[n]) ++n;

  // Sets aside the point, the terminator and, for values below 1, the leading zero. Signed 64-bit
  // arithmetic lets a tiny buffer come out negative instead of wrapping.
  int64_t room = int64_t{bufferSize} - 2 - (n == 0 ? 1 : 0);
  T* out = target;
  if (value < 0 && room > 0) {
    *out++ = '-';
    --room;
  }
  // A number that does not fit becomes an empty string, never a shortened one that would read as
  // another value. Zeros trimmed later still count here: 0.5 with precision 2 needs five places.
  if (room <= 0 || n + prec > room) {
    *target = 0;
    return target;
  }
  double rest = d;
  if (n == 0) {
    *out++ = '0';
  } else {
    rest = WriteDigits(d, n, out);
  }
  if (prec > 0) {
    *out++ = '.';
    T* fraction = out;
    // Scaling turns the fraction into an integer of prec digits, so the same loop can write it:
    // 0.751 with precision 2 becomes 75.1 and gives "75".
    WriteDigits(rest * Private::g_powerMap[prec], prec, out);
    if (!keepZeros) {
      // One fraction digit always stays: 1.0 remains 1.0.
      while (out - fraction > 1 && out[-1] == '0') --out;
    }
  }
  *out = 0;
  return target;
}

}  // namespace

Char* U8ToString(uint32_t value, Char* target, uint32_t bufferSize, uint32_t radix) {
  // Only the low byte counts, so 0x1FF prints as 255.
  return MagnitudeToString(value & 0xFFu, false, target, bufferSize, radix);
}
Char* S32ToString(int value, Char* target, uint32_t bufferSize, uint32_t radix) {
  return Signed(value, target, bufferSize, radix);
}
// int and long are distinct types even where they have the same size, so each needs its own
// overload.
Char* S32ToString(long value, Char* target, uint32_t bufferSize, uint32_t radix) {
  return Signed(value, target, bufferSize, radix);
}
Char* U32ToString(uint32_t value, Char* target, uint32_t bufferSize, uint32_t radix) {
  return MagnitudeToString(value, false, target, bufferSize, radix);
}
Char* S64ToString(int64_t value, Char* target, uint32_t bufferSize, uint32_t radix) {
  return Signed(value, target, bufferSize, radix);
}
Char* U64ToString(uint64_t value, Char* target, uint32_t bufferSize, uint32_t radix) {
  return MagnitudeToString(value, false, target, bufferSize, radix);
}
WChar* U8ToString(uint32_t value, WChar* target, uint32_t bufferSize, uint32_t radix) {
  return MagnitudeToString(value & 0xFFu, false, target, bufferSize, radix);
}
WChar* S32ToString(int value, WChar* target, uint32_t bufferSize, uint32_t radix) {
  return Signed(value, target, bufferSize, radix);
}
WChar* S32ToString(long value, WChar* target, uint32_t bufferSize, uint32_t radix) {
  return Signed(value, target, bufferSize, radix);
}
WChar* U32ToString(uint32_t value, WChar* target, uint32_t bufferSize, uint32_t radix) {
  return MagnitudeToString(value, false, target, bufferSize, radix);
}
WChar* S64ToString(int64_t value, WChar* target, uint32_t bufferSize, uint32_t radix) {
  return Signed(value, target, bufferSize, radix);
}
WChar* U64ToString(uint64_t value, WChar* target, uint32_t bufferSize, uint32_t radix) {
  return MagnitudeToString(value, false, target, bufferSize, radix);
}

Char* F64ToString(double value, Char* target, uint32_t bufferSize, uint32_t precision, bool keepZeros) {
  return F64ToStringT(value, target, bufferSize, precision, keepZeros);
}
WChar* F64ToString(double value, WChar* target, uint32_t bufferSize, uint32_t precision, bool keepZeros) {
  return F64ToStringT(value, target, bufferSize, precision, keepZeros);
}

Char* FormatByteSize(Char* buffer, uint32_t bufferSize, uint64_t count, const Char* unit, int width) {
  static const char* const kPrefixes[] = {"", "K", "M", "G", "T", "P"};
  if (buffer == nullptr || bufferSize == 0) return buffer;
  int level = 0;
  uint64_t threshold = 1;
  // Finds the largest power of 1024 not above count. The limit of 5 keeps level inside kPrefixes.
  while (level < 5 && count >= (threshold << 10)) {
    threshold <<= 10;
    ++level;
  }
  const uint64_t quotient = count / threshold;
  // The tenth is cut off, not rounded: 1536 gives 1 and 512 * 10 / 1024 = 5, so "1.5". The
  // remainder is below 2^50, so multiplying by 10 cannot overflow.
  const uint64_t tenth = (count % threshold) * 10 / threshold;
  Char number[32];
  if (tenth != 0) {
    // The quotient stays below 2^14 for any 64-bit count.
    Printf(number, sizeof(number), "%u.%u", static_cast<unsigned>(quotient), static_cast<unsigned>(tenth));
  } else {
    U64ToString(quotient, number, sizeof(number), 10);
  }
  const Char* separator = "";
  if (unit == nullptr) {
    unit = "";
  } else if (unit[0] == ' ') {
    // The space moves in front of the prefix, so 1536 with unit " B" reads "1.5 KB" and not "1.5K
    // B".
    separator = " ";
    ++unit;
  }
  // The width covers the number alone, so columns line up on the digits whatever unit follows.
  int pad = width - static_cast<int>(StringLength(number));
  if (pad < 0) pad = 0;
  // Leaves at least one place for the terminator. The negative case must be removed first, because
  // the cast would turn it into a huge value.
  if (static_cast<uint32_t>(pad) > bufferSize - 1) pad = static_cast<int>(bufferSize - 1);
  for (int i = 0; i < pad; ++i) buffer[i] = ' ';
  buffer[pad] = 0;
  Printf(buffer + pad, bufferSize - static_cast<uint32_t>(pad), "%s%s%s%s", number, separator, kPrefixes[level], unit);
  return buffer;
}

}  // namespace Tollix::Str
