// The loading thread against the main thread's frames under
// ThreadSanitizer: a threaded load with its stages, a cancel at the
// take-over and a forced cancel while the thread reads.
#include "../worldloadingtestsupport.h"

namespace {

class LoadingThreads : public wlt::LoadingFixture {};

TEST_F(LoadingThreads, LoadsCancelsAndForcedCancelsRaceWithTheFrames) {
  const wlt::GroupKeys a = wlt::AddGroup(files, 0x10000, 6);
  const wlt::GroupKeys b = wlt::AddGroup(files, 0x20000, 4);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(manager->LoadGroup(a.group, true, big::InvalidKey), 1u);
    manager->AllowTakeOver();
    ASSERT_TRUE(RunFramesUntilState(0));
    ASSERT_NE(manager->GetCurrentWorld(), nullptr);
    EXPECT_EQ(manager->GetCurrentWorld()->m_Key, a.world);
    ASSERT_EQ(manager->LoadGroup(b.group, true, big::InvalidKey), 1u);
    ASSERT_TRUE(RunFramesUntilState(2));
    manager->CancelPreload();
    ASSERT_TRUE(RunFramesUntilState(0));
    EXPECT_EQ(manager->GetCurrentWorld()->m_Key, a.world);
    ASSERT_EQ(manager->LoadGroup(b.group, true, big::InvalidKey), 1u);
    manager->UpdateFrame();
    manager->ForceCancelPreload();
    EXPECT_EQ(manager->GetLoadingState(), 0);
  }
}

}  // namespace
