// Texture description and pixel-data payloads written by hand, in both byte
// orders, read into textures and level tables; damaged payloads load
// nothing and change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../bytewriter.h"
#include "texturepayloads.h"
#include "../device/support.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "core/base/texture.h"
#include "materials/textureload.h"

namespace {

using Writer = zevtest::PayloadWriter;
using zevtest::Description;
using zevtest::WriteData;
using zevtest::WriteDescription;

bool ReadDescription(Texture* t, const std::vector<uint8_t>& bytes, bool swap, uint32_t version) {
  MemoryStream stream(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, swap);
  return TextureResources::LoadTexture(t, reader, version, nullptr);
}

TEST(TextureResource, DescriptionsOfEveryVersionInBothByteOrders) {
  for (const bool swap : {false, true}) {
    for (const uint32_t version : {10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u}) {
      Description d;
      d.version = version;
      d.flags = Texture::kPixelData | Texture::kUsage2 | (version < 12 ? Texture::kDescFlag20000000 : 0);
      Texture t;
      ASSERT_TRUE(ReadDescription(&t, WriteDescription(d, swap), swap, version)) << version;
      EXPECT_EQ(t.m_dataKey, 0xDA7Au) << version;  // every skip in its place
      EXPECT_EQ(t.m_width, 64);
      EXPECT_EQ(t.m_height, 32);
      EXPECT_EQ(t.m_format, 9);
      EXPECT_EQ(t.m_resourceByte, 7);
      EXPECT_EQ(t.m_addressU, 2);
      EXPECT_EQ(t.m_addressV, 0);
      EXPECT_EQ(t.m_resourceWord, 0x12345678u);
      EXPECT_EQ(t.m_maxMips, 4);
      EXPECT_EQ(t.m_flags & Texture::kPixelData, Texture::kPixelData);
      EXPECT_EQ(t.m_flags & Texture::kDescFlag20000000, 0u);
      EXPECT_FLOAT_EQ(t.m_colorScale.y, version >= 14 ? 0.25f : 1.0f);
      EXPECT_FLOAT_EQ(t.m_colorOffset.w, version >= 14 ? 0.4f : 0.0f);
      EXPECT_EQ(t.m_font, nullptr);
    }
    // Version 15 keeps kind and filters in the flags; a cube stored as a
    // strip of six faces is square.
    Description cube;
    cube.version = 15;
    cube.flags = Texture::kPixelData | (1u << 21) | (1u << 25) | (1u << 27);
    cube.height = 384;
    Texture t15;
    ASSERT_TRUE(ReadDescription(&t15, WriteDescription(cube, swap), swap, 15));
    EXPECT_EQ(t15.m_kind, Texture::kKindCube);
    EXPECT_EQ(t15.m_flags & (1u << 21), 0u);
    EXPECT_EQ(t15.m_filterFlags, 5);
    EXPECT_EQ(t15.m_height, 64);
    Description stored;
    stored.version = 16;
    stored.kind = 2;
    stored.flags |= 1u << 21;  // not a kind bit any more
    Texture t16;
    ASSERT_TRUE(ReadDescription(&t16, WriteDescription(stored, swap), swap, 16));
    EXPECT_EQ(t16.m_kind, 2);
    EXPECT_EQ(t16.m_filterFlags, 3);
  }
  Texture old;
  EXPECT_TRUE(ReadDescription(&old, {1, 2, 3}, false, 9));
  EXPECT_EQ(old.m_flags, 0u);
  EXPECT_EQ(old.m_width, 0);
}

bool ReadData(TextureMipTable* table, const std::vector<uint8_t>& bytes, bool swap, uint32_t skip) {
  // A block of its own, so that a read past the payload is out of bounds.
  std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  MemoryStream stream(block.get(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, swap);
  return TextureResources::LoadMipTable(table, reader, skip);
}

class TextureDataTest : public zevtest::DeviceFixture {};

TEST_F(TextureDataTest, SkippedLevelsKeepTheirSizesAndTheRestReachesTheDevice) {
  for (const bool swap : {false, true}) {
    Texture* t = new Texture;
    t->SetLoadState(Texture::kPixelData, 0);
    t->m_width = t->m_height = 256;
    t->m_mipSkip = 2;
    t->m_mips = new TextureMipTable;
    ASSERT_TRUE(ReadData(t->m_mips, WriteData(256, 256, 0, 9, false, swap), swap, t->m_mipSkip));
    ASSERT_EQ(t->m_mips->levelCount, 9);
    for (uint32_t l = 0; l < 9; ++l) {
      EXPECT_EQ(t->m_mips->mips[l].width, 256 >> l);
      EXPECT_EQ(t->m_mips->mips[l].pixels == nullptr, l < 2) << l;
    }
    ASSERT_EQ(t->Upload(m_device), 1u);
    EXPECT_EQ(t->m_gfxTexture->m_Desc.mu16_Width, 64);
    for (uint32_t v = 0; v < 7; ++v) {
      void* data = nullptr;
      ASSERT_TRUE(t->Lock(&data, nullptr, v, 1, 0));
      EXPECT_EQ(*static_cast<uint8_t*>(data), v + 2) << v;
      t->Unlock();
    }
    t->Destroy();
  }

  // Old data versions give a cube six slices without a stored count.
  TextureMipTable cube;
  ASSERT_TRUE(ReadData(&cube, WriteData(8, 8, 0, 4, true, false, 1), false, 0));
  EXPECT_EQ(cube.sliceCount, 6);
  EXPECT_EQ(cube.mips[3 + 5 * 4].pixels[0], 3 + 16 * 5);
  cube.FreeLevels();

  // The raw block's length is stored most significant byte first in either order.
  for (const bool swap : {false, true}) {
    Writer w(swap);
    w.U32(2);
    w.Put("\x00\x01\x08\x00\x00\x01", 6);  // format, levels, raw flag, usage, spare, slices
    w.Put("\x00\x00\x00\x03", 4);
    w.Put("abc", 3);
    TextureMipTable raw;
    ASSERT_TRUE(ReadData(&raw, w.bytes, swap, 0));
    ASSERT_TRUE(raw.IsRaw());
    uint32_t length;
    std::memcpy(&length, raw.rawBlock, 4);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(raw.rawBlock + 4, "abc", 3), 0);
    raw.FreeLevels();
  }
}

TEST(TextureResourceDamage, CutOrLyingPayloadsLoadNothingAndChangeNothing) {
  const std::vector<uint8_t> data = WriteData(16, 16, 9, 5, true, true);
  const std::vector<uint8_t> description = WriteDescription(Description{}, false);
  for (size_t cut = 0; cut < data.size(); ++cut) {
    TextureMipTable table;
    table.levelCount = 77;  // what was there before
    EXPECT_FALSE(ReadData(&table, std::vector<uint8_t>(data.begin(), data.begin() + cut), true, 1)) << cut;
    EXPECT_EQ(table.levelCount, 77);
    EXPECT_EQ(table.mips, nullptr);
  }
  for (size_t cut = 0; cut < description.size(); ++cut) {
    Texture t;
    t.m_width = 5;
    EXPECT_FALSE(ReadDescription(&t, std::vector<uint8_t>(description.begin(), description.begin() + cut), false, 19));
    EXPECT_EQ(t.m_width, 5);
    EXPECT_EQ(t.m_flags, 0u);
  }

  // Counts and sizes that the stream cannot hold are refused up front.
  const struct {
    size_t offset;
    uint8_t value;
  } lies[] = {
      {5, 255},  // level count
      {5, 0},    // no levels
      {6, 1},    // a cube flag over one stored slice
      {9, 2},    // two slices where one is stored
      {11, 0x40},  // the first level claims 16 x 16384
  };
  for (const auto& lie : lies) {
    std::vector<uint8_t> bad = WriteData(16, 16, 0, 5, false, false);
    bad[lie.offset] = lie.value;
    TextureMipTable table;
    EXPECT_FALSE(ReadData(&table, bad, false, 0)) << lie.offset;
    EXPECT_EQ(table.mips, nullptr);
  }
  std::vector<uint8_t> raw = {2, 0, 0, 0, 0, 1, 8, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2};
  TextureMipTable table;
  EXPECT_FALSE(ReadData(&table, raw, false, 0));
  EXPECT_EQ(table.rawBlock, nullptr);

  // Random damage never reads out of bounds; what loads is self-consistent.
  std::mt19937 random(1234);
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> damaged = round % 2 ? data : WriteData(32, 8, 0, 4, false, false);
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
    TextureMipTable loaded;
    if (ReadData(&loaded, damaged, round % 2 == 1, random() % 3) && !loaded.IsRaw()) {
      for (uint32_t i = 0; i < loaded.EntryCount(); ++i) EXPECT_NE(loaded.mips[i].width, 0);
    }
    loaded.FreeLevels();
  }
}

}  // namespace
