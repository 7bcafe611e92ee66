#pragma once
// The bank descriptors of the mixer and of choices: mixes (kind 5) with
// their group definitions, aux effects, fades, distance range, excluded
// and mixed files and ducking; micro sets (kind 6); choices (kind 7) that
// pick one of their children by weight, switch or sequence; switch sets
// (kind 8). Each reads its record and answers the run-time operations the
// mixer and the sound objects ask of it.
#include <cstdint>

#include "kernel/big/key.h"
#include "slib/sounddescriptor.h"

class ColorCurve;

namespace slib {

class EffectParamSet;
class MicroInsert;
struct DuckingParams;
struct GroupDef;
class GroupEffectInsert;

class MixDescriptor final : public SoundDescriptor {
 public:
  static constexpr uint16_t kKind = 5;
  static constexpr uint32_t kNewestVersion = 0x100B;
  MixDescriptor() : SoundDescriptor(kKind) {}
  ~MixDescriptor() override;

  // Unregisters from the mixer, then frees everything read.
  void Release() override;
  // Registers an auto-exclusive mix with the mixer, once.
  void Resolve() override;
  int32_t GetPriority() const override { return static_cast<int32_t>(mu_Priority); }
  bool Read(StreamReader& reader, const big::FileHeader& header) override;

  GroupDef* FindGroup(uint32_t id) const;
  // 0 to 3: the aux effect of that send; 5: the set of the first effect
  // insert of the group definitions; otherwise null.
  EffectParamSet* GetAuxEffect(uint32_t index) const;
  // The first effect insert of the group definitions (groups in order,
  // each group's inserts in order), or null: the fifth aux bus serves it.
  const GroupEffectInsert* FindEffectInsert() const;
  void ResetWeight() { m_AccumulatedWeight = 0.0f; }
  // Grants at most what the frame's other users left of 1.
  void AddWeight(float* weight);
  float FadeInFactor(float time) const;
  float FadeOutFactor(float time) const;
  float GetInTime() const;
  int32_t InLevel(float time, bool* finished) const;
  int32_t OutLevel(float time, bool* finished) const;
  ColorCurve* GetThirdCurve() const { return m_pInCurve ? m_pThirdCurve : nullptr; }

  uint32_t m_GroupCount = 0;
  GroupDef** m_ppGroups = nullptr;
  ColorCurve* m_pInCurve = nullptr;
  ColorCurve* m_pOutCurve = nullptr;
  ColorCurve* m_pThirdCurve = nullptr;
  uint32_t mu_Priority = 128;
  float mf_Time = 0.0f;
  float mf_InTime = 0.0f;
  float mf_OutTime = 0.0f;
  EffectParamSet* m_pAuxEffects[4] = {};
  uint32_t m_HasDistance = 0;
  float mf_Near = 5.0f;
  float mf_Far = 10.0f;
  uint32_t mu_ExcludedFileCount = 0;
  big::Key* m_pExcludedKeys = nullptr;
  uint32_t mu_MixFileCount = 0;
  big::Key* m_pMixFileKeys = nullptr;
  int32_t* m_pMixFileLevels = nullptr;
  uint32_t mb_MixIsOverriding = 0;
  DuckingParams* m_pDucking = nullptr;
  uint32_t m_AutoExclusiveDucking = 0;
  float m_AccumulatedWeight = 0.0f;

 private:
  void FreeAll();
};

// One micro of a micro set (and the micro settings of the mixer).
struct MicroDef {
  static constexpr uint32_t kOverride = 0x1;
  uint32_t id = 0;
  uint32_t m_microFlags = 0;
  int32_t m_microLevel = 0;
  float m_panCosInside[2] = {0.04362f, 0.04362f};
  float m_panCosOutside[2] = {0.9962f, 0.9962f};
  MicroInsert** inserts = nullptr;
  uint32_t insertCount = 0;
  int32_t i32_PhysicalOutput = 0;

  MicroDef() = default;
  MicroDef(const MicroDef&) = delete;
  MicroDef& operator=(const MicroDef&) = delete;
  ~MicroDef() { ClearInserts(); }
  MicroInsert* FindInsert(uint32_t insertId) const;
  bool AddInsert(MicroInsert* insert);
  void ClearInserts();
  // Every word but the inserts, which are matched by id: kept and updated,
  // cloned when missing, dropped when the definition has no such id.
  void CopyFrom(const MicroDef& def);
};

class MicroSetDescriptor final : public SoundDescriptor {
 public:
  static constexpr uint16_t kKind = 6;
  static constexpr uint32_t kMicroCount = 16;
  MicroSetDescriptor() : SoundDescriptor(kKind) {}
  ~MicroSetDescriptor() override { FreeAll(); }
  void Release() override;
  int32_t GetPriority() const override { return static_cast<int32_t>(m_Priority); }
  bool Read(StreamReader& reader, const big::FileHeader& header) override;

  uint32_t m_MicroCount = 0;
  MicroDef* m_pMicros = nullptr;
  uint32_t m_Priority = 128;
  ColorCurve* m_pCurves[2] = {};

 private:
  void FreeAll();
};

class ChoiceDescriptor final : public SoundDescriptor {
 public:
  static constexpr uint16_t kKind = 7;
  static constexpr uint32_t kMaxChildren = 0xFFFF;
  static constexpr uint32_t kMaxNesting = 16;
  ChoiceDescriptor() : SoundDescriptor(kKind) {}
  ~ChoiceDescriptor() override { Release(); }
  void Release() override;
  uint32_t Prepare() override;
  void Resolve() override;
  int32_t GetPriority() const override;
  WaveData* GetWaveData() const override;
  bool Read(StreamReader& reader, const big::FileHeader& header) override;

  // The child to play: weighted, never the last one twice (repeat mode 1)
  // or each once per cycle (repeat mode 2); -1 without children.
  int32_t ChooseChild();
  int32_t PickWeighted() const;
  void SetWeight(uint32_t index, uint16_t weight);
  uint16_t GetSwitchVariable() const { return m_SelectionMode == 2 ? m_SwitchVariable : 0xFFFF; }
  int32_t FindSwitchValue(uint8_t value) const;
  // 0 without child choices, else 1 + the deepest child choice (bounded).
  uint32_t NestingDepth() const;
  int32_t NextInSequence();

  uint32_t m_ChildCount = 0;
  SoundDescriptor** m_ppChildren = nullptr;
  uint32_t m_RepeatMode = 0;
  uint32_t m_SelectionMode = 0;
  uint16_t* m_pWeights = nullptr;  // cumulative
  uint16_t* m_pPlayed = nullptr;
  int32_t m_LastChoice = -1;
  uint16_t m_SwitchVariable = 0xFFFF;
  uint8_t* m_pSwitchMap = nullptr;
  uint32_t m_SwitchWord = 0;
  int32_t m_SequenceIndex = -1;

 private:
  uint32_t NestingDepth(uint32_t depth) const;
};

struct SwitchDefinition {
  uint32_t word = 0;
  uint16_t variableId = 0xFFFF;
  uint8_t* values = nullptr;
  uint8_t valueCount = 0;
  ~SwitchDefinition();
  bool HasValue(uint8_t value) const { return IndexOfValue(value) >= 0; }
  uint8_t FirstValue() const { return valueCount ? values[0] : 0; }
  int32_t IndexOfValue(uint8_t value) const;
};

class SwitchSetDescriptor final : public SoundDescriptor {
 public:
  static constexpr uint16_t kKind = 8;
  SwitchSetDescriptor() : SoundDescriptor(kKind) {}
  ~SwitchSetDescriptor() override { FreeAll(); }
  void Release() override;
  bool Read(StreamReader& reader, const big::FileHeader& header) override;
  SwitchDefinition* FindVariable(uint16_t id) const;

  uint16_t m_VariableCount = 0;
  SwitchDefinition** m_ppVariables = nullptr;

 private:
  void FreeAll();
};

}  // namespace slib
