#include "steam/steamapi.h"

#include <gtest/gtest.h>

#include "steam/standin.h"

namespace {

class Recorder final : public steam::CallbackBase {
 public:
  void Run(void* data) override {
    ++calls;
    // Reads one byte, so a callback posted to this record must carry data.
    last = *static_cast<uint8_t*>(data);
  }
  void Run(void* data, bool, steam::SteamAPICall_t) override { Run(data); }
  int GetCallbackSizeBytes() override { return 1; }
  int calls = 0;
  uint8_t last = 0;
};

class SteamStandIn : public ::testing::Test {
 protected:
  // The machine is shared by the whole process, so it is emptied on both sides of each test.
  void SetUp() override { steam::standin::Reset(); }
  void TearDown() override { steam::standin::Reset(); }
};

TEST_F(SteamStandIn, WithoutClientNothingStartsAndNothingIsDelivered) {
  EXPECT_FALSE(steam::SteamAPI_Init());
  EXPECT_FALSE(steam::SteamAPI_IsSteamRunning());
  EXPECT_EQ(steam::SteamUserStats(), nullptr);

  Recorder r;
  steam::SteamAPI_RegisterCallback(&r, steam::kGameOverlayActivated);
  EXPECT_EQ(r.m_nCallbackFlags & steam::CallbackBase::kFlagRegistered, 1);
  const uint8_t on = 1;
  steam::standin::PostCallback(steam::kGameOverlayActivated, &on, 1);
  steam::SteamAPI_RunCallbacks();
  // The failed SteamAPI_Init left the library not started, so the posted callback is still queued
  // rather than delivered.
  EXPECT_EQ(r.calls, 0);
  steam::SteamAPI_UnregisterCallback(&r);
  EXPECT_EQ(r.m_nCallbackFlags, 0);
  EXPECT_EQ(steam::standin::GetRegisteredCount(), 0u);
  steam::SteamAPI_Shutdown();
}

TEST_F(SteamStandIn, ClientDeliversCallbacksByIdAndKeepsAchievements) {
  steam::standin::SetClientInstalled(true);
  steam::standin::DefineAchievement("HEADSHOT", false);
  ASSERT_TRUE(steam::SteamAPI_Init());
  Recorder overlay, other;
  steam::SteamAPI_RegisterCallback(&overlay, steam::kGameOverlayActivated);
  steam::SteamAPI_RegisterCallback(&other, 999);
  const uint8_t on = 1;
  steam::standin::PostCallback(steam::kGameOverlayActivated, &on, 1);
  steam::SteamAPI_RunCallbacks();
  EXPECT_EQ(overlay.calls, 1);
  EXPECT_EQ(overlay.last, 1);
  EXPECT_EQ(other.calls, 0);
  steam::SteamAPI_RunCallbacks();  // delivered once only
  EXPECT_EQ(overlay.calls, 1);

  steam::UserStats* stats = steam::SteamUserStats();
  ASSERT_NE(stats, nullptr);
  // Starts as true so that the false below proves GetAchievement wrote it.
  bool achieved = true;
  EXPECT_TRUE(stats->GetAchievement("HEADSHOT", &achieved));
  EXPECT_FALSE(achieved);
  EXPECT_FALSE(stats->GetAchievement("NO_SUCH", &achieved));
  EXPECT_TRUE(stats->SetAchievement("HEADSHOT"));
  EXPECT_TRUE(stats->StoreStats());
  EXPECT_TRUE(steam::standin::IsAchieved("HEADSHOT"));
  EXPECT_EQ(steam::standin::GetStoreCount(), 1u);

  // A client that closes stops running; its statistics go away.
  steam::standin::SetClientRunning(false);
  EXPECT_FALSE(steam::SteamAPI_IsSteamRunning());
  EXPECT_EQ(steam::SteamUserStats(), nullptr);
  // The old pointer still refers to a live static object; the call fails because the client is no
  // longer running.
  EXPECT_FALSE(stats->StoreStats());
  // Both records are locals, so they must leave the registered list before the test returns.
  steam::SteamAPI_UnregisterCallback(&overlay);
  steam::SteamAPI_UnregisterCallback(&other);
  steam::SteamAPI_Shutdown();
}

}  // namespace
