/*
 * Implements an echo, a four-band equaliser and a reverb as in-place audio effects, with functions
 * that create them. A shared template takes channel count and rate when the effect is locked, then
 * has the effect size and clear its history; each processing pass copies the current parameters
 * and hands them to the effect's own loop. Locking must therefore come before processing. Delay
 * lines and filter histories carry over from one pass to the next, so a stream can be cut into
 * blocks of any size.
 */
#include "fxeffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "xaudio2/xapofx.h"

namespace xaudio2 {

namespace {

// Process reads and writes through the input buffer alone, so it depends on the in-place flags:
// with a separate output buffer nothing would reach it.
constexpr UINT32 kFxFlags = XAPO_FLAG_CHANNELS_MUST_MATCH | XAPO_FLAG_FRAMERATE_MUST_MATCH |
                            XAPO_FLAG_BITSPERSAMPLE_MUST_MATCH | XAPO_FLAG_BUFFERCOUNT_MUST_MATCH |
                            XAPO_FLAG_INPLACE_SUPPORTED | XAPO_FLAG_INPLACE_REQUIRED;
const XAPO_REGISTRATION_PROPERTIES kFxEchoRegistration{CLSID_FXEcho, u"Echo", u"", 1, 0, kFxFlags, 1, 1, 1, 1};
const XAPO_REGISTRATION_PROPERTIES kFxEqRegistration{CLSID_FXEQ, u"Equaliser", u"", 1, 0, kFxFlags, 1, 1, 1, 1};
const XAPO_REGISTRATION_PROPERTIES kFxReverbRegistration{CLSID_AudioReverb, u"Reverb", u"", 1, 0, kFxFlags, 1, 1, 1, 1};

constexpr float kFxPi = 3.14159265358979f;

// The common part: three parameter blocks of the effect's layout, the
// format taken when the chain locks the effect, and in-place processing
// of the interleaved frames while enabled.
template <class Params>
class FxEffect : public CXAPOParametersBase {
 public:
  // The base stores parameters in m_Blocks, but that member is zeroed only after the base
  // constructor has run. The defaults can therefore be copied in only from this body.
  FxEffect(const XAPO_REGISTRATION_PROPERTIES* registration, const Params& defaults)
      : CXAPOParametersBase(registration, m_Blocks, sizeof(Params)) {
    for (int i = 0; i < 3; ++i) std::memcpy(m_Blocks + i * sizeof(Params), &defaults, sizeof(Params));
  }
  HRESULT LockForProcess(UINT32 inputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputs, UINT32 outputCount,
                         const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputs) override {
    const HRESULT r = CXAPOParametersBase::LockForProcess(inputCount, inputs, outputCount, outputs);
    if (FAILED(r)) return r;
    // Channels and rate must be set before Prepare, which sizes the buffers from them.
    m_Channels = inputs[0].pFormat->nChannels;
    m_Rate = static_cast<float>(inputs[0].pFormat->nSamplesPerSec);
    Prepare();
    return r;
  }
  void Process(UINT32, const XAPO_PROCESS_BUFFER_PARAMETERS* inputs, UINT32, XAPO_PROCESS_BUFFER_PARAMETERS*,
               BOOL enabled) override {
    Params p;
    // Run works on a copy, so its values stay the same for the whole block. BeginProcess and
    // EndProcess stay paired even when nothing is processed.
    std::memcpy(&p, BeginProcess(), sizeof(Params));
    if (enabled && inputs && inputs[0].pBuffer)
      Run(p, static_cast<float*>(inputs[0].pBuffer), inputs[0].ValidFrameCount);
    EndProcess();
  }

 protected:
  virtual void Prepare() = 0;
  virtual void Run(const Params& p, float* samples, UINT32 frames) = 0;
  uint32_t m_Channels = 1;
  float m_Rate = 48000.0f;

 private:
  uint8_t m_Blocks[3 * sizeof(Params)] = {};
};

// A delay line per channel; what comes back is fed in again.
class FxEcho final : public FxEffect<FXECHO_PARAMETERS> {
 public:
  FxEcho() : FxEffect(&kFxEchoRegistration, FXECHO_PARAMETERS{0.5f, 0.5f, 500.0f}) {}

 private:
  void Prepare() override {
    // The extra frame lets the longest delay fit without its read position landing on the write
    // position.
    m_Length = static_cast<uint32_t>(FXECHO_MAX_DELAY * m_Rate / 1000.0f) + 1;
    m_Line.assign(size_t{m_Length} * m_Channels, 0.0f);
    m_Write = 0;
  }
  void Run(const FXECHO_PARAMETERS& p, float* s, UINT32 frames) override {
    if (m_Line.empty()) return;
    const float wet = std::clamp(p.WetDryMix, 0.0f, 1.0f), feedback = std::clamp(p.Feedback, 0.0f, 1.0f);
    const float ms = std::clamp(p.Delay, 1.0f, FXECHO_MAX_DELAY);
    // Rounds to the nearest frame: 500 ms at 48000 Hz gives 24000. A delay of 0 would read the
    // slot about to be overwritten, which is a whole line old.
    const uint32_t delay = std::clamp<uint32_t>(static_cast<uint32_t>(ms * m_Rate / 1000.0f + 0.5f), 1, m_Length - 1);
    for (UINT32 f = 0; f < frames; ++f) {
      // Adding m_Length first keeps the unsigned subtraction from wrapping below zero.
      const uint32_t read = (m_Write + m_Length - delay) % m_Length;
      for (uint32_t c = 0; c < m_Channels; ++c) {
        float& x = s[size_t{f} * m_Channels + c];
        const float delayed = m_Line[size_t{read} * m_Channels + c];
        // The line must take x before the next statement overwrites it with the mix. With wet and
        // feedback at 0.5, an impulse of 1 comes out as 0.5 at once, 0.5 after one delay and 0.25
        // after two.
        m_Line[size_t{m_Write} * m_Channels + c] = x + delayed * feedback;
        x = x * (1.0f - wet) + delayed * wet;
      }
      m_Write = (m_Write + 1) % m_Length;
    }
  }
  std::vector<float> m_Line;
  uint32_t m_Length = 0;
  uint32_t m_Write = 0;
};

// Four peaking filters in series; the gain applies at the band's centre,
// the bandwidth (octaves) sets how far it reaches.
class FxEq final : public FxEffect<FXEQ_PARAMETERS> {
 public:
  // Each band is centre, gain, bandwidth. A gain of 1 makes the filter's upper and lower
  // coefficients equal, so the defaults leave the sound unchanged.
  FxEq() : FxEffect(&kFxEqRegistration, FXEQ_PARAMETERS{100, 1, 1, 800, 1, 1, 2000, 1, 1, 10000, 1, 1}) {}

 private:
  struct Biquad {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  };
  struct History {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  static constexpr uint32_t kBands = 4;

  void Prepare() override {
    m_History.assign(size_t{m_Channels} * kBands, History{});
    // The coefficients depend on the rate, so a new lock forces a new design even when the
    // parameters stay the same.
    m_Designed = false;
  }
  // The audio-EQ cookbook's peaking filter, normalised by a0.
  Biquad Design(float centre, float gain, float octaves) const {
    // Keeps the centre below half the rate, so that sn stays above zero for the division below.
    const float f0 = std::clamp(centre, 20.0f, 0.49f * m_Rate);
    // The filter applies a twice at the centre: a gain of 4 gives a = 2 and a peak of 4. The floor
    // keeps a from being zero where it divides.
    const float a = std::sqrt(std::max(gain, 1e-6f));
    const float w0 = 2.0f * kFxPi * f0 / m_Rate;
    const float sn = std::sin(w0), cs = std::cos(w0);
    const float alpha = sn * std::sinh(0.5f * std::log(2.0f) * std::max(octaves, 0.01f) * w0 / sn);
    const float a0 = 1.0f + alpha / a;
    return {(1.0f + alpha * a) / a0, -2.0f * cs / a0, (1.0f - alpha * a) / a0, -2.0f * cs / a0, (1.0f - alpha / a) / a0};
  }
  void Run(const FXEQ_PARAMETERS& p, float* s, UINT32 frames) override {
    if (ParametersChanged() || !m_Designed) {
      // Reads the parameters as one run of floats, three per band, so band 2 takes v[6] to v[8].
      // The field order of the struct must not change.
      const float* v = &p.FrequencyCenter0;
      for (uint32_t b = 0; b < kBands; ++b) m_Bands[b] = Design(v[3 * b], v[3 * b + 1], v[3 * b + 2]);
      m_Designed = true;
    }
    for (UINT32 f = 0; f < frames; ++f)
      for (uint32_t c = 0; c < m_Channels; ++c) {
        float x = s[size_t{f} * m_Channels + c];
        for (uint32_t b = 0; b < kBands; ++b) {
          const Biquad& q = m_Bands[b];
          // Every channel and band pair has its own history: channel 1, band 2 uses entry 6.
          // Sharing one would mix the channels.
          History& h = m_History[size_t{c} * kBands + b];
          const float y = q.b0 * x + q.b1 * h.x1 + q.b2 * h.x2 - q.a1 * h.y1 - q.a2 * h.y2;
          // The older value must be moved on before the newer one replaces it.
          h.x2 = h.x1;
          h.x1 = x;
          h.y2 = h.y1;
          h.y1 = y;
          x = y;
        }
        s[size_t{f} * m_Channels + c] = x;
      }
  }
  Biquad m_Bands[kBands];
  std::vector<History> m_History;
  bool m_Designed = false;
};

XAUDIO2FX_REVERB_PARAMETERS FxReverbDefaults() {
  // Fields not set below stay zero; for ReverbGain that means 0 dB, a level of 1 in Run.
  XAUDIO2FX_REVERB_PARAMETERS p{};
  p.WetDryMix = 100.0f;
  p.ReflectionsDelay = 5;
  p.ReverbDelay = 5;
  p.RearDelay = 5;
  p.PositionLeft = p.PositionRight = 6;
  p.PositionMatrixLeft = p.PositionMatrixRight = 27;
  p.EarlyDiffusion = p.LateDiffusion = 8;
  p.LowEQGain = 8;
  p.LowEQCutoff = 4;
  p.HighEQGain = 8;
  p.HighEQCutoff = 4;
  p.RoomFilterFreq = 5000.0f;
  p.DecayTime = 1.0f;
  p.Density = 100.0f;
  p.RoomSize = 100.0f;
  return p;
}

// The channels' mean goes through a pre-delay (reflections delay plus
// reverb delay) into four delay lines of mutually prime lengths, mixed
// back through an orthogonal (Householder) matrix with the gain that lets
// each line fall by 60 dB over the decay time.
class FxReverb final : public FxEffect<XAUDIO2FX_REVERB_PARAMETERS> {
 public:
  FxReverb() : FxEffect(&kFxReverbRegistration, FxReverbDefaults()) {}

 private:
  static constexpr uint32_t kLines = 4;
  static constexpr float kLineMs[kLines] = {29.7f, 37.1f, 41.1f, 43.7f};
  static constexpr float kMaxPreDelayMs = 300.0f + 85.0f;

  void Prepare() override {
    m_PreLength = static_cast<uint32_t>(kMaxPreDelayMs * m_Rate / 1000.0f) + 2;
    m_Pre.assign(m_PreLength, 0.0f);
    m_PreWrite = 0;
    for (uint32_t i = 0; i < kLines; ++i) {
      // At 48000 Hz the first line gets 1425 + 2 = 1427 frames, enough for its full length at the
      // largest room size.
      m_Capacity[i] = static_cast<uint32_t>(kLineMs[i] * m_Rate / 1000.0f) + 2;
      m_Lines[i].assign(m_Capacity[i], 0.0f);
      m_Writes[i] = 0;
    }
  }
  void Run(const XAUDIO2FX_REVERB_PARAMETERS& p, float* s, UINT32 frames) override {
    if (m_Pre.empty()) return;
    const float mix = std::clamp(p.WetDryMix, 0.0f, 100.0f) / 100.0f;
    const float preMs = std::min(static_cast<float>(p.ReflectionsDelay) + p.ReverbDelay, kMaxPreDelayMs);
    // The default 5 + 5 ms gives 480 frames at 48000 Hz. Zero is allowed, because the loop writes
    // the input before it reads.
    const uint32_t pre = std::min(static_cast<uint32_t>(preMs * m_Rate / 1000.0f), m_PreLength - 1);
    // The room size scales the lines between a fifth and all of their
    // length; a longer decay keeps more of each pass.
    const float scale = 0.2f + 0.8f * std::clamp(p.RoomSize, 0.0f, 100.0f) / 100.0f;
    // The floor keeps the divisor in the gain formula above zero.
    const float decay = std::max(p.DecayTime, 0.1f);
    const float level = std::pow(10.0f, std::clamp(p.ReverbGain, -100.0f, 20.0f) / 20.0f);
    uint32_t length[kLines];
    float gain[kLines];
    for (uint32_t i = 0; i < kLines; ++i) {
      length[i] = std::clamp<uint32_t>(static_cast<uint32_t>(kLineMs[i] * scale * m_Rate / 1000.0f), 1, m_Capacity[i]);
      // Sixty dB is a factor of 10^-3, spread over the passes that fit in the decay time. A line
      // of 1425 frames at 48000 Hz with a decay of 1 s gets about 0.815 per pass.
      gain[i] = std::pow(10.0f, -3.0f * static_cast<float>(length[i]) / (m_Rate * decay));
    }
    for (UINT32 f = 0; f < frames; ++f) {
      float* frame = s + size_t{f} * m_Channels;
      float in = 0.0f;
      for (uint32_t c = 0; c < m_Channels; ++c) in += frame[c];
      m_Pre[m_PreWrite] = in / static_cast<float>(m_Channels);
      const float x = m_Pre[(m_PreWrite + m_PreLength - pre) % m_PreLength];
      m_PreWrite = (m_PreWrite + 1) % m_PreLength;
      float out[kLines], sum = 0.0f;
      // All four outputs are read before any line is written, since each line's feedback needs the
      // full sum.
      for (uint32_t i = 0; i < kLines; ++i) {
        out[i] = m_Lines[i][(m_Writes[i] + m_Capacity[i] - length[i]) % m_Capacity[i]];
        sum += out[i];
      }
      for (uint32_t i = 0; i < kLines; ++i) {
        // The matrix keeps the energy: outputs 1, 0, 0, 0 become 0.5, -0.5, -0.5, -0.5, whose
        // squares still add up to 1. Only gain makes the tail die away.
        m_Lines[i][m_Writes[i]] = x + gain[i] * (out[i] - 0.5f * sum);
        m_Writes[i] = (m_Writes[i] + 1) % m_Capacity[i];
      }
      const float wet = level * 0.5f * sum;
      // Every channel gets the same wet signal. At the default mix of 100 the dry signal is gone
      // entirely.
      for (uint32_t c = 0; c < m_Channels; ++c) frame[c] = frame[c] * (1.0f - mix) + wet * mix;
    }
  }
  std::vector<float> m_Pre;
  uint32_t m_PreLength = 0, m_PreWrite = 0;
  std::vector<float> m_Lines[kLines];
  uint32_t m_Capacity[kLines] = {}, m_Writes[kLines] = {};
};

}  // namespace

// Gives null when memory runs out, so the caller has to check.
IXAPO* NewReverbEffect() { return new (std::nothrow) FxReverb; }

HRESULT CreateFX(const GUID& clsid, IXAPO** effect, const void* init, UINT32 initSize) {
  if (!effect) return win32::E_INVALIDARG;
  *effect = nullptr;
  // The output is already null here, so each failure below leaves the caller with a null effect.
  CXAPOParametersBase* made = nullptr;
  if (clsid == CLSID_FXEcho)
    made = new (std::nothrow) FxEcho;
  else if (clsid == CLSID_FXEQ)
    made = new (std::nothrow) FxEq;
  else
    return REGDB_E_CLASSNOTREG;
  if (!made) return win32::E_OUTOFMEMORY;
  // Without init data the effect keeps the defaults from its constructor.
  if (init) made->SetParameters(init, initSize);
  *effect = made;
  return win32::S_OK;
}

}  // namespace xaudio2
