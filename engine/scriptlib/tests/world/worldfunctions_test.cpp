// WOR_ through the registered wrappers, on an engine world that loads
// groups from memory with the real preloader and loading thread.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "familytestsupport.h"
#include "worldloadingtestsupport.h"

namespace {

using familytest::CallEngine;
using familytest::CallEngineVoid;
using Keys = std::vector<big::Key>;

// Runs the world wrappers against the fixture's manager, which loads groups that wlt::AddGroup
// builds in memory. A preload spans frames: the request starts it, kIsLoading reports its state,
// and in state 2 it waits until kFlushList hands it over and further frames complete the switch.
// Application pauses and the reinitialisation are likewise requests carried out by UpdateFrame,
// except for pauses asked for at once. The script stack and the function registry are shared by
// all calls, so the fixture resets the one and fills the other before a test runs.
enum : uint32_t {
  kReinit = 10001, kGetKey = 10002, kPauseApply = 10013, kUnPauseApply, kIsLoading, kCountGet,
  kPauseRender = 10018, kUnPauseRender, kMaxAsyncDelObjSet = 10021, kPauseRenderForKey, kUnPauseRenderForKey,
  kFlushList = 10025, kShow, kHide, kLoadGroup, kPreloadGroup, kPreloadKeep = 10031, kCancelPreload,
  kForceCancelPreload, kGetIndexFromKey, kLoadDynamicGroup = 10038, kCacheFetch, kCacheFlush,
  kPauseIsActive = 10103,
};

class WorldFunctionsTest : public wlt::LoadingFixture {
 protected:
  void SetUp() override {
    wlt::LoadingFixture::SetUp();
    corelibtest::RegisterLibrary(&library_);
    // Sorting is deferred only while the libraries register, and the mode ends before the first
    // wrapper is looked up.
    AIFunctionRegistry::SetDeferredSort(true);
    library_.RegisterEngineLibraries();
    AIFunctionRegistry::SetDeferredSort(false);
    AIStack::Reset(0, 0);
  }
  void TearDown() override {
    AIStack::Reset(0, 0);
    // Undone before the base fixture goes, in the reverse order of SetUp; library_ is a member, so
    // it must not stay registered after the test.
    corelibtest::UnregisterLibrary();
    wlt::LoadingFixture::TearDown();
  }
  // A call that takes count keys by reference (the first of them).
  template <size_t N, class... Rest>
  int32_t CallWithKeys(uint32_t number, const std::array<big::Key, N>& keys, int32_t count, Rest... rest) {
    AIStack::Reset(0, 0);
    // The keys go onto the stack below the arguments, so they are still there when the wrapper
    // follows the reference to the first of them.
    big::Key* first = familytest::Push(keys)->data();
    // The reference spans a single key whatever N is. The wrapper has to check the count against
    // the script's memory itself, and some tests pass a count far beyond N.
    EXPECT_TRUE(AIStack::PushReference(first, sizeof(big::Key)));
    familytest::PushArgs(count, rest...);
    EXPECT_TRUE(familytest::RunEngine(number));
    return familytest::Pop<int32_t>();
  }
  Gao* Listed(uint32_t i) const { return manager->GetObjectList()[i]; }

  scriptlib::CoreLibrary library_;
};

TEST_F(WorldFunctionsTest, LoadsAreRefusedWhileOneRunsAndHandedOverOnlyWhenFlushed) {
  const wlt::GroupKeys running = wlt::AddGroup(files, 0x10000, 2);
  EXPECT_EQ(CallEngine<uint32_t>(kGetKey), big::InvalidKey);
  // With 0 as the last argument the load is finished when the call returns: the world key is
  // already set and nothing is loading.
  ASSERT_EQ(CallEngine<int32_t>(kLoadGroup, running.group, 0), 1);
  EXPECT_EQ(CallEngine<uint32_t>(kGetKey), running.world);
  EXPECT_EQ(CallEngine<int32_t>(kIsLoading), 0);

  const wlt::GroupKeys next = wlt::AddGroup(files, 0x20000, 1);
  ASSERT_EQ(CallEngine<int32_t>(kPreloadGroup, next.group, big::Key{0}), 1);
  // A second key of 0 means no second group, so nothing is recorded.
  EXPECT_TRUE(manager->GetExtraKeys().empty());
  // Every further request is refused and changes nothing while it runs.
  const int32_t state = CallEngine<int32_t>(kIsLoading);
  EXPECT_NE(state, 0);
  EXPECT_EQ(CallEngine<int32_t>(kLoadGroup, running.group, 0), 0);
  EXPECT_EQ(CallEngine<int32_t>(kLoadGroup, running.group, 1), 0);
  // Carries a second key on purpose: a refused request must not record it, which the check of the
  // extra keys below confirms.
  EXPECT_EQ(CallEngine<int32_t>(kPreloadGroup, running.group, big::Key{0x777}), 0);
  EXPECT_EQ(CallEngine<int32_t>(kPreloadKeep, running.group), 0);
  EXPECT_EQ(CallWithKeys(kLoadDynamicGroup, std::array<big::Key, 1>{running.group}, 1, 1), 0);
  EXPECT_TRUE(manager->GetExtraKeys().empty());
  EXPECT_NE(CallEngine<int32_t>(kIsLoading), 0);

  // Served, the preload waits for the script's flush.
  ASSERT_TRUE(RunFramesUntilState(2));
  // Extra frames in state 2 must not hand the world over by themselves; the old world stays
  // current until the flush.
  for (int i = 0; i < 5; ++i) manager->UpdateFrame();
  EXPECT_EQ(CallEngine<int32_t>(kIsLoading), 2);
  EXPECT_EQ(CallEngine<uint32_t>(kGetKey), running.world);
  EXPECT_EQ(CallEngine<int32_t>(kFlushList), 1);
  RunFramesUntilIdle();
  EXPECT_EQ(CallEngine<int32_t>(kIsLoading), 0);
  EXPECT_EQ(CallEngine<uint32_t>(kGetKey), next.world);
  // The new world has replaced the old one instead of joining it, so it is the only one and has
  // index 0.
  EXPECT_EQ(CallEngine<int32_t>(kCountGet), 1);
  EXPECT_EQ(CallEngine<int32_t>(kGetIndexFromKey, next.world), 0);
  EXPECT_EQ(CallEngine<int32_t>(kGetIndexFromKey, next.group), -1);  // held, but not a world
  EXPECT_EQ(CallEngine<int32_t>(kGetIndexFromKey, big::Key{0x999}), -1);

  // A second key is recorded as the second group; a forced cancel returns
  // once nothing loads any more.
  ASSERT_EQ(CallEngine<int32_t>(kPreloadGroup, running.group, big::Key{0x777}), 1);
  EXPECT_EQ(manager->GetExtraKeys(), (Keys{0x777}));
  EXPECT_EQ(CallEngine<int32_t>(kForceCancelPreload), 1);
  EXPECT_EQ(CallEngine<int32_t>(kIsLoading), 0);
  EXPECT_EQ(CallEngine<uint32_t>(kGetKey), next.world);
  // Without a load a cancel changes nothing and still answers 1.
  EXPECT_EQ(CallEngine<int32_t>(kCancelPreload), 1);

  // Keys by reference must all lie in the script's memory; no key is no
  // load.
  EXPECT_EQ(CallWithKeys(kLoadDynamicGroup, std::array<big::Key, 1>{running.group}, 100000, 0), 0);
  EXPECT_EQ(CallWithKeys(kLoadDynamicGroup, std::array<big::Key, 1>{running.group}, 0, 0), 0);
  EXPECT_EQ(CallWithKeys(kLoadDynamicGroup, std::array<big::Key, 1>{running.group}, 1, 0), 1);
  EXPECT_EQ(CallEngine<uint32_t>(kGetKey), running.world);
}

TEST_F(WorldFunctionsTest, ApplicationPausesWaitForTheFrameOrActAtOnce) {
  // The later request of one frame replaces the earlier.
  CallEngineVoid(kPauseApply, 0, 0);
  CallEngineVoid(kUnPauseApply, 0, 0);
  EXPECT_EQ(manager->GetDeferredPause(), 0);
  EXPECT_EQ(manager->GetDeferredUnpause(), 1);
  manager->UpdateFrame();
  EXPECT_EQ(manager->GetDeferredUnpause(), 0);
  EXPECT_EQ(CallEngine<int32_t>(kPauseIsActive, 0), 0);

  // Any mode but 0 pauses as mode 1, and only modes 0 and 1 report.
  CallEngineVoid(kPauseApply, 2, 1);
  EXPECT_EQ(CallEngine<int32_t>(kPauseIsActive, 2), 0);
  EXPECT_EQ(CallEngine<int32_t>(kPauseIsActive, 1), 1);
  EXPECT_EQ(CallEngine<int32_t>(kPauseIsActive, 0), 0);
  CallEngineVoid(kPauseApply, 0, 1);
  EXPECT_EQ(CallEngine<int32_t>(kPauseIsActive, 0), 1);
  // Each mode is released on its own, so both calls are needed to end both pauses.
  CallEngineVoid(kUnPauseApply, 0, 1);
  CallEngineVoid(kUnPauseApply, 1, 1);
  EXPECT_EQ(CallEngine<int32_t>(kPauseIsActive, 0), 0);
  EXPECT_EQ(CallEngine<int32_t>(kPauseIsActive, 1), 0);

  // The reinitialisation runs late in the frame, with the world switch.
  CallEngineVoid(kReinit);
  // The call only leaves a request; the frame that follows carries it out and clears it.
  EXPECT_TRUE(manager->IsWorldSwitchPending());
  manager->UpdateFrame();
  EXPECT_FALSE(manager->IsWorldSwitchPending());
}

TEST_F(WorldFunctionsTest, RenderPausesHonourModesExemptionsAndWorlds) {
  const wlt::GroupKeys g = wlt::AddGroup(files, 0x10000, 3);
  ASSERT_EQ(CallEngine<int32_t>(kLoadGroup, g.group, 0), 1);
  ASSERT_EQ(manager->GetObjectList().GetCount(), 3u);
  Gao* exemptFromMode0 = Listed(1);
  Gao* exemptFromOthers = Listed(2);
  // There are two exemptions: this bit guards against mode 0 only, and the one set next against
  // the other modes only.
  exemptFromMode0->mu32_ControlFlags |= Gao::kCtrlNoCullPause;
  exemptFromOthers->mu32_ControlFlags |= Gao::kCtrlNoCullPauseOther;
  // Reads one state bit of the three objects in list order, so an exempt object shows as a false
  // entry at its index.
  auto paused = [&](uint32_t bit) {
    std::vector<bool> out;
    for (uint32_t i = 0; i < 3; ++i) out.push_back((Listed(i)->mu32_StateFlags & bit) != 0);
    return out;
  };
  using Flags = std::vector<bool>;
  constexpr uint32_t kMode0 = Gao::kStateCullPaused, kOther = Gao::kStateCullPausedOther;

  CallEngineVoid(kPauseRender, 0);
  EXPECT_EQ(paused(kMode0), (Flags{true, false, true}));
  // The pause does more than set its own bit: an object that was paused is no longer visible
  // either.
  EXPECT_FALSE(Listed(0)->mu32_StateFlags & Gao::kStateVisible);
  CallEngineVoid(kPauseRenderForKey, 3, big::Key{0x999});  // no such world
  EXPECT_EQ(paused(kOther), (Flags{false, false, false}));
  CallEngineVoid(kPauseRenderForKey, 3, g.world);
  // Mode 3 sets the other bit, and now object 2 is the exempt one; object 1 is paused here
  // although mode 0 passed it by.
  EXPECT_EQ(paused(kOther), (Flags{true, true, false}));

  // Releasing mode 0 leaves the mode-3 pauses.
  CallEngineVoid(kUnPauseRender, 0);
  EXPECT_EQ(paused(kMode0), (Flags{false, false, false}));
  EXPECT_EQ(paused(kOther), (Flags{true, true, false}));
  CallEngineVoid(kUnPauseRenderForKey, 3, big::Key{0x999});
  EXPECT_EQ(paused(kOther), (Flags{true, true, false}));
  CallEngineVoid(kUnPauseRenderForKey, 3, g.world);
  EXPECT_EQ(paused(kOther), (Flags{false, false, false}));
}

TEST_F(WorldFunctionsTest, HiddenWorldsShowNoObject) {
  const wlt::GroupKeys g = wlt::AddGroup(files, 0x10000, 2);
  ASSERT_EQ(CallEngine<int32_t>(kLoadGroup, g.group, 0), 1);
  World* world = manager->GetCurrentWorld();
  for (uint32_t i = 0; i < 2; ++i) Listed(i)->mu32_ControlFlags |= Gao::kCtrlRenderWanted;
  // Only object 0 is brought up to date here. Object 1 becomes visible later through kShow, which
  // therefore has to update the objects of the world and not just clear its flag.
  Listed(0)->UpdateSectorRegistration(Gao::kPassVisibility);
  // Has to hold first, or finding the object invisible after kHide would prove nothing.
  ASSERT_TRUE(Listed(0)->mu32_StateFlags & Gao::kStateVisible);

  // An unknown key must leave the loaded world's flag alone.
  CallEngineVoid(kHide, big::Key{0x999});
  EXPECT_EQ(world->mu32_Flags & World::kFlagNoVisibility, 0u);
  CallEngineVoid(kHide, g.world);
  EXPECT_NE(world->mu32_Flags & World::kFlagNoVisibility, 0u);
  for (uint32_t i = 0; i < 2; ++i) EXPECT_FALSE(Listed(i)->mu32_StateFlags & Gao::kStateVisible) << i;
  CallEngineVoid(kShow, g.world);
  EXPECT_EQ(world->mu32_Flags & World::kFlagNoVisibility, 0u);
  for (uint32_t i = 0; i < 2; ++i) EXPECT_TRUE(Listed(i)->mu32_StateFlags & Gao::kStateVisible) << i;
}

TEST_F(WorldFunctionsTest, TheCacheListKeepsOrderAndTheDestroyLimitIsSet) {
  // The answer is 1 when at least one key was new. {0x3, 0x1} adds nothing and gives 0; {0x3, 0x4}
  // gives 1 and appends only 0x4, so the list has no duplicates.
  EXPECT_EQ(CallWithKeys(kCacheFetch, std::array<big::Key, 3>{0x1, 0x2, 0x3}, 3), 1);
  EXPECT_EQ(CallWithKeys(kCacheFetch, std::array<big::Key, 2>{0x3, 0x1}, 2), 0);
  EXPECT_EQ(CallWithKeys(kCacheFetch, std::array<big::Key, 2>{0x3, 0x4}, 2), 1);
  EXPECT_EQ(manager->GetCacheKeys(), (Keys{0x1, 0x2, 0x3, 0x4}));
  // 0x9 is not in the list and is passed over; removing 0x2 keeps the order of the others.
  EXPECT_EQ(CallWithKeys(kCacheFlush, std::array<big::Key, 2>{0x2, 0x9}, 2), 1);
  EXPECT_EQ(manager->GetCacheKeys(), (Keys{0x1, 0x3, 0x4}));
  // A count past the script's memory touches nothing.
  EXPECT_EQ(CallWithKeys(kCacheFlush, std::array<big::Key, 1>{0x1}, 100000), 1);
  EXPECT_EQ(manager->GetCacheKeys(), (Keys{0x1, 0x3, 0x4}));

  // Zero is stored as given and not raised to a minimum.
  CallEngineVoid(kMaxAsyncDelObjSet, 0);
  EXPECT_EQ(manager->GetMaxDestroyPerFrame(), 0u);
}

}  // namespace
