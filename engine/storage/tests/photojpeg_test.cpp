/*
 * Exercises JPEG encoding, header reading and decoding, plus two helpers that rearrange raw
 * pixels. A synthetic gradient is wrapped in a job whose output buffer is longer than the job is
 * told, so that writes past the stated capacity show up as changed filler bytes. The encoded bytes
 * and their reported size then feed the header and decode calls, each with a job of its own, and
 * every call reports its outcome through the job's failure field. The damage test reuses one good
 * encoding as the source of its broken copies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <random>
#include <vector>

#include "storage/photo/photojpeg.h"

namespace {

// A smooth synthetic picture: gradients in each channel.
std::vector<uint8_t> PhotoGradient(int32_t width, int32_t height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
      // The divisor is kept at 1 or more so a picture one pixel wide does not divide by zero.
      p[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
      p[1] = static_cast<uint8_t>(std::min(255, 60 + y * 4));
      // The two halves add up to at most 127 + 127 = 254, so the result stays at 1 or above and
      // never wraps.
      p[2] = static_cast<uint8_t>(255 - p[0] / 2 - p[1] / 2);
    }
  return pixels;
}

// The job points into the data vector's heap storage. Moving the pair keeps that pointer valid,
// but a copy's job would still point at the source's bytes.
struct PhotoEncoded {
  PhotoJpegJob job;
  std::vector<uint8_t> data;
};

// The pixels are borrowed, not copied, so the caller's vector must outlive the job.
PhotoEncoded PhotoEncode(std::vector<uint8_t>& pixels, int32_t width, int32_t height, uint32_t capacity,
                         int32_t quality = 90) {
  PhotoEncoded out;
  out.data.assign(capacity + 64, 0xE7);  // guard bytes past the capacity
  out.job.m_pPixels = pixels.data();
  out.job.mi32_Width = width;
  out.job.mi32_Height = height;
  out.job.m_pData = out.data.data();
  out.job.mu32_DataSize = capacity;
  out.job.mi32_Quality = quality;
  return out;
}

TEST(PhotoJpeg, RoundTripOfASyntheticImage) {
  struct Case {
    int32_t width, height;
    uint8_t arithmetic;
    int32_t smoothing;
  };
  // The three DCT choices (up to 320, to 2000, beyond), arithmetic coding
  // and smoothing.
  for (const Case c : {Case{64, 48, 0, 0}, Case{1, 1, 0, 0}, Case{321, 9, 0, 0}, Case{2001, 3, 0, 0},
                       Case{40, 24, 1, 0}, Case{40, 24, 0, 50}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<uint8_t> pixels = PhotoGradient(c.width, c.height);
    PhotoEncoded e = PhotoEncode(pixels, c.width, c.height, 1 << 20);
    e.job.mu8_ArithmeticCoding = c.arithmetic;
    e.job.mi32_Smoothing = c.smoothing;
    PhotoJpeg_Encode(&e.job);
    ASSERT_EQ(e.job.mi32_Failed, 0);
    // Must be above 4 before the marker checks, which index back from the end of the data.
    const int32_t size = e.job.mi32_CompressedSize;
    ASSERT_GT(size, 4);
    // A whole JPEG: start and end markers where the size says.
    EXPECT_EQ(e.data[0], 0xFF);
    EXPECT_EQ(e.data[1], 0xD8);
    EXPECT_EQ(e.data[size - 2], 0xFF);
    EXPECT_EQ(e.data[size - 1], 0xD9);

    PhotoJpegJob header;
    PhotoJpeg_ReadHeader(&header, e.data.data(), static_cast<uint32_t>(size));
    ASSERT_EQ(header.mi32_Failed, 0);
    EXPECT_EQ(header.mi32_Width, c.width);
    EXPECT_EQ(header.mi32_Height, c.height);
    EXPECT_EQ(header.mi32_Components, 3);

    std::vector<uint8_t> decoded(pixels.size(), 0);
    PhotoJpegJob decode;
    decode.m_pPixels = decoded.data();
    decode.mu64_PixelsSize = decoded.size();
    PhotoJpeg_Decode(&decode, e.data.data(), static_cast<uint32_t>(size));
    ASSERT_EQ(decode.mi32_Failed, 0);
    // Lossy, but close on a smooth picture.
    double error = 0;
    // Sums absolute differences over all channel bytes; dividing by the byte count gives the mean
    // error per sample.
    for (size_t i = 0; i < pixels.size(); ++i) error += std::abs(int(pixels[i]) - int(decoded[i]));
    EXPECT_LT(error / pixels.size(), c.smoothing ? 12.0 : 8.0);
  }
}

TEST(PhotoJpeg, EncodingStaysInsideTheOutputBuffer) {
  std::vector<uint8_t> pixels = PhotoGradient(128, 128);
  for (uint32_t capacity : {1u, 100u, 600u}) {
    PhotoEncoded e = PhotoEncode(pixels, 128, 128, capacity);
    // A marker value: a failed encode must leave the size field as it was.
    e.job.mi32_CompressedSize = -7;
    PhotoJpeg_Encode(&e.job);
    EXPECT_EQ(e.job.mi32_Failed, 1) << capacity;
    EXPECT_EQ(e.job.mi32_CompressedSize, -7);
    for (size_t i = capacity; i < e.data.size(); ++i) ASSERT_EQ(e.data[i], 0xE7) << capacity << " at " << i;
  }
  // Invalid jobs fail without reaching the library.
  PhotoEncoded e = PhotoEncode(pixels, 0, 128, 4096);
  PhotoJpeg_Encode(&e.job);
  EXPECT_EQ(e.job.mi32_Failed, 1);
  e = PhotoEncode(pixels, 128, 128, 4096);
  e.job.mi32_Smoothing = 101;
  PhotoJpeg_Encode(&e.job);
  EXPECT_EQ(e.job.mi32_Failed, 1);
  // The same picture succeeds with 65536 bytes, so the failures above come from the capacity and
  // not from the pixels.
  e = PhotoEncode(pixels, 128, 128, 1 << 16);
  PhotoJpeg_Encode(&e.job);
  EXPECT_EQ(e.job.mi32_Failed, 0);
}

TEST(PhotoJpeg, DamagedAndTruncatedDataIsRefusedWithinItsBuffers) {
  std::vector<uint8_t> pixels = PhotoGradient(48, 32);
  PhotoEncoded e = PhotoEncode(pixels, 48, 32, 1 << 16);
  PhotoJpeg_Encode(&e.job);
  ASSERT_EQ(e.job.mi32_Failed, 0);
  // Cut to the compressed size, so the unused capacity and the filler bytes are not taken for JPEG
  // data.
  const std::vector<uint8_t> good(e.data.begin(), e.data.begin() + e.job.mi32_CompressedSize);

  // A pixel buffer one row short is refused.
  std::vector<uint8_t> small(48 * 31 * 3 + 64, 0x5A);
  PhotoJpegJob decode;
  decode.m_pPixels = small.data();
  // States 4464 bytes where the 48 x 32 picture needs 4608; the vector's other 64 bytes are
  // guards.
  decode.mu64_PixelsSize = 48 * 31 * 3;
  PhotoJpeg_Decode(&decode, good.data(), static_cast<uint32_t>(good.size()));
  EXPECT_EQ(decode.mi32_Failed, 1);
  for (size_t i = 48 * 31 * 3; i < small.size(); ++i) ASSERT_EQ(small[i], 0x5A);

  // The fixed seed makes every run produce the same damage.
  std::mt19937 random(173);
  const size_t capacity = 48 * 32 * 3;
  int failures = 0;
  for (int round = 0; round < 300; ++round) {
    // Each damaged copy lives in a buffer of its own size, so any read past
    // it is caught.
    std::vector<uint8_t> bad = good;
    if (round % 2 == 0) {
      // The remainder makes the copy strictly shorter than the original, possibly empty.
      bad.resize(random() % good.size());
    } else {
      // Only odd rounds get here, so round % 4 is 1 or 3 and two or four bytes are overwritten.
      for (int flips = 1 + round % 4; flips > 0; --flips) bad[random() % bad.size()] = static_cast<uint8_t>(random());
    }
    std::vector<uint8_t> out(capacity + 32, 0x5A);
    PhotoJpegJob job;
    job.m_pPixels = out.data();
    job.mu64_PixelsSize = capacity;
    PhotoJpeg_Decode(&job, bad.data(), static_cast<uint32_t>(bad.size()));
    ASSERT_TRUE(job.mi32_Failed == 0 || job.mi32_Failed == 1);
    failures += job.mi32_Failed;
    if (job.mi32_Failed == 0) {
      // Damage can change the dimensions in the header, so the product is widened to 64 bits
      // before multiplying; 65535 x 65535 x 3 would not fit in 32.
      EXPECT_LE(uint64_t(job.mi32_Width) * job.mi32_Height * 3, capacity);
    }
    for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A) << round;
  }
  // Cut-short data decodes as far as it goes (the library pads it); broken
  // markers and tables fail.
  EXPECT_GT(failures, 20);
  PhotoJpegJob none;
  PhotoJpeg_ReadHeader(&none, nullptr, 0);
  EXPECT_EQ(none.mi32_Failed, 1);
}

TEST(PhotoJpeg, PixelOperations) {
  uint8_t two[] = {1, 2, 3, 4, 5, 6};
  Image_FlipRowsSwapRedBlue(two, two, 1, 2);
  EXPECT_EQ(std::vector<uint8_t>(two, two + 6), (std::vector<uint8_t>{6, 5, 4, 3, 2, 1}));
  uint8_t three[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // With an odd row count the middle row stays in place but must still have its channels swapped:
  // 4, 5, 6 becomes 6, 5, 4.
  Image_FlipRowsSwapRedBlue(three, three, 1, 3);
  EXPECT_EQ(std::vector<uint8_t>(three, three + 9), (std::vector<uint8_t>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
  uint8_t wide[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 x 2
  Image_FlipRowsSwapRedBlue(wide, wide, 2, 2);
  // Rows change places while pixels keep their left-to-right order: the last row 7 to 12 comes
  // first as 9, 8, 7, 12, 11, 10.
  EXPECT_EQ(std::vector<uint8_t>(wide, wide + 12), (std::vector<uint8_t>{9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));

  uint8_t inPlace[8] = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE};
  // Source and destination are the same, so expanding forwards would overwrite the 4 with the
  // first pixel's alpha before it was read.
  Image_ExpandRgbToRgba(inPlace, inPlace, 2, 1);
  EXPECT_EQ(std::vector<uint8_t>(inPlace, inPlace + 8), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
  const uint8_t source[6] = {7, 8, 9, 10, 11, 12};
  // Two pixels expand to 8 bytes; the ninth must keep its value.
  uint8_t destination[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0xAB};
  Image_ExpandRgbToRgba(destination, source, 1, 2);
  EXPECT_EQ(std::vector<uint8_t>(destination, destination + 9),
            (std::vector<uint8_t>{7, 8, 9, 255, 10, 11, 12, 255, 0xAB}));
}

}  // namespace
