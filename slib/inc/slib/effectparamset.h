#pragma once
// Effect parameter sets: the parameters of one bus or group effect by
// effect type (echo, reverb, equaliser, capture, the engine's flangers,
// distortion and compressor) in a fixed block whose first word is the
// level, with an automation list; read from the tagged stream of bank
// data, copied, compared and blended with another set of the same type.
#include <cstdint>

class ColorCurve;
class StreamReader;

namespace slib {

class RecordReader;

// One automation entry: seven words, word 2 a counted curve reference.
struct AutomationEntry {
  uint32_t word0 = 0;
  uint32_t word1 = 0;
  ColorCurve* curve = nullptr;
  uint32_t word3 = 0;
  uint32_t word4 = 0;
  uint32_t word5 = 0;
  uint32_t word6 = 0;
};

// The reverb block: the device reverb's parameter layout whose first word
// holds the level.
struct ReverbBlock {
  int32_t level;
  uint32_t reflectionsDelay;
  uint8_t bytes[12];  // reverb delay .. high EQ cut-off
  float roomFilterFrequency;
  float roomFilterMain;
  float roomFilterHighFrequency;
  float reflectionsGain;
  float reverbGain;
  float decayTime;
  float density;
  float roomSize;
};
static_assert(sizeof(ReverbBlock) == 52, "stored reverb block size");

// The legacy reverb record that the converter takes.
struct I3dl2Record {
  uint32_t first;
  uint8_t unused[12];
  int32_t room, roomHighFrequency;
  float decayTime, decayHighFrequencyRatio;
  int32_t reflections;
  float reflectionsDelay;
  int32_t reverb;
  float reverbDelay, diffusion, density, highFrequencyReference;
};
void ConvertI3DL2ToNative(const I3dl2Record& record, ReverbBlock* native);

class EffectParamSet {
 public:
  enum Type : int32_t {
    kEcho = 0, kReverb = 1, kEqualiser = 2, kCapture = 3, kFlanger = 6, kDistortion = 7, kFlanger2 = 8,
    kCompressor = 13
  };
  static constexpr uint32_t kBlockWords = 13;

  explicit EffectParamSet(int32_t type) : m_Type(type) {}
  ~EffectParamSet();
  EffectParamSet(const EffectParamSet&) = delete;
  EffectParamSet& operator=(const EffectParamSet&) = delete;

  // The tagged parameter stream up to its end tag; false when the stream
  // ends first or an automation count exceeds it.
  bool Read(StreamReader& reader);
  void Clear();
  void CopyFrom(const EffectParamSet& other);
  // this = a x A + b x B field by field (same types only).
  void Blend(float a, const EffectParamSet& A, float b, const EffectParamSet& B);
  bool Equals(const EffectParamSet& other) const;
  int32_t GetLevel() const { return static_cast<int32_t>(m_Block[0]); }
  void SetLevel(int32_t level) { m_Block[0] = static_cast<uint32_t>(level); }
  void SetDefaults();
  uint32_t GetFootprint() const { return 188 + 28 * m_AutomationCount; }
  void* GetParams() { return m_Block; }
  const void* GetParams() const { return m_Block; }
  int32_t GetType() const { return m_Type; }
  uint32_t GetAutomationCount() const { return m_AutomationCount; }
  const AutomationEntry& GetAutomation(uint32_t i) const { return m_pAutomation[i]; }
  EffectParamSet* Clone() const;
  // A set of the same type with the same parameter block and no
  // automation entries (a run-time copy that bindings write into).
  EffectParamSet* CloneParams() const;
  // Words of the block this type uses.
  uint32_t GetBlockWords() const;

 private:
  void FreeAutomation();
  bool ReadAutomation(RecordReader& in);
  bool ReadTag(RecordReader& in, uint32_t tag);

  int32_t m_Type;
  AutomationEntry* m_pAutomation = nullptr;
  uint32_t m_AutomationCount = 0;
  uint32_t m_Block[kBlockWords] = {};
};

// A new set with its defaults, or null for a type not listed.
EffectParamSet* CreateEffectParamSet(int32_t type);
void DeleteEffectParamSet(EffectParamSet* set);

}  // namespace slib
