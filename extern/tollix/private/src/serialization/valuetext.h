#pragma once
// Value text shared by the text and XML serializers: the type names, the
// scalar texts with the exact-float suffix, and the 6-bit form of wide
// strings.
#include <cstdint>

#include "tollix/memory/meminterface.h"
#include "tollix/string/str.h"

namespace Tollix::ValueText {

// Holds any scalar text, a float's " (BIN=...)" suffix included.
inline constexpr uint32_t TEXT_SIZE = 96;
inline constexpr const Char* BIN_PREFIX = "(BIN=";
// First symbol character of wide strings in each format.
inline constexpr Char TEXT_SYMBOL_OFFSET = 33;  // '!' .. '`'
inline constexpr Char XML_SYMBOL_OFFSET = 35;   // '#' .. 'b'

template <class T> const Char* TypeName();
template <class T> const Char* ArrayTypeName();
// Defined for the scalar types only.
template <> const Char* TypeName<bool>();
template <> const Char* TypeName<double>();
template <> const Char* TypeName<float>();
template <> const Char* TypeName<int64_t>();
template <> const Char* TypeName<uint64_t>();
template <> const Char* TypeName<int32_t>();
template <> const Char* TypeName<uint32_t>();
template <> const Char* TypeName<int16_t>();
template <> const Char* TypeName<uint16_t>();
template <> const Char* TypeName<int8_t>();
template <> const Char* TypeName<uint8_t>();
template <> const Char* ArrayTypeName<bool>();
template <> const Char* ArrayTypeName<double>();
template <> const Char* ArrayTypeName<float>();
template <> const Char* ArrayTypeName<int64_t>();
template <> const Char* ArrayTypeName<uint64_t>();
template <> const Char* ArrayTypeName<int32_t>();
template <> const Char* ArrayTypeName<uint32_t>();
template <> const Char* ArrayTypeName<int16_t>();
template <> const Char* ArrayTypeName<uint16_t>();
template <> const Char* ArrayTypeName<int8_t>();
template <> const Char* ArrayTypeName<uint8_t>();

// The scalar's text into text (TEXT_SIZE characters); returns its length.
uint32_t Format(bool value, Char* text);
uint32_t Format(double value, Char* text);
uint32_t Format(float value, Char* text);
uint32_t Format(int64_t value, Char* text);
uint32_t Format(uint64_t value, Char* text);
uint32_t Format(int32_t value, Char* text);
uint32_t Format(uint32_t value, Char* text);
uint32_t Format(int16_t value, Char* text);
uint32_t Format(uint16_t value, Char* text);
uint32_t Format(int8_t value, Char* text);
uint32_t Format(uint8_t value, Char* text);

double FromBits(uint64_t bits);

// The narrow form of a wide string: the low byte of each character (a zero
// byte shown as '?'), " {", the 6-bit symbols of its UTF-16 units (low byte
// first), "}". Allocated from the allocator; *length receives its length.
Char* EncodeWide(const WChar* text, uint32_t length, Char symbolOffset, MemInterface* allocator, uint32_t* outLength);
// Number of characters the symbols of a narrow form hold.
uint32_t DecodedLength(const Char* narrow);
// Decodes the symbols into target (capacity characters with the
// terminator); returns the number of characters written.
uint32_t DecodeWide(const Char* narrow, Char symbolOffset, WChar* target, uint32_t capacity, MemInterface* allocator);

}  // namespace Tollix::ValueText
