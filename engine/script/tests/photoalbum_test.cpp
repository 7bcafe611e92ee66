#include "script/photoalbum.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/script/tests/photopixels.h"
#include "storage/photo/photojpeg.h"

namespace {

using phototest::DecodedPixel;
using phototest::ExpectNear;

class PhotoAlbumTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PhotoAlbum::Create(PhotoAlbum::kDefaultMaxCount)); }
  void TearDown() override { PhotoAlbum::Destroy(); }

  static std::vector<uint8_t> Bytes(uint32_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }
  static std::vector<uint8_t> DataOf(uint32_t id) {
    PhotoRecord* r = PhotoAlbum::FindPhoto(id);
    return r != nullptr ? std::vector<uint8_t>(r->Data(), r->Data() + r->DataSize()) : std::vector<uint8_t>{};
  }
};

TEST_F(PhotoAlbumTest, RecordsAreAddedResizedCopiedRenamedAndRemovedInPlace) {
  const auto a = Bytes(10, 0xAA), b = Bytes(20, 0xBB), c = Bytes(5, 0xCC);
  ASSERT_TRUE(PhotoAlbum::AddPhoto(7, 64, 32, 10, a.data()));
  ASSERT_TRUE(PhotoAlbum::AddPhoto(3, 32, 32, 20, b.data()));
  ASSERT_TRUE(PhotoAlbum::AddPhoto(5, 48, 48, 5, c.data()));
  EXPECT_FALSE(PhotoAlbum::AddPhoto(3, 1, 1, 5, c.data()));    // present
  EXPECT_FALSE(PhotoAlbum::AddPhoto(100, 1, 1, 5, c.data()));  // at the maximum count
  EXPECT_EQ(PhotoAlbum::Get()->mu32_Size, 48u + 3 * 12 + 35);

  EXPECT_EQ(PhotoAlbum::NextId(0xFFFFFFFF), 3u);
  EXPECT_EQ(PhotoAlbum::NextId(3), 5u);
  EXPECT_EQ(PhotoAlbum::NextId(5), 7u);
  EXPECT_EQ(PhotoAlbum::NextId(7), 0xFFFFFFFFu);

  // Growing and shrinking the first record keeps the ones behind it whole.
  const auto big = Bytes(40, 0x11);
  PhotoAlbum::SetPhoto(7, 64, 64, 40, big.data());
  EXPECT_EQ(DataOf(7), big);
  EXPECT_EQ(DataOf(3), b);
  EXPECT_EQ(DataOf(5), c);
  PhotoAlbum::SetPhoto(7, 64, 64, 2, big.data());
  EXPECT_EQ(DataOf(7), Bytes(2, 0x11));
  EXPECT_EQ(DataOf(5), c);
  PhotoAlbum::SetPhoto(42, 1, 1, 2, big.data());  // absent: nothing
  EXPECT_EQ(PhotoAlbum::FindPhoto(42), nullptr);

  PhotoAlbum::CopyPhoto(3, 5);
  EXPECT_EQ(DataOf(5), b);
  EXPECT_EQ(PhotoAlbum::FindPhoto(5)->mu16_Width, 48u);  // the target keeps its size
  PhotoAlbum::RenamePhoto(5, 3);  // 3 exists: refused
  EXPECT_NE(PhotoAlbum::FindPhoto(5), nullptr);
  PhotoAlbum::RenamePhoto(5, 9);
  EXPECT_EQ(PhotoAlbum::FindPhoto(5), nullptr);
  EXPECT_EQ(DataOf(9), b);

  PhotoAlbum::SetMaxCount(8);  // 9 goes
  EXPECT_EQ(PhotoAlbum::FindPhoto(9), nullptr);
  EXPECT_NE(PhotoAlbum::FindPhoto(7), nullptr);
  PhotoAlbum::RemovePhoto(3);
  EXPECT_EQ(DataOf(7), Bytes(2, 0x11));
  EXPECT_EQ(PhotoAlbum::Get()->mu32_Size, 48u + 12 + 2);
  PhotoAlbum::Reset();
  EXPECT_EQ(PhotoAlbum::Get()->mu32_Size, 48u);
  EXPECT_EQ(PhotoAlbum::Get()->mu32_MaxCount, 8u);
}

TEST_F(PhotoAlbumTest, CaptureSettingsAreClamped) {
  PhotoAlbum::SetRect(-1, 10, 8, 300);
  EXPECT_EQ(PhotoAlbum::Get()->mi32_RectWidth, 32);
  EXPECT_EQ(PhotoAlbum::Get()->mi32_RectHeight, 300);
  struct Row {
    int32_t in, out;
  };
  for (const Row& row : {Row{1, 1}, Row{0, 0}, Row{-5, 0}, Row{300, 256}, Row{256, 256}, Row{1023, 512}}) {
    PhotoAlbum::SetResolution(row.in, row.in);
    EXPECT_EQ(PhotoAlbum::Get()->mi32_ResolutionWidth, row.out) << row.in;
    EXPECT_EQ(PhotoAlbum::Get()->mi32_ResolutionHeight, row.out) << row.in;
  }
  PhotoAlbum::SetViewpoint(0x12340);
  PhotoAlbum::ClearViewpoint();
  EXPECT_EQ(PhotoAlbum::Get()->mw_Viewpoint, 0u);
}

TEST_F(PhotoAlbumTest, CapturesBecomeJpegPhotosInTheRightColoursAndOrientation) {
  const int w = 64, h = 48;
  std::vector<uint8_t> frame(size_t(w) * h * 4);
  // Main frame pixels: B, G, R, A; top half red, bottom half blue.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &frame[(size_t(y) * w + x) * 4];
      const bool top = y < h / 2;
      p[0] = top ? 10 : 200;
      p[1] = 20;
      p[2] = top ? 200 : 10;
      p[3] = 255;
    }
  std::vector<uint8_t> viewpoint = frame;
  PhotoAlbum::SetCaptureNumber(4);
  PhotoAlbum::OnCapture(frame.data(), frame.size(), w, h, false);
  ASSERT_NE(PhotoAlbum::FindPhoto(4), nullptr);
  EXPECT_EQ(PhotoAlbum::Get()->mi32_LastPhoto, 4);
  EXPECT_EQ(PhotoAlbum::FindPhoto(4)->mu16_Width, w);
  EXPECT_LE(PhotoAlbum::FindPhoto(4)->DataSize(), 8192u);
  ExpectNear(DecodedPixel(4, 5, 2), {200, 20, 10});
  ExpectNear(DecodedPixel(4, 5, h - 3), {10, 20, 200});

  // The same bytes from a viewpoint target are R, G, B, A with the bottom
  // row first; a second capture under the number replaces the photo.
  PhotoAlbum::OnCapture(viewpoint.data(), viewpoint.size(), w, h, true);
  ExpectNear(DecodedPixel(4, 5, 2), {200, 20, 10});
  ExpectNear(DecodedPixel(4, 5, h - 3), {10, 20, 200});
}

TEST_F(PhotoAlbumTest, QualityStopsAtItsFloorAndShortCapturesAreNotRead) {
  const int w = 128, h = 128;
  std::vector<uint8_t> noise(size_t(w) * h * 4);
  std::srand(7);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(std::rand());
  std::vector<uint8_t> copy = noise;

  // A limit no quality reaches: the loop ends at its floor, nothing is
  // stored and the last photo number still names the capture.
  PhotoAlbum::Get()->mi32_MaxPhotoSize = 100;
  PhotoAlbum::SetCaptureNumber(11);
  PhotoAlbum::OnCapture(noise.data(), noise.size(), w, h, false);
  EXPECT_EQ(PhotoAlbum::FindPhoto(11), nullptr);
  EXPECT_EQ(PhotoAlbum::Get()->mi32_LastPhoto, 11);

  // A limit between the sizes at quality 90 and at the floor: the stored
  // photo fits it.
  PhotoAlbum::Get()->mi32_MaxPhotoSize = 6000;
  PhotoAlbum::OnCapture(copy.data(), copy.size(), w, h, false);
  ASSERT_NE(PhotoAlbum::FindPhoto(11), nullptr);
  EXPECT_LE(PhotoAlbum::FindPhoto(11)->DataSize(), 6000u);

  // A capture smaller than 32 x 32 is raised to 32 x 32 only when its
  // pixels are there; here they are not, and nothing is read past them.
  std::vector<uint8_t> small(16 * 16 * 4, 0x80);
  PhotoAlbum::SetCaptureNumber(12);
  PhotoAlbum::OnCapture(small.data(), small.size(), 16, 16, false);
  EXPECT_EQ(PhotoAlbum::FindPhoto(12), nullptr);
  PhotoAlbum::OnCapture(nullptr, 0, 64, 64, false);
}

}  // namespace
