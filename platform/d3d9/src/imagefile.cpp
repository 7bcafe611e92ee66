// PNG files through libpng's simplified interface, which checks what it
// reads and reports damage as a failure.
#include "d3d9/imagefile.h"

#include <png.h>

#include <cstring>

namespace d3d9 {

namespace {

// The largest side either way: 16384 pixels, well past any target.
constexpr uint32_t kMaxImageSide = 16384;

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

bool WritePngFile(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height, size_t pitch,
                  std::string* error) {
  if (!path || !path[0] || !pixels || !width || !height || width > kMaxImageSide || height > kMaxImageSide ||
      pitch < static_cast<size_t>(width) * 4) {
    SetError(error, "no file name, no pixels or a size outside 1..16384");
    return false;
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* from = pixels + pitch * y;
    uint8_t* to = rgb.data() + static_cast<size_t>(width) * 3 * y;
    for (uint32_t x = 0; x < width; ++x, from += 4, to += 3) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path, 0, rgb.data(), static_cast<png_int_32>(width * 3), nullptr)) {
    SetError(error, std::string("cannot write \"") + path + "\": " + image.message);
    png_image_free(&image);
    return false;
  }
  png_image_free(&image);
  return true;
}

bool ReadPngFile(const char* path, uint32_t maxWidth, uint32_t maxHeight, std::vector<uint8_t>* pixels,
                 uint32_t* width, uint32_t* height, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!path || !png_image_begin_read_from_file(&image, path)) {
    SetError(error, std::string("cannot read \"") + (path ? path : "") + "\": " + image.message);
    png_image_free(&image);
    return false;
  }
  if (!image.width || !image.height || image.width > maxWidth || image.height > maxHeight ||
      image.width > kMaxImageSide || image.height > kMaxImageSide) {
    SetError(error, std::string("\"") + path + "\": size " + std::to_string(image.width) + "x" +
                        std::to_string(image.height) + " outside the bound");
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
    SetError(error, std::string("\"") + path + "\" is damaged: " + image.message);
    png_image_free(&image);
    return false;
  }
  *width = image.width;
  *height = image.height;
  *pixels = std::move(out);
  return true;
}

}  // namespace d3d9
