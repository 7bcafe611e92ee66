// Sprite instances and the display list: placement, naming, seeking with
// the rebuild, removal with unload handlers, duplication, the cached
// transform, event masks and damaged placement tags.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "plyx/classes/text/edittext.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/host/runtime/plyxmem.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using testsupport::HeldValue;
using authoring::SwfCxform;
using authoring::SwfMatrix;
using authoring::SwfPlace;
using authoring::SwfRect;
using authoring::SwfWriter;

// Builds small movies in memory, loads them as level 0 and checks the tree of display nodes that
// placement, seeking, removal and duplication leave behind. Dictionary supplies the shared
// characters, Place and WithUnloadHandler make the placement records, and a test adds its frames
// before it passes the finished bytes to Load. After that At finds nodes by depth, and DrainEvents
// empties the queue of clip events, on which the release of a clip with an unload handler depends.
constexpr uint16_t kShape = 1;
constexpr uint16_t kSprite = 2;       // three empty frames
constexpr uint16_t kHolder = 3;       // a sprite showing the shape
// Dictionary writes this id and the button's as one byte followed by a zero high byte, so both
// must stay below 256.
constexpr uint16_t kText = 4;
constexpr uint16_t kButton = 5;
constexpr uint32_t kUnloadEvent = 0x4;

// Fills in only depth, character and an optional name; with a null name the tag carries none, and
// a sprite placed that way gets a generated name such as instance1.
SwfPlace Place(uint16_t depth, int32_t character, const char* name = nullptr) {
  SwfPlace p;
  p.depth = depth;
  p.character = character;
  if (name) {
    p.hasName = true;
    p.name = name;
  }
  return p;
}

// The handler's body is a lone end action, so running it would do nothing; its presence alone
// makes the removal of the clip wait for an unload event. The record is taken by value, and the
// caller's stays as it was.
SwfPlace WithUnloadHandler(SwfPlace p) {
  p.hasClipActions = true;
  p.clipActions = SwfWriter::ClipActions({{kUnloadEvent, {0x00}}});
  return p;
}

// A movie with the shared dictionary: a 100 x 50 pixel shape, a sprite of
// three frames, a sprite holding the shape, a text field and a button.
SwfWriter Dictionary(uint16_t frames) {
  // The frame rate is 8.8 fixed point, so 30 << 8 is 30 frames a second.
  SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, frames);
  // Bounds are xmin, xmax, ymin, ymax in twips, 20 to the pixel: 2000 x 1000 is 100 x 50 pixels.
  w.DefineShape(kShape, SwfRect{0, 2000, 0, 1000});
  w.DefineSprite(kSprite, 3, SwfWriter::Tags().ShowFrame().ShowFrame().ShowFrame().End().Bytes());
  w.DefineSprite(kHolder, 1, SwfWriter::Tags().PlaceObject2(Place(1, kShape)).ShowFrame().End().Bytes());
  std::vector<uint8_t> text{kText, 0};
  const std::vector<uint8_t> bounds = SwfWriter::RectBytes(SwfRect{0, 2000, 0, 400});
  text.insert(text.end(), bounds.begin(), bounds.end());
  text.insert(text.end(), {0, 0, 0});  // flags and an empty variable name
  w.Tag(37, text);
  // After the id, one zero ends the empty list of button records and the other ends the empty
  // actions.
  w.Tag(7, {kButton, 0, 0});
  return w;
}

// Owns the level 0 root that Load creates and frees it in TearDown. A test loads at most one
// movie, as Load overwrites root without releasing an earlier one.
class DisplayListTest : public testsupport::PlayerFixture {
 protected:
  // The root was created with the fixture's player, so it is destroyed before the base class tears
  // anything down. It is null in a test that did not call Load.
  void TearDown() override {
    if (root) SpriteInstance::Destroy(root);
    root = nullptr;
    PlayerFixture::TearDown();
  }

  // Loads the movie as level 0 and reads its first frame.
  void Load(const std::vector<uint8_t>& bytes) {
    // kBorrow leaves the bytes with the caller, so they are copied into a member that outlives the
    // root.
    movie = bytes;
    root = SpriteInstance::Create(player, 0);
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(root->LoadFromMemory(movie.data(), movie.size(), SpriteInstance::kBorrow));
    player->AddLevelRoot(root);
    // A new sprite stands before its first frame; this step reads frame 0 and so puts its
    // placements on the display list.
    root->GotoFrame(0, false);
    ASSERT_NE(root->Node(), nullptr);
  }
  // Looks among the children of parent, or of the root when none is given, and answers null for a
  // free depth. Clips waiting for their unload are found at ~depth, script clips at
  // kScriptDepthBase plus their script depth.
  DisplayNode* At(int32_t depth, DisplayNode* parent = nullptr) {
    return player->GetStage().FindChild(parent ? parent : root->Node(), depth);
  }
  static const char* NameOf(const DisplayNode* n) { return ScriptAtomRef::GetChars(n->name); }
  Stage& stage() { return player->GetStage(); }
  // Takes every queued clip event; returns them as {sprite, event} pairs.
  std::vector<std::pair<SpriteInstance*, uint32_t>> DrainEvents() {
    // Take hands the entry over, so it is freed here once its fields are copied. The events are
    // dropped without running a handler, but to the stage they count as dealt with.
    std::vector<std::pair<SpriteInstance*, uint32_t>> out;
    while (Stage::Entry* e = stage().Events().Take()) {
      out.emplace_back(e->sprite, e->event);
      PlyxMem::FreeEntry(e);
    }
    return out;
  }

  std::vector<uint8_t> movie;
  SpriteInstance* root = nullptr;
};

TEST_F(DisplayListTest, PlacementNamesInstancesAndRefusesTakenDepths) {
  SwfWriter w = Dictionary(1);
  w.PlaceObject2(Place(1, kSprite)).PlaceObject2(Place(2, kShape)).PlaceObject2(Place(3, kSprite));
  w.PlaceObject2(Place(4, kShape)).PlaceObject2(Place(5, kSprite)).ShowFrame().End();
  Load(w.Finish());
  const char* expected[] = {"instance1", nullptr, "instance2", nullptr, "instance3"};
  for (int32_t d = 1; d <= 5; ++d) {
    DisplayNode* n = At(d);
    ASSERT_NE(n, nullptr) << d;
    if (expected[d - 1]) EXPECT_STREQ(NameOf(n), expected[d - 1]);
    else EXPECT_EQ(n->name, nullptr) << "a shape takes no number";
  }
  EXPECT_EQ(stage().InstanceCounter(), 3u);
  // The children stay sorted by depth.
  int32_t last = -1;
  for (DisplayNode* n = root->Node()->firstChild; n; n = n->next) {
    EXPECT_GT(n->depth, last);
    last = n->depth;
  }

  DisplayNode* before = At(1);
  PlaceRecord taken;
  taken.depth = 1;
  taken.character = root->FindCharacter(kShape);
  EXPECT_EQ(stage().PlaceObject(root->Node(), taken), nullptr);
  EXPECT_EQ(At(1), before);
  EXPECT_EQ(At(1)->Kind(), kCharSprite) << "the old node stays";

  PlaceRecord scripted;
  scripted.depth = kScriptDepthBase + 0;
  scripted.character = root->FindCharacter(kSprite);
  DisplayNode* made = stage().PlaceObject(root->Node(), scripted);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Stage::ScriptDepthOf(made), 0);
  // Script depths count from kScriptDepthBase, so timeline depths come out negative: 1 - 16384 =
  // -16383.
  EXPECT_EQ(Stage::ScriptDepthOf(At(1)), -16383);

  PlaceRecord none;
  none.depth = 9;
  EXPECT_EQ(stage().PlaceObject(root->Node(), none), nullptr);
  EXPECT_TRUE(player->ScriptsAborted()) << "a placement without a character stops the scripts";
}

TEST_F(DisplayListTest, BackwardSeekKeepsSurvivorsAndReplacesMovedShapes) {
  SwfWriter w = Dictionary(3);
  SwfPlace shape = Place(2, kShape);
  shape.hasMatrix = true;
  w.PlaceObject2(Place(1, kSprite, "a")).PlaceObject2(shape).ShowFrame();
  SwfPlace move;
  move.move = true;
  move.depth = 2;
  move.hasMatrix = true;
  move.matrix.tx = 100;
  w.PlaceObject2(move).ShowFrame();
  w.ShowFrame().End();
  Load(w.Finish());
  root->GotoFrame(2, false);
  ASSERT_EQ(root->CurrentFrame(), 2);

  DisplayNode* a = At(1);
  ASSERT_NE(a, nullptr);
  SpriteInstance* aSprite = a->sprite;
  ASSERT_EQ(aSprite->Node(), a);
  // The clip is given a position and a variable of its own, which a newly made sprite would lack;
  // that tells survival from re-creation.
  aSprite->GotoFrame(2, false);
  ASSERT_TRUE(aSprite->Object()->SetMemberNumber("v", 5, true, 0));
  DisplayNode* movedShape = At(2);
  ASSERT_EQ(movedShape->transform.matrix.tx, 100);
  PlaceRecord scripted;
  scripted.depth = kScriptDepthBase + 1;
  scripted.character = root->FindCharacter(kSprite);
  DisplayNode* scriptClip = stage().PlaceObject(root->Node(), scripted);
  ASSERT_NE(scriptClip, nullptr);

  // Going from frame 2 back to 0 rebuilds the display list from the tags of frame 0. There depth 2
  // has a tx of 0 against the present 100, and the script clip has no tag at all.
  root->GotoAndStop(0);
  EXPECT_EQ(root->CurrentFrame(), 0);
  EXPECT_FALSE(root->Flags() & SpriteInstance::kPlaying);
  EXPECT_EQ(At(1), a) << "the same sprite at the same depth survives";
  EXPECT_EQ(a->sprite, aSprite);
  EXPECT_EQ(aSprite->CurrentFrame(), 2) << "its own timeline position is kept";
  HeldValue v;
  ASSERT_TRUE(player->GetMemberByName(aSprite->Object(), "v", &v));
  EXPECT_EQ(v.GetNumber(), 5) << "and its variables";
  ASSERT_NE(At(2), nullptr);
  EXPECT_NE(At(2), movedShape) << "a shape whose matrix differs is a new node";
  EXPECT_EQ(At(2)->transform.matrix.tx, 0);
  EXPECT_EQ(At(kScriptDepthBase + 1), scriptClip) << "script clips are kept";
  EXPECT_FALSE(stage().Rebuilding());
}

TEST_F(DisplayListTest, UnloadHandlersKeepTheNodeAtANegativeDepth) {
  SwfWriter w = Dictionary(2);
  w.PlaceObject2(WithUnloadHandler(Place(1, kSprite, "u"))).PlaceObject2(Place(2, kSprite, "plain")).ShowFrame();
  w.RemoveObject2(1).RemoveObject(kSprite, 2).ShowFrame().End();
  Load(w.Finish());
  SpriteInstance* u = At(1)->sprite;
  // Without handlers for them, no initialize; the load still goes, as its
  // method is looked up only when its call runs.
  const auto placed = DrainEvents();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0], std::make_pair(u, SpriteInstance::kEventLoad));
  root->GotoFrame(1, false);
  EXPECT_EQ(At(1), nullptr);
  EXPECT_EQ(At(2), nullptr) << "a clip without unload handlers goes at once";
  // A clip waiting for its unload moves from depth d to ~d, here from 1 to -2, which frees its old
  // depth at once and cannot clash with a depth of zero or more.
  DisplayNode* pending = At(~1);
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->sprite, u);
  EXPECT_TRUE(u->Flags() & SpriteInstance::kUnloading);
  EXPECT_TRUE(stage().HasPendingUnloads());
  stage().FinishPendingUnloads();
  EXPECT_EQ(At(~1), pending) << "its handler has not run yet";
  // Taking the event from the queue is what lets the next FinishPendingUnloads release the node;
  // the call before it found the event still queued and left the node alone.
  const auto events = DrainEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, u);
  EXPECT_EQ(events[0].second, kUnloadEvent);
  stage().FinishPendingUnloads();
  EXPECT_EQ(At(~1), nullptr);
  EXPECT_FALSE(stage().HasPendingUnloads());
}

TEST_F(DisplayListTest, MatricesMovesAndDuplicates) {
  SwfWriter w = Dictionary(2);
  SwfPlace flipped = Place(1, kSprite);
  flipped.hasMatrix = true;
  flipped.matrix.hasScale = true;
  // Matrix entries are 16.16 fixed point, so this is -1. Scale is the length of (a, b) and
  // rotation its angle, hence XScale 100 and 180 degrees rather than a negative scale.
  flipped.matrix.a = -65536;
  SwfPlace turned = Place(2, kSprite);
  turned.hasMatrix = true;
  turned.matrix.hasScale = true;
  turned.matrix.a = turned.matrix.d = 0;
  turned.matrix.hasRotate = true;
  turned.matrix.b = 65536;
  turned.matrix.c = -65536;
  SwfPlace tinted = WithUnloadHandler(Place(3, kSprite));
  tinted.hasCxform = true;
  tinted.cxform.hasMult = true;
  // The tag orders multipliers red, green, blue, alpha, while the node keeps alpha in channel 0,
  // so index 3 here is read back from channel 0.
  tinted.cxform.mult[3] = 128;
  w.PlaceObject2(flipped).PlaceObject2(turned).PlaceObject3(tinted).ShowFrame();
  SwfPlace swap;
  swap.move = true;
  swap.depth = 1;
  // Move together with a character asks for a replacement. On a sprite that part is ignored when
  // the new character is a shape, and only the matrix takes effect.
  swap.character = kShape;
  swap.hasMatrix = true;
  swap.matrix.tx = 200;
  w.PlaceObject2(swap).ShowFrame().End();
  Load(w.Finish());

  EXPECT_DOUBLE_EQ(At(1)->sprite->Rotation(), 180);
  EXPECT_DOUBLE_EQ(At(1)->sprite->XScale(), 100);
  EXPECT_NEAR(At(2)->sprite->Rotation(), 90, 1e-3);
  EXPECT_DOUBLE_EQ(At(2)->sprite->XScale(), 100);
  EXPECT_EQ(At(3)->transform.color.channels[0].multiplier, 128) << "alpha of a CXFORMWITHALPHA";

  SpriteInstance* kept = At(1)->sprite;
  root->GotoFrame(1, false);
  EXPECT_EQ(At(1)->Kind(), kCharSprite) << "a move never swaps a sprite for a shape";
  EXPECT_EQ(At(1)->sprite, kept);
  EXPECT_EQ(At(1)->transform.matrix.tx, 200);

  const int32_t depth = kScriptDepthBase + 7;
  DisplayNode* one = root->DuplicateClip(At(3)->sprite, "one", depth, nullptr);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->ratio, kDuplicateRatio);
  EXPECT_EQ(one->transform.color.channels[0].multiplier, 128);
  SpriteInstance* oneSprite = one->sprite;
  // Empties the queue so that the later check sees only what the second duplicate causes.
  DrainEvents();
  // The depth is held by the first duplicate, which carried over the unload handler of its source.
  // It therefore gives up the depth with an Unload event, while the new clip, whose source has no
  // handler, queues nothing itself.
  DisplayNode* two = root->DuplicateClip(At(2)->sprite, "two", depth, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(At(depth), two);
  EXPECT_STREQ(NameOf(two), "two");
  const auto events = DrainEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, oneSprite) << "the replaced clip's Unload";
  EXPECT_EQ(events[0].second, kUnloadEvent);
  EXPECT_EQ(root->DuplicateClip(root, "no", depth + 1, nullptr), nullptr) << "a movie root is not duplicated";
  EXPECT_EQ(root->DuplicateClip(At(2)->sprite, "no", 0x7EFFFFFE, nullptr), nullptr);
}

TEST_F(DisplayListTest, SizeAndRotationProperties) {
  SwfWriter w = Dictionary(1);
  w.PlaceObject2(Place(1, kHolder)).PlaceObject2(Place(2, kText)).ShowFrame().End();
  Load(w.Finish());
  SpriteInstance* holder = At(1)->sprite;
  FixedRect bounds;
  At(1)->GetBounds(&bounds);
  EXPECT_EQ(bounds.xmax - bounds.xmin, 2000);
  // Property 10 is the rotation and 8 the width. After a quarter turn the 100 x 50 clip is 50
  // across, so a width of 200 means a factor of 4, which goes to the x scale: 100 * 4 = 400.
  holder->ApplyTransformProperty(10, 90, 0);
  holder->ApplyTransformProperty(8, 200, 0);
  EXPECT_NEAR(holder->XScale(), 400, 1e-9) << "the width is measured in the parent's coordinates";
  EXPECT_NEAR(holder->YScale(), 100, 1e-9);
  At(1)->GetBounds(&bounds);
  // The x scale of 4 stretches the axis that now points down, so the clip is 400 tall and still 50
  // across.
  EXPECT_NEAR((bounds.xmax - bounds.xmin) / 20.0, 50, 0.5) << "rotated: the height is now across";

  DisplayNode* text = At(2);
  const FixedRect before = text->fieldBounds;
  text->sprite->ApplyTransformProperty(8, -5, 0);
  EXPECT_TRUE(FixedRect::Equals(text->fieldBounds, before)) << "a negative width keeps the bounds";
  // For a text field the width sets the field's own bounds: 30 pixels are 600 twips from xmin.
  text->sprite->ApplyTransformProperty(8, 30, 0);
  EXPECT_EQ(text->fieldBounds.xmax, text->fieldBounds.xmin + 600);
  EXPECT_EQ(text->editText->Bounds().xmax, text->fieldBounds.xmax) << "the field lays out in its new bounds";
  EXPECT_EQ(text->editText->TextArea().xmax, text->fieldBounds.xmax - 40);
}

TEST_F(DisplayListTest, EventMasksAndPlayFlags) {
  SwfWriter w = Dictionary(1);
  w.PlaceObject2(Place(1, kButton)).PlaceObject2(Place(2, kText)).PlaceObject2(Place(3, kSprite)).ShowFrame().End();
  Load(w.Finish());
  const char* handlers[] = {"onLoad",      "onEnterFrame", "onUnload",      "onMouseMove", "onMouseDown", "onMouseUp",
                            "onData",      "onInitialize", "onConstruct",   "onPress",     "onKeyDown"};
  for (int32_t d : {1, 2, 3}) {
    for (const char* h : handlers) {
      HeldValue fn;
      ASSERT_TRUE(player->SetNewObject(&fn, true));
      ASSERT_NE(At(d)->sprite->Object()->SetMember(h, fn, true, 0, true), nullptr);
    }
  }
  const uint32_t button = At(1)->sprite->EventMethodMask();
  // For a button the bits 0x3F, 0x300 and 0x40000 are left out even though the methods are there;
  // the sprite below shows the same bits set.
  EXPECT_EQ(button & 0x4033Fu, 0u);
  EXPECT_TRUE(button & 0x400) << "onPress stays";
  EXPECT_TRUE(button & 0x40) << "onKeyDown stays";
  // A text field loses 0x40 and 0x80 too, so onKeyDown is dropped here although the button kept
  // it.
  const uint32_t text = At(2)->sprite->EventMethodMask();
  EXPECT_EQ(text & 0x403FFu, 0u);
  EXPECT_TRUE(text & 0x400);
  EXPECT_EQ(At(3)->sprite->EventMethodMask() & 0x4033Fu, 0x4033Fu) << "a sprite keeps all";

  // A new sprite plays and loops before its first frame.
  SpriteInstance* fresh = SpriteInstance::CreateLight(player, nullptr, root, root->FindCharacter(kSprite));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->CurrentFrame(), -1);
  EXPECT_EQ(fresh->Flags() & (SpriteInstance::kPlaying | SpriteInstance::kLoop),
            SpriteInstance::kPlaying | SpriteInstance::kLoop);
  SpriteInstance::Destroy(fresh);
  // Play with the flag on a non-looping clip on its last frame restarts.
  SpriteInstance* clip = At(3)->sprite;
  clip->GotoFrame(2, false);
  clip->SetFlags(SpriteInstance::kLoop | SpriteInstance::kPlaying, false);
  clip->Play(true);
  EXPECT_EQ(clip->CurrentFrame(), 0);
  EXPECT_TRUE(clip->Flags() & SpriteInstance::kPlaying);

  // A prototype chain longer than 256 stops the walk and aborts scripts.
  std::vector<std::unique_ptr<HeldValue>> chain;
  // Entry i has entry i - 1 as its prototype, so the last one heads a chain of 300. The values are
  // held by pointer and keep their addresses as the vector grows.
  for (int i = 0; i < 300; ++i) {
    chain.push_back(std::make_unique<HeldValue>());
    ASSERT_TRUE(player->SetNewObject(chain.back().get(), false));
    if (i > 0) chain[i]->GetObject()->SetProto(*chain[i - 1], 0);
  }
  At(3)->sprite->Object()->SetProto(*chain.back(), 0);
  EXPECT_FALSE(player->ScriptsAborted());
  At(3)->sprite->EventMethodMask();
  EXPECT_TRUE(player->ScriptsAborted());
  At(3)->sprite->Object()->DeleteMemberByName("__proto__");
}

TEST_F(DisplayListTest, DamagedPlacementsPlaceNothing) {
  SwfWriter w = Dictionary(1);
  w.PlaceObject(99, 1, SwfMatrix{});                  // not in the dictionary
  w.PlaceObject2(Place(0, kSprite));                   // depth 0
  w.PlaceObject2(Place(20000, kSprite));               // above the timeline
  SwfPlace cut = WithUnloadHandler(Place(4, kSprite));
  // The end record takes 4 bytes, so one byte of it is left.
  cut.clipActions.resize(cut.clipActions.size() - 3);  // no end record
  w.PlaceObject2(cut);
  SwfPlace oversized = WithUnloadHandler(Place(5, kSprite));
  // Byte 10 is the low byte of the record's size: 2 reserved bytes, 4 of combined flags and 4 of
  // the record's own flags come first. 0x7F claims 127 bytes of actions where there is 1.
  oversized.clipActions[10] = 0x7F;                    // a record longer than the tag
  w.PlaceObject2(oversized);
  std::vector<uint8_t> unterminated{0x22, 6, 0, kSprite, 0, 'a', 'b'};  // name without its end
  w.Tag(26, unterminated);
  w.PlaceObject2(Place(7, kSprite, "good")).ShowFrame().End();
  Load(w.Finish());
  int count = 0;
  for (DisplayNode* n = root->Node()->firstChild; n; n = n->next) ++count;
  EXPECT_EQ(count, 1);
  ASSERT_NE(At(7), nullptr) << "the tag after the damaged ones is read";
  EXPECT_STREQ(NameOf(At(7)), "good");
}

// Every cut and many single-byte changes of a movie with placements,
// moves, removals, clip actions and seeks: nothing is read outside the
// bytes and every block comes back.
TEST_F(DisplayListTest, DamagedMoviesFuzz) {
  SwfWriter w = Dictionary(3);
  SwfPlace moved = Place(2, kHolder, "h");
  moved.hasMatrix = true;
  moved.matrix.hasRotate = true;
  moved.matrix.b = 1000;
  w.DefineSprite(9, 2, SwfWriter::Tags().DoAction({0x07, 0x00}).ShowFrame().PlaceObject2(Place(1, kShape))
                           .ShowFrame().End().Bytes());
  w.PlaceObject2(WithUnloadHandler(Place(1, kSprite, "a"))).PlaceObject3(moved).PlaceObject2(Place(3, kText));
  w.PlaceObject2(Place(5, 9, "acting"));
  w.PlaceObject(kShape, 4, SwfMatrix{}).ShowFrame();
  SwfPlace move;
  move.move = true;
  move.depth = 2;
  move.hasMatrix = true;
  move.matrix.tx = 40;
  w.PlaceObject2(move).RemoveObject2(1).FrameLabel("two").ShowFrame();
  w.RemoveObject(kShape, 4).ShowFrame().End();
  const std::vector<uint8_t> good = w.Finish();
  auto run = [&](const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> copy = bytes;  // the exact size: overreads are caught
    SpriteInstance* r = SpriteInstance::Create(player, 0);
    ASSERT_NE(r, nullptr);
    // Bytes the loader refuses still go through Create and Destroy. Accepted ones are read
    // forward, sought back so that the rebuild runs, and moved on again.
    if (r->LoadFromMemory(copy.data(), copy.size(), SpriteInstance::kBorrow)) {
      player->AddLevelRoot(r);
      r->GotoFrame(0, false);
      r->GotoFrame(2, false);
      r->GotoAndStop(0);
      r->GotoFrame(1, true);
      // Nodes waiting for an unload event are released only after the event has left the queue, so
      // the order of these two calls matters.
      DrainEvents();
      stage().FinishPendingUnloads();
    }
    SpriteInstance::Destroy(r);
  };
  for (size_t keep = 0; keep <= good.size(); keep += 3) run(std::vector<uint8_t>(good.begin(), good.begin() + keep));
  std::mt19937 random(1234);
  for (int i = 0; i < 600; ++i) {
    std::vector<uint8_t> bad = good;
    // The first 8 bytes, with signature, version and file length, stay intact, so the damage falls
    // in the rest of the header and the tags.
    const size_t at = 8 + random() % (bad.size() - 8);
    bad[at] = static_cast<uint8_t>(random());
    run(bad);
  }
  // Each Destroy has to take its root off the stage as well; one left behind would show here.
  EXPECT_EQ(stage().Root()->firstChild, nullptr);
}

}  // namespace
}  // namespace plyx

namespace plyx {
namespace {

TEST_F(DisplayListTest, InitObjectsScriptRemovalAndColourChannels) {
  SwfWriter w = Dictionary(1);
  w.PlaceObject2(Place(1, kSprite, "src")).ShowFrame().End();
  Load(w.Finish());
  HeldValue init, ten, one, hidden;
  ASSERT_TRUE(player->SetNewObject(&init, false));
  ten.SetNumber(ctx, 10);
  one.SetNumber(ctx, 1);
  hidden.SetNumber(ctx, 2);
  // _x is in pixels, so 10 shows up as a tx of 200 twips.
  init.GetObject()->SetMember("_x", ten, true, 0, false);
  init.GetObject()->SetMember("foo", one, true, 0, false);
  init.GetObject()->SetMember("hidden", hidden, true, PropertySlot::kDontEnum, false);
  // Inside a script a duplicate starts at once and takes its init object.
  player->EnterScript();
  DisplayNode* copy = root->DuplicateClip(At(1)->sprite, "copy", kScriptDepthBase + 2, init.GetObject());
  player->LeaveScript();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->transform.matrix.tx, 200) << "a display property goes through its setter";
  HeldValue foo, none;
  ASSERT_TRUE(player->GetMemberByName(copy->sprite->Object(), "foo", &foo));
  EXPECT_EQ(foo.GetNumber(), 1);
  EXPECT_EQ(copy->sprite->Object()->FindMember("hidden"), nullptr) << "DontEnum members are skipped";
  EXPECT_EQ(copy->sprite->InitObject(), nullptr) << "released once applied";
  EXPECT_TRUE(copy->sprite->Flags() & SpriteInstance::kFirstFrameRead);

  // Only clips at script depths are removed by script.
  EXPECT_FALSE(root->RemoveChildClip(At(1)->sprite, false));
  ASSERT_NE(At(1), nullptr);
  copy->SetColorMultiplier(0, 64);
  // With true a placeholder takes over the depth, name and transform of the removed clip; the same
  // call with false, further down, leaves the depth empty.
  EXPECT_TRUE(root->RemoveChildClip(copy->sprite, true));
  DisplayNode* placeholder = At(kScriptDepthBase + 2);
  ASSERT_NE(placeholder, nullptr) << "a placeholder keeps the place";
  EXPECT_EQ(placeholder->character->id, SpriteInstance::kPlaceholderId);
  EXPECT_STREQ(NameOf(placeholder), "copy");
  EXPECT_EQ(placeholder->transform.matrix.tx, 200);
  EXPECT_EQ(placeholder->transform.color.channels[0].multiplier, 64);
  EXPECT_TRUE(root->RemoveChildClip(placeholder->sprite, false));
  EXPECT_EQ(At(kScriptDepthBase + 2), nullptr);

  DisplayNode* src = At(1);
  src->SetColorOffset(1, 30);
  EXPECT_EQ(src->transform.color.channels[1].offset, 30);
  EXPECT_TRUE(src->transform.color.flags & ColorTransform::kOffsets);
  EXPECT_TRUE(src->transform.changeFlags & DisplayTransform::kColorChanged);
  src->SetColorOffset(7, 1);  // no such channel: nothing changes
  EXPECT_EQ(src->transform.color.channels[3].offset, 0);
}

TEST_F(DisplayListTest, PlacementFieldsOfEveryTagForm) {
  SwfWriter w = Dictionary(1);
  // Red is index 0 in the tag and channel 1 in the node; blue goes from index 2 to channel 3.
  SwfCxform tint;
  tint.hasMult = true;
  tint.hasAdd = true;
  tint.mult[0] = 128;  // red
  tint.add[2] = -20;   // blue
  SwfMatrix at;
  at.tx = -300;
  at.ty = 45;
  w.PlaceObject(kShape, 1, at, &tint);
  SwfPlace full = Place(2, kSprite, "full");
  full.ratio = 7;
  full.clipDepth = 9;
  full.blendMode = 5;
  full.hasMatrix = true;
  full.matrix.hasScale = true;
  // In 16.16 this is 2.0, and the -32768 below is -0.5. YScale answers a length, so the sign does
  // not show and it reads 50.
  full.matrix.a = 131072;
  full.matrix.d = -32768;
  w.PlaceObject3(full).ShowFrame().End();
  Load(w.Finish());
  DisplayNode* shape = At(1);
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->transform.matrix.tx, -300);
  EXPECT_EQ(shape->transform.matrix.ty, 45);
  EXPECT_EQ(shape->transform.color.channels[1].multiplier, 128) << "CXFORM without alpha: red";
  EXPECT_EQ(shape->transform.color.channels[3].offset, -20);
  EXPECT_EQ(shape->transform.color.channels[0].multiplier, 256) << "alpha untouched";
  DisplayNode* clip = At(2);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->ratio, 7);
  EXPECT_EQ(clip->clipDepth, 9);
  EXPECT_EQ(clip->blendMode, 5);
  EXPECT_EQ(clip->transform.matrix.a, 131072);
  EXPECT_EQ(clip->transform.matrix.d, -32768);
  EXPECT_DOUBLE_EQ(clip->sprite->XScale(), 200);
  EXPECT_DOUBLE_EQ(clip->sprite->YScale(), 50);
}

TEST_F(DisplayListTest, SelfPlacingSpritesStopAtTheNestingLimit) {
  SwfWriter w = Dictionary(1);
  // The sprite places itself in its first frame, so reading one instance creates the next inside
  // it until the nesting limit stops it.
  w.DefineSprite(9, 1, SwfWriter::Tags().PlaceObject2(Place(1, 9, "again")).ShowFrame().End().Bytes());
  w.PlaceObject2(Place(1, 9, "top")).ShowFrame().End();
  Load(w.Finish());
  uint32_t depth = 0;
  for (DisplayNode* n = At(1); n; n = n->firstChild) ++depth;
  EXPECT_GT(depth, 200u);
  EXPECT_LE(depth, kMaxNesting);
}

TEST_F(DisplayListTest, ClipMembersSurviveACollection) {
  SwfWriter w = Dictionary(1);
  w.PlaceObject2(Place(1, kSprite, "keeper")).ShowFrame().End();
  Load(w.Finish());
  ScriptObject* clip = At(1)->sprite->Object();
  {
    // The values live in this inner scope and let go of their objects at its end, so the
    // collection finds them held only by the members of the clip and the root.
    HeldValue held, inner, mark;
    ASSERT_TRUE(player->SetNewObject(&held, false));
    ASSERT_TRUE(player->SetNewObject(&inner, false));
    mark.SetNumber(ctx, 42);
    inner.GetObject()->SetMember("mark", mark, true, 0, false);
    held.GetObject()->SetMember("inner", inner, true, 0, false);
    // A cycle, which only the collector reclaims.
    inner.GetObject()->SetMember("back", held, true, 0, false);
    clip->SetMember("held", held, true, 0, false);
    HeldValue rootHeld;
    rootHeld.Assign(ctx, held);
    root->Object()->SetMember("alsoHeld", rootHeld, true, 0, false);
  }
  ASSERT_TRUE(player->CollectGarbage(true));
  HeldValue held, inner, mark;
  ASSERT_TRUE(player->GetMemberByName(clip, "held", &held));
  ASSERT_NE(held.GetObject(), nullptr);
  ASSERT_TRUE(player->GetMemberByName(held.GetObject(), "inner", &inner));
  ASSERT_TRUE(player->GetMemberByName(inner.GetObject(), "mark", &mark));
  EXPECT_EQ(mark.GetNumber(), 42) << "objects reachable from a clip are kept";
}

TEST_F(DisplayListTest, MorphShapeBoundsFollowTheRatio) {
  authoring::SwfShape shape;
  std::vector<authoring::SwfShapeRecord> end;
  SwfWriter w;
  w.DefineMorphShapeTag(46, 7, {0, 1000, 0, 2000}, {-1000, 3000, 100, 2100}, shape, end);
  const int32_t ratios[] = {0, 32768, 65535};
  for (int32_t i = 0; i < 3; ++i) {
    authoring::SwfPlace p;
    p.depth = static_cast<uint16_t>(i + 1);
    p.character = 7;
    p.ratio = ratios[i];
    w.PlaceObject2(p);
  }
  w.ShowFrame().End();
  Load(w.Finish());
  struct Want {
    int32_t xmin, xmax, ymin, ymax;
  };
  // Ratio 0 gives the start bounds and 65535 the end bounds. 32768 is about half, so each edge
  // lies midway: xmin 0 and -1000 give -500, xmax 1000 and 3000 give 2000.
  const Want wants[] = {{0, 1000, 0, 2000}, {-500, 2000, 50, 2050}, {-1000, 3000, 100, 2100}};
  for (int32_t i = 0; i < 3; ++i) {
    DisplayNode* n = At(i + 1);
    ASSERT_NE(n, nullptr);
    FixedRect r;
    n->ContentBounds(&r);
    EXPECT_EQ(r.xmin, wants[i].xmin) << "ratio " << ratios[i];
    EXPECT_EQ(r.xmax, wants[i].xmax) << "ratio " << ratios[i];
    EXPECT_EQ(r.ymin, wants[i].ymin) << "ratio " << ratios[i];
    EXPECT_EQ(r.ymax, wants[i].ymax) << "ratio " << ratios[i];
  }
}

}  // namespace
}  // namespace plyx
