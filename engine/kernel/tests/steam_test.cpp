/*
 * Drives SteamPlatform against a simulated client and checks what reaches the client, the Qel
 * wrapper and the window service. The fixture resets the client's state around each test and binds
 * the wrapper before it creates the platform. Tests then set up the client, call Init, post
 * callbacks and call Update to have them delivered. The last test needs no fixture: it checks the
 * installer language lookup, which GetLanguage is also expected to follow.
 */
#include <gtest/gtest.h>

#include "components/scopedregistry.h"
#include "components/testcomponents.h"
#include "kernel/mem/new.h"
#include "kernel/platform/steamplatform.h"
#include "kernel/services/qelservices.h"
#include "servicestubs.h"
#include "steam/standin.h"
#include "steam/steamapi.h"

namespace {

class SteamPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    steam::standin::Reset();
    // The wrapper is bound by name and cast to the test class, whose m_Noted and m_Sent record
    // what the platform reports. The cast is unchecked, so that name must belong to this class.
    m_pQel = static_cast<testcomponents::QelServices*>(
        com::BindByName("tarskutils::QelServicesImplementation", "tarskutils::QelServicesInterface"));
    ASSERT_NE(m_pQel, nullptr);
    m_pSteam = mem::New<SteamPlatform>();
  }
  void TearDown() override {
    // The platform goes first because it reports to the wrapper, which is unbound next.
    mem::Delete(m_pSteam);
    com::Unbind(testcomponents::g_QelDescriptor);
    steam::standin::Reset();
  }
  testcomponents::QelServices* m_pQel = nullptr;
  SteamPlatform* m_pSteam = nullptr;
};

TEST_F(SteamPlatformTest, WithoutTheClientTheGameRunsOnAndAwardsOnlyReachTheWrapper) {
  m_pSteam->Init();
  EXPECT_FALSE(m_pSteam->HasOverlayCallback());
  // SetUp's reset leaves no client installed, so Init has nothing to register with; Update and
  // Shutdown must still work.
  EXPECT_EQ(steam::standin::GetRegisteredCount(), 0u);
  m_pSteam->Update();
  EXPECT_FALSE(m_pSteam->IsOverlayActive());
  m_pSteam->UnlockAchievement(3);
  // The braces make a list holding the single value 3, not three zeros. The wrapper notes the
  // award although no client can store it, and m_Sent stays empty.
  EXPECT_EQ(m_pQel->m_Noted, std::vector<int32_t>{3});
  EXPECT_TRUE(m_pQel->m_Sent.empty());
  EXPECT_EQ(m_pSteam->GetRegion(), 1);
  m_pSteam->Shutdown();
}

TEST_F(SteamPlatformTest, OverlayIsFollowedAndClearedWhenTheClientCloses) {
  steam::standin::SetClientInstalled(true);
  m_pSteam->Init();
  ASSERT_TRUE(m_pSteam->HasOverlayCallback());
  EXPECT_EQ(steam::standin::GetRegisteredCount(), 1u);
  const uint8_t shown = 1, hidden = 0;
  // The payload is one byte, 1 for shown and 0 for hidden. The platform's flag is checked after
  // Update, which delivers the posted callback.
  steam::standin::PostCallback(steam::kGameOverlayActivated, &shown, 1);
  m_pSteam->Update();
  EXPECT_TRUE(m_pSteam->IsOverlayActive());
  steam::standin::PostCallback(steam::kGameOverlayActivated, &hidden, 1);
  m_pSteam->Update();
  EXPECT_FALSE(m_pSteam->IsOverlayActive());

  steam::standin::PostCallback(steam::kGameOverlayActivated, &shown, 1);
  m_pSteam->Update();
  // The client stops while the overlay is up, so no hidden callback follows. Update has to notice
  // the stopped client and clear the flag, or the game would go on believing the overlay is open.
  steam::standin::SetClientRunning(false);
  m_pSteam->Update();
  EXPECT_FALSE(m_pSteam->IsOverlayActive());
  m_pSteam->Shutdown();
  EXPECT_FALSE(m_pSteam->HasOverlayCallback());
  // Shutdown must take back the registration made by Init, or the client would keep a callback
  // into a platform that is about to be deleted.
  EXPECT_EQ(steam::standin::GetRegisteredCount(), 0u);
}

TEST_F(SteamPlatformTest, AchievementsAreSetOnceAndStored) {
  steam::standin::SetClientInstalled(true);
  // The second argument is the state the client starts with: HEADSHOT is still open,
  // ULTIMATE_SURVIVOR already earned.
  steam::standin::DefineAchievement("HEADSHOT", false);
  steam::standin::DefineAchievement("ULTIMATE_SURVIVOR", true);
  m_pSteam->Init();
  m_pSteam->UnlockAchievement(3);
  EXPECT_TRUE(steam::standin::IsAchieved("HEADSHOT"));
  EXPECT_EQ(steam::standin::GetStoreCount(), 1u);
  // The event sent to the wrapper carries 31, not the index 3 passed in; m_Noted receives the
  // index itself.
  EXPECT_EQ(m_pQel->m_Sent, std::vector<int32_t>{31});
  // Already achieved: no store, no event.
  m_pSteam->UnlockAchievement(3);
  m_pSteam->UnlockAchievement(20);
  EXPECT_EQ(steam::standin::GetStoreCount(), 1u);
  EXPECT_EQ(m_pQel->m_Sent.size(), 1u);
  // An index outside the table names no achievement.
  m_pSteam->UnlockAchievement(21);
  m_pSteam->UnlockAchievement(-1);
  EXPECT_EQ(steam::standin::GetStoreCount(), 1u);
  // Noting comes before the checks: repeated, already earned and out-of-range indices are in the
  // list too. The extra parentheses keep the commas inside the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(m_pQel->m_Noted, (std::vector<int32_t>{3, 3, 20, 21, -1}));
  EXPECT_STREQ(SteamPlatform::kAchievementNames[7], "BOB_IS_YOUR_BEST_FRIEND");
  m_pSteam->Shutdown();
}

// The game window as the shell would answer, and the award code's language
// of the user's locale.
class GameWindow final : public ksvc::Registered<GameWindow, ksvc::WindowStub> {
 public:
  static constexpr const char* kImplementationName = "steamtest::Window";
  bool IsGameWindowActive() override { return m_Active; }
  // Counts requests so that the test can tell a forwarded close from one that was dropped.
  void PostCloseToGameWindow() override { ++m_Closes; }
  bool m_Active = true;
  int m_Closes = 0;
};
class LocaleAwards final : public ksvc::Registered<LocaleAwards, ksvc::AwardStub> {
 public:
  static constexpr const char* kImplementationName = "steamtest::Awards";
  int32_t LanguageFromUserLocale() override { return 2; }
};

TEST_F(SteamPlatformTest, WindowLanguageRegionAndClose) {
  EXPECT_FALSE(m_pSteam->IsGameWindowActive());  // no window
  m_pSteam->RequestClose();                      // and nothing to close
  {
    ksvc::ScopedService<GameWindow> window("app::WindowInterface");
    ASSERT_NE(window.Get(), nullptr);
    EXPECT_TRUE(m_pSteam->IsGameWindowActive());
    // Three conditions must hold for an active window: a window service exists, the launcher
    // overlay is down and the window itself says it is active. Each is broken in turn.
    m_pQel->m_LauncherOverlay = true;
    EXPECT_FALSE(m_pSteam->IsGameWindowActive());
    m_pQel->m_LauncherOverlay = false;
    window->m_Active = false;
    EXPECT_FALSE(m_pSteam->IsGameWindowActive());
    m_pSteam->RequestClose();
    // One, not two: the request made before the window existed was dropped, not kept for later. An
    // inactive window still receives the close.
    EXPECT_EQ(window->m_Closes, 1);
  }
  // Leaving the scope has withdrawn the service, so the platform cannot reach a destroyed window.
  EXPECT_EQ(app::g_pWindowServices.Get(), nullptr);

  testcomponents::ScopedInstallerRegistry registry;
  // Neither source has an answer yet. Below, the awards service supplies 2 from the user's locale,
  // and then the installer's text takes precedence: Japanese gives 7 although the locale still
  // says 2.
  EXPECT_EQ(m_pSteam->GetLanguage(), tarskutils::kUnknownLanguage);
  {
    ksvc::ScopedService<LocaleAwards> awards("award::ManagerInterface");
    ASSERT_NE(awards.Get(), nullptr);
    EXPECT_EQ(m_pSteam->GetLanguage(), 2);
    registry.SetLanguage("Japanese");
    EXPECT_EQ(m_pSteam->GetLanguage(), 7);
  }

  m_pSteam->SetRegion(112);
  EXPECT_EQ(m_pSteam->GetRegion(), 112);
}

}  // namespace

namespace {

// The installer's registry text gives the engine language; names compare
// exactly, and a missing value or an unknown name gives 33.
TEST(InstallerLanguage, RegistryTextsGiveTheEngineLanguage) {
  {
    testcomponents::ScopedInstallerRegistry registry;
    EXPECT_EQ(tarskutils::GetInstallerLanguage(), tarskutils::kUnknownLanguage);  // no file
  }
  const struct {
    const char* m_Text;
    int32_t m_Language;
  } cases[] = {{"English", 0}, {"French", 2},   {"Italian", 3},  {"Spanish", 4},  {"German", 5},
               {"Dutch", 6},   {"Japanese", 7}, {"Brazilian", 11}, {"Russian", 26}, {"english", 33},
               {"French ", 33}, {"", 33},       {"Klingon", 33}};
  testcomponents::ScopedInstallerRegistry registry;
  for (const auto& c : cases) {
    // One registry serves the whole table, so each text replaces the last. "english" comes right
    // after "Russian" and must give 33, not a leftover 26.
    registry.SetLanguage(c.m_Text);
    EXPECT_EQ(tarskutils::GetInstallerLanguage(), c.m_Language) << c.m_Text;
  }
}

}  // namespace
