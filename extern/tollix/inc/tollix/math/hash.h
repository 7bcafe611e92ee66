#pragma once
// Stateless hashes: reflected CRC-32 (polynomial 0xEDB88320), a table builder
// for other polynomials, Bob Jenkins' lookup2 (1996) and Paul Hsieh's
// SuperFastHash. All of them may be called from any thread.
#include <cstddef>
#include <cstdint>

namespace Tollix::Hash {

// The standard CRC-32 of the bytes: the initial value is inverted before and
// the result after, so an initial value of 0 gives the usual CRC-32 and a
// previous result continues the same stream.
uint32_t Crc32(const void* data, size_t length, uint32_t initial);
uint32_t Crc32(const void* data, size_t length);

// The same over the characters of a zero-terminated string (terminator
// excluded).
uint32_t Crc32String(const char* str, uint32_t initial = 0);
// Each 16-bit character contributes its low byte, then its high byte.
uint32_t Crc32WideString(const char16_t* str, uint32_t initial = 0);

// Byte-wise CRC with a caller's reflected 256-entry table.
uint32_t Crc32WithTable(const void* data, size_t length, const uint32_t* table, uint32_t initial);
// Fills the reflected table of a polynomial given most significant bit first
// (0x04C11DB7 gives the standard table).
void BuildCrcTable(uint32_t polynomial, uint32_t* table);

// lookup2 with a = b = golden ratio and c = 0; the class factory hashes class
// names with it.
uint32_t Lookup2(const void* key, size_t length);

uint32_t SuperFastHash(const void* data, size_t length);

}  // namespace Tollix::Hash
