#pragma once
// A sound engine script interface that does nothing: every call answers
// its fallback (no instance, no descriptor, zero). Test fakes derive from
// it and override only the calls they record or answer.
#include <cstdint>

#include "slib/ai.h"

namespace soundtest {

class InertAi : public slib::ai {
 public:
  using SoundDescriptor = slib::SoundDescriptor;
  using SoundObject = slib::SoundObject;
  using SoundBank = slib::SoundBank;

  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<slib::ai>(this, id); }
  uint32_t Play(SoundDescriptor* /*descriptor*/, uint32_t /*playFlags*/, Callback /*callback*/, void* /*userData*/,
                Gao* /*source*/) override {
    return 0;
  }
  void InstanceStop(uint32_t /*instance*/) override {}
  SoundObject* InstanceTag(uint32_t /*instance*/) override { return nullptr; }
  uint32_t InstanceGetStatus(uint32_t /*instance*/) override { return 1; }
  float InstanceGetPlayTime(uint32_t /*instance*/, bool /*absolute*/) override { return 0.0f; }
  void InstanceSetOwner(uint32_t /*instance*/, Gao* /*owner*/, bool /*bindPosition*/, bool /*bindOrientation*/,
                        int32_t /*bone*/) override {}
  void SetSelection(uint32_t /*value*/) override {}
  uint32_t ClearSelection(uint32_t /*value*/) override { return {}; }
  void StopDescriptorForOwner(SoundDescriptor* /*descriptor*/, Gao* /*owner*/) override {}
  void StopAllUnderPriority(int32_t /*priority*/) override {}
  void StopAll() override {}
  void DestroyAllUnderPriority(int32_t /*priority*/) override {}
  void SetLayoutWord(uint32_t /*value*/) override {}
  void MuteAuxBuses(uint32_t /*on*/) override {}
  void Reserved11(uint32_t) override {}
  SoundDescriptor* FindLoadedSound(uint32_t /*key*/) override { return nullptr; }
  float GetSoundDuration(SoundDescriptor* /*descriptor*/) override { return {}; }
  int32_t GetChoiceSwitchVariable(SoundDescriptor* /*descriptor*/) override { return {}; }
  void PrefetchRequest(SoundDescriptor* /*descriptor*/) override {}
  void PrefetchDestroy(SoundDescriptor* /*descriptor*/) override {}
  bool PrefetchIsDone(SoundDescriptor* /*descriptor*/) override { return {}; }
  bool SwitchVariableIsValid(uint32_t /*variable*/) override { return {}; }
  void SwitchSetValue(Gao* /*scope*/, uint32_t /*variable*/, uint32_t /*value*/) override {}
  uint8_t SwitchGetValue(Gao* /*scope*/, uint32_t /*variable*/) override { return {}; }
  int32_t ClusterRegisterElement(uint32_t /*instance*/, const float /*position*/[3], int32_t /*value*/) override { return {}; }
  void ClusterUpdateElement(uint32_t /*instance*/, int32_t /*element*/, const float /*position*/[3], int32_t /*value*/) override {}
  void ClusterUnregisterElement(uint32_t /*instance*/, int32_t /*element*/) override {}
  void ClusterSetReferenceMicro(int32_t /*micro*/) override {}
  void InstancePause(uint32_t /*instance*/) override {}
  void InstanceResume(uint32_t /*instance*/) override {}
  bool InstanceIsLeafPlayer(uint32_t /*instance*/) override { return {}; }
  void InstanceSetSeekTime(uint32_t /*instance*/, float /*seconds*/) override {}
  void InstanceActivateInsert(uint32_t /*instance*/, uint32_t /*index*/, bool /*on*/) override {}
  void InstanceSetParam(uint32_t /*instance*/, uint32_t /*index*/, float /*value*/) override {}
  float InstanceGetParam(uint32_t /*instance*/, uint32_t /*index*/) override { return {}; }
  Gao* InstanceGetOwner(uint32_t /*instance*/) override { return nullptr; }
  void InstanceGetPosition(uint32_t /*instance*/, float /*out*/[3]) override {}
  void InstanceSetPosition(uint32_t /*instance*/, const float /*position*/[3]) override {}
  void InstanceSetSight(uint32_t /*instance*/, const float /*sight*/[3], const float /*hint*/[3]) override {}
  void InstanceGetSight(uint32_t /*instance*/, float /*out*/[3]) override {}
  void InstanceSetBanking(uint32_t /*instance*/, const float /*banking*/[3], const float /*hint*/[3]) override {}
  void InstanceGetBanking(uint32_t /*instance*/, float /*out*/[3]) override {}
  void InstanceSetHorizon(uint32_t /*instance*/, const float /*horizon*/[3], const float /*hint*/[3]) override {}
  void InstanceGetHorizon(uint32_t /*instance*/, float /*out*/[3]) override {}
  void InstanceEnableMarkers(uint32_t /*instance*/, bool /*on*/) override {}
  int32_t InstanceGetMarkers(uint32_t /*instance*/, int32_t* /*name*/, int32_t* /*number*/) override { return {}; }
  int32_t InstanceGetMarkersByName(uint32_t /*instance*/, char /*name*/[4], int32_t* /*number*/) override { return {}; }
  void InstanceAddSourcePosition(uint32_t /*instance*/, const float /*position*/[3]) override {}
  void InstanceAddSourceObject(uint32_t /*instance*/, Gao* /*object*/) override {}
  void InstanceRemoveSourcePosition(uint32_t /*instance*/, const float /*position*/[3]) override {}
  void InstanceRemoveSourceObject(uint32_t /*instance*/, Gao* /*object*/) override {}
  bool InstanceHasSourcePosition(uint32_t /*instance*/, const float /*position*/[3]) override { return {}; }
  bool InstanceHasSourceObject(uint32_t /*instance*/, Gao* /*object*/) override { return {}; }
  void InstanceClearSources(uint32_t /*instance*/) override {}
  float InstanceGetDuration(uint32_t /*instance*/) override { return {}; }
  uint32_t GetBankCount(const SoundBank* /*bank*/) override { return {}; }
  SoundDescriptor* GetBankItem(const SoundBank* /*bank*/, uint32_t /*index*/) override { return nullptr; }
  void BankMerge(SoundBank* /*bank*/, SoundBank* /*other*/, uint32_t /*scriptFlags*/) override {}
  void BankUnmerge(SoundBank* /*bank*/) override {}
  void MicroSetHorizon(uint32_t /*micro*/, const float /*horizon*/[3], const float /*hint*/[3]) override {}
  void MicroGetHorizon(uint32_t /*micro*/, float /*out*/[3]) override {}
  void MicroSetSight(uint32_t /*micro*/, const float /*sight*/[3], const float /*hint*/[3]) override {}
  void MicroGetSight(uint32_t /*micro*/, float /*out*/[3]) override {}
  void MicroSetBanking(uint32_t /*micro*/, const float /*banking*/[3], const float /*hint*/[3]) override {}
  void MicroGetBanking(uint32_t /*micro*/, float /*out*/[3]) override {}
  void MicroSetPosition(uint32_t /*micro*/, const float /*position*/[3]) override {}
  void MicroGetPosition(uint32_t /*micro*/, float /*out*/[3]) override {}
  void MicroAttachObject(uint32_t /*micro*/, Gao* /*object*/) override {}
  void SetGroupLevel(uint32_t /*group*/, int32_t /*millibels*/) override {}
  void SetGroupGain(uint32_t /*group*/, float /*gain*/) override {}
  int32_t GetGroupLevel(uint32_t /*group*/) override { return {}; }
  float GetGroupGain(uint32_t /*group*/) override { return {}; }
  void SourceManagerEnable(uint32_t /*on*/) override {}
  void SourceManagerSetInteger(uint32_t /*id*/, int32_t /*value*/) override {}
  void SourceManagerSetFloat(uint32_t /*id*/, float /*value*/) override {}
  int32_t SourceManagerGetInteger(uint32_t /*id*/) override { return {}; }
  float SourceManagerGetFloat(uint32_t /*id*/) override { return {}; }
  void Reserved80(uint32_t) override {}
  void Reserved81(uint32_t) override {}
  void SourceManagerSetReferenceObject(Gao* /*object*/) override {}
  void SourceManagerSetReferencePosition(const float /*position*/[3]) override {}
  void SourceManagerAddLingeringSource(Gao* /*object*/, int32_t /*bone*/) override {}
  bool IsInsertActive(uint32_t /*groupMask*/, uint32_t /*value*/) override { return {}; }
  void SetOutputValue(float /*value*/) override {}
};

}  // namespace soundtest
