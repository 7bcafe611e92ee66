// The tween scheduler: delays, repeats with yoyo, overwrite, pause and
// resume, stops, zero frames, easing numbers without equations, and
// forever-repeating tracks with tiny durations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyx/host/elementrecord.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/portentry.h"
#include "plyx/host/tweenscheduler.h"
#include "testsupport/plyx/plyxmemhost.h"

namespace {

using namespace plyx;

// Linear easing; every write is logged with its property number.
class LinearHost final : public TweenHost {
 public:
  // The value is written even when readable is false, so a refusal has to be recognised by the
  // result and not by the value.
  bool GetProperty(PlyxElementRecord*, uint32_t, const PlyxWideString&, double* value) override {
    *value = current;
    return readable;
  }
  bool SetProperty(PlyxElementRecord*, uint32_t number, const PlyxWideString&, double value) override {
    writes.push_back(value);
    properties.push_back(number);
    return writable;
  }
  // With b 0, c 10 and d 1, a time of 0.1 gives 1.0, which makes the expected writes in the tests
  // easy to work out by hand.
  double Ease(uint32_t, double t, double b, double c, double d, double, double) override { return b + c * t / d; }
  void CallMovieFunction(const PlyxWideString& name) override {
    calls += std::string(name.CStr(), name.CStr() + name.Length()) + ";";
  }
  std::vector<double> writes;
  std::vector<uint32_t> properties;
  std::string calls;
  double current = 0.0;
  bool readable = true;
  bool writable = true;
};

// Counts completions. Destroy only sets a flag, because the test keeps the object on its stack and
// it must not be deleted.
class Completion final : public TweenCompletion {
 public:
  void Complete() override { ++completed; }
  void Destroy() override { destroyed = true; }
  int completed = 0;
  bool destroyed = false;
};

class Tweens : public ::testing::Test {
 protected:
  void SetUp() override {
    scheduler = new TweenScheduler(&memory);
    scheduler->SetHost(&host);
  }
  void TearDown() override {
    // Deleted here and not by a member's destructor, because the heap count below has to be taken
    // after the scheduler's blocks are gone and while mem still exists.
    delete scheduler;
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
  }
  // Adds a track without an element and returns its key. Unless a test says otherwise the track
  // runs from 0 to 10 on property 3, so two plain calls compete for the same property.
  uint32_t Add(TweenOptions options, double start = 0.0, double end = 10.0, uint32_t property = 3) {
    TweenTarget target;
    target.start = start;
    target.end = end;
    target.property = property;
    return scheduler->AddScriptTrack(nullptr, options, target);
  }
  // Advance takes microseconds, while delays and durations in the options are in seconds.
  static constexpr int64_t kSecond = 1000000;

  // Declared first, so that it is set up before the members after it and outlives them.
  testsupport::ScopedPlyxMemHost mem{0};
  MemContext memory;
  LinearHost host;
  TweenScheduler* scheduler = nullptr;
};

// The delay is kept as negative elapsed time: -0.5 becomes -0.3 and then -0.1 after two frames of
// 0.2 s, and the track stays pending. The third frame brings it to 0.1, and the track starts with
// that remainder instead of at 0.
TEST_F(Tweens, DelayRunsOutAtTheThirdFifthOfASecond) {
  TweenOptions options;
  options.delay = 0.5f;
  Add(options);
  scheduler->Advance(kSecond / 5);
  scheduler->Advance(kSecond / 5);
  EXPECT_TRUE(host.writes.empty());
  EXPECT_EQ(scheduler->PendingCount(), 1u);
  EXPECT_NEAR(scheduler->Pending(0)->elapsed, -0.1f, 1e-6);
  scheduler->Advance(kSecond / 5);
  ASSERT_EQ(host.writes.size(), 1u);
  EXPECT_NEAR(host.writes[0], 1.0, 1e-5);  // elapsed 0.1 of 1 s over 0..10
  EXPECT_EQ(host.properties[0], 3u);
}

// Two repeats mean three passes of 1 s, traced in half seconds: 5, 10 forward, 5, 0 back, 5, 10
// forward. Standing exactly on the end doesn't finish a track; the seventh frame overruns it,
// writes the end value again and completes. The last two frames write nothing.
TEST_F(Tweens, RepeatTwiceWithYoyoGoesForwardBackForwardAndStays) {
  Completion completion;
  // The test's own reference, which is the one that remains when the track has let go.
  completion.AddRef();
  TweenOptions options;
  options.repeats = 2;
  options.yoyo = true;
  options.completion = &completion;
  Add(options);
  for (int i = 0; i < 9; ++i) scheduler->Advance(kSecond / 2);
  const std::vector<double> expected = {5, 10, 5, 0, 5, 10, 10};
  ASSERT_EQ(host.writes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(host.writes[i], expected[i], 1e-5) << i;
  EXPECT_EQ(completion.completed, 1);
  EXPECT_EQ(scheduler->ActiveCount(), 0u);
  EXPECT_EQ(completion.RefCount(), 1) << "the finished track let its completion go";
  completion.Release();
}

TEST_F(Tweens, OverwriteDecidesBetweenTwoTweensOfOneProperty) {
  Add(TweenOptions{});
  scheduler->Advance(kSecond / 10);
  // Without overwrite the newcomer is refused; on another property it runs.
  Add(TweenOptions{}, 100, 200);
  Add(TweenOptions{}, 100, 200, 4);
  scheduler->Advance(kSecond / 10);
  EXPECT_EQ(scheduler->ActiveCount(), 2u);
  EXPECT_EQ(scheduler->Active(0)->start, 0.0);
  // With overwrite the older track goes.
  TweenOptions overwrite;
  overwrite.overwrite = true;
  const uint32_t key = Add(overwrite, 100, 200);
  scheduler->Advance(kSecond / 10);
  // The two left are the tween of property 4 and the newcomer. Both start at 100, so a start of 0
  // would betray the old track. The key is searched for in both places, so the test doesn't depend
  // on the order of the list.
  ASSERT_EQ(scheduler->ActiveCount(), 2u);
  bool found = false;
  for (uint32_t i = 0; i < 2; ++i) {
    const TweenTrack* t = scheduler->Active(i);
    EXPECT_NE(t->start, 0.0) << "the first tween of property 3 is gone";
    found = found || t->key == key;
  }
  EXPECT_TRUE(found);
}

// Pausing and resuming work by key while the track is listed and answer false once it has
// finished. Stopping marks a track, and the next advance removes it without a write.
TEST_F(Tweens, PauseResumeAndStop) {
  TweenOptions options;
  options.duration = 0.5f;
  const uint32_t key = Add(options);
  scheduler->Advance(kSecond / 10);
  EXPECT_TRUE(scheduler->Pause(key));
  scheduler->Advance(kSecond / 10);
  EXPECT_EQ(host.writes.size(), 1u) << "a paused track writes nothing";
  EXPECT_TRUE(scheduler->Resume(key));
  scheduler->Advance(kSecond);  // runs out and finishes
  EXPECT_EQ(scheduler->ActiveCount(), 0u);
  EXPECT_FALSE(scheduler->Pause(key));
  EXPECT_FALSE(scheduler->Resume(key));
  // Stopping an id that is no longer listed changes nothing.
  const uint32_t other = Add(options);
  scheduler->Stop(key);
  EXPECT_EQ(scheduler->Pending(0)->RunState(), TweenTrack::kRunning);
  // A track stopped while pending is dropped at the next advance.
  EXPECT_FALSE(scheduler->StopIfPaused(other, true));
  scheduler->Stop(other);
  const size_t writes = host.writes.size();
  scheduler->Advance(kSecond / 10);
  EXPECT_EQ(scheduler->PendingCount() + scheduler->ActiveCount(), 0u);
  EXPECT_EQ(host.writes.size(), writes);
}

// The first frame leaves one track pending at about -0.2 and the other active at 0.1, so both
// lists are covered. The times are compared exactly, because a frame of 0 must not even round
// them.
TEST_F(Tweens, ZeroFrameTimeChangesNothing) {
  TweenOptions delayed;
  delayed.delay = 0.3f;
  Add(delayed);
  Add(TweenOptions{}, 0, 10, 5);
  scheduler->Advance(kSecond / 10);
  const float pendingElapsed = scheduler->Pending(0)->elapsed;
  const float activeElapsed = scheduler->Active(0)->elapsed;
  const size_t writes = host.writes.size();
  scheduler->Advance(0);
  EXPECT_EQ(scheduler->Pending(0)->elapsed, pendingElapsed);
  EXPECT_EQ(scheduler->Active(0)->elapsed, activeElapsed);
  EXPECT_EQ(host.writes.size(), writes);
}

// Halfway from 5 to 10 the host's linear Ease would give 7.5, so the zeros show that its result is
// not used for these numbers.
TEST_F(Tweens, EasingFourteenAndFifteenWriteZero) {
  for (uint32_t easing : {14u, 15u}) {
    TweenOptions options;
    options.easing = easing;
    // Each track gets a property of its own; on a shared one the second would be refused for want
    // of overwrite.
    Add(options, 5, 10, easing - 8);  // properties 6 and 7
  }
  scheduler->Advance(kSecond / 2);
  EXPECT_EQ(host.writes, (std::vector<double>{0.0, 0.0}));
}

TEST_F(Tweens, StartValuesAreReadWhenTheTrackStartsAndReversedSwaps) {
  host.current = 4.0;
  TweenTarget target;
  target.end = 8.0;
  // Makes the scheduler read the start from the host, here 4. Reversing then gives a start of 8
  // and a change of -4, so a quarter of a second writes 8 - 4 * 0.25 = 7.
  target.startGiven = false;
  TweenOptions options;
  options.reversed = true;
  scheduler->AddScriptTrack(nullptr, options, target);
  scheduler->Advance(kSecond / 4);
  // From 4 to 8, reversed: from 8 to 4.
  ASSERT_EQ(host.writes.size(), 1u);
  EXPECT_NEAR(host.writes[0], 7.0, 1e-5);
  // An unreadable property refuses the track.
  host.readable = false;
  scheduler->AddScriptTrack(nullptr, options, target);
  scheduler->Advance(kSecond / 4);
  EXPECT_EQ(scheduler->ActiveCount(), 1u);
  // A failing setter removes the track at the end of the frame.
  host.writable = false;
  scheduler->Advance(kSecond / 4);
  EXPECT_EQ(scheduler->ActiveCount(), 0u);
}

// An hour holds about 3.6 billion durations of a microsecond, more than a signed 32-bit counter
// can take. The direction after that many wraps depends on the rounding of the float duration, so
// either sign of change is accepted, but elapsed must lie within one duration.
TEST_F(Tweens, ForeverRepeatingTinyDurationsWrapByArithmetic) {
  TweenOptions options;
  options.duration = 1e-6f;
  options.repeats = TweenTrack::kForever;
  options.yoyo = true;
  Add(options);
  // A whole hour in one frame: billions of wraps, counted, not looped.
  scheduler->Advance(3600 * kSecond);
  ASSERT_EQ(scheduler->ActiveCount(), 1u);
  const TweenTrack* t = scheduler->Active(0);
  EXPECT_GT(t->elapsed, 0.0f);
  EXPECT_LE(t->elapsed, t->duration);
  EXPECT_TRUE(t->change == 10.0 || t->change == -10.0);
  ASSERT_EQ(host.writes.size(), 1u);
  EXPECT_GE(host.writes[0], -1e-3);
  EXPECT_LE(host.writes[0], 10.0 + 1e-3);
}

// Ease would divide by zero here, and an endless repeat would never get past its end. The track
// writes exactly its end value, 9, and finishes in the first frame in spite of kForever.
TEST_F(Tweens, ZeroDurationsEndAtTheEndValueInsteadOfLooping) {
  TweenOptions options;
  options.duration = 0.0f;
  options.repeats = TweenTrack::kForever;
  Add(options, 2, 9);
  scheduler->Advance(kSecond / 10);
  EXPECT_EQ(host.writes, (std::vector<double>{9.0}));
  EXPECT_EQ(scheduler->ActiveCount(), 0u);
}

// The second frame takes the elapsed time from 0.5 to 1.5 s, one wrap and so one call of the
// function. Carrying the extra half second over would write 5; restarting at 0 on the way back
// writes 10.
TEST_F(Tweens, CoreTweensCallTheirFunctionOnEveryWrapAndLoopWhenAsked) {
  CoreTweenDescription d;
  d.change = 10;
  d.duration = 1.0f;
  d.loop = 1;  // forever, yoyo
  d.function = u"onLoop";
  d.property = 2;
  scheduler->AddCoreTrack(nullptr, d);
  scheduler->Advance(kSecond / 2);
  scheduler->Advance(kSecond);
  EXPECT_EQ(host.calls, "onLoop;");
  // Core tracks restart at 0 after a wrap, here running backwards.
  EXPECT_NEAR(host.writes.back(), 10.0, 1e-5);
  const TweenTrack* t = scheduler->Active(0);
  EXPECT_EQ(t->change, -10.0);
  EXPECT_EQ(t->repeats, TweenTrack::kForever);
}

TEST_F(Tweens, TracksHoldAUseOfTheirElement) {
  struct Owner final : PlyxPlayerOwner {
    void MovieSizeKnown(uint32_t) override {}
  } owner;
  auto* player = new PlyxApiPlayerImpl(&owner);
  PlyxElementRecord* record = player->Elements().Find(player, u"menu", true);
  ASSERT_NE(record, nullptr);
  record->Retain();
  Add(TweenOptions{});
  // Only this track names the record, so the count is 2: the test's use and the track's. StopAll
  // gives the track's use back at once, without waiting for an advance.
  scheduler->AddScriptTrack(record, TweenOptions{}, TweenTarget{});
  EXPECT_EQ(record->UseCount(), 2u);
  scheduler->StopAll();
  EXPECT_EQ(record->UseCount(), 1u);
  record->Release();
  delete player;
}

}  // namespace

namespace {

// The easing's name is turned into its number, 10 for this one. Stopping an unknown id touches
// nothing; stopping the right one marks the track as finished while it is still in the pending
// list.
TEST_F(Tweens, PortAddsCoreTweensWithTheirEasingByNameAndStopsThem) {
  CoreTweenDescription d;
  d.change = 1.0;
  const uint32_t id = PlyxPort::AddTween(*scheduler, nullptr, "EaseBounceIn", d);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(scheduler->Pending(0)->Easing(), 10u);
  PlyxPort::StopTween(*scheduler, id + 1000);
  EXPECT_EQ(scheduler->Pending(0)->RunState(), TweenTrack::kRunning);
  PlyxPort::StopTween(*scheduler, id);
  EXPECT_EQ(scheduler->Pending(0)->RunState(), TweenTrack::kFinished);
}

}  // namespace
