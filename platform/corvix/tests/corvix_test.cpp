#include "corvix/corvix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "corvix/standin.h"

namespace {

using namespace corvix;

class CorvixTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::Reset(); }
  void TearDown() override { standin::Reset(); }
};

TEST_F(CorvixTest, WithoutTheLauncherNoRequestIsAccepted) {
  EXPECT_FALSE(HasLauncherClient());
  Overlapped o{};
  SaveList* list = nullptr;
  SaveHandle* handle = nullptr;
  EXPECT_EQ(CORVIX_SAVE_GetSavegames(&list, &o), 0);
  EXPECT_EQ(CORVIX_SAVE_Open(1, kModeWrite, &handle, &o), 0);
  EXPECT_EQ(CORVIX_SAVE_Remove(1, &o), 0);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(standin::GetRequestCount(), 0u);
  // A record that no accepted call filled reads as a failed, ended one.
  uint32_t result = 0;
  EXPECT_EQ(CORVIX_HasOverlappedOperationCompleted(&o), 1);
  EXPECT_EQ(CORVIX_GetOverlappedOperationResult(&o, &result), 0);
  EXPECT_NE(result, 0u);
}

TEST_F(CorvixTest, SlotsAreWrittenListedReadAndRemoved) {
  standin::SetLauncherRunning(true);
  ASSERT_TRUE(HasLauncherClient());
  Overlapped o{};
  uint32_t result = 1;
  SaveHandle* handle = nullptr;
  ASSERT_EQ(CORVIX_SAVE_Open(3, kModeWrite, &handle, &o), 1);
  ASSERT_EQ(CORVIX_GetOverlappedOperationResult(&o, &result), 1);
  ASSERT_EQ(result, 0u);
  ASSERT_EQ(CORVIX_SAVE_SetName(handle, "Morvane_data_0"), 1);
  const char payload[] = "payload";
  const void* data = payload;
  ASSERT_EQ(CORVIX_SAVE_Write(handle, 7, &data, &o), 1);
  EXPECT_EQ(CORVIX_HasOverlappedOperationCompleted(&o), 1);
  EXPECT_EQ(CORVIX_SAVE_Close(handle), 1);
  EXPECT_EQ(CORVIX_SAVE_Close(handle), 0);  // a closed handle is not closed twice

  SaveList* list = nullptr;
  ASSERT_EQ(CORVIX_SAVE_GetSavegames(&list, &o), 1);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->m_Count, 1u);
  EXPECT_EQ(list->m_pEntries[0]->m_Slot, 3u);
  EXPECT_STREQ(list->m_pEntries[0]->m_pName, "Morvane_data_0");
  EXPECT_EQ(list->m_pEntries[0]->m_Size, 7u);

  ASSERT_EQ(CORVIX_SAVE_Open(3, kModeRead, &handle, &o), 1);
  char buffer[16] = {};
  void* target = buffer;
  uint32_t read = 0;
  ASSERT_EQ(CORVIX_SAVE_Read(handle, 16, 2, &target, &read, &o), 1);
  EXPECT_EQ(read, 5u);
  EXPECT_EQ(std::string(buffer, read), "yload");
  // A read handle does not write.
  EXPECT_EQ(CORVIX_SAVE_Write(handle, 7, &data, &o), 0);
  CORVIX_SAVE_Close(handle);

  ASSERT_EQ(CORVIX_SAVE_Remove(3, &o), 1);
  EXPECT_FALSE(standin::GetSlot(3, nullptr, nullptr, nullptr));
  EXPECT_EQ(standin::GetOpenHandleCount(), 0u);
}

TEST_F(CorvixTest, FailingAndEndlessOperations) {
  standin::SetLauncherRunning(true);
  standin::PutSlot(1, "Morvane_global", "abc", 3);
  Overlapped o{};
  uint32_t result = 0;
  SaveHandle* handle = reinterpret_cast<SaveHandle*>(&o);

  standin::SetCompletion(standin::Completion::kFail);
  ASSERT_EQ(CORVIX_SAVE_Open(1, kModeRead, &handle, &o), 1);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(CORVIX_HasOverlappedOperationCompleted(&o), 1);
  EXPECT_EQ(CORVIX_GetOverlappedOperationResult(&o, &result), 1);
  EXPECT_NE(result, 0u);
  ASSERT_EQ(CORVIX_SAVE_Remove(1, &o), 1);
  EXPECT_TRUE(standin::GetSlot(1, nullptr, nullptr, nullptr));

  standin::SetCompletion(standin::Completion::kNever);
  ASSERT_EQ(CORVIX_SAVE_Remove(1, &o), 1);
  EXPECT_EQ(CORVIX_HasOverlappedOperationCompleted(&o), 0);
  EXPECT_EQ(CORVIX_GetOverlappedOperationResult(&o, &result), 0);
  EXPECT_TRUE(standin::GetSlot(1, nullptr, nullptr, nullptr));
}

}  // namespace

namespace {

using namespace corvix;

class CorvixSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::Reset(); }
  void TearDown() override { standin::Reset(); }
};

TEST_F(CorvixSessionTest, OfflineLauncherHasNoUserAndListsFail) {
  EXPECT_EQ(CORVIX_USER_IsConnected(), 0);
  EXPECT_NE(CORVIX_USER_IsInOfflineMode(), 0);
  EXPECT_EQ(CORVIX_USER_GetTicketUtf8(), nullptr);
  EXPECT_EQ(CORVIX_Update(), 0);
  Event e{};
  standin::PushEvent(kEventOverlayShown);
  EXPECT_EQ(CORVIX_GetNextEvent(&e), 0);
  Overlapped o{};
  RewardList* rewards = reinterpret_cast<RewardList*>(&o);  // must be cleared
  ASSERT_NE(CORVIX_WIN_GetRewards(&rewards, &o), 0);
  EXPECT_EQ(rewards, nullptr);
  EXPECT_NE(CORVIX_HasOverlappedOperationCompleted(&o), 0);
  uint32_t result = 0;
  EXPECT_NE(CORVIX_GetOverlappedOperationResult(&o, &result), 0);
  EXPECT_NE(result, 0u);
}

TEST_F(CorvixSessionTest, ScriptedUserEventsListsAndHeldCompletions) {
  standin::SetLauncherRunning(true);
  standin::SetTicket("T1");
  EXPECT_STREQ(CORVIX_USER_GetTicketUtf8(), "T1");
  EXPECT_EQ(CORVIX_USER_IsInOfflineMode(), 0);
  standin::PushEvent(kEventRewardUnlocked, 30);
  standin::PushEvent(kEventConnectionLost);
  Event e{};
  ASSERT_NE(CORVIX_GetNextEvent(&e), 0);
  ASSERT_EQ(e.m_Type, kEventRewardUnlocked);
  EXPECT_EQ((*static_cast<Reward* const*>(e.m_pData))->m_Value, 30u);
  ASSERT_NE(CORVIX_GetNextEvent(&e), 0);
  EXPECT_EQ(e.m_Type, kEventConnectionLost);
  EXPECT_EQ(CORVIX_GetNextEvent(&e), 0);

  standin::SetAchievements({1, 0, 1});
  standin::SetCompletion(standin::Completion::kNever);
  Overlapped o{};
  AchievementList* list = nullptr;
  ASSERT_NE(CORVIX_ACH_GetAchievements(0, 0, &list, &o), 0);
  EXPECT_EQ(CORVIX_HasOverlappedOperationCompleted(&o), 0);
  standin::CompleteHeldRequests(true);
  EXPECT_NE(CORVIX_HasOverlappedOperationCompleted(&o), 0);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->m_Count, 3u);
  EXPECT_EQ(list->m_pAchievements[2]->m_Id, 3u);
  EXPECT_EQ(list->m_pAchievements[2]->m_Achieved, 1);
  EXPECT_EQ(standin::GetUnreleasedListCount(), 1u);
  CORVIX_ACH_ReleaseAchievementList(list);
  EXPECT_EQ(standin::GetUnreleasedListCount(), 0u);
}

}  // namespace
