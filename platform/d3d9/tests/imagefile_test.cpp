// Captured frames as PNG files: what is written reads back as written, and
// damaged or oversized files are refused with their reason. X window dumps
// of presented windows read as the X server laid their pixels out.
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

// An X window dump as the dump tool writes one: the header in big-endian
// words, the window's name, a colour map of `colours` entries, then rows of
// `rowBytes` bytes whose pixels have red, green and blue in the masks
// 0xFF0000, 0xFF00 and 0xFF and the given byte order. Pixel (x, y) holds
// red x * 40, green y * 60 + 5, blue 200 - x - y.
struct XwdShape {
  uint32_t width = 4, height = 3, bitsPerPixel = 32, byteOrder = 0, rowBytes = 20, colours = 2;
};
std::vector<uint8_t> MakeXwd(const XwdShape& shape) {
  const std::string name = "Morvan";
  const uint32_t headerSize = 100 + static_cast<uint32_t>(name.size()) + 1;
  const uint32_t words[25] = {headerSize, 7, 2, 24, shape.width, shape.height, 0, shape.byteOrder, 32, shape.byteOrder,
                              32, shape.bitsPerPixel, shape.rowBytes, 4, 0xFF0000, 0xFF00, 0xFF, 8, shape.colours,
                              shape.colours, shape.width, shape.height, 0, 0, 0};
  std::vector<uint8_t> bytes;
  const auto put = [&](uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(word >> shift));
  };
  for (uint32_t word : words) put(word);
  bytes.insert(bytes.end(), name.begin(), name.end());
  bytes.push_back(0);
  bytes.resize(bytes.size() + size_t{shape.colours} * 12, 0x33);
  const uint32_t pixelBytes = shape.bitsPerPixel / 8;
  for (uint32_t y = 0; y < shape.height; ++y) {
    const size_t row = bytes.size();
    bytes.resize(row + shape.rowBytes, 0xAB);  // the row's padding stays as it is
    for (uint32_t x = 0; x < shape.width && (x + 1) * pixelBytes <= shape.rowBytes; ++x) {
      const uint32_t pixel = (x * 40) << 16 | (y * 60 + 5) << 8 | (200 - x - y) | 0x7F000000u;
      for (uint32_t b = 0; b < pixelBytes; ++b) {
        const uint32_t shift = shape.byteOrder == 0 ? 8 * b : 8 * (pixelBytes - 1 - b);
        bytes[row + x * pixelBytes + b] = static_cast<uint8_t>(pixel >> shift);
      }
    }
  }
  return bytes;
}

TEST(ImageFile, WindowDumpsReadInEitherByteOrderAndDamagedOnesAreRefused) {
  const std::string path = TempPath("window.xwd");
  struct Readable {
    const char* what;
    XwdShape shape;
  } const readable[] = {
      {"32-bit pixels, least significant byte first", {4, 3, 32, 0, 20, 2}},
      {"32-bit pixels, most significant byte first", {4, 3, 32, 1, 16, 0}},
      {"24-bit pixels, padded rows", {4, 3, 24, 0, 13, 1}},
  };
  for (const Readable& c : readable) {
    WriteBytes(path, MakeXwd(c.shape));
    std::vector<uint8_t> read;
    uint32_t width = 0, height = 0;
    std::string error;
    // Through the reader that tells the kinds apart too.
    ASSERT_TRUE(d3d9::ReadFrameImageFile(path.c_str(), 64, 64, &read, &width, &height, &error)) << c.what << ": " << error;
    ASSERT_EQ(width, 4u) << c.what;
    ASSERT_EQ(height, 3u) << c.what;
    ASSERT_EQ(read.size(), 4u * 3 * 4) << c.what;
    for (uint32_t y = 0; y < 3; ++y) {
      for (uint32_t x = 0; x < 4; ++x) {
        const uint8_t* p = &read[(y * 4 + x) * 4];
        EXPECT_EQ(p[0], 200 - x - y) << c.what << " blue at " << x << "," << y;
        EXPECT_EQ(p[1], y * 60 + 5) << c.what << " green at " << x << "," << y;
        EXPECT_EQ(p[2], x * 40) << c.what << " red at " << x << "," << y;
        EXPECT_EQ(p[3], 255) << c.what << " alpha at " << x << "," << y;
      }
    }
  }

  // Damaged and unread dumps: each names its reason and leaves the outputs.
  const std::vector<uint8_t> good = MakeXwd(XwdShape{});
  const auto withWord = [&](size_t index, uint32_t value) {
    std::vector<uint8_t> bytes = good;
    for (int i = 0; i < 4; ++i) bytes[4 * index + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    return bytes;
  };
  struct Damaged {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  } const damaged[] = {
      {"empty", {}, "too short"},
      {"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 60), "too short"},
      {"cut in the last row", std::vector<uint8_t>(good.begin(), good.end() - 5), "do not fit"},
      {"another version", withWord(1, 6), "not a window dump"},
      {"a header larger than the file", withWord(0, 0x7FFFFFF0), "not a window dump"},
      {"a header smaller than its words", withWord(0, 96), "not a window dump"},
      {"an XY pixmap", withWord(2, 1), "kind not read"},
      {"16-bit pixels", withWord(11, 16), "kind not read"},
      {"a palette visual", withWord(13, 3), "kind not read"},
      {"a byte order that does not exist", withWord(7, 2), "kind not read"},
      {"a red mask with a gap", withWord(14, 0xF0F000), "kind not read"},
      {"no width", withWord(4, 0), "outside the bound"},
      {"wider than the bound", withWord(4, 65), "outside the bound"},
      {"taller than any frame", withWord(5, 0x80000000u), "outside the bound"},
      {"rows shorter than their pixels", withWord(12, 15), "do not fit"},
      {"rows past the end", withWord(12, 0x40000000u), "do not fit"},
      {"a colour map past the end", withWord(19, 65536), "do not fit"},
      {"a colour count past any map", withWord(19, 0xFFFFFFF0u), "do not fit"},
  };
  for (const Damaged& c : damaged) {
    WriteBytes(path, c.bytes);
    std::vector<uint8_t> read(3, 1);
    uint32_t width = 77, height = 77;
    std::string error;
    EXPECT_FALSE(d3d9::ReadXwdFile(path.c_str(), 64, 64, &read, &width, &height, &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(width, 77u) << c.what;
    EXPECT_EQ(read.size(), 3u) << c.what;
  }
  std::string error;
  std::vector<uint8_t> read;
  uint32_t width = 0, height = 0;
  EXPECT_FALSE(d3d9::ReadFrameImageFile(TempPath("missing.xwd").c_str(), 64, 64, &read, &width, &height, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  std::remove(path.c_str());
}

}  // namespace imagefile
}  // namespace d3d9test
