// The engine's effects through the calls the audio device makes: lock,
// parameter blocks, processing of valid and silent buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "slib/audioeffects.h"

namespace {

using xaudio2::XAPO_BUFFER_SILENT;
using xaudio2::XAPO_BUFFER_VALID;

const xaudio2::WAVEFORMATEX kFloatFormats[] = {
    {xaudio2::WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 192000, 4, 32, 0},
    {xaudio2::WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 384000, 8, 32, 0},
    {xaudio2::WAVE_FORMAT_IEEE_FLOAT, 9, 48000, 1728000, 36, 32, 0},
};

// An effect made, locked for a channel count and released by the scope.
template <class T>
struct LockedEffect {
  explicit LockedEffect(uint32_t channels) : effect(slib::SoundEffectBase::Create<T>()) {
    const xaudio2::WAVEFORMATEX* f = channels == 1 ? &kFloatFormats[0] : &kFloatFormats[1];
    const xaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS p{f, 480};
    locked = effect->LockForProcess(1, &p, 1, &p);
  }
  ~LockedEffect() {
    effect->UnlockForProcess();
    effect->Release();
  }
  template <class P>
  void Set(const P& params) {
    effect->SetParameters(&params, sizeof(P));
  }
  void Run(std::vector<float>& samples, uint32_t frames, xaudio2::XAPO_BUFFER_FLAGS flags = XAPO_BUFFER_VALID) {
    xaudio2::XAPO_PROCESS_BUFFER_PARAMETERS b{samples.data(), flags, frames};
    effect->Process(1, &b, 1, &b, win32::TRUE);
  }
  T* effect;
  xaudio2::HRESULT locked;
};

slib::BiquadParams Filter(int32_t mode, uint32_t lowPass, uint32_t highPass) {
  slib::BiquadParams p;
  p.mode = mode;
  p.lowPass = lowPass;
  p.highPass = highPass;
  slib::ComputeBiquadCoefficients(p);
  return p;
}

// Gain of the filter's coefficients at DC (z = 1) and at Nyquist (z = -1).
double ResponseAt(const slib::BiquadParams& p, double z) {
  const float* c = p.coefficients;  // a1, a2 negated; b0, b1, b2
  return (c[2] + c[3] * z + c[4] * z * z) / (1.0 - c[0] * z - c[1] * z * z);
}

TEST(BiquadTest, CoefficientsFollowTheModeAndTheClampedCutOffs) {
  struct Case {
    int32_t mode;
    uint32_t lowPass, highPass;
    int32_t type;
    float centre, bandwidth, wet;
  };
  const Case cases[] = {
      {0, 30000, 50, 0, 21600.0f, 1.0f, 1.0f},  // above 0.45 fs
      {0, 20, 50, 0, 50.0f, 1.0f, 1.0f},        // below 50 Hz
      {1, 20000, 400, 1, 400.0f, 1.0f, 1.0f},
      {2, 1010, 1000, 3, 1005.0f, 0.05f, 1.0f},
      {2, 9000, 1000, 3, 5000.0f, 8.0f, 1.0f},
      {7, 20000, 50, 9, 5000.0f, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const slib::BiquadParams p = Filter(c.mode, c.lowPass, c.highPass);
    EXPECT_EQ(p.filterType, c.type) << c.mode;
    EXPECT_FLOAT_EQ(p.centre, c.centre) << c.mode << " " << c.lowPass;
    EXPECT_FLOAT_EQ(p.bandwidth, c.bandwidth) << c.mode;
    EXPECT_EQ(p.wet, c.wet);
    // Fixed-point copies: c x 16384, negatives wrapped, rounded at .5.
    for (int i = 0; i < 5; ++i) {
      double v = p.coefficients[i] * 16384.0;
      if (v < 0) v += 65536.0;
      const double whole = std::floor(v);
      EXPECT_EQ(p.fixed[i], static_cast<uint16_t>(whole + (v - whole > 0.5 ? 1 : 0))) << i;
    }
  }
  // Low-pass passes DC and stops Nyquist; high-pass the other way round;
  // off has no coefficients at all.
  const slib::BiquadParams lp = Filter(0, 1000, 50), hp = Filter(1, 20000, 1000), off = Filter(-1, 20000, 50);
  EXPECT_NEAR(ResponseAt(lp, 1.0), 1.0, 1e-3);
  EXPECT_NEAR(ResponseAt(lp, -1.0), 0.0, 1e-3);
  EXPECT_NEAR(ResponseAt(hp, 1.0), 0.0, 1e-3);
  EXPECT_NEAR(ResponseAt(hp, -1.0), 1.0, 1e-3);
  for (float c : off.coefficients) EXPECT_EQ(c, 0.0f);
}

TEST(BiquadTest, ALowPassDampsAHighToneAndSilentBuffersKeepTheStateRunning) {
  LockedEffect<slib::BiquadEffect> e(1);
  ASSERT_EQ(e.locked, win32::S_OK);
  e.Set(Filter(0, 500, 50));
  std::vector<float> tone(480);
  double in = 0, out = 0;
  for (int pass = 0; pass < 4; ++pass) {
    for (uint32_t i = 0; i < 480; ++i) tone[i] = 0.5f * std::sin(2.0f * 3.14159265f * 8000.0f * (pass * 480 + i) / 48000.0f);
    for (float s : tone) in += std::fabs(s);
    e.Run(tone, 480);
    if (pass) for (float s : tone) out += std::fabs(s);
  }
  EXPECT_LT(out, in * 0.05);
  // A silent buffer is zeroed before processing: what comes out is the
  // filter's ring-down alone, and it decays.
  std::vector<float> junk(480, 123.0f);
  e.Run(junk, 480, XAPO_BUFFER_SILENT);
  for (float s : junk) EXPECT_LT(std::fabs(s), 0.5f);
  e.Run(junk, 480, XAPO_BUFFER_SILENT);
  EXPECT_LT(std::fabs(junk.back()), 1e-3f);
}

// The filter against its direct form in double precision, with the same
// coefficients, on two channels of tones across several blocks (the state
// carries over): every sample agrees to float rounding and the level to far
// within 0.03 dB.
TEST(BiquadTest, TheFilterFollowsItsDirectFormInDoublePrecision) {
  struct Case {
    int32_t mode;
    uint32_t lowPass, highPass;
  };
  for (const Case& c : {Case{0, 500, 50}, Case{0, 5000, 50}, Case{1, 20000, 2000}, Case{2, 4000, 300}}) {
    SCOPED_TRACE(c.mode * 100000 + c.lowPass);
    LockedEffect<slib::BiquadEffect> e(2);
    ASSERT_EQ(e.locked, win32::S_OK);
    const slib::BiquadParams p = Filter(c.mode, c.lowPass, c.highPass);
    ASSERT_EQ(p.wet, 1.0f);
    e.Set(p);
    const float* k = p.coefficients;  // a1, a2 (negated), b0, b1, b2
    double state[2][4] = {};
    double worst = 0, levelIn = 0, levelOut = 0;
    std::vector<float> block(2 * 480);
    for (uint32_t pass = 0; pass < 5; ++pass) {
      for (uint32_t f = 0; f < 480; ++f) {
        const double t = (pass * 480 + f) / 48000.0;
        block[2 * f] = static_cast<float>(0.4 * std::sin(2 * 3.14159265358979 * 440 * t) +
                                          0.3 * std::sin(2 * 3.14159265358979 * 9000 * t));
        block[2 * f + 1] = static_cast<float>(0.6 * std::sin(2 * 3.14159265358979 * 2500 * t));
      }
      std::vector<float> input = block;
      e.Run(block, 480);
      for (uint32_t f = 0; f < 480; ++f) {
        for (uint32_t ch = 0; ch < 2; ++ch) {
          double* s = state[ch];
          const double x = input[2 * f + ch];
          const double y = k[2] * x + k[3] * s[0] + k[4] * s[1] + k[0] * s[2] + k[1] * s[3];
          s[1] = s[0];
          s[0] = x;
          s[3] = s[2];
          s[2] = y;
          worst = std::max(worst, std::fabs(y - block[2 * f + ch]));
          levelIn += y * y;
          levelOut += double{block[2 * f + ch]} * block[2 * f + ch];
        }
      }
    }
    EXPECT_LT(worst, 1e-5);
    ASSERT_GT(levelIn, 1.0);
    EXPECT_LT(std::fabs(10.0 * std::log10(levelOut / levelIn)), 0.001);
  }
}

// A ring-down must never pass through denormal values (they cost the
// mixing thread dearly); it settles far below anything audible.
TEST(BiquadTest, TheRingDownSettlesWithoutDenormals) {
  for (uint32_t lowPass : {500u, 5000u}) {
    LockedEffect<slib::BiquadEffect> e(1);
    ASSERT_EQ(e.locked, win32::S_OK);
    e.Set(Filter(0, lowPass, 50));
    std::vector<float> block(480, 0.0f);
    block[0] = 1.0f;
    uint32_t denormals = 0;
    for (int pass = 0; pass < 200; ++pass) {
      e.Run(block, 480);
      for (float s : block) denormals += std::fpclassify(s) == FP_SUBNORMAL ? 1u : 0u;
      if (pass + 1 < 200) std::fill(block.begin(), block.end(), 0.0f);
    }
    EXPECT_EQ(denormals, 0u) << lowPass;
    for (float s : block) ASSERT_LT(std::fabs(s), 1e-20f) << lowPass;
  }
}

TEST(AudioEffectsTest, MoreThanEightChannelsAreRefusedAtLock) {
  for (int kind = 0; kind < 2; ++kind) {
    slib::SoundEffectBase* e = kind ? static_cast<slib::SoundEffectBase*>(slib::SoundEffectBase::Create<slib::CompressorEffect>())
                                    : slib::SoundEffectBase::Create<slib::BiquadEffect>();
    const xaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS nine{&kFloatFormats[2], 480};
    EXPECT_EQ(e->LockForProcess(1, &nine, 1, &nine), xaudio2::XAPO_E_FORMAT_UNSUPPORTED);
    EXPECT_FALSE(e->IsLocked());
    EXPECT_EQ(e->GetChannels(), 0u);
    e->Release();
  }
}

TEST(AudioEffectsTest, RegistrationRecordsNameEachEffect) {
  struct Case {
    const xaudio2::XAPO_REGISTRATION_PROPERTIES& r;
    const char16_t* name;
    uint32_t data1;
  };
  const Case cases[] = {{slib::BiquadEffect::kRegistration, u"Zorq Biquad", 0xEB514E13},
                        {slib::DistortionEffect::kRegistration, u"Zorq Distortion", 0x5EB8D611},
                        {slib::FlangerEffect::kRegistration, u"Zorq Flanger", 0x6EB8D611},
                        {slib::CompressorEffect::kRegistration, u"Zorq Compressor", 0x7EB8D611},
                        {slib::CaptureEffect::kRegistration, u"Zorq Capture", 0x17C01147}};
  for (const Case& c : cases) {
    EXPECT_EQ(std::u16string(c.r.FriendlyName), c.name);
    EXPECT_EQ(c.r.clsid.Data1, c.data1);
    EXPECT_EQ(c.r.Flags, 0x3Fu);
    EXPECT_EQ(c.r.MajorVersion, 1u);
    EXPECT_EQ(c.r.MaxInputBufferCount, 1u);
  }
}

TEST(AudioEffectsTest, DistortionShapesClipsAndGates) {
  LockedEffect<slib::DistortionEffect> e(1);
  e.Set(slib::DistortionParams{2.0f, 1.0f, 0.25f, 0.0f, 1.0f, 0.5f});
  std::vector<float> s = {0.1f, 0.5f, -0.2f, -0.9f};
  e.Run(s, 4);
  EXPECT_DOUBLE_EQ(e.effect->GetClipCeiling(), 0.25);
  // y = 2x - x|x|: 0.19 kept; 0.75 clipped to 0.25; negatives gated to 0,
  // leaving the dry half only.
  EXPECT_NEAR(s[0], 0.19f + 0.05f, 1e-6f);
  EXPECT_NEAR(s[1], 0.25f + 0.25f, 1e-6f);
  EXPECT_NEAR(s[2], -0.1f, 1e-6f);
  EXPECT_NEAR(s[3], -0.45f, 1e-6f);
}

TEST(AudioEffectsTest, FlangerTablesAndParametersThatWouldDivideByZero) {
  LockedEffect<slib::FlangerEffect> e(1);
  std::vector<float> s(480, 0.25f);
  e.Set(slib::FlangerParams{1, 1.0f, 0.5f, 0.0f, 0.015625f});
  e.Run(s, 480);
  ASSERT_EQ(e.effect->GetLfoLength(), 48000u);
  ASSERT_EQ(e.effect->GetDelayLength(), 750u);
  // The triangle starts in the middle of the delay range and rises first.
  const int32_t* lfo = e.effect->GetLfo();
  const int32_t middle = static_cast<int32_t>((750 - 1) * 0.5);
  EXPECT_EQ(lfo[0], middle);
  EXPECT_GT(lfo[6000], lfo[0]);
  EXPECT_EQ(lfo[12000], 749);
  EXPECT_LT(lfo[36000], middle);
  // Rate 0, a rate above 48000 Hz, a delay of 0: clamped, no division by 0.
  const slib::FlangerParams bad[] = {{0, 0.0f, 0.5f, 0.5f, 0.01f}, {0, 96000.0f, 0.5f, 0.5f, 0.01f},
                                     {0, 1.0f, 0.5f, 0.5f, 0.0f}, {1, std::nanf(""), 0.5f, 0.5f, -3.0f}};
  for (const slib::FlangerParams& p : bad) {
    e.Set(p);
    std::vector<float> t(480, 0.5f);
    e.Run(t, 480);
    EXPECT_GE(e.effect->GetLfoLength(), 1u);
    EXPECT_GE(e.effect->GetDelayLength(), 1u);
    for (float v : t) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
  }
  e.Set(slib::FlangerParams{0, 0.0f, 0.5f, 0.5f, 0.01f});
  e.Run(s, 480);
  EXPECT_EQ(e.effect->GetLfoLength(), 480000u);
}

TEST(AudioEffectsTest, CompressorWithExponentZeroOnlyAppliesMakeUpGain) {
  LockedEffect<slib::CompressorEffect> e(2);
  e.Set(slib::CompressorParams{-30.0f, 6.0f, 5.0f, 50.0f, 0.0f, 10.0f, 0});
  std::vector<float> s(960, 0.8f), in = s;
  e.Run(s, 480);
  const float makeUp = s[0] / in[0];
  EXPECT_NEAR(makeUp, 1.995f, 0.01f);  // 10^(6/20), by the engine's approximate power
  for (size_t i = 0; i < s.size(); ++i) ASSERT_NEAR(s[i], in[i] * makeUp, 1e-5f);
  EXPECT_NEAR(e.effect->GetGain(), 1.0, 1e-9);
  // A real exponent pulls a loud signal down.
  e.Set(slib::CompressorParams{-30.0f, 0.0f, 1.0f, 50.0f, 0.5f, 1.0f, 0});
  for (int pass = 0; pass < 10; ++pass) {
    s.assign(960, 0.8f);
    e.Run(s, 480);
  }
  EXPECT_LT(e.effect->GetGain(), 0.5);
  // Bypassed: nothing changes.
  e.Set(slib::CompressorParams{-30.0f, 6.0f, 1.0f, 50.0f, 0.5f, 1.0f, 1});
  s = in;
  e.Run(s, 480);
  EXPECT_EQ(s, in);
}

struct CaptureRecord {
  uint32_t calls = 0, frames = 0, channels = 0;
  float first = 0.0f;
};

void RecordCapture(void* user, const float* samples, uint32_t frames, uint32_t channels) {
  auto* r = static_cast<CaptureRecord*>(user);
  ++r->calls;
  r->frames = frames;
  r->channels = channels;
  r->first = samples[0];
}

TEST(AudioEffectsTest, CaptureHandsEachQuantumToItsCallback) {
  LockedEffect<slib::CaptureEffect> e(2);
  CaptureRecord record;
  std::vector<float> s(960, 0.3f);
  e.Run(s, 480);  // no callback yet
  e.Set(slib::CaptureParams{&RecordCapture, &record});
  e.Run(s, 480);
  EXPECT_EQ(record.calls, 1u);
  EXPECT_EQ(record.frames, 480u);
  EXPECT_EQ(record.channels, 2u);
  EXPECT_FLOAT_EQ(record.first, 0.3f);
  EXPECT_EQ(s, std::vector<float>(960, 0.3f));
}

}  // namespace
