// The frame renderer over a placed movie, counted on the recording port:
// transparent subtrees are skipped, a still frame sends no state, blend
// modes reach the host as internal codes, masks are drawn once per chain,
// gradients become host gradients kept between frames, and bitmap fills
// draw with the host's default texture. Text fields draw their background,
// border, selection and underlines as solid quads and hand their runs of
// device-font text to the host. Buttons draw the records of their shown state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "plyx/classes/shapes/focusdispatch.h"
#include "plyx/classes/natives/pixelsurface.h"
#include "plyx/classes/text/edittext.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/display/displayproperties.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/render/displaydraw.h"
#include "plyx/core/render/softdraw.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using authoring::SwfButtonRecord;
using authoring::SwfEditText;
using authoring::SwfFillStyle;
using authoring::SwfFont;
using authoring::SwfTextRecord;
using authoring::SwfGradientStop;
using authoring::SwfPlace;
using authoring::SwfRect;
using authoring::SwfShape;
using authoring::SwfShapeRecord;
using authoring::SwfWriter;

constexpr uint16_t kRdRed = 1;       // 0..1000 square, opaque red
constexpr uint16_t kRdBlue = 2;      // 0..1000 square, opaque blue
constexpr uint16_t kRdClip = 3;      // a sprite showing the red square
constexpr uint16_t kRdGradient = 4;  // a square with a linear gradient
constexpr uint16_t kRdBitmap = 5;    // a square with a clipped bitmap fill of a missing bitmap

SwfShape RdSquare(const SwfFillStyle& fill) {
  SwfShape s;
  s.fills.push_back(fill);
  s.records.push_back(SwfShapeRecord::Move(0, 0));
  s.records.push_back(SwfShapeRecord::Styles(1, -1, -1));
  s.records.push_back(SwfShapeRecord::Line(1000, 0));
  s.records.push_back(SwfShapeRecord::Line(0, 1000));
  s.records.push_back(SwfShapeRecord::Line(-1000, 0));
  s.records.push_back(SwfShapeRecord::Line(0, -1000));
  return s;
}

SwfPlace RdAt(uint16_t depth, uint16_t character, int32_t tx, int32_t clipDepth = -1, int32_t blend = -1) {
  SwfPlace p;
  p.depth = depth;
  p.character = character;
  p.hasMatrix = true;
  p.matrix.tx = tx;
  p.clipDepth = clipDepth;
  p.blendMode = blend;
  return p;
}

class RenderTest : public testsupport::PlayerFixture {
 protected:
  void SetUp() override {
    host.context.host = &frameHost;
    testsupport::PlayerFixture::SetUp();
  }
  SwfWriter Dictionary() {
    SwfWriter w("UEF", 8, SwfRect{0, 20000, 0, 20000}, 30 << 8, 1);
    SwfFillStyle red, blue, gradient, bitmap;
    red.rgba = 0xFF0000FFu;
    blue.rgba = 0xFFFF0000u;
    gradient.type = 0x10;
    gradient.stops = {SwfGradientStop{0, 0xFF0000FFu}, SwfGradientStop{255, 0xFFFF0000u}};
    bitmap.type = 0x41;
    bitmap.bitmapId = 77;
    w.DefineShapeTag(32, kRdRed, SwfRect{0, 1000, 0, 1000}, RdSquare(red));
    w.DefineShapeTag(32, kRdBlue, SwfRect{0, 1000, 0, 1000}, RdSquare(blue));
    w.DefineSprite(kRdClip, 1, SwfWriter::Tags().PlaceObject2(RdAt(1, kRdRed, 0)).ShowFrame().End().Bytes());
    w.DefineShapeTag(32, kRdGradient, SwfRect{0, 1000, 0, 1000}, RdSquare(gradient));
    w.DefineShapeTag(32, kRdBitmap, SwfRect{0, 1000, 0, 1000}, RdSquare(bitmap));
    return w;
  }
  void Load(std::vector<uint8_t> bytes) {
    root = LoadLevel0(std::move(bytes));
    ASSERT_NE(root, nullptr);
  }
  DisplayNode* NodeAt(int32_t depth) { return player->GetStage().FindChild(root->Node(), depth); }
  size_t Count(const char* name) { return host.port.CallsNamed(name).size(); }
  // The colours of the solid fills drawn, in order (r, g, b, a of the
  // colour in force at each draw).
  std::vector<std::vector<int64_t>> ColoursDrawn() {
    std::vector<std::vector<int64_t>> out;
    std::vector<int64_t> colour;
    for (const auto& c : host.port.Calls()) {
      if (c.name == "SetColor") colour = c.args;
      if (c.name == "DrawVertexBuffer") out.push_back(colour);
    }
    return out;
  }
  std::vector<int64_t> BuffersDrawn() {
    std::vector<int64_t> out;
    for (const auto& c : host.port.CallsNamed("DrawVertexBuffer")) out.push_back(c.args[0]);
    return out;
  }
  // The calls other than drawing and transforms.
  std::vector<std::string> StateCalls() {
    std::vector<std::string> out;
    for (const auto& c : host.port.Calls())
      if (c.name != "DrawVertexBuffer" && c.name != "SetTransform2D" && c.name != "EndMovieRender")
        out.push_back(c.name);
    return out;
  }

  testsupport::FrameHost frameHost;
  SpriteInstance* root = nullptr;
};

TEST_F(RenderTest, TransparentSubtreesAreSkippedAndAStillFrameSendsNoState) {
  SwfWriter w = Dictionary();
  w.PlaceObject2(RdAt(1, kRdClip, 0)).PlaceObject2(RdAt(2, kRdBlue, 2000)).ShowFrame().End();
  Load(w.Finish());
  ASSERT_TRUE(player->Render());
  EXPECT_EQ(frameHost.begun, 1);
  EXPECT_EQ(frameHost.ended, 1);
  const std::vector<int64_t> red{0xFF, 0, 0, 0xFF}, blue{0, 0, 0xFF, 0xFF};
  EXPECT_EQ(ColoursDrawn(), (std::vector<std::vector<int64_t>>{red, blue})) << "depth order, children of the clip";
  const std::vector<int64_t> both = BuffersDrawn();
  ASSERT_EQ(both.size(), 2u);
  // The square's mesh is placed at its pixel position: 2000 twips is 100
  // pixels.
  const auto transforms = host.port.CallsNamed("SetTransform2D");
  ASSERT_FALSE(transforms.empty());
  EXPECT_EQ(transforms.back().args[5], 100 * 1000);

  ColorTransform hidden;
  hidden.channels[0].multiplier = 0;
  NodeAt(1)->SetColorTransform(hidden);
  host.port.ClearCalls();
  ASSERT_TRUE(player->Render());
  EXPECT_EQ(BuffersDrawn(), (std::vector<int64_t>{both[1]})) << "alpha 0 + 0 hides the clip and its child";

  hidden.channels[0].offset = 1;
  NodeAt(1)->SetColorTransform(hidden);
  host.port.ClearCalls();
  ASSERT_TRUE(player->Render());
  EXPECT_EQ(BuffersDrawn(), both) << "an alpha offset of 1 shows it again";

  host.port.ClearCalls();
  ASSERT_TRUE(player->Render());
  ASSERT_EQ(Count("DrawVertexBuffer"), 2u);
  EXPECT_EQ(StateCalls(), (std::vector<std::string>{"SetColor", "SetColor"}))
      << "a still frame changes only the colour between its two fills";
  const uint32_t tessellated = player->Drawer()->Items().Count();
  ASSERT_TRUE(player->Render());
  EXPECT_EQ(player->Drawer()->Items().Count(), tessellated) << "meshes are kept between frames";

  frameHost.agree = false;
  host.port.ClearCalls();
  EXPECT_FALSE(player->Render());
  EXPECT_TRUE(host.port.Calls().empty()) << "nothing is drawn when the host declines the frame";
}

TEST_F(RenderTest, BlendModesReachTheHostAsInternalCodes) {
  SwfWriter w = Dictionary();
  w.PlaceObject3(RdAt(1, kRdRed, 0, -1, 8)).PlaceObject3(RdAt(2, kRdBlue, 2000, -1, 20)).ShowFrame().End();
  Load(w.Finish());
  ASSERT_TRUE(player->Render());
  std::vector<int64_t> blends;
  for (const auto& c : host.port.CallsNamed("SetColorTransform")) blends.push_back(c.args.back());
  EXPECT_EQ(blends, (std::vector<int64_t>{6, 14})) << "add is 6, anything past 14 is 14";
}

TEST_F(RenderTest, MasksAreDrawnOncePerChainAndEndWithTheirSiblings) {
  SwfWriter w = Dictionary();
  // The blue square masks depths 2 and 3; depth 4 is drawn unmasked.
  w.PlaceObject2(RdAt(1, kRdBlue, 0, 3))
      .PlaceObject2(RdAt(2, kRdRed, 0))
      .PlaceObject2(RdAt(3, kRdRed, 500))
      .PlaceObject2(RdAt(4, kRdRed, 4000))
      .ShowFrame()
      .End();
  Load(w.Finish());
  ASSERT_TRUE(player->Render());
  std::vector<std::string> order;
  for (const auto& c : host.port.Calls())
    if (c.name == "BeginMaskDefinition" || c.name == "EndMaskDefinition" || c.name == "EnableMaskTest" ||
        c.name == "DisableMaskTest" || c.name == "DrawVertexBuffer")
      order.push_back(c.name);
  EXPECT_EQ(order, (std::vector<std::string>{"BeginMaskDefinition", "DrawVertexBuffer", "EndMaskDefinition",
                                             "EnableMaskTest", "DrawVertexBuffer", "DrawVertexBuffer",
                                             "DisableMaskTest", "DrawVertexBuffer"}))
      << "the mask is drawn once for both masked siblings; the mask itself is not drawn";

  host.port.ClearCalls();
  NodeAt(1)->SetVisible(false, false);
  ASSERT_TRUE(player->Render());
  EXPECT_EQ(Count("BeginMaskDefinition"), 0u) << "an invisible mask masks nothing";
  EXPECT_EQ(Count("DrawVertexBuffer"), 3u);
}

TEST_F(RenderTest, ScriptMasksMaskTheirClipAndAreNotDrawnThemselves) {
  SwfWriter w = Dictionary();
  // The blue square will mask depth 2 by script; depth 3 stays unmasked.
  w.PlaceObject2(RdAt(1, kRdBlue, 0)).PlaceObject2(RdAt(2, kRdRed, 0)).PlaceObject2(RdAt(3, kRdRed, 4000)).ShowFrame().End();
  Load(w.Finish());
  const auto order = [&] {
    std::vector<std::string> out;
    for (const auto& c : host.port.Calls())
      if (c.name == "BeginMaskDefinition" || c.name == "EndMaskDefinition" || c.name == "EnableMaskTest" ||
          c.name == "DisableMaskTest" || c.name == "DrawVertexBuffer")
        out.push_back(c.name);
    return out;
  };
  ASSERT_TRUE(player->Render());
  EXPECT_EQ(Count("BeginMaskDefinition"), 0u);
  EXPECT_EQ(Count("DrawVertexBuffer"), 3u);

  ASSERT_TRUE(NodeAt(2)->SetScriptMask(NodeAt(1)));
  host.port.ClearCalls();
  ASSERT_TRUE(player->Render());
  EXPECT_EQ(order(), (std::vector<std::string>{"BeginMaskDefinition", "DrawVertexBuffer", "EndMaskDefinition",
                                               "EnableMaskTest", "DrawVertexBuffer", "DisableMaskTest",
                                               "DrawVertexBuffer"}))
      << "the mask is drawn into the mask buffer only; the masked clip inside it; the next one unmasked";

  ASSERT_TRUE(NodeAt(2)->SetScriptMask(nullptr));
  host.port.ClearCalls();
  ASSERT_TRUE(player->Render());
  EXPECT_EQ(Count("BeginMaskDefinition"), 0u) << "unlinked, the clip draws unmasked";
  EXPECT_EQ(Count("DrawVertexBuffer"), 3u) << "and the former mask draws again";
}

// An image of html text is a clip the field holds: it is drawn with the
// field, where the layout placed it.
TEST_F(RenderTest, ImageClipsOfTextAreDrawnWithTheirField) {
  host.port.Reply("GlyphAdvance", 10);
  host.port.Reply("FontMetrics.ascent", 180);
  host.port.Reply("FontMetrics.descent", 60);
  SwfWriter w = Dictionary();
  w.ExportAssets({{kRdClip, "pic"}});
  authoring::SwfEditText def;
  def.id = 9;
  def.bounds = SwfRect{0, 4000, 0, 2000};
  def.flags = static_cast<uint16_t>(EditText::kHtml | EditText::kHasText | EditText::kReadOnly | EditText::kMultiline);
  def.initialText = "<img src=\"pic\" id=\"im\" hspace=\"4\" vspace=\"2\">";
  w.DefineEditText(def);
  w.PlaceObject2(SwfPlace::At(1, 9, 1000, 1000)).ShowFrame().End();
  Load(w.Finish());
  ASSERT_NE(NodeAt(1), nullptr);
  ASSERT_NE(NodeAt(1)->editText, nullptr);
  ASSERT_EQ(NodeAt(1)->editText->ImageCount(), 1);
  ASSERT_TRUE(player->Render());
  const std::vector<int64_t> red = {255, 0, 0, 255};
  size_t reds = 0;
  for (const auto& colour : ColoursDrawn()) reds += colour == red;
  EXPECT_EQ(reds, 1u) << "the image's red square";
}

TEST_F(RenderTest, GradientsAreHostGradientsAndMissingBitmapsUseTheDefaultTexture) {
  SwfWriter w = Dictionary();
  w.PlaceObject2(RdAt(1, kRdGradient, 0)).PlaceObject2(RdAt(2, kRdGradient, 2000));
  w.PlaceObject2(RdAt(3, kRdBitmap, 4000)).ShowFrame().End();
  Load(w.Finish());
  ASSERT_TRUE(player->Render());
  ASSERT_EQ(Count("HostCreateGradient"), 1u) << "one host gradient for two fills with the same stops";
  ASSERT_EQ(host.port.LiveGradients().size(), 1u);
  const std::vector<uint8_t>& record = host.port.LiveGradients().begin()->second;
  ASSERT_EQ(record.size(), 82u);
  EXPECT_EQ(record[0], 0);
  EXPECT_EQ(record[1], 255);
  EXPECT_EQ((std::vector<uint8_t>(record.begin() + 16, record.begin() + 24)),
            (std::vector<uint8_t>{0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(record[80], 2) << "stop count";
  EXPECT_EQ(record[81], 0) << "linear";
  const auto ramps = host.port.CallsNamed("SetRamp");
  ASSERT_EQ(ramps.size(), 1u) << "the ramp is bound once for both gradients";
  EXPECT_EQ(ramps[0].args[1], 2);
  const auto textures = host.port.CallsNamed("SetTexture");
  ASSERT_FALSE(textures.empty());
  EXPECT_EQ(textures.back().args, (std::vector<int64_t>{0, 0, 1, 0}))
      << "no texture, bitmap kind (smoothing is not sent while the host does not allow it)";
  EXPECT_EQ(host.port.CallsNamed("SetTextureAddressing").size(), 0u) << "addressing is not allowed by default";
  EXPECT_EQ(Count("DrawVertexBuffer"), 3u);

  host.port.ClearCalls();
  ASSERT_TRUE(player->Render());
  EXPECT_EQ(Count("HostCreateGradient"), 0u) << "the host gradient is kept between frames";
}

TEST_F(RenderTest, AFailedHostGradientDrawsNothingForThatFill) {
  host.port.Reply("HostCreateGradient", 0);
  SwfWriter w = Dictionary();
  w.PlaceObject2(RdAt(1, kRdGradient, 0)).PlaceObject2(RdAt(2, kRdRed, 2000)).ShowFrame().End();
  Load(w.Finish());
  ASSERT_TRUE(player->Render());
  EXPECT_EQ(Count("DrawVertexBuffer"), 1u);
  EXPECT_EQ(player->Drawer()->GradientCount(), 0u);
}

// A button draws the records of the state it shows and nothing of its
// hit-test area; a record's own colour transform tints what it shows.
TEST_F(RenderTest, ButtonsDrawTheRecordsOfTheirShownState) {
  constexpr uint16_t kRdGreen = 6, kRdButton = 7;
  SwfWriter w = Dictionary();
  SwfFillStyle green;
  green.rgba = 0xFF00FF00u;
  w.DefineShapeTag(32, kRdGreen, SwfRect{0, 1000, 0, 1000}, RdSquare(green));
  auto record = [](uint8_t flags, uint16_t character, uint16_t depth) {
    SwfButtonRecord r;
    r.flags = flags;
    r.character = character;
    r.depth = depth;
    return r;
  };
  SwfButtonRecord over = record(2, kRdBlue, 2);
  over.cxform.hasMult = true;
  over.cxform.mult[2] = 128;  // blue at half
  w.DefineButton2(kRdButton, false, {record(1, kRdRed, 1), over, record(4, kRdRed, 3), record(8, kRdGreen, 4)}, {});
  w.PlaceObject2(RdAt(1, kRdButton, 0)).ShowFrame().End();
  Load(w.Finish());
  player->SetDeviceCapabilities(0x10);
  player->Advance(true, true, 0);

  struct Step {
    int32_t code;  // pointer event, 0 for none
    int32_t x;
    std::vector<std::vector<int64_t>> colours;
    const char* what;
  };
  const std::vector<int64_t> red{0xFF, 0, 0, 0xFF}, halfBlue{0, 0, 0x7F, 0xFF};
  const Step steps[] = {
      {0, 0, {red}, "the up state; the hit area is never drawn"},
      {FocusDispatch::kPointerMove, 500, {halfBlue}, "the over state, tinted by its record"},
      {FocusDispatch::kPointerMove, 15000, {red}, "back to the up state"},
  };
  for (const Step& step : steps) {
    if (step.code) {
      EXPECT_EQ(FocusDispatch::PointerInput(player, 0, 0, step.x, 500, step.code, 0), 1);
      player->RunPendingWork();
    }
    host.port.ClearCalls();
    ASSERT_TRUE(player->Render());
    EXPECT_EQ(ColoursDrawn(), step.colours) << step.what;
  }
}

// Static text fills its glyph outlines in their colours, glyphs of one
// colour together.
TEST_F(RenderTest, StaticTextFillsItsGlyphOutlinesByColour) {
  SwfFont font;
  font.id = 6;
  font.codes = {'a', 'b'};
  auto square = [](int32_t size) {
    return std::vector<SwfShapeRecord>{SwfShapeRecord::Move(0, -size), SwfShapeRecord::Styles(-1, 1, -1),
                                       SwfShapeRecord::Line(size, 0), SwfShapeRecord::Line(0, size),
                                       SwfShapeRecord::Line(-size, 0), SwfShapeRecord::Line(0, -size)};
  };
  font.glyphs = {square(1024), square(512)};
  std::vector<SwfTextRecord> records(2);
  records[0].fontId = 6;
  records[0].height = 200;  // 10 pixels
  records[0].hasColor = true;
  records[0].r = 255;
  records[0].hasX = records[0].hasY = true;
  records[0].y = 1000;
  records[0].glyphs = {{0, 300}, {1, 300}};
  records[1].hasColor = true;
  records[1].b = 255;
  records[1].glyphs = {{0, 300}, {7, 300}};  // glyph 7 is beyond the font
  SwfWriter w = Dictionary();
  w.DefineFont(font).DefineText(11, 7, {0, 1000, 0, 1000}, authoring::SwfMatrix{}, records);
  w.PlaceObject2(RdAt(1, 7, 0)).ShowFrame().End();
  Load(w.Finish());
  ASSERT_TRUE(player->Render());
  const std::vector<int64_t> red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  EXPECT_EQ(ColoursDrawn(), (std::vector<std::vector<int64_t>>{red, blue}));
  // Each draw's extent in pixels: a at 0..10, b at 15..20 over the
  // baseline at 50, then a again at 30..40.
  const auto draws = host.port.CallsNamed("DrawVertexBuffer");
  const float sub = static_cast<float>(player->Drawer()->Subpixels());
  struct Box {
    float x0, x1, y0, y1;
  };
  const Box expected[] = {{0, 20, 40, 50}, {30, 40, 40, 50}};
  ASSERT_EQ(host.port.drawnFloats.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::vector<float>& f = host.port.drawnFloats[i];
    const size_t stride = f.size() / static_cast<size_t>(draws[i].args[1]);
    ASSERT_GE(stride, 2u);
    Box box{1e9f, -1e9f, 1e9f, -1e9f};
    for (size_t v = 0; v + 1 < f.size(); v += stride) {
      box.x0 = std::min(box.x0, f[v] / sub);
      box.x1 = std::max(box.x1, f[v] / sub);
      box.y0 = std::min(box.y0, f[v + 1] / sub);
      box.y1 = std::max(box.y1, f[v + 1] / sub);
    }
    EXPECT_NEAR(box.x0, expected[i].x0, 0.5f) << i;
    EXPECT_NEAR(box.x1, expected[i].x1, 0.5f) << i;
    EXPECT_NEAR(box.y0, expected[i].y0, 0.5f) << i;
    EXPECT_NEAR(box.y1, expected[i].y1, 0.5f) << i;
  }
}

// A morph shape is drawn at its node's ratio, every frame at the ratio of
// that frame.
TEST_F(RenderTest, MorphShapesAreDrawnAtTheirRatio) {
  SwfShape shape = RdSquare(SwfFillStyle{});
  shape.fills[0].rgba = 0xFF0000FFu;     // red
  shape.fills[0].endRgba = 0xFFFF0000u;  // blue
  const std::vector<SwfShapeRecord> end{SwfShapeRecord::Move(0, 0), SwfShapeRecord::Line(2000, 0),
                                        SwfShapeRecord::Line(0, 2000), SwfShapeRecord::Line(-2000, 0),
                                        SwfShapeRecord::Line(0, -2000)};
  SwfWriter w = Dictionary();
  w.DefineMorphShapeTag(46, 8, {0, 1000, 0, 1000}, {0, 2000, 0, 2000}, shape, end);
  w.PlaceObject2(RdAt(1, 8, 0)).ShowFrame().End();
  Load(w.Finish());
  struct Case {
    uint16_t ratio;
    std::vector<int64_t> colour;
  };
  const Case cases[] = {{0, {255, 0, 0, 255}}, {0xFFFF, {0, 0, 255, 255}}, {0x8000, {127, 0, 128, 255}}};
  for (const Case& c : cases) {
    NodeAt(1)->ratio = c.ratio;
    host.port.ClearCalls();
    ASSERT_TRUE(player->Render());
    const auto colours = ColoursDrawn();
    ASSERT_EQ(colours.size(), 1u) << c.ratio;
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(colours[0][i], c.colour[i], 1) << c.ratio;
  }
  host.port.ClearCalls();
  EXPECT_EQ(host.port.LiveVertexBuffers().size(), 0u) << "a morph's meshes last one frame";
}

// Device fonts answer 10 pixels per character, ascent 180 and descent 60
// twips: lines are 240 twips high. Quads and text runs are listed in the
// order they reach the host with their colour (r, g, b, a from the low
// byte): "quad ff000000", "text ab ff332211". Quad corners go through the
// fixed-point stage scale, which is off by a few thousandths of a pixel.
constexpr float kPixelError = 0.01f;

class FieldRenderTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    host.port.Reply("GlyphAdvance", 10);
    host.port.Reply("FontMetrics.ascent", 180);
    host.port.Reply("FontMetrics.descent", 60);
  }
  EditText* PlaceField(const SwfEditText& def, int32_t tx, bool squareAfter = false) {
    SwfWriter w = Dictionary();
    w.DefineEditText(def).PlaceObject2(RdAt(1, def.id, tx));
    if (squareAfter) w.PlaceObject2(RdAt(2, kRdRed, 4000));
    Load(w.ShowFrame().End().Finish());
    DisplayNode* node = NodeAt(1);
    return node ? node->editText : nullptr;
  }
  static std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", v);
    return text;
  }
  std::vector<std::string> Drawn() {
    std::vector<std::string> out;
    uint32_t colour = 0;
    size_t run = 0;
    for (const auto& c : host.port.Calls()) {
      if (c.name == "SetColor")
        colour = static_cast<uint32_t>(c.args[0] | c.args[1] << 8 | c.args[2] << 16 | c.args[3] << 24);
      if (c.name == "DrawVertexBuffer") out.push_back("quad " + Hex(colour));
      if (c.name == "DrawHostText") {
        const auto& r = host.port.textRuns.at(run++);
        out.push_back("text " + std::string(r.text.begin(), r.text.end()) + " " + Hex(r.color));
      }
    }
    return out;
  }
  void Redraw() {
    host.port.ClearCalls();
    host.port.textRuns.clear();
    host.port.drawnFloats.clear();
    ASSERT_TRUE(player->Render());
  }
  // "ab" in a font of squares (a 10 pixels wide, b 5) in green; the
  // definition's bounds when given.
  void LoadSquareFontField(const SwfRect* bounds = nullptr);
  static SwfEditText Def(uint16_t flags, const char* text) {
    SwfEditText def;
    def.id = 9;
    def.flags = static_cast<uint16_t>(flags | EditText::kHasText | EditText::kHasColor | EditText::kReadOnly);
    def.r = 0x11;
    def.g = 0x22;
    def.b = 0x33;
    def.initialText = text;
    return def;
  }
};

TEST_F(FieldRenderTest, BackgroundBorderAndDeviceTextReachTheHostAtWholePixels) {
  SwfEditText def = Def(EditText::kBorder, "ab");
  def.bounds = SwfRect{0, 2000, 0, 400};
  ASSERT_NE(PlaceField(def, 39), nullptr);
  Redraw();
  EXPECT_EQ(Drawn(), (std::vector<std::string>{"quad ffffffff", "quad ff000000", "quad ff000000", "quad ff000000",
                                               "quad ff000000", "text ab ff332211"}))
      << "the background, top and bottom, the sides, then the text";
  // The background covers the bounds: 100 x 20 pixels from 39 twips.
  const std::vector<float>& back = host.port.drawnFloats.at(0);
  ASSERT_EQ(back.size(), 12u);
  EXPECT_NEAR(back[0], 1.95f, 0.25f);
  EXPECT_NEAR(back[2] - back[0], 100.0f, kPixelError);
  EXPECT_NEAR(back[5] - back[3], 20.0f, kPixelError);
  const std::vector<float>& top = host.port.drawnFloats.at(1);
  EXPECT_NEAR(top[5] - top[3], 1.0f, kPixelError) << "border lines are one pixel";

  ASSERT_EQ(host.port.textRuns.size(), 1u);
  const auto& run = host.port.textRuns[0];
  EXPECT_EQ(run.face, "Times New Roman");
  EXPECT_EQ(run.size, 240);
  // Positions from the text area's corner (40 twips in), the baseline at
  // 40 + 180 twips, all on whole pixels; the clip is the text area.
  EXPECT_EQ(run.x, (std::vector<int32_t>{40, 240}));
  EXPECT_EQ(run.y, 220);
  EXPECT_EQ(run.clipLeft, 40);
  EXPECT_EQ(run.clipRight, 1960);
  // The host draws it in quarter pixels from the whole pixel at or before
  // the field: 39 twips lands on pixel 1.
  const auto& calls = host.port.Calls();
  size_t text = 0;
  while (calls[text].name != "DrawHostText") ++text;
  ASSERT_GT(text, 0u);
  EXPECT_EQ(calls[text - 1].name, "SetTransform2D");
  EXPECT_EQ(calls[text - 1].args, (std::vector<int64_t>{0, 250, 0, 0, 250, 1000, 0}));

  const std::vector<std::string> first = Drawn();
  Redraw();
  EXPECT_EQ(Drawn(), first) << "a field draws the same every frame";
}

TEST_F(FieldRenderTest, SelectionIsHighlightedAndOnlyVisibleLinesAreDrawn) {
  SwfEditText def = Def(EditText::kMultiline, "ab\ncd\nef");
  def.bounds = SwfRect{0, 2000, 0, 600};  // room for two lines of 240 twips
  EditText* field = PlaceField(def, 0);
  ASSERT_NE(field, nullptr);
  ASSERT_EQ(field->LineCount(), 3);
  Redraw();
  EXPECT_EQ(Drawn(), (std::vector<std::string>{"text ab ff332211", "text cd ff332211"}));

  // From b to c across the line end: black behind, white text.
  field->SetSelection(1, 4);
  Redraw();
  EXPECT_EQ(Drawn(), (std::vector<std::string>{"quad ff000000", "text a ff332211", "text b ffffffff", "quad ff000000",
                                               "text c ffffffff", "text d ff332211"}));
  const std::vector<float>& behindB = host.port.drawnFloats.at(0);
  EXPECT_NEAR(behindB[0], 12.0f, kPixelError) << "from b's left edge (240 twips)";
  EXPECT_NEAR(behindB[2], 22.0f, kPixelError) << "to the end of the line";
  EXPECT_NEAR(behindB[5] - behindB[1], 12.0f, kPixelError) << "the line's height";
  const std::vector<float>& behindC = host.port.drawnFloats.at(1);
  EXPECT_NEAR(behindC[1], 14.0f, kPixelError) << "the second line starts 240 twips lower";

  field->SetSelection(0, 0);
  field->SetScroll(1);
  Redraw();
  EXPECT_EQ(Drawn(), (std::vector<std::string>{"text cd ff332211", "text ef ff332211"}));
  EXPECT_EQ(host.port.textRuns.at(0).y, 220) << "the first visible line is at the top";
}

// The field that takes typed keys shows its caret after the text: one
// pixel wide, over the caret's line, in the text's colour. Fields without
// the focus, read-only fields and selections show none.
TEST_F(FieldRenderTest, TheFocusedEditableFieldShowsItsCaret) {
  using Strings = std::vector<std::string>;
  struct Case {
    const char* what;
    bool readOnly;
    bool focused;
    int32_t anchor, caret;
    Strings drawn;
  };
  const Case cases[] = {
      {"focused, after a", false, true, 1, 1, {"text ab ff332211", "quad ff332211"}},
      {"not focused", false, false, 1, 1, {"text ab ff332211"}},
      {"read-only", true, true, 1, 1, {"text ab ff332211"}},
      {"a selection", false, true, 0, 1, {"quad ff000000", "text a ffffffff", "text b ff332211"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SwfEditText def = Def(0, "ab");
    if (!c.readOnly) def.flags = static_cast<uint16_t>(def.flags & ~EditText::kReadOnly);
    def.bounds = SwfRect{0, 2000, 0, 400};
    EditText* field = PlaceField(def, 0);
    ASSERT_NE(field, nullptr);
    if (c.focused) {
      ASSERT_TRUE(FocusDispatch::SetFocus(player, NodeAt(1), 0));
    }
    field->SetSelection(c.anchor, c.caret);
    Redraw();
    EXPECT_EQ(Drawn(), c.drawn);
    if (c.drawn.back() == "quad ff332211") {
      const std::vector<float>& caret = host.port.drawnFloats.back();
      EXPECT_NEAR(caret[0], 12.0f, kPixelError) << "after a: 40 + 200 twips";
      EXPECT_NEAR(caret[2], 12.0f, kPixelError) << "a vertical line";
      EXPECT_NEAR(caret[5] - caret[1], 13.0f, kPixelError) << "ascent and descent, to the line's last pixel";
      EXPECT_NEAR(caret[8] - caret[6], 1.0f, kPixelError) << "one pixel wide";
    }
    // Each case on a player of its own: the focus stays with a player.
    TearDown();
    SetUp();
  }
}

// Html images named by a linkage name show the exported symbol as a child
// of the field's node, named by their id: floating ones at their spacing
// from the field's left (or right) edge, inline ones at their character;
// a size the tag gives scales the clip, a missing one is read from it.
// Reading the text again takes the clips away.
TEST_F(FieldRenderTest, HtmlImagesShowTheirSymbolsAsClips) {
  struct Case {
    const char* html;
    int32_t tx, ty;          // twips in the field's space
    int32_t shownWidth;      // the clip's width, twips
    int32_t width, height;   // the image's size afterwards, pixels
  };
  const Case cases[] = {
      // hspace 4 and vspace 2 pixels from the field's corner; the size is
      // the symbol's 50 x 50 pixels.
      {"a<img src=\"pic\" id=\"im\" hspace=\"4\" vspace=\"2\">", 80, 40, 1000, 50, 50},
      // Right: the field's 100 pixels less (50 + 4 - 4).
      {"a<img src=\"pic\" id=\"im\" align=\"right\" hspace=\"4\">", 1000, 160, 1000, 50, 50},
      // Inline after a: 8 pixels past its right edge (40 + 200 twips), 8
      // pixels below the text area's top; scaled to 20 x 10 pixels.
      {"a<img src=\"pic\" id=\"im\" embed=\"1\" width=\"20\" height=\"10\">", 400, 200, 400, 20, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    SwfEditText def = Def(EditText::kHtml | EditText::kMultiline, c.html);
    def.bounds = SwfRect{0, 2000, 0, 2000};
    SwfWriter w = Dictionary();
    w.ExportAssets({{kRdClip, "pic"}});
    w.DefineEditText(def).PlaceObject2(RdAt(1, def.id, 0));
    Load(w.ShowFrame().End().Finish());
    DisplayNode* node = NodeAt(1);
    ASSERT_NE(node, nullptr);
    EditText* field = node->editText;
    ASSERT_EQ(field->ImageCount(), 1);
    DisplayNode* clip = field->ImageClip(field->Image(0));
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->parent, node);
    EXPECT_EQ(clip->Kind(), kCharSprite);
    EXPECT_EQ(clip->transform.matrix.tx, c.tx);
    EXPECT_EQ(clip->transform.matrix.ty, c.ty);
    FixedRect bounds;
    clip->GetBounds(&bounds);
    EXPECT_EQ(bounds.xmax - bounds.xmin, c.shownWidth);
    EXPECT_EQ(field->Image(0).width, c.width);
    EXPECT_EQ(field->Image(0).height, c.height);
    EXPECT_TRUE(clip->flags & DisplayNode::kVisible);

    // Reading the html again keeping the images keeps the clip; a plain
    // reading makes a new one.
    HeldValue mark;
    mark.SetBoolean(true);
    clip->sprite->Object()->SetMember("mark", mark, false, 0, false);
    auto marked = [&]() {
      DisplayNode* now = field->ImageClip(field->Image(0));
      HeldValue seen;
      return now && player->GetMemberByName(now->sprite->Object(), "mark", &seen) && player->ToBoolean(seen);
    };
    ASSERT_TRUE(field->SetHtml(c.html, true, true));
    ASSERT_EQ(field->ImageCount(), 1);
    EXPECT_TRUE(marked()) << "kept";
    EXPECT_EQ(node->firstChild->next, nullptr) << "one clip";
    ASSERT_TRUE(field->SetHtml(c.html, true));
    ASSERT_NE(field->ImageClip(field->Image(0)), nullptr);
    EXPECT_FALSE(marked()) << "made again";
    // Deleting the image's character unloads its clip.
    const int32_t at = field->Image(0).position;
    field->DeleteRange(at, at + 1);
    EXPECT_EQ(field->ImageClip(field->Image(0)), nullptr);
    EXPECT_EQ(node->firstChild, nullptr);

    ASSERT_TRUE(field->SetHtml("b", false));
    EXPECT_EQ(node->firstChild, nullptr) << "reading the text again takes the clip away";
  }
  // An inline image on the third line of a field that shows two lines is
  // shown once the field scrolls to it.
  {
    SwfEditText def = Def(EditText::kHtml | EditText::kMultiline,
                          "1<br>2<br>3<img src=\"pic\" id=\"im\" embed=\"1\" width=\"10\" height=\"10\">");
    def.bounds = SwfRect{0, 2000, 0, 600};
    SwfWriter w = Dictionary();
    w.ExportAssets({{kRdClip, "pic"}});
    w.DefineEditText(def).PlaceObject2(RdAt(1, def.id, 0));
    Load(w.ShowFrame().End().Finish());
    EditText* field = NodeAt(1)->editText;
    ASSERT_EQ(field->LineCount(), 3);
    DisplayNode* clip = field->ImageClip(field->Image(0));
    ASSERT_NE(clip, nullptr);
    EXPECT_FALSE(clip->flags & DisplayNode::kVisible) << "below the text area";
    field->SetScroll(1);
    EXPECT_TRUE(clip->flags & DisplayNode::kVisible);
    EXPECT_EQ(clip->transform.matrix.ty, 40 + 240 + 160) << "the second line shown, 8 pixels down";
  }
  // A name nothing exports makes no clip.
  SwfWriter w = Dictionary();
  SwfEditText def = Def(EditText::kHtml, "<img src=\"nothing\" id=\"im\">");
  w.DefineEditText(def).PlaceObject2(RdAt(1, def.id, 0));
  Load(w.ShowFrame().End().Finish());
  ASSERT_NE(NodeAt(1), nullptr);
  EXPECT_EQ(NodeAt(1)->firstChild, nullptr);
}

// An html image whose src names a file: an empty clip named by its id
// asks the player's loader for the file; when the movie's header arrives
// the image takes its size (100 x 50 pixels here) and the text beside it
// moves, or, with a size in the tag, the clip is scaled to it. A function
// url is no file and loads nothing.
TEST_F(FieldRenderTest, HtmlImageFilesLoadIntoTheirClipsAndSizeTheImage) {
  const std::vector<uint8_t> picture =
      SwfWriter("FWS", 8, SwfRect{0, 2000, 0, 1000}, 12 << 8, 1).ShowFrame().End().Finish();
  struct Case {
    const char* tag;
    int32_t width, height;  // the image's size once the file arrived, pixels
    double xscale, yscale;  // the clip's
    int32_t moved;          // how far the second line's text moved, twips
    int32_t waitingX;       // the clip's x before the file arrived, twips
  };
  const Case cases[] = {
      // The room beside the float grows by the image's 100 pixels.
      // Without a size the clip waits where it was made.
      {"<img src=\"pic.swf\" id=\"im\" hspace=\"4\" vspace=\"2\">", 100, 50, 100, 100, 2000, 0},
      {"<img src=\"pic.swf\" id=\"im\" width=\"40\" height=\"20\" hspace=\"4\" vspace=\"2\">", 40, 20, 40, 40, 0, 80},
  };
  std::string words;
  for (int i = 0; i < 40; ++i) words += "a ";
  // The field's one request is started and answered with the movie.
  auto deliver = [&](const std::vector<uint8_t>& movie) {
    const size_t requested = host.port.transfers.size();
    player->ProcessRequests(false);
    if (host.port.transfers.size() != requested + 1) return false;
    const uint32_t serial = host.port.transfers.back().serial;
    player->HandleTransferEvent(0xF001, serial, nullptr, 0);
    player->HandleTransferEvent(0xF003, serial, movie.data(), static_cast<int32_t>(movie.size()));
    player->HandleTransferEvent(0xF006, serial, nullptr, 0);
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string html = c.tag + words;
    SwfEditText def = Def(EditText::kHtml | EditText::kMultiline | EditText::kWordWrap, html.c_str());
    def.bounds = SwfRect{0, 6000, 0, 2000};
    SwfWriter w = Dictionary();
    w.DefineEditText(def).PlaceObject2(RdAt(1, def.id, 0));
    Load(w.ShowFrame().End().Finish());
    EditText* field = NodeAt(1)->editText;
    ASSERT_EQ(field->ImageCount(), 1);
    DisplayNode* empty = field->ImageClip(field->Image(0));
    ASSERT_NE(empty, nullptr) << "an empty clip stands for the image at once";
    EXPECT_EQ(empty->transform.matrix.tx, c.waitingX);
    ASSERT_GT(field->LineCount(), 1);
    const int32_t textBefore = field->CharX(1, 0);
    ASSERT_TRUE(deliver(picture));
    EXPECT_EQ(host.port.transfers.back().url, "pic.swf") << "resolved as every load is (level 0 has no url)";
    EXPECT_EQ(field->Image(0).width, c.width);
    EXPECT_EQ(field->Image(0).height, c.height);
    EXPECT_TRUE(field->Image(0).flags & TextImage::kLoaded);
    DisplayNode* clip = field->ImageClip(field->Image(0));
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->Kind(), kCharLoadedClip) << "the movie shows in the clip's place";
    EXPECT_EQ(clip->transform.matrix.tx, 80) << "4 pixels from the field's left edge";
    EXPECT_EQ(clip->transform.matrix.ty, 40) << "2 pixels below the text's top";
    HeldValue scale;
    ASSERT_TRUE(GetSpriteProperty(clip->sprite, PropertyNumberOf("_xscale"), &scale));
    EXPECT_DOUBLE_EQ(player->ToNumber(scale), c.xscale);
    ASSERT_TRUE(GetSpriteProperty(clip->sprite, PropertyNumberOf("_yscale"), &scale));
    EXPECT_DOUBLE_EQ(player->ToNumber(scale), c.yscale);
    EXPECT_EQ(field->CharX(1, 0) - textBefore, c.moved);
    TearDown();
    SetUp();
  }
  // A header whose frame spans 2^31 twips: the size is bounded, no
  // length overflows.
  {
    SwfEditText def = Def(EditText::kHtml, "<img src=\"big.swf\" id=\"im\">");
    SwfWriter w = Dictionary();
    w.DefineEditText(def).PlaceObject2(RdAt(1, def.id, 0));
    Load(w.ShowFrame().End().Finish());
    const std::vector<uint8_t> big =
        SwfWriter("FWS", 8, SwfRect{-1073741824, 1073741823, 0, 1000}, 12 << 8, 1).ShowFrame().End().Finish();
    ASSERT_TRUE(deliver(big));
    EditText* field = NodeAt(1)->editText;
    EXPECT_EQ(field->Image(0).width, 0x7FFFFFFF / 20 / 100);
    EXPECT_EQ(field->Image(0).height, 50);
    TearDown();
    SetUp();
  }
  // A function url: nothing is made, nothing requested, nothing called.
  SwfEditText def = Def(EditText::kHtml, "<img src=\"asfunction:boom,x.swf\" id=\"im\">");
  SwfWriter w = Dictionary();
  w.DefineEditText(def).PlaceObject2(RdAt(1, def.id, 0));
  Load(w.ShowFrame().End().Finish());
  ASSERT_NE(NodeAt(1), nullptr);
  EXPECT_EQ(NodeAt(1)->firstChild, nullptr);
  const size_t requested = host.port.transfers.size();
  EXPECT_EQ(player->QueuedRequestCount(), 0u);
  player->ProcessRequests(false);
  EXPECT_EQ(host.port.transfers.size(), requested);
}

// Turning wrapping on or off moves an image clip with the line its
// character lands on.
TEST_F(FieldRenderTest, ImageClipsFollowTheirLineWhenWrappingChanges) {
  SwfEditText def = Def(EditText::kHtml | EditText::kMultiline | EditText::kWordWrap,
                        "aaaa bbbb cccc<img src=\"pic\" id=\"im\" embed=\"1\" width=\"10\" height=\"10\">");
  def.bounds = SwfRect{0, 2000, 0, 2000};
  SwfWriter w = Dictionary();
  w.ExportAssets({{kRdClip, "pic"}});
  w.DefineEditText(def).PlaceObject2(RdAt(1, def.id, 0));
  Load(w.ShowFrame().End().Finish());
  EditText* field = NodeAt(1)->editText;
  ASSERT_NE(field, nullptr);
  DisplayNode* clip = field->ImageClip(field->Image(0));
  ASSERT_NE(clip, nullptr);
  // Wrapped, each word has a line: the image follows "cccc" on the third,
  // 8 pixels below its top (40 + 2 x 240 twips).
  ASSERT_EQ(field->LineCount(), 3);
  EXPECT_EQ(clip->transform.matrix.ty, 40 + 480 + 160);
  EXPECT_EQ(clip->transform.matrix.tx, 160 + 800 + 40);
  field->SetFlags(EditText::kWordWrap, false);
  ASSERT_EQ(field->LineCount(), 1);
  EXPECT_EQ(clip->transform.matrix.ty, 40 + 160) << "on the only line";
  EXPECT_EQ(clip->transform.matrix.tx, 160 + 2800 + 40);
  field->SetFlags(EditText::kWordWrap, true);
  EXPECT_EQ(clip->transform.matrix.ty, 40 + 480 + 160);
}

TEST_F(FieldRenderTest, UnderlinesFollowTheirRunAndColourIsSentAgainAfterHostText) {
  SwfEditText def = Def(EditText::kHtml, "<u>a</u>b");
  def.r = 255;
  def.g = def.b = 0;
  def.bounds = SwfRect{0, 2000, 0, 400};
  EditText* field = PlaceField(def, 0, true);
  ASSERT_NE(field, nullptr);
  Redraw();
  EXPECT_EQ(Drawn(), (std::vector<std::string>{"text a ff0000ff", "quad ff0000ff", "text b ff0000ff",
                                               "quad ff0000ff"}));
  // Under a, halfway into the descent: 220 + 30 twips.
  const std::vector<float>& underline = host.port.drawnFloats.at(0);
  EXPECT_NEAR(underline[0], 2.0f, kPixelError);
  EXPECT_NEAR(underline[1], 12.5f, kPixelError);
  EXPECT_NEAR(underline[2], 13.0f, kPixelError);
  // The host's text set its own colour: the red square after it sends red
  // again although the last colour sent was red.
  const auto& calls = host.port.Calls();
  size_t lastText = 0;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].name == "DrawHostText") lastText = i;
  bool resent = false;
  for (size_t i = lastText; i < calls.size() && calls[i].name != "DrawVertexBuffer"; ++i)
    resent = resent || calls[i].name == "SetColor";
  EXPECT_TRUE(resent);
}

// A field showing "ab" in green in an embedded font whose glyphs are
// squares of 10 and 5 pixels, at the stage's corner.
void FieldRenderTest::LoadSquareFontField(const SwfRect* bounds) {
  SwfFont font;
  font.id = 6;
  font.flags = 0x80 | 0x04;  // layout, wide codes
  font.name = "Square";
  font.codes = {'a', 'b'};
  auto square = [](int32_t size) {
    return std::vector<SwfShapeRecord>{SwfShapeRecord::Move(0, -size), SwfShapeRecord::Styles(-1, 1, -1),
                                       SwfShapeRecord::Line(size, 0), SwfShapeRecord::Line(0, size),
                                       SwfShapeRecord::Line(-size, 0), SwfShapeRecord::Line(0, -size)};
  };
  font.glyphs = {square(1024), square(512)};
  font.ascent = 1024;
  font.advances = {1024, 512};
  SwfEditText def = Def(EditText::kHasFont | EditText::kEmbedFonts, "ab");
  def.fontId = 6;
  def.fontHeight = 200;  // 10 pixels: the glyphs are 10 and 5 pixels wide
  def.r = def.b = 0;
  def.g = 255;
  if (bounds) def.bounds = *bounds;
  SwfWriter w = Dictionary();
  w.DefineFont(font).DefineEditText(def).PlaceObject2(RdAt(1, def.id, 0));
  Load(w.ShowFrame().End().Finish());
}

TEST_F(FieldRenderTest, EmbeddedFontTextIsFilledFromTheFontsOutlines) {
  LoadSquareFontField();
  ASSERT_NE(NodeAt(1)->editText, nullptr);
  Redraw();
  EXPECT_EQ(Drawn(), (std::vector<std::string>{"quad ff00ff00"})) << "one fill, nothing for the host's fonts";
  // a from the text area's corner (2 pixels in), b behind it; both on the
  // baseline at 40 + 200 twips.
  const std::vector<float>& f = host.port.drawnFloats.at(0);
  const size_t stride = f.size() / static_cast<size_t>(host.port.CallsNamed("DrawVertexBuffer").at(0).args[1]);
  ASSERT_GE(stride, 2u);
  const float sub = static_cast<float>(player->Drawer()->Subpixels());
  float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
  for (size_t v = 0; v + 1 < f.size(); v += stride) {
    x0 = std::min(x0, f[v] / sub);
    x1 = std::max(x1, f[v] / sub);
    y0 = std::min(y0, f[v + 1] / sub);
    y1 = std::max(y1, f[v + 1] / sub);
  }
  EXPECT_NEAR(x0, 2.0f, 0.5f);
  EXPECT_NEAR(x1, 17.0f, 0.5f);
  EXPECT_NEAR(y0, 2.0f, 0.5f);
  EXPECT_NEAR(y1, 12.0f, 0.5f);
}

// Scrolled sideways by 5 pixels in a text area 10 wide (pixels 2 to 12),
// "a" starts left of the area and is not drawn; "b" is, 5 pixels right of
// the area's edge: by the frame renderer and by the software painter.
TEST_F(FieldRenderTest, GlyphsScrolledOutOfTheTextAreaAreNotDrawn) {
  const SwfRect narrow{0, 280, 0, 400};
  LoadSquareFontField(&narrow);
  EditText* field = NodeAt(1)->editText;
  ASSERT_NE(field, nullptr);
  field->SetHScroll(100);
  ASSERT_EQ(field->HScroll(), 100);
  Redraw();
  const std::vector<float>& f = host.port.drawnFloats.at(0);
  const size_t stride = f.size() / static_cast<size_t>(host.port.CallsNamed("DrawVertexBuffer").at(0).args[1]);
  ASSERT_GE(stride, 2u);
  const float sub = static_cast<float>(player->Drawer()->Subpixels());
  float x0 = 1e9f, x1 = -1e9f;
  for (size_t v = 0; v + 1 < f.size(); v += stride) {
    x0 = std::min(x0, f[v] / sub);
    x1 = std::max(x1, f[v] / sub);
  }
  EXPECT_NEAR(x0, 7.0f, 0.5f) << "b alone";
  EXPECT_NEAR(x1, 12.0f, 0.5f);

  PixelSurface* surface = PixelSurface::Create(player, ctx, 24, 16);
  ASSERT_NE(surface, nullptr);
  surface->Fill(surface->bounds, 0xFFFFFFFFu);
  const int32_t sub2 = player->Drawer() ? player->Drawer()->Subpixels() : 4;
  {
    SoftwareDrawer drawer(player, surface, false, FixedRect{0, 24, 0, 16}, sub2);
    const FixedMatrix toSub{sub2 * kFixedOne / 20, 0, 0, sub2 * kFixedOne / 20, 0, 0};
    ASSERT_TRUE(drawer.DrawTree(NodeAt(1), toSub, ColorTransform()));
  }
  EXPECT_EQ(surface->GetPixel(3, 11, true), 0xFFFFFFFFu) << "no a left of b";
  EXPECT_EQ(surface->GetPixel(8, 11, true), 0xFF00FF00u) << "b";
  PixelSurface::Destroy(surface);
}

// The software painter (BitmapData's draw) fills the same glyphs on the
// same pixels as the frame renderer above.
TEST_F(FieldRenderTest, TheSoftwarePainterFillsEmbeddedTextOnTheScreensPixels) {
  LoadSquareFontField();
  DisplayNode* node = NodeAt(1);
  ASSERT_NE(node, nullptr);
  PixelSurface* surface = PixelSurface::Create(player, ctx, 24, 16);
  ASSERT_NE(surface, nullptr);
  constexpr uint32_t kWhite = 0xFFFFFFFFu, kGreen = 0xFF00FF00u;
  surface->Fill(surface->bounds, kWhite);
  const int32_t sub = player->Drawer() ? player->Drawer()->Subpixels() : 4;
  const FixedRect clip{0, 24, 0, 16};
  {
    SoftwareDrawer drawer(player, surface, false, clip, sub);
    const FixedMatrix toSub{sub * kFixedOne / 20, 0, 0, sub * kFixedOne / 20, 0, 0};
    ASSERT_TRUE(drawer.DrawTree(node, toSub, ColorTransform()));
  }
  const struct {
    int x, y;
    uint32_t argb;
  } expect[] = {{2, 2, kGreen},  {11, 11, kGreen}, {12, 7, kGreen},  {16, 11, kGreen}, {1, 5, kWhite},
                {12, 6, kWhite}, {17, 11, kWhite}, {11, 12, kWhite}, {5, 1, kWhite},   {20, 8, kWhite}};
  for (const auto& e : expect)
    EXPECT_EQ(surface->GetPixel(e.x, e.y, true), e.argb) << e.x << "," << e.y;
  PixelSurface::Destroy(surface);
}

}  // namespace
}  // namespace plyx
