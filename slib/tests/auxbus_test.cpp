// Aux buses on the manual device: the environment offers of mixes, the
// transitions between environments, the bus level and muting, the effect
// chain of the bus voice, the parameter blocks handed to the effects, and
// what a source voice sent to a bus sounds like at the output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/mem/new.h"
#include "slib/auxbus.h"
#include "slib/auxbusxaudio2.h"
#include "slib/effectparamset.h"
#include "slib/levels.h"
#include "slib/mixdescriptors.h"
#include "startedengine.h"
#include "testcurves.h"
#include "xaudio2/testing.h"

namespace {

using slib::AuxBus;
using slib::AuxBusXAudio2;
using slib::EffectParamSet;

void AuxTestSetWord(EffectParamSet& set, uint32_t word, float value) {
  std::memcpy(static_cast<uint32_t*>(set.GetParams()) + word, &value, sizeof(value));
}
void AuxTestSetWord(EffectParamSet& set, uint32_t word, int32_t value) {
  std::memcpy(static_cast<uint32_t*>(set.GetParams()) + word, &value, sizeof(value));
}
float AuxTestWord(const EffectParamSet& set, uint32_t word) {
  float v;
  std::memcpy(&v, static_cast<const uint32_t*>(set.GetParams()) + word, sizeof(v));
  return v;
}

// A started engine with its four buses; records and mixes made here are
// freed by the fixture.
class AuxBusTest : public slibtest::StartedEngineTest {
 protected:
  void SetUp() override {
    StartedEngineTest::SetUp();
    Engine()->ResetAuxBuses(true);
    m_Bus = static_cast<AuxBusXAudio2*>(Engine()->GetAuxBus(0));
    ASSERT_NE(m_Bus, nullptr);
    ASSERT_NE(m_Bus->GetVoice(), nullptr);
  }
  void TearDown() override {
    for (EffectParamSet* set : m_Records) slib::DeleteEffectParamSet(set);
    for (slib::MixDescriptor* mix : m_Mixes) {
      // The curves belong to the test.
      mix->m_pInCurve = mix->m_pThirdCurve = nullptr;
      mem::Delete(mix);
    }
    StartedEngineTest::TearDown();
  }
  EffectParamSet* Record(int32_t type, int32_t level = 0) {
    EffectParamSet* set = slib::CreateEffectParamSet(type);
    set->SetLevel(level);
    m_Records.push_back(set);
    return set;
  }
  slib::MixDescriptor* Mix(uint32_t priority, ColorCurve* curve = nullptr, float inTime = 0.0f) {
    auto* mix = mem::New<slib::MixDescriptor>();
    mix->mu_Priority = priority;
    mix->m_pInCurve = mix->m_pThirdCurve = curve;
    mix->mf_InTime = inTime;
    m_Mixes.push_back(mix);
    return mix;
  }
  // One bus frame: the offers, then the update after the mix pass.
  void BusFrame(const slib::MixDescriptor* mix, const EffectParamSet* record, float weight = 1.0f) {
    m_Bus->BeginFrame();
    if (mix && record) m_Bus->Offer(*mix, *record, weight);
    m_Bus->Update(Engine());
  }
  float Volume() const {
    float v = -1.0f;
    m_Bus->GetVoice()->GetVolume(&v);
    return v;
  }
  xaudio2::IXAPO* ChainEffect() const { return m_Bus->GetChainCount() ? m_Bus->GetChainEntry(0).pEffect : nullptr; }

  AuxBusXAudio2* m_Bus = nullptr;
  std::vector<EffectParamSet*> m_Records;
  std::vector<slib::MixDescriptor*> m_Mixes;
};

TEST_F(AuxBusTest, AnotherEffectTypeFadesOutSwapsAtSilenceAndFadesInOverTenFramesEach) {
  const slib::MixDescriptor* mix = Mix(128);
  EffectParamSet* echo = Record(EffectParamSet::kEcho);
  EffectParamSet* reverb = Record(EffectParamSet::kReverb);

  // The first environment fades in by 0.1 a frame without a curve.
  for (int frame = 1; frame <= 10; ++frame) {
    BusFrame(mix, echo);
    EXPECT_NEAR(m_Bus->GetGain(), 0.1f * static_cast<float>(frame), 1e-4f) << frame;
  }
  EXPECT_EQ(m_Bus->GetStep(), AuxBus::Step::None);
  EXPECT_EQ(ChainEffect(), m_Bus->GetEffect(1).pEffect);
  EXPECT_EQ(m_Bus->GetBusLevel(), 0);
  EXPECT_FLOAT_EQ(Volume(), 1.0f);

  // Out over ten frames with the echo still in place ...
  for (int frame = 1; frame <= 10; ++frame) {
    BusFrame(mix, reverb);
    EXPECT_NEAR(m_Bus->GetGain(), 1.0f - 0.1f * static_cast<float>(frame), 1e-4f) << frame;
    EXPECT_EQ(ChainEffect(), m_Bus->GetEffect(1).pEffect) << frame;
  }
  EXPECT_EQ(m_Bus->GetStep(), AuxBus::Step::Swap);
  EXPECT_EQ(m_Bus->GetBusLevel(), AuxBus::kSilence);
  // ... the switch at gain 0 ...
  BusFrame(mix, reverb);
  EXPECT_EQ(ChainEffect(), m_Bus->GetEffect(2).pEffect);
  EXPECT_EQ(m_Bus->GetCurrent()->GetType(), EffectParamSet::kReverb);
  EXPECT_EQ(m_Bus->GetNext(), nullptr);
  EXPECT_EQ(m_Bus->GetGain(), 0.0f);
  BusFrame(mix, reverb);
  EXPECT_EQ(m_Bus->GetStep(), AuxBus::Step::FadeIn);
  // ... and in again over ten frames.
  for (int frame = 1; frame <= 10; ++frame) {
    BusFrame(mix, reverb);
    EXPECT_NEAR(m_Bus->GetGain(), 0.1f * static_cast<float>(frame), 1e-4f) << frame;
  }
  EXPECT_EQ(m_Bus->GetStep(), AuxBus::Step::None);
  EXPECT_EQ(m_Bus->GetBusLevel(), 0);
  EXPECT_FLOAT_EQ(Volume(), 1.0f);
}

TEST_F(AuxBusTest, SameTypeCrossFadesTheParametersAndTheLevel) {
  const slib::MixDescriptor* mix = Mix(128);
  EffectParamSet* a = Record(EffectParamSet::kEcho, -1000);
  EffectParamSet* b = Record(EffectParamSet::kEcho, -2000);
  AuxTestSetWord(*a, 1, 0.2f);
  AuxTestSetWord(*b, 1, 0.6f);
  for (int frame = 0; frame < 10; ++frame) BusFrame(mix, a);
  EXPECT_EQ(m_Bus->GetEffectLevel(), -1000);
  for (int frame = 1; frame <= 5; ++frame) BusFrame(mix, b);
  EXPECT_EQ(m_Bus->GetStep(), AuxBus::Step::CrossFade);
  EXPECT_NEAR(m_Bus->GetPosition(), 0.5f, 1e-4f);
  EXPECT_EQ(m_Bus->GetEffectLevel(), -1500);
  // Delay = the blended first value x 1000 ms.
  EXPECT_NEAR(m_Bus->GetEchoParameters().Delay, 400.0f, 0.1f);
  for (int frame = 6; frame <= 10; ++frame) BusFrame(mix, b);
  EXPECT_EQ(m_Bus->GetStep(), AuxBus::Step::None);
  EXPECT_EQ(m_Bus->GetEffectLevel(), -2000);
  EXPECT_NEAR(m_Bus->GetEchoParameters().Delay, 600.0f, 0.1f);
  EXPECT_EQ(ChainEffect(), m_Bus->GetEffect(1).pEffect);
}

TEST_F(AuxBusTest, OffersKeepTheHighestPriorityAndBlendEqualOnesByWeight) {
  struct Offer {
    uint32_t priority;
    float delay;  // the echo record's first value
    float weight;
  };
  struct Case {
    const char* name;
    std::vector<Offer> offers;
    float expected;  // the target's first value
  };
  const Case cases[] = {
      {"equal priorities blend", {{128, 0.2f, 0.25f}, {128, 0.6f, 0.75f}}, 0.5f},
      {"the sum is normalised", {{128, 0.2f, 0.5f}, {128, 0.6f, 0.5f}, {128, 1.0f, 1.0f}}, 0.7f},
      {"a higher priority wins", {{100, 0.2f, 1.0f}, {200, 0.6f, 0.3f}}, 0.6f},
      {"a lower priority is ignored", {{200, 0.6f, 0.3f}, {100, 0.2f, 1.0f}}, 0.6f},
      {"a weight of 0 is ignored", {{128, 0.6f, 1.0f}, {128, 0.2f, 0.0f}}, 0.6f},
  };
  for (const Case& c : cases) {
    m_Bus->BeginFrame();
    for (const Offer& o : c.offers) {
      EffectParamSet* r = Record(EffectParamSet::kEcho);
      AuxTestSetWord(*r, 1, o.delay);
      m_Bus->Offer(*Mix(o.priority), *r, o.weight);
    }
    m_Bus->Update(Engine());
    // Each case starts the bus afresh: the first target becomes current.
    ASSERT_NE(m_Bus->GetCurrent(), nullptr) << c.name;
    const EffectParamSet* target = m_Bus->GetNext() ? m_Bus->GetNext() : m_Bus->GetCurrent();
    EXPECT_NEAR(AuxTestWord(*target, 1), c.expected, 1e-5f) << c.name;
    m_Bus->Release();
    ASSERT_EQ(m_Bus->Init(Engine(), 0), 1u);
  }
}

TEST_F(AuxBusTest, MutingForcesSilenceWhateverTheEffectLevelAndUnmutingRestores) {
  const slib::MixDescriptor* mix = Mix(128);
  EffectParamSet* echo = Record(EffectParamSet::kEcho, -300);
  for (int frame = 0; frame < 12; ++frame) BusFrame(mix, echo);
  ASSERT_EQ(m_Bus->GetFadeLevel(), 0);
  EXPECT_EQ(m_Bus->GetBusLevel(), -300);
  m_Bus->SetMuted(true);
  EXPECT_EQ(m_Bus->GetFadeLevel(), AuxBus::kMutedFadeLevel);
  EXPECT_EQ(m_Bus->GetBusLevel(), AuxBus::kSilence);
  EXPECT_EQ(m_Bus->GetLevel(), AuxBus::kSilence);
  EXPECT_LE(Volume(), 1e-4f);
  // A muted bus neither takes the frame's environment nor moves.
  BusFrame(mix, Record(EffectParamSet::kReverb));
  EXPECT_EQ(m_Bus->GetCurrent()->GetType(), EffectParamSet::kEcho);
  m_Bus->SetMuted(false);
  EXPECT_EQ(m_Bus->GetFadeLevel(), 0);
  EXPECT_EQ(m_Bus->GetLevel(), -300);
  EXPECT_NEAR(Volume(), slib::MillibelsToGain(-300), 1e-6f);

  // The engine's mute reaches every bus.
  for (uint32_t i = 0; i < slib::Engine::kAuxBusCount; ++i) Engine()->GetAuxBus(i)->SetMuted(true);
  for (uint32_t i = 0; i < slib::Engine::kAuxBusCount; ++i)
    EXPECT_EQ(Engine()->GetAuxBus(i)->GetFadeLevel(), AuxBus::kMutedFadeLevel) << i;
}

// Bus voice and chain: a bus without effect stays silent whatever its level;
// the first effect brings the level in; removing the only effect silences it.
// A mono source sent to the bus is heard at the output only through it.
TEST_F(AuxBusTest, TheVoiceSoundsOnlyWithAnEffectInItsChain) {
  xaudio2::IXAudio2* device = Engine()->GetXAudio2();
  EXPECT_EQ(xaudio2::testing::LiveSubmixVoices(device), slib::Engine::kAuxBusCount);
  xaudio2::IXAudio2SourceVoice* source = nullptr;
  const xaudio2::WAVEFORMATEX format{xaudio2::WAVE_FORMAT_PCM, 1, 48000, 96000, 2, 16, 0};
  xaudio2::XAUDIO2_SEND_DESCRIPTOR send{0, m_Bus->GetVoice()};
  const xaudio2::XAUDIO2_VOICE_SENDS sends{1, &send};
  ASSERT_EQ(device->CreateSourceVoice(&source, &format, 0, 2.0f, nullptr, &sends, nullptr), win32::S_OK);
  std::vector<int16_t> samples(4800, 16384);  // 0.5
  const xaudio2::XAUDIO2_BUFFER buffer{0, 9600, reinterpret_cast<const uint8_t*>(samples.data()), 0, 0, 0, 0,
                                       xaudio2::XAUDIO2_LOOP_INFINITE, nullptr};
  ASSERT_EQ(source->SubmitSourceBuffer(&buffer, nullptr), win32::S_OK);
  ASSERT_EQ(source->Start(0, 0), win32::S_OK);
  auto lastLeft = [&] {
    xaudio2::testing::Pump(device, 4);
    uint32_t count = 0;
    const float* capture = xaudio2::testing::GetCapture(device, &count);
    return count ? capture[count - 2] : -1.0f;
  };

  EXPECT_EQ(Volume(), 0.0f);
  m_Bus->SetLevel(0);
  EXPECT_EQ(Volume(), 0.0f);
  EXPECT_EQ(lastLeft(), 0.0f);
  // The equaliser at its defaults (unity gains) passes the signal.
  m_Bus->SetEffectKind(EffectParamSet::kEqualiser);
  EXPECT_EQ(m_Bus->GetChainCount(), 1u);
  EXPECT_FLOAT_EQ(Volume(), 1.0f);
  EXPECT_EQ(m_Bus->ApplyEffectParameters(*Record(EffectParamSet::kEqualiser), *Record(EffectParamSet::kEqualiser),
                                         0.0f),
            1u);
  EXPECT_NEAR(lastLeft(), 0.5f, 0.01f);
  m_Bus->SetLevel(-600);
  EXPECT_NEAR(lastLeft(), 0.5f * slib::MillibelsToGain(-600), 0.01f);
  // Types without a device effect remove the only effect.
  for (int32_t type : {3, 4, 5, 9, 12}) {
    m_Bus->SetEffectKind(EffectParamSet::kEqualiser);
    m_Bus->SetEffectKind(type);
    EXPECT_EQ(m_Bus->GetKind(), 0u) << type;
    EXPECT_EQ(m_Bus->GetChainCount(), 0u) << type;
    EXPECT_EQ(Volume(), 0.0f) << type;
  }
  EXPECT_EQ(lastLeft(), 0.0f);
  source->DestroyVoice();
}

TEST_F(AuxBusTest, ParameterBlocksAreBlendedAndClamped) {
  m_Bus->SetEffectKind(EffectParamSet::kEqualiser);
  struct Band {
    float frequency;
    int32_t level;
    float bandwidth;
    float expectedFrequency, expectedGain, expectedBandwidth;
  };
  const Band bands[4] = {
      {5.0f, 600, 0.05f, 20.0f, 1.99526f, 0.1f},           // 10^(600/2000)
      {800.0f, 0, 1.0f, 800.0f, 1.0f, 1.0f},               // below 600: the level table
      {30000.0f, -10000, 3.0f, 20000.0f, 0.126f, 2.0f},    // clamped
      {2000.0f, 2000, 1.5f, 2000.0f, 7.94f, 1.5f},         // 10 clamped
  };
  EffectParamSet* eq = Record(EffectParamSet::kEqualiser);
  for (uint32_t b = 0; b < 4; ++b) {
    AuxTestSetWord(*eq, 1 + 3 * b, bands[b].frequency);
    AuxTestSetWord(*eq, 2 + 3 * b, bands[b].level);
    AuxTestSetWord(*eq, 3 + 3 * b, bands[b].bandwidth);
  }
  ASSERT_EQ(m_Bus->ApplyEffectParameters(*eq, *eq, 0.0f), 1u);
  const float* p = &m_Bus->GetEqParameters().FrequencyCenter0;
  for (uint32_t b = 0; b < 4; ++b) {
    EXPECT_FLOAT_EQ(p[3 * b], bands[b].expectedFrequency) << b;
    EXPECT_NEAR(p[3 * b + 1], bands[b].expectedGain, 1e-3f) << b;
    EXPECT_FLOAT_EQ(p[3 * b + 2], bands[b].expectedBandwidth) << b;
  }

  // Echo: a blend of two records at 0.25, then the clamps.
  m_Bus->SetEffectKind(EffectParamSet::kEcho);
  EffectParamSet* a = Record(EffectParamSet::kEcho);
  EffectParamSet* b = Record(EffectParamSet::kEcho);
  AuxTestSetWord(*a, 1, 0.4f);
  AuxTestSetWord(*a, 2, 0.2f);
  AuxTestSetWord(*b, 1, 4.0f);
  AuxTestSetWord(*b, 2, 3.0f);
  ASSERT_EQ(m_Bus->ApplyEffectParameters(*a, *b, 0.25f), 1u);
  EXPECT_FLOAT_EQ(m_Bus->GetEchoParameters().WetDryMix, 1.0f);
  EXPECT_NEAR(m_Bus->GetEchoParameters().Delay, 1300.0f, 0.1f);  // (0.75 x 0.4 + 0.25 x 4) x 1000
  EXPECT_NEAR(m_Bus->GetEchoParameters().Feedback, 0.9f, 1e-5f);
  ASSERT_EQ(m_Bus->ApplyEffectParameters(*b, *b, 0.0f), 1u);
  EXPECT_FLOAT_EQ(m_Bus->GetEchoParameters().Delay, 2000.0f);
  EXPECT_FLOAT_EQ(m_Bus->GetEchoParameters().Feedback, 1.0f);

  // Reverb: wet/dry forced to 100, fields clamped.
  m_Bus->SetEffectKind(EffectParamSet::kReverb);
  EffectParamSet* reverb = Record(EffectParamSet::kReverb);
  slib::ReverbBlock r;
  std::memcpy(&r, reverb->GetParams(), sizeof(r));
  r.reflectionsDelay = 900;
  std::memset(r.bytes, 200, sizeof(r.bytes));
  r.roomFilterFrequency = 5.0f;
  r.decayTime = 50.0f;
  r.reverbGain = -500.0f;
  std::memcpy(reverb->GetParams(), &r, sizeof(r));
  ASSERT_EQ(m_Bus->ApplyEffectParameters(*reverb, *reverb, 0.0f), 1u);
  const xaudio2::XAUDIO2FX_REVERB_PARAMETERS& v = m_Bus->GetReverbParameters();
  EXPECT_EQ(v.WetDryMix, 100.0f);
  EXPECT_EQ(v.ReflectionsDelay, 300u);
  const uint8_t caps[12] = {85, 5, 30, 30, 30, 30, 15, 15, 12, 9, 8, 14};
  const uint8_t got[12] = {v.ReverbDelay,    v.RearDelay,     v.PositionLeft,       v.PositionRight,
                           v.PositionMatrixLeft, v.PositionMatrixRight, v.EarlyDiffusion, v.LateDiffusion,
                           v.LowEQGain,      v.LowEQCutoff,   v.HighEQGain,         v.HighEQCutoff};
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(got[i], caps[i]) << i;
  EXPECT_EQ(v.RoomFilterFreq, 20.0f);
  EXPECT_EQ(v.DecayTime, 10.0f);
  EXPECT_EQ(v.ReverbGain, -100.0f);
}

// An effect the device could not make leaves its slot empty: asking for
// that kind leaves the bus without effect instead of chaining an empty entry.
TEST_F(AuxBusTest, AnEffectThatCouldNotBeMadeIsNotChained) {
  m_Bus->Release();
  const xaudio2::testing::Config saved = xaudio2::testing::CurrentConfig();
  xaudio2::testing::Config failing = saved;
  failing.failures[static_cast<int>(xaudio2::testing::Call::CoCreateInstance)] = win32::E_FAIL;
  xaudio2::testing::SetConfig(failing);
  const uint32_t initialised = m_Bus->Init(Engine(), 0);
  xaudio2::testing::SetConfig(saved);
  ASSERT_EQ(initialised, 1u);
  EXPECT_EQ(m_Bus->GetEffect(2).pEffect, nullptr);
  EXPECT_NE(m_Bus->GetEffect(1).pEffect, nullptr);
  m_Bus->SetLevel(0);
  m_Bus->SetEffectKind(EffectParamSet::kReverb);
  EXPECT_EQ(m_Bus->GetChainCount(), 0u);
  EXPECT_EQ(m_Bus->GetKind(), 0u);
  EXPECT_EQ(Volume(), 0.0f);
  // Echo then reverb: the echo goes, nothing empty takes its place.
  m_Bus->SetEffectKind(EffectParamSet::kEcho);
  ASSERT_EQ(m_Bus->GetChainCount(), 1u);
  m_Bus->SetEffectKind(EffectParamSet::kReverb);
  EXPECT_EQ(m_Bus->GetChainCount(), 0u);
  EXPECT_EQ(Volume(), 0.0f);
}

// The transition curve is taken from the offering mix; when a later
// transition keeps the same curve, the rate comes from that mix's
// transition time again (not from the previous rate read as a time).
TEST_F(AuxBusTest, AKeptCurveTakesItsRateFromTheTransitionTime) {
  slibtest::LinearTestCurve rising(true, 2.0f);
  rising.curve.mf32_ValueMin = 0.0f;  // a gain from 0 to 1
  rising.curve.mf32_ValueMax = 1.0f;
  struct Step {
    float inTime;
    float expectedRate;
  };
  // A time of 0 falls back to the mix's in-curve range (2 s here).
  const Step steps[] = {{4.0f, 0.5f}, {4.0f, 0.5f}, {1.0f, 2.0f}, {0.0f, 1.0f}};
  uint32_t i = 0;
  for (const Step& s : steps) {
    // A new environment and a mix of its own per step, each with an equal curve.
    EffectParamSet* record = Record(EffectParamSet::kEcho);
    AuxTestSetWord(*record, 1, 0.1f * static_cast<float>(i + 1));
    BusFrame(Mix(128, &rising.curve, s.inTime), record);
    EXPECT_NE(m_Bus->GetCurve(), nullptr) << i;
    EXPECT_FLOAT_EQ(m_Bus->GetCurveRate(), s.expectedRate) << i;
    ++i;
  }
  // The fade follows the curve: 0 at the start, then elapsed x rate.
  m_Bus->Release();
  ASSERT_EQ(m_Bus->Init(Engine(), 0), 1u);
  const slib::MixDescriptor* mix = Mix(128, &rising.curve, 4.0f);
  EffectParamSet* a = Record(EffectParamSet::kEcho);
  BusFrame(mix, a);
  EXPECT_NEAR(m_Bus->GetGain(), 0.0f, 1e-5f);
  BusFrame(mix, a);
  EXPECT_NEAR(m_Bus->GetGain(), Engine()->GetFrameTime() * 0.5f / 2.0f, 1e-4f);
}

}  // namespace
