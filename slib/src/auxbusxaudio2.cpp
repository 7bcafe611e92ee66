// The aux bus on the audio device: voice, effect table, chain and the
// parameter blocks of the environment records.
#include "slib/auxbusxaudio2.h"

#include <cmath>
#include <cstring>

#include "slib/effectparamset.h"
#include "slib/engine.h"
#include "slib/levels.h"

namespace slib {

namespace {

float AuxFxClamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
uint8_t AuxFxCap(uint8_t v, uint8_t hi) { return v > hi ? hi : v; }
// The word's 32 bits are copied into the float unchanged, with no numeric conversion; AuxFxSigned
// reads a word as an integer instead. The index is not checked, so the caller must stay inside the
// record.
float AuxFxWord(const EffectParamSet& set, uint32_t word) {
  float v;
  std::memcpy(&v, static_cast<const uint32_t*>(set.GetParams()) + word, sizeof(v));
  return v;
}
int32_t AuxFxSigned(const EffectParamSet& set, uint32_t word) {
  return static_cast<int32_t>(static_cast<const uint32_t*>(set.GetParams())[word]);
}
// Copies words of the record into a block, in the order given.
void AuxFxCopyWords(const EffectParamSet& set, const uint32_t* words, uint32_t count, void* block) {
  // Words travel as raw 32-bit values, so floats and integers go through alike. The block must
  // have room for count words and declare its fields in the order of the list.
  auto* out = static_cast<uint32_t*>(block);
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<const uint32_t*>(set.GetParams())[words[i]];
}

// ApplyDefaults sends these default blocks straight to the voice when an effect enters the chain.
// The member blocks such as m_Reverb are filled separately, by ApplyEffectParameters.
constexpr xaudio2::XAUDIO2FX_REVERB_PARAMETERS kAuxReverbDefaults = {
    100.0f, 5, 5, 5, 6, 6, 27, 27, 8, 8, 8, 4, 8, 4, 5000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 100.0f, 100.0f};
constexpr xaudio2::FXECHO_PARAMETERS kAuxEchoDefaults = {1.0f, 0.5f, 500.0f};
constexpr xaudio2::FXEQ_PARAMETERS kAuxEqDefaults = {100.0f,  1.0f, 1.0f, 800.0f,   1.0f, 1.0f,
                                                     2000.0f, 1.0f, 1.0f, 10000.0f, 1.0f, 1.0f};
constexpr DistortionParams kAuxDistortionDefaults = {7.39f, 8.1f, 0.55f, 0.03f, 0.5f, 0.575f};
constexpr FlangerParams kAuxFlangerDefaults = {0, 5.0f, 0.5f, 0.25f, 0.05f};
constexpr FlangerParams kAuxFlanger2Defaults = {0, 1.1f, 0.4f, 0.25f, 0.05f};
constexpr CompressorParams kAuxCompressorDefaults = {-10.0f, 10.0f, 0.26f, 0.32f, 0.1f, 5.4f, 0};

template <class T>
xaudio2::IXAPO* AuxFxEngineEffect() {
  // A failed creation is passed on as null, which CreateEffect stores as an empty slot.
  T* effect = SoundEffectBase::Create<T>();
  if (effect) effect->Initialize(nullptr, 0);
  return effect;
}

}  // namespace

AuxBusXAudio2::~AuxBusXAudio2() { Release(); }

// The result indexes m_Effects and selects the block and defaults. 0 means no effect, and an
// unknown type ends up there too. No type leads to kind 8, so SetEffectKind cannot put the capture
// effect into the chain.
uint32_t AuxBusXAudio2::KindOfType(int32_t effectType) {
  switch (effectType) {
    case EffectParamSet::kEcho: return 1;
    case EffectParamSet::kReverb: return 2;
    case EffectParamSet::kEqualiser: return 3;
    case EffectParamSet::kDistortion: return 4;
    case EffectParamSet::kFlanger2: return 5;
    case EffectParamSet::kFlanger: return 6;
    case EffectParamSet::kCompressor: return 7;
    default: return 0;
  }
}

// Fills one slot of the effect table and reports whether it is usable with this channel count. The
// slot owns the effect until Release.
bool AuxBusXAudio2::CreateEffect(uint32_t kind, uint32_t channels) {
  xaudio2::XAUDIO2_EFFECT_DESCRIPTOR& slot = m_Effects[kind];
  // An existing effect is kept, not rebuilt. Asking for another channel count fails and leaves the
  // slot as it was.
  if (slot.pEffect) return slot.OutputChannels == channels;
  xaudio2::IXAPO* effect = nullptr;
  switch (kind) {
    case 1: xaudio2::CreateFX(xaudio2::CLSID_FXEcho, &effect); break;
    case 2: {
      void* object = nullptr;
      if (xaudio2::SUCCEEDED(xaudio2::CoCreateInstance(xaudio2::CLSID_AudioReverb, nullptr,
                                                       xaudio2::CLSCTX_INPROC_SERVER, xaudio2::IID_IUnknown, &object)))
        effect = static_cast<xaudio2::IXAPO*>(object);
      break;
    }
    case 3: xaudio2::CreateFX(xaudio2::CLSID_FXEQ, &effect); break;
    case 4: effect = AuxFxEngineEffect<DistortionEffect>(); break;
    case 5:
    case 6: effect = AuxFxEngineEffect<FlangerEffect>(); break;
    case 7: effect = AuxFxEngineEffect<CompressorEffect>(); break;
    case 8: effect = AuxFxEngineEffect<CaptureEffect>(); break;
    default: break;
  }
  // The descriptor starts with the effect switched off; ApplyEffectParameters enables it once real
  // parameters are set. A failed creation still writes the slot, with a null effect that
  // SetEffectKind tests for.
  slot = {effect, win32::FALSE, channels};
  return effect != nullptr;
}

// Slot 0 stays empty because kind 0 means no effect. Failures are not reported here; they show up
// later as null slots.
void AuxBusXAudio2::FillEffectTable() {
  for (uint32_t kind = 1; kind < kKindCount; ++kind) CreateEffect(kind, 1);
}

uint32_t AuxBusXAudio2::Init(Engine* engine, int32_t index) {
  // A bus that already has an index is refused, so Release must come before a second Init.
  if (!engine || !engine->IsStarted() || !engine->GetXAudio2() || GetIndex() >= 0) return 0;
  InitBase(engine, index);
  // The mastering bus borrows the engine's voice, which Release must therefore not destroy. Its
  // compressor and capture effects are made for the device's channel count and are not put into
  // the chain here; if either is missing, Init returns 0.
  if (index == static_cast<int32_t>(kMasteringIndex)) {
    m_pVoice = engine->GetMasteringVoice();
    m_OwnsVoice = false;
    const uint32_t channels = engine->GetOutputChannelCount();
    const bool compressor = CreateEffect(7, channels);
    const bool capture = CreateEffect(8, channels);
    return m_pVoice && compressor && capture ? 1 : 0;
  }
  m_OwnsVoice = true;
  xaudio2::IXAudio2SubmixVoice* voice = nullptr;
  if (xaudio2::FAILED(engine->GetXAudio2()->CreateSubmixVoice(&voice, 1, kBusRate, 0, 0, nullptr, nullptr)) || !voice) {
    m_pVoice = nullptr;
    return 0;
  }
  m_pVoice = voice;
  float volume = 0.0f;
  m_pVoice->GetVolume(&volume);
  // The new voice's own volume is remembered before it is muted below, so CommitChain can restore
  // it when the first effect arrives.
  m_Level = GainToMillibels(volume);
  // A bus without effect stays silent: a new voice would otherwise pass
  // its sends through dry until the first effect arrives.
  m_pVoice->SetVolume(0.0f, xaudio2::XAUDIO2_COMMIT_NOW);
  FillEffectTable();
  return 1;
}

// The order matters: the voice lets go of the chain and is destroyed if owned, and the table's
// effects are released after that. Clearing the slots and positions lets a later Init start from
// an empty table.
void AuxBusXAudio2::Release() {
  ReleaseBase();
  if (m_pVoice) {
    if (m_ChainCount) m_pVoice->SetEffectChain(nullptr);
    if (m_OwnsVoice) m_pVoice->DestroyVoice();
  }
  m_pVoice = nullptr;
  for (xaudio2::XAUDIO2_EFFECT_DESCRIPTOR& slot : m_Effects) {
    if (slot.pEffect) slot.pEffect->Release();
    slot = {};
  }
  m_Kind = 0;
  m_ChainCount = 0;
  for (xaudio2::XAUDIO2_EFFECT_DESCRIPTOR& entry : m_Chain) entry = {};
  m_BusPosition = m_SecondPosition = -1;
}

void AuxBusXAudio2::SetLevel(int32_t millibels) {
  // While the chain is empty, an audible level is stored but not sent, because the bus has to stay
  // silent; CommitChain applies it later. A gain up to 1e-4, which is -80 dB, may go out at once
  // since it does not break that silence.
  if (m_pVoice && m_OwnsVoice && millibels != m_Level) {
    const float gain = MillibelsToGain(millibels);
    if (gain <= 1e-4f || m_ChainCount) m_pVoice->SetVolume(gain, xaudio2::XAUDIO2_COMMIT_NOW);
  }
  m_Level = millibels;
}

// Sends m_Chain to the voice and keeps the volume in step with it: the stored level with effects
// present, 0 without. The volume of the mastering voice is left alone because the bus does not own
// it.
void AuxBusXAudio2::CommitChain() {
  if (!m_pVoice) return;
  if (m_ChainCount) {
    const xaudio2::XAUDIO2_EFFECT_CHAIN chain{m_ChainCount, m_Chain};
    m_pVoice->SetEffectChain(&chain);
    if (m_OwnsVoice) m_pVoice->SetVolume(MillibelsToGain(m_Level), xaudio2::XAUDIO2_COMMIT_NOW);
  } else {
    m_pVoice->SetEffectChain(nullptr);
    if (m_OwnsVoice) m_pVoice->SetVolume(0.0f, xaudio2::XAUDIO2_COMMIT_NOW);
  }
}

// Takes the chain off the voice, edits m_Chain, commits it and then sends defaults. Defaults must
// come last, since they address an effect by its position in the committed chain. A chain that
// already has two entries is left unchanged.
void AuxBusXAudio2::InsertEffect(int32_t position, uint32_t kind) {
  if (m_ChainCount >= 2) return;
  if (m_pVoice) m_pVoice->SetEffectChain(nullptr);
  // An empty chain takes the effect at 0 whatever was asked. With one entry and position 0, that
  // entry moves to 1, and m_SecondPosition goes from 0 to 1 if it pointed there.
  const int32_t p = m_ChainCount == 0 ? 0 : position;
  for (int32_t i = static_cast<int32_t>(m_ChainCount); i > p; --i) m_Chain[i] = m_Chain[i - 1];
  ++m_ChainCount;
  if (m_SecondPosition >= p) ++m_SecondPosition;
  m_Chain[p] = m_Effects[kind];
  m_BusPosition = p;
  CommitChain();
  ApplyDefaults(p, kind);
}

// Closes the gap and keeps both tracked positions right. Removing entry 0 of two moves entry 1 to
// 0; a tracked 0 becomes -1 and a tracked 1 becomes 0.
void AuxBusXAudio2::RemoveEffect(int32_t position) {
  if (position < 0 || position >= static_cast<int32_t>(m_ChainCount)) return;
  if (m_pVoice) m_pVoice->SetEffectChain(nullptr);
  for (uint32_t i = static_cast<uint32_t>(position) + 1; i < m_ChainCount; ++i) m_Chain[i - 1] = m_Chain[i];
  --m_ChainCount;
  m_Chain[m_ChainCount] = {};
  for (int32_t* tracked : {&m_BusPosition, &m_SecondPosition}) {
    if (*tracked == position)
      *tracked = -1;
    else if (*tracked > position)
      --*tracked;
  }
  CommitChain();
}

// The count and the tracked positions stay as they are, as one entry takes the place of another.
// An invalid position changes nothing.
void AuxBusXAudio2::ReplaceEffect(int32_t position, uint32_t kind) {
  if (position < 0 || position >= static_cast<int32_t>(m_ChainCount)) return;
  m_Chain[position] = m_Effects[kind];
  CommitChain();
  ApplyDefaults(position, kind);
}

void AuxBusXAudio2::SetEffectKind(int32_t effectType) {
  uint32_t kind = KindOfType(effectType);
  // An effect the device could not make leaves the bus without effect
  // rather than putting an empty entry into the chain.
  if (kind && !m_Effects[kind].pEffect) kind = 0;
  // The old m_Kind and the new kind together decide between replace, remove and insert, so m_Kind
  // may be updated only afterwards. Going from echo (1) to reverb (2) replaces the entry at
  // m_BusPosition; going to 0 removes it and silences an owned voice.
  if (m_Kind && kind)
    ReplaceEffect(m_BusPosition, kind);
  else if (m_Kind)
    RemoveEffect(m_BusPosition);
  else if (kind)
    InsertEffect(0, kind);
  m_Kind = kind;
}

// Gives the current parameters of a kind, with their size in bytes. The pointer refers to a member
// and is valid as long as the bus is.
const void* AuxBusXAudio2::Block(uint32_t kind, uint32_t* size) const {
  switch (kind) {
    case 1: *size = sizeof(m_Echo); return &m_Echo;
    case 2: *size = sizeof(m_Reverb); return &m_Reverb;
    case 3: *size = sizeof(m_Eq); return &m_Eq;
    case 4: *size = sizeof(m_Distortion); return &m_Distortion;
    case 5: *size = sizeof(m_Flanger); return &m_Flanger;
    case 6: *size = sizeof(m_Flanger2); return &m_Flanger2;
    case 7: *size = sizeof(m_Compressor); return &m_Compressor;
    case 8: *size = sizeof(m_Capture); return &m_Capture;
    default: *size = 0; return nullptr;
  }
}

void AuxBusXAudio2::ApplyDefaults(int32_t position, uint32_t kind) {
  const void* defaults = nullptr;
  uint32_t size = 0;
  switch (kind) {
    case 1: defaults = &kAuxEchoDefaults; size = sizeof(kAuxEchoDefaults); break;
    case 2: defaults = &kAuxReverbDefaults; size = sizeof(kAuxReverbDefaults); break;
    case 3: defaults = &kAuxEqDefaults; size = sizeof(kAuxEqDefaults); break;
    case 4: defaults = &kAuxDistortionDefaults; size = sizeof(kAuxDistortionDefaults); break;
    case 5: defaults = &kAuxFlangerDefaults; size = sizeof(kAuxFlangerDefaults); break;
    case 6: defaults = &kAuxFlanger2Defaults; size = sizeof(kAuxFlanger2Defaults); break;
    case 7: defaults = &kAuxCompressorDefaults; size = sizeof(kAuxCompressorDefaults); break;
    // The capture effect has no constant defaults; it gets the bus's own m_Capture block.
    case 8: defaults = &m_Capture; size = sizeof(m_Capture); break;
    default: return;
  }
  if (m_pVoice) m_pVoice->SetEffectParameters(static_cast<uint32_t>(position), defaults, size, xaudio2::XAUDIO2_COMMIT_NOW);
}

// Blends two records, converts the result into the block of the current kind, sends it and enables
// the effect. The words are read in the layout of m_Kind, so SetEffectKind must already have been
// called with the type of these records.
uint32_t AuxBusXAudio2::ApplyEffectParameters(const EffectParamSet& a, const EffectParamSet& b, float weight) {
  if (m_Kind == 0 || a.GetType() != b.GetType()) return 0;
  EffectParamSet record(a.GetType());
  // A weight of 0.25 takes 0.75 of a and 0.25 of b. Records of different types are refused above
  // because their words do not correspond.
  record.Blend(1.0f - weight, a, weight, b);
  switch (m_Kind) {
    case 1:
      m_Echo.WetDryMix = 1.0f;
      m_Echo.Feedback = AuxFxClamp(AuxFxWord(record, 2), 0.0f, 1.0f);
      // The record holds the delay in seconds and the effect takes milliseconds: 0.5 becomes 500.
      m_Echo.Delay = AuxFxClamp(AuxFxWord(record, 1) * 1000.0f, 1.0f, xaudio2::FXECHO_MAX_DELAY);
      break;
    case 2: {
      ReverbBlock r;
      std::memcpy(&r, record.GetParams(), sizeof(r));
      xaudio2::XAUDIO2FX_REVERB_PARAMETERS& p = m_Reverb;
      p.WetDryMix = 100.0f;
      // Integer fields are unsigned and need just an upper limit, while the float fields below are
      // held between two limits.
      p.ReflectionsDelay = r.reflectionsDelay > 300 ? 300 : r.reflectionsDelay;
      p.ReverbDelay = AuxFxCap(r.bytes[0], 85);
      p.RearDelay = AuxFxCap(r.bytes[1], 5);
      p.PositionLeft = AuxFxCap(r.bytes[2], 30);
      p.PositionRight = AuxFxCap(r.bytes[3], 30);
      p.PositionMatrixLeft = AuxFxCap(r.bytes[4], 30);
      p.PositionMatrixRight = AuxFxCap(r.bytes[5], 30);
      p.EarlyDiffusion = AuxFxCap(r.bytes[6], 15);
      p.LateDiffusion = AuxFxCap(r.bytes[7], 15);
      p.LowEQGain = AuxFxCap(r.bytes[8], 12);
      p.LowEQCutoff = AuxFxCap(r.bytes[9], 9);
      p.HighEQGain = AuxFxCap(r.bytes[10], 8);
      p.HighEQCutoff = AuxFxCap(r.bytes[11], 14);
      p.RoomFilterFreq = AuxFxClamp(r.roomFilterFrequency, 20.0f, 20000.0f);
      p.RoomFilterMain = AuxFxClamp(r.roomFilterMain, -100.0f, 0.0f);
      p.RoomFilterHF = AuxFxClamp(r.roomFilterHighFrequency, -100.0f, 0.0f);
      p.ReflectionsGain = AuxFxClamp(r.reflectionsGain, -100.0f, 20.0f);
      p.ReverbGain = AuxFxClamp(r.reverbGain, -100.0f, 20.0f);
      p.DecayTime = AuxFxClamp(r.decayTime, 0.1f, 10.0f);
      p.Density = AuxFxClamp(r.density, 0.0f, 100.0f);
      p.RoomSize = AuxFxClamp(r.roomSize, 0.0f, 100.0f);
      break;
    }
    case 3: {
      // The block is walked as twelve consecutive floats, three to a band: frequency, gain,
      // bandwidth. This depends on the field order of FXEQ_PARAMETERS. Band 0 reads words 1 to 3
      // and band 3 reads words 10 to 12.
      float* band = &m_Eq.FrequencyCenter0;
      for (uint32_t i = 0; i < 4; ++i) {
        const int32_t level = AuxFxSigned(record, 2 + 3 * i);
        // The level is a signed integer in millibels. From 600 up the gain is computed directly:
        // 600 gives 10^0.3, about 2.0, and 2000 gives 10, which the clamp below cuts to 7.94.
        const float gain = level >= 600 ? std::pow(10.0f, static_cast<float>(level) / 2000.0f) : MillibelsToGain(level);
        band[3 * i] = AuxFxClamp(AuxFxWord(record, 1 + 3 * i), 20.0f, 20000.0f);
        band[3 * i + 1] = AuxFxClamp(gain, 0.126f, 7.94f);
        band[3 * i + 2] = AuxFxClamp(AuxFxWord(record, 3 + 3 * i), 0.1f, 2.0f);
      }
      break;
    }
    case 4: {
      const uint32_t words[6] = {1, 2, 3, 4, 5, 6};
      AuxFxCopyWords(record, words, 6, &m_Distortion);
      break;
    }
    case 5:
    case 6: {
      // Both flanger kinds share this layout and differ in the block they fill. Word 2 of the
      // record is left out.
      const uint32_t words[5] = {1, 3, 4, 5, 6};
      AuxFxCopyWords(record, words, 5, m_Kind == 5 ? &m_Flanger : &m_Flanger2);
      break;
    }
    case 7: {
      const uint32_t words[6] = {1, 2, 3, 4, 5, 6};
      AuxFxCopyWords(record, words, 6, &m_Compressor);
      // The six words fill the fields before bypass, which is set here so that the compressor
      // takes effect.
      m_Compressor.bypass = 0;
      break;
    }
    default: break;
  }
  // The block has been updated by now even if there is no voice or chain entry to receive it.
  if (!m_pVoice || m_BusPosition < 0) return 0;
  uint32_t size = 0;
  const void* block = Block(m_Kind, &size);
  const uint32_t position = static_cast<uint32_t>(m_BusPosition);
  m_pVoice->SetEffectParameters(position, block, size, xaudio2::XAUDIO2_COMMIT_NOW);
  return xaudio2::SUCCEEDED(m_pVoice->EnableEffect(position, xaudio2::XAUDIO2_COMMIT_NOW)) ? 1 : 0;
}

}  // namespace slib
