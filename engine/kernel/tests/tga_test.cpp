#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iterator>
#include <vector>

#include "failingallocator.h"
#include "kernel/image/image.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/memorystream.h"

namespace {

// A TGA file written field by field: the 18-byte header, the ID field, the
// colour map and the body.
struct Tga {
  uint8_t type = 2;
  uint16_t mapLength = 0;
  uint8_t mapBits = 0;
  uint16_t width = 0, height = 0;
  uint8_t depth = 24;
  uint8_t descriptor = 0;
  std::vector<uint8_t> id, map, body;

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b = {static_cast<uint8_t>(id.size()),
                              static_cast<uint8_t>(mapLength ? 1 : 0),
                              type,
                              0,
                              0,
                              static_cast<uint8_t>(mapLength & 0xFF),
                              static_cast<uint8_t>(mapLength >> 8),
                              mapBits,
                              0x34,
                              0x12,
                              0x78,
                              0x56,  // origins: ignored
                              static_cast<uint8_t>(width & 0xFF),
                              static_cast<uint8_t>(width >> 8),
                              static_cast<uint8_t>(height & 0xFF),
                              static_cast<uint8_t>(height >> 8),
                              depth,
                              descriptor};
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), map.begin(), map.end());
    b.insert(b.end(), body.begin(), body.end());
    return b;
  }
};

class TgaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(mem::GetAllocator(), nullptr); }
  void TearDown() override { mem::FreePair(image); }

  int Load(const std::vector<uint8_t>& bytes) {
    data = bytes;
    MemoryStream stream(data.data(), static_cast<uint32_t>(data.size()));
    mem::FreePair(image);
    image = ImageData{};
    image.m_Format = kImageFormatTga;
    return Image::Load(&stream, image);
  }
  std::vector<uint8_t> Pixels() const {
    const size_t n = size_t{image.m_Width} * image.m_Height * (image.m_BitsPerPixel / 8);
    return std::vector<uint8_t>(image.m_pPixels, image.m_pPixels + n);
  }

  std::vector<uint8_t> data;
  ImageData image{};
};

TEST_F(TgaTest, TrueColourInBothRowOrders) {
  Tga t;
  t.width = 2;
  t.height = 2;
  t.id = {'h', 'i', '!'};
  t.body = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // bottom row first
  ASSERT_EQ(Load(t.Bytes()), 1);
  EXPECT_EQ(image.m_Width, 2);
  EXPECT_EQ(image.m_Height, 2);
  EXPECT_EQ(image.m_BitsPerPixel, 24);
  EXPECT_EQ(image.m_Flags, 0);
  EXPECT_EQ(image.m_pPalette, nullptr);
  EXPECT_EQ(Pixels(), t.body);

  t.depth = 32;
  t.descriptor = 0x28;  // rows top to bottom (and 8 alpha bits)
  t.body = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(Load(t.Bytes()), 1);
  EXPECT_EQ(Pixels(), (std::vector<uint8_t>{9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8}));

  // Three rows: the middle one stays.
  t.height = 3;
  t.depth = 8;
  t.type = 3;
  t.body = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(Load(t.Bytes()), 1);
  EXPECT_EQ(Pixels(), (std::vector<uint8_t>{5, 6, 3, 4, 1, 2}));
}

TEST_F(TgaTest, PalettesAreWidenedOrMadeForGrey) {
  Tga t;
  t.type = 1;
  t.width = 3;
  t.height = 1;
  t.depth = 8;
  t.mapLength = 2;
  t.mapBits = 24;
  t.map = {10, 20, 30, 40, 50, 60};  // B, G, R
  t.body = {1, 0, 1};
  ASSERT_EQ(Load(t.Bytes()), 1);
  EXPECT_EQ(image.m_PaletteEntries, 2);
  EXPECT_EQ(image.m_PaletteBits, 32);
  ASSERT_NE(image.m_pPalette, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(image.m_pPalette, image.m_pPalette + 8),
            (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));
  EXPECT_EQ(Pixels(), t.body);

  // 32-bit entries are kept as they are.
  t.mapBits = 32;
  t.map = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(Load(t.Bytes()), 1);
  EXPECT_EQ(std::vector<uint8_t>(image.m_pPalette, image.m_pPalette + 8), t.map);

  Tga g;
  g.type = 3;
  g.width = 2;
  g.height = 1;
  g.depth = 8;
  g.body = {0, 200};
  ASSERT_EQ(Load(g.Bytes()), 1);
  EXPECT_EQ(image.m_Flags, kImageGreyscale);
  ASSERT_EQ(image.m_PaletteEntries, 256);
  EXPECT_EQ(image.m_PaletteBits, 32);
  for (int i : {0, 1, 128, 255}) {
    EXPECT_EQ(image.m_pPalette[4 * i], i);
    EXPECT_EQ(image.m_pPalette[4 * i + 2], i);
    EXPECT_EQ(image.m_pPalette[4 * i + 3], 255);
  }
}

TEST_F(TgaTest, RunLengthImagesDecodeInBothRowOrders) {
  Tga t;
  t.type = 10;
  t.width = 3;
  t.height = 2;
  // Top row: a run of three (1, 2, 3); bottom row: literal pixels.
  t.body = {0x82, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  t.descriptor = 0x20;
  ASSERT_EQ(Load(t.Bytes()), 1);
  EXPECT_EQ(image.m_Flags & kImageRunLength, 0);
  EXPECT_EQ(Pixels(), (std::vector<uint8_t>{4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
  t.descriptor = 0;
  ASSERT_EQ(Load(t.Bytes()), 1);
  EXPECT_EQ(Pixels(), (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  // A run that spans rows, in a greyscale image.
  Tga g;
  g.type = 11;
  g.width = 2;
  g.height = 2;
  g.depth = 8;
  g.body = {0x83, 77};
  ASSERT_EQ(Load(g.Bytes()), 1);
  EXPECT_EQ(image.m_Flags, kImageGreyscale);
  EXPECT_EQ(Pixels(), (std::vector<uint8_t>{77, 77, 77, 77}));
}

TEST_F(TgaTest, RunsThatOverrunTheImageStopAtItsEnd) {
  Tga t;
  t.type = 10;
  t.width = 2;
  t.height = 1;
  t.depth = 32;
  // A run of 128 pixels and a literal packet of 128 for a two-pixel image.
  t.body = {0xFF, 9, 8, 7, 6, 0x7F};
  for (int i = 0; i < 128 * 4; ++i) t.body.push_back(0xEE);
  ASSERT_EQ(Load(t.Bytes()), 1);
  EXPECT_EQ(Pixels(), (std::vector<uint8_t>{9, 8, 7, 6, 9, 8, 7, 6}));
  t.body = {0x00, 1, 2, 3, 4, 0x7F};
  for (int i = 0; i < 128 * 4; ++i) t.body.push_back(0xEE);
  ASSERT_EQ(Load(t.Bytes()), 1);
  EXPECT_EQ(Pixels(), (std::vector<uint8_t>{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(TgaTest, RefusedFilesLeaveNothingAllocated) {
  const uint64_t before = mem::GetAllocator()->GetUsedBytes();
  Tga ok;
  ok.width = 2;
  ok.height = 2;
  ok.body.assign(12, 1);

  std::vector<std::vector<uint8_t>> bad;
  Tga t = ok;
  t.depth = 16;
  t.body.assign(8, 1);
  bad.push_back(t.Bytes());  // 16-bit pixels
  t = ok;
  t.width = 0;
  bad.push_back(t.Bytes());  // no pixels
  t = ok;
  t.body.resize(11);
  bad.push_back(t.Bytes());  // short body
  t = ok;
  t.mapLength = 4;
  t.mapBits = 24;
  t.map.assign(5, 0);
  t.body.clear();
  bad.push_back(t.Bytes());  // short colour map
  t = ok;
  t.mapLength = 2;
  t.mapBits = 40;  // wider than a palette slot
  t.map.assign(10, 0);
  bad.push_back(t.Bytes());
  t = ok;
  t.depth = 48;
  t.body.assign(24, 1);
  bad.push_back(t.Bytes());  // wider than the engine's pixels
  t = ok;
  t.type = 10;
  t.body = {0x81, 1, 2, 3};
  bad.push_back(t.Bytes());  // runs end before the image
  t = ok;
  t.id.assign(200, 'x');
  t.body.clear();
  std::vector<uint8_t> cut = t.Bytes();
  cut.resize(40);
  bad.push_back(cut);  // ID field cut off
  cut = ok.Bytes();
  cut.resize(17);
  bad.push_back(cut);  // header cut off
  // Sizes beyond 32 bits are computed as such: no wrapped small block.
  t = ok;
  t.type = 10;
  t.depth = 32;
  t.width = 32768;
  t.height = 32769;
  t.body = {0xFF, 1, 2, 3, 4};
  bad.push_back(t.Bytes());

  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(Load(bad[i]), 0) << i;
    EXPECT_EQ(image.m_pPixels, nullptr) << i;
    EXPECT_EQ(image.m_pPalette, nullptr) << i;
  }
  EXPECT_EQ(mem::GetAllocator()->GetUsedBytes(), before);
}

// Headers whose sizes the file cannot hold, or beyond the engine's bound,
// are refused before the reader allocates for them.
TEST_F(TgaTest, OversizedHeadersAreRefusedBeforeAllocating) {
  Tga huge;  // 65535 x 65535 at 32 bits: 17 GB
  huge.width = huge.height = 65535;
  huge.depth = 32;
  huge.body.assign(64, 7);
  Tga hugeRuns = huge;
  hugeRuns.type = 10;
  Tga wideMap;  // 65535 palette entries of 4 bytes in a file of a few dozen
  wideMap.type = 1;
  wideMap.width = wideMap.height = 2;
  wideMap.depth = 8;
  wideMap.mapLength = 65535;
  wideMap.mapBits = 32;
  wideMap.map.assign(8, 1);
  wideMap.body.assign(4, 0);
  Tga emptyEntries = wideMap;  // entries of no byte would leave the palette unwritten
  emptyEntries.mapLength = 2;
  emptyEntries.mapBits = 4;
  emptyEntries.map.clear();
  // Runs the file really holds, for an image just over the bound: 8193 x
  // 8192 pixels of 32 bits, one run packet per 128 pixels.
  Tga overBound;
  overBound.type = 10;
  overBound.width = 8193;
  overBound.height = 8192;
  overBound.depth = 32;
  const size_t packets = (size_t{8193} * 8192 + 127) / 128;
  overBound.body.reserve(packets * 5);
  for (size_t i = 0; i < packets; ++i) overBound.body.insert(overBound.body.end(), {0xFF, 1, 2, 3, 4});

  const uint64_t before = mem::GetAllocator()->GetUsedBytes();
  for (const Tga* t : {&huge, &hugeRuns, &wideMap, &emptyEntries, &overBound}) {
    const std::vector<uint8_t> bytes = t->Bytes();
    FailingAllocator recorder(INT_MAX);
    EXPECT_EQ(Load(bytes), 0) << t->width << "x" << t->height;
    EXPECT_LE(recorder.GetLargestRequest(), 1024u) << t->width << "x" << t->height;
    EXPECT_EQ(image.m_pPixels, nullptr);
    EXPECT_EQ(image.m_pPalette, nullptr);
  }
  EXPECT_EQ(mem::GetAllocator()->GetUsedBytes(), before);
}

// Fuzz-style: valid files of each kind with damaged header bytes and cut
// tails. Whatever the damage, no request exceeds what the file can expand
// to (128 pixels per run packet, 4 bytes per colour map entry), a refusal
// leaves nothing allocated, and an accepted image is as large as it says.
TEST_F(TgaTest, DamagedHeadersNeverAskForMoreThanTheFileHolds) {
  std::vector<Tga> seeds(4);
  seeds[0].width = 4;
  seeds[0].height = 3;
  seeds[0].body.assign(36, 9);
  seeds[1].type = 10;
  seeds[1].width = seeds[1].height = 16;
  seeds[1].depth = 32;
  seeds[1].descriptor = 0x20;
  for (int i = 0; i < 2; ++i) seeds[1].body.insert(seeds[1].body.end(), {0xFF, 1, 2, 3, 4});
  seeds[2].type = 1;
  seeds[2].width = seeds[2].height = 4;
  seeds[2].depth = 8;
  seeds[2].mapLength = 3;
  seeds[2].mapBits = 24;
  seeds[2].map.assign(9, 5);
  seeds[2].body.assign(16, 1);
  seeds[3].type = 3;
  seeds[3].width = seeds[3].height = 5;
  seeds[3].depth = 8;
  seeds[3].id = {'i', 'd'};
  seeds[3].body.assign(25, 200);

  // The fields a damaged header changes: ID length, type, colour map, sizes.
  static constexpr int kFields[] = {0, 2, 5, 6, 7, 12, 13, 14, 15, 16, 17};
  uint32_t state = 0x2545F491u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  const uint64_t before = mem::GetAllocator()->GetUsedBytes();
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> bytes = seeds[round % seeds.size()].Bytes();
    for (uint32_t n = 1 + next() % 3; n > 0; --n) bytes[kFields[next() % std::size(kFields)]] = next() & 0xFF;
    if (next() % 4 == 0) bytes.resize(18 + next() % (bytes.size() - 17));
    FailingAllocator recorder(INT_MAX);
    const int result = Load(bytes);
    ASSERT_LE(recorder.GetLargestRequest(), 128 * bytes.size() + 1024) << "round " << round;
    if (result == 0) {
      ASSERT_EQ(image.m_pPixels, nullptr) << round;
      ASSERT_EQ(image.m_pPalette, nullptr) << round;
      continue;
    }
    ++accepted;
    ASSERT_NE(image.m_pPixels, nullptr) << round;
    ASSERT_GT(size_t{image.m_Width} * image.m_Height * (image.m_BitsPerPixel / 8), 0u) << round;
    ASSERT_EQ(image.m_Flags & kImageRunLength, 0) << round;
    Pixels();  // every byte the record claims is readable
  }
  EXPECT_GT(accepted, 0);  // the damage left some files loadable
  mem::FreePair(image);
  EXPECT_EQ(mem::GetAllocator()->GetUsedBytes(), before);
}

TEST_F(TgaTest, LoadDispatchesByFormat) {
  Tga t;
  t.width = 1;
  t.height = 1;
  t.body = {1, 2, 3};
  data = t.Bytes();
  MemoryStream stream(data.data(), static_cast<uint32_t>(data.size()));
  ImageData record{};
  record.m_Format = 2;
  record.m_Width = 77;
  EXPECT_EQ(Image::Load(&stream, record), 0);
  EXPECT_EQ(record.m_Width, 77);
  EXPECT_EQ(stream.Tell(), 0u);
  record.m_Format = kImageFormatTga;
  ASSERT_EQ(Image::Load(&stream, record), 1);
  EXPECT_EQ(record.m_pPixels[2], 3);
  mem::FreePair(record);
  EXPECT_EQ(record.m_pPixels, nullptr);
}

}  // namespace
