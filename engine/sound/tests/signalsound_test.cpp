// Sound signals of an animation reaching the sound engine: the payload
// finds the kit and its bank item, the signal component starts the item on
// the object, binds it to the signal's bone and stops that owner's sounds of
// the item when the signal is left; and the component's binding by name.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/com/registry.h"
#include "script/functionregistry.h"
#include "slib/engine.h"
#include "slib/soundobject.h"
#include "sound/signalsound.h"
#include "soundkitfixture.h"
#include "world/gao.h"

namespace {

class SignalSoundTest : public soundtest::SoundKitTest {
 protected:
  void SetUp() override {
    SoundKitTest::SetUp();
    m_pSavedSignal = soundshared::g_pSignalSound.Get();
    soundshared::g_pSignalSound.Set(&m_Signal);
  }
  void TearDown() override {
    soundshared::g_pSignalSound.Set(m_pSavedSignal);
    SoundKitTest::TearDown();
  }
  // Every live sound object whose owner is that object.
  // Applies a sound signal of those fields to the object.
  static void ApplySignal(uint32_t flags, Gao* object, uint32_t rank, uint32_t bank, uint32_t sound,
                          uint32_t channel) {
    SoundSignalPayload signal;
    signal.mu32_ModifierRank = rank;
    signal.mu32_Bank = bank;
    signal.mu32_SoundId = sound;
    signal.mu32_Channel = channel;
    signal.Apply(flags, object);
  }

  sound::SignalSoundImplementation m_Signal;
  // The fixture's kits are unregistered before these go; a world object
  // does not own its modifiers' memory.
  Gao m_Object, m_Other;

 private:
  soundshared::SignalSoundInterface* m_pSavedSignal = nullptr;
};

TEST_F(SignalSoundTest, ASoundSignalStartsTheKitItemOnItsBoneAndStopsItWhenLeft) {
  slib::SoundDescriptor* first = Blank(100.0f);
  slib::SoundDescriptor* second = Blank(100.0f);
  slib::SoundDescriptor* other = Blank(100.0f);
  SoundKitModifier* kit = BankKit({{first}, {other, second}}, 0x7600);
  ASSERT_NE(kit, nullptr);
  kit->mp_Owner = &m_Object;
  m_Object.AddModifier(kit);

  // Signals that name nothing start nothing.
  struct Missing {
    uint32_t rank, bank, sound;
    const char* what;
  };
  for (const Missing& m : {Missing{1, 0, 0, "no second kit"}, Missing{0, 2, 0, "no third bank"},
                           Missing{0, 1, 2, "no third item"}}) {
    ApplySignal(SignalPayload::kApplyStart, &m_Object, m.rank, m.bank, m.sound, 255);
    EXPECT_TRUE(SoundsOf(&m_Object).empty()) << m.what;
  }
  ApplySignal(SignalPayload::kApplyStart, &m_Other, 0, 0, 0, 255);
  EXPECT_TRUE(SoundsOf(&m_Other).empty()) << "an object without a kit";

  // Bank 1 item 1, bound to bone 3; with both bits the start alone.
  ApplySignal(SignalPayload::kApplyStart | SignalPayload::kApplyEnd, &m_Object, 0, 1, 1, 3);
  std::vector<slib::SoundObject*> sounds = SoundsOf(&m_Object);
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0]->m_pDescriptor, second);
  EXPECT_EQ(sounds[0]->m_PositionBone, 3);
  EXPECT_EQ(sounds[0]->m_OrientationBone, 3);

  // Channel 255: the sound follows the object itself.
  ApplySignal(SignalPayload::kApplyStart, &m_Object, 0, 0, 0, 255);
  sounds = SoundsOf(&m_Object);
  ASSERT_EQ(sounds.size(), 2u);
  for (slib::SoundObject* o : sounds) {
    if (o->m_pDescriptor == first) {
      EXPECT_EQ(o->m_PositionBone, slib::SoundObject::kOwnTransform);
    }
  }
  Frames(1);

  // Leaving the first signal stops only that item's sound of this owner.
  ApplySignal(SignalPayload::kApplyEnd, &m_Object, 0, 1, 1, 3);
  Frames(2);
  sounds = SoundsOf(&m_Object);
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0]->m_pDescriptor, first);
  ApplySignal(0, &m_Object, 0, 0, 0, 255);
  Frames(1);
  EXPECT_EQ(SoundsOf(&m_Object).size(), 1u) << "neither bit: nothing";

  // Without the component bound the signal does nothing.
  soundshared::g_pSignalSound.Set(nullptr);
  ApplySignal(SignalPayload::kApplyStart, &m_Object, 0, 1, 1, 3);
  EXPECT_EQ(SoundsOf(&m_Object).size(), 1u);
}

TEST_F(SignalSoundTest, TheKitKindBindsTheSignalComponentByNameOnce) {
  soundshared::g_pSignalSound.Set(nullptr);
  ASSERT_TRUE(AIFunctionRegistry::IsInitialised() || AIFunctionRegistry::Init());
  SoundKitModifier prototype;
  prototype.RegisterAILibrary();
  soundshared::SignalSoundInterface* bound = soundshared::g_pSignalSound.Get();
  ASSERT_NE(bound, nullptr) << "the registration unit is linked: the component is found by name";
  EXPECT_EQ(sound::g_SignalSoundDescriptor.m_Instance, bound);
  prototype.RegisterAILibrary();
  EXPECT_EQ(soundshared::g_pSignalSound.Get(), bound) << "a second registration keeps the bound component";
  com::Unbind(sound::g_SignalSoundDescriptor);
  EXPECT_EQ(soundshared::g_pSignalSound.Get(), nullptr);
  AIFunctionRegistry::Free();
}

}  // namespace
