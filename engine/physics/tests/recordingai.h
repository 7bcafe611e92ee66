#pragma once
// A sound component for tests: it remembers what the physics integration
// asks it to play, stop and set, and reports every sound it has started as
// playing until it is stopped or the test finishes it. Everything else
// answers its fallback.
#include <cstdint>
#include <map>
#include <vector>

#include "slib/ai.h"

namespace physics_int_test {

class RecordingAi final : public slib::ai {
 public:
  struct PlayCall {
    uint32_t flags;
    uint32_t key;
    Gao* source;
  };
  std::vector<PlayCall> plays;
  std::vector<uint32_t> stops;
  std::map<uint32_t, uint32_t> status;  // handle -> 1 free, 2 playing
  std::map<uint32_t, float> speedParam;
  std::vector<uint32_t> switchValues;
  uint32_t nextHandle = 100;

  uint32_t GetKind() const override { return 15; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }

  // A sound key is its own descriptor address stand-in.
  slib::SoundDescriptor* FindLoadedSound(uint32_t key) override {
    return key ? reinterpret_cast<slib::SoundDescriptor*>(static_cast<uintptr_t>(key) << 4) : nullptr;
  }
  int32_t GetChoiceSwitchVariable(slib::SoundDescriptor* /*descriptor*/) override { return 3; }
  bool SwitchVariableIsValid(uint32_t variable) override { return variable == 3; }
  void SwitchSetValue(Gao* /*scope*/, uint32_t /*variable*/, uint32_t value) override { switchValues.push_back(value); }
  uint32_t Play(slib::SoundDescriptor* descriptor, uint32_t playFlags, Callback /*callback*/, void* /*userData*/,
                Gao* source) override {
    plays.push_back({playFlags, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(descriptor) >> 4), source});
    status[nextHandle] = 2;
    return nextHandle++;
  }
  void InstanceStop(uint32_t instance) override {
    stops.push_back(instance);
    status[instance] = 1;
  }
  uint32_t InstanceGetStatus(uint32_t instance) override {
    auto it = status.find(instance);
    return it == status.end() ? 1 : it->second;
  }
  void InstanceSetParam(uint32_t instance, uint32_t index, float value) override {
    if (index == 125) speedParam[instance] = value;
  }
  void InstanceSetOwner(uint32_t /*instance*/, Gao* /*owner*/, bool /*bindPosition*/, bool /*bindOrientation*/,
                        int32_t /*bone*/) override {}
  void SetSelection(uint32_t /*value*/) override {}
  uint32_t ClearSelection(uint32_t /*value*/) override { return 0; }
  void StopDescriptorForOwner(slib::SoundDescriptor* /*descriptor*/, Gao* /*owner*/) override {}
  void StopAllUnderPriority(int32_t /*priority*/) override {}
  void StopAll() override {}
  void DestroyAllUnderPriority(int32_t /*priority*/) override {}
  void SetLayoutWord(uint32_t /*value*/) override {}
  void MuteAuxBuses(uint32_t /*on*/) override {}
  void Reserved11(uint32_t) override {}
  float GetSoundDuration(slib::SoundDescriptor* /*descriptor*/) override { return 0.0f; }
  void PrefetchRequest(slib::SoundDescriptor* /*descriptor*/) override {}
  void PrefetchDestroy(slib::SoundDescriptor* /*descriptor*/) override {}
  bool PrefetchIsDone(slib::SoundDescriptor* /*descriptor*/) override { return false; }
  uint8_t SwitchGetValue(Gao* /*scope*/, uint32_t /*variable*/) override { return 0; }
  int32_t ClusterRegisterElement(uint32_t /*instance*/, const float /*position*/[3], int32_t /*value*/) override { return 0; }
  void ClusterUpdateElement(uint32_t /*instance*/, int32_t /*element*/, const float /*position*/[3], int32_t /*value*/) override {}
  void ClusterUnregisterElement(uint32_t /*instance*/, int32_t /*element*/) override {}
  void ClusterSetReferenceMicro(int32_t /*micro*/) override {}
  void InstancePause(uint32_t /*instance*/) override {}
  void InstanceResume(uint32_t /*instance*/) override {}
  bool InstanceIsLeafPlayer(uint32_t /*instance*/) override { return false; }
  // Every instance's play position (the video clocks' tests move it).
  float playTime = 0.0f;
  float InstanceGetPlayTime(uint32_t /*instance*/, bool /*absolute*/) override { return playTime; }
  void InstanceSetSeekTime(uint32_t /*instance*/, float /*seconds*/) override {}
  void InstanceActivateInsert(uint32_t /*instance*/, uint32_t /*index*/, bool /*on*/) override {}
  float InstanceGetParam(uint32_t /*instance*/, uint32_t /*index*/) override { return 0.0f; }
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
  int32_t InstanceGetMarkers(uint32_t /*instance*/, int32_t* /*name*/, int32_t* /*number*/) override { return 0; }
  slib::SoundObject* InstanceTag(uint32_t /*instance*/) override { return nullptr; }
  int32_t InstanceGetMarkersByName(uint32_t /*instance*/, char /*name*/[4], int32_t* /*number*/) override { return 0; }
  void InstanceAddSourcePosition(uint32_t /*instance*/, const float /*position*/[3]) override {}
  void InstanceAddSourceObject(uint32_t /*instance*/, Gao* /*object*/) override {}
  void InstanceRemoveSourcePosition(uint32_t /*instance*/, const float /*position*/[3]) override {}
  void InstanceRemoveSourceObject(uint32_t /*instance*/, Gao* /*object*/) override {}
  bool InstanceHasSourcePosition(uint32_t /*instance*/, const float /*position*/[3]) override { return false; }
  bool InstanceHasSourceObject(uint32_t /*instance*/, Gao* /*object*/) override { return false; }
  void InstanceClearSources(uint32_t /*instance*/) override {}
  float InstanceGetDuration(uint32_t /*instance*/) override { return 0.0f; }
  uint32_t GetBankCount(const slib::SoundBank* /*bank*/) override { return 0; }
  slib::SoundDescriptor* GetBankItem(const slib::SoundBank* /*bank*/, uint32_t /*index*/) override { return nullptr; }
  void BankMerge(slib::SoundBank* /*bank*/, slib::SoundBank* /*other*/, uint32_t /*scriptFlags*/) override {}
  void BankUnmerge(slib::SoundBank* /*bank*/) override {}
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
  int32_t GetGroupLevel(uint32_t /*group*/) override { return 0; }
  float GetGroupGain(uint32_t /*group*/) override { return 0.0f; }
  void SourceManagerEnable(uint32_t /*on*/) override {}
  void SourceManagerSetInteger(uint32_t /*id*/, int32_t /*value*/) override {}
  void SourceManagerSetFloat(uint32_t /*id*/, float /*value*/) override {}
  int32_t SourceManagerGetInteger(uint32_t /*id*/) override { return 0; }
  float SourceManagerGetFloat(uint32_t /*id*/) override { return 0.0f; }
  void Reserved80(uint32_t) override {}
  void Reserved81(uint32_t) override {}
  void SourceManagerSetReferenceObject(Gao* /*object*/) override {}
  void SourceManagerSetReferencePosition(const float /*position*/[3]) override {}
  void SourceManagerAddLingeringSource(Gao* /*object*/, int32_t /*bone*/) override {}
  bool IsInsertActive(uint32_t /*groupMask*/, uint32_t /*value*/) override { return false; }
  void SetOutputValue(float /*value*/) override {}
};

}  // namespace physics_int_test
