// Hit tests over a placed movie: shapes under their matrices with
// half-open rows, clipping layers, buttons by their hit-test records,
// sprites with button events and their hit areas, script masks, text
// fields for the mouse, the visible stage, and damaged button records.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "plyx/classes/natives/geomnatives.h"
#include "plyx/classes/shapes/hittest.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/scriptobject.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/playerfixture.h"
#include "testsupport/plyx/swfwriter.h"

namespace plyx {
namespace {

using testsupport::HeldValue;
using testsupport::SwfFillStyle;
using testsupport::SwfMatrix;
using testsupport::SwfPlace;
using testsupport::SwfRect;
using testsupport::SwfShape;
using testsupport::SwfShapeRecord;
using testsupport::SwfWriter;

constexpr uint16_t kHtSquare = 1;     // 0..1000 x 0..1000
constexpr uint16_t kHtSmall = 2;      // 0..500 x 0..500
constexpr uint16_t kHtHitButton = 3;  // only a hit-test record: the square
constexpr uint16_t kHtUpButton = 4;   // only an up-state record
constexpr uint16_t kHtClip = 5;       // a sprite drawing the square
constexpr uint16_t kHtClipWithButton = 6;  // the square and a button over it

SwfShape HtRect(int32_t size) {
  SwfShape s;
  SwfFillStyle f;
  f.rgba = 0xFF0000FFu;
  s.fills.push_back(f);
  s.records.push_back(SwfShapeRecord::Move(0, 0));
  s.records.push_back(SwfShapeRecord::Styles(1, -1, -1));
  s.records.push_back(SwfShapeRecord::Line(size, 0));
  s.records.push_back(SwfShapeRecord::Line(0, size));
  s.records.push_back(SwfShapeRecord::Line(-size, 0));
  s.records.push_back(SwfShapeRecord::Line(0, -size));
  return s;
}

// A DefineButton2 body after its id: flags, action offset, one record
// (flags, character, depth 1, identity MATRIX, empty CXFORMWITHALPHA),
// the end of the records.
std::vector<uint8_t> HtButtonBody(uint16_t id, uint8_t recordFlags, uint16_t character) {
  return {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0, 0, 0, recordFlags,
          static_cast<uint8_t>(character), static_cast<uint8_t>(character >> 8), 1, 0, 0x00, 0x00, 0};
}

SwfPlace HtAt(uint16_t depth, uint16_t character, int32_t tx, int32_t ty, const char* name = nullptr) {
  SwfPlace p;
  p.depth = depth;
  p.character = character;
  p.hasMatrix = true;
  p.matrix.tx = tx;
  p.matrix.ty = ty;
  if (name) {
    p.hasName = true;
    p.name = name;
  }
  return p;
}

class HitTestTest : public testsupport::PlayerFixture {
 protected:
  void Load(const std::vector<uint8_t>& bytes) {
    movie = bytes;
    root = SpriteInstance::Create(player, 0);
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(root->LoadFromMemory(movie.data(), movie.size(), SpriteInstance::kBorrow));
    player->AddLevelRoot(root);
    root->GotoFrame(0, false);
    ASSERT_NE(root->Node(), nullptr);
  }
  SwfWriter Dictionary() {
    SwfWriter w("UEF", 8, SwfRect{0, 20000, 0, 20000}, 30 << 8, 1);
    w.DefineShapeTag(32, kHtSquare, SwfRect{0, 1000, 0, 1000}, HtRect(1000));
    w.DefineShapeTag(32, kHtSmall, SwfRect{0, 500, 0, 500}, HtRect(500));
    w.Tag(34, HtButtonBody(kHtHitButton, 0x08, kHtSquare));
    w.Tag(34, HtButtonBody(kHtUpButton, 0x01, kHtSquare));
    w.DefineSprite(kHtClip, 1, SwfWriter::Tags().PlaceObject2(HtAt(1, kHtSquare, 0, 0)).ShowFrame().End().Bytes());
    w.DefineSprite(kHtClipWithButton, 1,
                   SwfWriter::Tags()
                                   .PlaceObject2(HtAt(1, kHtSquare, 0, 0))
                                   .PlaceObject2(HtAt(2, kHtHitButton, 0, 0, "b"))
                                   .ShowFrame()
                                   .End()
                                   .Bytes());
    return w;
  }
  DisplayNode* NodeAt(int32_t depth) { return player->GetStage().FindChild(root->Node(), depth); }
  SpriteInstance* Clip(const char* path) { return FindChildByPath(player, root, path); }
  void GiveOnPress(SpriteInstance* clip) {
    HeldValue fn;
    ASSERT_TRUE(player->SetNewObject(&fn, true));
    fn.GetObject()->SetNativeHandler([](NativeCall&, uint32_t) {});
    clip->Object()->SetMember("onPress", fn, false, 0, false);
  }
  DisplayNode* Top(int32_t x, int32_t y) { return HitTest::Topmost(player, FixedPoint{x, y}); }
  DisplayNode* Mouse(int32_t x, int32_t y) { return HitTest::InteractiveAt(player, FixedPoint{x, y}, stage); }

  std::vector<uint8_t> movie;
  SpriteInstance* root = nullptr;
  FixedRect stage{0, 20000, 0, 20000};
};

TEST_F(HitTestTest, ShapesUnderTheirMatricesWithHalfOpenRows) {
  SwfWriter w = Dictionary();
  w.PlaceObject2(HtAt(1, kHtSquare, 2000, 3000)).ShowFrame().End();
  Load(w.Finish());
  DisplayNode* square = NodeAt(1);
  ASSERT_NE(square, nullptr);
  struct Case {
    int32_t x, y;
    bool hit;
  };
  for (const Case& c : {Case{2500, 3500, true}, Case{2500, 3000, true} /* top side */,
                        Case{2500, 4000, false} /* bottom side */, Case{1999, 3500, false}, Case{3001, 3500, false},
                        Case{2500, 2999, false}}) {
    EXPECT_EQ(Top(c.x, c.y), c.hit ? square : nullptr) << c.x << "," << c.y;
  }
  EXPECT_NE(square->hitEdges, nullptr) << "the edge list stays for later tests";
  square->SetVisible(false, false);
  EXPECT_EQ(Top(2500, 3500), nullptr) << "invisible nodes are skipped";
  EXPECT_EQ(Mouse(2500, 3500), nullptr) << "a shape is not a mouse target";
}

TEST_F(HitTestTest, TextFieldsAreHitInsideTheirRectangleEdgesIncluded) {
  SwfWriter w = Dictionary();
  // A DefineEditText: id, bounds, a flags word of 0 and no variable name.
  std::vector<uint8_t> body = {7, 0};
  const std::vector<uint8_t> rect = SwfWriter::RectBytes(SwfRect{0, 400, 0, 200});
  body.insert(body.end(), rect.begin(), rect.end());
  body.insert(body.end(), {0, 0, 0});  // and an empty variable name
  w.Tag(37, body);
  w.PlaceObject2(HtAt(1, 7, 1000, 1000)).ShowFrame().End();
  Load(w.Finish());
  DisplayNode* field = NodeAt(1);
  ASSERT_NE(field, nullptr);
  ASSERT_EQ(field->Kind(), kCharEditText);
  struct Case {
    int32_t x, y;
    bool hit;
  };
  for (const Case& c : {Case{1200, 1100, true}, Case{1400, 1200, true} /* bottom-right corner */,
                        Case{1000, 1000, true}, Case{1401, 1100, false}, Case{1200, 999, false}}) {
    EXPECT_EQ(Top(c.x, c.y), c.hit ? field : nullptr) << c.x << "," << c.y;
  }
}

TEST_F(HitTestTest, AClippingLayerHidesWhatItClipsOutsideIt) {
  SwfWriter w = Dictionary();
  SwfPlace mask = HtAt(1, kHtSmall, 0, 0);
  mask.clipDepth = 2;
  w.PlaceObject2(mask).PlaceObject2(HtAt(2, kHtSquare, 0, 0)).PlaceObject2(HtAt(3, kHtSquare, 5000, 0));
  w.ShowFrame().End();
  Load(w.Finish());
  DisplayNode* clipped = NodeAt(2);
  DisplayNode* free = NodeAt(3);
  ASSERT_NE(clipped, nullptr);
  ASSERT_NE(free, nullptr);
  EXPECT_EQ(Top(200, 200), clipped) << "inside the mask";
  EXPECT_EQ(Top(700, 700), nullptr) << "inside the square but outside its mask";
  EXPECT_EQ(Top(5700, 700), free) << "depth 3 lies beyond the clip depth";
}

TEST_F(HitTestTest, ButtonsAreHitByTheirHitTestRecordsOnly) {
  SwfWriter w = Dictionary();
  w.PlaceObject2(HtAt(1, kHtHitButton, 0, 0)).PlaceObject2(HtAt(2, kHtUpButton, 3000, 0)).ShowFrame().End();
  Load(w.Finish());
  DisplayNode* hitButton = NodeAt(1);
  ASSERT_NE(hitButton, nullptr);
  ASSERT_EQ(hitButton->Kind(), kCharButton);
  EXPECT_EQ(Mouse(500, 500), hitButton) << "its hit record's shape is not shown, yet it is hit";
  EXPECT_EQ(Mouse(500, 1000), nullptr);
  EXPECT_EQ(Mouse(3500, 500), nullptr) << "a button without hit records is never hit";
  EXPECT_EQ(Mouse(-1, 500), nullptr) << "outside the visible stage";
  stage = FixedRect{600, 20000, 0, 20000};
  EXPECT_EQ(Mouse(500, 500), nullptr) << "the button extends beyond the stage: the point does not count";
  EXPECT_EQ(Mouse(600, 500), hitButton) << "the stage's edge is inside";
}

TEST_F(HitTestTest, SpritesWithButtonEventsAndTheirHitAreas) {
  SwfWriter w = Dictionary();
  w.PlaceObject2(HtAt(1, kHtClip, 0, 0, "s")).PlaceObject2(HtAt(2, kHtClip, 3000, 0, "area"));
  w.PlaceObject2(HtAt(3, kHtClipWithButton, 6000, 0, "outer")).ShowFrame().End();
  Load(w.Finish());
  SpriteInstance* s = Clip("s");
  SpriteInstance* area = Clip("area");
  SpriteInstance* outer = Clip("outer");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(area, nullptr);
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(Clip("outer.b"), nullptr);
  // Without events a sprite is no target; its button child is.
  EXPECT_EQ(Mouse(500, 500), nullptr);
  EXPECT_EQ(Mouse(6500, 500), Clip("outer.b")->Node());
  GiveOnPress(s);
  EXPECT_TRUE(HitTest::HasButtonEvents(s->Node()));
  EXPECT_EQ(Mouse(500, 500), s->Node()) << "a sprite with onPress is hit on its drawing";

  // A hit area, invisible, replaces the sprite's own drawing.
  HeldValue ref;
  ref.SetObject(area->Object());
  s->Object()->SetMember("hitArea", ref, false, 0, false);
  area->Node()->SetVisible(false, false);
  EXPECT_EQ(Mouse(3500, 500), s->Node()) << "inside the hit area";
  EXPECT_EQ(Mouse(500, 500), nullptr) << "inside its own drawing only";

  // Button events hide the children: the button inside is never the result.
  GiveOnPress(outer);
  EXPECT_EQ(Mouse(6500, 500), outer->Node());
}

TEST_F(HitTestTest, DamagedButtonRecordsStopInsideTheirBody) {
  // Two records (the second with a filter list and a blend byte) and the
  // end: every cut of the body ends the walk without reading past it.
  std::vector<uint8_t> body = {0, 0,                                  // action offset
                               0x08, 1, 0, 1, 0, 0x00, 0x00,          // hit record
                               0x38, 1, 0, 2, 0, 0x00, 0x00,          // filters and blend
                               1, 1};                                 // one blur filter
  body.insert(body.end(), 9, 0);                                      // its 9 bytes
  body.push_back(3);                                                  // blend mode
  body.push_back(0);                                                  // end
  {
    HitTest::ButtonRecords records(body.data(), static_cast<int32_t>(body.size()), 34);
    HitTest::ButtonRecord r;
    ASSERT_TRUE(records.Next(&r));
    EXPECT_EQ(r.flags, 0x08);
    EXPECT_EQ(r.character, 1);
    ASSERT_TRUE(records.Next(&r));
    EXPECT_EQ(r.depth, 2);
    EXPECT_FALSE(records.Next(&r));
    EXPECT_FALSE(records.Malformed());
  }
  for (size_t cut = 0; cut < body.size(); ++cut) {
    std::vector<uint8_t> part(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut));
    HitTest::ButtonRecords records(part.data(), static_cast<int32_t>(part.size()), 34);
    HitTest::ButtonRecord r;
    int n = 0;
    while (records.Next(&r)) ++n;
    EXPECT_LE(n, 2);
    EXPECT_TRUE(records.Malformed()) << "cut at " << cut;
  }
  // A convolution filter whose sizes reach past the body.
  std::vector<uint8_t> huge = {0, 0, 0x18, 1, 0, 1, 0, 0x00, 0x00, 1, 5, 255, 255, 0};
  HitTest::ButtonRecords records(huge.data(), static_cast<int32_t>(huge.size()), 34);
  HitTest::ButtonRecord r;
  EXPECT_FALSE(records.Next(&r));
  EXPECT_TRUE(records.Malformed());
}

}  // namespace
}  // namespace plyx

namespace plyx {
namespace {

class ScriptMaskTest : public HitTestTest {
 protected:
  // setMask on the clip: the mask clip, or nothing (undefined).
  bool SetMask(SpriteInstance* clip, SpriteInstance* mask) {
    std::vector<HeldValue> args(1);
    if (mask) args[0].SetObject(mask->Object());
    NativeCall call;
    call.player = player;
    call.self = clip->Object();
    call.args = args.data();
    call.argCount = 1;
    HeldValue result;
    call.result = &result;
    MovieClipGeometryNatives(call, 11);
    return result.IsTrue();
  }
};

TEST_F(ScriptMaskTest, AMaskedClipIsHitOnlyUnderItsMaskAndTheMaskOnlyAsAButtonArea) {
  SwfWriter w = Dictionary();
  // s draws 0..1000; m, above it, 500..1500.
  w.PlaceObject2(HtAt(1, kHtClip, 0, 0, "s")).PlaceObject2(HtAt(2, kHtClip, 500, 0, "m")).ShowFrame().End();
  Load(w.Finish());
  SpriteInstance* s = Clip("s");
  SpriteInstance* m = Clip("m");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(m, nullptr);
  DisplayNode* sDrawing = s->Node()->firstChild;
  DisplayNode* mDrawing = m->Node()->firstChild;
  EXPECT_EQ(Top(250, 500), sDrawing);
  EXPECT_EQ(Top(750, 500), mDrawing);

  ASSERT_TRUE(SetMask(s, m));
  EXPECT_FALSE(SetMask(s, m)) << "no change";
  EXPECT_EQ(s->Node()->maskedBy, m->Node());
  EXPECT_EQ(m->Node()->maskOf, s->Node());
  EXPECT_TRUE(s->Node()->flags & DisplayNode::kScriptMasked);
  EXPECT_EQ(Top(250, 500), nullptr) << "outside the mask";
  EXPECT_EQ(Top(750, 500), sDrawing) << "inside the mask, which is no drawing of its own";
  GiveOnPress(s);
  EXPECT_EQ(Mouse(250, 500), nullptr);
  EXPECT_EQ(Mouse(750, 500), s->Node());

  // Undefined removes the link, once.
  EXPECT_TRUE(SetMask(s, nullptr));
  EXPECT_FALSE(SetMask(s, nullptr));
  EXPECT_EQ(m->Node()->maskOf, nullptr);
  EXPECT_FALSE(s->Node()->flags & DisplayNode::kScriptMasked);
  EXPECT_EQ(Top(250, 500), sDrawing);
  EXPECT_FALSE(SetMask(s, s)) << "a clip cannot mask itself";

  // A mask that leaves the display list takes its link with it.
  ASSERT_TRUE(SetMask(s, m));
  ASSERT_TRUE(player->GetStage().RemoveObjectAtDepth(root->Node(), 2));
  EXPECT_EQ(s->Node()->maskedBy, nullptr);
  EXPECT_EQ(Top(250, 500), sDrawing);
}

TEST_F(HitTestTest, TextFieldsTakeTheMouseWhenSelectableAndOnlyOnLinksWhenNot) {
  SwfWriter w = Dictionary();
  // DefineEditText: id, bounds 0..400 x 0..200, two flag bytes.
  for (const auto& [id, second] : {std::pair<uint8_t, uint8_t>{7, 0x00}, {8, 0x10 /* no select */}}) {
    std::vector<uint8_t> body = {id, 0};
    const std::vector<uint8_t> rect = SwfWriter::RectBytes(SwfRect{0, 400, 0, 200});
    body.insert(body.end(), rect.begin(), rect.end());
    body.insert(body.end(), {0, second, 0});  // and an empty variable name
    w.Tag(37, body);
  }
  w.PlaceObject2(HtAt(1, 7, 1000, 1000)).PlaceObject2(HtAt(2, 8, 3000, 1000)).ShowFrame().End();
  Load(w.Finish());
  DisplayNode* selectable = NodeAt(1);
  DisplayNode* fixed = NodeAt(2);
  ASSERT_NE(selectable, nullptr);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(Mouse(1200, 1100), selectable);
  EXPECT_EQ(Mouse(1401, 1100), nullptr);
  // Its text places no link: the field that cannot be selected is no
  // mouse target anywhere, though it is drawn there.
  EXPECT_EQ(Mouse(3200, 1100), nullptr);
  EXPECT_EQ(Top(3200, 1100), fixed);
}

TEST_F(HitTestTest, AFieldThatCannotBeSelectedTakesTheMouseOnItsLinks) {
  // Device fonts: 10 pixels a character, lines 240 twips high.
  host.port.Reply("GlyphAdvance", 10);
  host.port.Reply("FontMetrics.ascent", 180);
  host.port.Reply("FontMetrics.descent", 60);
  SwfWriter w = Dictionary();
  testsupport::SwfEditText field;
  field.id = 8;
  field.bounds = {0, 2000, 0, 400};
  field.flags = 0x1000 | 0x0200 | 0x0080;  // no select, html, initial text
  field.initialText = "<a href=\"go\">ab</a>cd";
  w.DefineEditText(field);
  w.PlaceObject2(HtAt(2, 8, 3000, 1000)).ShowFrame().End();
  Load(w.Finish());
  DisplayNode* fixed = NodeAt(2);
  ASSERT_NE(fixed, nullptr);
  ASSERT_NE(fixed->editText, nullptr);
  // The text starts 40 twips inside the field: "ab" covers 40..440.
  EXPECT_EQ(Mouse(3000 + 100, 1100), fixed) << "on the link";
  EXPECT_EQ(Mouse(3000 + 430, 1100), fixed);
  EXPECT_EQ(Mouse(3000 + 500, 1100), nullptr) << "on the plain text";
  EXPECT_EQ(Mouse(3000 + 1500, 1100), nullptr) << "beyond the text";
}

}  // namespace
}  // namespace plyx
