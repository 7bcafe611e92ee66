/*
 * Formats numbers into buffers supplied by the caller, with a fixed number of decimals for
 * doubles. formatDouble gets the integer digits from snprintf, produces the fraction digits one at
 * a time, rounds the joined digit string and only then inserts sign and point. Its result goes
 * through copyOut, which writes all of the text or an empty string.
 */
#include "qelservices/core/JSON/numberformat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tollix/string/str.h"

namespace qelservices {

namespace {

// A text of 5 characters needs a size of 6; with less, the buffer holds an empty string and never
// a cut number.
void copyOut(const char* text, size_t length, char* buffer, size_t size) {
  if (size == 0) return;
  if (length + 1 > size) {
    buffer[0] = 0;
    return;
  }
  std::memcpy(buffer, text, length);
  buffer[length] = 0;
}

}  // namespace

void formatInt(int32_t value, char* buffer, size_t size) {
  if (!buffer) return;
  // The core library's conversion cuts and terminates the same way.
  const uint32_t bufferSize = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  Tollix::Str::S32ToString(value, buffer, bufferSize, 10);
}

void formatDouble(double value, char* buffer, size_t size, int fractionDigits, bool keepTrailingZeros) {
  if (!buffer || size == 0) return;
  if (std::isnan(value)) return copyOut("nan", 3, buffer, size);
  if (std::isinf(value)) return copyOut(value > 0 ? "+inf" : "-inf", 4, buffer, size);
  if (std::fabs(value) > 1e64) return copyOut("toobig", 6, buffer, size);
  if (fractionDigits < 0) fractionDigits = 0;
  if (fractionDigits > 64) fractionDigits = 64;

  // Negative zero is printed without a sign.
  const bool negative = std::signbit(value) && value != 0.0;
  const double magnitude = std::fabs(value);
  const double integerPart = std::floor(magnitude);
  // Integer digits exactly: every integral double below 1e64 has a finite
  // decimal form, written in full by %.0f.
  char digits[160];
  // Values up to 1e64 have at most 65 integer digits; with 64 fraction digits and one carry they
  // fit in digits.
  int integerLength = std::snprintf(digits, 80, "%.0f", integerPart);
  if (integerLength <= 0 || integerLength >= 80) return copyOut("", 0, buffer, size);
  // The fraction's digits, cut off; what remains decides the rounding.
  double fraction = magnitude - integerPart;
  for (int i = 0; i < fractionDigits; ++i) {
    fraction *= 10.0;
    int digit = static_cast<int>(fraction);
    if (digit > 9) digit = 9;
    fraction -= digit;
    digits[integerLength + i] = static_cast<char>('0' + digit);
  }
  int length = integerLength + fractionDigits;
  // Rounding runs across the point as one digit string. 9.99 with one decimal gives "99" and a
  // rest of about 0.9; both nines become 0, the carry puts a 1 in front, and "100" with two
  // integer digits reads 10.0.
  if (fraction >= 0.5) {
    int i = length - 1;
    for (; i >= 0; --i) {
      if (digits[i] != '9') {
        ++digits[i];
        break;
      }
      digits[i] = '0';
    }
    if (i < 0) {  // a carry out of the first digit
      std::memmove(digits + 1, digits, static_cast<size_t>(length));
      digits[0] = '1';
      ++integerLength;
      ++length;
    }
  }
  int kept = fractionDigits;
  // Only fraction zeros are trimmed: 2.50 becomes 2.5, and 2.00 becomes 2 without a point.
  if (!keepTrailingZeros)
    while (kept > 0 && digits[integerLength + kept - 1] == '0') --kept;

  char text[200];
  size_t at = 0;
  if (negative) text[at++] = '-';
  std::memcpy(text + at, digits, static_cast<size_t>(integerLength));
  at += static_cast<size_t>(integerLength);
  if (kept > 0) {
    text[at++] = '.';
    std::memcpy(text + at, digits + integerLength, static_cast<size_t>(kept));
    at += static_cast<size_t>(kept);
  }
  copyOut(text, at, buffer, size);
}

}  // namespace qelservices
