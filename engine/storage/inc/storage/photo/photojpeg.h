#pragma once
// In-game photos as JPEG data: the dimensions of a JPEG, its decoding into
// 3-byte pixel rows, the encoding of 3-byte pixel rows, and two in-place
// pixel operations. A library error ends the running call with the job's
// failed flag set instead of ending the program.
//
// Every buffer comes with its size: decoding never reads past the JPEG's
// bytes nor writes past the pixel buffer, and encoding fails (failed = 1)
// when the JPEG does not fit the output buffer.
#include <cstdint>

struct PhotoJpegJob {
  // 3-byte pixels, top row first, width x 3 bytes a row.
  uint8_t* m_pPixels = nullptr;
  int32_t mi32_Width = 0;
  int32_t mi32_Height = 0;
  // JPEG bytes: the input of reading and decoding, the output of encoding.
  uint8_t* m_pData = nullptr;
  uint8_t mu8_ArithmeticCoding = 0;
  uint8_t mu8_Ccir601Sampling = 0;
  int32_t mi32_Smoothing = 0;  // 0 to 100
  int32_t mi32_Quality = 75;   // 0 to 100
  uint32_t mu32_Unused = 0;
  int32_t mi32_Failed = 0;
  int32_t mi32_Components = 0;
  int32_t mi32_CompressedSize = 0;
  // The size of the pixel buffer (decoding) and of the data buffer
  // (encoding: its capacity).
  uint64_t mu64_PixelsSize = 0;
  uint32_t mu32_DataSize = 0;
};

// Width and height of the output with default parameters, and the JPEG's
// component count.
void PhotoJpeg_ReadHeader(PhotoJpegJob* job, const uint8_t* data, uint32_t size);
// The header as above, then every row as 3-byte pixels (grey widened) into
// the job's pixels; fails when they do not fit mu64_PixelsSize.
void PhotoJpeg_Decode(PhotoJpegJob* job, const uint8_t* data, uint32_t size);
// Encodes the job's pixels into its data buffer (mu32_DataSize bytes);
// mi32_CompressedSize is the number of bytes written.
void PhotoJpeg_Encode(PhotoJpegJob* job);

// 3-byte to 4-byte pixels (alpha 255), from the last pixel backwards, so the
// destination may be the source.
void Image_ExpandRgbToRgba(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height);
// In place: the row order reversed and red and blue exchanged in every
// pixel. The second pointer must be the first (the buffer is worked in
// place).
void Image_FlipRowsSwapRedBlue(uint8_t* pixels, const uint8_t* same, uint32_t width, uint32_t height);
