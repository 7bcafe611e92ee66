#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "kernel/com/boot.h"
#include "kernel/platform/steamplatform.h"
#include "kernel/services/storage.h"
#include "kernel/task/task.h"
#include "steam/standin.h"
#include "storage/notify/notifier.h"
#include "storage/platform/platformtasks.h"
#include "storagetestsupport.h"
#include "win32/locale.h"

namespace {

TEST(PlatformLanguage, LocaleTable) {
  struct Case {
    uint32_t lcid;
    int32_t language;
  };
  const Case cases[] = {
      {0x0407, 5},  {0x0C07, 5},  {0x040A, 4}, {0x080A, 0}, {0x0C0A, 4}, {0x540A, 0}, {0x500A, 0},
      {0x0409, 0},  {0x0809, 0},  {0x040C, 2}, {0x0C0C, 0}, {0x080C, 2}, {0x0410, 3}, {0x0411, 7},
      {0x0413, 6},  {0x0416, 11}, {0x0816, 0}, {0x0419, 26}, {0x0412, 33}, {0x0400, 33},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::GameLanguageFromLocale(c.lcid), c.language) << std::hex << c.lcid;

  // From the process locale through the Win32 layer.
  award::Manager manager;
  const char* previous = win32::SetLocaleOverride("fr_CA.UTF-8");
  EXPECT_EQ(manager.LanguageFromUserLocale(), 0);
  win32::SetLocaleOverride("pt_BR");
  EXPECT_EQ(manager.LanguageFromUserLocale(), 11);
  win32::SetLocaleOverride("es_US");
  EXPECT_EQ(manager.LanguageFromUserLocale(), 0);
  win32::SetLocaleOverride("de_AT");
  EXPECT_EQ(manager.LanguageFromUserLocale(), 5);
  win32::SetLocaleOverride("C");
  EXPECT_EQ(manager.LanguageFromUserLocale(), 33);
  win32::SetLocaleOverride(previous);
}

// A task scheduler whose thread starts only when a test says so: tasks
// queued before wait in its queue.
class PlatformTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pSavedScheduler = g_pTaskScheduler;
    m_Scheduler = std::make_unique<task::Scheduler>();
    g_pTaskScheduler = m_Scheduler.get();
  }
  void TearDown() override {
    m_Scheduler->Shutdown();
    g_pTaskScheduler = m_pSavedScheduler;
    m_Scheduler.reset();
  }
  template <class Pred>
  bool RunUntil(Pred done) {
    if (!m_Started) m_Started = m_Scheduler->Start();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  task::Scheduler* m_pSavedScheduler = nullptr;
  std::unique_ptr<task::Scheduler> m_Scheduler;
  bool m_Started = false;
};

TEST_F(PlatformTaskTest, AwardUnlocksAreQueuedOnceAndReachSteam) {
  steam::standin::Reset();
  steam::standin::SetClientInstalled(true);
  steam::standin::DefineAchievement(SteamPlatform::kAchievementNames[3], false);
  steam::standin::DefineAchievement(SteamPlatform::kAchievementNames[4], false);
  SteamPlatform steamPlatform;
  steamPlatform.Init();
  SteamPlatform* savedSteam = g_pSteamPlatform;
  g_pSteamPlatform = &steamPlatform;
  {
    award::Manager awards;
    awards.Start();
    awards.Init();
    EXPECT_EQ(awards.GetTaskCount(), 1u);
    awards.Unlock(0, 3);
    awards.Unlock(9, 3);  // the same award while the first is listed
    awards.AvatarUnlock(1, 3);
    awards.Unlock(0, 3);  // an avatar task with the index counts too
    EXPECT_EQ(awards.GetTaskCount(), 3u);
    awards.Unlock(0, 4);
    EXPECT_EQ(awards.GetTaskCount(), 4u);
    awards.Update();  // nothing has run: nothing is deleted
    EXPECT_EQ(awards.GetTaskCount(), 4u);
    ASSERT_TRUE(RunUntil([&] {
      awards.Update();
      return awards.GetTaskCount() == 0;
    }));
    EXPECT_TRUE(steam::standin::IsAchieved(SteamPlatform::kAchievementNames[3]));
    EXPECT_TRUE(steam::standin::IsAchieved(SteamPlatform::kAchievementNames[4]));
    EXPECT_EQ(steam::standin::GetStoreCount(), 2u);
    // Once collected, the award may be asked for again; it is already set.
    awards.Unlock(0, 3);
    EXPECT_EQ(awards.GetTaskCount(), 1u);
    awards.Init();  // initialised once only
    EXPECT_EQ(awards.GetTaskCount(), 1u);
    ASSERT_TRUE(RunUntil([&] {
      awards.Update();
      return awards.GetTaskCount() == 0;
    }));
    EXPECT_EQ(steam::standin::GetStoreCount(), 2u);
  }
  g_pSteamPlatform = savedSteam;
  steamPlatform.Shutdown();
  steam::standin::Reset();
}

TEST_F(PlatformTaskTest, PresenceTasksRunAndAreCollected) {
  presence::Manager presence;
  presence.SetPresence(1, 2);
  presence.SetParamString(1, 2, 3);
  {
    uint8_t bytes[5] = {1, 2, 3, 4, 5};
    presence.SetParamValue(1, 2, 5, bytes);
  }  // the request holds its own copy
  presence.SetParamValue(1, 2, 0, nullptr);
  EXPECT_EQ(presence.GetTaskCount(), 4u);
  ASSERT_TRUE(RunUntil([&] {
    presence.Update();
    return presence.GetTaskCount() == 0;
  }));
}

TEST_F(PlatformTaskTest, ProfileReadsAndWritesKeepTheirTasks) {
  NOT::Notifier notifier;
  storagetest::ScopedSlot notifierSlot(NOT::g_pNotifier, &notifier);
  auto player = std::make_unique<platform::PlayerImplementation>();

  uint8_t destination[8] = {0xCC};
  uint32_t outSize = 99;
  EXPECT_TRUE(player->ReadProfile(1, destination, 8, &outSize));
  EXPECT_EQ(player->GetReadState(1), platform::kProfileBusy);
  EXPECT_FALSE(player->ReadProfile(1, destination, 8, &outSize));  // its read is still running
  EXPECT_FALSE(player->ReadProfile(4, destination, 8, &outSize));
  EXPECT_FALSE(player->WriteProfile(4, 0, 0));

  // Two writes of the slot before either ran: the read of the slot and the
  // first write both stay alive until the scheduler has run them.
  EXPECT_TRUE(player->WriteProfile(1, 10, 11));
  EXPECT_EQ(player->GetWriteState(1), platform::kProfileBusy);
  EXPECT_TRUE(player->WriteProfile(1, 12, 13));
  EXPECT_EQ(player->GetReadState(1), platform::kProfileBusy);

  // The profile event reads every slot that has no task yet.
  notifier.Post(new platform::ProfileEvent(0, 2, 1));  // fourth word not 0: ignored
  notifier.Post(new platform::ProfileEvent(0, 3, 0));  // third word not 2: ignored
  notifier.Dispatch();
  EXPECT_EQ(player->GetReadState(0), platform::kProfileIdle);
  notifier.Post(new platform::ProfileEvent(0, 2, 0));
  notifier.Dispatch();
  for (uint32_t slot = 0; slot < platform::kProfileSlots; ++slot)
    EXPECT_EQ(player->GetReadState(slot), platform::kProfileBusy) << slot;

  ASSERT_TRUE(RunUntil([&] { return m_Scheduler->GetQueuedCount() == 0 && player->GetWriteState(1) == 2; }));
  ASSERT_TRUE(RunUntil([&] {
    for (uint32_t slot = 0; slot < platform::kProfileSlots; ++slot)
      if (player->GetReadState(slot) != platform::kProfileDone) return false;
    return true;
  }));
  player->Update();
  // The read delivered the (empty) cached block.
  EXPECT_EQ(outSize, 0u);
  // A slot that was read answers from its cache at once.
  outSize = 99;
  EXPECT_TRUE(player->ReadProfile(1, destination, 8, &outSize));
  EXPECT_EQ(outSize, 0u);
  EXPECT_EQ(player->GetReadState(1), platform::kProfileDone);
  player.reset();
  // The listener was removed with the player: a later event reaches no one.
  notifier.Post(new platform::ProfileEvent(0, 2, 0));
  notifier.Dispatch();
}

TEST_F(PlatformTaskTest, TasksOfADestroyedPlayerLeaveTheQueueWithIt) {
  auto player = std::make_unique<platform::PlayerImplementation>();
  uint8_t destination[8] = {0xCC, 0xCC};
  uint32_t outSize = 99;
  // A read, a write and a write that replaces it, all still queued.
  ASSERT_TRUE(player->ReadProfile(2, destination, 8, &outSize));
  ASSERT_TRUE(player->WriteProfile(0, 1, 2));
  ASSERT_TRUE(player->WriteProfile(0, 3, 4));
  EXPECT_EQ(m_Scheduler->GetQueuedCount(), 3u);
  player.reset();
  EXPECT_EQ(m_Scheduler->GetQueuedCount(), 0u);
  // The scheduler runs what is queued after them and nothing of the player.
  struct Marker : task::Task {
    Marker() : task::Task("marker") {}
    void Run() override {}
  } marker;
  m_Scheduler->Queue(&marker);
  ASSERT_TRUE(RunUntil([&] { return marker.GetState() == task::Task::STATE_DONE; }));
  EXPECT_EQ(outSize, 99u);
  EXPECT_EQ(destination[0], 0xCC);
}

}  // namespace

namespace {

// The boot binds these by name; each reaches the interface pointer the
// kernel, the game or the frame uses.
TEST(PlatformComponents, BindByNameToTheirInterfaces) {
  {
    storagetest::ScopedBinding save("savegame::SaveImplementation", "savegame::SaveInterface");
    ASSERT_NE(savegame::g_pSaveInterface.Get(), nullptr);
    EXPECT_EQ(savegame::g_pSaveInterface->GetKind(), 7u);
    EXPECT_FALSE(savegame::g_pSaveInterface->IsBusy());
  }
  EXPECT_EQ(savegame::g_pSaveInterface.Get(), nullptr);
  {
    storagetest::ScopedBinding io("io::Implementation", "io::Interface");
    ASSERT_NE(io::g_pInterface.Get(), nullptr);
    EXPECT_EQ(io::g_pInterface->GetKind(), 19u);
    storagetest::ScopedBinding awards("award::Manager", "award::ManagerInterface");
    ASSERT_NE(award::g_pManager.Get(), nullptr);
    EXPECT_EQ(award::g_pManager->GetKind(), 2u);
    storagetest::ScopedBinding presence("presence::Manager", "presence::ManagerInterface");
    ASSERT_NE(presence::g_pManager.Get(), nullptr);
    EXPECT_EQ(presence::g_pManager->GetKind(), 1u);
    storagetest::ScopedBinding player("platform::PlayerImplementation", "platform::PlayerInterface");
    ASSERT_NE(platform::g_pPlayer.Get(), nullptr);
    EXPECT_EQ(platform::g_pPlayer->GetKind(), 7u);
  }
  EXPECT_EQ(io::g_pInterface.Get(), nullptr);
  EXPECT_EQ(platform::g_pPlayer.Get(), nullptr);
}

}  // namespace
