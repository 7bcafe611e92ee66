#pragma once
// The engine's own voice and bus effects, run in place on 32-bit float
// quanta by the audio device: a biquad filter (each wave player's filter),
// a distortion, a flanger, a compressor and a capture effect that hands
// the audio to a callback. SoundEffectBase holds the processing frame the
// five share: three parameter blocks, the channel count locked for
// processing and the parameter hook.
#include <cstddef>
#include <cstdint>

#include "xaudio2/xapo.h"

namespace slib {

// The filter block a wave player fills and hands to its biquad effect.
struct BiquadParams {
  int32_t mode = -1;          // 0 low-pass, 1 high-pass, 2 band-pass, else off
  uint32_t lowPass = 20000;   // Hz
  uint32_t highPass = 50;     // Hz
  int32_t filterType = 0;     // 0 low-pass, 1 high-pass, 3 band-pass, 9 off
  float sampleRate = 48000.0f;
  float centre = 5000.0f;     // Hz
  float bandwidth = 1.0f;     // octaves
  float gain = 0.0f;          // dB
  uint16_t fixed[5] = {};     // 2.14 fixed point: a1, a2, b0, b1, b2
  uint16_t spare = 0;
  float coefficients[5] = {}; // a1, a2 (negated), b0, b1, b2, all over a0
  float wet = 0.0f;
};
static_assert(sizeof(BiquadParams) == 68, "filter block size");

struct DistortionParams {
  float linearGain;
  float squareGain;
  float clipCeiling;
  float gateThreshold;
  float wetGain;
  float dryGain;
};
static_assert(sizeof(DistortionParams) == 24, "distortion block size");

struct FlangerParams {
  int32_t waveform;  // 1 triangle, else sine
  float rate;        // Hz
  float mix;
  float feedback;
  float delay;       // seconds
};
static_assert(sizeof(FlangerParams) == 20, "flanger block size");

struct CompressorParams {
  float threshold;   // dB
  float makeUpGain;  // dB
  float riseTime;    // ms
  float fallTime;    // ms
  float exponent;
  float detectorTime;  // ms
  int32_t bypass;
};
static_assert(sizeof(CompressorParams) == 28, "compressor block size");

// Called on the audio thread with each quantum (interleaved floats).
using CaptureCallback = void (*)(void* userData, const float* samples, uint32_t frames, uint32_t channels);
// Two pointers: 16 bytes here.
struct CaptureParams {
  CaptureCallback callback;
  void* userData;
};
static_assert(sizeof(CaptureParams) == 16, "capture block size");

// Fills type, centre, bandwidth, gain, coefficients and wet level from the
// mode and the cut-offs.
void ComputeBiquadCoefficients(BiquadParams& params);

class SoundEffectBase : public xaudio2::CXAPOParametersBase {
 public:
  static constexpr uint32_t kMaxChannels = 8;
  static constexpr uint32_t kMaxBlockSize = sizeof(BiquadParams);

  // Refuses more than 8 channels; then the base checks and locks.
  xaudio2::HRESULT LockForProcess(xaudio2::UINT32 inputCount,
                                  const xaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputs,
                                  xaudio2::UINT32 outputCount,
                                  const xaudio2::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputs) override;
  // Processes the input buffer in place: a silent buffer is zeroed first.
  void Process(xaudio2::UINT32 inputCount, const xaudio2::XAPO_PROCESS_BUFFER_PARAMETERS* inputs,
               xaudio2::UINT32 outputCount, xaudio2::XAPO_PROCESS_BUFFER_PARAMETERS* outputs,
               xaudio2::BOOL enabled) override;

  uint32_t GetChannels() const { return m_Channels; }

  // Effects live in the engine allocator's aligned blocks.
  template <class T>
  static T* Create() {
    void* block = AllocateEffect(sizeof(T), alignof(T));
    return block ? new (block) T() : nullptr;
  }

 protected:
  SoundEffectBase(const xaudio2::XAPO_REGISTRATION_PROPERTIES* properties, uint32_t blockSize);
  // Runs on the processing thread at the first pass that sees a new
  // block, before the block is processed.
  virtual void ApplyParameters(const void*, uint32_t) {}
  virtual void ProcessBlock(const void* parameters, float* samples, uint32_t frames, uint32_t channels) = 0;
  void DeleteSelf() override;

  uint32_t m_Channels = 0;

 private:
  static void* AllocateEffect(size_t size, size_t alignment);
  alignas(16) uint8_t m_Blocks[3 * kMaxBlockSize] = {};
};

class BiquadEffect final : public SoundEffectBase {
 public:
  BiquadEffect();
  static const xaudio2::XAPO_REGISTRATION_PROPERTIES kRegistration;

 protected:
  void ProcessBlock(const void* parameters, float* samples, uint32_t frames, uint32_t channels) override;

 private:
  float m_State[kMaxChannels][4] = {};  // x1, x2, y1, y2
};

class DistortionEffect final : public SoundEffectBase {
 public:
  DistortionEffect();
  static const xaudio2::XAPO_REGISTRATION_PROPERTIES kRegistration;
  double GetGateThreshold() const { return m_GateThreshold; }
  double GetClipCeiling() const { return m_ClipCeiling; }

 protected:
  void ApplyParameters(const void* block, uint32_t size) override;
  void ProcessBlock(const void* parameters, float* samples, uint32_t frames, uint32_t channels) override;

 private:
  double m_GateThreshold = 0.3;
  double m_ClipCeiling = 0.25;
};

class FlangerEffect final : public SoundEffectBase {
 public:
  // Rates and delays the tables can hold: a rate outside [0.1, 48000] Hz
  // or a delay outside [1 sample, 1 s] is clamped.
  static constexpr float kMinRate = 0.1f;
  static constexpr float kMaxRate = 48000.0f;
  static constexpr uint32_t kMaxDelay = 48000;

  FlangerEffect();
  ~FlangerEffect() override;
  static const xaudio2::XAPO_REGISTRATION_PROPERTIES kRegistration;
  uint32_t GetLfoLength() const { return m_LfoLength; }
  uint32_t GetDelayLength() const { return m_DelayLength; }
  const int32_t* GetLfo() const { return m_pLfo; }

 protected:
  void ApplyParameters(const void* block, uint32_t size) override;
  void ProcessBlock(const void* parameters, float* samples, uint32_t frames, uint32_t channels) override;

 private:
  uint32_t m_LfoLength = 0;
  uint32_t m_DelayLength = 0;
  uint32_t m_WriteIndex = 0;
  uint32_t m_LfoIndex = 0;
  double* m_pDelay = nullptr;
  int32_t* m_pLfo = nullptr;
};

class CompressorEffect final : public SoundEffectBase {
 public:
  CompressorEffect();
  static const xaudio2::XAPO_REGISTRATION_PROPERTIES kRegistration;
  double GetGain() const { return m_Gain; }

 protected:
  void ApplyParameters(const void* block, uint32_t size) override;
  void ProcessBlock(const void* parameters, float* samples, uint32_t frames, uint32_t channels) override;

 private:
  int32_t m_Bypass = 1;
  float m_Threshold = 1.0f;
  double m_MakeUp = 1.0;
  double m_Rise = 1.0;
  double m_Fall = 1.0;
  float m_Exponent = 0.0f;
  double m_Detector = 1.0;
  double m_ThresholdPower = 1.0;
  double m_Envelopes[kMaxChannels] = {};
  double m_PreviousTarget = 1.0;
  double m_Gain = 1.0;
};

class CaptureEffect final : public SoundEffectBase {
 public:
  CaptureEffect();
  static const xaudio2::XAPO_REGISTRATION_PROPERTIES kRegistration;

 protected:
  void ApplyParameters(const void* block, uint32_t size) override;
  void ProcessBlock(const void* parameters, float* samples, uint32_t frames, uint32_t channels) override;

 private:
  CaptureCallback m_Callback = nullptr;
  void* m_UserData = nullptr;
};

}  // namespace slib
