#pragma once
// The LZO1X block decompressor of the codec library the compressed
// VazIzirs were written for. Same call shape: source, source length,
// destination, in/out destination length, work memory (not needed).
#include <cstddef>
#include <cstdint>

namespace lzopro {

inline constexpr int kLzoOk = 0;
inline constexpr int kLzoError = -1;
inline constexpr int kLzoInputOverrun = -4;
inline constexpr int kLzoOutputOverrun = -5;
inline constexpr int kLzoLookbehindOverrun = -6;
inline constexpr int kLzoInputNotConsumed = -8;

// Decodes one LZO1X stream. On entry *destinationLength is the room at
// destination; on return it is the number of bytes written. Never reads
// past the source or writes past the room: damaged input gives a negative
// status. kLzoOk when the stream ended exactly at the source's end.
int lzopro_lzo1x_decompress(const uint8_t* source, size_t sourceLength, uint8_t* destination,
                            size_t* destinationLength, void* workMemory);

}  // namespace lzopro
