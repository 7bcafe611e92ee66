// getTextExtent measures in a field of the calling clip: with the fonts of
// that clip's own movie, and with a movie's font only when it has glyphs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyx/core/movie/spriteinstance.h"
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

// Level 0 names "Shared" by a font definition without glyphs (a device
// font); level 1 defines "Shared" with a glyph for each letter of "Fin",
// 12 pixels wide at size 12. Device fonts answer 10 pixels a character.
class TextExtentTest : public testsupport::EvalFixture {
 protected:
  void SetUp() override {
    EvalFixture::SetUp();
    host.port.Reply("GlyphAdvance", 10);
    host.port.Reply("FontMetrics.ascent", 180);
    host.port.Reply("FontMetrics.descent", 60);
    SwfFont font;
    font.id = 1;
    font.flags = 0x80;  // layout
    font.name = "Shared";
    for (char c : std::string("Fin")) {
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
    level1Movie = w.Finish();
    level1 = SpriteInstance::Create(player, 1);
    ASSERT_NE(level1, nullptr);
    ASSERT_TRUE(level1->LoadFromMemory(level1Movie.data(), level1Movie.size(), SpriteInstance::kBorrow));
    player->AddLevelRoot(level1);
    level1->GotoFrame(0, false);
    ASSERT_NE(level1->Node(), nullptr);
  }
  std::vector<uint8_t> LevelMovie() override {
    SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 1);
    w.DefineFont2(1, 0, "Shared", 0).ShowFrame().End();
    return w.Finish();
  }
  static std::string Text(const std::string& text) { return Lit("\"" + text + "\""); }
  // Runs the code on a level's timeline.
  void RunOn(SpriteInstance* clip, const std::string& text) {
    std::vector<uint8_t> code;
    std::string error;
    ASSERT_TRUE(authoring::AssembleText(text, &code, nullptr, &error)) << error;
    blocks.push_back(code);
    ASSERT_TRUE(player->QueueActions(clip, blocks.back().data(), static_cast<int32_t>(code.size())));
    ASSERT_TRUE(player->ExecuteActions(false));
  }
  std::string EvalOn(SpriteInstance* clip, const std::string& expression) {
    RunOn(clip, "push \"result\"\n" + expression + "SetVariable\n");
    testsupport::HeldValue v;
    if (!player->GetMemberByName(clip->Object(), "result", &v)) return "<none>";
    char* t = player->ValueToString(v);
    std::string s = t ? t : "?";
    if (t) PlyxMem::FreeEntry(t);
    return s;
  }
  // "extent = format(Shared, 12).getTextExtent(text)" on the clip.
  void Measure(SpriteInstance* clip, const std::string& text) {
    RunOn(clip, "push \"tf\"\n" + New("TextFormat", {Text("Shared"), Lit("12")}) + "SetVariable\n");
    RunOn(clip, "push \"extent\"\n" + Method(Get("tf"), "getTextExtent", {Text(text)}) + "SetVariable\n");
  }

  std::vector<uint8_t> level1Movie;
  SpriteInstance* level1 = nullptr;
};

TEST_F(TextExtentTest, MeasuresWithTheCallingMoviesFontOnlyWhenItHasGlyphs) {
  const struct {
    const char* what;
    bool onLevel1;
    const char* width;
    const char* ascent;
  } cases[] = {
      // 3 x 12 pixels; 800 of 1024 at 12 pixels is 9, plus the half pixel
      // an embedded field adds.
      {"level 1 measures with its own outlined font", true, "36", "9"},
      // The glyph-less definition names a device font: 3 x 10 pixels, the
      // host's ascent of 180 twips.
      {"level 0's font without glyphs is a device font", false, "30", "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SpriteInstance* clip = c.onLevel1 ? level1 : root;
    Measure(clip, "Fin");
    EXPECT_EQ(EvalOn(clip, Get("extent.width")), c.width);
    EXPECT_EQ(EvalOn(clip, Get("extent.textFieldWidth")), std::to_string(std::stoi(c.width) + 4));
    EXPECT_EQ(EvalOn(clip, Get("extent.ascent")), c.ascent);
    EXPECT_NE(EvalOn(clip, Get("extent.height")), "0");
  }
}

// The field stands in the calling clip at the measuring depth, replacing
// what was there, and is gone once the answer is in.
TEST_F(TextExtentTest, TheMeasuringFieldReplacesWhatStandsAtItsDepthAndLeaves) {
  constexpr int kScriptDepth = 0x104000 - 0x4000;
  RunOn(level1, Method(Get("this"), "createEmptyMovieClip", {Text("blocker"), Lit(std::to_string(kScriptDepth))}) +
                    "Pop\n");
  ASSERT_EQ(EvalOn(level1, Get("blocker") + "TypeOf\n"), "movieclip");
  RunOn(root, Method(Get("this"), "createEmptyMovieClip", {Text("keep"), Lit(std::to_string(kScriptDepth))}) +
                  "Pop\n");
  Measure(level1, "Fin");
  EXPECT_EQ(EvalOn(level1, Get("extent.width")), "36");
  EXPECT_EQ(EvalOn(level1, Method(Get("this"), "getInstanceAtDepth", {Lit(std::to_string(kScriptDepth))}) +
                               "TypeOf\n"),
            "undefined")
      << "the clip at the depth was replaced, and the field removed";
  EXPECT_EQ(EvalOn(level1, Get("tempMetrics") + "TypeOf\n"), "undefined");
  EXPECT_EQ(EvalOn(root, Get("keep") + "TypeOf\n"), "movieclip") << "another level's clip at that depth stays";
}

}  // namespace
}  // namespace plyx
