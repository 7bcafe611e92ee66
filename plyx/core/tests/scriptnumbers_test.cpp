// Script numbers that reach integers: NaN, the infinities and numbers far
// beyond the 32-bit range must give defined results on every path (the
// sanitizer build traps an out-of-range cast).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/script/conversions.h"
#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using authoring::AssembleText;
using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;
using authoring::SwfEditText;
using authoring::SwfPlace;
using authoring::SwfRect;
using authoring::SwfWriter;

constexpr int32_t kMax = INT32_MAX;

std::vector<uint8_t> Assemble(const std::string& text) {
  std::vector<uint8_t> code;
  std::string error;
  EXPECT_TRUE(AssembleText(text, &code, nullptr, &error)) << error;
  return code;
}

// Pushes a number that the table names: NaN comes from undefined, the
// infinities from a division by zero.
std::string Number(const std::string& n) {
  if (n == "NaN") return "push undefined\n";
  if (n == "Infinity") return "push 1.0\npush 0.0\nDivide\n";
  if (n == "-Infinity") return "push -1.0\npush 0.0\nDivide\n";
  return "push " + n + "\n";
}

// The level movie is the reproducer of a damaged-input report: its first
// frame places a text field "f" whose bounds start at 100 pixels and runs
// startDrag("_root", false, undefined, undefined, undefined, undefined)
// with the constrain flag, then f._width = 1e9.
class ScriptNumberTest : public testsupport::EvalFixture {
 protected:
  std::vector<uint8_t> LevelMovie() override {
    SwfWriter w("UEF", 8, SwfRect{0, 11000, 0, 8000}, 30 << 8, 1);
    SwfEditText field;
    field.id = 1;
    field.bounds = SwfRect{2000, 4000, 2000, 2400};
    w.DefineEditText(field);
    SwfPlace place;
    place.depth = 1;
    place.character = 1;
    place.hasName = true;
    place.name = "f";
    w.PlaceObject2(place);
    w.DoAction(Assemble(
        "push undefined, undefined, undefined, undefined, 1, false, \"_root\"\n"
        "StartDrag\n"
        "push \"f\"\nGetVariable\npush \"_width\"\npush 1e9\nSetMember\n"));
    w.ShowFrame().End();
    return w.Finish();
  }

  DisplayNode* Field() {
    for (DisplayNode* n = root->Node()->firstChild; n; n = n->next)
      if (n->Kind() == kCharEditText) return n;
    return nullptr;
  }
  std::vector<int32_t> Constraint() {
    const FixedRect& r = player->Drag().constraint;
    return {r.xmin, r.xmax, r.ymin, r.ymax};
  }
};

TEST_F(ScriptNumberTest, TheReproducerMovieRunsWithDefinedEdgesAndWidth) {
  player->SetDeviceCapabilities(0x10);  // dragging needs a mouse
  player->Advance(true, false, 0);
  ASSERT_FALSE(player->IsDead());
  EXPECT_EQ(PlayerCore::ObjectOfValue(player->Drag().clip), root->Object());
  EXPECT_EQ(Constraint(), (std::vector<int32_t>{0, 0, 0, 0})) << "undefined edges are 0";
  DisplayNode* field = Field();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->fieldBounds.xmin, 2000);
  EXPECT_EQ(field->fieldBounds.xmax, kMax) << "the width stops at the range, the bound's sum too";
}

// The StartDrag action pops its four edges only for a constrain flag of
// exactly 1; each edge is pixels to twips, NaN 0, held within the range.
TEST_F(ScriptNumberTest, StartDragActionEdgesAndTheConstrainFlag) {
  player->SetDeviceCapabilities(0x10);
  const struct {
    const char* value;
    int32_t twips;
  } edges[] = {
      {"NaN", 0}, {"Infinity", kMax}, {"-Infinity", -kMax}, {"1e9", kMax}, {"-1e9", -kMax}, {"12.5", 250},
  };
  for (const auto& e : edges) {
    // The value as the left edge; top 2, right 3 and bottom 4; flag 1.
    Run(Number(e.value) + "push 2, 3, 4, 1, false, \"_root\"\nStartDrag\n");
    EXPECT_EQ(Constraint(), (std::vector<int32_t>{e.twips, 60, 40, 80})) << e.value;
  }
  const struct {
    const char* flag;
    bool pops;
  } flags[] = {{"1", true}, {"true", true}, {"2", false}, {"0", false}, {"undefined", false}, {"0.5", false}};
  for (const auto& c : flags) {
    // Four text edges above "result" and 7. Popped, they are NaN edges (0)
    // and the SetVariable that follows stores result = 7; left on the
    // stack, it stores e3 = "e4" instead.
    Run("push \"result\", 7, \"e1\", \"e2\", \"e3\", \"e4\", " + std::string(c.flag) +
        ", false, \"_root\"\nStartDrag\nSetVariable\n");
    if (c.pops) {
      EXPECT_EQ(Constraint(), (std::vector<int32_t>{0, 0, 0, 0})) << c.flag;
      EXPECT_EQ(Eval(Get("result")), "7") << c.flag;
    } else {
      EXPECT_EQ(player->Drag().constraint.xmin, PlayerCore::kNoEdge) << c.flag << ": unconstrained";
      EXPECT_EQ(Eval(Get("e3")), "e4") << c.flag << ": the edges stay on the stack";
    }
    Run("push \"result\", undefined\nSetVariable\npush \"e3\", undefined\nSetVariable\n");
  }
}

// Every other path from a script number to an integer, with NaN, the
// infinities and 1e9.
TEST_F(ScriptNumberTest, OutOfRangeNumbersOnEachPath) {
  player->SetDeviceCapabilities(0x10);
  player->Advance(true, false, 0);
  DisplayNode* field = Field();
  ASSERT_NE(field, nullptr);
  const std::vector<std::string> values = {"NaN", "Infinity", "-Infinity", "1e9", "-1e9"};

  // A field's size: NaN and negative sizes are ignored, the rest stops at
  // the range.
  for (const std::string& v : values) {
    const FixedRect before = field->fieldBounds;
    Run(Get("f") + "push \"_height\"\n" + Number(v) + "SetMember\n");
    const int32_t expected = v == "Infinity" || v == "1e9" ? kMax : before.ymax;
    EXPECT_EQ(field->fieldBounds.ymax, expected) << v;
  }

  // _x: a value whose twips exceed the range stores 0; NaN is ignored.
  for (const std::string& v : values) {
    Run(Get("_root") + "push \"_x\"\npush 10\nSetMember\n");
    Run(Get("_root") + "push \"_x\"\n" + Number(v) + "SetMember\n");
    EXPECT_EQ(Eval(Get("_root._x")), v == "NaN" ? "10" : "0") << v;
  }

  // _alpha keeps the low 16 bits of value x 2.56 truncated: 2.56e9 leaves
  // 0x8000; the infinities give 0.
  const struct {
    const char* value;
    const char* alpha;
  } alphas[] = {{"NaN", "50"}, {"Infinity", "0"}, {"-Infinity", "0"}, {"1e9", "-12800"}, {"25", "25"}};
  for (const auto& a : alphas) {
    Run(Get("_root") + "push \"_alpha\"\npush 50\nSetMember\n");
    Run(Get("_root") + "push \"_alpha\"\n" + Number(a.value) + "SetMember\n");
    EXPECT_EQ(Eval(Get("_root._alpha")), a.alpha) << a.value;
  }

  // blendMode takes the low 8 bits of the truncated number: 2^32 + 3 is
  // "multiply"; the infinities give "normal".
  const struct {
    const char* value;
    const char* mode;
  } modes[] = {{"4294967299.0", "multiply"}, {"Infinity", "normal"}, {"-Infinity", "normal"}, {"1e30", "normal"}};
  for (const auto& m : modes) {
    Run(Get("_root") + "push \"blendMode\"\n" + Number(m.value) + "SetMember\n");
    EXPECT_EQ(Eval(Get("_root.blendMode")), m.mode) << m.value;
  }

  // Property numbers out of range name no property.
  for (const std::string& v : values) {
    EXPECT_EQ(Eval("push \"\"\n" + Number(v) + "GetProperty\n"), "undefined") << v;
    Run("push \"\"\n" + Number(v) + "push 5\nSetProperty\n");
  }

  // MovieClip.startDrag: each edge an integer times 20, held to the range.
  Run(Method(Get("_root"), "startDrag", {Lit("false"), Lit("1e9"), Lit("-1e9"), Lit("12"), Lit("undefined")}) +
      "Pop\n");
  EXPECT_EQ(Constraint(), (std::vector<int32_t>{kMax, 240, -kMax, 0}));

  // Color.setTransform: the multiplier is trunc(value x 256 / 100), held to
  // the range, of which the channel keeps 16 bits.
  for (const std::string& v : values) {
    const std::string spec = "push \"ra\"\n" + Number(v) + "push 1\nInitObject\n";
    Run(Method(testsupport::New("Color", {Get("_root")}), "setTransform", {spec}) + "Pop\n");
  }
  EXPECT_EQ(root->Node()->transform.color.channels[1].multiplier, 1)
      << "-2.56e9 stops at -2147483647, whose low 16 bits are 1";

  // Array lengths far beyond the integer range, then NaN, which counts as
  // no elements: unshift leaves one.
  EXPECT_EQ(Eval(testsupport::With("a", testsupport::New("Array", {Lit("1"), Lit("2")}),
                                    Get("a") + "push \"length\"\npush 3e9\nSetMember\n" + Get("a") +
                                        "push \"length\"\npush 2999999999.0\nSetMember\n" + Get("a") +
                                        "push \"length\"\n" + Number("NaN") + "SetMember\n" +
                                        Method(Get("a"), "unshift", {Lit("0")}) + "Pop\n" + Get("a.length"))),
            "1");
}

TEST(ScriptNumberConversions, TruncationHoldsToTheRangeAndNeverGivesTheUnsetMark) {
  const struct {
    double value;
    int32_t truncated;
    int32_t twips;
  } cases[] = {
      {std::nan(""), 0, 0},
      {1.0 / 0.0, kMax, kMax},
      {-1.0 / 0.0, -kMax, -kMax},
      {1e9, 1000000000, kMax},
      {-1e9, -1000000000, -kMax},
      {-2147483648.0, -kMax, -kMax},
      {107374182.35, 107374182, 2147483647},
      {-3.9, -3, -78},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TruncateToInt32(c.value), c.truncated) << c.value;
    EXPECT_EQ(PixelsToTwips(c.value), c.twips) << c.value;
  }
  EXPECT_EQ(SaturateToInt32(int64_t{2000} + kMax), kMax);
  EXPECT_EQ(SaturateToInt32(int64_t{INT32_MIN} - 5), -kMax);
}

}  // namespace
}  // namespace plyx
