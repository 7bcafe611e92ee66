/*
 * Drives a player core against a recording host port and checks what a caller can observe: error
 * reports, status codes, stack contents, reference and object counts, and calls made to the host.
 * The fixture supplies the player, and teardown destroys it and confirms that the host's link to
 * it is gone. A test that creates further players lets them take over that link and must restore
 * it before it ends; a test that destroys the fixture's player must null the pointer. Time is
 * whatever the port is told to answer for GetMilliseconds, and memory shortage is produced by
 * making the next heap requests fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/playerfixture.h"
#include "testsupport/plyx/recordingport.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using testsupport::Counts;
using testsupport::HeldValue;


class PlayerCoreTest : public testsupport::PlayerFixture {
 protected:
  // The clock reply is set before the base SetUp so that the player already reads 1000 while it is
  // being created. The collection test computes its later times from this start value.
  void SetUp() override {
    host.port.Reply("GetMilliseconds", 1000);
    PlayerFixture::SetUp();
  }
  // The link can only be checked after the base teardown, because that is where the player is
  // destroyed.
  void TearDown() override {
    PlayerFixture::TearDown();
    EXPECT_EQ(host.context.player, nullptr) << "the core clears the host's link after shutdown";
  }
  // The code is the second recorded argument. Call order is kept, so a test can compare the whole
  // history, including reports made by other players on the same port.
  std::vector<int64_t> ReportedErrors() const {
    std::vector<int64_t> codes;
    for (const auto& c : host.port.CallsNamed("ReportError")) codes.push_back(c.args[1]);
    return codes;
  }
  // Takes ownership of a popped text: it is copied first, then freed. A null pointer becomes
  // "<null>", which keeps it apart from the script text "null".
  std::string Text(char* t) {
    std::string s = t ? t : "<null>";
    PlyxMem::FreeEntry(t);
    return s;
  }
};

TEST_F(PlayerCoreTest, ConstructionSetsTheLimitsAndInternsTheWellKnownNames) {
  EXPECT_EQ(host.context.player, player);
  EXPECT_STREQ(player->BasePath(), ".");
  EXPECT_STREQ(player->WellKnownAtom(PlayerCore::kAtomProto)->Chars(), "__proto__");
  EXPECT_STREQ(player->WellKnownAtom(PlayerCore::kAtomLength)->Chars(), "length");
  EXPECT_NE(player->PlainObject(), nullptr);
  EXPECT_TRUE(player->PauseFlags() & PlayerCore::kGcEnabled);
  EXPECT_TRUE(player->StateFlags() & PlayerCore::kFrameShown);
  // Interning a name that already exists yields the same atom, so atoms compare by address. The
  // call also hands out a reference of its own, which has to be released here.
  ScriptAtom* again = player->InternAtom("constructor");
  EXPECT_EQ(again, player->WellKnownAtom(PlayerCore::kAtomConstructor));
  ScriptAtomRef::Release(again);
}

TEST_F(PlayerCoreTest, ReportErrorFollowsTheFeedingAndDeathRules) {
  // Code 1 while the host still feeds the first movie: passed on as 11.
  player->SetHostFeeding(true);
  player->ReportError(1);
  EXPECT_FALSE(player->IsDead());
  EXPECT_EQ(ReportedErrors(), (std::vector<int64_t>{11}));
  // While host data is pending, codes 1 and 9 are ignored.
  player->SetHostDataPending(true);
  player->ReportError(1);
  player->ReportError(9);
  EXPECT_EQ(ReportedErrors().size(), 1u);
  player->SetHostDataPending(false);
  // With no data pending, 9 goes out unchanged; neither it nor 4 kills the player.
  player->ReportError(9);
  player->ReportError(4);
  EXPECT_FALSE(player->IsDead());
  // While level 0 is being replaced, code 1 is fatal even when feeding.
  player->SetLevel0LoadState(1);
  // Feeding is still on from the first step, so this shows which rule wins: the code is reported
  // as 1, not as 11, and it kills.
  player->ReportError(1);
  EXPECT_TRUE(player->IsDead());
  EXPECT_TRUE(player->StateFlags() & PlayerCore::kFatalError);
  player->ReportError(3);  // a dead player reports nothing more
  EXPECT_EQ(ReportedErrors(), (std::vector<int64_t>{11, 9, 4, 1}));
  EXPECT_EQ(player->GetStatus(), 1);
}

TEST_F(PlayerCoreTest, CodesTwoThreeAndEightKill) {
  for (int32_t code : {2, 3, 8}) {
    // Every code needs a new player, since a dead one reports nothing more. Creating it on the
    // same host context makes it take over the host's link.
    HostPlayer* p = HostPlayer::Create(&host.context);
    ASSERT_NE(p, nullptr);
    p->ReportError(code);
    EXPECT_TRUE(p->IsDead()) << code;
    HostPlayer::Destroy(p);
  }
  // The loop's players used the link and cleared it on destruction, so the fixture's player is
  // linked again here.
  host.context.player = player;
  player->Fail(5);
  EXPECT_TRUE(player->IsDead()) << "Fail reports, then kills";
  EXPECT_EQ(ReportedErrors(), (std::vector<int64_t>{2, 3, 8, 5}));
}

TEST_F(PlayerCoreTest, ADestroyInsideAHostCallWaitsForTheOutermostCallToReturn) {
  ASSERT_TRUE(player->EnterHostCall());
  // The refused entry does not add to the depth: the single LeaveHostCall below is enough to reach
  // 0. A caller that gets false must therefore not leave.
  EXPECT_FALSE(player->EnterHostCall()) << "nested host entries are refused";
  HostPlayer::Destroy(player);
  EXPECT_TRUE(player->DestroyRequested());
  EXPECT_EQ(host.context.player, player) << "only marked";
  EXPECT_FALSE(player->IsDead());
  player->LeaveHostCall();
  EXPECT_EQ(host.context.player, nullptr) << "destroyed when the depth returned to 0";
  // The player is already gone, so the pointer is cleared before the fixture's teardown can use
  // it.
  player = nullptr;
}

// Walks one player through its states: 7 until level 0 has entered a frame, then 0, 8 while the
// frame is marked as skipped, and 1 once it is dead.
TEST_F(PlayerCoreTest, StatusCodes) {
  EXPECT_EQ(player->GetStatus(), 7) << "before there is a level-0 sprite";
  std::vector<uint8_t> movie = authoring::SwfWriter().ShowFrame().End().Finish();
  SpriteInstance* level0 = SpriteInstance::Create(player, 0);
  ASSERT_NE(level0, nullptr);
  // The sprite borrows the bytes, so the vector must outlive it; level0 is destroyed at the end of
  // the test while movie still exists.
  ASSERT_TRUE(level0->LoadFromMemory(movie.data(), movie.size(), SpriteInstance::kBorrow));
  player->AddLevelRoot(level0);
  EXPECT_EQ(player->GetStatus(), 7) << "before the level-0 sprite entered a frame";
  // Loading and listing the sprite is not enough for status 0. Entering frame 0 is the step that
  // changes it.
  level0->GotoFrame(0, false);
  EXPECT_EQ(player->GetStatus(), 0);
  player->SetFrameSkipped(true);
  EXPECT_EQ(player->GetStatus(), 8);
  player->SetFrameSkipped(false);
  player->Fail(2);
  EXPECT_EQ(player->GetStatus(), 1);
  SpriteInstance::Destroy(level0);
  EXPECT_EQ(player->FindLevelRoot(0), nullptr) << "a destroyed root leaves the level list";
}

TEST_F(PlayerCoreTest, TheValueStackGrowsTo32ThenDoublesMovingItsValues) {
  // The added half keeps each number from being a whole one, so the later pops also show that
  // fractions survive the move to the new block.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(player->PushNumber(i + 0.5));
  EXPECT_EQ(player->StackCapacity(), 32u);
  const ScriptValue* first = player->StackValues();
  HeldValue text;
  text.SetChars(ctx, "kept");
  // The 33rd value does not fit in 32 slots: the capacity doubles to 64 and the values move to
  // another address. Pointers taken from StackValues before a push can therefore go stale.
  ASSERT_TRUE(player->PushValue(text));
  EXPECT_EQ(player->StackCapacity(), 64u);
  EXPECT_NE(player->StackValues(), first);
  EXPECT_EQ(player->StackDepth(), 33u);
  HeldValue out;
  ASSERT_TRUE(player->PopValue(&out));
  EXPECT_STREQ(out.GetChars(), "kept");
  // The numbers come back in reverse, 31.5 down to 0.5, which proves that all 32 older values were
  // moved intact.
  for (int i = 31; i >= 0; --i) EXPECT_EQ(player->PopNumber(), i + 0.5) << i;
  // A pop from an empty stack fails and also resets its output, which still held "kept" from the
  // pop above.
  EXPECT_FALSE(player->PopValue(&out));
  EXPECT_TRUE(out.IsUndefined());
}

TEST_F(PlayerCoreTest, AFailedStackGrowthKeepsTheStackAndFailsThePush) {
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(player->PushNumber(i));
  // The stack is full at 32, so the next push has to ask for a larger block, and that request is
  // the one that fails.
  testsupport::FailNextHeapAllocs(1);
  EXPECT_FALSE(player->PushNumber(99));
  EXPECT_EQ(player->StackCapacity(), 32u);
  EXPECT_EQ(player->StackDepth(), 32u);
  // The refused 99 left no trace: the first pop yields 31.
  for (int i = 31; i >= 0; --i) EXPECT_EQ(player->PopNumber(), i);
}

// The two pops differ for undefined and null: PopText spells them out, while PopString returns a
// null pointer for both. Other values become text either way, as the boolean below shows for
// PopString.
TEST_F(PlayerCoreTest, PoppingTextAndStrings) {
  EXPECT_EQ(Text(player->PopText()), "undefined") << "an empty stack counts as undefined";
  EXPECT_EQ(Text(player->PopString()), "<null>");
  HeldValue v;
  v.SetNull();
  ASSERT_TRUE(player->PushValue(v));
  EXPECT_EQ(Text(player->PopString()), "<null>");
  ASSERT_TRUE(player->PushValue(v));
  EXPECT_EQ(Text(player->PopText()), "null");
  // Numbers follow the script language's text form: the shortest digits that identify the value,
  // so 0.1 stays "0.1", and an exponent from 1e21 upwards.
  struct Case {
    double n;
    const char* text;
  } cases[] = {{12, "12"}, {-1.5, "-1.5"}, {0.1, "0.1"}, {1e21, "1e+21"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(player->PushNumber(c.n));
    EXPECT_EQ(Text(player->PopText()), c.text);
  }
  v.SetBoolean(true);
  ASSERT_TRUE(player->PushValue(v));
  EXPECT_EQ(Text(player->PopString()), "true");
  // Nothing is left to drop, so every pop above removed exactly the value pushed for it.
  EXPECT_FALSE(player->DropValue());
}

TEST_F(PlayerCoreTest, SavedValuesAreALastInFirstOutList) {
  HeldValue a, b, out;
  a.SetChars(ctx, "first");
  b.SetInteger(ctx, 2);
  ASSERT_TRUE(player->PushSaved(a));
  ASSERT_TRUE(player->PushSaved(b));
  // The integer went in last and comes out first. The same output value is reused for the next
  // pop, which replaces the 2 it holds with the text.
  ASSERT_TRUE(player->PopSaved(&out));
  EXPECT_EQ(out.GetNumber(), 2);
  ASSERT_TRUE(player->PopSaved(&out));
  EXPECT_STREQ(out.GetChars(), "first");
  EXPECT_FALSE(player->PopSaved(&out));
}

TEST_F(PlayerCoreTest, TheSixtyFifthCompletedSoundReleasesTheEntryItReplaces) {
  // One more than the list can hold. Sounds 0 to 63 fill entries 0 to 63, and sound 64 then takes
  // over entry 63 instead of being dropped.
  std::vector<HeldValue> sounds(65);
  for (HeldValue& s : sounds) ASSERT_TRUE(player->SetNewObject(&s, false));
  for (HeldValue& s : sounds) player->NotifySoundComplete(s.GetObject());
  EXPECT_EQ(player->CompletedSound(63), sounds[64].GetObject());
  // A count of 1 is the vector's own hold. Sounds still listed have 2, the second one being the
  // list's.
  EXPECT_EQ(sounds[63].GetObject()->RefCount(), 1) << "the replaced entry's reference was released";
  EXPECT_EQ(sounds[64].GetObject()->RefCount(), 2);
  EXPECT_EQ(sounds[0].GetObject()->RefCount(), 2);
  // Once the scripts let go, the replaced sound is freed at once.
  const uint32_t before = player->Objects().Count();
  // The vector held the last reference, so clearing it frees the object by counting alone, with no
  // collection.
  sounds[63].Clear();
  EXPECT_EQ(player->Objects().Count(), before - 1);
  // A reset empties the list and gives its references back, which returns sound 0 to a count of 1.
  player->ResetPlayer();
  EXPECT_EQ(player->CompletedSound(0), nullptr);
  EXPECT_EQ(sounds[0].GetObject()->RefCount(), 1);
}

// --- collection ---------------------------------------------------------------------

TEST_F(PlayerCoreTest, ACycleIsReclaimedByTheNextCollectionNotByCounting) {
  // The player has objects of its own, so counts are compared with this starting value and not
  // with 0.
  const uint32_t base = player->Objects().Count();
  {
    // The inner scope ends the two handles. Each object is then left with one count, held by the
    // other's "peer" member.
    HeldValue a, b;
    ASSERT_TRUE(player->SetNewObject(&a, false));
    ASSERT_TRUE(player->SetNewObject(&b, false));
    ASSERT_NE(a.GetObject()->SetMember("peer", b, false, 0, false), nullptr);
    ASSERT_NE(b.GetObject()->SetMember("peer", a, false, 0, false), nullptr);
  }
  EXPECT_EQ(player->Objects().Count(), base + 2) << "counting cannot free a cycle";
  // Reachable objects survive: one on the value stack, one pinned, with
  // what they refer to.
  HeldValue onStack, pinned, child;
  ASSERT_TRUE(player->SetNewObject(&onStack, false));
  ASSERT_TRUE(player->SetNewObject(&pinned, false));
  ASSERT_TRUE(player->SetNewObject(&child, false));
  ASSERT_NE(pinned.GetObject()->SetMember("child", child, false, 0, false), nullptr);
  // Plain pointers are taken while the handles still hold the objects, because the handles are
  // cleared before the checks.
  ScriptObject* pinnedObject = pinned.GetObject();
  ScriptObject* childObject = child.GetObject();
  // The pin and the push must come before the handles are cleared; otherwise counting would free
  // the objects at once.
  pinnedObject->Pin();
  ASSERT_TRUE(player->PushValue(onStack));
  onStack.Clear();
  pinned.Clear();
  child.Clear();
  // Drop the child's own counts so that only marking keeps it.
  EXPECT_EQ(childObject->RefCount(), 1);
  // Five objects exist above the base at this point: the two of the cycle, the stacked one, the
  // pinned one and its child. Only the cycle is out of reach.
  ASSERT_TRUE(player->CollectGarbage(true));
  EXPECT_EQ(player->Objects().Count(), base + 3) << "the cycle is gone, the reachable three stay";
  ScriptValue fromPin;
  ASSERT_TRUE(player->GetMemberByName(pinnedObject, "child", &fromPin));
  EXPECT_EQ(fromPin.GetObject(), childObject);
  // This plain value holds a reference to the child. It has to go before the unpin, or the child
  // would outlive its parent and the next count would be one too high.
  fromPin.Clear();
  pinnedObject->Unpin();  // the last hold: destroyed with what only it kept
  EXPECT_EQ(player->Objects().Count(), base + 1);
  EXPECT_TRUE(player->DropValue());
  EXPECT_EQ(player->Objects().Count(), base);
}

TEST_F(PlayerCoreTest, CollectionsRunAtMostThreePerFrameAndOtherwiseByTimeOrGrowth) {
  // Objects held by native code must be rooted; these live on the stack.
  auto addRooted = [&] {
    // The handle ends with the lambda, so afterwards the value stack is the only thing keeping the
    // object.
    HeldValue v;
    ASSERT_TRUE(player->SetNewObject(&v, false));
    ASSERT_TRUE(player->PushValue(v));
  };
  for (int i = 0; i < 4; ++i) addRooted();
  const uint32_t count = player->Objects().Count();
  // The first collection runs: more objects than the threshold of 0.
  EXPECT_TRUE(player->CollectGarbage(false));
  EXPECT_EQ(player->Objects().Count(), count) << "rooted objects survive";
  // The next threshold is the surviving count plus a quarter, cut to a whole number: 42 survivors
  // would give 52.
  EXPECT_EQ(player->CollectionThreshold(), static_cast<uint32_t>(count * 1.25f));
  EXPECT_FALSE(player->CollectGarbage(false)) << "no growth and no time passed";
  // Growth past a quarter runs it.
  while (player->Objects().Count() < player->CollectionThreshold()) addRooted();
  EXPECT_FALSE(player->CollectGarbage(false)) << "at the threshold, not past it";
  // One object past the threshold is enough, although the clock still reads 1000. This is the
  // second run of the frame.
  addRooted();
  EXPECT_TRUE(player->CollectGarbage(false));
  // Time: more than 60 s since the last run.
  host.port.Reply("GetMilliseconds", 1000 + 60000);
  EXPECT_FALSE(player->CollectGarbage(false)) << "exactly 60 s is not more";
  host.port.Reply("GetMilliseconds", 1000 + 60001);
  // The third run of the frame. The last one was at 1000, so 60001 ms have passed.
  EXPECT_TRUE(player->CollectGarbage(false));
  // Three ran in this frame: even a forced one waits for the next.
  EXPECT_FALSE(player->CollectGarbage(true));
  player->ResetCollectionsThisFrame();
  EXPECT_TRUE(player->CollectGarbage(true));
  // Never while a script runs; not unforced while collection is off.
  player->ResetCollectionsThisFrame();
  // A running script blocks even a forced collection, although the frame's count was just reset.
  player->EnterScript();
  EXPECT_FALSE(player->CollectGarbage(true));
  player->LeaveScript();
  player->SetCollectionEnabled(false);
  // The last run was at 61001, so 139999 ms have passed. Time alone would allow a run, which
  // leaves the disabled state as the reason for the refusal.
  host.port.Reply("GetMilliseconds", 1000 + 200000);
  EXPECT_FALSE(player->CollectGarbage(false));
  // Forcing overrides the disabled state, and the run moves the time of the last collection to
  // 201000.
  EXPECT_TRUE(player->CollectGarbage(true));
  // The clock wraps at 31 bits: a later time below the last one still
  // counts as elapsed modulo 2^31.
  player->ResetCollectionsThisFrame();
  player->SetCollectionEnabled(true);
  // Modulo 2^31 this reads 261001. Less the last run at 201000 that is 60001 ms, just over the
  // limit, and no objects were added that could trigger the run instead.
  host.port.Reply("GetMilliseconds", (int64_t{1} << 31) + 1000 + 200000 + 60001);
  EXPECT_TRUE(player->CollectGarbage(false));
}

TEST_F(PlayerCoreTest, ACollectionThatCannotMarkSweepsNothing) {
  HeldValue root, leaf;
  ASSERT_TRUE(player->SetNewObject(&root, false));
  ASSERT_TRUE(player->SetNewObject(&leaf, false));
  ASSERT_NE(root.GetObject()->SetMember("leaf", leaf, false, 0, false), nullptr);
  ScriptObject* rootObject = root.GetObject();
  // The pin keeps the root, and the leaf then lives only through the root's member. A sweep after
  // incomplete marking would take the leaf away.
  rootObject->Pin();
  root.Clear();
  leaf.Clear();
  const uint32_t count = player->Objects().Count();
  // A large number keeps memory short for the whole collection, not just for its first request.
  testsupport::FailNextHeapAllocs(100);
  EXPECT_FALSE(player->CollectGarbage(true));
  // Cancels the failures that were not used up, so the member lookup below can get memory again.
  testsupport::FailNextHeapAllocs(0);
  EXPECT_EQ(player->Objects().Count(), count);
  ScriptValue v;
  ASSERT_TRUE(player->GetMemberByName(rootObject, "leaf", &v));
  EXPECT_NE(v.GetObject(), nullptr);
  v.Clear();
  // The pin was the last hold on the root, so this releases it together with the leaf. The
  // lookup's reference was cleared just before.
  rootObject->Unpin();
}

TEST_F(PlayerCoreTest, ShutdownReclaimsCyclesAndAtoms) {
  HeldValue a, b;
  ASSERT_TRUE(player->SetNewObject(&a, false));
  ASSERT_TRUE(player->SetNewObject(&b, false));
  ASSERT_NE(a.GetObject()->SetMember("peer", b, false, 0, false), nullptr);
  ASSERT_NE(b.GetObject()->SetMember("peer", a, false, 0, false), nullptr);
  // Writing the raw word skips the release, so each object keeps two counts, one from the lost
  // handle and one from its peer, and counting can never bring them to zero.
  a.word = ScriptValue::kUndefined;  // dropped without releasing: only the
  b.word = ScriptValue::kUndefined;  // collector can find these now
  // TearDown destroys the player and checks that every block came back.
}

}  // namespace
}  // namespace plyx

namespace plyx {
namespace {

TEST_F(PlayerCoreTest, HostBuffersFillTheLowestFreeSlotAndGoBackToTheHost) {
  void* buffers[4];
  // These blocks play the host's memory. The player only lists them and does not free them, which
  // is why the test does so at the end.
  for (void*& b : buffers) b = PlyxMem::Alloc(64, 8, ctx);
  for (void* b : buffers) ASSERT_TRUE(player->RegisterHostBuffer(b));
  player->ReleaseMovieBuffer(buffers[1]);
  auto released = host.port.CallsNamed("ReleaseMovieBuffer");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].args[1], static_cast<int64_t>(reinterpret_cast<intptr_t>(buffers[1])));
  EXPECT_FALSE(player->HoldsHostBuffer(buffers[1]));
  EXPECT_TRUE(player->HoldsHostBuffer(buffers[2]));
  // An unlisted buffer is the player's own: freed, not handed back.
  void* own = PlyxMem::Alloc(64, 8, ctx);
  // The counter is cumulative, so the check compares it with its value just before the release.
  const int64_t frees = Counts().heapFrees;
  player->ReleaseMovieBuffer(own);
  EXPECT_EQ(Counts().heapFrees, frees + 1);
  EXPECT_EQ(host.port.CallsNamed("ReleaseMovieBuffer").size(), 1u);
  // The freed slot is reused before the list grows.
  ASSERT_TRUE(player->RegisterHostBuffer(buffers[1]));
  EXPECT_TRUE(player->HoldsHostBuffer(buffers[1]));
  // At shutdown the host gets back every buffer the player still lists.
  HostPlayer::Destroy(player);
  player = nullptr;
  // One call came from the explicit release above and four from shutdown, as buffers[1] was listed
  // again.
  EXPECT_EQ(host.port.CallsNamed("ReleaseMovieBuffer").size(), 5u);
  for (void* b : buffers) PlyxMem::FreeEntry(b);  // the host's own blocks
}

TEST_F(PlayerCoreTest, TheInputContextKeepsACopyOfTheKeyAndCountsInputs) {
  KeyText text{nullptr, 1, KeyText::kNarrow};
  char chars[] = "a";
  text.chars = chars;
  // The record points at a text on this test's stack, so the player has to copy the text to keep
  // it beyond the call.
  KeyRecord key = KeyRecord::Init(ctx);
  key.code = 65;
  key.text = &text;
  ASSERT_TRUE(player->SetCurrentInput(16, &key, true));
  EXPECT_EQ(player->UserInputCount(), 1u);
  EXPECT_EQ(player->CurrentInputKind(), 16);
  ASSERT_NE(player->InputKeyRecord(), nullptr);
  EXPECT_NE(player->InputKeyRecord()->text, &text) << "a copy owned by the player";
  EXPECT_TRUE(KeyRecord::Equals(*player->InputKeyRecord(), key));
  // Setting an input without a key drops the copy held for the previous one.
  ASSERT_TRUE(player->SetCurrentInput(17, nullptr, false));
  EXPECT_EQ(player->UserInputCount(), 1u) << "uncounted phases keep the count";
  EXPECT_EQ(player->InputKeyRecord(), nullptr);
  ASSERT_TRUE(player->SetCurrentInput(0, &key, true));
  EXPECT_EQ(player->UserInputCount(), 1u) << "kind 0 is never counted";

  // An input phase clears its context when it ends, unless it left actions
  // to run: those still run in it, and their run ends it.
  SpriteInstance* root =
      LoadLevel0(authoring::SwfWriter("UEF", 8, authoring::SwfRect{}, 30 << 8, 1).ShowFrame().End().Finish());
  ASSERT_NE(root, nullptr);
  const uint8_t stop[] = {0x07, 0x00};
  // Without queued actions EndInputPhase clears the context itself. With them, kind 16 and the key
  // stay until ExecuteActions has run.
  for (bool pending : {false, true}) {
    ASSERT_TRUE(player->BeginInputPhase(16, &key, true));
    if (pending) {
      ASSERT_TRUE(player->QueueActions(root, stop, sizeof(stop)));
    }
    player->EndInputPhase();
    EXPECT_EQ(player->CurrentInputKind(), pending ? 16 : 0) << pending;
    EXPECT_EQ(player->InputKeyRecord() != nullptr, pending) << pending;
    ASSERT_TRUE(player->ExecuteActions(false));
    EXPECT_EQ(player->CurrentInputKind(), 0) << pending;
    EXPECT_EQ(player->InputKeyRecord(), nullptr) << pending;
  }
  // One counted input from the direct calls and one for each of the two phases.
  EXPECT_EQ(player->UserInputCount(), 3u);
  // The key only borrowed this local text, so the link is cut before both go out of scope.
  key.text = nullptr;
}

TEST_F(PlayerCoreTest, ScriptLimitsOnlyLower) {
  struct Case {
    int32_t depth, seconds, expectDepth, expectMs;
  } cases[] = {{100, 10, 100, 10000}, {300, 200, 256, 120000}, {256, 120, 256, 120000}, {-1, -5, 256, 120000}};
  for (const Case& c : cases) {
    // A new player per case starts from the defaults of 256 levels and 120000 ms, so no case
    // inherits limits from the one before. Larger and negative values leave the defaults in place.
    HostPlayer* p = HostPlayer::Create(&host.context);
    ASSERT_NE(p, nullptr);
    p->ApplyScriptLimits(c.depth, c.seconds);
    EXPECT_EQ(p->MaxRecursion(), c.expectDepth) << c.depth;
    EXPECT_EQ(p->ScriptTimeoutMs(), c.expectMs) << c.seconds;
    HostPlayer::Destroy(p);
  }
  host.context.player = player;
}

TEST_F(PlayerCoreTest, PushResolvedTurnsAVanishedClipIntoNull) {
  // Only a non-null, aligned address is needed; no DisplayObject is built here.
  alignas(8) static char displayStandIn[8];
  auto* clip = new DisplayScriptObject(player, player->SharedNativePart(), reinterpret_cast<DisplayObject*>(displayStandIn));
  HeldValue ref;
  ref.SetObject(clip);
  ASSERT_TRUE(player->PushResolved(ref));
  // The clip goes away while ref still refers to it. The reference stays valid to use but no
  // longer leads to a clip.
  clip->Destroy();
  delete clip;
  ASSERT_TRUE(player->PushResolved(ref));
  HeldValue out;
  // The second push comes out first. The clip was already gone when it was pushed, so null was
  // stored.
  ASSERT_TRUE(player->PopValue(&out));
  EXPECT_EQ(out.GetType(), ScriptValue::kTypeNull);
  // The first push stored a live reference, and popping does not convert it: the kind is unchanged
  // and only the lookup of the clip fails. Resolution thus happens at push time.
  ASSERT_TRUE(player->PopValue(&out));
  EXPECT_EQ(out.GetKind(), ScriptValue::kSpriteRef) << "pushed while the clip lived";
  EXPECT_EQ(out.GetSprite(), nullptr);
}

}  // namespace
}  // namespace plyx

namespace plyx {
namespace {

TEST_F(PlayerCoreTest, KeyTextFromNameFollowsTheHostTextForm) {
  // The length counts characters without the terminator, 8 here. The caller owns the result and
  // returns it through KeyText::Free.
  KeyText* narrow = KeyTextFromName(player, "Shutdown");
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(narrow->type, KeyText::kNarrow);
  EXPECT_EQ(narrow->length, 8u);
  EXPECT_STREQ(static_cast<const char*>(narrow->chars), "Shutdown");
  KeyText::Free(narrow);

  host.context.options |= HostContext::kWideText;
  // Five UTF-8 bytes become three UTF-16 units, since each accented letter takes two bytes but one
  // unit. The wide option is on just for this call.
  KeyText* wide = KeyTextFromName(player, "\xC3\xA9t\xC3\xA9");
  host.context.options &= ~HostContext::kWideText;
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->type, KeyText::kWide);
  ASSERT_EQ(wide->length, 3u);
  const char16_t* units = static_cast<const char16_t*>(wide->chars);
  EXPECT_EQ(units[0], u'\u00E9');
  EXPECT_EQ(units[1], u't');
  // One past the length of 3: the wide form is terminated as well.
  EXPECT_EQ(units[3], 0);
  KeyText::Free(wide);
  EXPECT_EQ(KeyTextFromName(player, nullptr), nullptr);
}

}  // namespace
}  // namespace plyx
