// Encoding over the JPEG library; decoding and the pixel operations are the
// kernel's image routines (kernel/image/jpeg.h).
#include "storage/photo/photojpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

// After <cstdio>: the library's headers use FILE and size_t undeclared.
#include <jerror.h>
#include <jpeglib.h>

#include "kernel/image/jpeg.h"

namespace {

struct EncodeErrors {
  jpeg_error_mgr m_Public;
  std::jmp_buf m_Jump;
};

// The library's error exit: back into the running call.
void EncodeErrorExit(j_common_ptr common) {
  std::longjmp(reinterpret_cast<EncodeErrors*>(common->err)->m_Jump, 1);
}

void EncodeNoMessage(j_common_ptr) {}

// A destination that is the caller's buffer and nothing more: running out
// of room is a library error.
struct BoundedDestination {
  jpeg_destination_mgr m_Public;
  uint8_t* m_pData;
  size_t m_Capacity;
};

void InitDestination(j_compress_ptr compress) {
  auto* destination = reinterpret_cast<BoundedDestination*>(compress->dest);
  destination->m_Public.next_output_byte = destination->m_pData;
  destination->m_Public.free_in_buffer = destination->m_Capacity;
}

boolean OutputBufferFull(j_compress_ptr compress) {
  compress->err->msg_code = JERR_FILE_WRITE;
  compress->err->error_exit(reinterpret_cast<j_common_ptr>(compress));
  return FALSE;
}

void TermDestination(j_compress_ptr) {}

// Every library call of an encoding lives in this one function, so the
// error exit's jump crosses no frame with objects to destroy.
bool Encode(PhotoJpegJob* job, int32_t* compressedSize) {
  jpeg_compress_struct info;
  EncodeErrors errors;
  BoundedDestination destination;
  std::memset(&info, 0, sizeof info);
  info.err = jpeg_std_error(&errors.m_Public);
  errors.m_Public.error_exit = EncodeErrorExit;
  errors.m_Public.output_message = EncodeNoMessage;
  if (setjmp(errors.m_Jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  destination.m_Public.init_destination = InitDestination;
  destination.m_Public.empty_output_buffer = OutputBufferFull;
  destination.m_Public.term_destination = TermDestination;
  destination.m_pData = job->m_pData;
  destination.m_Capacity = job->mu32_DataSize;
  info.dest = &destination.m_Public;

  info.image_width = static_cast<JDIMENSION>(job->mi32_Width);
  info.image_height = static_cast<JDIMENSION>(job->mi32_Height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  info.arith_code = job->mu8_ArithmeticCoding ? TRUE : FALSE;
  info.CCIR601_sampling = job->mu8_Ccir601Sampling ? TRUE : FALSE;
  info.smoothing_factor = job->mi32_Smoothing;
  info.data_precision = 8;
  // Arithmetic coding adapts by itself; the library refuses it together
  // with optimised Huffman tables.
  info.optimize_coding = info.arith_code ? FALSE : TRUE;
  if (job->mi32_Width > 2000)
    info.dct_method = JDCT_ISLOW;
  else if (job->mi32_Width > 320)
    info.dct_method = JDCT_IFAST;
  jpeg_set_quality(&info, job->mi32_Quality, TRUE);
  jpeg_default_colorspace(&info);
  jpeg_start_compress(&info, TRUE);
  const size_t rowBytes = static_cast<size_t>(job->mi32_Width) * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = job->m_pPixels + rowBytes * info.next_scanline;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  *compressedSize = static_cast<int32_t>(destination.m_Capacity - destination.m_Public.free_in_buffer);
  jpeg_destroy_compress(&info);
  return true;
}

// The library's own limit on a side.
constexpr int32_t kMaxSide = JPEG_MAX_DIMENSION;

}  // namespace

void PhotoJpeg_ReadHeader(PhotoJpegJob* job, const uint8_t* data, uint32_t size) {
  if (!job) return;
  Jpeg::Header header{};
  if (!data || !Jpeg::ReadHeader(data, size, header)) {
    job->mi32_Failed = 1;
    return;
  }
  job->mi32_Width = static_cast<int32_t>(header.m_Width);
  job->mi32_Height = static_cast<int32_t>(header.m_Height);
  job->mi32_Components = static_cast<int32_t>(header.m_Components);
  job->mi32_Failed = 0;
}

void PhotoJpeg_Decode(PhotoJpegJob* job, const uint8_t* data, uint32_t size) {
  if (!job) return;
  PhotoJpeg_ReadHeader(job, data, size);
  if (job->mi32_Failed) return;
  job->mi32_Failed = Jpeg::Decompress(data, size, job->m_pPixels, job->mu64_PixelsSize) ? 0 : 1;
}

void PhotoJpeg_Encode(PhotoJpegJob* job) {
  if (!job) return;
  int32_t compressed = 0;
  const bool valid = job->m_pPixels && job->m_pData && job->mu32_DataSize > 0 && job->mi32_Width > 0 &&
                     job->mi32_Height > 0 && job->mi32_Width <= kMaxSide && job->mi32_Height <= kMaxSide &&
                     job->mi32_Smoothing >= 0 && job->mi32_Smoothing <= 100 && job->mu32_DataSize <= INT32_MAX;
  if (!valid || !Encode(job, &compressed)) {
    job->mi32_Failed = 1;
    return;
  }
  job->mi32_CompressedSize = compressed;
  job->mi32_Failed = 0;
}

void Image_ExpandRgbToRgba(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height) {
  if (!destination || !source) return;
  const uint64_t count = uint64_t{width} * height;
  if (count > UINT32_MAX) return;
  // Into a separate buffer: the source's bytes first, then widened in place.
  if (destination != source) std::memmove(destination, source, static_cast<size_t>(count) * 3);
  Jpeg::ExpandTo32(destination, static_cast<uint32_t>(count));
}

void Image_FlipRowsSwapRedBlue(uint8_t* pixels, const uint8_t* same, uint32_t width, uint32_t height) {
  if (!pixels || same != pixels) return;
  Jpeg::FlipAndSwap(pixels, width, height);
}
