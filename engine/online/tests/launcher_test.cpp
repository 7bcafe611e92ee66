#include <gtest/gtest.h>

#include "corvix/corvix.h"
#include "onlinetestsupport.h"

namespace {

using corvix::standin::PushEvent;

class LauncherWrapperTest : public onlinetest::OnlineComponentTest {};

TEST_F(LauncherWrapperTest, EventsMoveOverlayRewardsAndConnectionState) {
  auto* q = Make();
  EXPECT_FALSE(q->HasThread());
  EXPECT_EQ(q->GetLauncherStateTextId(), 0u);  // state 6 before any change
  PushEvent(corvix::kEventOverlayShown);
  q->Tick();
  EXPECT_TRUE(q->IsOverlayShown());
  PushEvent(corvix::kEventOverlayHidden);
  // A value of 30 unlocks index 2, since tens count from one: 30 / 10 - 1 = 2. By the same rule 50
  // would give index 4, just past the four records.
  PushEvent(corvix::kEventRewardUnlocked, 30);
  // A reward value below 10 names no record: nothing is written before the
  // table (the sanitizer would see it).
  PushEvent(corvix::kEventRewardUnlocked, 0);
  PushEvent(corvix::kEventRewardUnlocked, 50);
  q->Tick();
  EXPECT_FALSE(q->IsOverlayShown());
  for (int32_t i = -1; i <= 4; ++i) EXPECT_EQ(q->IsRewardUnlocked(i), i == 2) << i;

  // Losing the connection while online marks the change once.
  PushEvent(corvix::kEventConnectionLost);
  q->Tick();
  EXPECT_TRUE(q->HasLauncherStateChange());
  EXPECT_EQ(q->GetLauncherStateTextId(), 282u);
  // The mark stays set until it is cleared here; without this the second loss could not be shown
  // to leave it alone.
  q->SetLauncherStateChange(false);
  PushEvent(corvix::kEventConnectionLost);
  q->Tick();
  EXPECT_FALSE(q->HasLauncherStateChange());
  EXPECT_FALSE(q->IsLauncherOnline());
  // Back online, then signed out.
  PushEvent(corvix::kEventConnectionBack);
  q->Tick();
  EXPECT_TRUE(q->IsLauncherOnline());
  PushEvent(corvix::kEventSignedOut);
  q->Tick();
  EXPECT_TRUE(q->HasLauncherStateChange());
  EXPECT_EQ(q->GetLauncherStateTextId(), 281u);
  // A failed pump while online: state 2.
  PushEvent(corvix::kEventConnectionBack);
  q->Tick();
  q->SetLauncherStateChange(false);
  corvix::standin::SetUpdateResult(false);
  q->Tick();
  EXPECT_TRUE(q->HasLauncherStateChange());
  EXPECT_EQ(q->GetLauncherStateTextId(), 282u);
}

TEST_F(LauncherWrapperTest, AchievementsAreEarnedOnceAfterTheListArrives) {
  corvix::standin::SetAchievements({0, 1, 0});
  corvix::standin::SetCompletion(corvix::standin::Completion::kNever);
  auto* q = Make();
  q->QueueLauncherAchievement(0);
  q->Tick();  // list not known yet: the index waits
  EXPECT_TRUE(corvix::standin::GetEarnedAchievements().empty());
  corvix::standin::SetCompletion(corvix::standin::Completion::kSucceed);
  // New requests now succeed at once, while the list request held since Make is completed
  // separately by the next call.
  corvix::standin::CompleteHeldRequests(true);
  q->Tick();  // the list is taken
  EXPECT_EQ(corvix::standin::GetUnreleasedListCount(), 0u);
  q->QueueLauncherAchievement(0);
  q->QueueLauncherAchievement(1);   // already achieved on the launcher
  q->QueueLauncherAchievement(7);   // outside the launcher's list
  q->QueueLauncherAchievement(-1);  // outside too
  q->QueueLauncherAchievement(2);
  q->QueueLauncherAchievement(2);
  q->Tick();
  // Earned numbers are the index plus one, so indexes 0 and 2 appear as 1 and 3. Each was queued
  // twice but is earned once.
  EXPECT_EQ(corvix::standin::GetEarnedAchievements(), (std::vector<uint32_t>{1, 3}));
}

TEST_F(LauncherWrapperTest, OverlayPagesAndOverlappedRecordsAreFreedOnCompletion) {
  auto* q = Make();
  corvix::standin::SetCompletion(corvix::standin::Completion::kNever);
  q->ShowOverlay(1);
  q->ShowOverlay(0);
  q->ShowOverlay(3);
  q->CompleteAction(1);
  // The local flag is set while the launcher request is still held, so it does not depend on the
  // answer.
  EXPECT_TRUE(q->IsActionCompleted(1));
  // Three overlay requests and one action completion each own a record until their request
  // finishes.
  EXPECT_EQ(q->GetLauncher()->GetOverlappedCount(), 4u);
  q->Tick();
  EXPECT_EQ(q->GetLauncher()->GetOverlappedCount(), 4u);  // still running
  corvix::standin::CompleteHeldRequests(true);
  q->Tick();
  EXPECT_EQ(q->GetLauncher()->GetOverlappedCount(), 0u);
  // Page 1 opens section 7, while pages 0 and 3 both open section 1; the order is that of the
  // calls.
  EXPECT_EQ(corvix::standin::GetOverlaySections(), (std::vector<uint32_t>{7, 1, 1}));
  EXPECT_EQ(corvix::standin::GetCompletedActions(), std::vector<std::string>{"2"});
}

TEST_F(LauncherWrapperTest, RewardListFillsRecordsAndAFailedRequestCanBeRepeated) {
  auto* q = Make();
  // Values 10 and 40 name indexes 0 and 3, the second still locked. Values 0 and 60 lie outside
  // the table although marked unlocked, and must be skipped.
  corvix::standin::SetRewards({{"r10", 10, true}, {"r40", 40, false}, {"r0", 0, true}, {"r60", 60, true}});
  corvix::standin::SetCompletion(corvix::standin::Completion::kFail);
  q->RequestRewards();
  q->Tick();
  EXPECT_FALSE(q->AreRewardsReady());
  corvix::standin::SetCompletion(corvix::standin::Completion::kSucceed);
  q->RequestRewards();  // asked again after the failure
  q->Tick();
  EXPECT_TRUE(q->AreRewardsReady());
  EXPECT_TRUE(q->IsRewardUnlocked(0));
  EXPECT_FALSE(q->IsRewardUnlocked(3));
  EXPECT_EQ(corvix::standin::GetUnreleasedListCount(), 0u);
}

TEST_F(LauncherWrapperTest, WithoutTheLauncherNothingIsConnectedAndQuitIsCalledOnce) {
  // Has to precede Make, which creates the launcher; the fixture's setup has already marked it as
  // running.
  corvix::standin::SetLauncherRunning(false);
  auto* q = Make();
  EXPECT_TRUE(q->HasLauncher());
  EXPECT_FALSE(q->IsLauncherConnected());
  EXPECT_FALSE(q->IsLauncherOnline());
  q->RequestRewards();
  q->Tick();
  EXPECT_FALSE(q->AreRewardsReady());
  Destroy();
  // The quit call is expected once on destruction even though no connection was ever made.
  EXPECT_EQ(corvix::standin::GetQuitCount(), 1u);
}

}  // namespace
