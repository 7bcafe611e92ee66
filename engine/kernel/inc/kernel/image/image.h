#pragma once
// Loading TGA and JPEG images into ImageData records, and the pixel
// routines of run-time textures: resizing, halving, flipping and converting
// between 24- and 32-bit pixels. A 32-bit pixel keeps its four bytes in
// memory order; the routines keep the channel order unless they say
// otherwise. Sizes are in pixels; buffers hold whole rows without padding.
#include <cstddef>
#include <cstdint>

#include "kernel/image/imagedata.h"

class ResourceStream;
// The stream the image readers read from.
using EngineFileStream = ResourceStream;

namespace Image {

// By image.m_Format: 0 TGA, 1 JPEG (32-bit output); any other format
// returns 0 and leaves the record alone. 1 on success.
int Load(EngineFileStream* stream, ImageData& image);
// A TGA image from the stream's position; the record is cleared first. On
// failure (0) nothing stays allocated.
int LoadTga(EngineFileStream* stream, ImageData& image);
// The rest of the stream as JPEG data.
int LoadJpeg(EngineFileStream* stream, ImageData& image, bool expand);
// Grey and colour JPEGs give 3-byte pixels (4-byte ones with alpha 255 when
// expanded) in B, G, R order, bottom row first. Other component counts and
// empty images give 0.
int DecodeJpeg(const uint8_t* data, uint32_t size, ImageData& image, bool expand);

// Area-weighted box filter.
void Resize(uint8_t* destination, uint32_t width, uint32_t height, const uint8_t* source, uint32_t sourceWidth,
            uint32_t sourceHeight);
// Nearest neighbour; destination and source may be the same buffer.
void ResizeNearest(uint8_t* destination, uint32_t width, uint32_t height, const uint8_t* source, uint32_t sourceWidth,
                   uint32_t sourceHeight);
// Every horizontal (vertical) pair becomes one pixel (row), each channel
// the truncated mean. width and height are the source's.
void HalveWidth(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height);
void HalveHeight(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height);
// The per-channel truncated mean of two packed pixels.
uint32_t AveragePixels(uint32_t a, uint32_t b);
// Reverses the row order; in place allowed.
void FlipVertical(uint8_t* destination, const uint8_t* source, uint32_t rowPixels, uint32_t rows);
// Reverses the order of rows of any byte width, in place.
void FlipRowsInPlace(uint8_t* pixels, size_t rowBytes, uint32_t rows);
// Bytes 0, 1, 2 of each 4-byte pixel.
void RgbaToRgb(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height);
// Bytes 2, 1, 0 of each 4-byte pixel.
void BgraToRgb(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height);
// 3-byte to 4-byte pixels with byte 3 = 255, from the end backwards so that
// the buffer may hold the source.
void RgbToRgba(uint8_t* buffer, const uint8_t* source, uint32_t count);

}  // namespace Image
