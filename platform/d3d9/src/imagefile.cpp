// PNG files through libpng's simplified interface, which checks what it
// reads and reports damage as a failure.
#include "d3d9/imagefile.h"

#include <png.h>

#include <cstdio>
#include <cstring>

namespace d3d9 {

namespace {

// The largest side either way: 16384 pixels, well past any target.
constexpr uint32_t kMaxImageSide = 16384;

// A caller that passes a null error still learns of the failure from the returned false.
void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// The whole file, at most limit bytes; false when it cannot be read or is
// longer.
bool ReadWholeFile(const char* path, size_t limit, std::vector<uint8_t>* bytes, std::string* error) {
  std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (!file) {
    SetError(error, std::string("cannot open \"") + (path ? path : "") + "\"");
    return false;
  }
  bytes->clear();
  uint8_t block[65536];
  bool fits = true;
  // fread returns 0 both at the end of the file and on a read error, so the loop ends the same way
  // for either and ferror tells them apart afterwards.
  for (size_t got; (got = std::fread(block, 1, sizeof(block), file)) > 0;) {
    // Tested before the block is appended, so the vector never grows past limit; a file of exactly
    // limit bytes still passes.
    if (bytes->size() + got > limit) {
      fits = false;
      break;
    }
    bytes->insert(bytes->end(), block, block + got);
  }
  // The stream's error flag has to be read before fclose, after which the stream may no longer be
  // used.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (!fits || failed) {
    SetError(error, std::string("\"") + path + (failed ? "\" cannot be read" : "\" is larger than any frame"));
    return false;
  }
  return true;
}

// An X window dump's header: 25 big-endian 32-bit words, then the window's
// name up to the header's size, then the colour map, then the pixels.
constexpr size_t kXwdHeaderWords = 25;
constexpr uint32_t kXwdVersion = 7;
constexpr uint32_t kXwdZPixmap = 2;
constexpr uint32_t kXwdTrueColor = 4, kXwdDirectColor = 5;
constexpr size_t kXwdColourBytes = 12;
// At 12 bytes an entry, a full map takes 786432 bytes, which fits in the 1 MiB that ReadXwdFile's
// file limit leaves beyond the pixels.
constexpr uint32_t kXwdMaxColours = 65536;

// Reads four bytes from p, whatever the host's own byte order. Each byte is widened to unsigned
// first, so that shifting the top one by 24 cannot run into an int's sign bit.
uint32_t BigEndianWord(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A channel of a pixel by its mask, brought to 8 bits.
uint8_t Channel(uint32_t pixel, uint32_t mask) {
  // The count of trailing zeros is undefined for 0, so the mask must have passed IsContiguousMask
  // first.
  const int shift = __builtin_ctz(mask);
  const uint32_t top = mask >> shift;
  const uint32_t value = (pixel & mask) >> shift;
  // Scales 0..top to 0..255, rounding to nearest by adding half the divisor. With mask 0x7C00, top
  // is 31, and a value of 16 gives (16 * 255 + 15) / 31 = 132.
  return static_cast<uint8_t>(top == 255 ? value : (value * 255 + top / 2) / top);
}

// True for a single unbroken run of ones. Once shifted down, such a run shares no bit with itself
// plus one: 0xFF0000 becomes 0xFF, and 0xFF & 0x100 is 0. A mask of 5 has a gap, and 5 & 6 leaves
// 4.
bool IsContiguousMask(uint32_t mask) {
  if (mask == 0) return false;
  const uint32_t low = mask >> __builtin_ctz(mask);
  return (low & (low + 1)) == 0;
}

}  // namespace

// Takes rows of four-byte pixels, blue first, that lie pitch bytes apart. The fourth byte is
// dropped, so the file has no alpha.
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
      // Blue and red change places, because PNG_FORMAT_RGB wants red first.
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
  // The row stride is width * 3 because the rows were packed without padding.
  if (!png_image_write_to_file(&image, path, 0, rgb.data(), static_cast<png_int_32>(width * 3), nullptr)) {
    SetError(error, std::string("cannot write \"") + path + "\": " + image.message);
    png_image_free(&image);
    return false;
  }
  png_image_free(&image);
  return true;
}

// Gives tightly packed BGRA rows from the top down. The three outputs are written only on success,
// so a failed read leaves the caller's values as they were.
bool ReadPngFile(const char* path, uint32_t maxWidth, uint32_t maxHeight, std::vector<uint8_t>* pixels,
                 uint32_t* width, uint32_t* height, std::string* error) {
  png_image image;
  // libpng needs the structure cleared and its version set before reading begins. Clearing also
  // leaves message an empty string for the null path case, where libpng is never called.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!path || !png_image_begin_read_from_file(&image, path)) {
    SetError(error, std::string("cannot read \"") + (path ? path : "") + "\": " + image.message);
    png_image_free(&image);
    return false;
  }
  // The size comes from the header alone, so an oversized image is refused before memory for its
  // pixels is allocated.
  if (!image.width || !image.height || image.width > maxWidth || image.height > maxHeight ||
      image.width > kMaxImageSide || image.height > kMaxImageSide) {
    SetError(error, std::string("\"") + path + "\": size " + std::to_string(image.width) + "x" +
                        std::to_string(image.height) + " outside the bound");
    png_image_free(&image);
    return false;
  }
  // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from it. libpng converts
  // the file's own pixel format to this one while reading.
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed at the format's own width, here width * 4 bytes.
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

bool ReadXwdFile(const char* path, uint32_t maxWidth, uint32_t maxHeight, std::vector<uint8_t>* pixels,
                 uint32_t* width, uint32_t* height, std::string* error) {
  // The largest dump: a 16384 x 16384 window of 32-bit pixels with a
  // colour map and a name.
  constexpr size_t kLimit = size_t{kMaxImageSide} * kMaxImageSide * 4 + (1u << 20);
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, kLimit, &bytes, error)) return false;
  const std::string name = std::string("\"") + path + "\"";
  // All 25 words, 100 bytes, must be present before the loop below reads them.
  if (bytes.size() < kXwdHeaderWords * 4) {
    SetError(error, name + " is too short for a window dump");
    return false;
  }
  uint32_t h[kXwdHeaderWords];
  for (size_t i = 0; i < kXwdHeaderWords; ++i) h[i] = BigEndianWord(&bytes[4 * i]);
  const uint32_t headerSize = h[0], version = h[1], format = h[2], w = h[4], rows = h[5], byteOrder = h[7];
  const uint32_t bitsPerPixel = h[11], rowBytes = h[12], visualClass = h[13];
  const uint32_t masks[3] = {h[14], h[15], h[16]};  // red, green, blue
  const uint32_t colours = h[19];
  if (version != kXwdVersion || headerSize < kXwdHeaderWords * 4 || headerSize > bytes.size()) {
    SetError(error, name + " is not a window dump (version " + std::to_string(version) + ", header of " +
                        std::to_string(headerSize) + " bytes)");
    return false;
  }
  // The masks are checked here because Channel relies on them being nonzero and unbroken. A 24-bit
  // pixel fills only the low three bytes, so a mask reaching above them would select bits that are
  // never set.
  if (format != kXwdZPixmap || (bitsPerPixel != 24 && bitsPerPixel != 32) ||
      (visualClass != kXwdTrueColor && visualClass != kXwdDirectColor) || byteOrder > 1 ||
      !IsContiguousMask(masks[0]) || !IsContiguousMask(masks[1]) || !IsContiguousMask(masks[2]) ||
      (bitsPerPixel == 24 && ((masks[0] | masks[1] | masks[2]) >> 24) != 0)) {
    SetError(error, name + ": a window dump of a kind not read (format " + std::to_string(format) + ", " +
                        std::to_string(bitsPerPixel) + " bits per pixel, visual class " +
                        std::to_string(visualClass) + ")");
    return false;
  }
  if (!w || !rows || w > maxWidth || rows > maxHeight || w > kMaxImageSide || rows > kMaxImageSide) {
    SetError(error, name + ": size " + std::to_string(w) + "x" + std::to_string(rows) + " outside the bound");
    return false;
  }
  const uint64_t pixelBytes = bitsPerPixel / 8;
  // The pixels follow the header and the colour map, which is skipped unread. The sum is done in
  // 64 bits because 32-bit header values could wrap it.
  const uint64_t start = uint64_t{headerSize} + uint64_t{colours} * kXwdColourBytes;
  // The last row need not carry its padding. With w 3, 24 bits per pixel, rowBytes 12 and 2 rows,
  // 12 + 9 = 21 bytes must follow start. rows is nonzero by now, so rows - 1 cannot wrap.
  if (colours > kXwdMaxColours || rowBytes < w * pixelBytes ||
      start + uint64_t{rowBytes} * (rows - 1) + w * pixelBytes > bytes.size()) {
    SetError(error, name + " is damaged: its pixels do not fit in the file");
    return false;
  }
  std::vector<uint8_t> out(size_t{w} * rows * 4);
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* from = &bytes[start + uint64_t{rowBytes} * y];
    uint8_t* to = &out[size_t{w} * 4 * y];
    for (uint32_t x = 0; x < w; ++x, from += pixelBytes, to += 4) {
      uint32_t pixel = 0;
      for (uint64_t b = 0; b < pixelBytes; ++b) {
        // Order 0 puts the first byte lowest, any other puts it highest: bytes 11 22 33 (hex) of a
        // 24-bit pixel become 0x332211 or 0x112233.
        const uint64_t shift = byteOrder == 0 ? 8 * b : 8 * (pixelBytes - 1 - b);
        pixel |= uint32_t{from[b]} << shift;
      }
      // The masks are held red, green, blue, so they are taken in reverse to give the same BGRA
      // layout as ReadPngFile. Alpha is set opaque, whatever the pixel's unused bits hold.
      to[0] = Channel(pixel, masks[2]);
      to[1] = Channel(pixel, masks[1]);
      to[2] = Channel(pixel, masks[0]);
      to[3] = 255;
    }
  }
  *width = w;
  *height = rows;
  *pixels = std::move(out);
  return true;
}

// Chooses the reader by the file's first eight bytes, not by its name.
bool ReadFrameImageFile(const char* path, uint32_t maxWidth, uint32_t maxHeight, std::vector<uint8_t>* pixels,
                        uint32_t* width, uint32_t* height, std::string* error) {
  static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t head[8] = {};
  std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
  const size_t got = file ? std::fread(head, 1, sizeof(head), file) : 0;
  if (file) std::fclose(file);
  // A file that is missing or shorter than eight bytes counts as not PNG and goes to ReadXwdFile,
  // which opens it again by path and reports the error.
  const bool png = got == sizeof(head) && std::memcmp(head, kPngSignature, sizeof(head)) == 0;
  return png ? ReadPngFile(path, maxWidth, maxHeight, pixels, width, height, error)
             : ReadXwdFile(path, maxWidth, maxHeight, pixels, width, height, error);
}

}  // namespace d3d9
