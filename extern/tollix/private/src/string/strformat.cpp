// The library's printf. It measures its output exactly, cuts every piece at
// the end of the buffer, prints floats in fixed-point only and knows the
// vector, quaternion and matrix conversions. No allocation, no shared state.
#include <climits>
#include <cstdarg>

#include "tollix/string/str.h"

namespace Tollix::Str {
namespace {

// The smallest radix used here is 8, where a 64-bit value takes 22 digits, so nothing is cut.
constexpr uint32_t kIntScratch = 64;
// A single float needs at most 132 places: sign, 65 integer digits, point, 64 fraction digits and
// terminator. The joined elements of a vector or matrix are cut at 255 characters.
constexpr uint32_t kTextScratch = 256;
constexpr uint32_t kElementFormatMax = 128;  // 127 characters and the terminator

// va_list cannot be passed on portably by value and then read again, so the
// helpers share it through this wrapper.
struct Args {
  va_list ap;
};

// length counts the characters asked for, stored or not, so it is both the next position and the
// final result.
template <class T>
struct Writer {
  T* buffer;
  uint32_t size;
  uint64_t length = 0;

  void Put(T c) {
    // The last place is kept for the terminator: with size 4 only positions 0 to 2 are stored.
    // Size 0 stores nothing, so buffer may then be null.
    if (length + 1 < size) buffer[length] = c;
    ++length;
  }
  void Fill(T c, int64_t count) {
    // A negative count writes nothing, so callers can pass width minus length without checking it.
    for (; count > 0; --count) Put(c);
  }
  void Text(const T* text, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Put(text[i]);
  }
};

enum class Length { Int, Long, LongLong };

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  int precision = -1;  // -1: none given
  Length length = Length::Int;
};

template <class T>
uint32_t Len(const T* text) {
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Plain text padded with spaces to the width.
template <class T>
void PutPadded(Writer<T>& out, const Spec& spec, const T* text, uint32_t count) {
  const int64_t pad = int64_t{spec.width} - count;
  if (!spec.left) out.Fill(' ', pad);
  // Exactly count characters are read, so %c can pass one character without a terminator and a
  // null %s can pass a count of 0.
  out.Text(text, count);
  if (spec.left) out.Fill(' ', pad);
}

template <class T>
void PutInteger(Writer<T>& out, const Spec& spec, T conversion, Args& args) {
  T scratch[kIntScratch];
  uint32_t radix = 10;
  if (conversion == 'o') radix = 8;
  if (conversion == 'x' || conversion == 'X' || conversion == 'p') radix = 16;

  bool isZero = false;
  if (conversion == 'p') {
    const uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(args.ap, void*));
    isZero = v == 0;
    U64ToString(uint64_t{v}, scratch, kIntScratch, radix);
  } else if (conversion == 'd') {
    // The type read must match what the caller pushed, since a wrong size would shift the
    // arguments that follow.
    int64_t v;
    if (spec.length == Length::LongLong) {
      v = va_arg(args.ap, long long);
    } else if (spec.length == Length::Long) {
      v = va_arg(args.ap, long);
    } else {
      v = va_arg(args.ap, int);
    }
    isZero = v == 0;
    S64ToString(v, scratch, kIntScratch, radix);
  } else {
    uint64_t v;
    if (spec.length == Length::LongLong) {
      v = va_arg(args.ap, unsigned long long);
    } else if (spec.length == Length::Long) {
      v = va_arg(args.ap, unsigned long);
    } else {
      v = va_arg(args.ap, unsigned int);
    }
    isZero = v == 0;
    U64ToString(v, scratch, kIntScratch, radix);
  }
  // The conversion produces lower case digits, so these two are raised in place.
  if (conversion == 'X' || conversion == 'p') ToUpper(scratch, scratch);

  T prefix[2];
  uint32_t prefixLength = 0;
  const T* digits = scratch;
  // The minus moves to the prefix so that zeros can go between it and the digits: %05d of -42 has
  // prefix "-", two digits and two zeros, giving "-0042".
  if (digits[0] == '-') {
    prefix[prefixLength++] = '-';
    ++digits;
  } else if (conversion == 'd' && (spec.plus || spec.space)) {
    prefix[prefixLength++] = spec.plus ? '+' : ' ';
  } else if ((conversion == 'x' || conversion == 'X') && spec.alternate && !isZero) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = conversion;
  }
  uint32_t digitCount = Len(digits);

  int64_t precision = spec.precision < 0 ? 1 : spec.precision;
  // A pointer always shows every digit of the address (16 on this target).
  if (conversion == 'p') precision = 2 * sizeof(void*);
  // An explicit precision of 0 prints the value 0 as no digits at all, leaving only prefix and
  // padding.
  if (spec.precision == 0 && isZero && conversion != 'p') digitCount = 0;
  // The alternate octal form gets its leading 0 by raising the precision: 8 is "10", so the
  // precision becomes 3 and "010" comes out. A zero emptied by the step above gets its single 0
  // back this way.
  if (conversion == 'o' && spec.alternate && (digitCount == 0 || digits[0] != '0') && precision <= digitCount) {
    precision = digitCount + 1;
  }
  int64_t zeros = precision - digitCount;
  if (zeros < 0) zeros = 0;
  int64_t total = prefixLength + zeros + digitCount;
  // The 0 flag turns the missing width into zeros after the prefix, also when a precision is
  // given: %08.3d of 5 prints 00000005. Left alignment overrides it.
  if (spec.zero && !spec.left && total < spec.width) {
    zeros += spec.width - total;
    total = spec.width;
  }
  const int64_t pad = int64_t{spec.width} - total;
  if (!spec.left) out.Fill(' ', pad);
  out.Text(prefix, prefixLength);
  out.Fill('0', zeros);
  out.Text(digits, digitCount);
  if (spec.left) out.Fill(' ', pad);
}

template <class T>
void PutFloat(Writer<T>& out, const Spec& spec, T conversion, Args& args) {
  const double value = va_arg(args.ap, double);
  uint32_t precision;
  bool keepZeros;
  if (conversion == 'f' || conversion == 'F') {
    // Trailing zeros stay only if a precision was written: 1.5 prints as 1.5 with %f and as 1.500
    // with %.3f.
    keepZeros = spec.precision >= 0;
    precision = keepZeros ? static_cast<uint32_t>(spec.precision) : 6;
  } else {
    keepZeros = false;
    precision = spec.precision >= 0 ? static_cast<uint32_t>(spec.precision) : 8;
  }
  T scratch[kTextScratch];
  scratch[0] = 0;
  F64ToString(value, scratch, kTextScratch, precision, keepZeros);
  // The formatter writes the sign itself.
  const T* text = scratch[0] == '-' ? scratch + 1 : scratch;
  const uint32_t count = Len(text);

  T sign = 0;
  // The sign comes from the value, not the text. Zero and NaN fail these comparisons and get none,
  // even with the + flag.
  if (value < 0) {
    sign = '-';
  } else if (value > 0 && spec.plus) {
    sign = '+';
  } else if (value > 0 && spec.space) {
    sign = ' ';
  }
  const int64_t pad = int64_t{spec.width} - count - (sign != 0 ? 1 : 0);
  // Spaces go before the sign but zeros after it: %08.2f of -1.5 prints the minus, three zeros and
  // 1.50, giving "-0001.50".
  if (!spec.left && !spec.zero) out.Fill(' ', pad);
  if (sign != 0) out.Put(sign);
  if (!spec.left && spec.zero) out.Fill('0', pad);
  out.Text(text, count);
  if (spec.left) out.Fill(' ', pad);
}

// Appends decimal digits of a small value to the element format.
template <class T>
void AppendNumber(T* format, uint32_t& n, uint32_t value) {
  // Holds three digits and the terminator, which is enough because the caller reduces width and
  // precision to a byte.
  T digits[4];
  U32ToString(value, digits, 4, 10);
  for (uint32_t i = 0; digits[i] != 0; ++i) {
    if (n < kElementFormatMax - 1) format[n++] = digits[i];
  }
}

template <class T>
void AppendChar(T* format, uint32_t& n, T c) {
  if (n < kElementFormatMax - 1) format[n++] = c;
}

template <class T>
int FormatElements(T* scratch, const T* format, const double* e, uint32_t count) {
  // A variadic call needs its arguments spelled out, so each possible element count has its own
  // case. The format holds only f and g conversions, so the nested Printf goes no deeper than
  // PutFloat.
  switch (count) {
    case 2: return Printf(scratch, kTextScratch, format, e[0], e[1]);
    case 3: return Printf(scratch, kTextScratch, format, e[0], e[1], e[2]);
    case 4: return Printf(scratch, kTextScratch, format, e[0], e[1], e[2], e[3]);
    case 9: return Printf(scratch, kTextScratch, format, e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8]);
    case 12:
      return Printf(scratch, kTextScratch, format, e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10],
                    e[11]);
    case 16:
      return Printf(scratch, kTextScratch, format, e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10],
                    e[11], e[12], e[13], e[14], e[15]);
    default: return 0;
  }
}

// %v2f .. %v4d, %qf, %qd, %m22f .. %m44d. A malformed one produces nothing
// and takes no argument.
template <class T>
void PutVector(Writer<T>& out, const Spec& spec, T conversion, const T*& p, Args& args) {
  uint32_t rows = 1;
  uint32_t cols = 4;
  if (conversion == 'v') {
    if (*p < '2' || *p > '4') {
      // Steps over the wrong character, but not over the terminator, which the main loop still has
      // to see.
      if (*p != 0) ++p;
      return;
    }
    cols = static_cast<uint32_t>(*p++ - '0');
  } else if (conversion == 'm') {
    if (p[0] == 0 || p[1] == 0) {
      if (*p != 0) ++p;
      return;
    }
    const T r = p[0];
    const T c = p[1];
    p += 2;
    if (!((r == '2' && c == '2') || (r == '3' && c == '3') || (r == '3' && c == '4') || (r == '4' && c == '4'))) return;
    // m34 is 4 rows of 3; the square ones are what they say.
    rows = r == '3' && c == '4' ? 4 : static_cast<uint32_t>(r - '0');
    cols = static_cast<uint32_t>(r - '0');
  }
  const T type = *p;
  // p stays on the unknown character, so the main loop treats it as ordinary input: %v3x prints
  // just "x".
  if (type != 'f' && type != 'd') return;
  ++p;

  const uint32_t count = rows * cols;
  double stored[16];
  if (type == 'f') {
    const float* src = va_arg(args.ap, const float*);
    // Floats are widened to match the double arguments of the nested Printf. A null pointer prints
    // as zeros.
    for (uint32_t i = 0; i < count; ++i) stored[i] = src ? src[i] : 0.0;
  } else {
    const double* src = va_arg(args.ap, const double*);
    for (uint32_t i = 0; i < count; ++i) stored[i] = src ? src[i] : 0.0;
  }
  // Matrices print column by column.
  double elements[16];
  uint32_t k = 0;
  if (conversion == 'm') {
    for (uint32_t c = 0; c < cols; ++c) {
      // The source is stored row by row, so a 2 by 2 matrix 1 2 3 4 prints as 1 3 2 4.
      for (uint32_t r = 0; r < rows; ++r) elements[k++] = stored[r * cols + c];
    }
  } else {
    for (; k < count; ++k) elements[k] = stored[k];
  }

  // Only the low byte is used, so a width of 300 acts as 44; this also keeps both numbers within
  // three digits for AppendNumber.
  const uint32_t width = static_cast<uint8_t>(spec.width);
  const uint32_t precision = static_cast<uint8_t>(spec.precision >= 0 ? spec.precision : (type == 'f' ? 6 : 8));
  T format[kElementFormatMax];
  uint32_t n = 0;
  // Builds one conversion per element: %8.2v3f becomes "%8.2f %8.2f %8.2f". Without a width the 0
  // written here is read as a flag and changes nothing. Flags of the outer specification are not
  // passed on.
  for (uint32_t i = 0; i < count; ++i) {
    if (i != 0) AppendChar<T>(format, n, ' ');
    AppendChar<T>(format, n, '%');
    AppendNumber(format, n, width);
    AppendChar<T>(format, n, '.');
    AppendNumber(format, n, precision);
    AppendChar<T>(format, n, type == 'f' ? 'f' : 'g');
  }
  format[n] = 0;

  T scratch[kTextScratch];
  scratch[0] = 0;
  FormatElements(scratch, format, elements, count);
  PutPadded(out, spec, scratch, Len(scratch));
}

template <class T>
int VPrintfT(T* buffer, uint32_t size, const T* format, va_list list) {
  if (format == nullptr) return 0;
  // A null buffer or a size of 0 turns the call into pure measuring.
  Writer<T> out{size == 0 ? nullptr : buffer, buffer == nullptr ? 0u : size};
  Args args;
  // Reads from a copy, so the caller's list keeps its position. The copy must be ended, so nothing
  // may return between here and va_end.
  va_copy(args.ap, list);

  const T* p = format;
  while (*p != 0) {
    if (*p != '%') {
      // Ordinary text is passed on in one run up to the next '%'. The search starts at p + 1
      // because *p is already known to be neither '%' nor the terminator.
      const T* next = Find(p + 1, T('%'));
      const T* end = next != nullptr ? next : p + 1 + Len(p + 1);
      out.Text(p, static_cast<uint32_t>(end - p));
      p = end;
      continue;
    }
    ++p;
    Spec spec;
    // Flags may come in any order and repeat; an apostrophe is accepted without effect.
    for (;; ++p) {
      if (*p == '-') {
        spec.left = true;
      } else if (*p == '+') {
        spec.plus = true;
      } else if (*p == ' ') {
        spec.space = true;
      } else if (*p == '#') {
        spec.alternate = true;
      } else if (*p == '0') {
        spec.zero = true;
      } else if (*p != '\'') {
        break;
      }
    }
    if (*p == '*') {
      const int w = va_arg(args.ap, int);
      if (w < 0) {
        spec.left = true;
        // A negative width means left alignment with its magnitude. INT_MIN has no positive
        // counterpart, so it becomes INT_MAX.
        spec.width = w == INT_MIN ? INT_MAX : -w;
      } else {
        spec.width = w;
      }
      ++p;
    } else {
      // Stops at INT_MAX instead of overflowing, and further digits leave it there.
      for (; *p >= '0' && *p <= '9'; ++p) spec.width = spec.width < INT_MAX / 10 ? spec.width * 10 + (*p - '0') : INT_MAX;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        const int pr = va_arg(args.ap, int);
        // A negative precision argument counts as none given, so the defaults of the conversion
        // apply.
        spec.precision = pr < 0 ? -1 : pr;
        ++p;
      } else {
        // A point without digits means precision 0.
        spec.precision = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
          spec.precision = spec.precision < INT_MAX / 10 ? spec.precision * 10 + (*p - '0') : INT_MAX;
        }
      }
    }
    // Consumed without effect: short arguments arrive promoted to int and are read as such.
    if (*p == 'h') {
      ++p;
    } else if (*p == 'l') {
      ++p;
      spec.length = Length::Long;
      if (*p == 'l') {
        ++p;
        spec.length = Length::LongLong;
      }
    }
    if (*p == 0) break;  // an incomplete specification prints nothing
    T conversion = *p++;
    // These are older spellings of ld, lo and lu.
    if (conversion == 'D' || conversion == 'O' || conversion == 'U') {
      conversion = static_cast<T>(conversion - 'A' + 'a');
      spec.length = Length::Long;
    }
    if (conversion == 'i') conversion = 'd';

    switch (conversion) {
      case 'd':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'p':
        PutInteger(out, spec, conversion, args);
        break;
      case 'c': {
        const T c = static_cast<T>(va_arg(args.ap, int));
        PutPadded(out, spec, &c, 1);
        break;
      }
      case 's': {
        const T* s = va_arg(args.ap, const T*);
        uint32_t count = 0;
        if (s != nullptr) {
          // The limit is tested before the character, so %.3s reads at most three and the text
          // then needs no terminator.
          if (spec.precision >= 0) {
            while (count < static_cast<uint32_t>(spec.precision) && s[count] != 0) ++count;
          } else {
            count = Len(s);
          }
        }
        PutPadded(out, spec, s, count);
        break;
      }
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        PutFloat(out, spec, conversion, args);
        break;
      case 'v':
      case 'q':
      case 'm':
        PutVector(out, spec, conversion, p, args);
        break;
      case '%': {
        const T percent = '%';
        PutPadded(out, spec, &percent, 1);
        break;
      }
      default:
        out.Put(conversion);  // unknown: the character itself, width ignored
        break;
    }
  }
  va_end(args.ap);
  // Closes the text at its end or, if it was cut, in the last place: ten characters in a buffer of
  // 4 put the 0 at position 3.
  if (out.size != 0) out.buffer[out.length < out.size - 1 ? out.length : out.size - 1] = 0;
  // Returns the full length even when the text was cut, so a result of at least size tells the
  // caller that it did not fit.
  return out.length > INT_MAX ? INT_MAX : static_cast<int>(out.length);
}

}  // namespace

int VPrintf(Char* buffer, uint32_t size, const Char* format, va_list args) {
  return VPrintfT(buffer, size, format, args);
}
int VPrintf(WChar* buffer, uint32_t size, const WChar* format, va_list args) {
  return VPrintfT(buffer, size, format, args);
}

int Printf(Char* buffer, uint32_t size, const Char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = VPrintfT(buffer, size, format, args);
  va_end(args);
  return n;
}

int Printf(WChar* buffer, uint32_t size, const WChar* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = VPrintfT(buffer, size, format, args);
  va_end(args);
  return n;
}

}  // namespace Tollix::Str
