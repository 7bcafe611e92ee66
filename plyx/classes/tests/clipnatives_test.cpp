/*
 * Tests the script methods of clips and sounds by running small stack programs against a level
 * movie built in memory. The fixture's helpers join code fragments: Let stores a result in a
 * script variable, Do calls a method and drops the result, and Expect evaluates code and compares
 * its text. Script state lasts through a test, so later checks build on clips, variables and
 * depths left by earlier lines. Where script cannot see the effect, the tests look at the recorded
 * host calls or at the player's drag state and current sound.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;
using authoring::SwfPlace;
using authoring::SwfRect;
using authoring::SwfWriter;

// A level movie with a three-frame clip "t" placed by the timeline at
// depth 1. Every clip (the root, timeline, attached, created and
// duplicated ones) is a MovieClip by itself: the tests call the class's
// methods on them directly.
class ClipNativesTest : public testsupport::EvalFixture {
 protected:
  // Ids tie the tags together: sprites 2 and 3, sound 4 and host sounds 5 and 6 are defined before
  // the exports that name them. The 8 passed to the writer is the version that getSWFVersion must
  // return, and 30 << 8 is the frame rate in 8.8 fixed point.
  std::vector<uint8_t> LevelMovie() override {
    SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 1);
    // A label belongs to the frame that the next ShowFrame closes, so "two" names frame 2 of the
    // three. Sprite 3 has a single frame, which lets a test tell by _totalframes which of the two
    // was attached.
    w.DefineSprite(2, 3, SwfWriter::Tags().ShowFrame().FrameLabel("two").ShowFrame().ShowFrame().End().Bytes());
    w.DefineSprite(3, 1, SwfWriter::Tags().ShowFrame().End().Bytes());
    // The first name wins; an undefined id exports nothing; a count beyond
    // the body keeps the pairs read.
    w.ExportAssets({{3, "Sym"}, {2, "sym"}, {99, "nothing"}});
    w.ExportAssets({{2, "timeline"}}, 4);
    w.DefineSound(4).ExportAssets({{4, "snd"}});
    // Host sounds (made by the host on first play here: it answers 0 at
    // load).
    w.Tag(248, {5, 0, 'a', 'b'}).Tag(248, {6, 0, 'c'}).ExportAssets({{5, "hsnd"}, {6, "bad"}});
    SwfPlace place;
    place.depth = 1;
    place.character = 2;
    place.hasName = true;
    place.name = "t";
    w.PlaceObject2(place).ShowFrame().End();
    return w.Finish();
  }
  // The name is pushed before the code runs because SetVariable takes the value from the top of
  // the stack and the name from below it. The code must therefore leave exactly one value.
  void Let(const std::string& name, const std::string& code) { Run("push \"" + name + "\"\n" + code + "SetVariable\n"); }
  // Pop discards the value that the method call leaves, so calls made for their effect do not pile
  // up on the stack.
  void Do(const std::string& object, const std::string& method, const std::vector<std::string>& args) {
    Run(Method(Get(object), method, args) + "Pop\n");
  }
  // A new empty clip of the root.
  void Make(const std::string& name, int depth) {
    Do("_root", "createEmptyMovieClip", {Lit("\"" + name + "\""), Lit(std::to_string(depth))});
  }
  // Takes code that leaves a clip, not a clip's name, so the result of a call such as
  // getInstanceAtDepth can be identified by its _name.
  static std::string Name(const std::string& clip) { return clip + "push \"_name\"\nGetMember\n"; }
  struct Case {
    const char* what;
    std::string code;
    const char* expected;
  };
  // The code strings are built up front but run one at a time here, in list order, against the
  // same player. A case with a side effect, such as an attachMovie that succeeds, is seen by the
  // cases after it. A failed case does not stop the rest.
  void Expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.what;
  }
};

// Script depths are timeline depths shifted down by 16384: timeline depth 1 reads as 1 - 16384 =
// -16383. Clips made by script use the depth they were given.
TEST_F(ClipNativesTest, DepthsAreScriptDepths) {
  Make("a", 0);
  Expect({
      {"attached at 0", Method(Get("a"), "getDepth", {}), "0"},
      {"timeline depth 1", Method(Get("t"), "getDepth", {}), "-16383"},
      {"no children", Method(Get("a"), "getNextHighestDepth", {}), "0"},
      {"timeline children only", Method(Get("t"), "getNextHighestDepth", {}), "0"},
  });
  // The root now holds t at -16383, a at 0 and b at 5, so the next free depth above all of them is
  // 5 + 1 = 6.
  Make("b", 5);
  Expect({
      {"children at 0 and 5", Method(Get("_root"), "getNextHighestDepth", {}), "6"},
      {"instance at a script depth", Name(Method(Get("_root"), "getInstanceAtDepth", {Lit("5")})), "b"},
      {"instance at a timeline depth", Name(Method(Get("_root"), "getInstanceAtDepth", {Lit("-16383")})), "t"},
      {"reserved depths", Method(Get("_root"), "getInstanceAtDepth", {Lit("2130706430")}), "undefined"},
      {"empty depth", Method(Get("_root"), "getInstanceAtDepth", {Lit("3")}), "undefined"},
      {"version", Method(Get("_root"), "getSWFVersion", {}), "8"},
  });
  // swapDepths with a clip exchanges places, with a number moves.
  Do("a", "swapDepths", {Get("b")});
  // Both sides are checked, since a went from 0 to 5 and b had to take the 0 it left.
  Expect({{"a moved", Method(Get("a"), "getDepth", {}), "5"}, {"b moved", Method(Get("b"), "getDepth", {}), "0"}});
  // Nothing is at 9, so a just moves there from 5, and the root's next highest depth becomes 10.
  Do("a", "swapDepths", {Lit("9")});
  Expect({{"to an empty depth", Method(Get("a"), "getDepth", {}), "9"},
          {"highest follows", Method(Get("_root"), "getNextHighestDepth", {}), "10"},
          {"found there", Name(Method(Get("_root"), "getInstanceAtDepth", {Lit("9")})), "a"}});
  // duplicateMovieClip returns the new clip, which Let keeps in c so that its depth can be asked
  // for.
  Let("c", Method(Get("a"), "duplicateMovieClip", {Lit("\"c\""), Lit("7")}));
  Expect({{"duplicate at its depth", Method(Get("c"), "getDepth", {}), "7"}});
}

TEST_F(ClipNativesTest, ExportedSymbolsAreAttachedByName) {
  // "SYM" matches the export "Sym" regardless of case. Both "Sym" (id 3) and "sym" (id 2) would
  // match, and the single frame checked below shows that id 3, exported first, was taken.
  Let("m", Method(Get("_root"), "attachMovie", {Lit("\"SYM\""), Lit("\"m\""), Lit("0")}));
  Expect({
      {"attached at its depth", Method(Get("m"), "getDepth", {}), "0"},
      {"named", Get("m._name"), "m"},
      {"the first export of a name", Get("m._totalframes"), "1"},
      {"a damaged tag keeps its pairs",
       Name(Method(Get("_root"), "attachMovie", {Lit("\"timeline\""), Lit("\"q\""), Lit("3")})), "q"},
      {"undefined id", Method(Get("_root"), "attachMovie", {Lit("\"nothing\""), Lit("\"n\""), Lit("1")}),
       "undefined"},
      {"unknown name", Method(Get("_root"), "attachMovie", {Lit("\"other\""), Lit("\"n\""), Lit("1")}),
       "undefined"},
      {"reserved depth", Method(Get("_root"), "attachMovie", {Lit("\"Sym\""), Lit("\"n\""), Lit("2130706430")}),
       "undefined"},
      {"two arguments", Method(Get("_root"), "attachMovie", {Lit("\"Sym\""), Lit("\"n\"")}), "undefined"},
  });
  // Depth 0 is still held by m, so attaching k there must remove m: a depth holds one clip.
  Let("k", Method(Get("_root"), "attachMovie", {Lit("\"Sym\""), Lit("\"k\""), Lit("0")}));
  Expect({{"replaces the clip at the depth", Name(Method(Get("_root"), "getInstanceAtDepth", {Lit("0")})), "k"},
          {"old one gone", Get("m._name"), "undefined"}});
}

// Sound objects attach exported sounds by name, from their target clip.
TEST_F(ClipNativesTest, SoundObjectsAttachExportedSounds) {
  // s has no target, while u names a clip that does not exist. Attaching to u must fail even
  // though "snd" is exported.
  Let("s", testsupport::New("Sound", {}));
  Let("u", testsupport::New("Sound", {Lit("\"nowhere\"")}));
  Do("u", "attachSound", {Lit("\"snd\"")});
  Do("s", "attachSound", {Lit("\"nothing\"")});
  // Whether duration exists as an own property is the sign of a successful attach. Its value
  // cannot serve, because it reads as undefined both before and after. This check has to come
  // before the valid attach to s below.
  EXPECT_EQ(Eval(Method(Get("s"), "hasOwnProperty", {Lit("\"duration\"")})), "false") << "unknown name";
  Do("s", "attachSound", {Lit("\"SND\"")});
  Expect({
      {"duration unknown", Get("s.duration"), "undefined"},
      {"attached", Method(Get("s"), "hasOwnProperty", {Lit("\"duration\"")}), "true"},
      {"a target that names no clip", Method(Get("u"), "hasOwnProperty", {Lit("\"duration\"")}), "false"},
      {"a new sound", Get("u.duration"), "undefined"},
  });
}

// Sound.start plays host sounds through the one current sound; a sound
// the host failed to make is never asked for again.
TEST_F(ClipNativesTest, SoundStartPlaysHostSoundsAsTheCurrentSound) {
  testsupport::RecordingPort& port = host.port;
  // Loading the level may already have asked the host for sounds, so the later count is taken
  // relative to this one.
  const size_t madeAtLoad = port.CallsNamed("HostCreateSound").size();
  Let("s", testsupport::New("Sound", {}));
  Let("b", testsupport::New("Sound", {}));
  Let("d", testsupport::New("Sound", {}));
  Do("s", "start", {});  // nothing attached
  Do("s", "attachSound", {Lit("\"hsnd\"")});
  Do("b", "attachSound", {Lit("\"bad\"")});
  Do("d", "attachSound", {Lit("\"snd\"")});
  // Neither a start with nothing attached nor an attach alone may reach the host's PlaySound.
  EXPECT_TRUE(port.CallsNamed("PlaySound").empty());

  // The reply has to be set before the first start, because that is when the host is asked again
  // for the sound. The -2 set further down makes the creation of "bad" fail in the same way.
  port.Reply("HostCreateSound", 1);
  // An undefined offset becomes 0 and the loop count 3 is passed on. The next call gives only the
  // offset 2, so its loop count falls back to 1.
  Do("s", "start", {Lit("undefined"), Lit("3")});
  Do("s", "start", {Lit("2")});
  // "snd" is not a host sound: this start adds no PlaySound call, and the current sound stays the
  // host sound.
  Do("d", "start", {});
  port.Reply("HostCreateSound", -2);
  Do("b", "start", {});
  Do("b", "start", {});
  const auto played = port.CallsNamed("PlaySound");
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].args, (std::vector<int64_t>{0x5000, 3, 0}));
  EXPECT_EQ(played[1].args, (std::vector<int64_t>{0x5000, 1, 2})) << "at least one loop, the offset passed";
  EXPECT_EQ(port.CallsNamed("SoundStopped").size(), 1u) << "the playing sound stops for the next";
  // Two more requests than at load: one for "hsnd", which the second start reuses, and one for
  // "bad", which its second start does not repeat.
  EXPECT_EQ(port.CallsNamed("HostCreateSound").size(), madeAtLoad + 2) << "made once each, a failure not again";
  // Other errors may be reported too, so only calls with two arguments and 7 as the second are
  // counted. The size is tested first to keep the index in range.
  int sevens = 0;
  for (const auto& c : port.CallsNamed("ReportError")) sevens += c.args.size() == 2 && c.args[1] == 7;
  EXPECT_EQ(sevens, 1);
  // The failed start of "bad" must not displace the current sound, which is still id 5, "hsnd".
  ASSERT_NE(player->CurrentSound(), nullptr);
  EXPECT_EQ(player->CurrentSound()->id, 5);
}

// startDrag fills the drag state only on a device with a mouse; its
// rectangle is in twips and needs a defined third argument.
TEST_F(ClipNativesTest, StartDragFillsTheDragStateOfTheClip) {
  // The stored clip value is resolved again on each call, so a clip that has been removed shows up
  // as null.
  const auto dragged = [&] { return PlayerCore::ObjectOfValue(player->Drag().clip); };
  Do("t", "startDrag", {Lit("true")});
  EXPECT_EQ(dragged(), nullptr) << "no mouse: no drag";
  // The same startDrag call that was ignored above takes effect from here on.
  player->SetDeviceCapabilities(0x10);
  constexpr int32_t kNo = PlayerCore::kNoEdge;
  struct DragCase {
    const char* what;
    std::vector<std::string> args;
    bool lock;
    FixedRect area;
  };
  // Script passes left, top, right, bottom in pixels, while the areas here are listed as xmin,
  // xmax, ymin, ymax in twips, 20 to a pixel. So 10, 20, 30, 40 becomes 200, 600, 400, 800. With
  // only left and top given, the missing right and bottom become 0. An undefined top drops the
  // whole rectangle and leaves each edge at kNoEdge.
  const DragCase cases[] = {
      {"no arguments", {}, false, {kNo, kNo, kNo, kNo}},
      {"rectangle", {Lit("1"), Lit("10"), Lit("20"), Lit("30"), Lit("40")}, true, {200, 600, 400, 800}},
      {"undefined top", {Lit("0"), Lit("10"), Lit("undefined"), Lit("30"), Lit("40")}, false, {kNo, kNo, kNo, kNo}},
      {"three arguments", {Lit("false"), Lit("10"), Lit("20")}, false, {200, 0, 400, 0}},
  };
  // No stopDrag comes between the cases, so each startDrag must overwrite the whole state: the
  // edges set by "rectangle" may not survive into "undefined top".
  for (const DragCase& c : cases) {
    Do("t", "startDrag", c.args);
    ASSERT_NE(dragged(), nullptr) << c.what;
    // At this point t is the root's only child, so the first child's sprite is the clip expected
    // in the drag state.
    EXPECT_EQ(dragged(), player->FindLevelRoot(0)->Node()->firstChild->sprite->Object()) << c.what;
    EXPECT_EQ(player->Drag().lockCenter, c.lock) << c.what;
    const FixedRect& r = player->Drag().constraint;
    EXPECT_EQ((std::vector<int32_t>{r.xmin, r.xmax, r.ymin, r.ymax}),
              (std::vector<int32_t>{c.area.xmin, c.area.xmax, c.area.ymin, c.area.ymax}))
        << c.what;
    EXPECT_TRUE(player->Drag().updatePending);
  }
  Do("t", "stopDrag", {});
  EXPECT_EQ(dragged(), nullptr);
  EXPECT_FALSE(player->Drag().updatePending);
  // A dragged clip that goes is no longer reached through the state.
  Make("a", 3);
  // The drag of t was stopped above, so a non-null clip here can only be a.
  Do("a", "startDrag", {});
  ASSERT_NE(dragged(), nullptr);
  Do("a", "removeMovieClip", {});
  EXPECT_EQ(dragged(), nullptr);
}

// removeMovieClip is ignored for t, which the timeline placed, and takes effect for a, which
// createEmptyMovieClip made.
TEST_F(ClipNativesTest, OnlyClipsMadeByScriptsAreRemoved) {
  Make("a", 0);
  Do("t", "removeMovieClip", {});
  Do("a", "removeMovieClip", {});
  Expect({{"timeline clip stays", Method(Get("t"), "getDepth", {}), "-16383"},
          {"script clip gone", Method(Get("_root"), "getInstanceAtDepth", {Lit("0")}), "undefined"}});
}

TEST_F(ClipNativesTest, TimelineControl) {
  Do("t", "gotoAndStop", {Lit("3")});
  EXPECT_EQ(Eval(Get("t._currentframe")), "3");
  Do("t", "prevFrame", {});
  EXPECT_EQ(Eval(Get("t._currentframe")), "2");
  // Going back to frame 1 first makes the 2 below the work of nextFrame and not a leftover of
  // prevFrame. The label check resets the clip for the same reason.
  Do("t", "gotoAndStop", {Lit("1")});
  Do("t", "nextFrame", {});
  EXPECT_EQ(Eval(Get("t._currentframe")), "2");
  Do("t", "gotoAndStop", {Lit("1")});
  Do("t", "gotoAndStop", {Lit("\"two\"")});
  EXPECT_EQ(Eval(Get("t._currentframe")), "2") << "a label";
  Do("t", "gotoAndStop", {Lit("0")});
  EXPECT_EQ(Eval(Get("t._currentframe")), "2") << "frame 0 does not exist";
  EXPECT_EQ(Eval(Method(Get("_root"), "getBytesTotal", {})), std::to_string(levelMovie.size()));
}

TEST_F(ClipNativesTest, TabIndexAndTransformFollowTheNode) {
  Make("a", 1);
  Make("b", 2);
  Run(Get("a") + "push \"tabIndex\"\npush 4\nSetMember\n");
  // The 7 is set first so that null has something to clear; b must then read like t, which never
  // had a tabIndex.
  Run(Get("b") + "push \"tabIndex\"\npush 7\nSetMember\n" + Get("b") + "push \"tabIndex\"\npush null\nSetMember\n");
  Expect({{"set", Get("a.tabIndex"), "4"},
          {"null unsets", Get("b.tabIndex"), "undefined"},
          {"never set", Get("t.tabIndex"), "undefined"}});
  // a's matrix and colour go to b through their Transform objects.
  Run(Get("a") + "push \"_x\"\npush 30\nSetMember\n" + Get("a") + "push \"_alpha\"\npush 50\nSetMember\n");
  // Reading a.transform gives a Transform object, and assigning it to b.transform copies the
  // values: b takes _x 30 and _alpha 50.
  Run(Get("b") + "push \"transform\"\n" + Get("a.transform") + "SetMember\n");
  Expect({{"matrix copied", Get("b._x"), "30"},
          {"colour copied", Get("b._alpha"), "50"},
          {"a Transform of the clip", Get("a.transform.matrix.tx"), "30"}});
  // Anything but a Transform changes nothing.
  Run(Get("b") + "push \"transform\"\npush 0\nInitObject\nSetMember\n");
  EXPECT_EQ(Eval(Get("b._x")), "30");
}

}  // namespace
}  // namespace plyx
