/*
 * Turns script numbers into text, text into numbers, and numbers into 32-bit integers, keeping
 * nothing between calls. Number text carries at most fifteen significant digits: a value is scaled
 * to one digit before the point, its digits are drawn in turn and rounded, and zeros after the
 * point are dropped. Reading tries hexadecimal, then octal, then decimal, and gives NaN unless the
 * whole text fits. Among the integer conversions, NumberToInt32 wraps at 2^32 and the others
 * clamp.
 */
#include "plyx/core/script/conversions.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace plyx {
namespace {

// 10^k (k >= 0) in extended precision by repeated squaring.
long double PowerOfTen(int32_t k) {
  long double result = 1.0L;
  long double base = 10.0L;
  // Bit i of k brings in 10^(2^i): k = 5 multiplies 10 by 10^4. A negative k would become a huge
  // count, so callers negate it first.
  for (uint32_t e = static_cast<uint32_t>(k); e; e >>= 1) {
    if (e & 1) result *= base;
    base *= base;
  }
  return result;
}

size_t WriteInteger(int64_t value, char* out) {
  char digits[24];
  size_t n = 0;
  const bool negative = value < 0;
  uint64_t magnitude = negative ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
  // The body runs at least once so that zero still writes a digit.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  size_t len = 0;
  if (negative) out[len++] = '-';
  while (n) out[len++] = digits[--n];
  out[len] = 0;
  return len;
}

size_t Finish(const char* text, char* out) {
  const size_t len = std::strlen(text);
  std::memcpy(out, text, len + 1);
  return len;
}

}  // namespace

size_t NumberToChars(double value, char* out) {
  if (std::isnan(value)) return Finish("NaN", out);
  if (std::isinf(value)) return Finish(value > 0 ? "Infinity" : "-Infinity", out);
  if (value == 0) return Finish("0", out);
  if (value == std::trunc(value) && value > -2147483648.0 && value <= 2147483647.0)
    return WriteInteger(static_cast<int64_t>(value), out);

  size_t len = 0;
  if (value < 0) out[len++] = '-';
  const long double x = std::fabs(static_cast<long double>(value));
  int exponent2 = 0;
  std::frexp(std::fabs(value), &exponent2);
  // Estimates the decimal exponent as the binary one times log10(2). For 600.5 that is 9 * 0.301,
  // rounded to 3; u is then 0.6005, and the loop below steps n down to 2.
  int32_t n = static_cast<int32_t>(std::lround((exponent2 - 1) * 0.301029995663981));
  auto scaled = [&x](int32_t k) { return k > 0 ? x / PowerOfTen(k) : x * PowerOfTen(-k); };
  long double u = scaled(n);
  // The estimate is off by at most one either way.
  for (int tries = 0; tries < 4; ++tries) {
    if (u < 1) {
      --n;
    } else if (u >= 10) {
      ++n;
    } else {
      break;
    }
    // Scaled afresh from x, so one try's rounding does not reach the next.
    u = scaled(n);
  }

  // Body: fixed digits with a guard "0" where a carry may need a place.
  char body[kNumberTextMax];
  size_t b = 0;
  // 0 <= u < 10 throughout. The digit is found by comparisons: converting
  // an extended value to an integer switches the x87 rounding mode, which
  // costs more than the whole search.
  auto digit = [&u]() {
    int v;
    if (u >= 5)
      v = u >= 8 ? (u >= 9 ? 9 : 8) : (u >= 7 ? 7 : (u >= 6 ? 6 : 5));
    else
      v = u >= 2 ? (u >= 4 ? 4 : (u >= 3 ? 3 : 2)) : (u >= 1 ? 1 : 0);
    // Brings the next digit to the front; after fifteen calls u holds the sixteenth, which decides
    // the rounding.
    u = (u - v) * 10.0L;
    return static_cast<char>('0' + v);
  };
  // 0.00001 (n = -5) stays in fixed form, while 10^15 becomes 1e+15.
  const bool exponentForm = n >= 15 || n < -5;
  if (!exponentForm && n < 0) {
    body[b++] = '0';
    body[b++] = '.';
    for (int32_t i = 0; i < -n - 1; ++i) body[b++] = '0';
    for (int i = 0; i < 15; ++i) body[b++] = digit();
  } else if (!exponentForm) {
    body[b++] = '0';
    for (int32_t i = 0; i <= n; ++i) body[b++] = digit();
    body[b++] = '.';
    for (int32_t i = 0; i < 14 - n; ++i) body[b++] = digit();
  } else {
    body[b++] = '0';
    body[b++] = digit();
    body[b++] = '.';
    for (int i = 0; i < 14; ++i) body[b++] = digit();
  }
  // Round half up on the next digit, carrying leftwards over the point.
  if (u >= 5) {
    for (size_t i = b; i-- > 0;) {
      if (body[i] == '.') continue;
      if (body[i] == '9') {
        body[i] = '0';
        continue;
      }
      ++body[i];
      break;
    }
  }
  while (b > 0 && body[b - 1] == '0') --b;
  // Every form has a point, so the stripping above cannot reach the zeros of the whole part:
  // 3000000000 keeps all of its own.
  if (b > 0 && body[b - 1] == '.') --b;
  body[b] = 0;

  const char* start = body;
  if (exponentForm) {
    // A carry into the guard leaves a mantissa of exactly "1" (the rest
    // became zeros and was stripped), one decade up.
    if (body[0] == '1') {
      body[1] = 0;
      ++n;
    } else {
      ++start;
    }
  } else if (body[0] == '0' && body[1] != '.') {
    // Drops a guard that took no carry; in "0.05" the zero belongs to the number and stays.
    ++start;
  }
  const size_t bodyLen = std::strlen(start);
  std::memcpy(out + len, start, bodyLen);
  len += bodyLen;
  if (exponentForm) {
    out[len++] = 'e';
    if (n >= 1) out[len++] = '+';
    len += WriteInteger(n, out + len);
  }
  out[len] = 0;
  return len;
}

double TextToNumber(const char* text) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (!text) return nan;
  const char* p = text;
  const bool signedText = *p == '-' || *p == '+';
  const bool negative = *p == '-';
  if (signedText) ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    // Read from the text's third character on, so a sign makes it fail.
    const char* h = text + 2;
    uint32_t acc = 0;
    for (; *h; ++h) {
      uint32_t d;
      if (*h >= '0' && *h <= '9')
        d = static_cast<uint32_t>(*h - '0');
      else if (*h >= 'a' && *h <= 'f')
        d = static_cast<uint32_t>(*h - 'a' + 10);
      else if (*h >= 'A' && *h <= 'F')
        d = static_cast<uint32_t>(*h - 'A' + 10);
      else
        return nan;
      // Higher bits fall off, so only the last eight digits count; 0xFFFFFFFF reads as -1.
      acc = (acc << 4) | d;
    }
    return static_cast<double>(static_cast<int32_t>(acc));
  }
  if (p[0] == '0') {
    const char* o = p + 1;
    while (*o >= '0' && *o <= '7') ++o;
    // Octal needs octal digits to the very end: "-017" is -15, but "08" and "0.5" go on to the
    // decimal reading.
    if (*o == 0) {
      double acc = 0;
      for (const char* q = p + 1; *q; ++q) acc = acc * 8 + (*q - '0');
      return negative ? -acc : acc;
    }
  }

  // Starts over from the beginning, as only the decimal form allows leading blanks: " 010" is 10,
  // "010" is 8.
  p = text;
  while (*p == '\t' || *p == '\n' || *p == '\r' || *p == ' ') ++p;
  bool minus = false;
  if (*p == '-' || *p == '+') minus = *p++ == '-';
  // Up to 19 significant digits are kept exactly; later ones only move
  // the decimal exponent.
  long double mantissa = 0;
  int32_t kept = 0;
  int32_t scale = 0;
  bool anyDigit = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    anyDigit = true;
    if (kept < 19) {
      mantissa = mantissa * 10 + (*p - '0');
      // Leading zeros leave the mantissa at 0 and use up none of the 19 places.
      if (mantissa != 0) ++kept;
    } else {
      ++scale;
    }
  }
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9'; ++p) {
      anyDigit = true;
      // Fraction digits past the limit are dropped without touching scale; "12.5" gives mantissa
      // 125 and scale -1.
      if (kept < 19) {
        mantissa = mantissa * 10 + (*p - '0');
        if (mantissa != 0) ++kept;
        --scale;
      }
    }
  }
  if (!anyDigit) return nan;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool expMinus = false;
    if (*p == '-' || *p == '+') expMinus = *p++ == '-';
    if (!(*p >= '0' && *p <= '9')) return nan;
    int32_t e = 0;
    // Digits beyond the cap are still consumed, so e cannot overflow and the check for leftover
    // text still works.
    for (; *p >= '0' && *p <= '9'; ++p)
      if (e < 100000) e = e * 10 + (*p - '0');
    scale += expMinus ? -e : e;
  }
  if (*p) return nan;
  long double result = mantissa;
  if (mantissa != 0 && scale != 0) {
    // Far outside the double range the answer is 0 or infinity anyway.
    if (scale > 400) scale = 400;
    if (scale < -400) scale = -400;
    result = scale < 0 ? mantissa / PowerOfTen(-scale) : mantissa * PowerOfTen(scale);
  }
  const double d = static_cast<double>(result);
  return minus ? -d : d;
}

int32_t NumberToInt32(double value) {
  if (std::isnan(value) || std::isinf(value)) return 0;
  double m = std::floor(std::fabs(value));
  if (value < 0) m = -m;
  // Leaves m within 2^32 of zero, so a single addition below makes a negative one positive: -1
  // becomes 4294967295, which the casts turn back into -1.
  if (std::fabs(m) > 4294967295.0) m = std::fmod(m, 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(m)));
}

// Clamps evenly on both sides, infinities included: INT32_MIN is never returned, and -2147483648
// gives -2147483647.
int32_t TruncateToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483647.0) return -INT32_MAX;
  return static_cast<int32_t>(value);
}

// Part twips are cut towards zero: 0.99 pixels is 19.8, giving 19.
int32_t PixelsToTwips(double pixels) { return TruncateToInt32(pixels * 20.0); }

// Keeps the same even range as TruncateToInt32, for 64-bit integers.
int32_t SaturateToInt32(int64_t value) {
  if (value >= INT32_MAX) return INT32_MAX;
  if (value <= -INT32_MAX) return -INT32_MAX;
  return static_cast<int32_t>(value);
}

}  // namespace plyx
