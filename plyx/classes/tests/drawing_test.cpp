// The drawing natives on a clip: the commands they append (fills off and
// on, line widths and their bounds, gradient stops and their limits), an
// open fill closed by the renderer with one more line kept in the list,
// and empty clips made by script.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "plyx/classes/natives/drawnatives.h"
#include "plyx/classes/shapes/drawinglist.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptobject.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using testsupport::HeldValue;
using authoring::SwfRect;
using authoring::SwfWriter;

// An argument list built from numbers, strings, undefined and arrays of
// numbers.
struct DrawArg {
  enum Kind { kNumber, kString, kUndefined, kArray, kObject } kind = kUndefined;
  double number = 0;
  // The string of a kString argument. For kObject a non-empty text becomes the matrixType member,
  // since members holds numbers and no strings.
  std::string text;
  std::vector<double> items;
  std::vector<std::pair<std::string, double>> members;
};
DrawArg N(double v) { return DrawArg{DrawArg::kNumber, v, {}, {}, {}}; }
DrawArg S(const char* t) { return DrawArg{DrawArg::kString, 0, t, {}, {}}; }
DrawArg U() { return DrawArg{}; }
DrawArg Arr(std::vector<double> v) { return DrawArg{DrawArg::kArray, 0, {}, std::move(v), {}}; }
DrawArg Obj(std::vector<std::pair<std::string, double>> m) { return DrawArg{DrawArg::kObject, 0, {}, {}, std::move(m)}; }

// Calls the drawing natives directly by method index, without scripts, on the root clip of an
// empty one-frame movie, and then reads the command list they leave behind.
class DrawingTest : public testsupport::PlayerFixture {
 protected:
  void SetUp() override {
    host.context.host = &frameHost;
    testsupport::PlayerFixture::SetUp();
    SwfWriter w("UEF", 8, SwfRect{0, 20000, 0, 20000}, 30 << 8, 1);
    w.ShowFrame().End();
    root = LoadLevel0(w.Finish());
    ASSERT_NE(root, nullptr);
  }
  // Calls method index of group 901 on the clip; the result is kept.
  void Call(uint32_t index, const std::vector<DrawArg>& in, SpriteInstance* on = nullptr) {
    // Sized once and not grown afterwards, because the native gets a raw pointer to the elements;
    // they keep the arguments until the call has returned.
    std::vector<HeldValue> args(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      const DrawArg& a = in[i];
      if (a.kind == DrawArg::kNumber) args[i].SetNumber(ctx, a.number);
      if (a.kind == DrawArg::kString) args[i].SetChars(ctx, a.text.c_str());
      if (a.kind == DrawArg::kArray) {
        ASSERT_TRUE(player->SetNewArray(&args[i]));
        for (size_t k = 0; k < a.items.size(); ++k) {
          HeldValue v;
          v.SetNumber(ctx, a.items[k]);
          args[i].GetObject()->SetElement(static_cast<int32_t>(k), v, false);
        }
      }
      if (a.kind == DrawArg::kObject) {
        ASSERT_TRUE(player->SetNewObject(&args[i], false));
        for (const auto& m : a.members) args[i].GetObject()->SetMemberNumber(m.first.c_str(), m.second, false, 0);
        if (!a.text.empty()) args[i].GetObject()->SetMemberString("matrixType", a.text.c_str(), false);
      }
    }
    // Keeps an earlier result from passing for this one when the native sets none.
    result.Clear();
    NativeCall call;
    call.player = player;
    call.self = (on ? on : root)->Object();
    call.args = args.empty() ? nullptr : args.data();
    call.argCount = static_cast<int32_t>(args.size());
    call.result = &result;
    // The index chooses the method. As used here, 0 makes an empty clip, 1 begins a solid fill, 2
    // a gradient fill, 3 moves, 4 draws a line, 5 a curve, 6 sets the line style, 7 ends the fill
    // and 8 clears.
    MovieClipDrawNatives(call, index);
  }
  // Passing false asks for the list without making one, so the result is null until the clip has
  // been drawn on.
  DrawingList* List() { return root->Drawing(false); }
  const DrawCommand& Last() { return List()->At(List()->Count() - 1); }
  std::vector<int32_t> Words(const DrawCommand& c) { return {c.kind, c.a, c.b, c.c, c.d}; }
  DrawArg Box() {
    DrawArg box = Obj({{"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}, {"r", 0}});
    box.text = "box";
    return box;
  }

  testsupport::FrameHost frameHost;
  SpriteInstance* root = nullptr;
  HeldValue result;
};

TEST_F(DrawingTest, CommandsFillsAndLineStyles) {
  Call(1, {});
  ASSERT_NE(List(), nullptr) << "the first call makes the list";
  EXPECT_EQ(Words(Last()), (std::vector<int32_t>{DrawCommand::kSolidFill, 1, 0xFFFFFF, 100, 0})) << "fill off";
  // The fill is preceded by a reserved slot in which the renderer can later write the line that
  // closes an outline.
  EXPECT_EQ(Words(List()->At(List()->Count() - 2)), (std::vector<int32_t>{DrawCommand::kCloseSlot, 0, 0, 0, 0}));
  Call(1, {N(0xFF0000)});
  EXPECT_EQ(Words(Last()), (std::vector<int32_t>{DrawCommand::kSolidFill, 0, 0xFF0000, 100, 0}));
  Call(1, {N(0x00FF00), N(250)});
  EXPECT_EQ(Last().c, 100) << "alpha is clamped";
  Call(1, {U(), N(50)});
  EXPECT_EQ(Last().a, 1) << "an undefined colour turns the fill off";

  struct Case {
    std::vector<DrawArg> args;
    std::vector<int32_t> words;
  };
  // The words are width in twips, colour, alpha and an off flag, set here when no arguments are
  // given. Widths are cut to whole pixels and held to 0..255 before scaling: 300 gives 255 * 20 =
  // 5100 and 2.9 gives 2 * 20 = 40.
  for (const Case& c : {Case{{}, {DrawCommand::kLineStyle, 20, 0, 100, 1}},
                        Case{{N(300)}, {DrawCommand::kLineStyle, 5100, 0, 100, 0}},
                        Case{{N(2.9), N(0xABCDEF), N(-5)}, {DrawCommand::kLineStyle, 40, 0xABCDEF, 0, 0}},
                        Case{{N(-3)}, {DrawCommand::kLineStyle, 0, 0, 100, 0}}}) {
    Call(6, c.args);
    EXPECT_EQ(Words(Last()), c.words);
  }
  EXPECT_TRUE(FixedRect::IsEmpty(&List()->Bounds())) << "no segment yet";

  const uint32_t before = List()->Count();
  Call(9, {N(1), N(2)});
  Call(10, {N(1), N(2)});
  Call(3, {N(1)});
  Call(5, {N(1), N(2), N(3)});
  EXPECT_EQ(List()->Count(), before) << "methods 9 and 10, and too few coordinates, append nothing";

  Call(8, {});
  EXPECT_EQ(List()->Count(), 0u) << "clear empties the list";
  EXPECT_EQ(List()->LineWidth(), 0);
}

TEST_F(DrawingTest, BoundsFollowTheLineWidthAndStandForTheClip) {
  Call(3, {N(0), N(0)});
  EXPECT_TRUE(FixedRect::IsEmpty(&List()->Bounds())) << "a move alone has no bounds";
  Call(6, {N(2)});
  Call(4, {N(10), N(0)});
  // The line runs from x 0 to 200 twips at y 0; the full width of 40, not half of it, is added on
  // each side.
  const FixedRect b = List()->Bounds();
  EXPECT_EQ((std::vector<int32_t>{b.xmin, b.xmax, b.ymin, b.ymax}), (std::vector<int32_t>{-40, 240, -40, 40}));
  Call(5, {N(20), N(-10), N(10), N(5)});
  EXPECT_EQ(List()->Bounds().ymin, -200 - 40) << "a curve's control point counts";
  FixedRect content;
  root->Node()->ContentBounds(&content);
  EXPECT_TRUE(FixedRect::Equals(content, List()->Bounds())) << "the drawing is the clip's own content";
}

// Coordinates are pixels times 20, NaN 0, held to +-2147483647: never the
// 0x80000000 that marks empty bounds, and the line width around them does
// not overflow.
TEST_F(DrawingTest, CoordinatesBeyondTheRangeStopAtItsEnds) {
  constexpr int32_t kMax = INT32_MAX;
  Call(6, {N(2)});
  // 1e9 pixels would be 2e10 twips, far beyond int32_t, so the value stops at the end of the
  // range.
  Call(3, {N(std::nan("")), N(1e9)});
  EXPECT_EQ(Words(Last()), (std::vector<int32_t>{DrawCommand::kMoveTo, 0, kMax, 0, 0}));
  Call(4, {N(-1.0 / 0.0), N(1.0 / 0.0)});
  // The 1 after the coordinates marks a line drawn by script; a closing line added by the renderer
  // has 0 there.
  EXPECT_EQ(Words(Last()), (std::vector<int32_t>{DrawCommand::kLineTo, -kMax, kMax, 1, 0}));
  Call(5, {N(-1e9), N(std::nan("")), N(1e9), N(-1.0 / 0.0)});
  EXPECT_EQ(Words(Last()), (std::vector<int32_t>{DrawCommand::kCurveTo, -kMax, 0, kMax, -kMax}));
  const FixedRect b = List()->Bounds();
  EXPECT_FALSE(FixedRect::IsEmpty(&b));
  // If adding the line width to an end of the range wrapped around, these signs would flip.
  EXPECT_LT(b.xmin, 0);
  EXPECT_GT(b.xmax, 0);
  // Filled and stroked, such a drawing is drawn without an overflow.
  Call(1, {N(0xFF0000)});
  Call(4, {N(1e9), N(-1e9)});
  Call(4, {N(0), N(0)});
  EXPECT_TRUE(player->Render());
}

TEST_F(DrawingTest, GradientStopsAreCheckedAndCapped) {
  Call(2, {S("linear"), Arr({0xFF0000, 0x0000FF}), Arr({100, 50}), Arr({0, 255}), Box()});
  ASSERT_NE(List(), nullptr);
  ASSERT_EQ(Last().kind, DrawCommand::kGradientFill);
  const auto* g = static_cast<const DrawGradient*>(Last().payload);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->count, 2);
  EXPECT_EQ((std::vector<int>{g->colors[0][0], g->colors[0][1], g->colors[0][2], g->colors[0][3]}),
            (std::vector<int>{0xFF, 0, 0, 255}));
  EXPECT_EQ(g->colors[1][3], 127) << "alpha 50 is 50 * 255 / 100";
  EXPECT_EQ(Last().c, 1) << "linear";
  const auto* m = static_cast<const FixedMatrix*>(Last().matrix);
  // The gradient square is 32768 units wide, so 2000 twips give 2000 * 65536 / 32768 = 4000. The
  // offset is the middle of the box, 50 pixels or 1000 twips.
  EXPECT_EQ(m->a, 4000) << "w 100 * 20 / 32768 in 16.16";
  EXPECT_EQ(m->tx, 1000);

  const uint32_t count = List()->Count();
  // In turn: a ratio above 255, one below 0, an unknown type, fewer alphas than colours, a matrix
  // object with just a and b, and no matrix at all. Each must be refused before anything is
  // appended, a close slot included.
  for (const std::vector<DrawArg>& bad :
       {std::vector<DrawArg>{S("linear"), Arr({1, 2}), Arr({100, 100}), Arr({0, 256}), Box()},
        std::vector<DrawArg>{S("radial"), Arr({1, 2}), Arr({100, 100}), Arr({-1, 255}), Box()},
        std::vector<DrawArg>{S("conic"), Arr({1}), Arr({100}), Arr({0}), Box()},
        std::vector<DrawArg>{S("linear"), Arr({1, 2}), Arr({100}), Arr({0, 255}), Box()},
        std::vector<DrawArg>{S("linear"), Arr({1}), Arr({100}), Arr({0}), Obj({{"a", 1}, {"b", 0}})},
        std::vector<DrawArg>{S("linear"), Arr({1}), Arr({100}), Arr({0})}}) {
    Call(2, bad);
    EXPECT_EQ(List()->Count(), count) << "nothing appended";
  }
  // The values 0 to 8 are valid as colours, alphas and ratios alike, so the count alone is at
  // issue.
  std::vector<double> nine{0, 1, 2, 3, 4, 5, 6, 7, 8};
  Call(2, {S("radial"), Arr(nine), Arr(nine), Arr(nine), Box()});
  ASSERT_EQ(Last().kind, DrawCommand::kGradientFill);
  EXPECT_EQ(static_cast<const DrawGradient*>(Last().payload)->count, 8) << "only the first 8 stops";
  EXPECT_EQ(Last().c, 0) << "radial";
  Call(2, {});
  EXPECT_EQ(Words(Last()), (std::vector<int32_t>{DrawCommand::kGradientFill, 1, 0, 1, 0})) << "fill off";
}

TEST_F(DrawingTest, AnOpenFillIsClosedWhenDrawnAndTheLineIsKept) {
  Call(1, {N(0xFF0000)});
  Call(3, {N(0), N(0)});
  Call(4, {N(100), N(0)});
  Call(4, {N(0), N(100)});
  // The outline is left open on purpose: two sides and no end of the fill. Rendering has to append
  // the third side itself, since no slot follows the path.
  const uint32_t count = List()->Count();
  ASSERT_TRUE(player->Render());
  ASSERT_EQ(List()->Count(), count + 1) << "one more line in the list";
  EXPECT_EQ(Words(Last()), (std::vector<int32_t>{DrawCommand::kLineTo, 0, 0, 0, 0})) << "back to the start, no advance";
  const auto draws = host.port.CallsNamed("DrawVertexBuffer");
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_GE(draws[0].args[1], 3) << "at least one triangle";
  const auto colours = host.port.CallsNamed("SetColor");
  ASSERT_FALSE(colours.empty());
  EXPECT_EQ(colours.back().args, (std::vector<int64_t>{0xFF, 0, 0, 0xFF}));
  EXPECT_TRUE(host.port.LiveVertexBuffers().empty()) << "a drawing's meshes live for one frame";
  ASSERT_TRUE(player->Render());
  EXPECT_EQ(List()->Count(), count + 1) << "closed once";

  // A second subpath after a move: the first is closed in the slot before
  // the move.
  Call(8, {});
  Call(1, {N(0x0000FF)});
  Call(3, {N(0), N(0)});
  Call(4, {N(100), N(0)});
  Call(4, {N(0), N(100)});
  // This move ends the first triangle, so a slot goes in before it; method 7 leaves another for
  // the second.
  Call(3, {N(200), N(0)});
  Call(4, {N(300), N(0)});
  Call(4, {N(200), N(100)});
  Call(7, {});
  // Drops the draws of the two earlier frames, so the count below covers one render.
  host.port.ClearCalls();
  const uint32_t before = List()->Count();
  ASSERT_TRUE(player->Render());
  // Slots are overwritten in place, so the count stays while their kind turns into kLineTo.
  EXPECT_EQ(List()->Count(), before) << "the close slots took the closing lines";
  int closing = 0;
  for (uint32_t i = 0; i < List()->Count(); ++i) closing += List()->At(i).kind == DrawCommand::kLineTo && List()->At(i).c == 0;
  EXPECT_EQ(closing, 2);
  EXPECT_EQ(host.port.CallsNamed("DrawVertexBuffer").size(), 1u) << "both triangles in one fill";
}

TEST_F(DrawingTest, EmptyClipsAreMadeAtScriptDepths) {
  Call(0, {S("pad"), N(5)});
  ScriptObject* made = PlayerCore::ObjectOfValue(result);
  ASSERT_NE(made, nullptr);
  // The display list keeps script depths shifted by kScriptDepthBase, so the script's depth 5 is
  // looked up with that added.
  DisplayNode* node = player->GetStage().FindChild(root->Node(), 5 + kScriptDepthBase);
  ASSERT_NE(node, nullptr);
  ASSERT_NE(node->sprite, nullptr);
  EXPECT_EQ(made, node->sprite->Object());
  EXPECT_EQ(node->character->id, kEmptyClipCharacterId);
  // Draws on the new clip instead of root; the list has to belong to that clip, and root's stays
  // null.
  Call(1, {N(0x00FF00)}, node->sprite);
  Call(4, {N(10), N(10)}, node->sprite);
  EXPECT_NE(node->sprite->Drawing(false), nullptr) << "the new clip is drawn on";
  EXPECT_EQ(root->Drawing(false), nullptr);

  Call(0, {S("again"), N(5)});
  DisplayNode* replaced = player->GetStage().FindChild(root->Node(), 5 + kScriptDepthBase);
  ASSERT_NE(replaced, nullptr);
  // node is just compared as an address here; it must not be dereferenced once its clip has been
  // replaced.
  EXPECT_NE(replaced, node) << "a clip at the same depth is replaced";
  result.Clear();
  Call(0, {N(3), N(6)});
  EXPECT_TRUE(result.IsUndefined()) << "the name must be a string";
}

}  // namespace
}  // namespace plyx
