// The stock effects: the echo's delay line and feedback, the equaliser's
// gain at a band's centre, the reverb's pre-delay and decay, their
// creation, and an effect of CreateFX running in a voice's chain.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "manualdevice.h"
#include "xaudio2/testing.h"
#include "xaudio2/xapofx.h"

namespace {

using namespace xaudio2;
namespace xt = xaudio2::testing;

constexpr UINT32 kFxRate = 48000;

// Locks the effect for mono floats at 48 kHz, runs the signal through it
// in quanta of 480 frames and unlocks it.
std::vector<float> FxRun(IXAPO* effect, std::vector<float> signal) {
  const WAVEFORMATEX format{WAVE_FORMAT_IEEE_FLOAT, 1, kFxRate, kFxRate * 4, 4, 32, 0};
  const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS lock{&format, 480};
  EXPECT_EQ(effect->LockForProcess(1, &lock, 1, &lock), win32::S_OK);
  for (size_t at = 0; at < signal.size(); at += 480) {
    XAPO_PROCESS_BUFFER_PARAMETERS b{signal.data() + at, XAPO_BUFFER_VALID,
                                     static_cast<UINT32>(std::min<size_t>(480, signal.size() - at))};
    effect->Process(1, &b, 1, &b, win32::TRUE);
  }
  effect->UnlockForProcess();
  return signal;
}

IXAPO* FxMake(const GUID& clsid) {
  IXAPO* effect = nullptr;
  EXPECT_EQ(CreateFX(clsid, &effect), win32::S_OK);
  return effect;
}

void FxSet(IXAPO* effect, const void* block, UINT32 size) {
  dynamic_cast<IXAPOParameters*>(effect)->SetParameters(block, size);
}

double FxEnergy(const std::vector<float>& s, size_t from, size_t to) {
  double e = 0.0;
  for (size_t i = from; i < to && i < s.size(); ++i) e += double{s[i]} * s[i];
  return e;
}

TEST(FxEffectsTest, TheEchoRepeatsItsInputAfterTheDelayFadingByTheFeedback) {
  IXAPO* echo = FxMake(CLSID_FXEcho);
  ASSERT_NE(echo, nullptr);
  const FXECHO_PARAMETERS p{0.5f, 0.5f, 10.0f};  // 480 frames
  FxSet(echo, &p, sizeof(p));
  std::vector<float> impulse(4800, 0.0f);
  impulse[0] = 1.0f;
  const std::vector<float> out = FxRun(echo, impulse);
  for (size_t i = 0; i < out.size(); ++i) {
    // Half dry at once, then each pass half the one before.
    const float want = i == 0 ? 0.5f : i % 480 == 0 ? std::ldexp(1.0f, -static_cast<int>(i / 480)) : 0.0f;
    ASSERT_FLOAT_EQ(out[i], want) << i;
  }
  // A block of another size is ignored.
  const float wrong[2] = {0.0f, 0.0f};
  FxSet(echo, wrong, sizeof(wrong));
  EXPECT_FLOAT_EQ(FxRun(echo, impulse)[480], 0.5f);
  echo->Release();
}

TEST(FxEffectsTest, AnEqualiserBandScalesASineAtItsCentreByItsGain) {
  struct EqRow {
    float gain;
  };
  for (const EqRow& r : {EqRow{1.995f}, EqRow{0.5f}, EqRow{1.0f}}) {
    SCOPED_TRACE(r.gain);
    IXAPO* eq = FxMake(CLSID_FXEQ);
    ASSERT_NE(eq, nullptr);
    // Band 0 at 1 kHz; the others far away and flat.
    const FXEQ_PARAMETERS p{1000, r.gain, 1.0f, 100, 1, 1, 8000, 1, 1, 16000, 1, 1};
    FxSet(eq, &p, sizeof(p));
    std::vector<float> sine(kFxRate / 2);
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = 0.1f * std::sin(2.0f * 3.14159265f * 1000.0f * i / kFxRate);
    const std::vector<float> out = FxRun(eq, sine);
    float peak = 0.0f;
    for (size_t i = out.size() - 480; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
    EXPECT_NEAR(peak, 0.1f * r.gain, 0.002f * r.gain + 0.001f);
    eq->Release();
  }
}

TEST(FxEffectsTest, TheReverbWaitsItsPreDelayThenDecaysAsItsDecayTimeSays) {
  void* made = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_AudioReverb, nullptr, 1, IID_IXAudio2, &made), E_NOINTERFACE);
  std::vector<float> impulse(kFxRate, 0.0f);
  impulse[0] = 1.0f;
  double late[2] = {};
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(CoCreateInstance(CLSID_AudioReverb, nullptr, 1, IID_IUnknown, &made), win32::S_OK);
    auto* reverb = static_cast<IXAPO*>(made);
    XAUDIO2FX_REVERB_PARAMETERS p{};
    dynamic_cast<IXAPOParameters*>(reverb)->GetParameters(&p, sizeof(p));
    EXPECT_FLOAT_EQ(p.WetDryMix, 100.0f);
    p.ReflectionsDelay = 20;
    p.ReverbDelay = 10;  // 30 ms: 1440 frames of nothing
    p.DecayTime = k == 0 ? 0.5f : 2.0f;
    FxSet(reverb, &p, sizeof(p));
    const std::vector<float> out = FxRun(reverb, impulse);
    EXPECT_EQ(FxEnergy(out, 0, 1440), 0.0);
    const double early = FxEnergy(out, 1440, 12000), middle = FxEnergy(out, 12000, 24000);
    EXPECT_GT(early, 0.0);
    EXPECT_LT(middle, early);
    late[k] = FxEnergy(out, 24000, 48000);
    // All dry: the input passes unchanged.
    p.WetDryMix = 0.0f;
    FxSet(reverb, &p, sizeof(p));
    EXPECT_EQ(FxRun(reverb, impulse), impulse);
    reverb->Release();
  }
  EXPECT_GT(late[1], 10.0 * late[0]);
}

class FxChainTest : public xaudio2test::ManualDeviceTest {};

TEST_F(FxChainTest, AnEffectOfCreateFxRunsInAVoiceChain) {
  IXAPO* unknown = reinterpret_cast<IXAPO*>(1);
  EXPECT_EQ(CreateFX(CLSID_XAudio2, &unknown), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(unknown, nullptr);
  ASSERT_NE(m_Master, nullptr);
  const WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 48000, 96000, 2, 16, 0};
  IXAudio2SourceVoice* voice = nullptr;
  ASSERT_EQ(m_Device->CreateSourceVoice(&voice, &f, 0, 2.0f, nullptr, nullptr, nullptr), win32::S_OK);
  std::vector<int16_t> samples(4800, 8192);  // 0.25
  XAUDIO2_BUFFER b{0, 9600, reinterpret_cast<const BYTE*>(samples.data()), 0, 0, 0, 0, XAUDIO2_LOOP_INFINITE, nullptr};
  ASSERT_EQ(voice->SubmitSourceBuffer(&b, nullptr), win32::S_OK);
  // A fully wet echo of 1 ms without feedback: the first millisecond is
  // the empty line, then the constant comes through as it went in.
  IXAPO* echo = nullptr;
  const FXECHO_PARAMETERS p{1.0f, 0.0f, 1.0f};
  ASSERT_EQ(CreateFX(CLSID_FXEcho, &echo, &p, sizeof(p)), win32::S_OK);
  XAUDIO2_EFFECT_DESCRIPTOR d{echo, win32::TRUE, 1};
  const XAUDIO2_EFFECT_CHAIN chain{1, &d};
  ASSERT_EQ(voice->SetEffectChain(&chain), win32::S_OK);
  ASSERT_EQ(voice->Start(0, 0), win32::S_OK);
  ASSERT_EQ(xt::Pump(m_Device, 1), 1u);
  uint32_t count = 0;
  const float* capture = xt::GetCapture(m_Device, &count);
  const uint32_t channels = count / 480;
  ASSERT_GE(channels, 1u);
  EXPECT_FLOAT_EQ(capture[0], 0.0f);  // the first millisecond is the empty line
  EXPECT_NEAR(capture[count - channels], 0.25f, 1e-6f);
  voice->DestroyVoice();
  echo->Release();
}

}  // namespace
