// Host gradients: the core's 82-byte ramp records become bitmaps the player
// fills and the host owns, bound when a gradient fill draws and all handed
// back when released or when the movie goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "plyx/host/hostgradients.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/playerimpl.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/recordinghost.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace {

using namespace plyx;
using testsupport::RecordingHost;

// Stops as (ratio, 0xRRGGBBAA) in the record's byte order.
std::vector<uint8_t> Record(std::initializer_list<std::pair<uint8_t, uint32_t>> stops, uint8_t kind,
                            int count = -1) {
  std::vector<uint8_t> r(PlyxHostGradients::kRecordSize, 0);
  int i = 0;
  for (const auto& [ratio, rgba] : stops) {
    r[i] = ratio;
    for (int b = 0; b < 4; ++b) r[16 + 4 * i + b] = static_cast<uint8_t>(rgba >> (24 - 8 * b));
    ++i;
  }
  r[80] = static_cast<uint8_t>(count < 0 ? i : count);
  r[81] = kind;
  return r;
}

class HostGradients : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0); }
  testsupport::ScopedPlyxMemHost mem{0};
  RecordingHost host;
};

TEST_F(HostGradients, RecordsBecomeFilledHostBitmapsOrNothing) {
  PlyxHostGradients gradients(nullptr);
  // Black to opaque white, linear: one row, the device's 0xAARRGGBB words.
  void* linear = gradients.Create(&host, Record({{0, 0x000000FFu}, {255, 0xFFFFFFFFu}}, 0).data());
  ASSERT_NE(linear, nullptr);
  ASSERT_EQ(host.LiveBitmaps().size(), 1u);
  const RecordingHost::Bitmap* row = host.LiveBitmaps()[0];
  EXPECT_EQ(gradients.Bitmap(linear), row);
  ASSERT_GE(row->width, 16u);
  EXPECT_EQ(row->height, 1u);
  EXPECT_EQ(row->pixels.front(), 0xFF000000u);
  EXPECT_EQ(row->pixels.back(), 0xFFFFFFFFu);
  for (size_t x = 1; x < row->pixels.size(); ++x) {
    const uint32_t grey = row->pixels[x] & 0xFF;
    ASSERT_GE(grey, row->pixels[x - 1] & 0xFF) << "the ramp rises left to right, at " << x;
    ASSERT_EQ(row->pixels[x] >> 8 & 0xFFFF, grey * 0x101) << "red, green and blue move together";
  }
  // Radial: a square, red at the centre, the last stop at the corners.
  void* radial = gradients.Create(&host, Record({{0, 0xFF0000FFu}, {255, 0x0000FF80u}}, 1).data());
  ASSERT_NE(radial, nullptr);
  const RecordingHost::Bitmap* square = host.LiveBitmaps()[1];
  ASSERT_EQ(square->width, square->height);
  const uint32_t n = square->width;
  EXPECT_EQ(square->pixels[0], 0x800000FFu);
  EXPECT_EQ(square->pixels[(n / 2) * n + n / 2] >> 16, 0xFFFFu) << "opaque red at the centre";
  EXPECT_EQ(gradients.Count(), 2u);

  // Refused: no stops, an unknown kind, a host that makes no bitmap.
  const struct {
    std::vector<uint8_t> record;
    bool hostMakes;
  } refused[] = {{Record({}, 0), true}, {Record({{0, 0xFFu}, {255, 0xFFFFFFFFu}}, 3), true},
                 {Record({{0, 0xFFu}, {255, 0xFFFFFFFFu}}, 0), false}};
  for (const auto& r : refused) {
    host.makeBitmaps = r.hostMakes;
    EXPECT_EQ(gradients.Create(&host, r.record.data()), nullptr);
    EXPECT_EQ(gradients.Create(nullptr, r.record.data()), nullptr);
  }
  host.makeBitmaps = true;
  EXPECT_EQ(gradients.Count(), 2u);
  EXPECT_EQ(host.LiveBitmaps().size(), 2u);

  // A count above 16 reads as 16 stops.
  GradientDescription d;
  ASSERT_TRUE(PlyxHostGradients::Describe(Record({{0, 0xFFu}, {255, 0xFFFFFFFFu}}, 2, 200).data(), &d));
  EXPECT_EQ(d.stopCount, 16);
  EXPECT_EQ(d.shape, 2);

  // A handle this movie did not make is left alone; a release is final.
  int foreign = 0;
  gradients.Release(&foreign);
  EXPECT_EQ(gradients.Count(), 2u);
  gradients.Release(linear);
  gradients.Release(linear);
  EXPECT_EQ(gradients.Bitmap(linear), nullptr);
  EXPECT_EQ(host.LiveBitmaps().size(), 1u);
  EXPECT_EQ(host.CountOf(RecordingHost::kReleaseBitmap), 1u);
  gradients.ReleaseAll();
  EXPECT_EQ(gradients.Count(), 0u);
  EXPECT_TRUE(host.LiveBitmaps().empty());
}

class GradientMovieOwner final : public PlyxPlayerOwner {
 public:
  void MovieSizeKnown(uint32_t) override {}
};

// An 800 x 600 movie showing a 50-pixel square filled with a linear
// gradient from opaque black to opaque white.
std::vector<uint8_t> GradientSquareMovie() {
  using namespace authoring;
  SwfWriter w("UEF", 8, SwfRect{0, 16000, 0, 12000}, 30 << 8, 1);
  SwfShape shape;
  SwfFillStyle ramp;
  ramp.type = 0x10;
  ramp.stops = {SwfGradientStop{0, 0xFF000000u}, SwfGradientStop{255, 0xFFFFFFFFu}};
  shape.fills.push_back(ramp);
  shape.records = {SwfShapeRecord::Move(0, 0), SwfShapeRecord::Styles(1, -1, -1), SwfShapeRecord::Line(1000, 0),
                   SwfShapeRecord::Line(0, 1000), SwfShapeRecord::Line(-1000, 0), SwfShapeRecord::Line(0, -1000)};
  w.DefineShapeTag(32, 1, SwfRect{0, 1000, 0, 1000}, shape);
  SwfPlace place;
  place.depth = 1;
  place.character = 1;
  place.hasMatrix = true;
  w.PlaceObject2(place);
  return w.ShowFrame().End().Finish();
}

TEST_F(HostGradients, AGradientFillBindsItsBitmapAndTheMovieGivesEveryBitmapBack) {
  GradientMovieOwner owner;
  std::unique_ptr<PlyxApiPlayerImpl> player(new PlyxApiPlayerImpl(&owner));
  ASSERT_EQ(player->SetHost(&host), 0);
  const std::vector<uint8_t> movie = GradientSquareMovie();
  ASSERT_EQ(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
  ASSERT_GE(player->Advance(33000, 0, 0, 1), 0);
  ASSERT_GE(player->Render(), 0);
  ASSERT_EQ(host.LiveBitmaps().size(), 1u);
  const auto bound = std::find_if(host.calls.begin(), host.calls.end(), [&](const RecordingHost::Call& c) {
    return c.slot == RecordingHost::kSetTexture && c.argument == reinterpret_cast<uintptr_t>(host.LiveBitmaps()[0]);
  });
  ASSERT_NE(bound, host.calls.end()) << "the fill binds the gradient's bitmap";
  const auto draw = std::find_if(bound, host.calls.end(), [](const RecordingHost::Call& c) {
    return c.slot == RecordingHost::kDrawPrimitives || c.slot == RecordingHost::kDrawScratchVertices;
  });
  EXPECT_NE(draw, host.calls.end()) << "the square is drawn with it bound";
  // Later frames draw again with the same bitmap.
  host.calls.clear();
  ASSERT_GE(player->Render(), 0);
  EXPECT_EQ(host.CountOf(RecordingHost::kCreateBitmap), 0u);
  EXPECT_EQ(host.CountOf(RecordingHost::kDrawScratchVertices) + host.CountOf(RecordingHost::kDrawPrimitives), 1u);
  EXPECT_EQ(host.LiveBitmaps().size(), 1u);
  EXPECT_EQ(player->Movie()->Gradients().Count(), 1u);
  player.reset();
  EXPECT_TRUE(host.LiveBitmaps().empty()) << "the movie's bitmaps go back to the host with it";
}

}  // namespace
