// The frame cycle: a movie played frame by frame with its scripts, the
// pending-event queue, timing with catch-up, the stage size check,
// completed sounds and interval timers.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"
#include "tools/plyxauthoring/avmasm.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using authoring::AvmAsm;
using testsupport::HeldValue;
using authoring::SwfRect;
using authoring::SwfWriter;
using A = AvmAsm;

class FrameCycleTest : public testsupport::PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    MovieContext* context = player->Security().FindOrCreateContext("http://www.example.com/m.swf", 1,
                                                                   SecurityManager::kReuse);
    ASSERT_NE(context, nullptr);
    player->SetCurrentContext(context);
    host.port.useClock = true;
    host.port.clockMs = 1000;
  }
  void TearDown() override {
    counter = 0;
    PlayerFixture::TearDown();
  }
  // Level 0 from the movie's bytes (kept by the fixture).
  SpriteInstance* Load(std::vector<uint8_t> bytes) {
    movie = std::move(bytes);
    SpriteInstance* root = SpriteInstance::Create(player, 0);
    if (!root) return nullptr;
    if (!root->LoadFromMemory(movie.data(), movie.size(), SpriteInstance::kBorrow)) {
      SpriteInstance::Destroy(root);
      return nullptr;
    }
    player->AddLevelRoot(root);
    return root;
  }
  std::vector<uint8_t> Frames(uint16_t count, uint16_t rate = 30 << 8) {
    SwfWriter w("UEF", 8, SwfRect{0, 11000, 0, 8000}, rate, count);
    for (uint16_t i = 0; i < count; ++i) w.ShowFrame();
    w.End();
    return w.Finish();
  }
  std::string Var(SpriteInstance* clip, const char* name) {
    HeldValue v;
    if (!player->GetMemberByName(clip->Object(), name, &v)) return "<none>";
    char* t = player->ValueToString(v);
    std::string s = t ? t : "?";
    if (t) PlyxMem::FreeEntry(t);
    return s;
  }
  // A native that counts its calls.
  static void Count(NativeCall& call, uint32_t) {
    ++counter;
    (void)call;
  }
  void CountingFunction(ScriptValue* out) {
    ASSERT_TRUE(player->SetNewObject(out, true));
    out->GetObject()->SetNativeHandler(&Count);
  }

  static inline int counter = 0;
  std::vector<uint8_t> movie;
  std::deque<std::vector<uint8_t>> code;
};

TEST_F(FrameCycleTest, MoviePlaysFrameByFrameAndRunsItsScripts) {
  // Frame 1: function add(n) { t = 0; for (i = 0; i < n; i++) t += i;
  // return t }  first = add(5); entered = 0; onEnterFrame adds one.
  A f1;
  A::Label end = f1.NewLabel(), loop = f1.NewLabel(), done = f1.NewLabel();
  f1.DefineFunction2("add", 4, 0x2A, {{1, "n"}}, end);
  f1.Push({A::Int(0)}).StoreRegister(2).Op("Pop").Push({A::Int(0)}).StoreRegister(3).Op("Pop");
  f1.Bind(loop).Push({A::Reg(3), A::Reg(1)}).Op("Less2").Op("Not").If(done);
  f1.Push({A::Reg(2), A::Reg(3)}).Op("Add2").StoreRegister(2).Op("Pop");
  f1.Push({A::Reg(3)}).Op("Increment").StoreRegister(3).Op("Pop").Jump(loop);
  f1.Bind(done).Push({A::Reg(2)}).Op("Return");
  f1.Bind(end);
  f1.Push({A::Str("_root")}).Op("GetVariable").Push({A::Str("first"), A::Int(5), A::Int(1), A::Str("add")});
  f1.Op("CallFunction").Op("SetMember");
  f1.Push({A::Str("entered"), A::Int(0)}).Op("SetVariable");
  A::Label hEnd = f1.NewLabel();
  f1.Push({A::Str("onEnterFrame")}).DefineFunction("", {}, hEnd);
  f1.Push({A::Str("entered"), A::Str("entered")}).Op("GetVariable").Op("Increment").Op("SetVariable");
  f1.Bind(hEnd).Op("SetVariable");
  // Frame 2: second = add(first); frame 3: third = second + 1; stop.
  A f2;
  f2.Push({A::Str("second"), A::Str("first")}).Op("GetVariable").Push({A::Int(1), A::Str("add")});
  f2.Op("CallFunction").Op("SetVariable");
  A f3;
  f3.Push({A::Str("third"), A::Str("second")}).Op("GetVariable").Op("Increment").Op("SetVariable").Op("Stop");
  SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 3);
  w.DoAction(f1.Bytes()).ShowFrame().DoAction(f2.Bytes()).ShowFrame().DoAction(f3.Bytes()).ShowFrame().End();
  SpriteInstance* root = Load(w.Finish());
  ASSERT_NE(root, nullptr);

  EXPECT_EQ(player->Advance(true, false, 0), 0);  // the start: frame 1's script runs
  EXPECT_TRUE(player->MovieStarted());
  EXPECT_EQ(Var(root, "first"), "10");
  EXPECT_EQ(Var(root, "entered"), "0");
  EXPECT_EQ(root->CurrentFrame(), 0);
  const char* second[] = {"<none>", "45", "45", "45"};
  const char* third[] = {"<none>", "<none>", "46", "46"};
  const char* entered[] = {"0", "1", "2", "3"};
  const int32_t frame[] = {0, 1, 2, 2};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    host.port.clockMs += 33;
    EXPECT_EQ(player->Advance(true, false, 0), 0);
    EXPECT_EQ(root->CurrentFrame(), frame[i]);
    EXPECT_EQ(Var(root, "second"), second[i]);
    EXPECT_EQ(Var(root, "third"), third[i]);
    EXPECT_EQ(Var(root, "entered"), entered[i]) << "onEnterFrame runs once per advance";
  }
  EXPECT_EQ(player->StackDepth(), 0u);
}

// A rewind puts level 0 back on its first frame at the next advance, at
// once whatever the clock says: the first frame's actions run again and
// the movie plays on from there; a movie standing on its first frame
// enters it again.
TEST_F(FrameCycleTest, ARewindReplaysTheFirstFrame) {
  A f1;
  f1.Push({A::Str("runs"), A::Str("runs")}).Op("GetVariable").Op("Increment").Op("SetVariable");
  A f3;
  f3.Op("Stop");
  SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 3);
  w.DoAction(f1.Bytes()).ShowFrame().ShowFrame().DoAction(f3.Bytes()).ShowFrame().End();
  SpriteInstance* root = Load(w.Finish());
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(root->Object()->SetMemberNumber("runs", 0, false, 0));
  EXPECT_EQ(player->Advance(true, false, 0), 0);
  for (int i = 0; i < 3; ++i) {
    host.port.clockMs += 33;
    player->Advance(true, false, 0);
  }
  ASSERT_EQ(root->CurrentFrame(), 2);
  ASSERT_EQ(Var(root, "runs"), "1");

  player->Rewind();
  host.port.clockMs += 1;  // long before the next frame is due
  player->Advance(true, false, 0);
  EXPECT_EQ(root->CurrentFrame(), 0);
  EXPECT_EQ(Var(root, "runs"), "2");
  EXPECT_TRUE(root->Flags() & SpriteInstance::kPlaying);
  host.port.clockMs += 33;
  player->Advance(true, false, 0);
  EXPECT_EQ(root->CurrentFrame(), 1) << "playing on from the first frame";

  // Standing on the first frame: entered again.
  player->Rewind();
  player->Advance(true, false, 0);
  ASSERT_EQ(root->CurrentFrame(), 0);
  player->Rewind();
  player->Advance(true, false, 0);
  EXPECT_EQ(root->CurrentFrame(), 0);
  EXPECT_EQ(Var(root, "runs"), "4");
}

// A load into level 0 while the movie plays replaces it: the old movie
// stops, the new one starts when its header is in, and the player stays
// restarting until the load completes; a load that fails, or completes
// without a frame to enter, ends the player with error 8 and status 2.
TEST_F(FrameCycleTest, ALoadIntoLevelZeroReplacesTheMovie) {
  const std::vector<uint8_t> next = Frames(5);
  struct Case {
    const char* name;
    size_t delivered;  // bytes of the new movie delivered
    uint32_t end;      // host event that ends the transfer
    bool replaced;
  } cases[] = {
      {"whole movie", next.size(), 0xF006, true},
      {"failed before any data", 0, 0xF007, false},
      {"complete without a header", 4, 0xF006, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh player for each case.
    HostPlayer::Destroy(player);
    player = HostPlayer::Create(&host.context);
    ASSERT_NE(player, nullptr);
    player->SetCurrentContext(
        player->Security().FindOrCreateContext("http://www.example.com/m.swf", 1, SecurityManager::kReuse));
    const auto errorEights = [&] {
      int n = 0;
      for (const auto& call : host.port.CallsNamed("ReportError"))
        if (call.args.size() == 2 && call.args[1] == 8) ++n;
      return n;
    };
    const int eightsBefore = errorEights();
    SpriteInstance* root = Load(Frames(3));
    ASSERT_NE(root, nullptr);
    host.port.clockMs = 1000;
    player->Advance(true, false, 0);
    host.port.clockMs += 33;
    player->Advance(true, false, 0);
    ASSERT_TRUE(player->MovieStarted());
    ASSERT_FALSE(player->Restarting());

    player->DoGetURL("next.swf", "_level0", root);
    player->ProcessRequests(false);
    ASSERT_FALSE(host.port.transfers.empty());
    const uint32_t serial = host.port.transfers.back().serial;
    player->HandleTransferEvent(0xF001, serial, nullptr, 0);
    EXPECT_TRUE(player->Restarting());
    EXPECT_EQ(player->Level0LoadState(), 1);
    EXPECT_FALSE(player->MovieStarted());
    host.port.clockMs += 33;
    EXPECT_EQ(player->Advance(true, false, 0), 0) << "nothing plays while the new movie is missing";
    EXPECT_FALSE(player->IsDead());

    if (c.delivered > 0) {
      player->HandleTransferEvent(0xF003, serial, next.data(), static_cast<int32_t>(c.delivered));
      host.port.clockMs += 33;
      player->Advance(true, false, 0);
    }
    if (c.replaced) {
      EXPECT_TRUE(player->MovieStarted()) << "started as soon as its header was in";
      EXPECT_TRUE(player->Restarting()) << "held until the load completes";
    }
    player->HandleTransferEvent(c.end, serial, nullptr, 0);
    host.port.clockMs += 33;
    const int32_t status = player->Advance(true, false, 0);
    const bool reported8 = errorEights() > eightsBefore;
    if (c.replaced) {
      EXPECT_FALSE(player->Restarting());
      EXPECT_FALSE(player->IsDead());
      EXPECT_FALSE(reported8);
      EXPECT_EQ(player->Level0LoadState(), 0);
      EXPECT_EQ(root->FrameCount(), 5) << "the new movie plays in level 0";
      EXPECT_GE(root->CurrentFrame(), 0);
      host.port.clockMs += 33;
      player->Advance(true, false, 0);
      host.port.clockMs += 33;
      player->Advance(true, false, 0);
      EXPECT_GE(root->CurrentFrame(), 1) << "and goes on playing";
    } else {
      EXPECT_EQ(status, 2);
      EXPECT_TRUE(player->IsDead());
      EXPECT_TRUE(reported8);
    }
  }
}

// A movie that replaces level 0 inherits nothing of the one it replaces:
// the replacement (its transfer's start, run from the event queue) drops
// the other levels and libraries, key listeners, queued actions, events
// and requests, values, timers and the extended events; completed sounds
// are heard first. The replacing load's own data, queued behind its start,
// is kept and the new movie plays.
TEST_F(FrameCycleTest, AReplacementOfLevelZeroLeavesNothingOfTheOldMovie) {
  SpriteInstance* root = Load(Frames(3));
  ASSERT_NE(root, nullptr);
  player->Advance(true, false, 0);
  host.port.clockMs += 33;
  player->Advance(true, false, 0);
  ASSERT_TRUE(player->MovieStarted());

  // The old movie's state.
  std::vector<uint8_t> level1Bytes = Frames(2);
  SpriteInstance* level1 = SpriteInstance::Create(player, 1);
  ASSERT_NE(level1, nullptr);
  ASSERT_TRUE(level1->LoadFromMemory(level1Bytes.data(), level1Bytes.size(), SpriteInstance::kBorrow));
  player->AddLevelRoot(level1);
  SpriteInstance* library = SpriteInstance::Create(player, PlayerCore::kLibraryBase);
  ASSERT_NE(library, nullptr);
  library->SetLibrary(true);
  player->AddLevelRoot(library);

  ScriptObject* global = GetGlobalObject(player, true);
  ASSERT_NE(global, nullptr);
  HeldValue key, addListener, listener, added;
  ASSERT_TRUE(player->GetMemberByName(global, "Key", &key, 1) && key.GetObject());
  ASSERT_TRUE(player->GetMemberByName(key.GetObject(), "addListener", &addListener));
  ASSERT_TRUE(player->SetNewObject(&listener, false));
  ASSERT_TRUE(player->CallFunction(addListener, key.GetObject(), &listener, 1, &added));
  const auto keyListeners = [&] {
    HeldValue list;
    if (!player->GetMemberByName(key.GetObject(), "_listeners", &list) || !list.GetObject()) return -1.0;
    return list.GetObject()->GetLength();
  };

  HeldValue callee, sound, onComplete;
  CountingFunction(&callee);
  ASSERT_GT(player->CreateTimer(callee.GetObject(), nullptr, 10, nullptr, 0, true), 0);
  ASSERT_TRUE(player->SetNewObject(&sound, false));
  CountingFunction(&onComplete);
  sound.GetObject()->SetMember("onSoundComplete", onComplete, false, 0, false);
  player->NotifySoundComplete(sound.GetObject());
  A stale;
  stale.Push({A::Str("stale"), A::Int(1)}).Op("SetVariable");
  code.push_back(stale.Bytes());
  ASSERT_TRUE(player->QueueActions(root, code.back().data(), static_cast<int32_t>(code.back().size())));
  ASSERT_NE(player->ExtendedEvents(true), nullptr);
  player->SetForceFrameRate(true);
  ASSERT_TRUE(player->PushNumber(7));

  // The replacement: its transfer's start and data come through the
  // queue, an old event and an old request wait between them.
  const std::vector<uint8_t> next = Frames(5);
  player->DoGetURL("next.swf", "_level0", root);
  player->ProcessRequests(false);
  ASSERT_EQ(host.port.transfers.size(), 1u);
  const uint32_t serial = host.port.transfers.back().serial;
  player->DoGetURL("other.swf", "_level2", root);
  ASSERT_EQ(player->QueuedRequestCount(), 1u);
  struct Marked final : PlayerEvent {
    explicit Marked(int* runs) : PlayerEvent(kRun), runs_(runs) {}
    void Run(PlayerCore*) override { ++*runs_; }
    int* runs_;
  };
  int oldEventRuns = 0;
  ASSERT_TRUE(player->QueueTransferEvent(0xF001, serial, nullptr, 0));
  ASSERT_TRUE(player->QueueEvent(PlayerEvent::Make<Marked>(ctx, &oldEventRuns), false));
  ASSERT_TRUE(player->QueueTransferEvent(0xF003, serial, next.data(), static_cast<int32_t>(next.size())));
  ASSERT_TRUE(player->QueueTransferEvent(0xF006, serial, nullptr, 0));
  ASSERT_EQ(keyListeners(), 1.0);
  counter = 0;
  host.port.clockMs += 33;
  player->Advance(true, false, 0);

  struct Check {
    const char* what;
    bool holds;
  } checks[] = {
      {"the completed sound was heard", counter == 1},
      {"level 1 is unloaded", player->FindLevelRoot(1) == nullptr},
      {"the library is unloaded", player->FindRootByNumber(PlayerCore::kLibraryBase) == nullptr},
      {"level 0 stays", player->FindLevelRoot(0) == root},
      {"key listeners are released", keyListeners() == 0.0},
      {"the old event never ran", oldEventRuns == 0},
      {"the old request was flushed", player->QueuedRequestCount() == 0 && host.port.transfers.size() == 1},
      {"the timers are gone", player->TimerCount() == 0},
      {"the value stack is freed", player->StackDepth() == 0 && player->StackCapacity() == 0},
      {"the completed-sound entries are clear", player->CompletedSound(0) == nullptr},
      {"the extended events are gone", player->ExtendedEvents(false) == nullptr},
      {"the forced frame rate is off", !player->ForceFrameRate()},
      {"no reset is left due", !player->Level0ResetDue()},
  };
  for (const Check& c : checks) EXPECT_TRUE(c.holds) << c.what;

  host.port.clockMs += 33;
  player->Advance(true, false, 0);
  EXPECT_FALSE(player->Restarting());
  EXPECT_FALSE(player->IsDead());
  EXPECT_EQ(root->FrameCount(), 5) << "the new movie's data, queued behind the start, was kept";
  EXPECT_GE(root->CurrentFrame(), 0);
  EXPECT_EQ(Var(root, "stale"), "<none>") << "the old movie's queued actions never ran";
}

// A replacement begun while a script runs (a native called by it) leaves
// the script its values and actions: the reset waits until the script
// ended and runs with the pending work that follows.
TEST_F(FrameCycleTest, AReplacementBegunInsideAScriptResetsAfterIt) {
  SpriteInstance* root = Load(Frames(3));
  ASSERT_NE(root, nullptr);
  player->Advance(true, false, 0);
  std::vector<uint8_t> level1Bytes = Frames(2);
  SpriteInstance* level1 = SpriteInstance::Create(player, 1);
  ASSERT_NE(level1, nullptr);
  ASSERT_TRUE(level1->LoadFromMemory(level1Bytes.data(), level1Bytes.size(), SpriteInstance::kBorrow));
  player->AddLevelRoot(level1);

  // replace() answers what it saw: 2 when the reset was left due, plus 1
  // while level 1 was still there.
  struct Replace {
    static void Handler(NativeCall& call, uint32_t) {
      call.player->BeginLevel0Replacement();
      const int seen = (call.player->Level0ResetDue() ? 2 : 0) + (call.player->FindLevelRoot(1) ? 1 : 0);
      call.result->SetNumber(call.player->Context(), seen);
    }
  };
  HeldValue replace;
  ASSERT_TRUE(player->SetNewObject(&replace, true));
  replace.GetObject()->SetNativeHandler(&Replace::Handler);
  root->Object()->SetMember("replace", replace, false, 0, false);
  // after = 1 + (inside = replace(), 1): the values pushed before the call
  // survive it.
  A a;
  a.Push({A::Str("after"), A::Int(1), A::Str("inside"), A::Int(0), A::Str("replace")}).Op("CallFunction");
  a.Op("SetVariable").Push({A::Int(1)}).Op("Add2").Op("SetVariable");
  code.push_back(a.Bytes());
  ASSERT_TRUE(player->QueueActions(root, code.back().data(), static_cast<int32_t>(code.back().size())));
  ASSERT_TRUE(player->ExecuteActions(false));

  EXPECT_EQ(Var(root, "inside"), "3") << "not reset while the script ran";
  EXPECT_EQ(Var(root, "after"), "2") << "the script ended on its own values";
  EXPECT_TRUE(player->Level0ResetDue());
  player->RunPendingWork();
  EXPECT_FALSE(player->Level0ResetDue());
  EXPECT_EQ(player->FindLevelRoot(1), nullptr) << "the reset ran once the script had ended";
  EXPECT_TRUE(player->Restarting());
}

// Clips below the levels step with the frame cycle, each after its parent;
// a clip that stopped itself stays, and a looping clip keeps its children.
TEST_F(FrameCycleTest, ClipsUnderTheLevelsStepTheirTimelines) {
  authoring::SwfPlace inner;
  inner.depth = 1;
  inner.character = 3;
  A stop;
  stop.Op("Stop");
  SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 1);
  w.DefineSprite(3, 2, SwfWriter::Tags().ShowFrame().ShowFrame().End().Bytes());
  w.DefineSprite(2, 3, SwfWriter::Tags().PlaceObject2(inner).ShowFrame().ShowFrame().ShowFrame().End().Bytes());
  w.DefineSprite(4, 3, SwfWriter::Tags().DoAction(stop.Bytes()).ShowFrame().ShowFrame().ShowFrame().End().Bytes());
  authoring::SwfPlace outer;
  outer.depth = 1;
  outer.character = 2;
  authoring::SwfPlace stopped;
  stopped.depth = 2;
  stopped.character = 4;
  w.PlaceObject2(outer).PlaceObject2(stopped).ShowFrame().End();
  SpriteInstance* root = Load(w.Finish());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(player->Advance(true, false, 0), 0);
  DisplayNode* outerNode = player->GetStage().FindChild(root->Node(), 1);
  DisplayNode* stoppedNode = player->GetStage().FindChild(root->Node(), 2);
  ASSERT_TRUE(outerNode && outerNode->sprite && stoppedNode && stoppedNode->sprite);
  const int32_t outerFrames[] = {0, 1, 2, 0, 1};
  const int32_t innerFrames[] = {0, 1, 0, 1, 0};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    host.port.clockMs += 33;
    player->Advance(true, false, 0);
    EXPECT_EQ(outerNode->sprite->CurrentFrame(), outerFrames[i]);
    DisplayNode* innerNode = player->GetStage().FindChild(outerNode, 1);
    ASSERT_TRUE(innerNode && innerNode->sprite);
    EXPECT_EQ(innerNode->sprite->CurrentFrame(), innerFrames[i]);
    EXPECT_EQ(stoppedNode->sprite->CurrentFrame(), 0);
  }
}

TEST_F(FrameCycleTest, PlacedClipsRunTheirConstructAndEnterFrameActions) {
  // construct: n = 0, log = "c"; enterFrame: n = n + 1, log = log + "e".
  A construct;
  construct.Push({A::Str("n"), A::Int(0)}).Op("SetVariable");
  construct.Push({A::Str("log"), A::Str("c")}).Op("SetVariable").End();
  A enter;
  enter.Push({A::Str("n"), A::Str("n")}).Op("GetVariable").Op("Increment").Op("SetVariable");
  enter.Push({A::Str("log"), A::Str("log")}).Op("GetVariable").Push({A::Str("e")}).Op("StringAdd");
  enter.Op("SetVariable").End();
  ASSERT_EQ(construct.Error(), "");
  ASSERT_EQ(enter.Error(), "");
  authoring::SwfPlace clip;
  clip.depth = 1;
  clip.character = 2;
  clip.hasClipActions = true;
  clip.clipActions = SwfWriter::ClipActions({{0x40000, construct.Bytes()}, {0x2, enter.Bytes()}});
  authoring::SwfPlace plain;
  plain.depth = 2;
  plain.character = 2;
  SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 1);
  w.DefineSprite(2, 2, SwfWriter::Tags().ShowFrame().ShowFrame().End().Bytes());
  w.PlaceObject2(clip).PlaceObject2(plain).ShowFrame().End();
  SpriteInstance* root = Load(w.Finish());
  ASSERT_NE(root, nullptr);
  player->Advance(true, false, 0);
  DisplayNode* node = player->GetStage().FindChild(root->Node(), 1);
  DisplayNode* plainNode = player->GetStage().FindChild(root->Node(), 2);
  ASSERT_TRUE(node && node->sprite && plainNode && plainNode->sprite);
  EXPECT_EQ(Var(node->sprite, "log"), "c") << "constructed once, before any enterFrame";
  EXPECT_EQ(player->GetStage().NewSprites().Count(), 0u) << "every new clip was started";
  // The step that reads a new clip's first frame runs no enterFrame; each
  // later frame runs it once.
  for (int i = 0; i < 3; ++i) {
    host.port.clockMs += 34;
    player->Advance(true, false, 0);
    EXPECT_EQ(Var(node->sprite, "n"), std::to_string(i)) << "one enterFrame run per frame";
  }
  EXPECT_EQ(Var(node->sprite, "log"), "cee");
  EXPECT_EQ(Var(plainNode->sprite, "n"), "<none>") << "actions stay with the clip they were placed with";
}

TEST_F(FrameCycleTest, EventsBeforeTheStartAndHandlersThatQueueActions) {
  EXPECT_EQ(player->Advance(true, false, 0), 0) << "no movie: the stored status";
  struct Marked final : PlayerEvent {
    Marked(int* runs, int* gone) : PlayerEvent(kRun), runs_(runs), gone_(gone) {}
    ~Marked() override { ++*gone_; }
    void Run(PlayerCore*) override { ++*runs_; }
    int* runs_;
    int* gone_;
  };
  int runs = 0, gone = 0;
  EXPECT_FALSE(player->QueueEvent(PlayerEvent::Make<Marked>(ctx, &runs, &gone), false));
  EXPECT_EQ(gone, 1) << "an unforced event before the start is disposed at once";
  EXPECT_TRUE(player->QueueEvent(PlayerEvent::Make<Marked>(ctx, &runs, &gone), true));
  EXPECT_EQ(player->PendingEventCount(), 1u);

  SpriteInstance* root = Load(Frames(5));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(player->Advance(true, false, 0), 0);
  EXPECT_EQ(runs, 1) << "the forced event waited for the first drain";
  EXPECT_EQ(gone, 2);

  // A handler that queues actions stops the drain: 12, record kept.
  struct Queuer final : PlayerEvent {
    Queuer(SpriteInstance* clip, const std::vector<uint8_t>* bytes, int* gone)
        : PlayerEvent(kRun), clip_(clip), bytes_(bytes), gone_(gone) {}
    ~Queuer() override { ++*gone_; }
    void Run(PlayerCore* p) override {
      p->QueueActions(clip_, bytes_->data(), static_cast<int32_t>(bytes_->size()));
    }
    SpriteInstance* clip_;
    const std::vector<uint8_t>* bytes_;
    int* gone_;
  };
  A a;
  a.Push({A::Str("ran"), A::Int(1)}).Op("SetVariable");
  code.push_back(a.Bytes());
  int queuerGone = 0;
  ASSERT_TRUE(player->QueueEvent(PlayerEvent::Make<Queuer>(ctx, root, &code.back(), &queuerGone), false));
  host.port.clockMs += 33;
  EXPECT_EQ(player->Advance(true, false, 0), 12);
  EXPECT_EQ(player->PendingEventCount(), 1u) << "the record stays at the head";
  EXPECT_EQ(queuerGone, 0);
  EXPECT_EQ(Var(root, "ran"), "<none>");
  EXPECT_EQ(player->Advance(true, false, 0), 0);
  EXPECT_EQ(Var(root, "ran"), "1");
  EXPECT_EQ(queuerGone, 1);
  EXPECT_EQ(player->PendingEventCount(), 0u);

  // Early: before nextFrameTime a timed call processes no frame.
  const int32_t frame = root->CurrentFrame();
  const int32_t next = player->NextFrameTime();
  host.port.clockMs = next - 10;
  const int32_t status = player->Advance(true, false, 0);
  EXPECT_TRUE(status == 0 || status == 1);
  EXPECT_TRUE(player->FrameWasEarly());
  EXPECT_EQ(player->GetStatus(), 8);
  EXPECT_EQ(root->CurrentFrame(), frame);
  // A forced call advances at once.
  EXPECT_EQ(player->Advance(false, false, 0), 0);
  EXPECT_EQ(root->CurrentFrame(), frame + 1);
  EXPECT_EQ(player->GetStatus(), 0);
}

TEST_F(FrameCycleTest, LateFramesCatchUp) {
  struct Step {
    int32_t maxFrames;
    int32_t frames;
    int32_t nextAdvance;  // nextFrameTime moves by this, or -1: now + 33
  };
  for (const Step& s : {Step{0, 4, 132}, Step{2, 2, 66}, Step{1, 1, -1}}) {
    SCOPED_TRACE(s.maxFrames);
    SpriteInstance* root = Load(Frames(50));
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->FrameIntervalMs(), 33);
    player->Advance(true, false, 0);  // start and first drawing
    host.port.clockMs += 33;
    player->Advance(true, false, 0);  // the first frame was read at the start
    const int32_t before = root->CurrentFrame();
    const int32_t next = player->NextFrameTime();
    host.port.clockMs = next + 100;
    EXPECT_EQ(player->Advance(true, false, s.maxFrames), 0);
    EXPECT_EQ(root->CurrentFrame() - before, s.frames);
    if (s.nextAdvance >= 0) {
      EXPECT_EQ(player->NextFrameTime(), next + s.nextAdvance);
    } else {
      EXPECT_EQ(player->LastFrameTime(), next + 100);
      EXPECT_EQ(player->NextFrameTime(), next + 133);
    }
    HostPlayer::Destroy(player);
    player = HostPlayer::Create(&host.context);
    ASSERT_NE(player, nullptr);
    player->SetCurrentContext(player->Security().FindOrCreateContext("http://www.example.com/m.swf", 1,
                                                                     SecurityManager::kReuse));
  }
  // A frame rate of 0 is refused with the movie (its header is not
  // plausible), so no movie plays at a 0 ms interval.
  EXPECT_EQ(Load(Frames(50, 0)), nullptr);
}

TEST_F(FrameCycleTest, StageSizeQueuesOneResize) {
  SpriteInstance* root = Load(Frames(3));
  ASSERT_NE(root, nullptr);
  // Before the start the resize event is disposed at once.
  EXPECT_TRUE(player->CheckStageSize(false));
  EXPECT_EQ(player->PendingEventCount(), 0u);
  // Start with a Stage listener on the global object; the remembered size
  // is forgotten by a fresh player, so the start's check counts.
  HostPlayer::Destroy(player);
  player = HostPlayer::Create(&host.context);
  ASSERT_NE(player, nullptr);
  player->SetCurrentContext(
      player->Security().FindOrCreateContext("http://www.example.com/m.swf", 1, SecurityManager::kReuse));
  root = Load(Frames(3));
  ASSERT_NE(root, nullptr);
  ScriptObject* global = GetGlobalObject(player, true);
  // The set-up movie's Stage, a broadcaster made when first read.
  HeldValue stage, listeners, listener, method;
  ASSERT_TRUE(player->GetMemberByName(global, "Stage", &stage, 1) && stage.GetObject());
  ASSERT_TRUE(player->GetMemberByName(stage.GetObject(), "_listeners", &listeners) && listeners.GetObject());
  ASSERT_TRUE(player->SetNewObject(&listener, false));
  CountingFunction(&method);
  listener.GetObject()->SetMember("onResize", method, false, 0, false);
  listeners.GetObject()->SetElement(0, listener, false);
  player->Advance(true, false, 0);
  EXPECT_EQ(counter, 1) << "the start's size check queued one resize";
  EXPECT_FALSE(player->CheckStageSize(false)) << "the same size again";
  EXPECT_EQ(player->PendingEventCount(), 0u);
}

TEST_F(FrameCycleTest, CompletedSoundsAreDeliveredOncePerFrame) {
  SpriteInstance* root = Load(Frames(10));
  ASSERT_NE(root, nullptr);
  player->Advance(true, false, 0);
  HeldValue method;
  CountingFunction(&method);
  // The sounds live in an array on the root clip (the collector keeps
  // what the display list reaches).
  HeldValue keep;
  ASSERT_TRUE(player->SetNewArray(&keep));
  root->Object()->SetMember("sounds", keep, false, 0, false);
  root->Object()->SetMember("method", method, false, 0, false);
  std::vector<HeldValue> sounds(66);
  for (size_t i = 0; i < sounds.size(); ++i) {
    HeldValue& s = sounds[i];
    ASSERT_TRUE(player->SetNewObject(&s, false));
    s.GetObject()->SetMember("onSoundComplete", method, false, 0, false);
    keep.GetObject()->SetElement(static_cast<int32_t>(i), s, false);
  }
  for (int i = 0; i < 65; ++i) player->NotifySoundComplete(sounds[static_cast<size_t>(i)].GetObject());
  EXPECT_EQ(player->CompletedSound(63), sounds[64].GetObject()) << "the 65th takes the 64th entry";
  host.port.clockMs += 33;
  player->Advance(true, false, 0);
  EXPECT_EQ(counter, 64);
  EXPECT_EQ(player->CompletedSound(0), nullptr);
  // A sound completing during the delivery waits for the next frame.
  struct Chain {
    static void Handler(NativeCall& call, uint32_t) {
      ++counter;
      HeldValue next;
      call.player->GetMemberByName(call.self, "next", &next);
      if (next.GetObject()) call.player->NotifySoundComplete(next.GetObject());
    }
  };
  HeldValue chain;
  ASSERT_TRUE(player->SetNewObject(&chain, true));
  chain.GetObject()->SetNativeHandler(&Chain::Handler);
  root->Object()->SetMember("chain", chain, false, 0, false);
  sounds[0].GetObject()->SetMember("onSoundComplete", chain, false, 0, false);
  sounds[0].GetObject()->SetMember("next", sounds[65], false, 0, false);
  counter = 0;
  player->NotifySoundComplete(sounds[0].GetObject());
  host.port.clockMs += 33;
  player->Advance(true, false, 0);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(player->CompletedSound(0), sounds[65].GetObject());
  host.port.clockMs += 33;
  player->Advance(true, false, 0);
  EXPECT_EQ(counter, 2);
}

}  // namespace
}  // namespace plyx
