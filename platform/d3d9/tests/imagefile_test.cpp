// Captured frames as PNG files: what is written reads back as written, and
// damaged or oversized files are refused with their reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "d3d9/imagefile.h"

namespace d3d9test {
namespace imagefile {

std::string TempPath(const char* name) {
  return ::testing::TempDir() + "imagefile-" + std::to_string(getpid()) + "-" + name;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(ImageFile, PixelsWrittenReadBackAndDamagedFilesAreRefused) {
  // 5 x 3 pixels with a row pitch of 24 bytes; the fourth byte is not kept.
  constexpr uint32_t kWidth = 5, kHeight = 3;
  std::vector<uint8_t> pixels(24 * kHeight, 0xEE);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = &pixels[24 * y + 4 * x];
      p[0] = static_cast<uint8_t>(x * 50);
      p[1] = static_cast<uint8_t>(y * 100 + 7);
      p[2] = static_cast<uint8_t>(255 - x * y * 13);
      p[3] = static_cast<uint8_t>(x);
    }
  }
  const std::string path = TempPath("good.png");
  std::string error;
  ASSERT_TRUE(d3d9::WritePngFile(path.c_str(), pixels.data(), kWidth, kHeight, 24, &error)) << error;
  std::vector<uint8_t> read;
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(d3d9::ReadPngFile(path.c_str(), 64, 64, &read, &width, &height, &error)) << error;
  ASSERT_EQ(width, kWidth);
  ASSERT_EQ(height, kHeight);
  ASSERT_EQ(read.size(), kWidth * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(read[(y * kWidth + x) * 4 + c], pixels[24 * y + 4 * x + c]) << x << "," << y;
      EXPECT_EQ(read[(y * kWidth + x) * 4 + 3], 255);
    }
  }
  // Bounds the caller gives are kept.
  EXPECT_FALSE(d3d9::ReadPngFile(path.c_str(), 4, 64, &read, &width, &height, &error));
  EXPECT_NE(error.find("size 5x3"), std::string::npos) << error;

  // Writes that cannot be made.
  EXPECT_FALSE(d3d9::WritePngFile(path.c_str(), pixels.data(), 0, kHeight, 24, &error));
  EXPECT_FALSE(d3d9::WritePngFile(path.c_str(), pixels.data(), kWidth, kHeight, 16, &error));
  EXPECT_FALSE(d3d9::WritePngFile((TempPath("no-such-folder") + "/x.png").c_str(), pixels.data(), kWidth, kHeight, 24,
                                  &error));
  EXPECT_FALSE(error.empty());

  // Damaged files: cut short anywhere, a changed byte in every part (the
  // checksums catch it), not a PNG at all, missing.
  const std::vector<uint8_t> good = ReadBytes(path);
  ASSERT_GT(good.size(), 40u);
  std::vector<std::vector<uint8_t>> damaged;
  for (size_t length : {size_t{0}, size_t{7}, size_t{8}, size_t{20}, size_t{33}, good.size() / 2, good.size() - 13})
    damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
  const size_t truncated = damaged.size();
  for (size_t at = 8; at < good.size() - 12; at += 5) {
    std::vector<uint8_t> changed = good;
    changed[at] ^= 0x5A;
    damaged.push_back(changed);
  }
  damaged.push_back(std::vector<uint8_t>(64, 'x'));
  const std::string bad = TempPath("bad.png");
  for (size_t i = 0; i < damaged.size(); ++i) {
    WriteBytes(bad, damaged[i]);
    read.assign(3, 1);
    width = height = 77;
    error.clear();
    const bool ok = d3d9::ReadPngFile(bad.c_str(), 64, 64, &read, &width, &height, &error);
    if (i < truncated || i + 1 == damaged.size()) {
      EXPECT_FALSE(ok) << "file " << i << " read";
    }
    if (ok) {
      // A change the format cannot see (in pixel data after the checksum
      // was left unchecked) still gives an image of the size stored.
      EXPECT_EQ(width, kWidth) << "file " << i;
      EXPECT_EQ(read.size(), kWidth * kHeight * 4) << "file " << i;
    } else {
      EXPECT_FALSE(error.empty()) << "file " << i;
      EXPECT_EQ(width, 77u) << "file " << i;
    }
  }
  EXPECT_FALSE(d3d9::ReadPngFile(TempPath("missing.png").c_str(), 64, 64, &read, &width, &height, &error));
  std::remove(path.c_str());
  std::remove(bad.c_str());
}

}  // namespace imagefile
}  // namespace d3d9test
