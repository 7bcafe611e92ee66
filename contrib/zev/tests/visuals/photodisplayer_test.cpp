// The photo displayer: the mosaic's cells and their edges, a single photo,
// a missing photo shown as a cleared texture with its border, the album's
// last-photo word, redraws only when something changed, and an album whose
// records are damaged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../device/support.h"
#include "../materials/materialprobe.h"
#include "core/frame/rendererservices.h"
#include "materials/materiallist.h"
#include "core/base/texture.h"
#include "visuals/rendersources.h"
#include "core/base/servicehandles.h"

// Last: the codec's header defines TRUE and FALSE, which the platform
// layers declare as constants.
#include <jpeglib.h>
#undef TRUE
#undef FALSE

namespace {

using PhotoBytes = std::vector<uint8_t>;

// A w x h JPEG of one colour.
PhotoBytes SolidJpeg(uint8_t r, uint8_t g, uint8_t b, int w = 16, int h = 16) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(w);
  info.image_height = static_cast<JDIMENSION>(h);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, 1);
  jpeg_start_compress(&info, 1);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (int x = 0; x < w; ++x) {
    row[x * 3] = r;
    row[x * 3 + 1] = g;
    row[x * 3 + 2] = b;
  }
  for (int y = 0; y < h; ++y) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&info, &p, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  PhotoBytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

// An album block: the 48-byte header, then one record per photo.
struct PhotoTestAlbum {
  std::vector<uint8_t> block = std::vector<uint8_t>(48, 0);
  uint8_t* pointer = nullptr;
  PhotoTestAlbum() {
    Word(0, 48);
    Word(4, 100);
    Word(40, 0xFFFFFFFFu);
  }
  void Word(size_t at, uint32_t v) { std::memcpy(block.data() + at, &v, 4); }
  uint32_t WordAt(size_t at) const {
    uint32_t v;
    std::memcpy(&v, block.data() + at, 4);
    return v;
  }
  void Add(uint32_t id, const PhotoBytes& jpeg) {
    const size_t at = block.size();
    block.resize(at + 12 + jpeg.size());
    Word(at, id);
    Word(at + 4, static_cast<uint32_t>(12 + jpeg.size()));
    Word(at + 8, 16 | (16u << 16));
    std::memcpy(block.data() + at + 12, jpeg.data(), jpeg.size());
    Word(0, static_cast<uint32_t>(block.size()));
  }
  uint8_t** Holder() {
    pointer = block.data();
    return &pointer;
  }
};

class PhotoDisplayerOnDevice : public zevtest::DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    texture = new Texture();
    texture->SetLoadState(Texture::kGenerated, zev::kSourcePhotoDisplayer);
    texture->m_width = 256;
    texture->m_height = 256;
    ASSERT_TRUE(texture->CreateDeviceTexture(m_device));
  }
  void TearDown() override {
    texture->Destroy();
    DeviceFixture::TearDown();
  }
  // The texture's pixels, rows from the top.
  std::vector<uint32_t> Pixels() {
    std::vector<uint32_t> out(256 * 256);
    void* bits = nullptr;
    int32_t pitch = 0;
    if (!texture->Lock(&bits, &pitch, 0, 1, 0)) return {};
    for (uint32_t y = 0; y < 256; ++y) std::memcpy(&out[y * 256], static_cast<uint8_t*>(bits) + y * pitch, 256 * 4);
    texture->Unlock();
    return out;
  }
  static bool Near(uint32_t pixel, uint32_t expected) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int a = (pixel >> shift) & 0xFF, b = (expected >> shift) & 0xFF;
      if (std::abs(a - b) > 3) return false;
    }
    return true;
  }
  Texture* texture = nullptr;
};

TEST_F(PhotoDisplayerOnDevice, MosaicCellsSplitTheTextureWithTheRemainderAtTheEnds) {
  PhotoTestAlbum album;
  // Cell (column c, row r) shows photo c x 3 + r by default.
  album.Add(0, SolidJpeg(255, 0, 0));    // column 0, row 0
  album.Add(4, SolidJpeg(0, 255, 0));    // column 1, row 1
  album.Add(8, SolidJpeg(0, 0, 255));    // column 2, row 2
  album.Add(6, SolidJpeg(255, 255, 0));  // column 2, row 0
  zev::PhotoDisplayerSource displayer(texture);
  displayer.mpp_Album = album.Holder();
  displayer.mu8_MosaicOn = 1;
  ASSERT_EQ(displayer.Draw(nullptr), 1u);
  const std::vector<uint32_t> p = Pixels();
  ASSERT_EQ(p.size(), 256u * 256u);
  const auto at = [&](uint32_t x, uint32_t y) { return p[y * 256 + x]; };
  // Row 0 holds the last 85 texture rows, row 2 the first 86.
  EXPECT_TRUE(Near(at(0, 255), 0xFF0000)) << std::hex << at(0, 255);
  EXPECT_TRUE(Near(at(84, 171), 0xFF0000));
  EXPECT_EQ(at(84, 170) & 0xFFFFFF, 0u) << "row 1 of column 0 has no photo";
  EXPECT_EQ(at(85, 171) & 0xFFFFFF, 0u) << "column 1 of row 0 has no photo";
  EXPECT_TRUE(Near(at(85, 170), 0x00FF00));
  EXPECT_TRUE(Near(at(169, 86), 0x00FF00));
  EXPECT_EQ(at(169, 85) & 0xFFFFFF, 0u);
  EXPECT_TRUE(Near(at(170, 85), 0x0000FF));
  EXPECT_TRUE(Near(at(255, 0), 0x0000FF)) << "the last column is 86 wide";
  EXPECT_TRUE(Near(at(170, 171), 0xFFFF00));
  EXPECT_TRUE(Near(at(255, 255), 0xFFFF00));
  EXPECT_EQ(album.WordAt(40), 0xFFFFFFFFu);
}

TEST_F(PhotoDisplayerOnDevice, OnePhotoFillsTheTextureAndAMissingOneShowsTheBorder) {
  PhotoTestAlbum album;
  album.Add(3, SolidJpeg(40, 80, 160));
  album.Word(40, 3);  // just taken
  zev::PhotoDisplayerSource displayer(texture);
  displayer.mpp_Album = album.Holder();
  displayer.ms16_RequestedId = 3;
  ASSERT_EQ(displayer.Draw(nullptr), 1u);
  EXPECT_EQ(album.WordAt(40), 0xFFFFFFFFu) << "consumed by the displayer";
  std::vector<uint32_t> p = Pixels();
  EXPECT_TRUE(Near(p[0], 0x2850A0));
  EXPECT_TRUE(Near(p[255 * 256 + 255], 0x2850A0));
  // Nothing changed: no redraw.
  EXPECT_EQ(displayer.Draw(nullptr), 0u);

  displayer.ms16_RequestedId = 7;
  displayer.mu8_BorderOn = 1;
  displayer.mu32_BorderThickness = 2;
  displayer.mu32_BorderColour = 0xFF123456u;
  ASSERT_EQ(displayer.Draw(nullptr), 1u);
  p = Pixels();
  for (uint32_t i : {0u, 1u, 254u, 255u}) {
    EXPECT_EQ(p[i * 256 + 128], 0xFF123456u) << i;
    EXPECT_EQ(p[128 * 256 + i], 0xFF123456u) << i;
  }
  EXPECT_EQ(p[2 * 256 + 128], 0u);
  EXPECT_EQ(p[128 * 256 + 128], 0u);
}

TEST_F(PhotoDisplayerOnDevice, DamagedRecordsAreNotFollowed) {
  PhotoTestAlbum album;
  album.Add(1, SolidJpeg(255, 255, 255));
  album.Add(2, SolidJpeg(255, 255, 255));
  const uint32_t size = album.WordAt(0);
  for (uint32_t claimed : {0u, 11u, size, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    PhotoTestAlbum damaged = album;
    damaged.Word(48 + 4, claimed);  // the first record's size
    zev::PhotoDisplayerSource displayer(texture);
    displayer.mpp_Album = damaged.Holder();
    displayer.ms16_RequestedId = 2;
    uint32_t length = 0;
    EXPECT_EQ(displayer.FindPhoto(2, &length), nullptr) << claimed;
    EXPECT_EQ(displayer.Draw(nullptr), 1u);
    EXPECT_EQ(Pixels()[128 * 256 + 128], 0u) << claimed;
  }
  // Without an album a mosaic is cleared.
  zev::PhotoDisplayerSource empty(texture);
  empty.mu8_MosaicOn = 1;
  EXPECT_EQ(empty.Draw(nullptr), 1u);
  EXPECT_EQ(Pixels()[0], 0u);
  // The kind has its prototype in the table.
  zev::RenderSourcePrototypes prototypes;
  zev::CreateRenderSourcePrototypes(prototypes);
  zev::TextureRenderSource* prototype = prototypes.Get(zev::kSourcePhotoDisplayer);
  ASSERT_NE(prototype, nullptr);
  EXPECT_STREQ(prototype->GetName(), "Photo Displayer");
}

// Scripts reach a displayer through the renderer's services by material
// list, entry, layer and texture slot, then edit it by handle: the photo to
// show from the update after next, a border, a mosaic whose cells they name
// by row (row 0 at the bottom, as drawn) and column. A handle reaches
// nothing once its displayer is gone.
TEST_F(PhotoDisplayerOnDevice, ServicesReachTheDisplayerByHandleAndItsEditsDraw) {
  PhotoTestAlbum album;
  album.Add(3, SolidJpeg(40, 80, 160));
  album.Add(5, SolidJpeg(255, 0, 0));
  auto* displayer = new zev::PhotoDisplayerSource(texture);
  ASSERT_NE(displayer, nullptr);
  texture->m_generator->generator = displayer;  // the texture owns it
  zevmattest::ProbeMaterial probe;
  probe.collected = texture;
  Material* layers[1] = {&probe};
  MultiMaterial entry;
  entry.layers = layers;
  entry.layerCount = 1;
  MultiMaterial* entries[1] = {&entry};
  MaterialList list;
  list.entries = entries;
  list.entryCount = 1;
  zev::RendererServices services;
  uint8_t** holder = album.Holder();
  auto* holderHandle = reinterpret_cast<renderer::PhotoAlbumHandle*>(holder);
  const uint32_t handle = services.GetPhotoDisplayer(zev::ListHandleOf(&list), 0, 0, 0, holderHandle);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(displayer->mpp_Album, holder) << "a displayer without album data takes the scripts' album";
  EXPECT_EQ(services.GetPhotoDisplayer(zev::ListHandleOf(&list), 0, 0, 0, nullptr), handle);
  EXPECT_EQ(displayer->mpp_Album, holder);
  const uint32_t misses[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const auto& m : misses) EXPECT_EQ(services.GetPhotoDisplayer(zev::ListHandleOf(&list), m[0], m[1], m[2], holderHandle), 0u);
  EXPECT_EQ(services.GetPhotoDisplayer(nullptr, 0, 0, 0, holderHandle), 0u);

  services.PhotoDisplayerSetPhotoId(handle, 3);
  EXPECT_EQ(displayer->Draw(nullptr), 0u) << "the redraw comes an update later";
  EXPECT_EQ(services.PhotoDisplayerGetPhotoId(handle), -1);
  EXPECT_EQ(displayer->Draw(nullptr), 1u);
  EXPECT_EQ(services.PhotoDisplayerGetPhotoId(handle), 3);
  EXPECT_TRUE(Near(Pixels()[128 * 256 + 128], 0x2850A0));
  services.PhotoDisplayerSetBorder(handle, 1, 0xFF00FF00u);
  EXPECT_EQ(displayer->Draw(nullptr), 1u);
  std::vector<uint32_t> p = Pixels();
  EXPECT_EQ(p[0], 0xFF00FF00u);
  EXPECT_TRUE(Near(p[1 * 256 + 1], 0x2850A0));

  // Twelve rows ask for eight: 32 texture rows each, two columns of 128.
  services.PhotoDisplayerSetBorder(handle, 0, 0);
  services.PhotoDisplayerSetMosaic(handle, 1, 12, 2);
  EXPECT_EQ(displayer->mu16_MosaicRows, 8u);
  EXPECT_EQ(displayer->mu16_MosaicColumns, 2u);
  services.PhotoDisplayerSetMosaicCell(handle, 0, 1, 5);
  services.PhotoDisplayerSetMosaicCell(handle, 0, 2, 5);  // past the columns: ignored
  services.PhotoDisplayerSetMosaicCell(handle, 8, 0, 5);  // past the rows: ignored
  EXPECT_EQ(displayer->Cell(2, 0), 6);
  EXPECT_EQ(displayer->Draw(nullptr), 1u);
  p = Pixels();
  EXPECT_TRUE(Near(p[250 * 256 + 200], 0xFF0000)) << std::hex << p[250 * 256 + 200];
  EXPECT_EQ(p[250 * 256 + 50] & 0xFFFFFF, 0u) << "row 0, column 0 shows photo 0, which is missing";
  EXPECT_EQ(p[200 * 256 + 200] & 0xFFFFFF, 0u) << "row 1, column 1 shows photo 4, which is missing";
  services.PhotoDisplayerSetMosaic(handle, 1, 12, 0);
  EXPECT_EQ(displayer->mu8_MosaicOn, 0u);

  texture->SetLoadState(Texture::kPixelData, 0);  // the displayer is deleted
  EXPECT_EQ(services.PhotoDisplayerGetPhotoId(handle), -1);
  services.PhotoDisplayerRefresh(handle);
  services.PhotoDisplayerSetAlbum(handle, nullptr);
  entry.layers = nullptr;
  entry.layerCount = 0;
  list.entries = nullptr;
  list.entryCount = 0;
}

}  // namespace
