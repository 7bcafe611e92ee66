#include "tollix/string/textconvert.h"

#include <cstring>
#include <limits>
#include <type_traits>

#include "tollix/core/assert.h"
#include "tollix/memory/memalloc.h"

namespace Tollix {
namespace Str {
namespace {

bool IsCharDigit(Char c) { return (CharClass(c) & CHAR_DIGIT) != 0; }

template <class V>
const Char* ParseSigned(const Char* text, V* value) {
  using U = std::make_unsigned_t<V>;
  *value = 0;
  if (!TOLLIX_ASSERT(text)) return text;
  while (*text == ' ') ++text;
  const bool negative = *text == '-';
  if (negative) ++text;
  U v = 0;  // unsigned arithmetic wraps to the width without undefined behaviour
  while (IsCharDigit(*text)) {
    v = static_cast<U>(v * 10u + static_cast<U>(*text - '0'));
    ++text;
  }
  if (negative) v = static_cast<U>(U{0} - v);
  *value = static_cast<V>(v);
  return text;
}

template <class V>
const Char* ParseUnsigned(const Char* text, V* value) {
  *value = 0;
  if (!TOLLIX_ASSERT(text)) return text;
  V v = 0;
  while (IsCharDigit(*text)) {
    v = static_cast<V>(v * 10u + static_cast<V>(*text - '0'));
    ++text;
  }
  *value = v;
  return text;
}

template <class T>
struct FloatBits;
template <>
struct FloatBits<float> {
  using Bits = uint32_t;
  static constexpr Bits kQuietNan = 0x7FFFFFFFu;
};
template <>
struct FloatBits<double> {
  using Bits = uint64_t;
  static constexpr Bits kQuietNan = 0x7FFFFFFFFFFFFFFFull;
};

template <class T>
const Char* ParseFloat(const Char* text, T* value, int32_t minExponent, int32_t maxExponent) {
  *value = 0;
  if (!TOLLIX_ASSERT_TEXT(text != nullptr, "String != 0", "")) return text;
  while (*text == ' ') ++text;
  if (std::strncmp(text, "nan", 3) == 0) {
    const typename FloatBits<T>::Bits bits = FloatBits<T>::kQuietNan;
    std::memcpy(value, &bits, sizeof(bits));
    return text + 3;
  }
  if (std::strncmp(text, "inf", 3) == 0 || std::strncmp(text, "+inf", 4) == 0) {
    *value = std::numeric_limits<T>::infinity();
    return text + (text[0] == '+' ? 4 : 3);
  }
  if (std::strncmp(text, "-inf", 4) == 0) {
    *value = -std::numeric_limits<T>::infinity();
    return text + 4;
  }
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  T total = 0;
  T fraction = 0;
  int32_t digits = 0;
  int32_t fractionDigits = 0;
  for (; IsCharDigit(*text); ++text, ++digits) total = total * T(10) + T(*text - '0');
  if (*text == '.') {
    for (++text; IsCharDigit(*text); ++text, ++digits, ++fractionDigits) fraction = fraction * T(10) + T(*text - '0');
  }
  if (!TOLLIX_ASSERT_TEXT(digits != 0, "num_digits != 0", "")) return text;
  int32_t exponent = 0;
  if (*text == 'e' || *text == 'E') {
    const Char* p = text + 1;
    bool negativeExponent = false;
    if (*p == '+' || *p == '-') negativeExponent = *p++ == '-';
    if (IsCharDigit(*p)) {
      // Clamped so that a long run of digits cannot overflow; it fails the
      // range check below anyway.
      for (; IsCharDigit(*p); ++p) exponent = exponent < 100000 ? exponent * 10 + (*p - '0') : exponent;
      if (negativeExponent) exponent = -exponent;
      text = p;
    }
  }
  if (!TOLLIX_ASSERT_TEXT(exponent >= minExponent, "exponent >= MinExponent", "") ||
      !TOLLIX_ASSERT_TEXT(exponent <= maxExponent, "exponent <= MaxExponent", "") ||
      !TOLLIX_ASSERT_TEXT(fractionDigits >= minExponent, "powerOf10 >= MinExponent", "") ||
      !TOLLIX_ASSERT_TEXT(fractionDigits <= maxExponent, "powerOf10 <= MaxExponent", "")) {
    return text;
  }
  if (negative) {
    total = -total;
    fraction = -fraction;
  }
  for (int32_t i = 0; i < fractionDigits; ++i) fraction = fraction / T(10);
  T result = fraction + total;
  for (int32_t i = 0; i < exponent; ++i) result = result * T(10);
  for (int32_t i = 0; i > exponent; --i) result = result / T(10);
  *value = result;
  return text;
}

}  // namespace

const Char* ParseS8(const Char* text, int8_t* value) { return ParseSigned(text, value); }
const Char* ParseS16(const Char* text, int16_t* value) { return ParseSigned(text, value); }
const Char* ParseS32(const Char* text, int32_t* value) { return ParseSigned(text, value); }
const Char* ParseS64(const Char* text, int64_t* value) { return ParseSigned(text, value); }
const Char* ParseU8(const Char* text, uint8_t* value) { return ParseUnsigned(text, value); }
const Char* ParseU64(const Char* text, uint64_t* value) { return ParseUnsigned(text, value); }

const Char* StringToF32(const Char* text, float* value, int32_t minExponent, int32_t maxExponent) {
  return ParseFloat(text, value, minExponent, maxExponent);
}
const Char* StringToF64(const Char* text, double* value, int32_t minExponent, int32_t maxExponent) {
  return ParseFloat(text, value, minExponent, maxExponent);
}

// The narrower forms print exactly what the 32-bit form prints for the same
// value, with the same radix checks and cut.
Char* S8ToString(int8_t value, Char* target, uint32_t bufferSize, uint32_t radix) {
  return S32ToString(static_cast<int>(value), target, bufferSize, radix);
}
Char* S16ToString(int16_t value, Char* target, uint32_t bufferSize, uint32_t radix) {
  return S32ToString(static_cast<int>(value), target, bufferSize, radix);
}
Char* U16ToString(uint16_t value, Char* target, uint32_t bufferSize, uint32_t radix) {
  return U32ToString(value, target, bufferSize, radix);
}

// Every float is exact as a double, so the double printer gives the float's
// digits with the same nudge, room rule and special texts.
Char* F32ToString(float value, Char* target, uint32_t bufferSize, uint32_t precision, bool keepZeros) {
  return F64ToString(static_cast<double>(value), target, bufferSize, precision, keepZeros);
}

const Char* FindString(const Char* text, const Char* substring) {
  if (!TOLLIX_ASSERT_TEXT(text != nullptr, "string", "") || !TOLLIX_ASSERT_TEXT(substring != nullptr, "substring", ""))
    return nullptr;
  if (*substring == 0) return text;
  for (; *text; ++text) {
    if (*text != *substring) continue;
    uint32_t i = 1;
    while (substring[i] && text[i] == substring[i]) ++i;
    if (substring[i] == 0) return text;
  }
  return nullptr;
}

int CompareN(const Char* lhs, const Char* rhs, uint32_t count) {
  if (!TOLLIX_ASSERT_TEXT(lhs != nullptr, "lhs", "") || !TOLLIX_ASSERT_TEXT(rhs != nullptr, "rhs", "")) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int8_t l = static_cast<int8_t>(lhs[i]);
    const int8_t r = static_cast<int8_t>(rhs[i]);
    if (l != r) return l < r ? -1 : 1;
    if (l == 0) return 0;
  }
  return 0;
}

int CompareNoCase(const Char* lhs, const Char* rhs) {
  if (!TOLLIX_ASSERT_TEXT(lhs != nullptr, "lhs", "") || !TOLLIX_ASSERT_TEXT(rhs != nullptr, "rhs", "")) return 0;
  for (;; ++lhs, ++rhs) {
    const int8_t l = static_cast<int8_t>(ToLowerChar(*lhs));
    const int8_t r = static_cast<int8_t>(ToLowerChar(*rhs));
    if (l != r) return l < r ? -1 : 1;
    if (l == 0) return 0;
  }
}

}  // namespace Str

void* Realloc(void* pointer, size_t newSize, uintptr_t, uintptr_t) {
  if (!TOLLIX_ASSERT_MSG(pointer,
                         "We can't find the allocator for a null pointer, call the FAST flavor version of this "
                         "function with TOLLIX_NS::DefaultAllocator()"))
    return nullptr;
  // A null allocator makes the hook chain look the owner up by page mark.
  return MemRealloc(pointer, newSize, 4, nullptr);
}

}  // namespace Tollix
