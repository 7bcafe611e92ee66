// The sound kit playing by itself: start conditions and delays, play
// limits, stop triggers from the apply hook, the localizer object the
// sounds follow, and the player's reset.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/time/timer.h"
#include "slib/engine.h"
#include "slib/soundobject.h"
#include "soundkitfixture.h"
#include "world/gao.h"

namespace {

class SoundKitPlayerTest : public soundtest::SoundKitTest {
 protected:
  // A bank kit on m_Owner with player data of that play and stop word.
  SoundKitModifier* PlayerKit(const std::vector<slib::SoundDescriptor*>& items, uint32_t playWord,
                              uint32_t stopWord, big::Key key) {
    SoundKitModifier* kit = BankKit({items}, key);
    if (!kit) return nullptr;
    kit->mp_Owner = &m_Owner;
    kit->mp_Player = new SoundKitPlayerData;
    kit->mp_Player->mu32_PlayWord = playWord;
    kit->mp_Player->mu32_StopWord = stopWord;
    return kit;
  }
  // One apply pass of the world and one sound frame.
  void Step(SoundKitModifier* kit, uint32_t count = 1) {
    for (uint32_t i = 0; i < count; ++i) {
      g_FrameTimer.m_FrameStep = 1.0f / 60.0f;
      kit->Apply();
      Frames(1);
    }
  }

  // The fixture's kits are unregistered before these go.
  Gao m_Owner, m_Localizer;
};

TEST_F(SoundKitPlayerTest, AnAlwaysKitWaitsItsDelayPlaysItsBankAndEndsAtItsPlayCount) {
  // Start kind 4 (always), play mode 1 (own play count): two plays of both
  // items of the first bank, 100 ms after the start condition holds.
  SoundKitModifier* kit = PlayerKit({Blank(0.05f), Blank(0.05f)}, 0x00010004, 0, 0x7700);
  ASSERT_NE(kit, nullptr);
  SoundKitPlayerData& p = *kit->mp_Player;
  p.mu16_PlayCount = 2;
  p.mu_MaxInstance = 4;
  p.mi32_PlayParameter = 100;

  Step(kit);  // new -> waiting
  EXPECT_EQ(p.mu32_State, 1u);
  Step(kit, 5);
  EXPECT_TRUE(SoundsOf(&m_Owner).empty()) << "the start delay has not passed";
  Step(kit);
  EXPECT_EQ(p.mu16_Plays, 1u);
  EXPECT_EQ(p.mu32_State, 2u) << "no stop condition";
  EXPECT_EQ(SoundsOf(&m_Owner).size(), 2u) << "every item of the first bank";
  EXPECT_EQ(p.mu32_PlayingCount, 2u);

  uint32_t steps = 0;
  while (p.mu32_State != SoundKitPlayerData::kStateFinished && steps < 200) {
    Step(kit);
    ++steps;
  }
  EXPECT_EQ(p.mu32_State, SoundKitPlayerData::kStateFinished) << "the play limit ends the kit";
  EXPECT_EQ(p.mu16_Plays, 2u);
  Step(kit, 30);
  EXPECT_EQ(p.mu16_Plays, 2u) << "a finished kit plays no more";
  EXPECT_TRUE(SoundsOf(&m_Owner).empty());
  EXPECT_EQ(p.mu32_PlayingCount, 0u);
  EXPECT_EQ(p.mp_Playing, nullptr);

  // A reset keeps a finished non-repeating kit finished; play mode 3
  // starts over with its count cleared.
  kit->Reinit();
  EXPECT_EQ(p.mu32_State, SoundKitPlayerData::kStateFinished);
  p.mu32_PlayWord = 0x00030004;
  kit->Reinit();
  EXPECT_EQ(p.mu32_State, 0u);
  EXPECT_EQ(p.mu16_Plays, 0u);
  Step(kit, 7);  // new, then six steps of delay
  EXPECT_EQ(p.mu16_Plays, 1u);
}

TEST_F(SoundKitPlayerTest, ApplyTriggersStartTheKitAndStoppingTheObjectStopsIt) {
  // Start kind 5 and stop kind 5: the apply hook's triggers.
  SoundKitModifier* kit = PlayerKit({Blank(100.0f)}, 0x00000005, 0x00000005, 0x7800);
  ASSERT_NE(kit, nullptr);
  SoundKitPlayerData& p = *kit->mp_Player;
  Step(kit, 4);
  EXPECT_EQ(p.mu32_State, 1u);
  EXPECT_TRUE(SoundsOf(&m_Owner).empty()) << "no trigger yet";

  kit->SetApplied(true, 0);
  Step(kit, 2);
  EXPECT_TRUE(SoundsOf(&m_Owner).empty()) << "applied without a context: no start trigger of kind 5";
  kit->SetApplied(true, 1);
  Step(kit);
  EXPECT_EQ(p.mu32_State, 3u) << "playing until the stop condition";
  EXPECT_EQ(SoundsOf(&m_Owner).size(), 1u);
  Step(kit, 5);
  EXPECT_EQ(SoundsOf(&m_Owner).size(), 1u) << "a start trigger lasts one step";
  EXPECT_EQ(p.mu16_Plays, 1u);

  kit->SetApplied(false, 1);
  EXPECT_EQ(p.mu16_Stops, 1u);
  EXPECT_EQ(p.mu32_State, 1u) << "the hook steps back to waiting";
  EXPECT_EQ(p.mu32_Triggers & 0xAu, 0u) << "the stop trigger is gone after the hook";
  EXPECT_EQ(p.mp_Playing, nullptr);
  Frames(2);
  EXPECT_TRUE(SoundsOf(&m_Owner).empty()) << "stopped";
}

TEST_F(SoundKitPlayerTest, SoundsFollowTheLocalizerObjectAndNothingRunsWithoutAnEngine) {
  SoundKitModifier* kit = PlayerKit({Blank(100.0f)}, 0x00000004, 0, 0x7900);
  ASSERT_NE(kit, nullptr);
  SoundKitPlayerData& p = *kit->mp_Player;
  p.mu16_LocalizerMode = 2;
  p.mp_LocalizerObject = &m_Localizer;
  p.mu32_LocalizerOption = 4;
  Step(kit, 2);
  std::vector<slib::SoundObject*> sounds = SoundsOf(&m_Owner);
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0]->m_PositionBone, 4) << "the localizer option names the bone";
  EXPECT_EQ(sounds[0]->m_OrientationBone, slib::SoundObject::kOwnTransform);

  // The sound object the engine releases by itself leaves the list.
  sounds[0]->RequestState(slib::SoundObject::kStop);
  Frames(3);
  Step(kit);
  EXPECT_EQ(p.mu32_PlayingCount, 0u);

  // A sound engine that does not run: the player does not move.
  SoundKitModifier* idle = PlayerKit({Blank(1.0f)}, 0x00000004, 0, 0x7A00);
  ASSERT_NE(idle, nullptr);
  slib::Engine* engine = slib::g_Engine;
  slib::g_Engine = nullptr;
  g_FrameTimer.m_FrameStep = 1.0f / 60.0f;
  idle->Apply();
  idle->Apply();
  slib::g_Engine = engine;
  EXPECT_EQ(idle->mp_Player->mu32_State, 0u);
}

}  // namespace
