// The engine's formatter. The C run time cannot take UTF-16 arguments, so
// the format is walked here: text and characters are written directly, and
// each numeric conversion is handed to snprintf one at a time.
#include "kernel/platform/format.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Receives the output of one format call. Characters beyond the limit are counted but not stored,
// so the callers learn from length alone whether the text fitted. No terminator is written here;
// FormatWhole and FormatCut add it.
template <class T>
struct Sink {
  T* buffer;
  uint64_t limit;  // characters that may be stored, terminator excluded
  uint64_t length = 0;

  void Put(T c) {
    if (length < limit) buffer[length] = c;
    ++length;
  }
};

// The step through unsigned char keeps bytes above 127 from being sign-extended in a UTF-16 sink:
// byte 0xE9 becomes 0x00E9, not 0xFFE9.
template <class T>
void PutNarrow(Sink<T>& out, const char* text, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) out.Put(static_cast<T>(static_cast<unsigned char>(text[i])));
}

// A narrow sink can hold only units below 256; any other becomes '?'. Each unit is handled alone,
// so a surrogate pair gives two question marks.
template <class T>
void PutWide(Sink<T>& out, const char16_t* text, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    if constexpr (sizeof(T) == 1)
      out.Put(text[i] < 256 ? static_cast<T>(text[i]) : '?');
    else
      out.Put(static_cast<T>(text[i]));
  }
}

template <class T>
void PutPadding(Sink<T>& out, int count) {
  for (int i = 0; i < count; ++i) out.Put(' ');
}

enum class Length { None, Char, Short, Long, LongLong, Size, Max, LongDouble };

// One parsed conversion. A width or precision of -1 means that none was given, which differs from
// 0. At most seven flags are stored, so the zeroed eighth element always ends the string that
// BuildSpec inserts.
struct Spec {
  char flags[8] = {};
  int flagCount = 0;
  bool left = false;
  int width = -1;
  int precision = -1;
  Length length = Length::None;
};

// Leaves p on the first character that is not a digit. Without digits the result is 0, so "%.f"
// means precision 0. A number too large for int sticks at INT_MAX instead of overflowing.
template <class T>
int ReadNumber(const T*& p) {
  int n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) n = n < INT_MAX / 10 ? n * 10 + static_cast<int>(*p - '0') : INT_MAX;
  return n;
}

// Builds "%<flags><width>.<precision><length><conversion>" for snprintf.
void BuildSpec(char* out, size_t size, const Spec& spec, const char* length, char conversion) {
  char width[16] = "";
  char precision[16] = "";
  // Parts that were not given stay empty strings. "%-8.3d" is rebuilt as "%-8.3lld", since
  // integers arrive here widened to long long.
  if (spec.width >= 0) std::snprintf(width, sizeof(width), "%d", spec.width);
  if (spec.precision >= 0) std::snprintf(precision, sizeof(precision), ".%d", spec.precision);
  std::snprintf(out, size, "%%%s%s%s%s%c", spec.flags, width, precision, length, conversion);
}

// The value's type must match the length and conversion in spec, because snprintf reads it as a
// variadic argument. Results of up to 127 characters need only the local array.
template <class T, class V>
void PutConverted(Sink<T>& out, const char* spec, V value) {
  char local[128];
  const int n = std::snprintf(local, sizeof(local), spec, value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof(local)) {
    PutNarrow(out, local, static_cast<uint64_t>(n));
    return;
  }
  // A wide field: format once more into a block of the right size.
  char* block = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  // Without memory for the block this conversion prints nothing, and formatting goes on with the
  // next part.
  if (!block) return;
  std::snprintf(block, static_cast<size_t>(n) + 1, spec, value);
  PutNarrow(out, block, static_cast<uint64_t>(n));
  std::free(block);
}

// Walks the format once, gathering flags, width, precision and length in that order before the
// conversion letter decides which argument to take. Each branch must consume exactly the argument
// the caller passed, or the later conversions read the wrong ones. The result is the full length,
// which may exceed the sink's limit.
template <class T>
uint64_t Format(Sink<T>& out, const T* format, va_list list) {
  va_list args;
  // Arguments are taken from a copy, so the caller's list is not advanced.
  va_copy(args, list);
  const T* p = format;
  while (*p) {
    if (*p != '%') {
      out.Put(*p++);
      continue;
    }
    ++p;
    Spec spec;
    for (;; ++p) {
      if (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') {
        if (*p == '-') spec.left = true;
        if (spec.flagCount < 7) spec.flags[spec.flagCount++] = static_cast<char>(*p);
      } else {
        break;
      }
    }
    if (*p == '*') {
      const int w = va_arg(args, int);
      ++p;
      // A negative width argument means left alignment with its absolute value: -6 acts as "-6" in
      // the format. INT_MIN has no positive counterpart in int and becomes INT_MAX.
      if (w < 0) {
        spec.left = true;
        if (spec.flagCount < 7) spec.flags[spec.flagCount++] = '-';
        spec.width = w == INT_MIN ? INT_MAX : -w;
      } else {
        spec.width = w;
      }
    } else if (*p >= '0' && *p <= '9') {
      spec.width = ReadNumber(p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        const int pr = va_arg(args, int);
        ++p;
        // A negative precision argument counts as no precision at all, as in C.
        spec.precision = pr < 0 ? -1 : pr;
      } else {
        spec.precision = ReadNumber(p);
      }
    }
    if (*p == 'h') {
      ++p;
      spec.length = Length::Short;
      if (*p == 'h') {
        ++p;
        spec.length = Length::Char;
      }
    } else if (*p == 'l') {
      ++p;
      spec.length = Length::Long;
      if (*p == 'l') {
        ++p;
        spec.length = Length::LongLong;
      }
    } else if (*p == 'z' || *p == 't') {
      ++p;
      spec.length = Length::Size;
    } else if (*p == 'j') {
      ++p;
      spec.length = Length::Max;
    } else if (*p == 'L') {
      ++p;
      spec.length = Length::LongDouble;
    } else if (*p == 'I') {
      // The C run time's own sizes: I64, I32 and I (pointer-sized).
      if (p[1] == '6' && p[2] == '4') {
        p += 3;
        spec.length = Length::LongLong;
      } else if (p[1] == '3' && p[2] == '2') {
        // I32 is the size of a plain int, so the length stays None and the default cases below
        // fetch the argument.
        p += 3;
      } else {
        ++p;
        spec.length = Length::Size;
      }
    }
    if (!*p) break;  // an incomplete specification prints nothing
    const T conversion = *p++;
    char built[64];
    switch (conversion) {
      case 'd':
      case 'i': {
        long long v;
        switch (spec.length) {
          // Small types are passed as int and cut back here: 300 under "%hhd" prints 44.
          case Length::Char: v = static_cast<signed char>(va_arg(args, int)); break;
          case Length::Short: v = static_cast<short>(va_arg(args, int)); break;
          case Length::Long: v = va_arg(args, long); break;
          case Length::LongLong: v = va_arg(args, long long); break;
          case Length::Size: v = static_cast<long long>(va_arg(args, ptrdiff_t)); break;
          case Length::Max: v = static_cast<long long>(va_arg(args, intmax_t)); break;
          default: v = va_arg(args, int); break;
        }
        // Whatever its length was, the value is now a long long, so "ll" is right for every case
        // above.
        BuildSpec(built, sizeof(built), spec, "ll", 'd');
        PutConverted(out, built, v);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        unsigned long long v;
        switch (spec.length) {
          // Unsigned values widen without sign bits: -1 passed to "%x" prints ffffffff, and under
          // "%hhx" it prints ff.
          case Length::Char: v = static_cast<unsigned char>(va_arg(args, unsigned)); break;
          case Length::Short: v = static_cast<unsigned short>(va_arg(args, unsigned)); break;
          case Length::Long: v = va_arg(args, unsigned long); break;
          case Length::LongLong: v = va_arg(args, unsigned long long); break;
          case Length::Size: v = va_arg(args, size_t); break;
          case Length::Max: v = static_cast<unsigned long long>(va_arg(args, uintmax_t)); break;
          default: v = va_arg(args, unsigned); break;
        }
        BuildSpec(built, sizeof(built), spec, "ll", static_cast<char>(conversion));
        PutConverted(out, built, v);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        // A long double may differ from a double in size and passing, so it is fetched as its own
        // type and keeps the "L" in the rebuilt format.
        if (spec.length == Length::LongDouble) {
          BuildSpec(built, sizeof(built), spec, "L", static_cast<char>(conversion));
          PutConverted(out, built, va_arg(args, long double));
        } else {
          BuildSpec(built, sizeof(built), spec, "", static_cast<char>(conversion));
          PutConverted(out, built, va_arg(args, double));
        }
        break;
      case 'p':
        BuildSpec(built, sizeof(built), spec, "", 'p');
        PutConverted(out, built, va_arg(args, void*));
        break;
      case 'c':
      case 's': {
        // The argument's width comes from the length prefix alone, not from the type of the
        // format: "%s" takes narrow text even in a UTF-16 format, and "%ls" takes UTF-16 text even
        // in a narrow one.
        const bool wide = spec.length == Length::Long || spec.length == Length::LongLong;
        char16_t wideChar = 0;
        char narrowChar = 0;
        const char16_t* wideText = nullptr;
        const char* narrowText = nullptr;
        uint64_t count = 1;
        if (conversion == 'c') {
          if (wide)
            wideChar = static_cast<char16_t>(va_arg(args, int));
          else
            narrowChar = static_cast<char>(va_arg(args, int));
        } else {
          if (wide)
            wideText = va_arg(args, const char16_t*);
          else
            narrowText = va_arg(args, const char*);
          if (wide && !wideText) wideText = u"(null)";
          if (!wide && !narrowText) narrowText = "(null)";
          // The precision caps how much text is read. The count is tested before the character, so
          // with "%.3s" at most three characters are touched and the text needs no terminator
          // within them.
          const uint64_t maximum = spec.precision >= 0 ? static_cast<uint64_t>(spec.precision) : UINT64_MAX;
          count = 0;
          if (wide)
            while (count < maximum && wideText[count]) ++count;
          else
            while (count < maximum && narrowText[count]) ++count;
        }
        // Padding is counted in characters of the source: "%5s" with "abc" gets two spaces, before
        // the text or, with the '-' flag, after it. Text longer than the width is not cut.
        const int pad = spec.width > 0 && static_cast<uint64_t>(spec.width) > count
                            ? static_cast<int>(static_cast<uint64_t>(spec.width) - count)
                            : 0;
        if (!spec.left) PutPadding(out, pad);
        if (conversion == 'c') {
          if (wide)
            PutWide(out, &wideChar, 1);
          else
            PutNarrow(out, &narrowChar, 1);
        } else if (wide) {
          PutWide(out, wideText, count);
        } else {
          PutNarrow(out, narrowText, count);
        }
        if (spec.left) PutPadding(out, pad);
        break;
      }
      case 'n':
        (void)va_arg(args, void*);  // writing through an argument is never wanted
        // The argument is still taken, so that the conversions after it stay in step.
        break;
      case '%':
        out.Put('%');
        break;
      default:
        // An unknown letter is written as it stands and consumes no argument: "%y" prints "y".
        out.Put(conversion);
        break;
    }
  }
  va_end(args);
  return out.length;
}

// All or nothing: text that does not fit with its terminator leaves an empty string and returns
// -1. With size 4, "abc" fits and returns 3, while "abcd" empties the buffer.
template <class T>
int FormatWhole(T* buffer, uint32_t size, const T* format, va_list args) {
  if (!buffer || size == 0) return -1;
  if (!format) {
    buffer[0] = 0;
    return -1;
  }
  Sink<T> out{buffer, size - 1u};
  const uint64_t length = Format(out, format, args);
  // The INT_MAX test keeps the length representable in the int that is returned.
  if (length > size - 1u || length > INT_MAX) {
    buffer[0] = 0;
    return -1;
  }
  buffer[length] = 0;
  return static_cast<int>(length);
}

// Unlike FormatWhole, this keeps the beginning of text that is too long. With size 8 and maxCount
// 3, "abcdef" leaves "abc" and returns -1, so a negative result can still come with usable text.
template <class T>
int FormatCut(T* buffer, uint32_t size, uint32_t maxCount, const T* format, va_list args) {
  if (!buffer || size == 0) return -1;
  if (!format) {
    buffer[0] = 0;
    return -1;
  }
  // One element is held back for the terminator, which makes buffer[limit] a valid place even when
  // maxCount is larger than the buffer.
  const uint32_t limit = maxCount < size - 1u ? maxCount : size - 1u;
  Sink<T> out{buffer, limit};
  const uint64_t length = Format(out, format, args);
  if (length > limit) {
    buffer[limit] = 0;
    return -1;
  }
  buffer[length] = 0;
  return static_cast<int>(length);
}

}  // namespace

int Str_VFormat(char* buffer, uint32_t size, const char* format, va_list args) {
  return FormatWhole(buffer, size, format, args);
}

int Str_VFormatW(char16_t* buffer, uint32_t size, const char16_t* format, va_list args) {
  return FormatWhole(buffer, size, format, args);
}

int Str_FormatW(char16_t* buffer, uint32_t size, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = FormatWhole(buffer, size, format, args);
  va_end(args);
  return n;
}

int Str_FormatN(char* buffer, uint32_t size, uint32_t maxCount, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = FormatCut(buffer, size, maxCount, format, args);
  va_end(args);
  return n;
}

int Str_FormatNW(char16_t* buffer, uint32_t size, uint32_t maxCount, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = FormatCut(buffer, size, maxCount, format, args);
  va_end(args);
  return n;
}

// Copies up to and including the terminator without a size check: the destination must have room
// for the whole source plus one unit, and both pointers must be non-null.
char16_t* Str_CopyW(char16_t* destination, const char16_t* source) {
  char16_t* d = destination;
  while ((*d++ = *source++) != 0) {
  }
  return destination;
}
