// Loading: URL requests queued by actions and classes, their start within
// the per-frame limits, transfers driven by injected host events, received
// movies and texts, MovieClipLoader events and request headers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "plyx/classes/text/textutil.h"
#include "plyx/core/loading/transfer.h"
#include "plyx/core/loading/urlvars.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/permissionrecord.h"
#include "plyx/core/player/security.h"
#include "plyx/core/script/scriptobject.h"
#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using testsupport::Get;
using testsupport::HeldValue;
using testsupport::Lit;
using testsupport::Method;
using testsupport::New;
using authoring::SwfRect;
using authoring::SwfWriter;

// Runs the player's load queue against a recording host port. A test queues requests through
// DoGetURL or script methods, lets a frame pass take them from the queue, and then plays the host
// by injecting events under the serial the port recorded. Event 0xF001 starts a transfer, 0xF003
// brings bytes, 0xF006 completes it and 0xF007 fails it. A serial exists once a pass has started
// the transfer, so it is read after NextFrame. Results are checked in the port's records, in the
// level roots and in script variables such as "log", which handlers written in assembler text
// append to.
class LoadingTest : public testsupport::EvalFixture {
 protected:
  testsupport::RecordingPort& Port() { return host.port; }
  // The name is pushed before the code runs, because SetVariable takes the value from the top of
  // the stack and the name from below it. The code must therefore leave exactly one value.
  void Let(const std::string& name, const std::string& code) { Run("push \"" + name + "\"\n" + code + "SetVariable\n"); }
  // For calls made for their effect: the Pop drops the returned value so that the stack stays
  // balanced.
  void Do(const std::string& code) { Run(code + "Pop\n"); }
  // One frame pass of the queue: the counts start again.
  void NextFrame() {
    // The reset has to come first. Once a limit is reached, a second ProcessRequests without it
    // takes nothing more, which the limit test uses by calling ProcessRequests directly.
    player->ResetRequestCounts();
    player->ProcessRequests(false);
  }
  // Host events, delivered at once.
  void Event(uint32_t kind, uint32_t serial, const std::vector<uint8_t>& bytes = {}) {
    // Start, complete and fail events carry no bytes, so the pointer may be null there with a size
    // of 0. The player finds the transfer by its serial alone.
    player->HandleTransferEvent(kind, serial, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  // Gives 0 when the port has recorded no transfer. Called before the frame pass it would give the
  // serial of an earlier load, since a queued request has none yet.
  uint32_t LastSerial() { return Port().transfers.empty() ? 0 : Port().transfers.back().serial; }
  bool Closed(uint32_t serial) {
    for (uint32_t s : Port().closedTransfers)
      if (s == serial) return true;
    return false;
  }
  int ErrorsWithCode(int64_t code) {
    int n = 0;
    // The size test comes first because args[1] is read only from calls that have two arguments;
    // calls of another shape are not counted.
    for (const auto& c : Port().CallsNamed("ReportError"))
      if (c.args.size() == 2 && c.args[1] == code) ++n;
    return n;
  }
  static std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
  static std::vector<uint8_t> Movie(uint16_t frames) {
    // The frame count in the header equals the number of ShowFrame tags written below, so a fully
    // received movie is also complete by its own account. The rate is 8.8 fixed point, so 12 << 8
    // means 12 frames a second.
    SwfWriter w("FWS", 8, SwfRect{0, 2000, 0, 1000}, 12 << 8, frames);
    for (uint16_t i = 0; i < frames; ++i) w.ShowFrame();
    w.End();
    return w.Finish();
  }
  // A listener "l" of a new loader "mcl" that appends every event with
  // its second and third arguments to "log" ("name:a1:a2;") and keeps its
  // first, the target, in "last".
  void MakeLoader() {
    // The log must exist as a string before a handler runs, because the handlers read it and
    // append with Add2.
    Let("log", Lit("\"\""));
    Let("mcl", New("MovieClipLoader", {}));
    Let("l", "push 0\nInitObject\n");
    const std::string arg = "  push \"arguments\"\n  GetVariable\n";
    for (const char* name :
         {"onLoadStart", "onLoadProgress", "onLoadComplete", "onLoadError", "onHttpStatus", "onLoadInit"}) {
      // Each handler pushes "log" twice: the lower one is the name for the final SetVariable, the
      // upper one is read by GetVariable. Arguments 1 and 2 are then appended. A call with (clip,
      // 0, 0) to onLoadProgress adds "onLoadProgress:0:0;", and arguments that were not passed
      // read as undefined, as in "onLoadStart:undefined:undefined;". The end label contains the
      // event name so that the labels stay distinct.
      Run(Get("l") + "push \"" + name + "\"\nfunction \"\" end_" + name + "\n  push \"log\"\n  push \"log\"\n" +
          "  GetVariable\n  push \"" + name + ":\"\n  Add2\n" + arg + "  push \"1\"\n  GetMember\n  Add2\n" +
          "  push \":\"\n  Add2\n" + arg + "  push \"2\"\n  GetMember\n  Add2\n  push \";\"\n  Add2\n" +
          "  SetVariable\n  push \"last\"\n" + arg + "  push \"0\"\n  GetMember\n  SetVariable\nend_" + name +
          ":\nSetMember\n");
    }
    Do(Method(Get("mcl"), "addListener", {Get("l")}));
  }
};

TEST_F(LoadingTest, RequestsStartWithinThePerFrameLimits) {
  // Both counts are one above a limit: 31 against thirty requests a frame, and 11 against ten
  // loads a frame. The commands are queued first and use up the first frame, so the loads begin in
  // the second frame, next to cmd30, and the eleventh starts in the third.
  for (int i = 0; i < 31; ++i) player->DoGetURL(("FSCommand:cmd" + std::to_string(i)).c_str(), "", root);
  for (int i = 0; i < 11; ++i) player->DoGetURL(("m" + std::to_string(i) + ".swf").c_str(), "_level5", root);
  NextFrame();
  EXPECT_EQ(Port().hostUrls.size(), 30u) << "thirty requests are taken in one frame";
  player->ProcessRequests(false);
  EXPECT_EQ(Port().hostUrls.size(), 30u) << "not again in the same frame";
  NextFrame();
  ASSERT_EQ(Port().hostUrls.size(), 31u);
  EXPECT_EQ(Port().hostUrls.back().first, "FSCommand:cmd30");
  EXPECT_EQ(Port().transfers.size(), 10u) << "ten loads start in one frame";
  NextFrame();
  EXPECT_EQ(Port().transfers.size(), 11u);
  EXPECT_EQ(player->QueuedRequestCount(), 0u);

  // With 35 transfers open nothing more is taken.
  for (int i = 0; i < 24; ++i) player->DoGetURL("x.swf", "_level6", root);
  // Eleven transfers are already open, and the 24 new ones bring the total to exactly 35. At ten
  // loads a frame they need three passes: 10, 10 and 4.
  for (int frame = 0; frame < 3; ++frame) NextFrame();
  EXPECT_EQ(player->Transfers().CountActive(), 35u);
  EXPECT_EQ(player->QueuedRequestCount(), 0u);
  // This command opens no transfer of its own, yet it waits as well: at 35 open transfers the
  // whole queue stands still, not just the loads.
  player->DoGetURL("FSCommand:late", "", root);
  NextFrame();
  EXPECT_EQ(Port().hostUrls.size(), 31u);
  Event(0xF007, Port().transfers[0].serial);
  NextFrame();
  EXPECT_EQ(Port().hostUrls.back().first, "FSCommand:late") << "a finished transfer frees a place";

  // The frame cycle runs the queue on its own.
  player->DoGetURL("FSCommand:advance", "", root);
  player->Advance(false, true, 1);
  EXPECT_EQ(Port().hostUrls.back().first, "FSCommand:advance");
}

TEST_F(LoadingTest, LocalFileMoviesRequestUrlsWithoutQueryOrFragment) {
  MovieContext* local = player->Security().FindOrCreateContext("file:///c/m.swf", 1, SecurityManager::kReuse);
  ASSERT_NE(local, nullptr);
  // The file context has to be current when DoGetURL is called, as the requests are made on behalf
  // of the current movie.
  player->SetCurrentContext(local);
  // The first url loses everything from the '?' on and is still opened as page.html. The other two
  // would have nothing left after the same cut, so one window call is expected for three requests.
  player->DoGetURL("page.html?x=1#top", "_blank", root);
  player->DoGetURL("?only=query", "_blank", root);
  player->DoGetURL("#frag", "_blank", root);
  NextFrame();
  const auto opened = Port().CallsNamed("OpenUrlInWindow");
  ASSERT_EQ(opened.size(), 1u) << "urls starting with '?' or '#' are not requested";
  EXPECT_NE(Port().lastUrl.find("page.html"), std::string::npos);
  EXPECT_EQ(Port().lastUrl.find('?'), std::string::npos) << Port().lastUrl;
  EXPECT_EQ(Port().lastUrl.find('#'), std::string::npos) << Port().lastUrl;
}

TEST_F(LoadingTest, MoviesLoadIntoLevelsAndCompressedOrOversizedOnesAreRefused) {
  // A movie arriving in pieces plays in its level.
  player->DoGetURL("a.swf", "_level2", root);
  NextFrame();
  ASSERT_EQ(Port().transfers.size(), 1u);
  EXPECT_NE(Port().transfers[0].url.find("a.swf"), std::string::npos);
  const uint32_t a = LastSerial();
  const std::vector<uint8_t> movie = Movie(3);
  Event(0xF001, a);
  // The level is looked up after the start event, because a queued or merely opened load has not
  // made it yet.
  SpriteInstance* level2 = player->FindLevelRoot(2);
  ASSERT_NE(level2, nullptr);
  // Pieces of five bytes split the 8-byte header over two events and can cut a tag anywhere, so
  // the player has to continue from a partial read. The min keeps the last piece within the movie
  // when its size is not a multiple of five.
  for (size_t at = 0; at < movie.size(); at += 5)
    Event(0xF003, a, std::vector<uint8_t>(movie.begin() + static_cast<long>(at),
                                          movie.begin() + static_cast<long>(std::min(movie.size(), at + 5))));
  Event(0xF006, a);
  EXPECT_TRUE(Closed(a));
  EXPECT_EQ(level2->DeclaredLength(), static_cast<int32_t>(movie.size()));
  EXPECT_EQ(level2->LengthPresent(), static_cast<int32_t>(movie.size()));
  EXPECT_EQ(level2->FrameCount(), 3);
  // Frames count from 0 here, so 0 is the first of the three frames.
  EXPECT_EQ(level2->CurrentFrame(), 0) << "the first frame is entered once it arrived";
  EXPECT_TRUE(level2->LoadComplete());
  EXPECT_EQ(level2->ErrorState(), 0);

  // "CWS" fails with error 1 as soon as the 8 header bytes are in.
  player->DoGetURL("c.swf", "_level3", root);
  NextFrame();
  const uint32_t c = LastSerial();
  // Just the first byte differs from the movie that loaded above, turning "FWS" into "CWS", so the
  // refusal can come from nothing but the signature.
  std::vector<uint8_t> compressed = movie;
  compressed[0] = 'C';
  Event(0xF001, c);
  // Seven bytes already contain the signature, but the decision waits for the full header: no
  // error and an open transfer here, then error 1 and a closed transfer with the eighth byte.
  Event(0xF003, c, std::vector<uint8_t>(compressed.begin(), compressed.begin() + 7));
  EXPECT_EQ(ErrorsWithCode(1), 0);
  EXPECT_FALSE(Closed(c));
  Event(0xF003, c, std::vector<uint8_t>(compressed.begin() + 7, compressed.begin() + 8));
  EXPECT_EQ(ErrorsWithCode(1), 1);
  EXPECT_TRUE(Closed(c));
  EXPECT_FALSE(player->IsDead()) << "a refused load is not the player's end";

  // Declared lengths below 8 or above INT_MAX - 2 are refused before any
  // buffer is made for them.
  const struct {
    // The length written into the header. 7 is one below the smallest accepted value, and
    // 0x7FFFFFFE is INT_MAX - 1, one above the largest. 0x80000000 and 0xFFFFFFFF would turn
    // negative in a signed 32-bit length. 30 is accepted although just 8 bytes ever arrive, since
    // a declared length is a promise and not a count of bytes present.
    uint32_t declared;
    bool accepted;
  } lengths[] = {{7, false}, {0xFFFFFFFFu, false}, {0x7FFFFFFEu, false}, {0x80000000u, false}, {30, true}};
  for (const auto& l : lengths) {
    player->DoGetURL("d.swf", "_level4", root);
    NextFrame();
    const uint32_t d = LastSerial();
    std::vector<uint8_t> header = {'F', 'W', 'S', 8, 0, 0, 0, 0};
    // The length sits in bytes 4 to 7 with the lowest byte first: 30 becomes 1E 00 00 00 and
    // 0x7FFFFFFE becomes FE FF FF 7F.
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(l.declared >> (8 * i));
    // No start event is sent before these bytes, so the first data alone must also bring the level
    // into being, as the lookup below expects.
    Event(0xF003, d, header);
    EXPECT_EQ(!Closed(d), l.accepted) << l.declared;
    ASSERT_NE(player->FindLevelRoot(4), nullptr);
    EXPECT_EQ(player->FindLevelRoot(4)->ErrorState(), l.accepted ? 0 : -1) << l.declared;
    // A refused transfer has already been closed by the player. The accepted one still waits for
    // its remaining 22 bytes, so it is ended by hand.
    if (l.accepted) Event(0xF007, d);
  }
}

TEST_F(LoadingTest, AnOlderLoadStartingAfterANewerOneWasIssuedIsDropped) {
  // Both transfers are open at the host before either one starts. The order in which the requests
  // were issued decides which load wins, not the order in which the host's events come in.
  player->DoGetURL("old.swf", "_level7", root);
  NextFrame();
  const uint32_t older = LastSerial();
  player->DoGetURL("new.swf", "_level7", root);
  NextFrame();
  const uint32_t newer = LastSerial();
  ASSERT_NE(older, newer);
  Event(0xF001, older);
  EXPECT_TRUE(Closed(older)) << "the older transfer ends";
  EXPECT_EQ(player->FindLevelRoot(7), nullptr) << "and made no target";
  const std::vector<uint8_t> movie = Movie(2);
  Event(0xF001, newer);
  Event(0xF003, newer, movie);
  Event(0xF006, newer);
  ASSERT_NE(player->FindLevelRoot(7), nullptr);
  EXPECT_EQ(player->FindLevelRoot(7)->FrameCount(), 2);
  // Events for transfers that ended are ignored.
  Event(0xF003, older, movie);
  // This is a second completion for a serial that has already finished, while the data event
  // before it went to the dropped load. The frame count must stay at 2 after both.
  Event(0xF006, newer);
  EXPECT_EQ(player->FindLevelRoot(7)->FrameCount(), 2);
}

// While the base path is "." a relative url loads next to the level-0
// movie, as given when that movie came without a url.
TEST_F(LoadingTest, RelativeClipLoadsResolveNextToTheLevel0Movie) {
  struct Case {
    // The url given to the level-0 movie; null stands for a movie that came without one. The file
    // name after the last slash is what the requested name replaces, so ".../menus/menu.swf" leads
    // to ".../menus/extra.swf".
    const char* levelUrl;
    const char* requested;
  };
  const Case cases[] = {
      {nullptr, "extra.swf"},
      {"http://www.example.com/menus/menu.swf", "http://www.example.com/menus/extra.swf"},
      {"file:///c/games/menu.swf", "file:///c/games/extra.swf"},
  };
  ASSERT_STREQ(player->BasePath(), ".");
  Do(Method(Get("_root"), "createEmptyMovieClip", {Lit("\"holder\""), Lit("4")}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    // Emptying the port's record puts the transfer of this round at index 0. Without it the size
    // check below would fail from the second round on.
    Port().transfers.clear();
    ASSERT_TRUE(root->SetUrl(c.levelUrl));
    Do(Method(Get("holder"), "loadMovie", {Lit("\"extra.swf\"")}));
    NextFrame();
    ASSERT_EQ(Port().transfers.size(), 1u);
    EXPECT_EQ(Port().transfers[0].url, c.requested);
  }
}

TEST_F(LoadingTest, MoviesLoadIntoClipsInTheirPlaceAndTheOlderOfTwoLoadsIsDropped) {
  Do(Method(Get("_root"), "createEmptyMovieClip", {Lit("\"holder\""), Lit("4")}));
  // The position and the child clip are set up to be told apart later: _x must survive the load
  // because it belongs to the place, while "old" must vanish because it belongs to the former
  // content.
  Run(Get("holder") + "push \"_x\"\npush 25\nSetMember\n");
  Do(Method(Get("holder"), "createEmptyMovieClip", {Lit("\"old\""), Lit("1")}));
  MakeLoader();
  // The same clip is named once as an object and once as a path. Both must lead to one target, or
  // the second load would not displace the first.
  EXPECT_EQ(Eval(Method(Get("mcl"), "loadClip", {Lit("\"first.swf\""), Get("holder")})), "true");
  EXPECT_EQ(Eval(Method(Get("mcl"), "loadClip", {Lit("\"second.swf\""), Lit("\"_level0.holder\"")})), "true");
  NextFrame();
  ASSERT_EQ(Port().transfers.size(), 2u);
  const uint32_t first = Port().transfers[0].serial, second = Port().transfers[1].serial;
  // The child is gone before any host event was sent, so the emptying happens in the frame pass
  // that opens the transfers and does not wait for data.
  EXPECT_EQ(Eval(Get("holder.old")), "undefined") << "the clip is emptied when its load starts";
  // The first load starts after the second was issued: it is dropped.
  Event(0xF001, first);
  EXPECT_TRUE(Closed(first));
  const std::vector<uint8_t> movie = Movie(2);
  Event(0xF001, second);
  Event(0xF003, second, movie);
  Event(0xF006, second);
  EXPECT_TRUE(Closed(second)) << "the host is told when a transfer is done";
  // The movie stands in the clip's place, with its name, depth and matrix.
  EXPECT_EQ(Eval(Get("holder._totalframes")), "2");
  EXPECT_EQ(Eval(Get("holder._movieClipLoaded")), "true");
  EXPECT_EQ(Eval(Get("holder._x")), "25");
  EXPECT_EQ(Eval(Method(Get("holder"), "getDepth", {})), "4");
  EXPECT_EQ(Eval(Method(Get("holder"), "getBytesTotal", {})), std::to_string(movie.size()));
  // The handlers overwrite "last" on each event, so it now holds the target of the completion.
  // Strict equality shows that this is the very clip now found under the name "holder", not the
  // one it replaced.
  EXPECT_EQ(Eval(Get("last") + Get("holder") + "StrictEquals\n"), "true") << "the events name the new clip";
  // A load dropped in favour of a newer one is reported to the listeners like one whose url was
  // not found, so a script gets an end event for both loadClip calls.
  EXPECT_NE(Eval(Get("log")).find("onLoadError:URLNotFound:0;"), std::string::npos) << Eval(Get("log"));
  EXPECT_NE(Eval(Get("log")).find("onLoadComplete:200:undefined;"), std::string::npos) << Eval(Get("log"));
  // Removing the clip takes the loaded movie with it.
  Do(Method(Get("holder"), "removeMovieClip", {}));
  EXPECT_EQ(Eval(Method(Get("_root"), "getInstanceAtDepth", {Lit("4")})), "undefined");
}

// The game advances a movie on whichever job worker takes its frame: a load
// started in one frame completes when the host's events arrive on another
// thread (one after the other, never at once).
TEST_F(LoadingTest, ALoadStartedOnOneThreadCompletesOnAnother) {
  Do(Method(Get("_root"), "createEmptyMovieClip", {Lit("\"holder\""), Lit("4")}));
  Do(Method(Get("holder"), "loadMovie", {Lit("\"badge.swf\"")}));
  NextFrame();
  ASSERT_EQ(Port().transfers.size(), 1u);
  const uint32_t serial = Port().transfers[0].serial;
  const std::vector<uint8_t> movie = Movie(2);
  // The captured references and the player are used by the worker alone until the join. Creating
  // and joining the thread gives the two threads a fixed order, which is why no lock is needed
  // here.
  std::thread worker([&] {
    Event(0xF001, serial);
    Event(0xF003, serial, movie);
    Event(0xF006, serial);
  });
  worker.join();
  EXPECT_TRUE(Closed(serial));
  EXPECT_EQ(Eval(Get("holder._totalframes")), "2") << "the movie stands in the clip";
}

TEST_F(LoadingTest, MovieClipLoaderReportsItsEventsInOrder) {
  MakeLoader();
  EXPECT_EQ(Eval(Method(Get("mcl"), "loadClip", {Lit("\"ok.swf\""), Lit("2")})), "true");
  EXPECT_EQ(Eval(Method(Get("mcl"), "loadClip", {Lit("\"missing.swf\""), Lit("\"_level3\"")})), "true");
  EXPECT_EQ(Eval(Method(Get("mcl"), "loadClip", {Lit("\"cut.swf\""), Lit("4")})), "true");
  // A target path that leads nowhere and a url that is not a string are both refused at the call.
  // They are not queued, so three transfers are expected from five calls.
  EXPECT_EQ(Eval(Method(Get("mcl"), "loadClip", {Lit("\"x.swf\""), Lit("\"nowhere\"")})), "false");
  EXPECT_EQ(Eval(Method(Get("mcl"), "loadClip", {Lit("5"), Lit("2")})), "false") << "the url must be a string";
  NextFrame();
  ASSERT_EQ(Port().transfers.size(), 3u);
  const uint32_t ok = Port().transfers[0].serial, missing = Port().transfers[1].serial,
                 cut = Port().transfers[2].serial;
  const std::vector<uint8_t> movie = Movie(1);
  Event(0xF001, ok);
  Event(0xF003, ok, movie);
  Event(0xF006, ok);
  const std::string total = std::to_string(movie.size());
  // The start event yields onLoadStart and a progress report of 0 of 0, since the size is not
  // known yet. The single data event carries the whole movie and reports total of total.
  // Completion then gives the status followed by onLoadComplete, with 200 where the host set no
  // status of its own.
  EXPECT_EQ(Eval(Get("log")), "onLoadStart:undefined:undefined;onLoadProgress:0:0;onLoadProgress:" + total + ":" +
                                  total + ";onHttpStatus:200:undefined;onLoadComplete:200:undefined;");
  ASSERT_NE(player->FindLevelRoot(2), nullptr) << "a number target loads into that level";
  EXPECT_EQ(Eval(Get("last") + Get("_level2") + "StrictEquals\n"), "true") << "the target is the level's clip";

  Let("log", Lit("\"\""));
  // The error text depends on how far the load came: a failure before the start event is
  // URLNotFound, one after it is LoadNeverCompleted. Neither is preceded by onHttpStatus, because
  // the host set no status.
  Event(0xF007, missing);
  Event(0xF001, cut);
  Event(0xF007, cut);
  EXPECT_EQ(Eval(Get("log")),
            "onLoadError:URLNotFound:0;onLoadStart:undefined:undefined;onLoadProgress:0:0;"
            "onLoadError:LoadNeverCompleted:0;");

  // getProgress reads the level's bytes; unloadClip empties the level.
  EXPECT_EQ(Eval(Method(Get("mcl"), "getProgress", {Lit("2")}) + "push \"bytesTotal\"\nGetMember\n"), total);
  EXPECT_EQ(Eval(Method(Get("mcl"), "unloadClip", {Lit("2")})), "true");
  // unloadClip returns true right away, but the level is looked for after another frame pass,
  // since the unload goes through the queue like a load.
  NextFrame();
  EXPECT_EQ(player->FindLevelRoot(2), nullptr);
}

// The loader's listeners hear onLoadInit once, in the frame pass in which
// the loaded movie entered its first frame, after that frame's actions,
// with the target clip; a root unloaded before its first frame owes
// nothing.
TEST_F(LoadingTest, OnLoadInitFollowsTheFirstFrameOfTheLoadedMovie) {
  MakeLoader();
  std::vector<uint8_t> action;
  std::string error;
  // The action runs on the timeline of the loaded level, so it has to reach the log by its full
  // path "_level0.log". It is pushed twice, as the name to set and as the name to read.
  ASSERT_TRUE(authoring::AssembleText(
      "Stop\npush \"_level0.log\"\npush \"_level0.log\"\nGetVariable\npush \"frame;\"\nAdd2\nSetVariable\n", &action,
      nullptr, &error))
      << error;
  SwfWriter w("FWS", 8, SwfRect{0, 2000, 0, 1000}, 12 << 8, 1);
  // DoAction is written before ShowFrame because the tags ahead of a ShowFrame belong to that
  // frame; this way the action is part of the first frame.
  const std::vector<uint8_t> movie = w.DoAction(action).ShowFrame().End().Finish();
  EXPECT_EQ(Eval(Method(Get("mcl"), "loadClip", {Lit("\"ok.swf\""), Lit("2")})), "true");
  EXPECT_EQ(Eval(Method(Get("mcl"), "loadClip", {Lit("\"gone.swf\""), Lit("3")})), "true");
  NextFrame();
  ASSERT_EQ(Port().transfers.size(), 2u);
  const uint32_t ok = Port().transfers[0].serial, gone = Port().transfers[1].serial;
  for (uint32_t serial : {ok, gone}) {
    Event(0xF001, serial);
    Event(0xF003, serial, movie);
    Event(0xF006, serial);
  }
  // Level 3 has received its whole movie but has not been advanced. Unloading it now is the case
  // in which no onLoadInit may follow.
  EXPECT_EQ(Eval(Method(Get("mcl"), "unloadClip", {Lit("3")})), "true");
  NextFrame();
  ASSERT_EQ(player->FindLevelRoot(3), nullptr);
  // Clearing the log after the load events leaves just what the advances below add.
  Let("log", Lit("\"\""));
  // One advance is enough for the first frame and its onLoadInit; the further two would show a
  // repeated report, or a late one for level 3.
  player->Advance(false, true, 1);
  player->Advance(false, true, 1);
  player->Advance(false, true, 1);
  EXPECT_EQ(Eval(Get("log")), "frame;onLoadInit:undefined:undefined;");
  EXPECT_EQ(Eval(Get("last") + Get("_level2") + "StrictEquals\n"), "true") << "the target is the level's clip";
}

TEST_F(LoadingTest, TheLoaderHearsOnLoadBeforeItsListenersHearTheEnd) {
  MakeLoader();
  // The loader's own onLoad writes "onLoad:<success>;" to the same log.
  Run(Get("mcl") + "push \"onLoad\"\nfunction \"\" end_onLoad\n  push \"log\"\n  push \"log\"\n" +
      "  GetVariable\n  push \"onLoad:\"\n  Add2\n  push \"arguments\"\n  GetVariable\n  push \"0\"\n" +
      "  GetMember\n  Add2\n  push \";\"\n  Add2\n  SetVariable\nend_onLoad:\nSetMember\n");
  EXPECT_EQ(Eval(Method(Get("mcl"), "loadClip", {Lit("\"ok.swf\""), Lit("2")})), "true");
  EXPECT_EQ(Eval(Method(Get("mcl"), "loadClip", {Lit("\"cut.swf\""), Lit("4")})), "true");
  NextFrame();
  ASSERT_EQ(Port().transfers.size(), 2u);
  const uint32_t ok = Port().transfers[0].serial, cut = Port().transfers[1].serial;
  const std::vector<uint8_t> movie = Movie(1);
  Event(0xF001, ok);
  Event(0xF003, ok, movie);
  // The log is cleared between the data and the completion, so the comparison covers the end event
  // alone. The same is done for the failing load below.
  Let("log", Lit("\"\""));
  Event(0xF006, ok);
  // The loader's own onLoad comes between the status and the listeners' onLoadComplete. A script
  // may thus rely on onLoad having run when a listener hears of the end.
  EXPECT_EQ(Eval(Get("log")), "onHttpStatus:200:undefined;onLoad:true;onLoadComplete:200:undefined;");
  Event(0xF001, cut);
  Let("log", Lit("\"\""));
  Event(0xF007, cut);
  EXPECT_EQ(Eval(Get("log")), "onLoad:false;onLoadError:LoadNeverCompleted:0;");
}

TEST_F(LoadingTest, LoadedTextIsDecodedByItsMarkOrTheCodePage) {
  const std::string e = "\xC3\xA9";  // U+00E9 in UTF-8
  const struct {
    const char* what;
    // The text "a=" followed by U+00E9, in a different encoding for each case. For the escaped
    // forms the bytes appear only after unescaping, so "%E9" must still be read through the code
    // page and "%C3%A9" as UTF-8.
    std::vector<uint8_t> bytes;
    // The value given to System.useCodepage for the case. It is set before the load and still
    // holds when the completion decodes the text.
    bool codePage;
  } cases[] = {
      {"UTF-8 mark", {0xEF, 0xBB, 0xBF, 'a', '=', 0xC3, 0xA9}, false},
      {"UTF-16 LE mark", {0xFF, 0xFE, 'a', 0, '=', 0, 0xE9, 0}, false},
      {"UTF-16 BE mark", {0xFE, 0xFF, 0, 'a', 0, '=', 0, 0xE9}, false},
      {"unmarked UTF-8", {'a', '=', 0xC3, 0xA9}, false},
      {"code page", {'a', '=', 0xE9}, true},
      {"code page escape", {'a', '=', '%', 'E', '9'}, true},
      {"UTF-8 escape", {'a', '=', '%', 'C', '3', '%', 'A', '9'}, false},
  };
  for (const auto& c : cases) {
    Run(Get("System") + "push \"useCodepage\"\npush " + (c.codePage ? "true" : "false") + "\nSetMember\n");
    // A fresh object for each case keeps "a" and "loaded" of the previous round from satisfying
    // the checks.
    Let("lv", New("LoadVars", {}));
    EXPECT_EQ(Eval(Method(Get("lv"), "load", {Lit("\"vars.txt\"")})), "true") << c.what;
    EXPECT_EQ(Eval(Get("lv.loaded")), "false") << c.what;
    NextFrame();
    const uint32_t serial = LastSerial();
    Event(0xF001, serial);
    Event(0xF003, serial, c.bytes);
    // Progress counts the raw bytes as they came, mark included: 7 for the first case, although
    // the decoded text is shorter.
    EXPECT_EQ(Eval(Get("lv._bytesLoaded")), std::to_string(c.bytes.size())) << c.what;
    Event(0xF006, serial);
    EXPECT_EQ(Eval(Get("lv.a")), e) << c.what;
    EXPECT_EQ(Eval(Get("lv.loaded")), "true") << c.what;
  }

  // A failed load calls onLoad(false) through onData(undefined).
  Let("lv", New("LoadVars", {}));
  Run(Get("lv") + "push \"onLoad\"\nfunction \"\" lv_end \"ok\"\n  push \"result\"\n  push \"ok\"\n  GetVariable\n"
                  "  SetVariable\nlv_end:\nSetMember\n");
  // A value that is neither true nor false, so that a handler which was not called is told apart
  // from one called with false.
  Let("result", Lit("\"none\""));
  Do(Method(Get("lv"), "load", {Lit("\"gone.txt\"")}));
  NextFrame();
  Event(0xF007, LastSerial());
  EXPECT_EQ(Eval(Get("result")), "false");
}

// A load into a script object waits for a permission record, which the
// player answers at once; refused, the object hears onData(undefined) and
// nothing is requested. Either way the record lets go of its request.
TEST_F(LoadingTest, ObjectLoadsWaitForTheirPermission) {
  Let("lv", New("LoadVars", {}));
  Let("log", Lit("\"\""));
  Run(Get("lv") + "push \"onData\"\nfunction \"\" end_data \"v\"\n  push \"log\"\n  push \"log\"\n"
                  "  GetVariable\n  push \"onData:\"\n  Add2\n  push \"v\"\n  GetVariable\n  Add2\n"
                  "  SetVariable\nend_data:\nSetMember\n");
  HeldValue lv;
  ASSERT_TRUE(player->GetMemberByName(root->Object(), "lv", &lv));
  MovieContext* requester = player->CurrentContext();
  // Builds a load request by hand so that the test holds the permission record and can choose its
  // answer; script loads have the player answer at once. The context gets a reference for the
  // request, because the same context also remains the player's current one.
  auto request = [&](const char* url) {
    LoadRequest* r = LoadRequest::Create(player);
    r->url = PlyxStr::Duplicate(player->Context(), url);
    r->target.SetObject(lv.GetObject());
    r->flags = LoadRequest::kHasTarget | LoadRequest::kIntoObject;
    r->context = requester;
    requester->AddRef();
    return r;
  };
  PermissionRecord* refused = PermissionRecord::Create(player, request("a.txt"));
  ASSERT_NE(refused, nullptr);
  // An answer of 0 refuses and 1 grants. Neither the record nor its request is touched again after
  // Answer, because both may be gone by then.
  refused->Answer(0);
  EXPECT_TRUE(Port().transfers.empty()) << "a refused load asks the host for nothing";
  EXPECT_EQ(Eval(Get("log")), "onData:undefined");

  PermissionRecord* granted = PermissionRecord::Create(player, request("b.txt"));
  ASSERT_NE(granted, nullptr);
  granted->Answer(1);
  // The transfer is there without a frame pass in between: granting starts the load from within
  // Answer.
  ASSERT_EQ(Port().transfers.size(), 1u);
  EXPECT_EQ(Eval(Get("log")), "onData:undefined") << "no second report";

  // The request loop hands object loads to a record and the load starts
  // under the requesting movie's context, which is current again after.
  EXPECT_EQ(Eval(Method(Get("lv"), "load", {Lit("\"c.txt\"")})), "true");
  MovieContext* other =
      player->Security().FindOrCreateContext("http://other.example.org/o.swf", 1, SecurityManager::kReuse);
  ASSERT_NE(other, nullptr);
  // This reference keeps the context alive while the test compares pointers. It is given back
  // after the requester has been made current again, so the player is not left with a released
  // context.
  other->AddRef();
  // The load was issued under the requester, and another context is now made current before the
  // pass. The pass has to switch to the requester for the load and then switch back, which the
  // pointer check below confirms.
  player->SetCurrentContext(other);
  NextFrame();
  EXPECT_EQ(Port().transfers.size(), 2u);
  EXPECT_EQ(player->CurrentContext(), other);
  player->SetCurrentContext(requester);
  other->Release();
}

TEST_F(LoadingTest, ObjectLoadsReportTheHostsHttpStatusBeforeTheirData) {
  Let("lv", New("LoadVars", {}));
  Let("log", Lit("\"\""));
  for (const char* name : {"onHttpStatus", "onData"}) {
    // Each handler appends its name and its single argument. Replacing onData also means that the
    // raw text "x=1" is passed on and seen in the log rather than being decoded into variables.
    Run(Get("lv") + "push \"" + name + "\"\nfunction \"\" end_" + name + " \"v\"\n  push \"log\"\n  push \"log\"\n" +
        "  GetVariable\n  push \"" + name + ":\"\n  Add2\n  push \"v\"\n  GetVariable\n  Add2\n  push \";\"\n" +
        "  Add2\n  SetVariable\nend_" + name + ":\nSetMember\n");
  }
  struct Case {
    const char* what;
    int32_t status;  // set by the host before the end; 0: none
    bool complete;
    const char* log;
  };
  const Case cases[] = {
      {"complete", 0, true, "onHttpStatus:200;onData:x=1;"},
      {"host status", 404, true, "onHttpStatus:404;onData:x=1;"},
      {"failed without status", 0, false, "onData:undefined;"},
      {"failed with status", 500, false, "onHttpStatus:500;onData:undefined;"},
  };
  for (const Case& c : cases) {
    Let("log", Lit("\"\""));
    Do(Method(Get("lv"), "load", {Lit("\"v.txt\"")}));
    NextFrame();
    const uint32_t serial = LastSerial();
    Event(0xF001, serial);
    Event(0xF003, serial, Bytes("x=1"));
    // The status has to be set before the end event, as the lookup covers unfinished transfers
    // only. With 0 nothing is set: a completed load then reports 200, while a failed one leaves
    // onHttpStatus out.
    if (c.status) player->Transfers().FindUnfinished(serial)->SetHttpStatus(c.status);
    Event(c.complete ? 0xF006 : 0xF007, serial);
    EXPECT_EQ(Eval(Get("log")), c.log) << c.what;
  }
}

TEST_F(LoadingTest, TheResetLoadedOptionMarksTheNamedClipNotLoaded) {
  Do(Method(Get("_root"), "createEmptyMovieClip", {Lit("\"c\""), Lit("1")}));
  for (bool option : {false, true}) {
    // The mark is set anew in each round so that the result shows the effect of this request
    // alone.
    Run(Get("c") + "push \"_movieClipLoaded\"\npush \"true\"\nSetMember\n");
    player->SetResetLoadedOption(option);
    player->DoGetURL("x.swf", "c", root);
    // No frame pass has run since DoGetURL, so the mark is cleared when the request is made and
    // not when its load starts.
    EXPECT_EQ(Eval(Get("c._movieClipLoaded")), option ? "false" : "true") << option;
  }
  player->SetResetLoadedOption(false);
}

TEST_F(LoadingTest, ATargetOnlyTheTransferHoldsSurvivesACollection) {
  Let("lv", New("LoadVars", {}));
  Run(Get("lv") + "push \"onLoad\"\nfunction \"\" done_end \"ok\"\n  push \"result\"\n  push \"ok\"\n  GetVariable\n"
                  "  SetVariable\ndone_end:\nSetMember\n");
  Do(Method(Get("lv"), "load", {Lit("\"vars.txt\"")}));
  NextFrame();
  const uint32_t serial = LastSerial();
  // Takes away the script's name for the object, leaving the pending transfer as its holder. Were
  // the target not counted as in use, the collection below would free it and the completion would
  // have no object to call.
  Let("lv", Lit("0"));
  player->CollectGarbage(true);
  Event(0xF001, serial);
  Event(0xF003, serial, {'a', '=', '1'});
  Event(0xF006, serial);
  NextFrame();
  EXPECT_EQ(Eval(Get("result")), "true") << "the load still reached its object";
}

TEST_F(LoadingTest, VariablesLoadIntoClipsWithTheirSeparatorsKept) {
  // loadVariables: escapes of '&' and '=' stay values; the code-page switch
  // in the text itself is honoured.
  Do(Method(Get("_root"), "loadVariables", {Lit("\"v.txt\"")}));
  NextFrame();
  ASSERT_EQ(Port().transfers.size(), 1u);
  const uint32_t serial = LastSerial();
  Event(0xF001, serial);
  // The text is split at '&' and '=' before escapes are decoded, so "1%262" becomes "1&2" and
  // "a%3Db+c" becomes "a=b c", the '+' turning into a space. A name without '=' is set to an empty
  // text. The useCodepage pair comes after z and still governs it, so the switch has to be found
  // before the values are decoded.
  Event(0xF003, serial, Bytes("x=1%262&y=a%3Db+c&empty&=skip&z=%E9&useCodepage=true"));
  Event(0xF006, serial);
  EXPECT_EQ(Eval(Get("x")), "1&2");
  EXPECT_EQ(Eval(Get("y")), "a=b c");
  EXPECT_EQ(Eval(Get("empty")), "");
  EXPECT_EQ(Eval(Get("z")), "\xC3\xA9");
}

TEST_F(LoadingTest, SendsCarryVariablesByMethodAndHeaders) {
  Let("lv", New("LoadVars", {}));
  Run(Get("lv") + "push \"a\"\npush \"1 2\"\nSetMember\n");
  // "get" in any case sends GET with the variables on the url.
  EXPECT_EQ(Eval(Method(Get("lv"), "send", {Lit("\"http://h.example.com/p\""), Lit("\"_blank\""), Lit("\"get\"")})),
            "true");
  NextFrame();
  // The space in "1 2" is sent as %20, not as '+', although '+' is read as a space when variables
  // come in.
  EXPECT_EQ(Port().lastUrl, "http://h.example.com/p?a=1%202");
  EXPECT_EQ(Port().lastWindow, "_blank");

  // POST with a reply: the variables are the post data, the headers follow
  // the allowed names.
  Do(Method(Get("lv"), "addRequestHeader", {Lit("\"Referer\""), Lit("\"r\"")}));
  // Refused names are matched without regard to case, so "CONTENT-LENGTH" is dropped like
  // "Referer". The names with a colon or a space are dropped too, since either would break the
  // "name: value" form of a header line.
  Do(Method(Get("lv"), "addRequestHeader", {Lit("\"CONTENT-LENGTH\""), Lit("\"9\"")}));
  Do(Method(Get("lv"), "addRequestHeader", {Lit("\"X-Bad:Name\""), Lit("\"v\"")}));
  Do(Method(Get("lv"), "addRequestHeader", {Lit("\"X Space\""), Lit("\"v\"")}));
  Do(Method(Get("lv"), "addRequestHeader", {Lit("\"Content-type\""), Lit("\"text/plain\"")}));
  Do(Method(Get("lv"), "addRequestHeader", {Lit("\"X-Game\""), Lit("\"morvan\"")}));
  Let("reply", New("LoadVars", {}));
  EXPECT_EQ(Eval(Method(Get("lv"), "sendAndLoad", {Lit("\"http://h.example.com/q\""), Get("reply"), Lit("\"POST\"")})),
            "true");
  NextFrame();
  ASSERT_EQ(Port().transfers.size(), 1u);
  // A reference into the port's list, valid as long as no further transfer is recorded; none is
  // started before its last use.
  const auto& sent = Port().transfers[0];
  EXPECT_EQ(sent.method, LoadRequest::kMethodPost);
  EXPECT_EQ(sent.postData, "a=1%202");
  // The content type leads the text as a bare value without its name, and the other headers
  // follow, each after a line break. Of six added headers, the type and X-Game remain.
  EXPECT_EQ(sent.headers, "text/plain\r\nX-Game: morvan");
  Event(0xF001, sent.serial);
  Event(0xF003, sent.serial, Bytes("answer=42"));
  Event(0xF006, sent.serial);
  EXPECT_EQ(Eval(Get("reply.answer")), "42");

  // The header text on its own: the form type unless a clean one is given.
  EXPECT_TRUE(IsAllowedHeaderName("X-Custom"));
  for (const char* refused : {"", "referer", "Content-Length", "A:B", "A B", "x-flash-version", "\x7F"})
    EXPECT_FALSE(IsAllowedHeaderName(refused)) << refused;
  HeldValue noHeaders;
  // A type containing a line break could begin a header line of its own, so it is treated like a
  // missing one and the form type is used instead.
  for (const char* type : {static_cast<const char*>(nullptr), "", "bad\ntype"}) {
    char* text = BuildHeaderText(player, type, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "application/x-www-form-urlencoded");
    // The caller owns the returned text and frees it with FreeEntry.
    PlyxMem::FreeEntry(text);
  }
  // A header list whose length a script set to NaN or below the integer
  // range lists nothing.
  for (const double length : {std::nan(""), -1.0 / 0.0, -1e9}) {
    HeldValue list;
    ASSERT_TRUE(player->SetNewArray(&list));
    // A script may set any number as a length. Converting NaN or minus infinity to an integer is
    // undefined in C++, and -1e9 fits but is negative; all three must act as a count of zero.
    list.GetObject()->SetLength(length, true);
    char* text = BuildHeaderText(player, nullptr, list.GetObject());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "application/x-www-form-urlencoded") << length;
    PlyxMem::FreeEntry(text);
  }
}

TEST_F(LoadingTest, ClipUrlMethodsCarryTheClipsVariablesAndCallFunctions) {
  // _root.v = "a b"; getURL with GET puts the clip's variables on the url,
  // after a '/' for a bare host.
  Let("v", Lit("\"a b\""));
  // "v" is the one variable on the root timeline at this point, so the query is exactly "v=a%20b".
  // Names set there further down would join it if this step came later.
  Do(Method(Get("_root"), "getURL", {Lit("\"http://h.example.com\""), Lit("\"_blank\""), Lit("\"GET\"")}));
  NextFrame();
  EXPECT_EQ(Port().lastUrl, "http://h.example.com/?v=a%20b");
  // unloadMovie of a clip leaves an empty clip in its place.
  Do(Method(Get("_root"), "createEmptyMovieClip", {Lit("\"c\""), Lit("3")}));
  Do(Method(Get("c"), "createEmptyMovieClip", {Lit("\"inner\""), Lit("1")}));
  Run(Get("c") + "push \"_x\"\npush 40\nSetMember\n");
  Do(Method(Get("c"), "unloadMovie", {}));
  NextFrame();
  // Depth and position belong to the place and stay, while the child belonged to the content and
  // goes, the same division as when a movie is loaded into a clip.
  EXPECT_EQ(Eval(Method(Get("c"), "getDepth", {})), "3");
  EXPECT_EQ(Eval(Get("c._x")), "40");
  EXPECT_EQ(Eval(Get("c.inner")), "undefined") << "what the clip showed is gone";
  // asfunction: calls the clip's function with the rest as its argument.
  Run("push \"f\"\nfunction \"\" f_end \"x\"\n  push \"called\"\n  push \"x\"\n  GetVariable\n  SetVariable\n"
      "f_end:\nSetVariable\n");
  // The function name ends at the first comma. Everything after it is passed as one argument, so f
  // receives "one,two" and not two values.
  player->DoGetURL("asfunction:f,one,two", "", root);
  NextFrame();
  EXPECT_EQ(Eval(Get("called")), "one,two");
  // XML loads its text and parses it.
  Let("doc", New("XML", {}));
  EXPECT_EQ(Eval(Method(Get("doc"), "load", {Lit("\"d.xml\"")})), "true");
  NextFrame();
  const uint32_t serial = LastSerial();
  Event(0xF001, serial);
  Event(0xF003, serial, Bytes("<menu><item/></menu>"));
  Event(0xF006, serial);
  EXPECT_EQ(Eval(Get("doc.firstChild.nodeName")), "menu");
  EXPECT_EQ(Eval(Get("doc.loaded")), "true");
}

TEST_F(LoadingTest, DamagedTransfersAndTextsAreReadSafely) {
  const std::vector<uint8_t> movie = Movie(4);
  // A movie cut at every length, then completed: nothing is read past the
  // bytes that came.
  for (size_t cut = 0; cut <= movie.size(); ++cut) {
    player->DoGetURL("cut.swf", "_level9", root);
    NextFrame();
    const uint32_t serial = LastSerial();
    Event(0xF001, serial);
    // With a cut of 0 this is a data event without bytes, followed by a completion; the full size
    // at the other end of the range is the undamaged movie.
    Event(0xF003, serial, std::vector<uint8_t>(movie.begin(), movie.begin() + static_cast<long>(cut)));
    Event(0xF006, serial);
    SpriteInstance* level = player->FindLevelRoot(9);
    ASSERT_NE(level, nullptr);
    EXPECT_LE(level->LengthPresent(), static_cast<int32_t>(cut));
    player->ProcessRequests(false);
  }
  // Scrambled bytes after a good header.
  uint32_t state = 12345;
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> bytes = movie;
    // Starts at 8 so that signature and declared length stay valid; the load is then accepted and
    // the damage reaches the code that reads the tags.
    for (size_t i = 8; i < bytes.size(); ++i) {
      // A fixed starting value makes the same bytes on each run, so a failure can be repeated. The
      // unsigned product wraps modulo 2^32 by definition. The choice and the new byte come from
      // the upper bits, because the low bits of such a generator repeat after short periods.
      state = state * 1103515245u + 12345u;
      if ((state >> 16) % 3 == 0) bytes[i] = static_cast<uint8_t>(state >> 24);
    }
    player->DoGetURL("scrambled.swf", "_level9", root);
    NextFrame();
    const uint32_t serial = LastSerial();
    Event(0xF003, serial, bytes);
    Event(0xF006, serial);
    // Frame 3 is the last of the four, counted from 0, so the jump makes the player work through
    // the scrambled tags. The level is there from the loop above and from the load just completed.
    player->FindLevelRoot(9)->GotoFrame(3, false);
  }
  // Texts with broken escapes and marks at every length.
  const std::vector<uint8_t> text = {0xFF, 0xFE, 'a', 0, '=', 0, '%', 0, '4', 0, 0x00, 0xD8, 'b'};
  // The text is a UTF-16 little-endian mark, "a=%4", a high surrogate without its partner and one
  // odd byte. The cuts therefore also end inside the mark, inside a two-byte unit and inside the
  // escape. An empty input must still return a text and not null.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    char* t = LoadedText(player, text.data(), static_cast<int32_t>(cut), false, true);
    ASSERT_NE(t, nullptr);
    PlyxMem::FreeEntry(t);
  }
  HeldValue target;
  ASSERT_TRUE(player->SetNewObject(&target, false));
  const struct {
    const char* text;
    const char* name;
    const char* value;
  } escapes[] = {{"a=%4", "a", ""}, {"a=%G1x", "a", "1x"}, {"a=%4Gx", "a", "x"}, {"b=%", "b", ""}, {"c=%41%", "c", "A"}};
  // A broken escape swallows its characters up to and including the first one that is not a hex
  // digit: "%G1x" leaves "1x" and "%4Gx" leaves "x". An escape cut off by the end of the text adds
  // nothing, so "%41%" gives "A" and "a=%4" still sets an empty value.
  for (const auto& c : escapes) {
    DecodeUrlVariables(player, target.GetObject(), c.text, false, false, false);
    HeldValue v;
    ASSERT_TRUE(player->GetMemberByName(target.GetObject(), c.name, &v)) << c.text;
    char* s = player->ValueToString(v);
    EXPECT_STREQ(s, c.value) << c.text;
    PlyxMem::FreeEntry(s);
  }
}

}  // namespace
}  // namespace plyx
