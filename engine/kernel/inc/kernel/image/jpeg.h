#pragma once
// The engine's thin layer over the JPEG library for photos in memory. A
// library error ends the running call through its error exit, which jumps
// back into the call; the call then reports failure.
#include <cstdint>

namespace Jpeg {

struct Header {
  uint32_t m_Width;
  uint32_t m_Height;
  uint32_t m_Components;
};

// Width, height and component count of the output with the library's
// default output parameters. False on a library error, and both this and
// Decompress refuse an image of more than kMaxImageBytes at four bytes a
// pixel before the library allocates for it.
bool ReadHeader(const uint8_t* data, uint32_t size, Header& out);
// Decodes into 3-byte pixels (grey is widened to three equal bytes), top row
// first. False on a library error, an image of more than three components
// or a buffer smaller than width x height x 3 bytes.
bool Decompress(const uint8_t* data, uint32_t size, uint8_t* buffer, uint64_t bufferSize);
// Reverses the row order and exchanges bytes 0 and 2 of every 3-byte pixel,
// in place.
void FlipAndSwap(uint8_t* pixels, uint32_t width, uint32_t height);
// 3-byte to 4-byte pixels with byte 3 = 255, backwards, in place.
void ExpandTo32(uint8_t* pixels, uint32_t count);

}  // namespace Jpeg
