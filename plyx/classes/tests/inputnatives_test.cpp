// The Stage, Selection, Key, Mouse and Button natives as scripts reach
// them through the classes of the set-up movie, and ASSetPropFlags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"
#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using InputNativesTest = testsupport::EvalFixture;
using testsupport::Call;
using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;
using testsupport::With;

// Each test builds a short action script as text, runs it through Eval, and compares the string
// the script reads back, often along with the state held by the player or display node. This
// helper writes one assignment by pushing the object, the name and the value in that order before
// the SetMember action, which consumes all three. A read can therefore follow directly in the same
// script. State carries over between the Eval calls of one test, so many expectations depend on
// the steps before them.
std::string SetMember(const std::string& object, const char* name, const std::string& value) {
  return object + "push \"" + name + "\"\n" + value + "SetMember\n";
}

TEST_F(InputNativesTest, StageScaleModeAndAlignment) {
  struct Case {
    const char* scale;
    const char* reads;
    uint32_t stored;
  };
  // Names match in any letter case and read back in one fixed spelling. The fourth row follows
  // noBorder, so reading 0 shows that an unknown name resets the mode instead of keeping 1. The
  // trailing space in the last row makes that name unknown too.
  for (const Case& c : {Case{"\"NOSCALE\"", "noScale", 3}, Case{"\"exactfit\"", "exactFit", 2},
                        Case{"\"noBorder\"", "noBorder", 1}, Case{"\"stretch\"", "showAll", 0},
                        Case{"\"noScale \"", "showAll", 0}}) {
    EXPECT_EQ(Eval(SetMember(Get("Stage"), "scaleMode", Lit(c.scale)) + Get("Stage.scaleMode")), c.reads) << c.scale;
    EXPECT_EQ(player->StageMode() & 0x0F, c.stored) << c.scale;
  }
  EXPECT_EQ(Eval(SetMember(Get("Stage"), "align", Lit("\"tr\"")) + Get("Stage.align")), "TR");
  EXPECT_EQ(player->StageMode() & 0xF0, 0x60u);
  // Letters are accepted in any case, unknown ones are skipped, and the result has a fixed order:
  // "bLx" drops the x and reads LB, not BL.
  EXPECT_EQ(Eval(SetMember(Get("Stage"), "align", Lit("\"bLx\"")) + Get("Stage.align")), "LB");
  EXPECT_EQ(Eval(SetMember(Get("Stage"), "align", Lit("\"x\"")) + Get("Stage.align")), "");
  EXPECT_EQ(player->StageMode() & 0xF0, 0u) << "x clears the alignment";
  EXPECT_EQ(player->StageMode() & 0x0F, 0u) << "the scale mode is kept apart";
  EXPECT_EQ(Eval(SetMember(Get("Stage"), "width", Lit("5")) + Get("Stage.width")),
            std::to_string(player->LastStageWidth()))
      << "width is read-only";
}

TEST_F(InputNativesTest, SelectionKeyAndMouse) {
  for (const char* m : {"getBeginIndex", "getEndIndex", "getCaretIndex"})
    EXPECT_EQ(Eval(Method(Get("Selection"), m, {})), "-1") << m;
  EXPECT_EQ(Eval(Method(Get("Selection"), "getFocus", {})), "null");
  // A key held down, then another: only the most recent one is held.
  InputState& input = player->Input();
  input.KeyDown(65, "a");
  EXPECT_EQ(Eval(Method(Get("Key"), "isDown", {Lit("65")})), "true");
  EXPECT_EQ(Eval(Method(Get("Key"), "getCode", {})), "a") << "a key with typed text answers the text";
  // With no text given for this key, getCode below falls back to the key code, 16.
  input.KeyDown(16, nullptr);
  EXPECT_EQ(Eval(Method(Get("Key"), "isDown", {Lit("65")})), "false") << "went down before another key";
  EXPECT_EQ(Eval(Method(Get("Key"), "isDown", {Lit("16")})), "true");
  EXPECT_EQ(Eval(Method(Get("Key"), "getCode", {})), "16");
  input.KeyUp(16);
  EXPECT_EQ(Eval(Method(Get("Key"), "isDown", {Lit("16")})), "false");
  EXPECT_EQ(Eval(Method(Get("Key"), "isToggled", {Lit("20")})), "false");
  // Mouse positions: pointers 0 to 3 given as integers.
  input.PointerMoved(1, 30, 40);
  struct Case {
    std::string arg;
    const char* expected;
  };
  // Pointer 2 is in range but never moved, so it reads the origin. 4 is out of range, 1.5 is not
  // whole and the string "1" is not converted, so each gives undefined, and so does toString
  // called on that result.
  for (const Case& c : {Case{Lit("1"), "(x=30, y=40)"}, Case{Lit("2"), "(x=0, y=0)"}, Case{Lit("4"), "undefined"},
                        Case{Lit("1.5"), "undefined"}, Case{Lit("\"1\""), "undefined"}}) {
    EXPECT_EQ(Eval(Method(Method(Get("Mouse"), "getPosition", {c.arg}), "toString", {})), c.expected) << c.arg;
  }
}

TEST_F(InputNativesTest, PropFlagsWithoutFlagsEmptiesAnArray) {
  EXPECT_EQ(Eval(With("a", Lit("3") + Lit("2") + Lit("1") + Lit("3") + "InitArray\n",
                      Call(Get("ASSetPropFlags") + "Pop\n" + Get("_global"), "ASSetPropFlags",
                           {Get("a"), Lit("null"), Lit("0")}) +
                          Get("a.length"))),
            "0");
  // Flags on named members only: a read-only member keeps its value.
  EXPECT_EQ(Eval(With("o", Lit("\"k\"") + Lit("1") + Lit("\"j\"") + Lit("2") + Lit("2") + "InitObject\n",
                      Call(Get("_global"), "ASSetPropFlags", {Get("o"), Lit("\"k\""), Lit("4")}) +
                          SetMember(Get("o"), "k", Lit("5")) + SetMember(Get("o"), "j", Lit("6")) + Get("o.k") +
                          Get("o.j") + "Add2\n")),
            "7");
}

TEST_F(InputNativesTest, ButtonDepthCountsFromTheTimelineBase) {
  // A DefineButton2 with one up-state record, placed by the timeline at
  // depth 1.
  authoring::SwfWriter w("UEF", 8, authoring::SwfRect{}, 30 << 8, 1);
  w.Tag(34, {9, 0, 0, 0, 0, 0x01, 9, 0, 1, 0, 0x00, 0x00, 0});
  authoring::SwfPlace place;
  place.depth = 1;
  place.character = 9;
  place.hasName = true;
  place.name = "b";
  w.PlaceObject2(place).ShowFrame().End();
  SpriteInstance* level = LoadLevel0(w.Finish());
  ASSERT_NE(level, nullptr);
  // Later uses of root must refer to the loaded level, where the button was placed.
  root = level;
  DisplayNode* node = player->GetStage().FindChild(root->Node(), 1);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->Kind(), kCharButton);
  ASSERT_NE(node->sprite, nullptr);
  testsupport::HeldValue b;
  b.SetObject(node->sprite->Object());
  // Gives scripts the name b for the button's object, which the Get("b") calls below rely on.
  root->Object()->SetMember("b", b, false, 0, false);
  // Button objects of the timeline take their prototype with the button
  // dispatch; the method is called on one directly.
  EXPECT_EQ(Eval(Method(Get("Button.prototype.getDepth"), "call", {Get("b")})), "1");
  EXPECT_EQ(Eval(Method(Get("Button.prototype"), "getDepth", {})), "undefined") << "not a button";

  // tabIndex: a number stored in the node, null or undefined unset it.
  Eval(SetMember(Get("b"), "__proto__", Get("Button.prototype")));
  EXPECT_EQ(Eval(Get("b.tabIndex")), "undefined");
  // The fraction is dropped, so 4.7 is stored and read as 4.
  EXPECT_EQ(Eval(SetMember(Get("b"), "tabIndex", Lit("4.7")) + Get("b.tabIndex")), "4");
  EXPECT_EQ(node->tabIndex, 4);
  EXPECT_EQ(Eval(SetMember(Get("b"), "tabIndex", Lit("null")) + Get("b.tabIndex")), "undefined");
  // -1 is the node's unset value, which scripts see as undefined.
  EXPECT_EQ(node->tabIndex, -1);

  // Selection focus: paths name buttons; null clears; other texts and
  // argument counts are refused.
  struct Case {
    std::vector<std::string> args;
    const char* result;
    const char* focus;
  };
  // The rows run in order and share the focus. Row two clears it, so the refusals in rows three
  // and four still read null. Row five sets it again so that the last row can show a refused call
  // leaving an existing focus in place.
  const Case cases[] = {{{Get("b")}, "true", "_level0.b"},
                        {{Lit("null")}, "true", "null"},
                        {{Lit("\"nothing\"")}, "false", "null"},
                        {{Get("b"), Lit("1")}, "false", "null"},
                        {{Get("b")}, "true", "_level0.b"},
                        {{}, "false", "_level0.b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string() : c.args[0] + std::to_string(c.args.size()));
    EXPECT_EQ(Eval(Method(Get("Selection"), "setFocus", c.args)), c.result);
    EXPECT_EQ(Eval(Method(Get("Selection"), "getFocus", {})), c.focus);
  }
  // The final setFocus call was refused, so the node focused in row five is still current.
  EXPECT_EQ(player->Input().states[0].current, node);
}

}  // namespace
}  // namespace plyx
