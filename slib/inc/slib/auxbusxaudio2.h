#pragma once
// The aux bus on the audio device: a mono submix voice at 48000 Hz (or, for
// index 5, the mastering voice), every effect the device offers created
// once, the voice's effect chain, the effects' parameter blocks built from
// environment records, and the bus level.
#include <cstdint>

#include "slib/audioeffects.h"
#include "slib/auxbus.h"
#include "xaudio2/xapofx.h"
#include "xaudio2/xaudio2.h"

namespace slib {

class AuxBusXAudio2 final : public AuxBus {
 public:
  static constexpr uint32_t kKindCount = 9;
  static constexpr uint32_t kMasteringIndex = 5;
  static constexpr uint32_t kBusRate = 48000;

  AuxBusXAudio2() = default;
  ~AuxBusXAudio2() override;

  uint32_t Init(Engine* engine, int32_t index) override;
  void Release() override;
  void SetLevel(int32_t millibels) override;
  void SetEffectKind(int32_t effectType) override;
  uint32_t ApplyEffectParameters(const EffectParamSet& a, const EffectParamSet& b, float weight) override;

  // Effect type of an environment record to effect kind (0 none, 1 to 8).
  static uint32_t KindOfType(int32_t effectType);

  int32_t GetLevel() const { return m_Level; }
  uint32_t GetKind() const { return m_Kind; }
  uint32_t GetChainCount() const { return m_ChainCount; }
  const xaudio2::XAUDIO2_EFFECT_DESCRIPTOR& GetChainEntry(uint32_t i) const { return m_Chain[i]; }
  const xaudio2::XAUDIO2_EFFECT_DESCRIPTOR& GetEffect(uint32_t kind) const { return m_Effects[kind]; }
  xaudio2::IXAudio2Voice* GetVoice() const override { return m_pVoice; }
  bool OwnsVoice() const { return m_OwnsVoice; }
  const xaudio2::FXECHO_PARAMETERS& GetEchoParameters() const { return m_Echo; }
  const xaudio2::FXEQ_PARAMETERS& GetEqParameters() const { return m_Eq; }
  const xaudio2::XAUDIO2FX_REVERB_PARAMETERS& GetReverbParameters() const { return m_Reverb; }

 private:
  bool CreateEffect(uint32_t kind, uint32_t channels);
  void FillEffectTable();
  void InsertEffect(int32_t position, uint32_t kind);
  void RemoveEffect(int32_t position);
  void ReplaceEffect(int32_t position, uint32_t kind);
  // Sets the chain again (or none) and the owned voice's volume to match.
  void CommitChain();
  void ApplyDefaults(int32_t position, uint32_t kind);
  // The kind's parameter block and its size.
  const void* Block(uint32_t kind, uint32_t* size) const;

  int32_t m_Level = 0;
  bool m_OwnsVoice = true;
  xaudio2::IXAudio2Voice* m_pVoice = nullptr;
  uint32_t m_Kind = 0;
  int32_t m_BusPosition = -1;
  int32_t m_SecondPosition = -1;
  uint32_t m_ChainCount = 0;
  // Descriptors hold the effect pointer: pointer-sized entries here.
  xaudio2::XAUDIO2_EFFECT_DESCRIPTOR m_Chain[2] = {};
  xaudio2::XAUDIO2_EFFECT_DESCRIPTOR m_Effects[kKindCount] = {};
  xaudio2::XAUDIO2FX_REVERB_PARAMETERS m_Reverb = {};
  xaudio2::FXECHO_PARAMETERS m_Echo = {};
  xaudio2::FXEQ_PARAMETERS m_Eq = {};
  DistortionParams m_Distortion = {};
  FlangerParams m_Flanger = {};
  FlangerParams m_Flanger2 = {};
  CompressorParams m_Compressor = {};
  CaptureParams m_Capture = {};
};

}  // namespace slib
