#pragma once
// The run-time object of a choice descriptor (kind 7): a sound whose
// children are other sounds. Started, it plays one child chosen by weight,
// by the value of a switch variable or in sequence, or every child at once;
// it hands its position, bindings, levels, filters and parameters down to
// them each frame and ends when its child has finished. A choice that
// follows a switch variable is re-selected when the value changes.
#include <cstdint>

#include "slib/soundobject.h"

namespace slib {

class ChoiceDescriptor;

class ChoiceSound final : public SoundObject {
 public:
  static constexpr int16_t kPriorityBase = 0x3000;

  ChoiceSound() = default;
  ~ChoiceSound() override;

  void Start(uint32_t loop) override;
  void Stop() override;
  void SetSeekTime(float) override {}
  uint32_t GetPlayPosition(bool) override { return 0; }
  float GetDuration() override;
  uint32_t IsLeafPlayer() override { return 0; }
  void SetPosition(const float position[3]) override;
  void SetOrientation(const float orientation[9]) override;
  void BindToParent(SoundObject* parent, Gao* positionSource, int32_t positionBone, Gao* orientationSource,
                    int32_t orientationBone) override;
  void BindToOwner(Gao* owner, Gao* positionSource, int32_t positionBone, Gao* orientationSource,
                   int32_t orientationBone) override;
  uint32_t Poll(Engine* engine) override;
  void RemoveChild(SoundObject* child) override;
  void DetachChildren() override;
  void ActivateInsert(uint32_t index, bool on) override;
  void SetParam(uint32_t index, float value) override;
  const WaveData* GetCurrentFile() override { return nullptr; }
  uint32_t GetStatus() override;
  void OnPause(uint32_t reasons) override;
  void OnResume(uint32_t reasons) override;
  uint32_t Init(Engine* engine, uint32_t argument) override;
  void Destroy() override;
  void Seek(uint32_t) override {}

  // The switch variable changed: every child stops and goes, and the child
  // of the new value starts.
  void Reselect();
  static void OnChildGone(SoundObject* child, void* choice);

  uint32_t GetChildCount() const { return m_ChildCount; }
  SoundObject* GetChild(uint32_t i) const { return i < m_ChildCount ? m_ppChildren[i] : nullptr; }

 private:
  ChoiceDescriptor* Descriptor() const;
  bool FollowsSwitch() const;
  void CreateChildAt(uint32_t entry, uint32_t child);
  void SelectBySwitch();
  void PassToChildren();
  void PassLevels(SoundObject* child) const;
  void RebindChildren();
  // Clears the entry and lets its child go on alone, without this choice's
  // callback; the child, or null for an empty entry.
  SoundObject* LetGo(uint32_t entry);
  static bool ChildBusy(SoundObject* child);

  uint32_t m_ChildCount = 0;
  SoundObject** m_ppChildren = nullptr;
};

}  // namespace slib
