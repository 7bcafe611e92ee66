// The engine frame's platform step: the component the shell binds as
// "world::PlatformFrame" reaches the storage library's save-game component,
// award and presence managers and the local user, so that a frame collects
// what their tasks finished.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/kernel/tests/servicestubs.h"
#include "kernel/app/services.h"
#include "kernel/hooks/localuser.h"
#include "kernel/task/task.h"
#include "storage/platform/platformtasks.h"
#include "storage/savegame/saveimplementation.h"
#include "win32/file.h"
#include "win32/shell.h"
#include "world/platformframe.h"
#include "worldframetestsupport.h"

namespace {

namespace pff = std::filesystem;

// Saved Games in a fresh temporary folder, a task scheduler of the test's
// own, and the storage components bound for the test's length.
class PlatformFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/platformframeXXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    m_Root = folder;
    pff::create_directories(m_Root + "/home");
    ASSERT_TRUE(win32::SetDriveRoot('V', m_Root.c_str()));
    win32::SetKnownFolderOverride(win32::FOLDERID_SavedGames, (m_Root + "/home").c_str());
    m_pSavedScheduler = g_pTaskScheduler;
    m_Scheduler = std::make_unique<task::Scheduler>();
    g_pTaskScheduler = m_Scheduler.get();
    ASSERT_TRUE(m_Scheduler->Start());
  }
  void TearDown() override {
    if (world::g_PlatformFrameDescriptor.m_Instance) com::Unbind(world::g_PlatformFrameDescriptor);
    m_Bindings.clear();
    m_Scheduler->Shutdown();
    g_pTaskScheduler = m_pSavedScheduler;
    m_Scheduler.reset();
    win32::SetKnownFolderOverride(win32::FOLDERID_SavedGames, nullptr);
    win32::SetDriveRoot('V', nullptr);
    std::error_code ec;
    pff::remove_all(m_Root, ec);
  }
  void Bind(const char* interfaceName, com::Component* instance) {
    m_Bindings.push_back(std::make_unique<wft::ScopedBinding>(interfaceName, instance));
  }
  // Until the scheduler ran the save (and every task queued before it: one
  // thread runs them in order); bounded.
  void WaitForSave() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (save.IsBusy() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_FALSE(save.IsBusy()) << "the save did not finish";
  }
  // Into the display-settings slot, the one saved without the launcher.
  bool SaveNow(const std::string& text) {
    return save.Save(0, "Morvane_global", text.data(), static_cast<uint32_t>(text.size()), 0);
  }

  std::string m_Root;
  task::Scheduler* m_pSavedScheduler = nullptr;
  std::unique_ptr<task::Scheduler> m_Scheduler;
  // Destroyed after the bindings that point at them.
  savegame::SaveImplementation save;
  award::Manager awards;
  presence::Manager presence;
  std::vector<std::unique_ptr<wft::ScopedBinding>> m_Bindings;
  wft::ScopedClock clock;
  WorldManager world;
};

TEST_F(PlatformFrameTest, AFrameCollectsFinishedPlatformTasksOnlyThroughTheBoundComponent) {
  Bind("savegame::SaveInterface", &save);
  Bind("award::ManagerInterface", &awards);
  Bind("presence::ManagerInterface", &presence);
  save.SetGameInfo("Morvane", u"Morvane", u"Game 1", u"A first save", big::InvalidKey, false);
  awards.Init();
  presence.SetPresence(1, 2);
  ASSERT_TRUE(SaveNow("first"));
  WaitForSave();

  // Finished but not collected: without the platform step every later
  // request is refused as busy.
  world.UpdateFrame();
  EXPECT_TRUE(save.HasCurrentTask());
  EXPECT_FALSE(SaveNow("refused"));
  EXPECT_EQ(awards.GetTaskCount(), 1u);
  EXPECT_EQ(presence.GetTaskCount(), 1u);

  // The component bound through its registered descriptor, as the shell
  // binds it; no user manager is bound, so the user step is skipped.
  ASSERT_EQ(world::g_PlatformFrameDescriptor.m_Instance, nullptr);
  com::Bind(world::g_PlatformFrameDescriptor, world::g_PlatformFrameDescriptor.m_Factory(nullptr),
            "world::PlatformFrameInterface");
  ASSERT_NE(world::g_pPlatformFrame.Get(), nullptr);
  world.UpdateFrame();
  EXPECT_FALSE(save.HasCurrentTask());
  EXPECT_EQ(save.GetLastResult(), 0);
  EXPECT_TRUE(pff::exists(m_Root + "/home/Qelvara/Morvane/Player_0/Morvane_global"));
  EXPECT_EQ(awards.GetTaskCount(), 0u);
  EXPECT_EQ(presence.GetTaskCount(), 0u);
  // The next save starts and is collected by the next frame.
  ASSERT_TRUE(SaveNow("second"));
  WaitForSave();
  world.UpdateFrame();
  EXPECT_FALSE(save.HasCurrentTask());
  EXPECT_EQ(save.GetLastResult(), 0);

  // With a user manager the frame clears its raised state.
  user::Manager users;
  ASSERT_TRUE(users.CreateState());
  Bind("user::ManagerInterface", &users);
  users.RaiseState();
  ASSERT_EQ(*users.GetState(), 1u);
  world.UpdateFrame();
  EXPECT_EQ(*users.GetState(), 0u);
  m_Bindings.pop_back();
  users.DeleteState();

  com::Unbind(world::g_PlatformFrameDescriptor);
  EXPECT_EQ(world::g_pPlatformFrame.Get(), nullptr);
}

// The award and save steps reach whatever is bound to the kernel's
// interfaces, not only the storage library's own classes.
class CountingSave final : public ksvc::Registered<CountingSave, ksvc::SaveStub> {
 public:
  static constexpr const char* kImplementationName = "platformframetest::Save";
  void Update() override { ++mi32_Updates; }
  int32_t mi32_Updates = 0;
};
class CountingAwards final : public ksvc::Registered<CountingAwards, ksvc::AwardStub> {
 public:
  static constexpr const char* kImplementationName = "platformframetest::Awards";
  void Update() override { ++mi32_Updates; }
  int32_t mi32_Updates = 0;
};

TEST(PlatformFrameInterfaces, TheAwardAndSaveStepsGoThroughTheBoundInterfaces) {
  world::PlatformFrame frame;
  // Nothing bound: both steps are skipped.
  frame.AwardUpdate();
  frame.SaveUpdate();
  ksvc::ScopedService<CountingSave> save("savegame::SaveInterface");
  ksvc::ScopedService<CountingAwards> awards("award::ManagerInterface");
  ASSERT_TRUE(save.Get() && awards.Get());
  frame.AwardUpdate();
  frame.SaveUpdate();
  frame.SaveUpdate();
  EXPECT_EQ(awards.Get()->mi32_Updates, 1);
  EXPECT_EQ(save.Get()->mi32_Updates, 2);
}

// The shell binds the component with the other services beside the kernel.
TEST(PlatformFrameBinding, TheShellBindsTheComponentByName) {
  uint32_t count = 0;
  const com::BootBinding* bindings = app::GetServiceBindings(&count);
  bool listed = false;
  for (uint32_t i = 0; i < count; ++i)
    listed = listed ||
             (std::string(bindings[i].m_ImplementationName) == world::g_PlatformFrameDescriptor.m_ImplementationName &&
              std::string(bindings[i].m_InterfaceName) == "world::PlatformFrameInterface");
  EXPECT_TRUE(listed);
}

}  // namespace
