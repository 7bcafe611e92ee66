#pragma once
// Text routines of the player on zero-terminated UTF-8 strings and 16-bit
// (UTF-16 code unit) strings. New strings come from a memory context and
// are released with PlyxStr::Free (narrow) or PlyxStr::FreeWide.
#include <cstddef>
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"
#include "plyx/host/runtime/plyxstr.h"

namespace plyx {
class PlayerCore;
}

namespace plyx::PlyxStr {

enum TextEncoding : int32_t {
  kEncodingUtf8 = 0,
  kEncodingUtf16BigEndian = 1,
  kEncodingUtf16LittleEndian = 2,
  kEncodingCodePageFirst = 3,
  kEncodingCodePageLast = 6,
};

char* Duplicate(MemContext* context, const char* text);
char* DuplicateN(MemContext* context, const char* text, size_t n);
char* Concat(MemContext* context, const char* first, const char* second);
void Free(MemContext* context, void* text);
const char* SkipPrefix(const char* text, const char* prefix);
const char* SkipPrefixNoCase(const char* text, const char* prefix);
bool Equals(const char* a, const char* b);
bool EqualsNoCase(const char* a, const char* b);
int32_t ToInt(const char* text);
bool IsLower(int c);
bool IsUpper(int c);
bool IsAlpha(int c);
int32_t HexDigitValue(int c);
char HexDigitChar(uint32_t value);
int32_t ParseHexByte(const char* text);

// UTF-8 and UTF-16.
char* WideToUtf8(MemContext* context, const char16_t* text, bool swapBytes);
char16_t* Utf8ToWide(MemContext* context, const char* text);
// Text in the host's 8-bit code page to UTF-8 and back, converted by the
// player's host; "" for null or empty input and when the host does not
// convert.
char* CodePageToUtf8(MemContext* context, PlayerCore* player, const char* text);
char* Utf8ToCodePage(MemContext* context, PlayerCore* player, const char* text);
// A copy, converted from the code page when convert is set and the text
// has a byte of 0x80 or above.
char* NarrowToUtf8(MemContext* context, PlayerCore* player, const char* text, bool convert);
// A text of an encoding code (UTF-8, UTF-16 big or little endian, 3 to 6
// the code page) as UTF-8; "" for null, empty or unknown.
char* DecodeToUtf8(MemContext* context, PlayerCore* player, const void* text, int32_t encoding);
int32_t EncodeUtf8Unit(char16_t unit, char* out, const char* end);
int32_t EncodeUtf8(const char16_t* units, int32_t count, char* out, int32_t outSize);
int32_t DecodeUtf8(const uint8_t* bytes, int32_t count, char16_t* out, int32_t capacity);
int32_t DecodeUtf8Unit(const uint8_t* bytes, char16_t* unit);
int32_t Utf8SequenceLength(uint8_t lead);
char16_t LowerCaseOf(char16_t unit);
char16_t UpperCaseOf(char16_t unit);
void WideToLower(char16_t* text);
void WideToUpper(char16_t* text);
int32_t WideLength(const char16_t* text);
char16_t* WideCopy(char16_t* destination, const char16_t* source);
int32_t WideCompare(const char16_t* a, const char16_t* b);
int32_t WideCompareN(const char16_t* a, const char16_t* b, int32_t n);

}  // namespace plyx::PlyxStr
