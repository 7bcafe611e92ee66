/*
 * Formats text in the manner of printf into narrow or wide buffers, and converts single integers
 * and doubles. The public functions choose the character type for shared templates. FormatLoop
 * parses a directive into a Spec, takes its value from an argument source, converts it in a
 * scratch array and sends sign, fill and digits to a Sink. Vector and matrix directives build a
 * second format and run FormatLoop again over an array of doubles. The formatting calls return the
 * length of the full text even when the buffer cuts it, while the single-number converters return
 * what they wrote.
 */
#include "plyx/host/runtime/plyxformat.h"

#include <cmath>
#include <cwctype>

namespace plyx {

namespace {

#include "plyxformattables.inc"

constexpr int32_t kFmtScratch = 256;
constexpr int32_t kFmtBuiltFormat = 128;
// Enough for a 64-bit value in radix 2; arrays of digits add two more places, one of which takes
// the sign.
constexpr int32_t kFmtDigits = 64;
constexpr int32_t kFmtMaxPrecision = 64;
// Widths and precisions beyond this are taken as this (no text is that
// wide, and larger numbers would overflow).
constexpr int32_t kFmtMaxWidth = 1 << 20;

int32_t ClampWidth(int64_t v) { return v > kFmtMaxWidth ? kFmtMaxWidth : static_cast<int32_t>(v); }

// --- integers ------------------------------------------------------------------

template <typename Ch>
int32_t WriteDigits(uint64_t magnitude, bool negative, Ch* buffer, size_t size, uint32_t radix) {
  // A buffer needs room for one character and the terminator; with room for the terminator alone
  // the text becomes empty.
  if (!buffer || size < 2 || radix < 2 || radix > 36) {
    if (buffer && size == 1) buffer[0] = 0;
    return 0;
  }
  Ch digits[kFmtDigits + 2];
  int32_t n = 0;
  // The body runs at least once, so zero gives the digit 0.
  do {
    const uint32_t d = static_cast<uint32_t>(magnitude % radix);
    digits[n++] = static_cast<Ch>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= radix;
  } while (magnitude != 0);
  if (negative) digits[n++] = '-';
  // The digits were made lowest first and are copied from the back. A short buffer therefore keeps
  // the leading ones: 123 in a buffer of 3 gives 12.
  int32_t written = 0;
  while (n > 0 && static_cast<size_t>(written) + 1 < size) buffer[written++] = digits[--n];
  buffer[written] = 0;
  return written;
}

// Negating in unsigned arithmetic gives the lowest int64_t its magnitude of 2^63, which the signed
// type cannot hold.
uint64_t MagnitudeOf(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// --- doubles ---------------------------------------------------------------------

template <typename Ch>
int32_t PutLiteral(const char* text, Ch* buffer, size_t size, size_t needed) {
  // Writes the whole word or nothing; needed counts the terminator.
  if (!buffer || size < needed) return 0;
  int32_t n = 0;
  while (text[n]) {
    buffer[n] = static_cast<Ch>(text[n]);
    ++n;
  }
  buffer[n] = 0;
  return n;
}

template <typename Ch>
int32_t DoubleToText(double x, Ch* buffer, size_t size, int32_t p, bool keep) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  if (std::isnan(x)) return PutLiteral("nan", buffer, size, 4);
  if (std::isinf(x)) return PutLiteral(x < 0 ? "-inf" : "+inf", buffer, size, 5);
  // The power table ends at 10^64, so larger values get a word instead of digits.
  if (std::fabs(x) > 1e64) return PutLiteral("toobig", buffer, size, 7);
  if (p < 0) p = 0;
  if (p > kFmtMaxPrecision) p = kFmtMaxPrecision;  // beyond the tables
  const bool negative = x < 0;
  // The offset goes in before the integer digits are counted, because a carry can add one: 9.9995
  // with p of 2 becomes 10.0005 and needs two.
  double a = std::fabs(x) + kRoundingOffsets[p];
  // Ends as the number of integer digits: 250 gives 3, and anything below 1 gives 0.
  int32_t i = 0;
  while (i <= 64 && kPowersOfTen[i] <= a) ++i;
  // Sets aside the terminator, the decimal point and, for values below 1, the leading zero.
  int32_t room = static_cast<int32_t>(size) - 2 - (i == 0 ? 1 : 0);
  int32_t n = 0;
  if (negative && room > 0) {
    buffer[n++] = '-';
    --room;
  }
  // A number that does not fit is not cut short, since missing digits would change its value; the
  // text ends after the minus sign, if there is one.
  if (room <= 0 || i + p > room) {
    buffer[n] = 0;
    return n;
  }
  if (i == 0) buffer[n++] = '0';
  for (int32_t k = i - 1; k >= 0; --k) {
    const double power = k <= 64 ? kPowersOfTen[k] : kPowersOfTen[64] * 10.0;
    int32_t digit = static_cast<int32_t>(a / power);
    // Rounding in the division and the subtractions can push a quotient just outside 0 to 9, which
    // would not be a digit character.
    if (digit > 9) digit = 9;
    if (digit < 0) digit = 0;
    a -= digit * power;
    buffer[n++] = static_cast<Ch>('0' + digit);
  }
  if (p > 0) {
    buffer[n++] = '.';
    // Scales the fraction up to p integer digits, which are then taken off from the highest power
    // down: 0.25 with p of 2 is handled as 25.
    double f = a * kPowersOfTen[p];
    const int32_t firstFraction = n;
    for (int32_t k = p - 1; k >= 0; --k) {
      int32_t digit = static_cast<int32_t>(f / kPowersOfTen[k]);
      if (digit > 9) digit = 9;
      if (digit < 0) digit = 0;
      f -= digit * kPowersOfTen[k];
      buffer[n++] = static_cast<Ch>('0' + digit);
    }
    // Drops trailing zeros but keeps one digit after the point: with p of 6, 2.5 gives 2.5 and 2
    // gives 2.0.
    if (!keep)
      while (n > firstFraction + 1 && buffer[n - 1] == '0') --n;
  }
  buffer[n] = 0;
  return n;
}

// --- case --------------------------------------------------------------------------

char UpperOf(char c) {
  // The ranges compare unsigned values, as a plain char may be negative above 0x7F. Apart from a
  // to z they cover accented Latin-1 letters, whose capitals lie 32 lower; 0xF0, 0xF7, 0xFE and
  // 0xFF stay as they are.
  const unsigned char u = static_cast<unsigned char>(c);
  if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xEF) || (u >= 0xF1 && u <= 0xF6) || (u >= 0xF8 && u <= 0xFD))
    return static_cast<char>(u - 32);
  return c;
}

// Depends on the C locale in force, unlike the narrow version.
char16_t UpperOf(char16_t c) { return static_cast<char16_t>(std::towupper(static_cast<wint_t>(c))); }

// --- arguments ------------------------------------------------------------------------

struct VaArgs {
  // Each call moves the list on by one argument of exactly that type, so FormatLoop must ask in
  // the order of the directives and with the type the caller passed.
  va_list list;
  int Int() { return va_arg(list, int); }
  long Long() { return va_arg(list, long); }
  long long LongLong() { return va_arg(list, long long); }
  double Double() { return va_arg(list, double); }
  const void* Pointer() { return va_arg(list, const void*); }
};

// The values of a vector or matrix: only doubles are asked for.
struct ArrayArgs {
  const double* values;
  int count;
  int next = 0;
  int Int() { return 0; }
  long Long() { return 0; }
  long long LongLong() { return 0; }
  double Double() { return next < count ? values[next++] : 0.0; }
  const void* Pointer() { return nullptr; }
};

template <typename Ch>
struct Sink {
  Ch* buffer;
  size_t size;
  size_t pos = 0;
  void Put(Ch c) {
    // Characters that do not fit are dropped but still counted, and the last place is kept for the
    // terminator. A null buffer thus just measures the text.
    if (buffer && pos + 1 < size) buffer[pos] = c;
    ++pos;
  }
  void Put(const Ch* text, int32_t n) {
    for (int32_t i = 0; i < n; ++i) Put(text[i]);
  }
  void Fill(Ch c, int32_t n) {
    for (int32_t i = 0; i < n; ++i) Put(c);
  }
};

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int32_t width = 0;
  // -1 means no precision was given, which differs from 0: each conversion then applies its own
  // default.
  int32_t precision = -1;
  int lengthL = 0;  // 0, 1 (l) or 2 (ll)
};

// Declared early because FormatLoop and FormatValues call each other. The built formats hold only
// f and g directives, so the nesting stops at one level.
template <typename Ch, typename Args>
int32_t FormatLoop(Ch* buffer, size_t size, const Ch* format, Args& args);

template <typename Ch>
int32_t StrLen(const Ch* s) {
  int32_t n = 0;
  while (s[n]) ++n;
  return n;
}

// A vector or matrix: n values (floats widened, or doubles) formatted by a
// built format of n directives.
template <typename Ch>
int32_t FormatValues(const void* data, bool doubles, int rows, int columns, const Spec& spec, Ch* out) {
  // Room for the largest case, a 4 by 4 matrix.
  double values[16];
  const int n = rows * columns;
  for (int r = 0, k = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c, ++k) {
      // The source is stored column by column and printed row by row: with 2 rows, row 0 column 1
      // is element 2.
      const int index = c * rows + r;
      values[k] = !data ? 0.0
                        : doubles ? static_cast<const double*>(data)[index]
                                  : static_cast<double>(static_cast<const float*>(data)[index]);
    }
  }
  Ch built[kFmtBuiltFormat];
  int32_t len = 0;
  const int32_t precision = spec.precision >= 0 ? spec.precision : (doubles ? 8 : 6);
  for (int k = 0; k < n; ++k) {
    Ch width[8], prec[8];
    const int32_t w = WriteDigits<Ch>(static_cast<uint8_t>(spec.width), false, width, sizeof(width) / sizeof(Ch), 10);
    const int32_t pl = WriteDigits<Ch>(static_cast<uint8_t>(precision), false, prec, sizeof(prec) / sizeof(Ch), 10);
    if (len + 1 + w + 1 + pl + 2 >= kFmtBuiltFormat) break;
    if (k > 0) built[len++] = ' ';
    // %8.2v3f builds "%8.2f %8.2f %8.2f". Without a width the digit 0 is written, which FormatLoop
    // reads as the zero flag; as the width stays 0, nothing is padded. Other flags are not passed
    // on.
    built[len++] = '%';
    for (int32_t i = 0; i < w; ++i) built[len++] = width[i];
    built[len++] = '.';
    for (int32_t i = 0; i < pl; ++i) built[len++] = prec[i];
    built[len++] = doubles ? 'g' : 'f';
  }
  built[len] = 0;
  ArrayArgs array{values, n};
  const int32_t total = FormatLoop<Ch>(out, kFmtScratch, built, array);
  // FormatLoop may return more than it stored, and the caller copies this many characters out of
  // its scratch array.
  return total < kFmtScratch - 1 ? total : kFmtScratch - 1;
}

template <typename Ch, typename Args>
int32_t FormatLoop(Ch* buffer, size_t size, const Ch* format, Args& args) {
  Sink<Ch> sink{buffer, size};
  if (!format || !format[0]) {
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  const Ch* f = format;
  while (*f) {
    if (*f != '%') {
      sink.Put(*f++);
      continue;
    }
    ++f;
    Spec spec;
    // Flags may come in any order and repeat; an apostrophe is accepted without effect.
    for (;; ++f) {
      if (*f == '-') spec.left = true;
      else if (*f == '+') spec.plus = true;
      else if (*f == ' ') spec.space = true;
      else if (*f == '#') spec.alt = true;
      else if (*f == '0') spec.zero = true;
      else if (*f == '\'') continue;
      else break;
    }
    if (*f == '*') {
      // Held in 64 bits so that even the lowest int can be negated. A negative width means left
      // alignment.
      int64_t w = args.Int();
      if (w < 0) {
        spec.left = true;
        w = -w;
      }
      spec.width = ClampWidth(w);
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') spec.width = ClampWidth(int64_t{spec.width} * 10 + (*f++ - '0'));
    }
    if (*f == '.') {
      ++f;
      // A point with no digits after it means precision 0.
      spec.precision = 0;
      if (*f == '*') {
        const int p = args.Int();
        // A negative precision from an argument counts as none given.
        spec.precision = p < 0 ? -1 : ClampWidth(p);
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') spec.precision = ClampWidth(int64_t{spec.precision} * 10 + (*f++ - '0'));
      }
    }
    if (*f == 'h') {
      // Short arguments arrive promoted to int, so the h changes nothing in how the value is read.
      ++f;
    } else if (*f == 'l') {
      ++f;
      spec.lengthL = 1;
      if (*f == 'l') {
        ++f;
        spec.lengthL = 2;
      }
    }
    const Ch conv = *f;
    if (conv == 0) break;  // a format ending in '%' writes nothing for it
    ++f;

    Ch text[kFmtScratch];
    int32_t textLen = 0;
    int32_t prefixLen = 0;   // sign or 0x at the front of text
    int32_t zeros = 0;       // between prefix and the rest
    Ch fillChar = spec.zero ? Ch('0') : Ch(' ');
    Ch floatSign = 0;        // written before any fill
    bool pad = true;

    switch (conv) {
      case 'd': case 'i': case 'D': case 'u': case 'U': case 'o': case 'O': case 'x': case 'X': case 'p': {
        uint64_t magnitude = 0;
        bool negative = false;
        uint32_t radix = 10;
        bool isSigned = conv == 'd' || conv == 'i' || conv == 'D';
        int lengthL = (conv == 'D' || conv == 'U' || conv == 'O') ? 1 : spec.lengthL;
        if (conv == 'p') {
          magnitude = reinterpret_cast<uintptr_t>(args.Pointer());
          radix = 16;
        } else if (isSigned) {
          // The value is fetched with the width its length letters name; a wrong type would put
          // the later arguments out of step.
          const int64_t v = lengthL == 2 ? args.LongLong() : lengthL == 1 ? args.Long() : args.Int();
          negative = v < 0;
          magnitude = MagnitudeOf(v);
        } else {
          // The cast through the unsigned type of the same width stops sign extension: -1 read as
          // an int becomes 4294967295, not a 64-bit value.
          magnitude = lengthL == 2   ? static_cast<uint64_t>(args.LongLong())
                      : lengthL == 1 ? static_cast<uint64_t>(static_cast<unsigned long>(args.Long()))
                                     : static_cast<uint64_t>(static_cast<unsigned>(args.Int()));
          if (conv == 'x' || conv == 'X') radix = 16;
        }
        if (isSigned) {
          if (negative) text[prefixLen++] = '-';
          else if (spec.plus) text[prefixLen++] = '+';
          else if (spec.space) text[prefixLen++] = ' ';
        } else if ((conv == 'x' || conv == 'X') && spec.alt && magnitude != 0) {
          text[prefixLen++] = '0';
          text[prefixLen++] = conv == 'X' ? 'X' : 'x';
        }
        Ch digits[kFmtDigits + 2];
        int32_t digitCount = 0;
        if (conv == 'p') {
          // Pointers are padded to 8 hex digits, or 16 above 32 bits: 0x1234 gives 00001234.
          const int32_t want = magnitude > 0xFFFFFFFFull ? 16 : 8;
          digitCount = WriteDigits<Ch>(magnitude, false, digits, sizeof(digits) / sizeof(Ch), 16);
          zeros = want - digitCount;
        } else if (!(spec.precision == 0 && magnitude == 0)) {
          digitCount = WriteDigits<Ch>(magnitude, false, digits, sizeof(digits) / sizeof(Ch), radix);
        }
        if ((conv == 'o' || conv == 'O') && spec.alt && (digitCount == 0 || digits[0] != '0')) zeros = 1;
        // For integers the precision is the least number of digits: %.5d of 42 needs 3 zeros and
        // gives 00042.
        if (spec.precision > digitCount) zeros = spec.precision - digitCount > zeros ? spec.precision - digitCount : zeros;
        if (conv == 'X' || conv == 'p')
          for (int32_t i = 0; i < digitCount; ++i) digits[i] = UpperOf(digits[i]);
        // Zero padding is counted as leading zeros, not as fill, so that it lands after the sign:
        // %06d of -42 gives 6 - 1 - 2 = 3 zeros and -00042. Left alignment overrides it.
        if (spec.zero && !spec.left && conv != 'p') {
          const int32_t fillTo = spec.width - prefixLen - digitCount;
          if (fillTo > zeros) zeros = fillTo;
        }
        // Keeps prefix, zeros and digits within 255 characters together; a larger width is made up
        // with spaces.
        if (zeros > kFmtScratch - prefixLen - digitCount - 1) zeros = kFmtScratch - prefixLen - digitCount - 1;
        textLen = prefixLen;
        for (int32_t i = 0; i < digitCount; ++i) text[textLen++] = digits[i];
        fillChar = ' ';
        break;
      }
      case 'c': {
        text[0] = static_cast<Ch>(args.Int());
        textLen = 1;
        break;
      }
      case 's': {
        const Ch* s = static_cast<const Ch*>(args.Pointer());
        if (s) {
          // Long strings go out directly, not through the scratch area.
          int32_t n = 0;
          while (s[n] && (spec.precision < 0 || n < spec.precision)) ++n;
          const int32_t fill = spec.width > n ? spec.width - n : 0;
          if (!spec.left) sink.Fill(fillChar, fill);
          sink.Put(s, n);
          if (spec.left) sink.Fill(Ch(' '), fill);
          // Goes on to the next part of the format, since the string and its padding are already
          // out.
          continue;
        }
        // A null string prints as an empty one, still padded to the width.
        textLen = 0;
        break;
      }
      case 'f': case 'F': case 'g': case 'G': {
        const double v = args.Double();
        const bool isG = conv == 'g' || conv == 'G';
        const int32_t precision = spec.precision >= 0 ? spec.precision : (isG ? 8 : 6);
        // Trailing zeros stay only for f with a stated precision: 2.5 gives 2.500 for %.3f but 2.5
        // for %f. For g the precision also counts decimals, not significant digits.
        const bool keep = !isG && spec.precision >= 0;
        textLen = DoubleToText<Ch>(v, text, kFmtScratch, precision, keep);
        int32_t skip = 0;
        if (textLen > 0 && text[0] == '-') skip = 1;
        // Zero and NaN get no sign, even with the plus or space flag.
        if (std::isnan(v) || v == 0) {
        } else if (v < 0) {
          floatSign = '-';
        } else if (spec.plus) {
          floatSign = '+';
        } else if (spec.space) {
          floatSign = ' ';
        }
        // The minus is taken out of the text and written before the fill, so %08.2f of -3.5 gives
        // -0003.50 and not 000-3.50.
        if (skip) {
          for (int32_t i = 1; i < textLen; ++i) text[i - 1] = text[i];
          --textLen;
        }
        if (conv == 'F' || conv == 'G')
          for (int32_t i = 0; i < textLen; ++i) text[i] = UpperOf(text[i]);
        break;
      }
      case 'v': case 'm': {
        int rows = 1, columns = 0;
        // The size follows the letter, then the element type: v3f is three floats, m34d is 3 rows
        // by 4 columns of doubles.
        if (conv == 'v' && *f >= '2' && *f <= '4') {
          columns = *f++ - '0';
        } else if (conv == 'm' && f[0] >= '2' && f[0] <= '4' && f[1] >= '2' && f[1] <= '4') {
          rows = f[0] - '0';
          columns = f[1] - '0';
          f += 2;
        }
        if (columns == 0 || (*f != 'f' && *f != 'd')) {
          // Without a valid size and type only the letter is printed, no argument is taken, and
          // the characters after it count as plain text.
          sink.Put(conv);
          continue;
        }
        const bool doubles = *f++ == 'd';
        const void* data = args.Pointer();
        textLen = FormatValues<Ch>(data, doubles, rows, columns, spec, text);
        // The width was already applied to each value, so the group as a whole gets no padding.
        pad = false;
        break;
      }
      case '%': {
        text[0] = '%';
        textLen = 1;
        fillChar = ' ';
        break;
      }
      default: {
        // An unknown conversion prints its letter and takes no argument.
        sink.Put(conv);
        continue;
      }
    }

    if (floatSign) sink.Put(floatSign);
    // What is left of the width after sign, zeros and text: %6d of -42 leaves 3 spaces. It goes
    // out before the prefix, or at the end when left aligned.
    int32_t fill = pad ? spec.width - textLen - zeros - (floatSign ? 1 : 0) : 0;
    if (fill < 0) fill = 0;
    if (!spec.left) sink.Fill(fillChar, fill);
    sink.Put(text, prefixLen);
    sink.Fill(Ch('0'), zeros);
    sink.Put(text + prefixLen, textLen - prefixLen);
    if (spec.left) sink.Fill(Ch(' '), fill);
  }
  // Ends the text at the last place when it was cut: abcdef in a buffer of 4 leaves abc and
  // returns 6.
  if (buffer && size > 0) buffer[sink.pos < size ? sink.pos : size - 1] = 0;
  return static_cast<int32_t>(sink.pos);
}

template <typename Ch>
int32_t VFormat(Ch* buffer, size_t size, const Ch* format, va_list list) {
  VaArgs args;
  // Works on a copy, so the caller's list is not moved on and the caller still has to end it.
  va_copy(args.list, list);
  const int32_t n = FormatLoop<Ch>(buffer, size, format, args);
  va_end(args.list);
  return n;
}

}  // namespace

int32_t PlyxVFormat(char* buffer, size_t size, const char* format, va_list args) {
  return VFormat<char>(buffer, size, format, args);
}

int32_t PlyxFormat(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t n = VFormat<char>(buffer, size, format, args);
  va_end(args);
  return n;
}

int32_t PlyxVFormatW(char16_t* buffer, size_t size, const char16_t* format, va_list args) {
  return VFormat<char16_t>(buffer, size, format, args);
}

int32_t PlyxFormatW(char16_t* buffer, size_t size, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t n = VFormat<char16_t>(buffer, size, format, args);
  va_end(args);
  return n;
}

int32_t PlyxDoubleToText(double value, char* buffer, size_t size, int32_t precision, bool keep) {
  return DoubleToText<char>(value, buffer, size, precision, keep);
}
int32_t PlyxDoubleToTextW(double value, char16_t* buffer, size_t size, int32_t precision, bool keep) {
  return DoubleToText<char16_t>(value, buffer, size, precision, keep);
}

// The value is widened to 64 bits before its magnitude is taken, so the lowest int32_t converts
// too. Negative values print as a minus and the magnitude in any radix: -255 in radix 16 gives
// -ff.
int32_t PlyxIntToText(int32_t v, char* b, size_t s, uint32_t r) { return WriteDigits<char>(MagnitudeOf(v), v < 0, b, s, r); }
int32_t PlyxIntToTextW(int32_t v, char16_t* b, size_t s, uint32_t r) { return WriteDigits<char16_t>(MagnitudeOf(v), v < 0, b, s, r); }
int32_t PlyxUIntToText(uint32_t v, char* b, size_t s, uint32_t r) { return WriteDigits<char>(v, false, b, s, r); }
int32_t PlyxUIntToTextW(uint32_t v, char16_t* b, size_t s, uint32_t r) { return WriteDigits<char16_t>(v, false, b, s, r); }
int32_t PlyxInt64ToText(int64_t v, char* b, size_t s, uint32_t r) { return WriteDigits<char>(MagnitudeOf(v), v < 0, b, s, r); }
int32_t PlyxInt64ToTextW(int64_t v, char16_t* b, size_t s, uint32_t r) { return WriteDigits<char16_t>(MagnitudeOf(v), v < 0, b, s, r); }
int32_t PlyxUInt64ToText(uint64_t v, char* b, size_t s, uint32_t r) { return WriteDigits<char>(v, false, b, s, r); }
int32_t PlyxUInt64ToTextW(uint64_t v, char16_t* b, size_t s, uint32_t r) { return WriteDigits<char16_t>(v, false, b, s, r); }
// Only the low byte counts: 0x1FF prints as 255 in radix 10.
int32_t PlyxByteToText(uint32_t v, char* b, size_t s, uint32_t r) { return WriteDigits<char>(v & 0xFFu, false, b, s, r); }
int32_t PlyxByteToTextW(uint32_t v, char16_t* b, size_t s, uint32_t r) { return WriteDigits<char16_t>(v & 0xFFu, false, b, s, r); }

}  // namespace plyx
