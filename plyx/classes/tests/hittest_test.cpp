// Hit tests over a placed movie: shapes under their matrices with
// half-open rows, clipping layers, buttons by their hit-test records,
// sprites with button events and their hit areas, script masks, text
// fields for the mouse, the visible stage, and damaged button records.
// Images of html text are hit inside their boxes and give their links.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plyx/classes/natives/geomnatives.h"
#include "plyx/classes/shapes/hittest.h"
#include "plyx/classes/text/edittext.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/scriptobject.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using testsupport::HeldValue;
using authoring::SwfFillStyle;
using authoring::SwfMatrix;
using authoring::SwfPlace;
using authoring::SwfRect;
using authoring::SwfShape;
using authoring::SwfShapeRecord;
using authoring::SwfWriter;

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
    w.DefineSprite(kHtClip, 1,
                   SwfWriter::Tags().PlaceObject2(SwfPlace::At(1, kHtSquare, 0, 0)).ShowFrame().End().Bytes());
    w.DefineSprite(kHtClipWithButton, 1,
                   SwfWriter::Tags()
                                   .PlaceObject2(SwfPlace::At(1, kHtSquare, 0, 0))
                                   .PlaceObject2(SwfPlace::At(2, kHtHitButton, 0, 0, "b"))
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
  w.PlaceObject2(SwfPlace::At(1, kHtSquare, 2000, 3000)).ShowFrame().End();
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
  w.PlaceObject2(SwfPlace::At(1, 7, 1000, 1000)).ShowFrame().End();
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
  SwfPlace mask = SwfPlace::At(1, kHtSmall, 0, 0);
  mask.clipDepth = 2;
  w.PlaceObject2(mask).PlaceObject2(SwfPlace::At(2, kHtSquare, 0, 0)).PlaceObject2(SwfPlace::At(3, kHtSquare, 5000, 0));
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
  w.PlaceObject2(SwfPlace::At(1, kHtHitButton, 0, 0))
      .PlaceObject2(SwfPlace::At(2, kHtUpButton, 3000, 0))
      .ShowFrame()
      .End();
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
  w.PlaceObject2(SwfPlace::At(1, kHtClip, 0, 0, "s")).PlaceObject2(SwfPlace::At(2, kHtClip, 3000, 0, "area"));
  w.PlaceObject2(SwfPlace::At(3, kHtClipWithButton, 6000, 0, "outer")).ShowFrame().End();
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
  w.PlaceObject2(SwfPlace::At(1, kHtClip, 0, 0, "s"))
      .PlaceObject2(SwfPlace::At(2, kHtClip, 500, 0, "m"))
      .ShowFrame()
      .End();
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
  w.PlaceObject2(SwfPlace::At(1, 7, 1000, 1000)).PlaceObject2(SwfPlace::At(2, 8, 3000, 1000)).ShowFrame().End();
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
  authoring::SwfEditText field;
  field.id = 8;
  field.bounds = {0, 2000, 0, 400};
  field.flags = 0x1000 | 0x0200 | 0x0080;  // no select, html, initial text
  field.initialText = "<a href=\"go\">ab</a>cd";
  w.DefineEditText(field);
  w.PlaceObject2(SwfPlace::At(2, 8, 3000, 1000)).ShowFrame().End();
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

// Html fields with device fonts of 10 pixels a character and lines 240
// twips high, placed at (1000, 1000); "pic" is the exported 50 x 50 pixel
// clip. The text area starts 40 twips inside the field.
class FieldImageHitTest : public HitTestTest {
 protected:
  static constexpr int32_t kAt = 1000;
  void SetUp() override {
    HitTestTest::SetUp();
    host.port.Reply("GlyphAdvance", 10);
    host.port.Reply("FontMetrics.ascent", 180);
    host.port.Reply("FontMetrics.descent", 60);
  }
  EditText* Place(const std::string& html, uint16_t flags = 0, SwfRect bounds = SwfRect{0, 4000, 0, 2000}) {
    if (root) {
      // Each field in a player of its own.
      TearDown();
      SetUp();
      root = nullptr;
    }
    SwfWriter w = Dictionary();
    w.ExportAssets({{kHtClip, "pic"}});
    authoring::SwfEditText def;
    def.id = 9;
    def.bounds = bounds;
    def.flags = static_cast<uint16_t>(flags | EditText::kHtml | EditText::kHasText | EditText::kReadOnly |
                                      EditText::kMultiline);
    def.initialText = html;
    w.DefineEditText(def);
    w.PlaceObject2(SwfPlace::At(1, 9, kAt, kAt)).ShowFrame().End();
    Load(w.Finish());
    field = NodeAt(1) ? NodeAt(1)->editText : nullptr;
    return field;
  }
  // Whether the image is hit at a point of the field's space.
  bool Hits(int32_t x, int32_t y, int32_t image = 0) {
    return field->ImageCount() > image && field->ImageAt(x, y) == &field->Image(image);
  }
  EditText* field = nullptr;
};

// Every box is the image with its margins: 20 x 10 pixels with hspace 4
// and vspace 2 make 560 x 280 twips, held strictly inside.
TEST_F(FieldImageHitTest, ImagesAreHitStrictlyInsideTheirBoxes) {
  const std::string img = "<img src=\"pic\" id=\"im\" width=\"20\" height=\"10\" hspace=\"4\" vspace=\"2\"";
  struct Case {
    std::string html;
    int32_t left, top;  // the box's corner, field space
  };
  const Case cases[] = {
      // A float at the text area's left edge, on its line's top.
      {img + ">abc", 40, 40},
      // Aligned right: it ends at the text area's right edge.
      {img + " align=\"right\">abc", 3960 - 560, 40},
      // Inline after "ab": where its placeholder stands.
      {"ab" + img + " embed=\"1\">cd", 40 + 400, 40},
      // Inline and aligned to the middle of its 240-twip line.
      {"ab" + img + " embed=\"1\" align=\"middle\">cd", 40 + 400, 40 + 120},
      // Inline on the second line, aligned to its bottom.
      {"x<br>ab" + img + " embed=\"1\" align=\"bottom\">cd", 40 + 400, 40 + 240 + 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    ASSERT_NE(Place(c.html), nullptr);
    ASSERT_EQ(field->ImageCount(), 1);
    const int32_t right = c.left + 560, bottom = c.top + 280;
    const int32_t mx = c.left + 280, my = c.top + 140;
    const struct {
      int32_t x, y;
      bool hit;
    } points[] = {{mx, my, true},         {c.left + 1, my, true},  {right - 1, my, true}, {mx, c.top + 1, true},
                  {mx, bottom - 1, true}, {c.left, my, false},     {right, my, false},    {mx, c.top, false},
                  {mx, bottom, false},    {c.left - 200, my, false}, {mx, bottom + 200, false}};
    for (const auto& p : points) EXPECT_EQ(Hits(p.x, p.y), p.hit) << p.x << ", " << p.y;
    // The clip stands in its box, inside the margins.
    const DisplayNode* clip = field->ImageClip(field->Image(0));
    ASSERT_NE(clip, nullptr);
    if (field->Image(0).inlineImage) {
      EXPECT_EQ(clip->transform.matrix.tx, c.left + 80);
      EXPECT_EQ(clip->transform.matrix.ty, c.top + 40);
    }
  }
  // Two floats on one line: the first in document order is the one hit.
  ASSERT_NE(Place(img + ">" + img + ">"), nullptr);
  ASSERT_EQ(field->ImageCount(), 2);
  EXPECT_TRUE(Hits(300, 200, 0));
  // A field without embedded fonts measures its boxes at the device scale.
  ASSERT_NE(Place(img + ">abc"), nullptr);
  EXPECT_FALSE(Hits(1000, 200)) << "past the box at scale 1";
  field->SetDeviceScale(2 << 16, 1 << 16);
  EXPECT_TRUE(Hits(1000, 200)) << "twice as wide";
  EXPECT_TRUE(Hits(1119, 319));
  EXPECT_FALSE(Hits(1000, 330)) << "as high as before";
  // Sizes from a tag are bounded: boxes of a billion pixels neither wrap
  // the layout's lengths nor the hit test's (files, so no clip is sized).
  for (const char* tag : {"\">", "\" embed=\"1\">"}) {
    SCOPED_TRACE(tag);
    ASSERT_NE(Place("ab<img src=\"big.swf\" id=\"im\" width=\"999999999\" height=\"999999999" + std::string(tag) +
                    "cd"),
              nullptr);
    EXPECT_EQ(field->Image(0).BoxWidth(), TextImage::kMaxBoxTwips);
    EXPECT_TRUE(Hits(3000, 1000));
  }
  // Once its character is deleted an image is hit nowhere.
  ASSERT_NE(Place("ab" + img + " embed=\"1\">cd"), nullptr);
  ASSERT_TRUE(Hits(700, 200));
  field->DeleteRange(2, 3);
  EXPECT_EQ(field->ImageAt(700, 200), nullptr);
  EXPECT_EQ(field->ImageAt(300, 200), nullptr);
}

// Boxes follow the text: scrolling lifts them by the lines above the
// first one shown, and a change of wrapping moves an image to the line its
// character lands on.
TEST_F(FieldImageHitTest, ImageBoxesMoveWithScrollingAndWrapping) {
  const std::string img = "<img src=\"pic\" id=\"im\" width=\"20\" height=\"10\" hspace=\"4\" vspace=\"2\"";
  // Two lines show; the image is on the third.
  ASSERT_NE(Place("1<br>2<br>3" + img + " embed=\"1\">", 0, SwfRect{0, 4000, 0, 600}), nullptr);
  ASSERT_EQ(field->LineCount(), 3);
  const int32_t x = 40 + 200 + 280;
  EXPECT_TRUE(Hits(x, 40 + 480 + 20));
  EXPECT_FALSE(Hits(x, 40 + 240 + 20));
  field->SetScroll(1);
  ASSERT_EQ(field->Scroll(), 1);
  EXPECT_TRUE(Hits(x, 40 + 240 + 20)) << "one line up";
  EXPECT_FALSE(Hits(x, 40 + 480 + 270));
  // Wrapped, the inline image follows "cccc" on the third line; a float
  // stands for a space, so "bbbb cccc" still fits on the second. Unwrapped
  // all stand on one line.
  struct Case {
    const char* tag;
    int32_t lines, wrappedLeft, wrappedTop, unwrappedLeft;
  };
  const Case cases[] = {{" embed=\"1\">", 3, 40 + 800, 40 + 480, 40 + 2800}, {">", 2, 40, 40 + 240, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    ASSERT_NE(Place("aaaa bbbb cccc" + img + c.tag, EditText::kWordWrap, SwfRect{0, 2000, 0, 2000}), nullptr);
    ASSERT_EQ(field->LineCount(), c.lines);
    EXPECT_TRUE(Hits(c.wrappedLeft + 280, c.wrappedTop + 140));
    EXPECT_FALSE(Hits(c.wrappedLeft + 280, 40 + 140));
    field->SetFlags(EditText::kWordWrap, false);
    ASSERT_EQ(field->LineCount(), 1);
    EXPECT_TRUE(Hits(c.unwrappedLeft + 280, 40 + 140));
    EXPECT_FALSE(Hits(c.unwrappedLeft + 280, c.wrappedTop + 140));
    field->SetFlags(EditText::kWordWrap, true);
    EXPECT_TRUE(Hits(c.wrappedLeft + 280, c.wrappedTop + 140));
  }
}

// An image inside a link gives the link's url and window; an image
// without one covers the text's link under it.
TEST_F(FieldImageHitTest, ImagesGiveTheirLinksAndHideTheTextsLinksUnderThem) {
  const std::string img = "<img src=\"pic\" id=\"im\" width=\"20\" height=\"10\" hspace=\"4\" vspace=\"2\">";
  const char* target = nullptr;
  ASSERT_NE(Place("<a href=\"http://x\" target=\"_top\">" + img + "</a>plain text"), nullptr);
  // The box spans 40..600 x 40..320; "plain" starts at 240, after the
  // image's linked character.
  const char* url = field->LinkAt(500, 200, &target);
  ASSERT_NE(url, nullptr);
  EXPECT_STREQ(url, "http://x");
  ASSERT_NE(target, nullptr);
  EXPECT_STREQ(target, "_top");
  EXPECT_EQ(field->LinkAt(700, 200, &target), nullptr) << "plain text past the box";
  EXPECT_EQ(target, nullptr);
  // A link without a window gives none.
  ASSERT_NE(Place("<a href=\"go\">" + img + "</a>plain text"), nullptr);
  url = field->LinkAt(500, 200, &target);
  ASSERT_NE(url, nullptr);
  EXPECT_STREQ(url, "go");
  EXPECT_EQ(target, nullptr);
  // The image after linked text lies over its line's start.
  ASSERT_NE(Place("<a href=\"go\">linked text</a>" + img), nullptr);
  EXPECT_EQ(field->LinkAt(500, 200, &target), nullptr) << "the image has no link";
  url = field->LinkAt(1000, 200, &target);
  ASSERT_NE(url, nullptr) << "the text beside the box";
  EXPECT_STREQ(url, "go");
}

// An auto-sized field grows to the lowest image box when it reaches
// below the text.
TEST_F(FieldImageHitTest, AutoSizeTakesInTheLowestImage) {
  const std::string tall = "<img src=\"pic\" id=\"im\" width=\"20\" height=\"100\" vspace=\"2\">";
  const struct {
    std::string html;
    int32_t height;  // the bounds', twips
  } cases[] = {
      {"a", 40 + 240 + 40},
      {tall + "a", 40 + (100 + 4) * 20 + 40},
      {"a<br>b<br>" + tall, 40 + 480 + (100 + 4) * 20 + 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    ASSERT_NE(Place(c.html, EditText::kAutoSize), nullptr);
    EXPECT_EQ(field->Bounds().ymax - field->Bounds().ymin, c.height);
  }
}

// The mouse: a field that cannot be selected takes it on an image's link;
// one that can gives it up to its image clips that take presses.
TEST_F(FieldImageHitTest, TheMouseFindsImageLinksAndImageClipsOfFields) {
  const std::string img = "<img src=\"pic\" id=\"im\" width=\"20\" height=\"10\" hspace=\"4\" vspace=\"2\">";
  ASSERT_NE(Place("<a href=\"go\">" + img + "</a>plain", 0x1000 /* no select */), nullptr);
  DisplayNode* node = NodeAt(1);
  EXPECT_EQ(Mouse(kAt + 500, kAt + 200), node) << "on the image's link";
  EXPECT_EQ(Mouse(kAt + 700, kAt + 200), nullptr) << "on the plain text";

  ASSERT_NE(Place(img + "plain"), nullptr);
  node = NodeAt(1);
  DisplayNode* clip = field->ImageClip(field->Image(0));
  ASSERT_NE(clip, nullptr);
  // 20 x 10 pixels at (80, 40), 4 and 2 pixels inside the box.
  EXPECT_EQ(Mouse(kAt + 200, kAt + 100), node) << "a clip without presses leaves the field";
  GiveOnPress(clip->sprite);
  EXPECT_EQ(Mouse(kAt + 200, kAt + 100), clip);
  EXPECT_EQ(Mouse(kAt + 2000, kAt + 100), node) << "beside the clip";
  EXPECT_EQ(Mouse(kAt + 4200, kAt + 100), nullptr);
}

}  // namespace
}  // namespace plyx
