// The sound engine's frame steps as the engine frame calls them through
// world::SoundFrameInterface: bound by the shell by name, forwarding to the
// sound services and the engine, skipping what is absent.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "kernel/app/services.h"
#include "kernel/services/sound.h"
#include "slib/ai.h"
#include "slib/services.h"
#include "slib/soundobject.h"
#include "sound/aiimplementation.h"
#include "sound/frameservice.h"
#include "startedengine.h"
#include "world/frameservices.h"

namespace {

class SoundFrameServiceTest : public slibtest::StartedEngineTest {
 protected:
  void SetUp() override {
    StartedEngineTest::SetUp();
    // The shell's own list names the service.
    uint32_t count = 0;
    const com::BootBinding* bindings = app::GetServiceBindings(&count);
    bool listed = false;
    for (uint32_t i = 0; i < count; ++i)
      listed = listed || (std::string(bindings[i].m_ImplementationName) == "sound::FrameService" &&
                          std::string(bindings[i].m_InterfaceName) == "world::SoundFrameInterface");
    ASSERT_TRUE(listed);
    ASSERT_EQ(world::g_pSoundFrame.Get(), nullptr);
    mp_Frame = com::BindByName("sound::FrameService", "world::SoundFrameInterface");
    ASSERT_NE(mp_Frame, nullptr);
    ASSERT_EQ(world::g_pSoundFrame.Get(), mp_Frame);
    mp_SavedAi = slib::g_pAi.Get();
  }
  void TearDown() override {
    slib::g_pAi.Set(mp_SavedAi);
    for (com::ClassDescriptor* d : {&sound::g_FrameServiceDescriptor, &slib::g_ServicesDescriptor,
                                    &slib::g_EngineImplementationDescriptor})
      if (d->m_Instance) com::Unbind(*d);
    StartedEngineTest::TearDown();
  }
  // The sound library's own components (its registration unit is not
  // linked here), made by their descriptors' factories.
  void BindSoundServices() {
    for (auto [descriptor, interfaceName] :
         {std::pair{&slib::g_ServicesDescriptor, "sound::ServicesInterface"},
          std::pair{&slib::g_EngineImplementationDescriptor, "slib::EngineInterface"}})
      com::Bind(*descriptor, descriptor->m_Factory(nullptr), interfaceName);
    ASSERT_NE(sound::g_pServices.Get(), nullptr);
    ASSERT_NE(slib::g_pEngineInterface.Get(), nullptr);
    slib::g_pAi.Set(&m_Ai);
  }
  slib::SoundObject* Play(float seconds) {
    return Engine()->CreateSound(Blank(seconds), slib::kCreateKeep, 0, nullptr, nullptr, nullptr);
  }
  static void LateSteps(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) world::g_pSoundFrame.Get()->LateUpdate(1, 1.0f / 60.0f);
  }

  com::Component* mp_Frame = nullptr;
  slib::ai_Implementation m_Ai;
  slib::ai* mp_SavedAi = nullptr;
};

TEST_F(SoundFrameServiceTest, FrameStepsReachTheEngineOnlyThroughTheServicesThatAreThere) {
  // Without the sound services every step is skipped: the sound does not
  // advance, pause or stop.
  slib::SoundObject* shortSound = Play(0.05f);
  slib::SoundObject* longSound = Play(100.0f);
  ASSERT_NE(shortSound, nullptr);
  ASSERT_NE(longSound, nullptr);
  ASSERT_NE(shortSound->GetSoundStatus(), 0u);
  world::SoundFrameInterface* frame = world::g_pSoundFrame.Get();
  LateSteps(10);
  frame->Update(1);
  frame->SetPauseLevel(0);
  frame->StopAll();
  EXPECT_NE(shortSound->GetSoundStatus(), 0u);
  EXPECT_EQ(longSound->m_Flags & 0xCu, 0u);
  EXPECT_NE(longSound->GetSoundStatus(), 0u);

  // With them, the late update runs the engine frame: the short sound ends.
  BindSoundServices();
  frame->Update(1);
  LateSteps(10);
  EXPECT_EQ(shortSound->GetSoundStatus(), 0u);
  EXPECT_NE(longSound->GetSoundStatus(), 0u);
}

TEST_F(SoundFrameServiceTest, PauseLevelsAreTheEnginesPauseEventsAndStopAllStopsEverySound) {
  BindSoundServices();
  world::SoundFrameInterface* frame = world::g_pSoundFrame.Get();
  const struct {
    uint32_t level;
    uint32_t marker;  // the object flag of the pause level that starts
  } cases[] = {{0, 0x4}, {2, 0x8}, {4, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    slib::SoundObject* sound = Play(100.0f);
    ASSERT_NE(sound, nullptr);
    frame->SetPauseLevel(c.level);
    EXPECT_EQ(sound->m_Flags & 0xCu, c.marker);
    // The matching end (level + 1) takes the level off again.
    if (c.marker) {
      frame->SetPauseLevel(c.level + 1);
      LateSteps(120);
      EXPECT_EQ(sound->m_Flags & 0xCu, 0u);
    }
  }
  slib::SoundObject* a = Play(100.0f);
  slib::SoundObject* b = Play(100.0f);
  frame->StopAll();
  LateSteps(2);
  for (slib::SoundObject* s : {a, b}) EXPECT_EQ(s->m_State, slib::SoundObject::kStopped);
}

}  // namespace
