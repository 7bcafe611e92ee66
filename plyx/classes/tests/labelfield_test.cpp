// A label field as a component framework makes one: created tiny by
// createTextField, given its text, then sized by autoSize, by _width and
// _height from textWidth and textHeight, with an embedded or a device font
// from setTextFormat. Whatever the order, the size the script reads is the
// size the field lays out and draws in, and the whole label is drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyx/classes/text/edittext.h"
#include "plyx/classes/text/textrenderer.h"
#include "plyx/core/display/displaynode.h"
#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using authoring::SwfFont;
using authoring::SwfRect;
using authoring::SwfShapeRecord;
using authoring::SwfWriter;
using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;
using testsupport::New;

constexpr const char* kLabel = "Finished";

// What a field draws: each run's characters and the text area it is
// clipped to.
class RunCanvas final : public TextCanvas {
 public:
  void FillRect(const FixedRect&, uint32_t) override {}
  void DrawLine(int32_t, int32_t, int32_t, int32_t, uint32_t) override {}
  void DrawRun(const TextRun& run) override {
    for (int32_t k = 0; k < run.count; ++k) {
      ++glyphs;
      if (run.x[k] < run.clipLeft || run.x[k] >= run.clipRight) ++clipped;
    }
  }
  int glyphs = 0;
  int clipped = 0;
};

// The level movie defines "LabelFont": each letter of the label a filled
// box 1024 units wide on an em of 1024 (12 pixels at size 12), ascent 800
// and descent 224. Device fonts answer 10 pixels a character.
class LabelFieldTest : public testsupport::EvalFixture {
 protected:
  void SetUp() override {
    EvalFixture::SetUp();
    host.port.Reply("GlyphAdvance", 10);
    host.port.Reply("FontMetrics.ascent", 180);
    host.port.Reply("FontMetrics.descent", 60);
  }
  std::vector<uint8_t> LevelMovie() override {
    SwfFont font;
    font.id = 1;
    font.flags = 0x80;  // layout
    font.name = "LabelFont";
    for (char c : std::string("Fdehins")) {
      font.codes.push_back(static_cast<uint16_t>(c));
      SwfShapeRecord move = SwfShapeRecord::Move(100, -700);
      move.fill0 = 1;
      font.glyphs.push_back({move, SwfShapeRecord::Line(0, 700), SwfShapeRecord::Line(800, 0),
                             SwfShapeRecord::Line(0, -700), SwfShapeRecord::Line(-800, 0)});
      font.advances.push_back(1024);
    }
    font.ascent = 800;
    font.descent = 224;
    SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 1);
    w.DefineFont(font).ShowFrame().End();
    return w.Finish();
  }
  static std::string Text(const std::string& text) { return Lit("\"" + text + "\""); }
  static std::string Num(int n) { return Lit(std::to_string(n)); }
  void Set(const std::string& member, const std::string& value) {
    Run(Get("label") + "push \"" + member + "\"\n" + value + "SetMember\n");
  }
  void Format(const char* font) {
    Run("push \"tf\"\n" + New("TextFormat", {}) + "SetVariable\n");
    Run(Get("tf") + "push \"font\"\n" + Text(font) + "SetMember\n");
    Run(Get("tf") + "push \"size\"\n" + Num(12) + "SetMember\n");
    Run(Method(Get("label"), "setTextFormat", {Get("tf")}) + "Pop\n");
  }
  int Number(const std::string& property) { return std::stoi(Eval(Get("label." + property))); }
  double Pixels(const std::string& property) { return std::stod(Eval(Get("label." + property))); }
  DisplayNode* Node() {
    for (DisplayNode* n = root->Node()->firstChild; n; n = n->next)
      if (n->editText) return n;
    return nullptr;
  }
};

TEST_F(LabelFieldTest, ALabelCreatedTinyIsSizedToItsTextAndDrawnWhole) {
  enum Step { kAutoSize, kEmbedded, kDevice, kDeviceAfterFormat, kSizeFromText };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int textWidth;
  };
  const Case cases[] = {
      {"autoSize, then an embedded font", {kAutoSize, kEmbedded}, 96},
      {"an embedded font, then autoSize", {kEmbedded, kAutoSize}, 96},
      {"autoSize, then a device font", {kAutoSize, kDevice}, 80},
      {"an embedded font, sized from textWidth and textHeight", {kEmbedded, kSizeFromText}, 96},
      {"a device font, sized from textWidth and textHeight", {kDevice, kSizeFromText}, 80},
      {"sized, then autoSize and a font", {kSizeFromText, kAutoSize, kEmbedded}, 96},
      {"autoSize, a format, then device fonts", {kAutoSize, kDeviceAfterFormat}, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Run(Method(Get("_root"), "createTextField", {Text("label"), Num(1), Num(10), Num(10), Num(5), Num(5)}) +
        "Pop\n");
    Set("text", Text(kLabel));
    for (Step step : c.steps) {
      switch (step) {
        case kAutoSize: Set("autoSize", Text("left")); break;
        case kEmbedded: Format("LabelFont"); break;
        case kDevice:
          Set("embedFonts", Lit("false"));
          Format("_sans");
          break;
        case kDeviceAfterFormat:
          Format("_sans");
          Set("embedFonts", Lit("false"));
          break;
        case kSizeFromText:
          Set("_width", Get("label.textWidth") + Num(4) + "Add2\n");
          Set("_height", Get("label.textHeight") + Num(4) + "Add2\n");
          break;
      }
    }
    EXPECT_EQ(Number("textWidth"), c.textWidth);
    const int height = Number("textHeight");
    EXPECT_GT(height, 10);
    const double width = Pixels("_width"), boxHeight = Pixels("_height");
    EXPECT_GE(width, c.textWidth + 4) << "the box fits the text";
    EXPECT_LT(width, c.textWidth + 5);
    EXPECT_GE(boxHeight, height + 4);
    EXPECT_LT(boxHeight, height + 5);
    DisplayNode* node = Node();
    ASSERT_NE(node, nullptr);
    EditText* field = node->editText;
    const FixedRect& b = field->Bounds();
    EXPECT_EQ(b.xmax - b.xmin, static_cast<int32_t>(width * 20 + 0.5)) << "the field lays out in the size the script reads";
    EXPECT_EQ(b.ymax - b.ymin, static_cast<int32_t>(boxHeight * 20 + 0.5));
    RunCanvas canvas;
    field->Draw(canvas, false);
    EXPECT_EQ(canvas.glyphs, 8) << "every letter is drawn";
    EXPECT_EQ(canvas.clipped, 0) << "inside the text area";
    Run(Method(Get("label"), "removeTextField", {}) + "Pop\n");
  }
}

// getTextExtent measures with the movie's font when the format names it
// in its style (12 pixels a letter), with the host's otherwise (10).
TEST_F(LabelFieldTest, TextExtentsMeasureWithTheMoviesFontWhenTheFormatNamesIt) {
  const struct {
    const char* what;
    const char* font;
    bool bold;
    const char* width;
  } cases[] = {
      {"the movie's font", "LabelFont", false, "36"},
      {"a style the movie's font lacks", "LabelFont", true, "30"},
      {"a host font", "_sans", false, "30"},
  };
  for (const auto& c : cases) {
    Run("push \"tf\"\n" + New("TextFormat", {}) + "SetVariable\n");
    Run(Get("tf") + "push \"font\"\n" + Text(c.font) + "SetMember\n");
    Run(Get("tf") + "push \"size\"\n" + Num(12) + "SetMember\n");
    Run(Get("tf") + "push \"bold\"\n" + Lit(c.bold ? "true" : "false") + "SetMember\n");
    const std::string extent = Method(Get("tf"), "getTextExtent", {Text("Fin")});
    EXPECT_EQ(Eval(extent + "push \"width\"\nGetMember\n"), c.width) << c.what;
    EXPECT_EQ(Eval(extent + "push \"textFieldWidth\"\nGetMember\n"), std::to_string(std::stoi(c.width) + 4)) << c.what;
  }
}

}  // namespace
}  // namespace plyx
