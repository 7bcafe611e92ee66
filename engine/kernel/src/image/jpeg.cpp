#include "kernel/image/jpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

// After <cstdio>: the library's header uses FILE and size_t undeclared.
#include <jpeglib.h>

#include "kernel/image/image.h"
#include "kernel/image/imagedata.h"

namespace Jpeg {

namespace {

struct ErrorManager {
  jpeg_error_mgr m_Public;
  std::jmp_buf m_Jump;
};

// The library's error exit: back into the running call.
void ErrorExit(j_common_ptr common) {
  ErrorManager* manager = reinterpret_cast<ErrorManager*>(common->err);
  std::longjmp(manager->m_Jump, 1);
}

// Warnings about damaged data are not printed.
void NoMessage(j_common_ptr) {}

// Every library call of a decode lives in this one function, so that the
// error exit's jump crosses no frame with objects to destroy. With a buffer
// the pixels are decoded too.
bool Decode(const uint8_t* data, uint32_t size, Header* header, uint8_t* buffer, uint64_t bufferSize) {
  jpeg_decompress_struct info;
  ErrorManager errors;
  std::memset(&info, 0, sizeof info);
  info.err = jpeg_std_error(&errors.m_Public);
  errors.m_Public.error_exit = ErrorExit;
  errors.m_Public.output_message = NoMessage;
  if (setjmp(errors.m_Jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  // The source knows the data's length: damaged data never reads past it.
  jpeg_mem_src(&info, data, size);
  jpeg_read_header(&info, TRUE);
  // Refused before the library sets up its own buffers for the image (a
  // progressive image keeps all its coefficients): the header alone may ask
  // for 65535 x 65535 pixels.
  if (uint64_t{info.image_width} * info.image_height * 4 > kMaxImageBytes) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  if (buffer) {
    if (info.num_components > 3 || info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
      jpeg_destroy_decompress(&info);
      return false;
    }
    // Grey comes out as three equal bytes, like the colour images.
    info.out_color_space = JCS_RGB;
  }
  jpeg_start_decompress(&info);
  if (header) {
    header->m_Width = info.output_width;
    header->m_Height = info.output_height;
    header->m_Components = static_cast<uint32_t>(info.output_components);
  }
  bool ok = true;
  if (buffer) {
    const uint64_t rowBytes = uint64_t{info.output_width} * 3;
    if (info.output_components != 3 || rowBytes * info.output_height > bufferSize) {
      ok = false;
    } else {
      while (info.output_scanline < info.output_height) {
        JSAMPROW row = buffer + rowBytes * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
      }
      jpeg_finish_decompress(&info);
    }
  }
  jpeg_destroy_decompress(&info);
  return ok;
}

}  // namespace

bool ReadHeader(const uint8_t* data, uint32_t size, Header& out) { return Decode(data, size, &out, nullptr, 0); }

bool Decompress(const uint8_t* data, uint32_t size, uint8_t* buffer, uint64_t bufferSize) {
  return buffer && Decode(data, size, nullptr, buffer, bufferSize);
}

void FlipAndSwap(uint8_t* pixels, uint32_t width, uint32_t height) {
  const size_t rowBytes = size_t{width} * 3;
  for (uint32_t top = 0, bottom = height; top < bottom; ++top) {
    --bottom;
    uint8_t* a = pixels + rowBytes * top;
    uint8_t* b = pixels + rowBytes * bottom;
    for (size_t i = 0; i < rowBytes; i += 3) {
      // Row exchange and red/blue exchange at once; the middle row of an odd
      // height meets itself and is only swapped.
      if (a == b) {
        const uint8_t t = a[i];
        a[i] = a[i + 2];
        a[i + 2] = t;
        continue;
      }
      const uint8_t a0 = a[i], a1 = a[i + 1], a2 = a[i + 2];
      a[i] = b[i + 2];
      a[i + 1] = b[i + 1];
      a[i + 2] = b[i];
      b[i] = a2;
      b[i + 1] = a1;
      b[i + 2] = a0;
    }
  }
}

void ExpandTo32(uint8_t* pixels, uint32_t count) { Image::RgbToRgba(pixels, pixels, count); }

}  // namespace Jpeg
