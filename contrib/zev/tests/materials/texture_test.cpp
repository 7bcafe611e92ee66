// Textures: level counts and sizes, load kinds, and pixels that reach the
// recording device's memory through creation and upload.
#include <gtest/gtest.h>

#include <cstring>

#include "../device/support.h"
#include "core/base/texture.h"

namespace {

// Each row sets the fields by hand and reads back the level count. The smaller side sets the
// length: 256 x 64 gives 7, for 64 down to 1. A side that is no power of two (100) gives one
// level, and so do mip mode 1 and an empty size. The cap only lowers the count: 256 x 256 capped
// at 3 gives 3, while 4 x 4 capped at 9 keeps its own 3.
TEST(TextureLevels, CountsAndSizes) {
  const struct {
    uint16_t width, height;
    uint8_t kind, mipMode, maxMips;
    uint32_t expected;
  } counts[] = {
      {256, 64, 0, 0, 0, 7}, {100, 64, 0, 0, 0, 1}, {512, 512, Texture::kKindCube, 0, 0, 5},
      {256, 256, 0, 0, 3, 3}, {256, 256, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 1},  {1, 1, 0, 0, 0, 1},
      {4, 4, 0, 0, 9, 3},
  };
  for (const auto& c : counts) {
    Texture t;
    t.m_width = c.width;
    t.m_height = c.height;
    t.m_kind = c.kind;
    t.m_mipMode = c.mipMode;
    t.m_maxMips = c.maxMips;
    EXPECT_EQ(t.CalcMipCount(), c.expected) << c.width << "x" << c.height;
  }
  // Formats 9, 10 and 11 are counted in whole 4 x 4 blocks, so a smaller level still costs one
  // block: 2 x 2 in format 9 takes 8 bytes and 8 x 8 takes four blocks, 32. Format 0 takes four
  // bytes a pixel, 3 x 3 x 4 = 36. Format 21 yields 0.
  const struct {
    uint32_t width, height, format, bytes;
  } sizes[] = {{2, 2, 9, 8}, {16, 8, 11, 128}, {3, 3, 0, 36}, {8, 8, 9, 32}, {1, 1, 10, 16}, {4, 4, 21, 0}};
  for (const auto& s : sizes)
    EXPECT_EQ(TextureLevels::LevelSize(s.width, s.height, s.format), s.bytes) << s.width << "x" << s.height;
}

TEST(TextureLevels, LoadStatesAndCopies) {
  Texture t;
  // The first switch to generated allocates the record and sets the width to 128. The second finds
  // a record and leaves both it and the width of 32 alone.
  t.SetLoadState(Texture::kGenerated, 3);
  ASSERT_NE(t.m_generator, nullptr);
  EXPECT_EQ(t.m_width, 128);
  t.m_width = 32;
  t.SetLoadState(Texture::kGenerated, 5);  // the record and its kind stay
  EXPECT_EQ(t.m_generator->kind, 3u);
  EXPECT_EQ(t.m_width, 32);
  // Leaving the generated state drops the record, and the load kinds exclude each other, so just
  // the new kind's bit is left under the mask.
  t.SetLoadState(Texture::kBlank, 0);
  EXPECT_EQ(t.m_generator, nullptr);
  EXPECT_EQ(t.m_flags & (Texture::kPixelData | Texture::kBlank | Texture::kGenerated), Texture::kBlank);
  t.SetLoadState(Texture::kPixelData, 0);
  EXPECT_EQ(t.m_flags & (Texture::kPixelData | Texture::kGenerated), Texture::kPixelData);

  Texture source;
  source.m_kind = Texture::kKindCube;
  Texture owned;
  owned.CopyFrom(&source);  // not a borrowing texture: nothing happens
  EXPECT_EQ(owned.m_kind, 0);
  EXPECT_EQ(owned.m_flags & Texture::kCopied, 0u);
}

class TextureDeviceTest : public zevtest::DeviceFixture {
 protected:
  // A pixel-data texture whose every level of every slice is filled with
  // level + 16 x slice.
  static Texture* MakePixelTexture(uint16_t width, uint16_t height, uint32_t format, uint8_t kind) {
    // The sizes and kind have to be set before AllocMips, which takes just the format as an
    // argument.
    Texture* t = new Texture;
    t->SetLoadState(Texture::kPixelData, 0);
    t->m_width = width;
    t->m_height = height;
    t->m_kind = kind;
    EXPECT_TRUE(t->AllocMips(format));
    for (uint32_t s = 0; s < t->m_mips->sliceCount; ++s) {
      for (uint32_t l = 0; l < t->m_mips->levelCount; ++l) {
        // The table runs slice by slice, each with its full chain of levels: with 5 levels, level
        // 2 of slice 3 is entry 17.
        const TextureMip& mip = t->m_mips->mips[l + s * t->m_mips->levelCount];
        std::memset(mip.pixels, static_cast<int>(l + 16 * s), TextureLevels::LevelSize(mip.width, mip.height, format));
      }
    }
    return t;
  }
  // Reads through the device texture, not the stored levels. 0xEE stands for a lock that gave no
  // data; the fills compared here stay at 82 or below, so it can't pass for one.
  static uint8_t FirstByte(Texture* t, uint32_t level, uint32_t face) {
    void* data = nullptr;
    EXPECT_TRUE(t->Lock(&data, nullptr, level, 1, face));
    const uint8_t value = data ? *static_cast<uint8_t*>(data) : 0xEE;
    t->Unlock();
    return value;
  }
};

TEST_F(TextureDeviceTest, MipSkipUploadsTheStoredLevelsBelowTheSkippedTop) {
  Texture* t = MakePixelTexture(256, 256, 0, 0);
  ASSERT_EQ(t->m_mips->levelCount, 9);
  // Set after the table was filled, so all nine levels are stored and the upload does the
  // skipping: 256 >> 2 = 64, 9 - 2 = 7 levels, and device level v holds the fill of stored level v
  // + 2.
  t->m_mipSkip = 2;
  ASSERT_EQ(t->Upload(m_device), 1u);
  ASSERT_NE(t->m_gfxTexture, nullptr);
  EXPECT_EQ(t->m_gfxTexture->m_Desc.mu16_Width, 64);
  EXPECT_EQ(t->m_gfxTexture->m_Desc.mu16_Height, 64);
  EXPECT_EQ(t->m_gfxTexture->m_Desc.MipCount(), 7u);
  for (uint32_t v = 0; v < 7; ++v) EXPECT_EQ(FirstByte(t, v, 0), v + 2) << v;
  EXPECT_NE(t->m_samplerState, nullptr);
  t->ReleaseMips();
  t->Destroy();

  // A block texture whose skipped top would be 2 x 2 is made 4 x 4.
  Texture* small = MakePixelTexture(8, 8, 9, 0);
  small->m_mipSkip = 2;
  ASSERT_EQ(small->Upload(m_device), 1u);
  EXPECT_EQ(small->m_gfxTexture->m_Desc.mu16_Width, 4);
  EXPECT_EQ(small->m_gfxTexture->m_Desc.mu16_Height, 4);
  small->Destroy();
}

TEST_F(TextureDeviceTest, CubeFacesAndBlankTexturesReachTheDevice) {
  Texture* cube = MakePixelTexture(16, 16, 0, Texture::kKindCube);
  EXPECT_EQ(cube->m_mips->sliceCount, 6);
  ASSERT_EQ(cube->Upload(m_device), 1u);
  EXPECT_EQ(cube->m_gfxTexture->m_Desc.Shape(), zev::TextureDesc::kShapeCube);
  // Level 2 of face 5 must read 2 + 16 x 5 = 82, so a swapped face or level shows up as a wrong
  // value.
  for (uint32_t face = 0; face < 6; ++face) {
    EXPECT_EQ(FirstByte(cube, 0, face), 16 * face) << face;
    EXPECT_EQ(FirstByte(cube, 2, face), 2 + 16 * face) << face;
  }
  cube->Destroy();

  Texture* blank = new Texture;
  blank->SetLoadState(Texture::kBlank, 0);
  blank->m_width = 8;
  blank->m_height = 4;
  ASSERT_TRUE(blank->CreateDeviceTexture(m_device));
  void* data = nullptr;
  int32_t pitch = 0;
  ASSERT_TRUE(blank->Lock(&data, &pitch, 0, 1, 0));
  // Eight pixels of four bytes make 32 bytes a row. Rows are stepped by the returned pitch, which
  // may be wider than that.
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 32; ++x) EXPECT_EQ(static_cast<uint8_t*>(data)[y * pitch + x], 0);
  blank->Unlock();
  blank->Destroy();

  // Without any load kind, or without levels, nothing is created.
  Texture* none = new Texture;
  none->m_width = none->m_height = 4;
  EXPECT_FALSE(none->CreateDeviceTexture(m_device));
  // Now there is a load kind but no level table, so the upload returns 0 and leaves the device
  // texture null.
  none->SetLoadState(Texture::kPixelData, 0);
  EXPECT_EQ(none->Upload(m_device), 0u);
  EXPECT_EQ(none->m_gfxTexture, nullptr);
  none->Destroy();
}

// The device texture and the sampler state are made on the device handed
// in, not on the process-wide one.
TEST_F(TextureDeviceTest, MadeOnTheDeviceGivenWhileTheGlobalNamesAnother) {
  auto* second = new zev::GraphicsDevice();
  zevtest::OpenTestDevice(second);
  ASSERT_NE(zev::g_pGfxDevice, second);
  Texture* t = MakePixelTexture(16, 16, 0, 0);
  ASSERT_EQ(t->Upload(second), 1u);
  ASSERT_NE(t->m_gfxTexture, nullptr);
  EXPECT_EQ(t->m_gfxTexture->GetDevice(), second);
  ASSERT_NE(t->m_samplerState, nullptr);
  // Asking the second device for the same description must return the very same object. The
  // lookup's reference is given back below, apart from the one the texture holds.
  zev::SamplerState* own = second->SamplerStateFor(t->m_samplerState->m_Desc);
  EXPECT_EQ(own, t->m_samplerState) << "the second device's cached sampler";
  zev::ReleaseState(own);
  // The texture goes first, because its device texture and sampler belong to the device deleted
  // next.
  t->Destroy();
  delete second;
}

}  // namespace
