/*
 * Checks how movies get bitmaps, atlases, sounds, gradients and named assets from the host. A test
 * either has the player build a movie around one host image or writes a movie tag by tag, then
 * loads it at level 0 and looks up the characters its tags defined. The recording port plays the
 * host: its tables and queued replies have to be filled before the load, because the tags ask for
 * their assets while the movie is read. Tests of the release side destroy the player first and
 * then read the calls the port kept.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "plyx/classes/shapes/shapereader.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/moviewriter.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/movie/tagreader.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using authoring::SwfRect;
using authoring::SwfWriter;
using Bytes = std::vector<uint8_t>;

class HostAssetsTest : public testsupport::PlayerFixture {
 protected:
  HostContext* Host() { return player->GetHostContext(); }
  testsupport::RecordingPort& Port() { return host.port; }

  // Body of a host-bitmap tag: id, 10 x 10 pixels, the name, then the rest.
  static Bytes BitmapBody(uint16_t id, const std::string& name, const Bytes& rest) {
    // The id goes low byte first, as do both sizes, so id 1 gives 1, 0, 10, 0, 10, 0.
    Bytes b = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 10, 0, 10, 0};
    b.insert(b.end(), name.begin(), name.end());
    // The zero is the only mark of where the name stops, so the tests of a name without its end
    // write their bytes by hand instead of coming through here.
    b.push_back(0);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  }
  static Bytes Text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
  }
  // Strings raw words and zero-ended texts together into one tag body, in the order given.
  static Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

// The image movie: its header and frame, and read back by the player it
// shows the host's image filling the frame.
TEST_F(HostAssetsTest, NamedImageMovieShowsTheHostImage) {
  // Only the address matters: the builder must pass it on to the host together with the finished
  // buffer.
  int record = 0;
  ASSERT_TRUE(BuildNamedImageMovie(Host(), ctx, &record, "pic", 100, 50));
  ASSERT_EQ(Port().hostBuffers.size(), 1u);
  const Bytes movie = Port().hostBuffers[0].bytes;
  EXPECT_EQ(Port().hostBuffers[0].record, &record);
  EXPECT_EQ(Port().hostBuffers[0].slot, 0);
  ASSERT_GE(movie.size(), 8u);
  EXPECT_EQ(std::string(movie.begin(), movie.begin() + 3), "UEF");
  EXPECT_EQ(movie[3], 8);
  // The length is stored low byte first. The top byte is made unsigned before the shift, since a
  // byte of 128 or more shifted by 24 would not fit the int it is promoted to.
  const uint32_t length = movie[4] | movie[5] << 8 | movie[6] << 16 | static_cast<uint32_t>(movie[7]) << 24;
  EXPECT_EQ(length, movie.size());

  TagReader r;
  r.data = movie.data();
  r.upperLimit = static_cast<int32_t>(movie.size());
  // The frame rectangle starts right after the eight bytes of signature, version and length.
  r.position = 8;
  FixedRect frame;
  r.ReadRect(&frame);
  EXPECT_EQ(frame.xmin, 0);
  // Coordinates are in twips, 20 to a pixel: 100 x 50 pixels become 2000 x 1000.
  EXPECT_EQ(frame.xmax, 2000);
  EXPECT_EQ(frame.ymin, 0);
  EXPECT_EQ(frame.ymax, 1000);
  // The frame rate is 8.8 fixed point, so 0x0C00 is 12 frames a second; the frame count of 1
  // follows it.
  EXPECT_EQ(r.ReadU16(), 0x0C00);
  EXPECT_EQ(r.ReadU16(), 1);

  // The image may be registered after the movie was built, because the name is looked up when the
  // movie is loaded. The single entry in imageNames below shows that building and loading together
  // asked for it once.
  Port().images["pic"] = 0x5000;
  SpriteInstance* root = LoadLevel0(movie);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->ErrorState(), 0);
  const CharacterDef* bitmap = root->FindCharacter(1);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->kind, kCharBitmap);
  ASSERT_NE(bitmap->hostBitmap, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bitmap->hostBitmap->image), 0x5000u);
  EXPECT_EQ(Port().imageNames, std::vector<std::string>{"pic"});

  const CharacterDef* shape = root->FindCharacter(2);
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->kind, kCharShape);
  EXPECT_EQ(shape->bounds.xmax, 2000);
  EXPECT_EQ(shape->bounds.ymax, 1000);
  ShapeReader reader;
  ASSERT_TRUE(reader.Begin(ctx, *shape, nullptr));
  ASSERT_EQ(reader.FillCount(), 2);
  // Fill styles count from 1. The first one carries 0xFFFF, which is no character of this movie;
  // the second one names bitmap 1 and is the one the edges use.
  EXPECT_EQ(reader.Fill(1)->bitmapId, 0xFFFF);
  EXPECT_EQ(reader.Fill(2)->bitmapId, 1);
  EXPECT_EQ(reader.Fill(2)->type, 0x41);
  // One bitmap pixel has to cover 20 twips, so that 100 pixels reach across the 2000 twips of the
  // frame.
  EXPECT_EQ(reader.Fill(2)->matrix.a, 20 * kFixedOne);
  EXPECT_EQ(reader.Fill(2)->matrix.d, 20 * kFixedOne);
  // Around the frame from its far corner, filled on fill style 1 = 2.
  std::vector<FixedPoint> corners;
  CurveRecord edge;
  for (int kind; (kind = reader.NextRecord(&edge)) != ShapeReader::kEnd;) {
    if (kind != ShapeReader::kEdge) continue;
    EXPECT_EQ(reader.Fill1(), 2);
    // Each edge adds its end, and only the first adds its start too. Four edges therefore give
    // five corners, and the outline is closed when the last equals the first.
    if (corners.empty()) corners.push_back(edge.start);
    corners.push_back(edge.end);
  }
  EXPECT_FALSE(reader.Malformed());
  const std::vector<std::pair<int32_t, int32_t>> expected = {{2000, 1000}, {0, 1000}, {0, 0}, {2000, 0}, {2000, 1000}};
  ASSERT_EQ(corners.size(), expected.size());
  for (size_t i = 0; i < corners.size(); ++i) {
    EXPECT_EQ(corners[i].x, expected[i].first) << i;
    EXPECT_EQ(corners[i].y, expected[i].second) << i;
  }
  // The shape has to be placed as well as defined: it is looked for at depth 1 under the root.
  const DisplayNode* shown = player->GetStage().FindChild(root->Node(), 1);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->character, shape);
}

TEST_F(HostAssetsTest, AtlasImageMovieLooksTheImageUpInTheAtlas) {
  ASSERT_TRUE(BuildAtlasImageMovie(Host(), ctx, nullptr, "pic", "atlas.a", "atlas.b", 4000, 3));
  ASSERT_EQ(Port().hostBuffers.size(), 1u);
  // The atlas movie is handed over in slot 1, where the plain image movie above uses slot 0.
  EXPECT_EQ(Port().hostBuffers[0].slot, 1);
  // The reply is the atlas handle, and the table below is keyed by handle and name, so both have
  // to use 0x7000.
  Port().Reply("HostLoadAtlas", 0x7000);
  Port().atlasImages[{0x7000, "pic"}] = {0x6000, {kFixedOne, 0, 0, kFixedOne, 40, 60}, 9};
  SpriteInstance* root = LoadLevel0(Port().hostBuffers[0].bytes);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Port().atlasNames, std::vector<std::string>{"atlas.a|atlas.b"});
  const CharacterDef* bitmap = root->FindCharacter(1);
  ASSERT_TRUE(bitmap && bitmap->hostBitmap);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bitmap->hostBitmap->image), 0x6000u);
  EXPECT_EQ(bitmap->hostBitmap->matrix.tx, 40);
  EXPECT_EQ(bitmap->hostBitmap->atlasWord, 9u);
  EXPECT_TRUE(Port().imageNames.empty()) << "the atlas answered";
  // 4000 pixels are 80000 twips: more than one edge record holds.
  const CharacterDef* shape = root->FindCharacter(2);
  ASSERT_NE(shape, nullptr);
  ShapeReader reader;
  ASSERT_TRUE(reader.Begin(ctx, *shape, nullptr));
  FixedPoint last{};
  CurveRecord edge;
  int edges = 0;
  for (int kind; (kind = reader.NextRecord(&edge)) != ShapeReader::kEnd;)
    if (kind == ShapeReader::kEdge) {
      last = edge.end;
      ++edges;
    }
  EXPECT_FALSE(reader.Malformed());
  // The two sides of 80000 twips take two records each, and the two sides of 3 pixels, 60 twips,
  // take one each: 2 + 1 + 2 + 1 = 6.
  EXPECT_EQ(edges, 6);
  // The walk ends in the far corner it started from, so splitting the long sides lost no distance.
  EXPECT_EQ(last.x, 80000);
  EXPECT_EQ(last.y, 60);
  // A width of 0 and one above 65535, the most a 16-bit size holds, are both refused, and the
  // unchanged buffer count shows that nothing reached the host.
  EXPECT_FALSE(BuildNamedImageMovie(Host(), ctx, nullptr, "pic", 0, 5));
  EXPECT_FALSE(BuildNamedImageMovie(Host(), ctx, nullptr, "pic", 70000, 5));
  EXPECT_EQ(Port().hostBuffers.size(), 1u);
}

// Tags 243 and 246: the v word, the atlas lookup by the second name, the
// host's lookup by the first; damaged tags define nothing.
TEST_F(HostAssetsTest, NamedAssetsSoundsAndGradientsComeFromTheHost) {
  Port().assets = {{"hud", 0x900}};
  // Replies are used up in tag order: sound 12 gets the 1 and sound 13 gets the -2, which counts
  // as a failure.
  Port().Reply("HostCreateSound", 1);
  Port().Reply("HostCreateSound", -2);
  SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 1);
  w.Tag(247, Join({{10, 0}, Text("hud")}));
  w.Tag(247, Bytes{11, 0, 'h', 'u'});  // the name has no end
  w.Tag(248, Bytes{12, 0, 1, 2, 3});
  w.Tag(248, Bytes{13, 0, 4});
  // 20 entries with alpha: the host gets the first 16.
  Bytes many = {14, 0, 0x10 | 2, 20, 0, 0, 0};
  // An entry is five bytes: ratio, three colour bytes and alpha. The ratios run 0, 10, 20 and so
  // on, so the last entry kept, number 15, has ratio 150 and first colour byte 15.
  for (int i = 0; i < 20; ++i) many.insert(many.end(), {static_cast<uint8_t>(i * 10), static_cast<uint8_t>(i), 2, 3, 128});
  w.Tag(250, many);
  w.Tag(250, Bytes{15, 0, 0, 3, 0, 0, 0, 0, 1, 2, 3, 255, 4, 5, 6});  // three counted, two there
  // Without the 0x10 flag an entry is four bytes: ratio 0 with colour 9, 8, 7, then ratio 255 with
  // colour 6, 5, 4.
  w.Tag(250, Bytes{16, 0, 1, 2, 0, 0, 0, 0, 9, 8, 7, 255, 6, 5, 4});
  w.ShowFrame().End();
  SpriteInstance* root = LoadLevel0(w.Finish());
  ASSERT_NE(root, nullptr);

  const CharacterDef* asset = root->FindCharacter(10);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->kind, kCharNamedAsset);
  EXPECT_EQ(asset->words[0], 0x900u);
  EXPECT_EQ(root->FindCharacter(11), nullptr) << "a damaged tag defines nothing";

  const CharacterDef* sound = root->FindCharacter(12);
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->kind, kCharSound);
  EXPECT_EQ(sound->dataLength, 3);
  EXPECT_EQ(sound->words[0], 0x5000u);
  EXPECT_EQ(sound->words[1], SpriteInstance::kHostSoundFlags);
  // A sound the host refuses still defines its character, unlike a damaged tag; only the handle
  // stays 0.
  ASSERT_NE(root->FindCharacter(13), nullptr);
  EXPECT_EQ(root->FindCharacter(13)->words[0], 0u) << "a failed sound keeps no handle";
  // There is one report for the whole movie, although the tags for 11, 13 and 15 all go wrong.
  ASSERT_EQ(Port().CallsNamed("ReportError").size(), 1u);
  EXPECT_EQ(Port().CallsNamed("ReportError")[0].args[1], 7);

  ASSERT_NE(root->FindCharacter(14), nullptr);
  EXPECT_EQ(root->FindCharacter(15), nullptr) << "entries beyond the tag define nothing";
  const CharacterDef* plain = root->FindCharacter(16);
  ASSERT_NE(plain, nullptr);
  const auto& live = Port().LiveGradients();
  const auto many16 = live.find(root->FindCharacter(14)->words[0]);
  const auto two = live.find(plain->words[0]);
  // Both lookups must have succeeded before the iterators are followed below.
  ASSERT_TRUE(many16 != live.end() && two != live.end());
  // The host's record holds 16 ratios, then 16 colours of four bytes, then the count and the mode.
  // The colours start at 16 and end at 16 + 4 * 16 = 80, so the count is byte 80 and the mode byte
  // 81.
  const std::vector<uint8_t>& r = many16->second;
  EXPECT_EQ(r[80], 16);
  EXPECT_EQ(r[81], 0x12) << "mode and the alpha flag";
  EXPECT_EQ(r[15], 150);
  EXPECT_EQ(r[16 + 4 * 15 + 0], 15);
  EXPECT_EQ(r[16 + 4 * 15 + 3], 128);
  const std::vector<uint8_t>& q = two->second;
  EXPECT_EQ(q[80], 2);
  EXPECT_EQ(q[81], 1);
  EXPECT_EQ(q[1], 255);
  EXPECT_EQ(std::vector<uint8_t>(q.begin() + 16, q.begin() + 24), (Bytes{9, 8, 7, 255, 6, 5, 4, 255}))
      << "entries without alpha are opaque";
  EXPECT_EQ(std::vector<uint8_t>(q.begin() + 24, q.begin() + 28), (Bytes{0, 0, 0, 255})) << "unused: opaque black";

  // The handles go back to the host with the movie.
  HostPlayer::Destroy(player);
  // The pointer is cleared because its player is gone; the port belongs to the fixture's host and
  // can still be read.
  player = nullptr;
  EXPECT_TRUE(Port().LiveGradients().empty());
  // Two sounds were defined but one is released, since the failed one has no handle to give back.
  EXPECT_EQ(Port().CallsNamed("ReleaseSound").size(), 1u);
  const auto assets = Port().CallsNamed("ReleaseNamedAsset");
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].args[0], 0x900);
}

// All the tags share one movie, so their order counts: the atlas that tag 244 loads changes how
// the tags after it resolve, but not the one before it.
TEST_F(HostAssetsTest, HostBitmapTagsResolveTheirImages) {
  Port().images = {{"first", 0x100}, {"plain", 0x200}};
  Port().Reply("HostLoadAtlas", 0x7000);
  // The scale of 2 is chosen to differ from the 20 * kFixedOne of images found by name, so the
  // matrix tells which lookup supplied an image.
  Port().atlasImages[{0x7000, "second"}] = {0x300, {2, 0, 0, 2, 5, 6}, 4};
  SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 1);
  w.Tag(243, BitmapBody(1, "first", Join({{0, 0}, Text("unknown")})));  // before any atlas
  w.Tag(244, Join({Text("a1"), Text("a2")}));
  w.Tag(243, BitmapBody(2, "first", Join({{0, 0}, Text("second")})));
  w.Tag(243, BitmapBody(3, "first", Join({{0, 0}, Text("unknown")})));
  w.Tag(246, BitmapBody(4, "second", {0, 0}));
  w.Tag(246, BitmapBody(5, "plain", {7, 0}));
  // Tag 245 stops after its name, so no v word follows and v reads as 0.
  w.Tag(245, BitmapBody(6, "plain", {}));
  w.Tag(243, BitmapBody(7, "first", {0}));          // v cut short
  w.Tag(246, Bytes{8, 0, 10, 0, 10, 0, 'x', 'y'});  // name without its end
  w.Tag(243, BitmapBody(9, "first", Join({{0, 0}, {'s'}})));
  w.ShowFrame().End();
  SpriteInstance* root = LoadLevel0(w.Finish());
  ASSERT_NE(root, nullptr);
  struct Case {
    uint16_t id;
    uintptr_t image;
    int32_t scale;
    uint16_t v;
  };
  const Case cases[] = {
      {1, 0x100, 20 * kFixedOne, 0},  // no atlas yet: the host resolves the first name
      {2, 0x300, 2, 0},               // the atlas knows the second name
      {3, 0x100, 20 * kFixedOne, 0},  // the atlas does not: the first name
      {4, 0x300, 2, 0},               // 246 looks its only name up
      {5, 0, 20 * kFixedOne, 7},      // v set: nothing asked for now
      {6, 0x200, 20 * kFixedOne, 0},
  };
  for (const Case& c : cases) {
    const CharacterDef* def = root->FindCharacter(c.id);
    ASSERT_TRUE(def && def->hostBitmap) << c.id;
    EXPECT_EQ(def->kind, kCharBitmap);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(def->hostBitmap->image), c.image) << c.id;
    EXPECT_EQ(def->hostBitmap->matrix.a, c.scale) << c.id;
    EXPECT_EQ(def->hostBitmap->v, c.v) << c.id;
    // Only the character made by tag 245, id 6, carries this mark.
    EXPECT_EQ(def->hostBitmap->fromNameTag, c.id == 6) << c.id;
  }
  for (uint16_t id : {7, 8, 9}) EXPECT_EQ(root->FindCharacter(id), nullptr) << "damaged tag " << id;
  // The movie keeps its atlases in a linked list; one tag 244 gives exactly one entry.
  ASSERT_NE(root->Atlases(), nullptr);
  EXPECT_EQ(root->Atlases()->next, nullptr);

  // The atlas goes back to the host with the movie, which hears that the
  // movie's clip went.
  HostPlayer::Destroy(player);
  player = nullptr;
  const auto released = Port().CallsNamed("ReleaseAtlas");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].args[0], 0x7000);
  EXPECT_FALSE(Port().CallsNamed("SpriteDestroyed").empty());
}

// Every atlas and named asset the host handed out comes back, also when
// the player runs out of memory while it keeps them.
TEST_F(HostAssetsTest, HostAssetsGoBackWhenMemoryRunsOut) {
  Port().assets = {{"hud", 0x900}};
  Port().Reply("HostLoadAtlas", 0x7000);
  SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 1);
  w.Tag(244, Join({Text("a1"), Text("a2")}));
  w.Tag(247, Join({{10, 0}, Text("hud")}));
  w.ShowFrame().End();
  // Built once, before any allocation is made to fail, and lent to every round with kBorrow, so it
  // has to outlive the players below.
  const Bytes movie = w.Finish();
  HostPlayer::Destroy(player);
  player = nullptr;
  int droppedAtlases = 0, droppedAssets = 0;
  for (int skip = 0; skip < 60; ++skip) {
    // The player is created before the failure is armed, so the failing allocation falls into
    // loading the movie or showing its frame.
    HostPlayer* p = HostPlayer::Create(&host.context);
    ASSERT_NE(p, nullptr);
    // The records start empty in each round, so the counts compared at its end cover that round
    // alone.
    Port().atlasNames.clear();
    Port().assetNames.clear();
    Port().ClearCalls();
    // Lets skip allocations pass and fails the next one, so the failure moves one allocation
    // further with every round.
    testsupport::FailNextHeapAllocs(1, skip);
    SpriteInstance* kept = nullptr;
    if (SpriteInstance* root = SpriteInstance::Create(p, 0)) {
      if (root->LoadFromMemory(movie.data(), movie.size(), SpriteInstance::kBorrow)) {
        // From here the player owns the root. A root whose load failed was never added and has to
        // be destroyed by hand below.
        p->AddLevelRoot(root);
        root->GotoFrame(0, false);
        kept = root;
      } else {
        SpriteInstance::Destroy(root);
      }
    }
    // Disarmed before the next round, where a failure not yet used up could otherwise hit the
    // creation of the player.
    testsupport::FailNextHeapAllocs(0);
    // Counts the rounds in which the host was asked for the atlas but the surviving movie does not
    // hold it. Without at least one such round the test would never have reached the path it is
    // about.
    droppedAtlases += Port().atlasNames.size() == 1 && kept && !kept->Atlases();
    droppedAssets += Port().assetNames.size() == 1 && kept && !kept->FindCharacter(10);
    HostPlayer::Destroy(p);
    EXPECT_EQ(Port().CallsNamed("ReleaseAtlas").size(), Port().atlasNames.size()) << skip;
    EXPECT_EQ(Port().CallsNamed("ReleaseNamedAsset").size(), Port().assetNames.size()) << skip;
  }
  EXPECT_GT(droppedAtlases, 0) << "a round ran out of memory while keeping the atlas";
  EXPECT_GT(droppedAssets, 0) << "a round ran out of memory while defining the named asset";
}

}  // namespace
}  // namespace plyx
