#include "kernel/image/image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/mem/allocatorinterface.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(mem::GetAllocator(), nullptr); }
};

// A 32-bit image whose every pixel has the same four channel values.
Bytes Solid(uint32_t pixels, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  Bytes out;
  for (uint32_t i = 0; i < pixels; ++i) out.insert(out.end(), {a, b, c, d});
  return out;
}

TEST_F(ImageTest, AveragingTruncatesEveryChannel) {
  struct Case {
    uint32_t a, b, mean;
  } cases[] = {
      {0xFFFFFFFF, 0xFEFEFEFE, 0xFEFEFEFE}, {0x00000000, 0xFFFFFFFF, 0x7F7F7F7F}, {0x01020304, 0x03040506, 0x02030405},
      {0xFF00FF00, 0x00FF00FF, 0x7F7F7F7F}, {0x80000001, 0x80000000, 0x80000000},
  };
  for (const Case& c : cases) EXPECT_EQ(Image::AveragePixels(c.a, c.b), c.mean) << std::hex << c.a;

  const Bytes pair = {255, 255, 255, 255, 254, 254, 254, 254};
  Bytes half(4);
  Image::HalveWidth(pair.data(), half.data(), 2, 1);
  EXPECT_EQ(half, Solid(1, 254, 254, 254, 254));
  Image::HalveHeight(pair.data(), half.data(), 1, 2);
  EXPECT_EQ(half, Solid(1, 254, 254, 254, 254));

  // 4 x 2 halved in width: each row pairs its own pixels.
  const Bytes rows = {0,   0, 0, 0, 2,   2, 2, 2, 10, 0, 0, 0, 20, 0, 0, 0,
                      100, 0, 0, 0, 101, 0, 0, 0, 7,  7, 7, 7, 9,  9, 9, 9};
  Bytes out(16);
  Image::HalveWidth(rows.data(), out.data(), 4, 2);
  EXPECT_EQ(out, (Bytes{1, 1, 1, 1, 15, 0, 0, 0, 100, 0, 0, 0, 8, 8, 8, 8}));
  Bytes tall(16);
  Image::HalveHeight(rows.data(), tall.data(), 4, 2);
  EXPECT_EQ(tall, (Bytes{50, 0, 0, 0, 51, 1, 1, 1, 8, 3, 3, 3, 14, 4, 4, 4}));
}

TEST_F(ImageTest, AreaResize) {
  // Equal sizes copy.
  Bytes src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Bytes dst(12);
  Image::Resize(dst.data(), 3, 1, src.data(), 3, 1);
  EXPECT_EQ(dst, src);

  // 2:1 of (10, 20): the last source pixel weighs 255, so 14, not 15.
  src = {10, 10, 10, 10, 20, 20, 20, 20};
  dst.assign(4, 0);
  Image::Resize(dst.data(), 1, 1, src.data(), 2, 1);
  EXPECT_EQ(dst, Solid(1, 14, 14, 14, 14));

  // 512 wide to 2: halved once to 256, then filtered with a step of 128
  // pixels. Alternating 0/255 halves to 127; the second span's last pixel
  // weighs 255 of 256.
  src.clear();
  for (int i = 0; i < 512; ++i) {
    const uint8_t v = i % 2 ? 255 : 0;
    src.insert(src.end(), {v, v, v, v});
  }
  dst.assign(8, 0);
  Image::Resize(dst.data(), 2, 1, src.data(), 512, 1);
  EXPECT_EQ(dst, (Bytes{127, 127, 127, 127, 126, 126, 126, 126}));
  // The same in height.
  dst.assign(8, 0);
  Image::Resize(dst.data(), 1, 2, src.data(), 1, 512);
  EXPECT_EQ(dst, (Bytes{127, 127, 127, 127, 126, 126, 126, 126}));

  // Enlarging 1 x 1 to 2 x 2: every pixel the source.
  src = {40, 50, 60, 70};
  dst.assign(16, 0);
  Image::Resize(dst.data(), 2, 2, src.data(), 1, 1);
  EXPECT_EQ(dst, Solid(4, 40, 50, 60, 70));
  // Beyond 256 times: no fixed-point step, nearest neighbour.
  dst.assign(300 * 4, 0);
  Image::Resize(dst.data(), 300, 1, src.data(), 1, 1);
  EXPECT_EQ(dst, Solid(300, 40, 50, 60, 70));
}

TEST_F(ImageTest, NearestResizeAndFlip) {
  // 2 x 2 (a b / c d) to 4 x 4: 2 x 2 blocks.
  const Bytes src = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  Bytes big(64);
  Image::ResizeNearest(big.data(), 4, 4, src.data(), 2, 2);
  const uint8_t expected[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(big[4 * i], expected[i]) << i;
  // In place back down to 2 x 2.
  Image::ResizeNearest(big.data(), 2, 2, big.data(), 4, 4);
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 16), src);
  Bytes same = src;
  Image::ResizeNearest(same.data(), 2, 2, same.data(), 2, 2);
  EXPECT_EQ(same, src);

  // Three rows of one pixel: copied reversed, and in place.
  const Bytes rows = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  Bytes out(12);
  Image::FlipVertical(out.data(), rows.data(), 1, 3);
  EXPECT_EQ(out, (Bytes{3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1}));
  Image::FlipVertical(out.data(), out.data(), 1, 3);
  EXPECT_EQ(out, rows);
  Bytes two = {1, 2, 3, 4, 5, 6, 7, 8};
  Image::FlipVertical(two.data(), two.data(), 1, 2);
  EXPECT_EQ(two, (Bytes{5, 6, 7, 8, 1, 2, 3, 4}));
  // Rows of any width (three-byte pixels here); the middle row stays.
  Bytes narrow = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Image::FlipRowsInPlace(narrow.data(), 3, 3);
  EXPECT_EQ(narrow, (Bytes{7, 8, 9, 4, 5, 6, 1, 2, 3}));
  Image::FlipRowsInPlace(narrow.data(), 3, 0);  // no rows: nothing touched
  EXPECT_EQ(narrow, (Bytes{7, 8, 9, 4, 5, 6, 1, 2, 3}));
}

TEST_F(ImageTest, PixelConversions) {
  const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes rgb(6);
  Image::RgbaToRgb(rgb.data(), rgba.data(), 2, 1);
  EXPECT_EQ(rgb, (Bytes{1, 2, 3, 5, 6, 7}));
  Image::BgraToRgb(rgb.data(), rgba.data(), 1, 2);
  EXPECT_EQ(rgb, (Bytes{3, 2, 1, 7, 6, 5}));
  // In place: the first 3 x n bytes of a 4 x n buffer hold the source.
  Bytes buffer = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
  Image::RgbToRgba(buffer.data(), buffer.data(), 3);
  EXPECT_EQ(buffer, (Bytes{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}));
}

}  // namespace
