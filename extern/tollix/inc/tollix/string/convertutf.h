#pragma once
// Byte-order-mark detection and whole-buffer conversion of UTF-8, UTF-16 and
// UTF-32 text into the library's 8-bit (Latin-1, '?' for what does not fit)
// or 16-bit strings. The caller strips the mark and, for the big-endian
// kinds, calls SwapToNative before ToChar / ToWChar:
//   uint32_t mark = 0;
//   uint32_t kind = ConvertUTF::DetectEncoding(data, size, &mark);
//   ConvertUTF::SwapToNative(data + mark, size - mark, kind);
//   ConvertUTF::ToChar(data + mark, size - mark, kind, text, sizeof(text));
#include <cstdint>

#include "tollix/string/str.h"

namespace Tollix::ConvertUTF {

enum Encoding : uint32_t {
  ENCODING_NONE = 0,      // no mark recognised
  ENCODING_UTF8 = 1,      // EF BB BF
  ENCODING_UTF16_LE = 2,  // FF FE
  ENCODING_UTF16_BE = 3,  // FE FF
  ENCODING_UTF32_LE = 4,  // FF FE 00 00
  ENCODING_UTF32_BE = 5,  // 00 00 FE FF
};

// Needs at least 4 bytes (reported otherwise, kind 0, markLength not
// written). UTF-32 marks are tested before UTF-16 ones, so FF FE 00 00 is
// UTF-32. markLength (may be null) receives the mark's length, 0 for kind 0.
uint32_t DetectEncoding(const void* buffer, uint32_t bufferSize, uint32_t* markLength);

// Big-endian kinds (3, 5): reverses the bytes of each whole 16-bit or
// 32-bit unit. Other kinds are left alone.
void SwapToNative(void* data, uint32_t byteCount, uint32_t kind);

// Converts to an 8-bit string and terminates it; conversion stops when the
// target is full. Kinds other than 1-5 give the empty string. Returns the
// number of characters written before the terminator.
uint32_t ToChar(const void* source, uint32_t byteCount, uint32_t kind, Char* target, uint32_t targetSize);

// Converts to 16-bit units and terminates them; targetSize is in bytes.
// UTF-16 kinds are copied as they are. Returns the number of units written
// before the terminator (0 for other kinds).
uint32_t ToWChar(const void* source, uint32_t byteCount, uint32_t kind, WChar* target, uint32_t targetSize);

// UTF-8 to one byte per character: U+0000-U+00FF are kept, other characters
// and stray continuation bytes become '?'. Stops at a sequence that the
// source end cuts. Returns the number of bytes written.
uint32_t Utf8ToChar(const uint8_t* source, const uint8_t* sourceEnd, Char* target, Char* targetEnd);

// ToChar for one piece of a longer text read in parts: the big-endian kinds
// are swapped on the fly when swap is set (the source is not changed), and
// *consumed receives the number of source bytes converted. A character cut
// by the end of the piece is not consumed, so the caller carries those bytes
// over to the front of the next piece. Exact when the target has room for
// one character per source byte. Terminates the target; returns the number
// of characters written.
uint32_t ToCharPiece(const void* source, uint32_t byteCount, uint32_t kind, bool swap, Char* target,
                     uint32_t targetSize, uint32_t* consumed);

}  // namespace Tollix::ConvertUTF
