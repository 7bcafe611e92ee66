/*
 * Checks JPEG decoding and the refusal of damaged, oversized or four-component input. The input is
 * made on the spot: TwoBands paints two flat colours, Compress encodes them with libjpeg, and the
 * decoded pixels are compared with a small tolerance. Because top and bottom differ, a pixel also
 * tells whether the rows were flipped. The fixture holds one ImageData that TearDown frees, so a
 * test that decodes twice frees the first result in between. Allocator byte counts taken before
 * and after show that refused input leaves no block behind.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

// After <cstdio>: the library's header uses FILE and size_t undeclared.
#include <jpeglib.h>

#include "failingallocator.h"
#include "kernel/image/image.h"
#include "kernel/image/jpeg.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/memorystream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Compresses rows (top first) of the given colour space with the library.
Bytes Compress(const Bytes& pixels, int width, int height, int components, J_COLOR_SPACE space) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  // The handler has to be in place before jpeg_create_compress, which may already report through
  // it. The standard one ends the process on a fatal error, so callers must pass pixels that match
  // the sizes.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Given a null pointer and size 0, the library allocates the buffer itself and grows it as
  // needed. Pointer and size are final only after jpeg_finish_compress, and the caller has to
  // release the buffer with free.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = space;
  // The defaults depend on in_color_space, so that is set first. The quality comes after them, or
  // they would overwrite it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // The library advances next_scanline with each row written, so it serves as both loop counter
    // and row index.
    JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + size_t{info.next_scanline} * width * components;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes result(out, out + size);
  std::free(out);
  return result;
}

// Top half one colour, bottom half another.
Bytes TwoBands(int width, int height, const Bytes& top, const Bytes& bottom) {
  // The length of the colour sets the bytes per pixel. height / 2 rounds down, so an odd height
  // gives the bottom band the extra row.
  Bytes pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels.insert(pixels.end(), (y < height / 2 ? top : bottom).begin(), (y < height / 2 ? top : bottom).end());
  return pixels;
}

class JpegTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(mem::GetAllocator(), nullptr); }
  // Runs also after tests that never filled the image or have already freed it, so FreePair must
  // cope with an ImageData that holds no pixels.
  void TearDown() override { mem::FreePair(image); }

  // The index counts pixels as stored, not as seen: 0 lies in the bottom row. The tolerance of 3
  // takes up the rounding of the lossy coding.
  void ExpectPixel(uint32_t index, const Bytes& expected) {
    const uint32_t bytes = image.m_BitsPerPixel / 8;
    for (size_t c = 0; c < expected.size(); ++c)
      EXPECT_NEAR(image.m_pPixels[index * bytes + c], expected[c], 3) << "pixel " << index << " byte " << c;
  }

  ImageData image{};
};

TEST_F(JpegTest, ColourImagesComeBackBottomRowFirstInBgrOrder) {
  // The colours meet at row 16. By default libjpeg halves the colour resolution, so a colour block
  // covers 16 x 16 pixels, and none of them mixes the two bands.
  const Bytes jpeg = Compress(TwoBands(16, 32, {200, 40, 30}, {20, 60, 220}), 16, 32, 3, JCS_RGB);
  Jpeg::Header header{};
  ASSERT_TRUE(Jpeg::ReadHeader(jpeg.data(), static_cast<uint32_t>(jpeg.size()), header));
  EXPECT_EQ(header.m_Width, 16u);
  EXPECT_EQ(header.m_Height, 32u);
  EXPECT_EQ(header.m_Components, 3u);

  ASSERT_EQ(Image::DecodeJpeg(jpeg.data(), static_cast<uint32_t>(jpeg.size()), image, true), 1);
  EXPECT_EQ(image.m_Width, 16);
  EXPECT_EQ(image.m_Height, 32);
  EXPECT_EQ(image.m_BitsPerPixel, 32);
  EXPECT_EQ(image.m_Format, kImageFormatJpeg);
  ExpectPixel(0, {220, 60, 20, 255});            // bottom row first, B G R A
  ExpectPixel(16 * 32 - 1, {30, 40, 200, 255});  // top row last
  // The next decode fills the same struct, so this block must be freed first or its address would
  // be lost.
  mem::FreePair(image);

  // The last argument picks the pixel size: true gave 32 bits with alpha 255, false gives 24 bits
  // without alpha.
  ASSERT_EQ(Image::DecodeJpeg(jpeg.data(), static_cast<uint32_t>(jpeg.size()), image, false), 1);
  EXPECT_EQ(image.m_BitsPerPixel, 24);
  ExpectPixel(0, {220, 60, 20});
  ExpectPixel(16 * 32 - 1, {30, 40, 200});
}

TEST_F(JpegTest, GreyImagesBecomeThreeEqualBytes) {
  const Bytes jpeg = Compress(TwoBands(8, 16, {100}, {180}), 8, 16, 1, JCS_GRAYSCALE);
  Jpeg::Header header{};
  ASSERT_TRUE(Jpeg::ReadHeader(jpeg.data(), static_cast<uint32_t>(jpeg.size()), header));
  EXPECT_EQ(header.m_Components, 1u);
  ASSERT_EQ(Image::DecodeJpeg(jpeg.data(), static_cast<uint32_t>(jpeg.size()), image, false), 1);
  EXPECT_EQ(image.m_BitsPerPixel, 24);
  ExpectPixel(0, {180, 180, 180});
  ExpectPixel(8 * 16 - 1, {100, 100, 100});
  mem::FreePair(image);
  ASSERT_EQ(Image::DecodeJpeg(jpeg.data(), static_cast<uint32_t>(jpeg.size()), image, true), 1);
  ExpectPixel(8 * 16 - 1, {100, 100, 100, 255});
}

TEST_F(JpegTest, FourComponentsAndDamagedDataAreRefused) {
  const uint64_t before = mem::GetAllocator()->GetUsedBytes();
  const Bytes cmyk = Compress(TwoBands(8, 8, {10, 20, 30, 40}, {50, 60, 70, 80}), 8, 8, 4, JCS_CMYK);
  Jpeg::Header header{};
  // Reading the header accepts four components; only the decoding calls below refuse them.
  ASSERT_TRUE(Jpeg::ReadHeader(cmyk.data(), static_cast<uint32_t>(cmyk.size()), header));
  EXPECT_EQ(header.m_Components, 4u);
  // A leftover value, to show that a failed decode resets the size as well as the pointer.
  image.m_Width = 5;
  EXPECT_EQ(Image::DecodeJpeg(cmyk.data(), static_cast<uint32_t>(cmyk.size()), image, true), 0);
  EXPECT_EQ(image.m_pPixels, nullptr);
  EXPECT_EQ(image.m_Width, 0);  // cleared
  // 8 x 8 x 3 = 192 bytes, exactly what a three-component image of this size needs: below, 191 is
  // refused and 192 accepted.
  Bytes buffer(8 * 8 * 3);
  EXPECT_FALSE(Jpeg::Decompress(cmyk.data(), static_cast<uint32_t>(cmyk.size()), buffer.data(), buffer.size()));

  // Not JPEG data, a header cut short, a buffer too small: errors, no exit.
  const Bytes rgb = Compress(TwoBands(8, 8, {1, 2, 3}, {4, 5, 6}), 8, 8, 3, JCS_RGB);
  Bytes garbage(300);
  // Starts with 11 and 48, not with the bytes FF D8 that open a JPEG.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  EXPECT_EQ(Image::DecodeJpeg(garbage.data(), static_cast<uint32_t>(garbage.size()), image, true), 0);
  // 20 bytes hold just the start marker (2) and the JFIF segment libjpeg writes (18), so the data
  // ends before any frame header.
  EXPECT_FALSE(Jpeg::ReadHeader(rgb.data(), 20, header));
  EXPECT_EQ(Image::DecodeJpeg(rgb.data(), 20, image, true), 0);
  EXPECT_FALSE(Jpeg::Decompress(rgb.data(), static_cast<uint32_t>(rgb.size()), buffer.data(), buffer.size() - 1));
  EXPECT_TRUE(Jpeg::Decompress(rgb.data(), static_cast<uint32_t>(rgb.size()), buffer.data(), buffer.size()));
  EXPECT_EQ(mem::GetAllocator()->GetUsedBytes(), before);
}

// A frame header asking for far more pixels than the engine takes (the
// format allows 65535 x 65535) is refused before any block is asked for.
TEST_F(JpegTest, OversizedFramesAreRefusedBeforeAllocating) {
  Bytes jpeg = Compress(TwoBands(8, 8, {1, 2, 3}, {4, 5, 6}), 8, 8, 3, JCS_RGB);
  // The baseline frame header: FF C0, length, precision, height, width.
  size_t frame = 0;
  while (frame + 8 < jpeg.size() && !(jpeg[frame] == 0xFF && jpeg[frame + 1] == 0xC0)) ++frame;
  // Stops the test if the search ran out without finding the marker, since the patches below write
  // up to frame + 8.
  ASSERT_LT(frame + 8, jpeg.size());
  const uint64_t before = mem::GetAllocator()->GetUsedBytes();
  for (const auto& [width, height] : {std::pair{65000, 65000}, std::pair{8192, 8193}, std::pair{65500, 1}}) {
    Bytes damaged = jpeg;
    // Sizes are stored high byte first, height before width: 65000 becomes FD E8.
    damaged[frame + 5] = static_cast<uint8_t>(height >> 8);
    damaged[frame + 6] = static_cast<uint8_t>(height & 0xFF);
    damaged[frame + 7] = static_cast<uint8_t>(width >> 8);
    damaged[frame + 8] = static_cast<uint8_t>(width & 0xFF);
    // Made before the decode so that it can see the decode's requests; a largest request of 0 then
    // means no block was asked for.
    FailingAllocator recorder(INT_MAX);
    const int result = Image::DecodeJpeg(damaged.data(), static_cast<uint32_t>(damaged.size()), image, true);
    // Widened to 64 bits before multiplying: 65000 x 65000 x 4 is 16,900,000,000, which does not
    // fit in 32 bits.
    if (uint64_t{uint32_t(width)} * uint32_t(height) * 4 > kMaxImageBytes) {
      EXPECT_EQ(result, 0) << width << "x" << height;
      EXPECT_EQ(recorder.GetLargestRequest(), 0u) << width << "x" << height;
      Jpeg::Header header{};
      EXPECT_FALSE(Jpeg::ReadHeader(damaged.data(), static_cast<uint32_t>(damaged.size()), header));
    } else {
      // Within the bound: decoded (the missing scan data comes out grey).
      EXPECT_EQ(result, 1) << width << "x" << height;
      EXPECT_EQ(image.m_Width, width);
      mem::FreePair(image);
    }
  }
  EXPECT_EQ(mem::GetAllocator()->GetUsedBytes(), before);
}

TEST_F(JpegTest, LoadReadsTheRestOfTheStream) {
  Bytes data = {0xAA, 0xBB, 0xCC, 0xDD};
  const Bytes jpeg = Compress(TwoBands(8, 16, {100}, {180}), 8, 16, 1, JCS_GRAYSCALE);
  data.insert(data.end(), jpeg.begin(), jpeg.end());
  MemoryStream stream(data.data(), static_cast<uint32_t>(data.size()));
  // Moves past the four filler bytes, so decoding succeeds only if Load starts at the stream's
  // current position.
  ASSERT_TRUE(stream.Skip(4));
  // The format is handed in through the struct, the only argument besides the stream.
  image.m_Format = kImageFormatJpeg;
  ASSERT_EQ(Image::Load(&stream, image), 1);
  EXPECT_EQ(image.m_BitsPerPixel, 32);
  EXPECT_TRUE(stream.IsAtEnd());
  ExpectPixel(0, {180, 180, 180, 255});
}

TEST_F(JpegTest, FlipSwapAndExpandInPlace) {
  Bytes two = {1, 2, 3, 4, 5, 6};
  // With one pixel per row, swapping the rows and reversing each pixel's bytes amounts to
  // reversing the buffer.
  Jpeg::FlipAndSwap(two.data(), 1, 2);
  EXPECT_EQ(two, (Bytes{6, 5, 4, 3, 2, 1}));
  Bytes three = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // With an odd row count the middle row stays where it is, but its bytes must still be swapped: 4
  // 5 6 becomes 6 5 4.
  Jpeg::FlipAndSwap(three.data(), 1, 3);
  EXPECT_EQ(three, (Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1}));
  Bytes wide = {1, 2, 3, 4, 5, 6};  // one row of two pixels
  Jpeg::FlipAndSwap(wide.data(), 2, 1);
  EXPECT_EQ(wide, (Bytes{3, 2, 1, 6, 5, 4}));
  // Two pixels need 8 bytes, with the 6 source bytes at the front. Writing the first pixel's 255
  // before reading the second would destroy the 4, so the order of the work matters.
  Bytes buffer = {1, 2, 3, 4, 5, 6, 0, 0};
  Jpeg::ExpandTo32(buffer.data(), 2);
  EXPECT_EQ(buffer, (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
}

}  // namespace
