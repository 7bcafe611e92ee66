#include <cstddef>
#include <cstring>

#include "kernel/image/image.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/resourcestream.h"

namespace Image {

namespace {

constexpr uint32_t kHeaderBytes = 18;
constexpr uint8_t kTopToBottom = 0x20;

bool ReadExact(EngineFileStream* stream, void* destination, size_t bytes) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  while (bytes > 0) {
    const uint32_t chunk = bytes > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(bytes);
    if (stream->Read(out, chunk) != chunk) return false;
    out += chunk;
    bytes -= chunk;
  }
  return true;
}

// Packets of (count - 1) with the top bit for a run of one repeated pixel,
// else count literal pixels. Packets that reach past the image end the
// decoding at its last byte.
bool DecodeRunLength(EngineFileStream* stream, uint8_t* out, size_t bytes, uint32_t pixelBytes) {
  size_t remaining = bytes;
  uint8_t pixel[4];
  while (remaining >= pixelBytes) {
    uint8_t packet;
    if (!ReadExact(stream, &packet, 1)) return false;
    size_t count = (packet & 0x7Fu) + 1;
    if (count > remaining / pixelBytes) count = remaining / pixelBytes;
    if (packet & 0x80) {
      if (!ReadExact(stream, pixel, pixelBytes)) return false;
      for (size_t i = 0; i < count; ++i, out += pixelBytes) std::memcpy(out, pixel, pixelBytes);
    } else {
      if (!ReadExact(stream, out, count * pixelBytes)) return false;
      out += count * pixelBytes;
    }
    remaining -= count * pixelBytes;
  }
  return true;
}

// Whether the sizes of the header can be what the file holds, checked before
// anything is allocated: the decoded size within the engine's bound, the
// colour map and the body within the bytes left in the stream. A run-length
// packet of 1 + pixelBytes bytes gives at most 128 pixels.
bool FitsStream(EngineFileStream* stream, size_t size, uint32_t pixelBytes, bool runLength, size_t mapBytes) {
  if (size > kMaxImageBytes) return false;
  const uint64_t remaining = stream->GetRemaining();
  if (mapBytes > remaining) return false;
  const uint64_t pixels = size / pixelBytes;
  const uint64_t leastBody = runLength ? (pixels + 127) / 128 * (1 + pixelBytes) : size;
  return leastBody <= remaining - mapBytes;
}

int Fail(ImageData& image) {
  mem::FreePair(image);
  return 0;
}

}  // namespace

int LoadTga(EngineFileStream* stream, ImageData& image) {
  image = ImageData{};
  uint8_t header[kHeaderBytes];
  if (!ReadExact(stream, header, kHeaderBytes)) return 0;
  const uint8_t idLength = header[0];
  const uint8_t type = header[2];
  const uint16_t mapLength = static_cast<uint16_t>(header[5] | header[6] << 8);
  const uint8_t mapBits = header[7];
  image.m_Width = static_cast<uint16_t>(header[12] | header[13] << 8);
  image.m_Height = static_cast<uint16_t>(header[14] | header[15] << 8);
  image.m_BitsPerPixel = header[16];
  const uint8_t descriptor = header[17];
  if (type > 8) image.m_Flags |= kImageRunLength;
  if (type == 3 || type == 11) image.m_Flags |= kImageGreyscale;
  if (idLength && !stream->Skip(idLength)) return 0;

  const uint32_t pixelBytes = image.m_BitsPerPixel / 8u;
  const size_t size = size_t{image.m_Width} * pixelBytes * image.m_Height;
  if (size == 0 || image.m_BitsPerPixel == 16) return 0;
  if (pixelBytes > 4) return 0;  // no pixel format of the engine is wider
  // Entries wider than the 4 bytes a palette slot holds cannot be stored,
  // and entries of no byte would leave the palette unwritten.
  const uint32_t entryBytes = mapBits / 8u;
  if (mapLength > 0 && (entryBytes == 0 || entryBytes > 4)) return 0;
  if (!FitsStream(stream, size, pixelBytes, (image.m_Flags & kImageRunLength) != 0, size_t{mapLength} * entryBytes))
    return 0;

  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (mapLength > 0) {
    image.m_pPalette = static_cast<uint8_t*>(allocator->Alloc(size_t{mapLength} * 4));
    if (!image.m_pPalette) return 0;
    if (!ReadExact(stream, image.m_pPalette, size_t{mapLength} * entryBytes)) return Fail(image);
    image.m_PaletteEntries = mapLength;
    image.m_PaletteBits = mapBits;
    if (mapBits == 24) {
      for (size_t i = mapLength; i-- > 0;) {
        const uint8_t b = image.m_pPalette[3 * i], g = image.m_pPalette[3 * i + 1], r = image.m_pPalette[3 * i + 2];
        image.m_pPalette[4 * i] = b;
        image.m_pPalette[4 * i + 1] = g;
        image.m_pPalette[4 * i + 2] = r;
        image.m_pPalette[4 * i + 3] = 255;
      }
      image.m_PaletteBits = 32;
    }
  } else if ((image.m_Flags & kImageGreyscale) && image.m_BitsPerPixel == 8) {
    image.m_pPalette = static_cast<uint8_t*>(allocator->Alloc(256 * 4));
    if (!image.m_pPalette) return 0;
    for (uint32_t i = 0; i < 256; ++i) {
      image.m_pPalette[4 * i] = image.m_pPalette[4 * i + 1] = image.m_pPalette[4 * i + 2] = static_cast<uint8_t>(i);
      image.m_pPalette[4 * i + 3] = 255;
    }
    image.m_PaletteEntries = 256;
    image.m_PaletteBits = 32;
  }

  image.m_pPixels = static_cast<uint8_t*>(allocator->Alloc(size + 32));
  if (!image.m_pPixels) return Fail(image);
  if (image.m_Flags & kImageRunLength) {
    if (!DecodeRunLength(stream, image.m_pPixels, size, pixelBytes)) return Fail(image);
    image.m_Flags &= static_cast<uint8_t>(~kImageRunLength);
  } else if (!ReadExact(stream, image.m_pPixels, size)) {
    return Fail(image);
  }
  if (descriptor & kTopToBottom)
    Image::FlipRowsInPlace(image.m_pPixels, size_t{image.m_Width} * pixelBytes, image.m_Height);
  return 1;
}

}  // namespace Image
