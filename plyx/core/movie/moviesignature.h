#pragma once
// Tests on the first bytes of a buffer: what kind of movie or data it holds
// and whether a movie header is plausible. Every test reads only the bytes
// it is given.
#include <cstddef>
#include <cstdint>

namespace plyx {

// Prefix tests ignore ASCII case.
bool IsPlainMovie(const uint8_t* bytes, size_t length);       // "FWS"
bool IsCompressedMovie(const uint8_t* bytes, size_t length);  // "CWS"
bool IsMovieOrXml(const uint8_t* bytes, size_t length);       // "FWS" or "<?"
bool IsPlainData(const uint8_t* bytes, size_t length);        // none of those, 4 bytes or more
// The header fields after the 8-byte file header: a frame rate word (8.8)
// from 2 to 0x7800 and a non-zero frame count after the frame rectangle.
// False when the fields do not fit the given bytes.
bool IsHeaderPlausible(const uint8_t* bytes, size_t length);
// The engine's own movies: exactly "UEF", a declared length of 8 or more;
// a buffer of exactly the declared length must also hold more than 20
// bytes and a plausible header (a partial buffer is taken as it is).
bool IsEngineMovie(const uint8_t* bytes, size_t length);
// Byte 3 of movie data, 0 when fewer than 4 bytes.
uint8_t MovieVersionOfBytes(const uint8_t* bytes, size_t length);
// The declared file length of a movie header (8 bytes needed).
uint32_t DeclaredMovieLength(const uint8_t* bytes);
// Bytes the frame rectangle takes, from its first byte; 0 for none.
uint32_t RectByteCount(const uint8_t* bytes, size_t length);

}  // namespace plyx
