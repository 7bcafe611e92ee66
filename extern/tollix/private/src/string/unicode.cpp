#include "tollix/string/unicode.h"

namespace Tollix::Utf {
namespace {

constexpr char32_t kHighSurrogateStart = 0xD800;
constexpr char32_t kHighSurrogateEnd = 0xDBFF;
constexpr char32_t kLowSurrogateStart = 0xDC00;
constexpr char32_t kLowSurrogateEnd = 0xDFFF;
constexpr char32_t kMaxBmp = 0xFFFF;

bool IsSurrogate(char32_t c) { return c >= kHighSurrogateStart && c <= kLowSurrogateEnd; }
bool IsHigh(char32_t c) { return c >= kHighSurrogateStart && c <= kHighSurrogateEnd; }
bool IsLow(char32_t c) { return c >= kLowSurrogateStart && c <= kLowSurrogateEnd; }

// Well-formedness of one sequence of `length` bytes (Unicode Standard,
// table of well-formed UTF-8 byte sequences). Lengths 5 and 6 are never legal.
bool IsLegal(const uint8_t* s, uint32_t length) {
  if (length < 1 || length > 4) return false;
  const uint8_t lead = s[0];
  if (length == 1) return lead < 0x80;
  for (uint32_t i = 2; i < length; ++i)
    if (s[i] < 0x80 || s[i] > 0xBF) return false;
  const uint8_t a = s[1];
  if (a > 0xBF) return false;
  switch (lead) {
    case 0xE0: if (a < 0xA0) return false; break;
    case 0xED: if (a > 0x9F) return false; break;
    case 0xF0: if (a < 0x90) return false; break;
    case 0xF4: if (a > 0x8F) return false; break;
    default: if (a < 0x80) return false; break;
  }
  return lead >= 0xC2 && lead <= 0xF4;
}

// Decodes one UTF-8 character at *cursor. On success *cursor moves past it.
// Returns DONE, SOURCE_EXHAUSTED or SOURCE_ILLEGAL (cursor unchanged).
Result DecodeUTF8(const uint8_t** cursor, const uint8_t* end, char32_t* out, uint32_t* length) {
  const uint8_t* s = *cursor;
  const uint32_t extra = TrailingBytesForUTF8(*s);
  if (extra >= static_cast<uint32_t>(end - s)) return SOURCE_EXHAUSTED;
  if (!IsLegal(s, extra + 1)) return SOURCE_ILLEGAL;
  char32_t c = extra == 0 ? s[0] : s[0] & (0x3Fu >> extra);
  for (uint32_t i = 1; i <= extra; ++i) c = (c << 6) | (s[i] & 0x3Fu);
  *out = c;
  *length = extra + 1;
  *cursor = s + extra + 1;
  return DONE;
}

uint32_t UTF8Length(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

void EncodeUTF8(char32_t c, uint32_t length, uint8_t* t) {
  static constexpr uint8_t kFirstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
  for (uint32_t i = length - 1; i > 0; --i) {
    t[i] = static_cast<uint8_t>((c & 0x3F) | 0x80);
    c >>= 6;
  }
  t[0] = static_cast<uint8_t>(c | kFirstByteMark[length]);
}

// Reads one character from UTF-16, pairing surrogates. Returns DONE,
// SOURCE_EXHAUSTED (a high surrogate ends the source) or SOURCE_ILLEGAL
// (strict: unpaired surrogate); the cursor only moves on DONE.
Result DecodeUTF16(const char16_t** cursor, const char16_t* end, Mode mode, char32_t* out) {
  const char16_t* s = *cursor;
  char32_t c = *s++;
  if (IsHigh(c)) {
    if (s >= end) return SOURCE_EXHAUSTED;
    const char32_t c2 = *s;
    if (IsLow(c2)) {
      c = ((c - kHighSurrogateStart) << 10) + (c2 - kLowSurrogateStart) + 0x10000;
      ++s;
    } else if (mode == STRICT) {
      return SOURCE_ILLEGAL;
    }
  } else if (mode == STRICT && IsLow(c)) {
    return SOURCE_ILLEGAL;
  }
  *out = c;
  *cursor = s;
  return DONE;
}

}  // namespace

uint32_t TrailingBytesForUTF8(uint8_t lead) {
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  return 5;
}

bool IsLegalUTF8Sequence(const uint8_t* source, const uint8_t* sourceEnd) {
  if (source >= sourceEnd) return false;
  const uint32_t length = TrailingBytesForUTF8(*source) + 1;
  if (length > static_cast<uint32_t>(sourceEnd - source)) return false;
  return IsLegal(source, length);
}

Result ConvertUTF8toUTF16(const uint8_t** sourceStart, const uint8_t* sourceEnd, char16_t** targetStart,
                          char16_t* targetEnd, Mode mode) {
  Result result = DONE;
  const uint8_t* s = *sourceStart;
  char16_t* t = *targetStart;
  while (s < sourceEnd) {
    const uint8_t* start = s;
    char32_t c;
    uint32_t length;
    result = DecodeUTF8(&s, sourceEnd, &c, &length);
    if (result != DONE) break;
    if (t >= targetEnd) {
      s = start;
      result = TARGET_EXHAUSTED;
      break;
    }
    if (c <= kMaxBmp) {
      if (IsSurrogate(c)) {
        if (mode == STRICT) {
          s = start;
          result = SOURCE_ILLEGAL;
          break;
        }
        c = REPLACEMENT_CHAR;
      }
      *t++ = static_cast<char16_t>(c);
    } else if (c > MAX_LEGAL_UTF32) {
      if (mode == STRICT) {
        s = start;
        result = SOURCE_ILLEGAL;
        break;
      }
      *t++ = static_cast<char16_t>(REPLACEMENT_CHAR);
    } else {
      if (t + 1 >= targetEnd) {
        s = start;
        result = TARGET_EXHAUSTED;
        break;
      }
      c -= 0x10000;
      *t++ = static_cast<char16_t>((c >> 10) + kHighSurrogateStart);
      *t++ = static_cast<char16_t>((c & 0x3FF) + kLowSurrogateStart);
    }
  }
  *sourceStart = s;
  *targetStart = t;
  return result;
}

Result ConvertUTF16toUTF8(const char16_t** sourceStart, const char16_t* sourceEnd, uint8_t** targetStart,
                          uint8_t* targetEnd, Mode mode) {
  Result result = DONE;
  const char16_t* s = *sourceStart;
  uint8_t* t = *targetStart;
  while (s < sourceEnd) {
    const char16_t* start = s;
    char32_t c;
    result = DecodeUTF16(&s, sourceEnd, mode, &c);
    if (result != DONE) break;
    const uint32_t length = UTF8Length(c);
    if (length > static_cast<uint32_t>(targetEnd - t)) {
      s = start;
      result = TARGET_EXHAUSTED;
      break;
    }
    EncodeUTF8(c, length, t);
    t += length;
  }
  *sourceStart = s;
  *targetStart = t;
  return result;
}

Result ConvertUTF8toUTF32(const uint8_t** sourceStart, const uint8_t* sourceEnd, char32_t** targetStart,
                          char32_t* targetEnd, Mode mode) {
  Result result = DONE;
  const uint8_t* s = *sourceStart;
  char32_t* t = *targetStart;
  while (s < sourceEnd) {
    const uint8_t* start = s;
    char32_t c;
    uint32_t length;
    const Result r = DecodeUTF8(&s, sourceEnd, &c, &length);
    if (r != DONE) {
      result = r;
      break;
    }
    if (t >= targetEnd) {
      s = start;
      result = TARGET_EXHAUSTED;
      break;
    }
    if (c > MAX_LEGAL_UTF32) {
      // Cannot come from a well-formed sequence; kept for the contract.
      result = SOURCE_ILLEGAL;
      *t++ = REPLACEMENT_CHAR;
    } else if (IsSurrogate(c)) {
      if (mode == STRICT) {
        s = start;
        result = SOURCE_ILLEGAL;
        break;
      }
      *t++ = REPLACEMENT_CHAR;
    } else {
      *t++ = c;
    }
  }
  *sourceStart = s;
  *targetStart = t;
  return result;
}

Result ConvertUTF32toUTF8(const char32_t** sourceStart, const char32_t* sourceEnd, uint8_t** targetStart,
                          uint8_t* targetEnd, Mode mode) {
  Result result = DONE;
  const char32_t* s = *sourceStart;
  uint8_t* t = *targetStart;
  while (s < sourceEnd) {
    char32_t c = *s;
    bool illegal = false;
    if (IsSurrogate(c)) {
      if (mode == STRICT) {
        result = SOURCE_ILLEGAL;
        break;
      }
      c = REPLACEMENT_CHAR;
    } else if (c > MAX_LEGAL_UTF32) {
      c = REPLACEMENT_CHAR;
      illegal = true;
    }
    const uint32_t length = UTF8Length(c);
    if (length > static_cast<uint32_t>(targetEnd - t)) {
      result = TARGET_EXHAUSTED;
      break;
    }
    EncodeUTF8(c, length, t);
    t += length;
    ++s;
    if (illegal) result = SOURCE_ILLEGAL;
  }
  *sourceStart = s;
  *targetStart = t;
  return result;
}

Result ConvertUTF16toUTF32(const char16_t** sourceStart, const char16_t* sourceEnd, char32_t** targetStart,
                           char32_t* targetEnd, Mode mode) {
  Result result = DONE;
  const char16_t* s = *sourceStart;
  char32_t* t = *targetStart;
  while (s < sourceEnd) {
    const char16_t* start = s;
    char32_t c;
    result = DecodeUTF16(&s, sourceEnd, mode, &c);
    if (result != DONE) break;
    if (t >= targetEnd) {
      s = start;
      result = TARGET_EXHAUSTED;
      break;
    }
    *t++ = c;
  }
  *sourceStart = s;
  *targetStart = t;
  return result;
}

Result ConvertUTF32toUTF16(const char32_t** sourceStart, const char32_t* sourceEnd, char16_t** targetStart,
                           char16_t* targetEnd, Mode mode) {
  Result result = DONE;
  const char32_t* s = *sourceStart;
  char16_t* t = *targetStart;
  while (s < sourceEnd) {
    if (t >= targetEnd) {
      result = TARGET_EXHAUSTED;
      break;
    }
    const char32_t c = *s;
    if (c <= kMaxBmp) {
      if (IsSurrogate(c)) {
        if (mode == STRICT) {
          result = SOURCE_ILLEGAL;
          break;
        }
        *t++ = static_cast<char16_t>(REPLACEMENT_CHAR);
      } else {
        *t++ = static_cast<char16_t>(c);
      }
    } else if (c > MAX_LEGAL_UTF32) {
      // Strict: skipped, and the conversion ends with SOURCE_ILLEGAL.
      if (mode == STRICT)
        result = SOURCE_ILLEGAL;
      else
        *t++ = static_cast<char16_t>(REPLACEMENT_CHAR);
    } else {
      if (t + 1 >= targetEnd) {
        result = TARGET_EXHAUSTED;
        break;
      }
      const char32_t v = c - 0x10000;
      *t++ = static_cast<char16_t>((v >> 10) + kHighSurrogateStart);
      *t++ = static_cast<char16_t>((v & 0x3FF) + kLowSurrogateStart);
    }
    ++s;
  }
  *sourceStart = s;
  *targetStart = t;
  return result;
}

}  // namespace Tollix::Utf
