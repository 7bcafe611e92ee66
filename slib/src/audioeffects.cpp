// The engine's effects: registration records, the shared processing frame,
// each effect's parameter update and processing, and the biquad
// coefficients (the bandwidth form of the audio-EQ cookbook).
#include "slib/audioeffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "kernel/mem/allocatorinterface.h"
#include "slib/levels.h"

namespace slib {

namespace {

using xaudio2::XAPO_REGISTRATION_PROPERTIES;

constexpr uint32_t kEffectFlags = 0x3F;
constexpr float kDenormalGuard = 1e-18f;
// Magnitudes up to this count as zero, both for the divisor a0 and for each finished coefficient.
constexpr float kCoefficientFloor = 1e-7f;
constexpr double kEffectRate = 48000.0;

constexpr XAPO_REGISTRATION_PROPERTIES Registration(const win32::GUID& id, const char16_t* name) {
  XAPO_REGISTRATION_PROPERTIES p{id, {}, {}, 1, 0, kEffectFlags, 1, 1, 1, 1};
  for (uint32_t i = 0; name[i] && i + 1 < xaudio2::XAPO_REGISTRATION_STRING_LENGTH; ++i) p.FriendlyName[i] = name[i];
  const char16_t* copyright = u"Tarsk sound engine";
  for (uint32_t i = 0; copyright[i]; ++i) p.CopyrightInfo[i] = copyright[i];
  return p;
}

// Sixteen-bit two's complement with 14 fraction bits, rounded to nearest with an exact half going
// down. 1.0 gives 16384 and -0.5 gives -8192 + 65536 = 57344. The sign reads back correctly only
// from -2 up to just under 2. A tiny negative such as -0.2 of a step becomes 65535.8, rounds to
// 65536 and wraps to 0 in the narrowing cast.
uint16_t ToFixed(float c) {
  double v = static_cast<double>(c) * 16384.0;
  if (v < 0) v += 65536.0;
  const double whole = std::floor(v);
  return static_cast<uint16_t>(static_cast<uint32_t>(whole + (v - whole > 0.5 ? 1.0 : 0.0)));
}

}  // namespace

const XAPO_REGISTRATION_PROPERTIES BiquadEffect::kRegistration =
    Registration({0xEB514E13, 0x74EB, 0x41D1, {0x94, 0x4D, 0xEA, 0x80, 0x81, 0x9D, 0x2A, 0x28}}, u"Zorq Biquad");
const XAPO_REGISTRATION_PROPERTIES DistortionEffect::kRegistration = Registration(
    {0x5EB8D611, 0xFF96, 0x429D, {0x83, 0x65, 0x2D, 0xDF, 0x89, 0xA7, 0xC1, 0xCD}}, u"Zorq Distortion");
const XAPO_REGISTRATION_PROPERTIES FlangerEffect::kRegistration =
    Registration({0x6EB8D611, 0xFF96, 0x429D, {0x83, 0x65, 0x2D, 0xDF, 0x89, 0xA7, 0xC1, 0xCD}}, u"Zorq Flanger");
const XAPO_REGISTRATION_PROPERTIES CompressorEffect::kRegistration = Registration(
    {0x7EB8D611, 0xFF96, 0x429D, {0x83, 0x65, 0x2D, 0xDF, 0x89, 0xA7, 0xC1, 0xCD}}, u"Zorq Compressor");
const XAPO_REGISTRATION_PROPERTIES CaptureEffect::kRegistration =
    Registration({0x17C01147, 0x1011, 0x42AE, {0x96, 0x63, 0xF3, 0xEA, 0x8B, 0x4A, 0xF8, 0x62}}, u"Zorq Capture");

// Turns the mode and corner frequencies of p into coefficients, written back into p as floats and
// in fixed point. The sample rate must be set beforehand, as each frequency is taken relative to
// it.
void ComputeBiquadCoefficients(BiquadParams& p) {
  const float fs = p.sampleRate;
  // At 48000 the range is 50 to 21600. Staying under half the rate keeps sin(w0), a divisor in
  // alpha, away from 0.
  auto clamp = [fs](float v) { return v > 0.45f * fs ? 0.45f * fs : std::max(v, 50.0f); };
  switch (p.mode) {
    case 0:
      p.filterType = 0;
      p.centre = clamp(static_cast<float>(p.lowPass));
      p.bandwidth = 1.0f;
      break;
    case 1:
      p.filterType = 1;
      p.centre = clamp(static_cast<float>(p.highPass));
      p.bandwidth = 1.0f;
      break;
    case 2: {
      p.filterType = 3;
      const float lo = clamp(static_cast<float>(p.highPass)), hi = clamp(static_cast<float>(p.lowPass));
      p.centre = (hi + lo) * 0.5f;
      // The width grows by 1 for each 1000 between the corners: 1000 and 3000 give centre 2000 and
      // width 2. The floor keeps a usable band when the corners meet or are swapped.
      p.bandwidth = std::max((hi - lo) * 0.001f, 0.05f);
      break;
    }
    // No branch below handles type 9, so a0 stays 0 and the coefficients are cleared; with wet at
    // 0 the input passes through.
    default: p.filterType = 9; break;
  }
  const bool on = p.mode >= 0 && p.mode <= 2;
  if (on) p.gain = 0.0f;
  p.wet = on ? 1.0f : 0.0f;
  const double w0 = 2.0 * M_PI * p.centre / fs;
  const double sw = std::sin(w0), cw = std::cos(w0);
  const double alpha = sw * std::sinh(std::log(2.0) / 2.0 * p.bandwidth * w0 / sw);
  double b0 = 0, b1 = 0, b2 = 0, a0 = 0, a1 = 0, a2 = 0;
  if (p.filterType == 0 || p.filterType == 1 || p.filterType == 3) {
    a0 = 1 + alpha;
    a1 = -2 * cw;
    a2 = 1 - alpha;
    if (p.filterType == 0) {
      b0 = (1 - cw) / 2, b1 = 1 - cw, b2 = (1 - cw) / 2;
    } else if (p.filterType == 1) {
      b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2;
    } else {
      b0 = alpha, b1 = 0, b2 = -alpha;
    }
  }
  if (std::fabs(a0) <= kCoefficientFloor) {
    std::memset(p.coefficients, 0, sizeof(p.coefficients));
    std::memset(p.fixed, 0, sizeof(p.fixed));
    return;
  }
  // The feedback pair is stored negated, so BiquadEffect::ProcessBlock adds all five products. It
  // reads them by index, so this order must match there.
  const double values[5] = {-a1 / a0, -a2 / a0, b0 / a0, b1 / a0, b2 / a0};
  for (int i = 0; i < 5; ++i) {
    float c = static_cast<float>(values[i]);
    if (std::fabs(c) <= kCoefficientFloor) c = 0.0f;
    p.coefficients[i] = c;
    p.fixed[i] = ToFixed(c);
  }
}

// The base rotates between three consecutive parameter blocks of blockSize, so m_Blocks must have
// room for three of the largest parameter struct.
SoundEffectBase::SoundEffectBase(const XAPO_REGISTRATION_PROPERTIES* properties, uint32_t blockSize)
    : CXAPOParametersBase(properties, m_Blocks, blockSize) {}

void* SoundEffectBase::AllocateEffect(size_t size, size_t alignment) {
  return mem::GetAllocator()->AllocAligned(size, alignment < 16 ? 16 : alignment);
}

void SoundEffectBase::DeleteSelf() {
  // The cast yields the start of the most derived object, which is the address to free. It has to
  // be taken before the destructor runs, while the dynamic type still exists.
  void* block = dynamic_cast<void*>(this);
  this->~SoundEffectBase();
  mem::GetAllocator()->FreeAligned(block);
}

xaudio2::HRESULT SoundEffectBase::LockForProcess(xaudio2::UINT32 inputCount,
                                                 const xaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputs,
                                                 xaudio2::UINT32 outputCount,
                                                 const xaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputs) {
  // The per-channel state holds eight channels.
  if (inputCount && inputs && inputs[0].pFormat && inputs[0].pFormat->nChannels > kMaxChannels)
    return xaudio2::XAPO_E_FORMAT_UNSUPPORTED;
  const xaudio2::HRESULT result = CXAPOParametersBase::LockForProcess(inputCount, inputs, outputCount, outputs);
  // The registration admits exactly one input, so after a successful base call inputs[0] is
  // present. A refused format leaves the former channel count in place.
  if (xaudio2::SUCCEEDED(result)) m_Channels = inputs[0].pFormat->nChannels;
  return result;
}

void SoundEffectBase::Process(xaudio2::UINT32 inputCount, const xaudio2::XAPO_PROCESS_BUFFER_PARAMETERS* inputs,
                              xaudio2::UINT32, xaudio2::XAPO_PROCESS_BUFFER_PARAMETERS*, xaudio2::BOOL) {
  // The returned block stays valid until EndProcess, so each path through the pass must reach that
  // call. The effects rewrite the samples in the input buffer, which is why the output parameters
  // are unnamed.
  const void* parameters = BeginProcess();
  // Derived values (the flanger's tables above all) change on this thread
  // only, so a pass never reads a table a writer is replacing.
  if (ParametersChanged()) ApplyParameters(parameters, GetBlockSize());
  if (inputCount && inputs && inputs[0].pBuffer) {
    auto* samples = static_cast<float*>(inputs[0].pBuffer);
    const uint32_t frames = inputs[0].ValidFrameCount;
    if (inputs[0].BufferFlags == xaudio2::XAPO_BUFFER_SILENT) {
      // A buffer marked silent need not contain zeros, so they are written first. The effect still
      // runs, which lets filter history and delay lines move on through the silence.
      std::memset(samples, 0, sizeof(float) * m_Channels * frames);
      ProcessBlock(parameters, samples, frames, m_Channels);
    } else if (inputs[0].BufferFlags == xaudio2::XAPO_BUFFER_VALID) {
      ProcessBlock(parameters, samples, frames, m_Channels);
    }
  }
  EndProcess();
}

BiquadEffect::BiquadEffect() : SoundEffectBase(&kRegistration, sizeof(BiquadParams)) {}

void BiquadEffect::ProcessBlock(const void* parameters, float* samples, uint32_t frames, uint32_t channels) {
  BiquadParams p;
  std::memcpy(&p, parameters, sizeof(p));
  const float a1 = p.coefficients[0], a2 = p.coefficients[1], b0 = p.coefficients[2], b1 = p.coefficients[3],
              b2 = p.coefficients[4];
  // One channel at a time with its state in locals: the state does not
  // go through memory on every sample.
  const float wet = p.wet, dry = 1.0f - p.wet;
  // The recursion runs on the output plus a guard, which keeps what would
  // decay into denormals at the guard's scale; taking the guard off gives
  // the output, exactly 0 once it has decayed. The guarded value feeds the
  // next sample itself, so the guard's subtraction is off the chain from
  // one output to the next (one multiply and one add); the guard times the
  // feedback coefficient is folded into the rest of the sum.
  const float guardIn = kDenormalGuard - a1 * kDenormalGuard;
  for (uint32_t c = 0; c < channels && c < kMaxChannels; ++c) {
    float x1 = m_State[c][0], x2 = m_State[c][1], y1 = m_State[c][2], y2 = m_State[c][3];
    float guarded1 = y1 + kDenormalGuard;
    float* sample = samples + c;
    for (uint32_t f = 0; f < frames; ++f, sample += channels) {
      const float x = *sample;
      // The newest output comes in last, so the rest of the sum is ready
      // before it.
      const float rest = b0 * x + b1 * x1 + b2 * x2 + a2 * y2 + guardIn;
      // guarded1 is y1 plus the guard, so the extra a1 times the guard cancels against the term in
      // guardIn and leaves y plus one guard, which the next line takes off.
      const float guarded = rest + a1 * guarded1;
      const float y = guarded - kDenormalGuard;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      guarded1 = guarded;
      *sample = x * dry + y * wet;
    }
    // The history is kept even at wet 0, so a filter that is switched on starts from the latest
    // inputs.
    m_State[c][0] = x1;
    m_State[c][1] = x2;
    m_State[c][2] = y1;
    m_State[c][3] = y2;
  }
}

DistortionEffect::DistortionEffect() : SoundEffectBase(&kRegistration, sizeof(DistortionParams)) {}

void DistortionEffect::ApplyParameters(const void* block, uint32_t) {
  DistortionParams p;
  std::memcpy(&p, block, sizeof(p));
  m_ClipCeiling = p.clipCeiling;
  m_GateThreshold = p.gateThreshold;
}

// The pass covers as many samples as the buffer has frames, from its
// start: one channel's worth of an interleaved buffer.
void DistortionEffect::ProcessBlock(const void* parameters, float* samples, uint32_t frames, uint32_t) {
  DistortionParams p;
  std::memcpy(&p, parameters, sizeof(p));
  for (uint32_t i = 0; i < frames; ++i) {
    const double x = samples[i];
    // The square term keeps the sign of x, so the curve is symmetric: with gains 2 and 1, 0.5
    // gives 1 - 0.25 = 0.75 and -0.5 gives -0.75.
    double y = p.linearGain * x - p.squareGain * x * std::fabs(x);
    if (y > m_ClipCeiling) y = m_ClipCeiling;
    // Both limits compare the signed value: with ceiling 0.6 and threshold 0.1, 0.75 becomes 0.6
    // and -0.75 becomes 0.
    if (m_GateThreshold > y) y = 0.0;
    samples[i] = static_cast<float>(y * p.wetGain + x * p.dryGain);
  }
}

FlangerEffect::FlangerEffect() : SoundEffectBase(&kRegistration, sizeof(FlangerParams)) {}

FlangerEffect::~FlangerEffect() {
  // The delay line comes from AllocAligned and the LFO table from Alloc, so each needs its own
  // kind of free.
  mem::GetAllocator()->FreeAligned(m_pDelay);
  mem::GetAllocator()->Free(m_pLfo);
}

// Sizes the delay line and the LFO table from the parameters and rebuilds them when a length
// changes. It allocates on the processing thread.
void FlangerEffect::ApplyParameters(const void* block, uint32_t) {
  FlangerParams p;
  std::memcpy(&p, block, sizeof(p));
  // Both lengths divide the indices: a rate or delay that gives 0 (or
  // more than the tables hold) is clamped.
  const float rate = std::isnan(p.rate) ? kMinRate : std::clamp(p.rate, kMinRate, kMaxRate);
  const float delay = std::isnan(p.delay) ? 0.0f : p.delay;
  // Table entries for one LFO cycle, one per sample processed: a rate of 0.5, if within the
  // limits, gives 96000.
  const uint32_t lfo = std::max(1u, static_cast<uint32_t>(48000.0f / rate));
  // The delay is in seconds: 1/128 gives 375 samples before the cap. A NaN or zero delay ends up
  // as one sample, so the modulo in ProcessBlock never divides by 0.
  const double samples = std::clamp(static_cast<double>(delay) * kEffectRate, 1.0, static_cast<double>(kMaxDelay));
  const uint32_t length = static_cast<uint32_t>(samples);
  // Must be worked out before the blocks below store the new lengths.
  const bool changed = lfo != m_LfoLength || length != m_DelayLength;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (!m_pDelay || length != m_DelayLength) {
    double* grown = static_cast<double*>(allocator->AllocAligned(sizeof(double) * length, 128));
    // The old line is freed only once the new one exists, so a failure here leaves pointer and
    // length matching.
    if (!grown) return;
    allocator->FreeAligned(m_pDelay);
    m_pDelay = grown;
    std::memset(m_pDelay, 0, sizeof(double) * length);
    m_DelayLength = length;
  }
  if (!m_pLfo || lfo != m_LfoLength) {
    int32_t* grown = static_cast<int32_t*>(allocator->Alloc(sizeof(int32_t) * lfo));
    if (!grown) return;
    allocator->Free(m_pLfo);
    m_pLfo = grown;
    m_LfoLength = lfo;
  }
  // With both lengths unchanged the line keeps its contents and the indices run on, so a new mix
  // or feedback does not interrupt the sound.
  if (!changed) return;
  std::memset(m_pDelay, 0, sizeof(double) * m_DelayLength);
  // The old positions may lie beyond the end of a shorter table.
  m_WriteIndex = 0;
  m_LfoIndex = 0;
  // Half the highest index, so a sweep from 0 to 2c covers offsets 0 to D - 1.
  const double c = (m_DelayLength - 1) * 0.5;
  const uint32_t L = m_LfoLength;
  if (p.waveform == 1) {
    const uint32_t q = L / 4;
    for (uint32_t k = 0; k < L; ++k) {
      double v = c;
      if (q) {
        const double t = static_cast<double>(k) / q;
        // A triangle from c up to 2c, down to 0 and back towards c. With c = 50 and L = 8 the
        // entries are 50, 75, 100, 75, 50, 25, 0, 25. When L is not a multiple of 4 the last ramp
        // runs on past c, and ProcessBlock clamps the offset; below four entries the table stays
        // at c.
        v = k < q ? (t + 1) * c : k < 3 * q ? 3 * c - t * c : t * c - 3 * c;
      }
      m_pLfo[k] = static_cast<int32_t>(v);
    }
  } else {
    for (uint32_t k = 0; k < L; ++k) m_pLfo[k] = static_cast<int32_t>((std::sin(2.0 * M_PI * k / L) + 1.0) * c);
  }
}

void FlangerEffect::ProcessBlock(const void* parameters, float* samples, uint32_t frames, uint32_t) {
  // Without a delay line the samples pass unchanged.
  if (!m_pDelay || !m_DelayLength) return;
  FlangerParams p;
  std::memcpy(&p, parameters, sizeof(p));
  const uint32_t D = m_DelayLength;
  for (uint32_t i = 0; i < frames; ++i) {
    const double x = samples[i];
    const uint32_t o = m_pLfo && m_LfoLength ? static_cast<uint32_t>(std::clamp<int32_t>(m_pLfo[m_LfoIndex], 0, D - 1)) : 0;
    // Adding D first keeps the unsigned subtraction from wrapping. With D = 4, write index 1 and
    // offset 3, cell 2 is read, written three samples ago. Offset 0 reads the cell about to be
    // overwritten, the oldest at D samples, so the read must precede the write.
    const double d = m_pDelay[(D - o + m_WriteIndex) % D];
    m_pDelay[m_WriteIndex] = (1.0 - p.feedback) * x + p.feedback * d;
    samples[i] = static_cast<float>(std::clamp(p.mix * d + (1.0 - p.mix) * x, -1.0, 1.0));
    m_WriteIndex = (m_WriteIndex + 1) % D;
    if (m_LfoLength) m_LfoIndex = (m_LfoIndex + 1) % m_LfoLength;
  }
}

CompressorEffect::CompressorEffect() : SoundEffectBase(&kRegistration, sizeof(CompressorParams)) {}

void CompressorEffect::ApplyParameters(const void* block, uint32_t) {
  CompressorParams p;
  std::memcpy(&p, block, sizeof(p));
  m_Bypass = p.bypass;
  // The share of the remaining distance the gain covers per sample: a shorter time gives a larger
  // share, and a time of 0 gives 1, an immediate jump.
  m_Rise = 1.0 - std::exp(-0.0000458333 / (p.riseTime * 0.001));
  m_Fall = 1.0 - std::exp(-0.0000458333 / (p.fallTime * 0.001));
  // Decibels to amplitude: -20 gives about 0.1.
  m_Threshold = FastPow(10.0f, p.threshold * 0.05f);
  m_MakeUp = FastPow(10.0f, p.makeUpGain * 0.05f);
  m_Exponent = p.exponent;
  m_PreviousTarget = 1.0;
  // Any parameter change restarts the gain at 1, while the envelopes carry on.
  m_Gain = 1.0;
  // Equals the threshold raised to the exponent, which makes the target (threshold / level) ^
  // exponent. It is 1 at the threshold, so the curve has no step there; threshold 0.1, level 0.4
  // and exponent 0.5 give 0.5.
  m_ThresholdPower = 1.0 / FastPow(m_Threshold, -m_Exponent);
  const double n = p.detectorTime * 0.001 * kEffectRate;
  // n is the detector time in samples, 480 for 10 ms. After n samples of a steady input the
  // envelope has covered 1 - exp(-2.2), about 89 percent of the way.
  m_Detector = 1.0 - std::exp(-2.2 / n);
}

void CompressorEffect::ProcessBlock(const void*, float* samples, uint32_t frames, uint32_t channels) {
  if (m_Bypass || channels == 0) return;
  channels = std::min(channels, kMaxChannels);
  for (uint32_t f = 0; f < frames; ++f) {
    float* frame = samples + static_cast<size_t>(f) * channels;
    double sum = 0.0;
    for (uint32_t c = 0; c < channels; ++c) {
      m_Envelopes[c] = m_Detector * std::fabs(frame[c]) + (1.0 - m_Detector) * m_Envelopes[c];
      sum += m_Envelopes[c];
    }
    // The average over the channels drives one common gain, so the balance between them is kept.
    const double level = sum / channels;
    const double target =
        level > m_Threshold ? FastPow(static_cast<float>(level), -m_Exponent) * m_ThresholdPower : 1.0;
    // The direction comes from the previous sample's target, not from the current gain; a target
    // equal to the last one takes m_Fall.
    const double k = target > m_PreviousTarget ? m_Rise : m_Fall;
    m_Gain += (target - m_Gain) * k;
    for (uint32_t c = 0; c < channels; ++c) frame[c] = static_cast<float>(frame[c] * m_MakeUp * m_Gain);
    m_PreviousTarget = target;
  }
}

CaptureEffect::CaptureEffect() : SoundEffectBase(&kRegistration, sizeof(CaptureParams)) {}

void CaptureEffect::ApplyParameters(const void* block, uint32_t) {
  CaptureParams p;
  std::memcpy(&p, block, sizeof(p));
  // Callback and user data are taken from the same block, so a pass does not mix an old pointer
  // with a new one.
  m_Callback = p.callback;
  m_UserData = p.userData;
}

void CaptureEffect::ProcessBlock(const void*, float* samples, uint32_t frames, uint32_t channels) {
  // Runs inside the audio pass on the live interleaved samples: the callback must return quickly,
  // and whatever it writes goes on down the chain. Silent buffers arrive here as zeros.
  if (m_Callback) m_Callback(m_UserData, samples, frames, channels);
}

}  // namespace slib
