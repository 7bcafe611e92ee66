// The game's script classes as movies use them: each test's movie holds a
// clip "box" (with a text field "field") and runs its script on frame 1;
// the host services record the videos and data providers they make.
#include "plyx/host/scriptclasses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plyx/core/display/displayproperties.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/elementrecord.h"
#include "plyx/host/gameclasses.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/tweenscheduler.h"
#include "plyx/host/urlloads.h"
#include "plyx/host/videoplayer.h"
#include "plyx/host/runtime/plyxclock.h"
#include "win32/system.h"
#include "tools/plyxauthoring/avmtext.h"
#include "testsupport/plyx/evalfixture.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/recordinghost.h"
#include "testsupport/plyx/recordingservices.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace {

using namespace plyx;
using testsupport::HeldValue;
using testsupport::RecordingServices;
using authoring::SwfWriter;

// What Num gives for a member that is missing or not a number. It must stay a value that no script
// here produces.
constexpr double kAbsent = -999999;

class Owner final : public PlyxPlayerOwner {
 public:
  void MovieSizeKnown(uint32_t) override {}
};

// Closes the script with End, so callers must not write it themselves. On an assembler error the
// message shows the whole script.
std::vector<uint8_t> Assemble(const std::string& script) {
  std::vector<uint8_t> code;
  std::string error;
  EXPECT_TRUE(authoring::AssembleText(script + "\nEnd\n", &code, nullptr, &error)) << error << "\n" << script;
  return code;
}

// A one-frame movie: clip "box" (holding text field "field") at depth 1,
// then the script.
std::vector<uint8_t> ScriptMovie(const std::string& script) {
  SwfWriter w("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1);
  authoring::SwfEditText text;
  text.id = 3;
  // The text field is defined before the sprite that places it, and the sprite before the main
  // timeline places it, because a character has to exist before it is used.
  w.DefineEditText(text);
  authoring::SwfPlace field;
  field.character = 3;
  field.hasName = true;
  field.name = "field";
  // The sprite has its own small tag list with one frame and its own End, which closes the sprite
  // and not the movie.
  w.DefineSprite(2, 1, SwfWriter::Tags().PlaceObject2(field).ShowFrame().End().Bytes());
  authoring::SwfPlace box;
  box.character = 2;
  box.hasName = true;
  box.name = "box";
  w.PlaceObject2(box);
  // Comes after the placement of the box in the same frame, so the script can already find the
  // clip by name.
  w.ScriptLimits(256, 10).DoAction(Assemble(script));
  return w.ShowFrame().End().Finish();
}

class ScriptClasses : public ::testing::Test {
 protected:
  // No player is made here. Until a test calls Run, player is null and the helpers below must not
  // be used.
  void SetUp() override {
    ASSERT_EQ(PlyxLib::SetHostServices(&services), 0);
    ASSERT_TRUE(PlyxLoadRegistries::Startup());
  }
  void TearDown() override {
    // The player goes first, while the host services are still set, because its videos, providers
    // and loaders are given back through them. Only then can the live counts be 0. The services
    // are unset before the heap is counted.
    delete player;
    PlyxLoadRegistries::Shutdown();
    EXPECT_EQ(services.live, 0) << "every video and provider goes with its object";
    EXPECT_EQ(services.liveLoaders, 0) << "every preload's loader goes with its load";
    EXPECT_EQ(PlyxLib::SetHostServices(nullptr), 0);
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
  }
  // Loads the movie and runs its first frame.
  void Run(const std::string& script) {
    // A test may call Run several times. Each call ends the former player, so values, elements and
    // objects taken from it must be let go before. The recorded services live on, so their lists
    // grow from one Run to the next.
    delete player;
    player = new PlyxApiPlayerImpl(&owner);
    if (host) {
      ASSERT_EQ(player->SetHost(host), 0);
    }
    // Set before the movie loads, because the script runs in the Step below and may already ask
    // for a text.
    player->SetTranslator(translator);
    const std::vector<uint8_t> movie = ScriptMovie(script);
    ASSERT_EQ(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
    // Runs frame 1 and its script. Tweens step before the frame, so a tween the script makes has
    // not moved yet, and the test's own steps count from its start.
    Step(0.001);
  }
  // Moves time on by the seconds (tweens step before the frame).
  void Step(double seconds) { player->Advance(static_cast<uint32_t>(seconds * 1e6), 0, 0, 1); }
  PlayerCore* Core() { return player->Movie()->Core()->Player(); }
  SpriteInstance* Root() { return Core()->FindLevelRoot(0); }
  // Looked up by path on each use and not kept, since Run replaces the whole movie.
  SpriteInstance* Box() { return FindChildByPath(Core(), Root(), "box"); }
  double Prop(int32_t number) { return GetSpritePropertyAsNumber(Box(), number); }
  // A member of the root clip (or of the object).
  void Var(const char* name, ScriptValue* out, ScriptObject* in = nullptr) {
    // Cleared first, so a name that is not found cannot leave an older value behind.
    out->Clear();
    Core()->GetMemberByName(in ? in : Root()->Object(), name, out);
  }
  // Text and undefined also give kAbsent: nothing is converted, so a test notices when a member
  // has the wrong type.
  double Num(const char* name, ScriptObject* in = nullptr) {
    HeldValue v;
    Var(name, &v, in);
    return v.IsNumber() ? v.GetNumber() : kAbsent;
  }
  std::string Str(const char* name) {
    HeldValue v;
    Var(name, &v);
    return v.GetType() == ScriptValue::kString ? v.GetChars() : "<not a string>";
  }
  // Calls the method of the root variable with number arguments.
  void Call(const char* object, const char* method, std::vector<double> numbers = {}, ScriptValue* out = nullptr) {
    HeldValue self, function, result;
    Var(object, &self);
    EXPECT_NE(self.GetObject(), nullptr) << object;
    // A method that is not found is not called, and out then gets the untouched result. The
    // refusal tests look for the member itself for this reason.
    if (self.GetObject() && Core()->GetMemberByName(self.GetObject(), method, &function)) {
      std::vector<ScriptValue> args(numbers.size());
      // The numbers are already in argument order here, unlike in the assembler scripts, which
      // push them in reverse.
      for (size_t i = 0; i < numbers.size(); ++i) args[i].SetNumber(Core()->Context(), numbers[i]);
      EXPECT_TRUE(
          Core()->CallFunction(function, self.GetObject(), args.data(), static_cast<int32_t>(args.size()), &result))
          << method;
      // These are plain script values, unlike the HeldValues above, so each must be cleared by
      // hand.
      for (ScriptValue& a : args) a.Clear();
    }
    if (out) {
      // Callers may pass a value that still holds an earlier result, so it is cleared before the
      // new one is assigned.
      out->Clear();
      out->Assign(Core()->Context(), result);
    }
  }
  // A new tween may still be pending before its first step, so both lists are added up to count it
  // once.
  uint32_t Tracks() { return player->Tweens().PendingCount() + player->Tweens().ActiveCount(); }

  // Comes first among the members, so it outlasts the services and the owner when the fixture
  // ends.
  testsupport::ScopedPlyxMemHost mem{0};
  RecordingServices services;
  Owner owner;
  // The drawing host of the players Run makes, when set.
  zev::PlyxHost* host = nullptr;
  // The translator of the players Run makes (null: the default).
  PlyxTranslator* translator = nullptr;
  PlyxApiPlayerImpl* player = nullptr;
};

// t = new <cls>(<args...>) where args is assembler that pushes the
// arguments in reverse order and their count.
std::string New(const std::string& cls, const std::string& pushArgs, const std::string& var = "t") {
  // The variable name goes on the stack first and stays beneath everything NewObject takes, so
  // that SetVariable finds name and new object together at the end. For two arguments, pushArgs is
  // "push second first 2".
  return "push \"" + var + "\"\n" + pushArgs + "\npush \"" + cls + "\"\nNewObject\nSetVariable\n";
}
// new TweenEx(box, duration, params) with params built by pushParams (the
// pairs and their count, without InitObject).
std::string NewTween(const std::string& duration, const std::string& pushParams) {
  // The parameter object is the last argument and so is pushed first, followed by the duration and
  // then the clip; the 3 is their count. Because pushParams ends with its number of pairs,
  // InitObject can follow it directly.
  return New("TweenEx", pushParams + "\nInitObject\npush " + duration + "\npush \"box\"\nGetVariable\npush 3");
}

TEST_F(ScriptClasses, TheFourClassesAreGlobalInTableOrderAndAMoviesOwnClassReplacesOne) {
  static const char* kNames[] = {"DataProvider", "TweenEx", "VideoPlayer", "TextFieldManagerPrivate"};
  // Every player gets them; a movie then defines its own TweenEx.
  for (int movie = 0; movie < 2; ++movie) {
    // The second movie stores a function as _global.TweenEx and then makes a tween in the same
    // script, so the new call must already find the movie's function.
    Run(movie == 0 ? "push \"ok\" 1\nSetVariable"
                   : "push \"_global\"\nGetVariable\npush "
                     "\"TweenEx\"\nfunction \"\" mine\n"
                     "push \"mine\" 1\nSetVariable\nmine:\nSetMember\n" +
                         NewTween("1", "push \"_x\" 100 1"));
    GameClassTable& classes = player->Classes();
    ASSERT_EQ(classes.Count(), 4u);
    ScriptObject* global = GetGlobalObject(Core(), false);
    ASSERT_NE(global, nullptr);
    // A name that is not found leaves slot at -1, which is not greater than previous, so a missing
    // class fails the same check as a wrong order.
    int32_t previous = -1;
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_STREQ(classes[i].name.CStr(), kNames[i]);
      int32_t slot = -1;
      for (uint32_t s = 0; s < global->SlotCount(); ++s) {
        if (std::string(global->SlotAt(s)->name->Chars()) == kNames[i]) slot = static_cast<int32_t>(s);
      }
      EXPECT_GT(slot, previous) << kNames[i] << " is defined after the one before it";
      previous = slot;
    }
  }
  // The movie's own constructor ran instead of the native one.
  EXPECT_EQ(Num("mine"), 1);
  EXPECT_EQ(Tracks(), 0u);
}

TEST_F(ScriptClasses, TweenExAnimatesFromTheCurrentValueAtOnce) {
  // _x is set to 20 before the tween is made. The tween is given only an end value, so it must
  // read its start from the clip.
  Run("push \"box\"\nGetVariable\npush \"_x\" 20\nSetMember\n" + NewTween("1", "push \"_x\" 100 1") +
      "push \"s\" 0 \"t\"\nGetVariable\npush "
      "\"toString\"\nCallMethod\nSetVariable");
  EXPECT_EQ(Str("s"), "[object TweenEx]");
  ASSERT_EQ(Tracks(), 1u);
  // A quarter of the way from 20 to 100 is 20 + 80 * 0.25 = 40. Starting from 0 would give 25.
  Step(0.25);
  EXPECT_NEAR(Prop(kPropX), 40, 0.1) << "linear from 20 to 100, a quarter of the way";
  Step(0.75);
  EXPECT_NEAR(Prop(kPropX), 100, 0.1);
  // The end value is written when the full second is reached. After this further step the track
  // must be gone from the scheduler as well.
  Step(0.25);
  EXPECT_EQ(Tracks(), 0u) << "the finished track leaves";
}

TEST_F(ScriptClasses, TweenExAlphaRunsAsAFractionAndIsClampedOnWrite) {
  // Linear 0..100 % over 1 s; "back out" overshoots the end half way.
  Run(NewTween("1", "push \"_alpha\" 100 0 2\nInitArray\npush 1"));
  // The pair is pushed as 100 0 because arrays are built from the top of the stack, so the script
  // value is [0, 100], start then end.
  Step(0.5);
  EXPECT_NEAR(Prop(kPropAlpha), 50, 0.5);
  Run(NewTween("1", "push \"ease\" 8 \"_alpha\" 100 0 2\nInitArray\npush 2"));
  Step(0.5);
  // Shows that the bare curve is really above its end half way. Without this the 100 below could
  // not be told from an ordinary curve that has just arrived.
  EXPECT_GT(TweenEase(8, 0.5, 0, 1, 1, 0, 0), 1.0);
  EXPECT_NEAR(Prop(kPropAlpha), 100, 0.5) << "the overshoot is clamped to 1 before it is written";
}

TEST_F(ScriptClasses, TweenExRefusesBadParameters) {
  struct Case {
    const char* what;
    std::string script;
  };
  // Each case breaks one thing in an otherwise usable call. 14 is one past the last easing; 13,
  // the Bezier one, also needs points for the property; and options alone name nothing to animate.
  const Case cases[] = {
      {"ease 14", NewTween("1", "push \"ease\" 14 \"_x\" 100 2")},
      {"overwrite 2", NewTween("1", "push \"overwrite\" 2 \"_x\" 100 2")},
      {"ease 13 without points", NewTween("1", "push \"ease\" 13 \"_x\" 100 2")},
      {"options only", NewTween("1", "push \"delay\" 0.5 \"yoyo\" true 2")},
      {"duration 0", NewTween("0", "push \"_x\" 100 1")},
      {"negative duration", NewTween("-1", "push \"_x\" 100 1")},
      {"empty targets", New("TweenEx", "push \"_x\" 100 1\nInitObject\npush 1 0\nInitArray\npush 3")},
      {"unknown target", New("TweenEx", "push \"_x\" 100 1\nInitObject\npush 1 \"nowhere\" 3")},
      {"two arguments", New("TweenEx", "push 1 \"box\"\nGetVariable\npush 2")},
      {"property pair cut short", NewTween("1", "push \"_x\" 5 1\nInitArray\npush 1")},
      {"property of text", NewTween("1", "push \"_x\" \"far\" 1")},
      {"yoyo not boolean", NewTween("1", "push \"yoyo\" 1 \"_x\" 100 2")},
      {"bezier points cut short", NewTween("1",
                                           "push \"ease\" 13 \"bezierPoints\" \"_x\" 10 "
                                           "1\nInitArray\npush 1\nInitObject\n"
                                           "push \"_x\" 100 3")},
      {"onComplete not a function", NewTween("1", "push \"onComplete\" 5 \"_x\" 100 2")},
      {"onCompleteParams not an array", NewTween("1",
                                                 "push \"onComplete\" \"f\"\nGetVariable\npush "
                                                 "\"onCompleteParams\" 5 \"_x\" 100 3")},
  };
  for (const Case& c : cases) {
    // The function f is defined for every case, so the cases that refer to it fail for their own
    // reason and not because it is missing.
    Run("function \"f\" fEnd\nfEnd:\n" + c.script);
    HeldValue t;
    Var("t", &t);
    ScriptObject* object = t.GetObject();
    // Looks at members on the object itself, since a plain object could still inherit a toString.
    // A refused constructor may leave an object, or none, but never one with the tween's methods.
    EXPECT_FALSE(object && object->FindMember("toString")) << c.what << ": no own toString";
    EXPECT_FALSE(object && object->FindMember("play")) << c.what;
    EXPECT_EQ(Tracks(), 0u) << c.what;
  }
}

TEST_F(ScriptClasses, TweenExBezierRunsWithoutCompletionAndOthersCompleteWithTheirParams) {
  // Defines f(a) as done = a, so the variable shows both that the function ran and what it was
  // given.
  const std::string setDone =
      "function \"f\" fEnd \"a\"\npush \"done\" "
      "\"a\"\nGetVariable\nSetVariable\nfEnd:\n";
  // Bezier: the control points shape the path; onComplete is not read.
  Run(setDone + NewTween("1",
                         "push \"ease\" 13 \"bezierPoints\" \"_x\" 20 10 "
                         "2\nInitArray\npush 1\nInitObject\n"
                         "push \"onComplete\" \"f\"\nGetVariable\npush \"_x\" 100 4"));
  ASSERT_EQ(Tracks(), 1u);
  Step(0.5);
  // The points are pushed as 20 10, which makes the array [10, 20]. The expected value is taken
  // from the easing function itself, with 10 and 20 as its control points.
  EXPECT_NEAR(Prop(kPropX), TweenEase(13, 0.5, 0, 100, 1, 10, 20), 0.1);
  Step(1.0);
  EXPECT_NEAR(Prop(kPropX), 100, 0.1);
  Step(0.1);
  EXPECT_EQ(Tracks(), 0u);
  EXPECT_EQ(Num("done"), kAbsent) << "a Bezier tween never calls onComplete";
  // Linear with onComplete and [7]: called once, with 7.
  Run(setDone + NewTween("0.5",
                         "push \"onComplete\" \"f\"\nGetVariable\npush "
                         "\"onCompleteParams\" 7 1\nInitArray\n"
                         "push \"_y\" 50 3"));
  // Half of the 0.5 s has passed, so the function must not have run yet. The next step brings the
  // total to 0.75 s, past the end.
  Step(0.25);
  EXPECT_EQ(Num("done"), kAbsent);
  Step(0.5);
  // The 7 comes from the one-element onCompleteParams array, passed as the function's first
  // argument.
  EXPECT_EQ(Num("done"), 7);
  EXPECT_NEAR(Prop(kPropY), 50, 0.1);
}

TEST_F(ScriptClasses, TweenExPausePlayAndStop) {
  Run(NewTween("1", "push \"_x\" 100 0 2\nInitArray\npush 1"));
  Step(0.25);
  EXPECT_NEAR(Prop(kPropX), 25, 0.1);
  // The paused quarter second is not made up later: after play the tween goes on from 25 and
  // reaches 50, not 75.
  Call("t", "pause");
  Step(0.25);
  EXPECT_NEAR(Prop(kPropX), 25, 0.1) << "paused";
  Call("t", "play");
  Step(0.25);
  EXPECT_NEAR(Prop(kPropX), 50, 0.1) << "resumed where it stood";
  Call("t", "play");
  Step(0.25);
  EXPECT_NEAR(Prop(kPropX), 75, 0.1) << "play on a running tween changes nothing";
  // Unlike pause, stop removes the track, so the clip stays at 75 and there is nothing left to
  // resume.
  Call("t", "stop");
  Step(0.1);
  EXPECT_NEAR(Prop(kPropX), 75, 0.1) << "stopped";
  EXPECT_EQ(Tracks(), 0u);
  // The tween object outlives its track and can start a new one. With an explicit start of 0, a
  // quarter second gives 25 and not a point beyond 75.
  Call("t", "play");
  Step(0.25);
  EXPECT_NEAR(Prop(kPropX), 25, 0.1) << "restarted from the beginning";
  HeldValue text;
  Call("t", "toString", {}, &text);
  EXPECT_STREQ(text.GetChars(), "[object TweenEx]");
}

TEST_F(ScriptClasses, TweenExNamedMembersAndColourProperties) {
  // A member outside the table is tweened by name; _multR is a fraction.
  Run("push \"box\"\nGetVariable\npush \"speed\" 4\nSetMember\n" +
      NewTween("1", "push \"speed\" 8 \"_multR\" 0.5 \"_addG\" 100 3"));
  // Half way, speed is 4 + (8 - 4) / 2 = 6, the red multiplier has gone from 1 to 0.75, and the
  // green offset from 0 to 50.
  Step(0.5);
  HeldValue box;
  Var("box", &box);
  EXPECT_NEAR(Num("speed", box.GetSprite()), 6, 0.01);
  HeldValue path;
  path.SetChars(Core()->Context(), "box");
  // A text value is resolved as a path to the clip. The element comes with a reference that the
  // test gives back at the end.
  PlyxElementRecord* element = ElementOfValue(player, path);
  ASSERT_NE(element, nullptr);
  MovieTweenHost host(player);
  // The name is left empty because the numbers 9 and 14 pick the properties. Only members outside
  // the table are found by name.
  PlyxWideString none(player->Memory());
  double red = 0, green = 0;
  EXPECT_TRUE(host.GetProperty(element, 9, none, &red));
  EXPECT_TRUE(host.GetProperty(element, 14, none, &green));
  // The tolerance is one step of a multiplier stored in 256ths.
  EXPECT_NEAR(red, 0.75, 1.0 / 256);
  EXPECT_NEAR(green, 50, 1);
  // Without this the element would outlive its player and the heap count in TearDown would not be
  // 0.
  element->Release();
}

TEST_F(ScriptClasses, VideoPlayerConfigurationAndMethods) {
  struct Case {
    const char* what;
    std::string config;  // pairs and count
  };
  // Each configuration has one fault. Values are not converted to the wanted type: the text "true"
  // is no boolean, the text "2" no number, and null does not count as left out.
  const Case refused[] = {
      {"no container", "push \"videoId\" \"intro\" 1"},
      {"unknown container", "push \"videoId\" \"intro\" \"videoContainer\" \"nowhere\" 2"},
      {"autoStart as text", "push \"autoStart\" \"true\" \"videoContainer\" \"box\" 2"},
      {"videoId not text", "push \"videoId\" 5 \"videoContainer\" \"box\" 2"},
      {"onLoop not a function", "push \"onLoop\" 1 \"videoContainer\" \"box\" 2"},
      {"preloadVideo without a videoId", "push \"preloadVideo\" true \"videoContainer\" \"box\" 2"},
      {"startPos as null", "push \"startPos\" null \"videoContainer\" \"box\" 2"},
      {"repeat as text", "push \"repeat\" \"2\" \"videoContainer\" \"box\" 2"},
  };
  for (const Case& c : refused) {
    Run(New("VideoPlayer", c.config + "\nInitObject\npush 1", "v"));
    HeldValue v;
    Var("v", &v);
    EXPECT_FALSE(v.GetObject() && v.GetObject()->FindMember("play")) << c.what;
    // The list is kept over all passes, so a request made for one refused case would also fail the
    // cases after it.
    EXPECT_TRUE(services.videos.empty()) << c.what << ": the host is not asked";
  }
  Run(New("VideoPlayer",
          "push \"videoId\" \"intro\" \"autoStart\" true \"videoContainer\" "
          "\"box\"\nGetVariable\npush 3\n"
          "InitObject\npush 1",
          "v"));
  ASSERT_EQ(services.videos.size(), 1u);
  // A reference into the vector, so it must not be used after a later Run, which can add requests
  // and move the elements.
  const RecordingServices::VideoRequest& made = services.videos[0];
  EXPECT_EQ(made.id, u"intro");
  EXPECT_EQ(made.descriptor.autoStart, 1);
  EXPECT_EQ(made.descriptor.preloadVideo, 0);
  EXPECT_EQ(made.descriptor.startPos, 0);
  EXPECT_EQ(made.descriptor.stopPos, 0);
  EXPECT_EQ(made.descriptor.repeat, 0);
  // Drops what was recorded while the player was made, so the list compared below holds just the
  // method calls.
  services.calls.clear();
  // One number is not enough for play: it needs a start and a stop, and this call must leave no
  // entry.
  Call("v", "play", {1});
  Call("v", "play", {1.5, 2});
  Call("v", "seek", {3});
  Call("v", "initPlayer");
  Call("v", "pause");
  Call("v", "resume");
  Call("v", "stop");
  {
    // The block lets go of both values before the next Run deletes the player they came from.
    HeldValue duration, size;
    Call("v", "getVideoDuration", {}, &duration);
    EXPECT_EQ(duration.GetNumber(), 9000);
    Call("v", "getVideoDimensions", {}, &size);
    ASSERT_NE(size.GetObject(), nullptr);
    EXPECT_EQ(Num("width", size.GetObject()), 640);
    EXPECT_EQ(Num("height", size.GetObject()), 360);
  }
  // In the order of the calls above. The text shows the numbers as the host got them, with 1.5 not
  // cut to 1.
  const std::vector<std::string> expected = {"video play 1.5 2", "video seek 3", "video init",     "video pause",
                                             "video resume",     "video stop",   "video duration", "video dimensions"};
  EXPECT_EQ(services.calls, expected) << "play with one number does nothing";
  // A preload is a shared load of the video's id whose loader the host
  // gets; the player's object keeps it until it goes.
  Run(New("VideoPlayer",
          "push \"videoId\" \"intro\" \"preloadVideo\" true \"videoContainer\" \"box\"\nGetVariable\npush 3\n"
          "InitObject\npush 1",
          "w"));
  ASSERT_EQ(services.videos.size(), 2u);
  EXPECT_EQ(services.videos[1].descriptor.preloadVideo, 1);
  ASSERT_NE(services.videos[1].preload, nullptr);
  // The video's id serves as the URL of the load, and there is only one request for it.
  EXPECT_EQ(services.resourceUrls, std::vector<std::u16string>{u"intro"});
  // Still alive after frame 1, because the script variable keeps the player object. TearDown then
  // checks that it goes with its owner.
  EXPECT_EQ(services.liveLoaders, 1);
  // Members given as undefined keep their defaults; numbers are truncated.
  Run(New("VideoPlayer",
          "push \"videoId\" undefined \"autoStart\" undefined \"startPos\" undefined \"stopPos\" -7.9 "
          "\"repeat\" 2.9 \"videoContainer\" \"box\" 6\nInitObject\npush 1",
          "u"));
  ASSERT_EQ(services.videos.size(), 3u);
  // An undefined videoId gives an empty id and is accepted, unlike the number refused above.
  EXPECT_EQ(services.videos[2].id, u"");
  EXPECT_EQ(services.videos[2].descriptor.autoStart, 0);
  EXPECT_EQ(services.videos[2].descriptor.startPos, 0);
  // -7.9 becomes -7 and not -8, so the cut is towards zero.
  EXPECT_EQ(services.videos[2].descriptor.stopPos, -7);
  EXPECT_EQ(services.videos[2].descriptor.repeat, 2);
  // A seek with text does nothing: through a script, which passes strings.
  Run(New("VideoPlayer", "push \"videoContainer\" \"box\" 1\nInitObject\npush 1", "v") +
      "push \"a\" 1 \"v\"\nGetVariable\npush \"seek\"\nCallMethod\nPop\n");
  // The calls have not been cleared since the direct seek above, so that one entry is still there
  // and the script's seek must add none.
  EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "video seek 3"), 1);
  // Counts by prefix as well, so that a text converted to some other number would also be noticed.
  EXPECT_EQ(std::count_if(services.calls.begin(), services.calls.end(),
                          [](const std::string& call) { return call.starts_with("video seek"); }),
            1);
}

TEST_F(ScriptClasses, VideoPlayerContainerHooksBindItsVideoAndFramesAdvanceIt) {
  // Must be set before Run, which gives it to the new player before the movie loads.
  testsupport::RecordingHost drawing;
  host = &drawing;
  Run(New("VideoPlayer", "push \"videoContainer\" \"box\" 1\nInitObject\npush 1", "v"));
  PlyxElementRecord* box = player->Elements().Find(player, u"box", false);
  ASSERT_NE(box, nullptr);
  const VideoPlayer* listed = player->Videos()->FindByElement(box);
  ASSERT_NE(listed, nullptr);
  // The recording keeps each call's argument as a number, so the video's address is compared in
  // that form.
  const auto video = reinterpret_cast<uintptr_t>(listed->Video());
  // Returns the videos bound since the last use and then clears the whole record, so each check
  // sees only what came after the one before.
  auto binds = [&] {
    std::vector<uintptr_t> out;
    for (const auto& call : drawing.calls) {
      if (call.slot == testsupport::RecordingHost::kBindVideo) out.push_back(call.argument);
    }
    drawing.calls.clear();
    return out;
  };
  // Called only for its clearing: it throws away whatever was recorded while the movie started.
  binds();
  // Kind 0 binds the video, kind 1 unbinds it, other kinds are no hooks.
  for (uint32_t kind : {0u, 1u, 2u}) box->InvokeHook(kind);
  // The 0 is the null video that unbinds. Kind 2 adds no third entry.
  EXPECT_EQ(binds(), (std::vector<uintptr_t>{video, 0}));

  services.calls.clear();
  Step(0.25);
  Step(0);
  EXPECT_EQ(services.calls, std::vector<std::string>{"video advance 0.25"}) << "a frame without time moves nothing";

  // Once the movie and its video player are gone the container's hooks
  // find no video: nothing is bound and the freed player is not touched.
  box->Retain();
  ASSERT_EQ(player->Unload(false), 0);
  EXPECT_EQ(player->Videos()->Count(), 0u);
  box->InvokeHook(0);
  box->InvokeHook(1);
  // The hooks must look the video up again by element each time. One that kept a pointer to the
  // player would use freed memory here.
  EXPECT_TRUE(binds().empty());
  box->Release();
}

TEST_F(ScriptClasses, DataProviderForwardsOnlyWellFormedCalls) {
  // Both constructors run in one script. The number 5 is not turned into the text "5", so only
  // "items" reaches the host.
  Run(New("DataProvider", "push 5 1", "bad") + New("DataProvider", "push \"items\" 1", "d"));
  ASSERT_EQ(services.providers.size(), 1u) << "a number names no provider";
  EXPECT_EQ(services.providers[0], u"items");
  HeldValue length;
  // An argument too many gives -1 without asking. The host's own answer would be 7, as the next
  // call shows.
  Call("d", "getLength", {1}, &length);
  EXPECT_EQ(length.GetNumber(), -1);
  EXPECT_TRUE(services.calls.empty()) << "getLength with an argument does not ask the host";
  Call("d", "getLength", {}, &length);
  EXPECT_EQ(length.GetNumber(), 7);
  // Four arguments: status 0 and a new empty array, the host not asked.
  for (const std::vector<double>& args : {std::vector<double>{1, 2, 3, 4}, std::vector<double>{}}) {
    // Cleared on every pass. The last pass also leaves the list empty, so the comparison at the
    // end of the test starts from here.
    services.calls.clear();
    HeldValue r;
    Call("d", "request", args, &r);
    ASSERT_NE(r.GetObject(), nullptr);
    // Bad calls still give an object with a status and a data array, so a script can read both
    // without first testing the result.
    EXPECT_EQ(Num("status", r.GetObject()), 0);
    HeldValue data;
    Var("data", &data, r.GetObject());
    ASSERT_NE(data.GetObject(), nullptr);
    EXPECT_EQ(data.GetObject()->ClassKind(), ScriptObject::kClassArray);
    EXPECT_EQ(data.GetObject()->GetLength(), 0);
    EXPECT_TRUE(services.calls.empty());
  }
  services.status = 2;
  HeldValue r;
  // 2.9 reaches the host as 2, so indexes are cut and not rounded. Two numbers ask for a range,
  // and one asks for everything from that index.
  Call("d", "request", {2.9, 3}, &r);
  EXPECT_EQ(Num("status", r.GetObject()), 2);
  // Only the status is mapped: the host is still asked, and its "provider from 4" entry stands in
  // the expected list.
  services.status = 5;
  Call("d", "request", {4}, &r);
  EXPECT_EQ(Num("status", r.GetObject()), 0) << "statuses other than 1 and 2 read as 0";
  HeldValue removed;
  // With no index to remove, the answer is a real false and not undefined, and the host is not
  // asked.
  Call("d", "remove", {}, &removed);
  EXPECT_EQ(removed.GetType(), ScriptValue::kTypeBoolean);
  EXPECT_FALSE(removed.IsTrue());
  HeldValue inserted;
  Call("d", "insertAt", {1, 2}, &inserted);
  EXPECT_EQ(inserted.GetNumber(), -1) << "the record must be an object";
  // The calls to remove and insertAt above are missing here, as badly formed calls never reach the
  // host.
  const std::vector<std::string> expected = {"provider range 2 3", "provider from 4"};
  EXPECT_EQ(services.calls, expected);
}

// The host reads what it is given through handles: a field list's
// length, a record's members; it answers with records of its own.
TEST_F(ScriptClasses, DataProviderHandsRecordsAndFieldListsToTheHostAsHandles) {
  Run(New("DataProvider", "push \"items\" 1", "d") +
      // r = d.request(1, 2, ["x", "y"])
      "push \"r\" \"y\" \"x\" 2\nInitArray\npush 2 1 3 \"d\"\nGetVariable\npush \"request\"\nCallMethod\n"
      "SetVariable\n"
      // i = d.insertAt(1, {id: 9}); d.replace(0, {name: "x"})
      "push \"i\" \"id\" 9 1\nInitObject\npush 1 2 \"d\"\nGetVariable\npush \"insertAt\"\nCallMethod\n"
      "SetVariable\n"
      "push \"name\" \"x\" 1\nInitObject\npush 0 2 \"d\"\nGetVariable\npush \"replace\"\nCallMethod\nPop\n"
      // d.request(1, 2, 5): the third argument is no array
      "push 5 2 1 3 \"d\"\nGetVariable\npush \"request\"\nCallMethod\nPop\n");
  // "fields 1 2 2" ends with the length of the list ["x", "y"]. The 9 is the id of the inserted
  // record; the replacing record has no id, so nan stands there. The third request, whose field
  // list is the number 5, leaves no entry.
  const std::vector<std::string> expected = {"provider fields 1 2 2", "provider insert 1 9",
                                             "provider replace 0 nan"};
  EXPECT_EQ(services.calls, expected);
  EXPECT_EQ(Num("i"), 3) << "the host's answer";
  HeldValue r, data, record;
  Var("r", &r);
  ASSERT_NE(r.GetObject(), nullptr);
  EXPECT_EQ(Num("status", r.GetObject()), 1);
  Var("data", &data, r.GetObject());
  ASSERT_NE(data.GetObject(), nullptr);
  // The page is a real script array, so the host's record is read back as its element 0.
  ASSERT_TRUE(data.GetObject()->GetElement(0, &record));
  ASSERT_NE(record.GetObject(), nullptr);
  EXPECT_EQ(Num("id", record.GetObject()), 1) << "the record the host put in the page";
}

TEST_F(ScriptClasses, TextFieldManagerRegistersAndRemovesListenersForClipsOnly) {
  // The listener records the field it is told of.
  const std::string listener =
      "function \"f\" fEnd \"field\"\npush \"told\" \"field\"\nGetVariable\nSetVariable\nfEnd:\n";
  // Made without arguments; the 0 is their count.
  const std::string manager = New("TextFieldManagerPrivate", "push 0", "m");
  // m.<method>(kind, <clip>, false[, f])
  auto call = [](const char* method, int kind, const std::string& clip, bool withListener) {
    // The listener is the last argument and so is pushed first. The count is 4 with it and 3
    // without, as deleteCallback takes none.
    return std::string(withListener ? "push \"f\"\nGetVariable\n" : "") + "push false\n" + clip + "\npush " +
           std::to_string(kind) + " " + (withListener ? "4" : "3") + " \"m\"\nGetVariable\npush \"" + method +
           "\"\nCallMethod\nPop\n";
  };
  const std::string box = "push \"box\"\nGetVariable";
  // Sets the field's text from the script, which is the change that kind 1 listens for.
  const std::string setText = "push \"box\"\nGetVariable\npush \"field\"\nGetMember\npush \"text\" \"a\"\nSetMember\n";
  // A plain object in place of the clip, or kind 3, registers nothing.
  Run(listener + manager + call("setCallback", 0, "push 0\nInitObject", true) + call("setCallback", 3, box, true) +
      call("setCallback", 1, "push 0\nInitObject", true) + setText);
  {
    // In its own block so that the value is let go before the next Run deletes this player.
    HeldValue told;
    Var("told", &told);
    EXPECT_TRUE(told.IsUndefined());
  }
  // Kind 0 tells the new listener at once of the field under the clip;
  // kind 1 reports a text set until the entry is removed.
  Run(listener + manager + call("setCallback", 0, box, true) + "push \"first\" \"told\"\nGetVariable\nSetVariable\n" +
      "push \"told\" undefined\nSetVariable\n" + call("setCallback", 1, box, true) + setText +
      "push \"second\" \"told\"\nGetVariable\nSetVariable\npush \"told\" undefined\nSetVariable\n" +
      call("deleteCallback", 1, box, false) + setText);
  // The script copies told into first and second and resets it to undefined after each. That way
  // the report at registration, the one for the text set and the missing one after removal can be
  // checked apart.
  HeldValue first, second, told;
  Var("first", &first);
  Var("second", &second);
  Var("told", &told);
  EXPECT_NE(first.GetDisplayObject(), nullptr);
  // Both reports name the same field object, the one inside the box.
  EXPECT_EQ(second.GetDisplayObject(), first.GetDisplayObject()) << "the text set was reported";
  EXPECT_TRUE(told.IsUndefined()) << "nothing is reported after deleteCallback";
}

// The engine's script utilities (plyx.utils) served by the player.
using testsupport::Get;
using testsupport::Lit;

std::string NewUtil(const char* cls, const std::vector<std::string>& args) { return testsupport::New(cls, args); }
// Gives the arguments in the constructor's order, as script text: clip, property, easing, start,
// end and a duration of 1, two zeros, and last whether the tween is kept. The property name gets
// its quotes here.
std::vector<std::string> UtilTween(const char* property, const char* from, const char* to, const char* keep) {
  return {Get("box"), Lit(std::string("\"") + property + "\""), Lit("\"EaseNone\""), Lit(from), Lit(to), Lit("1"),
          Lit("0"),   Lit("0"),                                    Lit(keep)};
}

TEST_F(ScriptClasses, UtilityTweensRunOnThePlayersSchedulerAndAKeptOneStopsWithItsObject) {
  std::vector<std::string> x = UtilTween("_x", "0", "100", "false");
  // The completion function's name goes after the last regular argument, so only the _x tween has
  // one.
  x.push_back(Lit("\"done\""));
  Run("function \"done\" dEnd\npush \"finished\"\n" + Get("finished") + "Increment\nSetVariable\ndEnd:\n" +
      "push \"finished\" 0\nSetVariable\n" +
      "push \"box\"\nGetVariable\npush \"speed\" 7\nSetMember\n" +  // overwritten by the tween's start
      "push \"t\"\n" + NewUtil("plyx.utils.Tween", x) + "SetVariable\n" +
      "push \"k\"\n" + NewUtil("PlyxTween", UtilTween("_alpha", "100", "0", "true")) + "SetVariable\n" +
      "push \"n\"\n" + NewUtil("PlyxTween", UtilTween("speed", "2", "4", "false")) + "SetVariable\n");
  ASSERT_EQ(Tracks(), 3u) << "each tween is a track of the player's scheduler";
  // Half way through the second, all three are at the middle: 50, 50 and 3. The 3 lies between the
  // given 2 and 4, so the 7 set beforehand was replaced by the start value.
  Step(0.5);
  HeldValue box;
  Var("box", &box);
  EXPECT_NEAR(Prop(kPropX), 50, 0.1);
  EXPECT_NEAR(Prop(kPropAlpha), 50, 0.5) << "alpha runs in percent, as the script gave it";
  EXPECT_NEAR(Num("speed", box.GetSprite()), 3, 0.01) << "a member outside the table is tweened by name";
  EXPECT_EQ(Num("finished"), 0);

  // Only the kept tween stops when its object is collected.
  ASSERT_TRUE(Root()->Object()->DeleteMemberByName("k"));
  // Both objects lose their only name here, so both can be collected. They differ just in the keep
  // argument, false for t and true for k.
  ASSERT_TRUE(Root()->Object()->DeleteMemberByName("t"));
  // Collected by hand, so the test does not depend on when the engine would do it.
  Core()->CollectGarbage(true);
  Step(0.25);
  // The tracks left are those for _x and speed; the one for _alpha went with its object.
  EXPECT_EQ(Tracks(), 2u);
  EXPECT_NEAR(Prop(kPropX), 75, 0.1) << "a tween not kept runs on without its object";
  EXPECT_NEAR(Prop(kPropAlpha), 50, 0.5) << "the kept tween stopped with its object";
  // Brings the total to 1.25 s, past the end of both remaining tweens.
  Step(0.5);
  EXPECT_NEAR(Prop(kPropX), 100, 0.1);
  EXPECT_EQ(Num("finished"), 1) << "the completion function ran once, at the end";
  EXPECT_EQ(Tracks(), 0u);
}

TEST_F(ScriptClasses, GetTextAsksThePlayersTranslator) {
  // Joins the key and its arguments with bars, so one text shows what arrived and in which order.
  class Joining final : public PlyxTranslator {
   public:
    void Translate(int32_t* result, const char16_t* key, int32_t argc, const char16_t* const* args,
                   PlyxTextSink* sink) override {
      // The é starts as UTF-8 in the script, is wide here and comes back as UTF-8, so the check
      // below covers both conversions.
      std::u16string text = key;
      for (int32_t i = 0; i < argc; ++i) text += u"|" + std::u16string(args[i]);
      if (refuse) return;  // the result stays "not handled"
      sink->SetText(text.c_str());
      *result = 0;
    }
    bool refuse = false;
  } joining;
  const std::string getText =
      "push \"s\"\n" + testsupport::Method(Get("plyx.utils.Localizer"), "getText",
                                             {Lit("\"MENU_START\""), Lit("\"a\""), Lit("\"\u00e9\"")}) +
      "SetVariable\n";
  Run(getText);
  // The default uses only the key and leaves the two arguments out.
  EXPECT_EQ(Str("s"), "{PLYXLOC:MENU_START}") << "the default translator";
  // Takes effect with the next Run, which hands it to the player it makes.
  translator = &joining;
  Run(getText);
  EXPECT_EQ(Str("s"), "MENU_START|a|\u00e9") << "the key and each argument reach the translator";
  // The player already holds a pointer to this object, but a new Run is still needed, as the
  // script runs only once.
  joining.refuse = true;
  Run(getText);
  HeldValue s;
  Var("s", &s);
  EXPECT_TRUE(s.IsUndefined()) << "a translator that does not answer gives undefined";
}

TEST_F(ScriptClasses, TheClockAndTheClassRegistryAnswerFromThePlayer) {
  // The counter is fixed for the test and given back however it ends.
  struct FixedCounter {
    FixedCounter() {
      // The low 31 bits of this value are 12345 and the bits above are not 0, so the result shows
      // that they are cut off. One count is one microsecond.
      win32::SetPerformanceCounterForTesting(1000000, (3LL << 31) + 12345);
      PlyxClock::ResetForTesting();
    }
    ~FixedCounter() {
      win32::ClearPerformanceCounterForTesting();
      PlyxClock::ResetForTesting();
    }
  };
  auto reg = [](const char* name) {
    return testsupport::Call(Get("plyx.utils.ASClass"), "register", {Lit(std::string("\"") + name + "\"")});
  };
  {
    // The fixed counter is needed only while the script runs, and Run executes it, so the block
    // can end straight after.
    FixedCounter counter;
    Run("push \"us\"\n" + testsupport::Method(Get("plyx.utils.Timer"), "getMicroSec", {}) + "SetVariable\n" +
        reg("TweenEx") + reg("TweenEx") + reg("VideoPlayer.x") + reg("a.b") + reg("tweenex"));
  }
  EXPECT_EQ(Num("us"), 12345) << "the player's microsecond clock, kept to 31 bits";
  std::vector<std::pair<std::string, uint32_t>> counted;
  // Each reference points to an entry of the player's class table, so the list can be read only
  // while that player lives.
  for (const ClassReference* r = Root()->ClassReferences(); r; r = r->next) {
    const auto* entry = static_cast<const GameClassTable::Entry*>(r->handle);
    counted.emplace_back(entry->name.CStr(), r->uses);
  }
  // Sorted because the order of the list is not part of what is tested.
  std::sort(counted.begin(), counted.end());
  // TweenEx was registered twice under one reference. The single use of VideoPlayer comes from
  // "VideoPlayer.x", where the part before the dot names the class. "a.b" names no class, and
  // "tweenex" differs in case.
  EXPECT_EQ(counted, (std::vector<std::pair<std::string, uint32_t>>{{"TweenEx", 2}, {"VideoPlayer", 1}}))
      << "the game's classes count by exact name; unknown names and prefixes are skipped";
}

}  // namespace
