#pragma once
// "slib::ai": the component through which scripts and the rest of the game
// drive the sound engine without touching its objects. It plays a bank
// item and hands back a 32-bit instance handle, controls a playing
// instance through that handle, and reaches the micros, the mixing groups,
// banks, the prefetch cache, the switch variables, the cluster sounds, the
// source manager and the active-insert registry. The implementation
// ("slib::ai_Implementation") lives with the sound modifiers and is bound
// by name at boot; null while absent.
//
// An operation on a handle that no longer resolves does nothing and gives
// its fallback: 0 for handles, counts and booleans, 0.0 for floats, -1 for
// the markers, 1 for the status, (0, 1, 0) for an orientation row and
// (0, 0, 0) for the position.
#include <cstdint>

#include "kernel/com/registry.h"

class Gao;

namespace slib {

class SoundBank;
class SoundDescriptor;
class SoundObject;

// Instance parameters: 110 to 125 the sound's own sixteen, 150 to 181 the
// global table shared with the sound kits.
inline constexpr uint32_t kInstanceParamFirst = 110;
inline constexpr uint32_t kGlobalParamFirst = 150;
inline constexpr uint32_t kGlobalParamCount = 32;
float* GetGlobalParams();
// Every global parameter back to 0 (the engine start).
void ResetGlobalParams();

// Orthonormal rows (horizon, sight, banking) from a primary axis and a hint
// that fixes the rotation about it.
void OrientationFromHorizon(const float axis[3], const float hint[3], float out[9]);
void OrientationFromSight(const float axis[3], const float hint[3], float out[9]);
void OrientationFromBanking(const float axis[3], const float hint[3], float out[9]);

class ai : public com::Component {
 public:
  using Callback = void (*)(SoundObject* object, void* userData);

  virtual void SetSelection(uint32_t value) = 0;
  virtual uint32_t ClearSelection(uint32_t value) = 0;
  virtual void StopDescriptorForOwner(SoundDescriptor* descriptor, Gao* owner) = 0;
  virtual void StopAllUnderPriority(int32_t priority) = 0;
  virtual void StopAll() = 0;
  virtual void DestroyAllUnderPriority(int32_t priority) = 0;
  virtual void SetLayoutWord(uint32_t value) = 0;
  virtual void MuteAuxBuses(uint32_t on) = 0;
  virtual void Reserved11(uint32_t) = 0;
  virtual SoundDescriptor* FindLoadedSound(uint32_t key) = 0;
  virtual float GetSoundDuration(SoundDescriptor* descriptor) = 0;
  virtual int32_t GetChoiceSwitchVariable(SoundDescriptor* descriptor) = 0;
  virtual void PrefetchRequest(SoundDescriptor* descriptor) = 0;
  virtual void PrefetchDestroy(SoundDescriptor* descriptor) = 0;
  virtual bool PrefetchIsDone(SoundDescriptor* descriptor) = 0;
  virtual bool SwitchVariableIsValid(uint32_t variable) = 0;
  virtual void SwitchSetValue(Gao* scope, uint32_t variable, uint32_t value) = 0;
  virtual uint8_t SwitchGetValue(Gao* scope, uint32_t variable) = 0;
  virtual int32_t ClusterRegisterElement(uint32_t instance, const float position[3], int32_t value) = 0;
  virtual void ClusterUpdateElement(uint32_t instance, int32_t element, const float position[3], int32_t value) = 0;
  virtual void ClusterUnregisterElement(uint32_t instance, int32_t element) = 0;
  virtual void ClusterSetReferenceMicro(int32_t micro) = 0;
  virtual uint32_t Play(SoundDescriptor* descriptor, uint32_t playFlags, Callback callback, void* userData,
                        Gao* source) = 0;
  virtual void InstanceStop(uint32_t instance) = 0;
  virtual void InstancePause(uint32_t instance) = 0;
  virtual void InstanceResume(uint32_t instance) = 0;
  // 1 idle or dead, 3 playing, 5 paused; 2 and 4 the kind's status bits.
  virtual uint32_t InstanceGetStatus(uint32_t instance) = 0;
  virtual bool InstanceIsLeafPlayer(uint32_t instance) = 0;
  virtual float InstanceGetPlayTime(uint32_t instance, bool absolute) = 0;
  virtual void InstanceSetSeekTime(uint32_t instance, float seconds) = 0;
  virtual void InstanceActivateInsert(uint32_t instance, uint32_t index, bool on) = 0;
  virtual void InstanceSetParam(uint32_t instance, uint32_t index, float value) = 0;
  virtual float InstanceGetParam(uint32_t instance, uint32_t index) = 0;
  virtual void InstanceSetOwner(uint32_t instance, Gao* owner, bool bindPosition, bool bindOrientation,
                                int32_t bone) = 0;
  virtual Gao* InstanceGetOwner(uint32_t instance) = 0;
  virtual void InstanceGetPosition(uint32_t instance, float out[3]) = 0;
  virtual void InstanceSetPosition(uint32_t instance, const float position[3]) = 0;
  virtual void InstanceSetSight(uint32_t instance, const float sight[3], const float hint[3]) = 0;
  virtual void InstanceGetSight(uint32_t instance, float out[3]) = 0;
  virtual void InstanceSetBanking(uint32_t instance, const float banking[3], const float hint[3]) = 0;
  virtual void InstanceGetBanking(uint32_t instance, float out[3]) = 0;
  virtual void InstanceSetHorizon(uint32_t instance, const float horizon[3], const float hint[3]) = 0;
  virtual void InstanceGetHorizon(uint32_t instance, float out[3]) = 0;
  virtual void InstanceEnableMarkers(uint32_t instance, bool on) = 0;
  virtual int32_t InstanceGetMarkers(uint32_t instance, int32_t* name, int32_t* number) = 0;
  virtual SoundObject* InstanceTag(uint32_t instance) = 0;
  virtual int32_t InstanceGetMarkersByName(uint32_t instance, char name[4], int32_t* number) = 0;
  virtual void InstanceAddSourcePosition(uint32_t instance, const float position[3]) = 0;
  virtual void InstanceAddSourceObject(uint32_t instance, Gao* object) = 0;
  virtual void InstanceRemoveSourcePosition(uint32_t instance, const float position[3]) = 0;
  virtual void InstanceRemoveSourceObject(uint32_t instance, Gao* object) = 0;
  virtual bool InstanceHasSourcePosition(uint32_t instance, const float position[3]) = 0;
  virtual bool InstanceHasSourceObject(uint32_t instance, Gao* object) = 0;
  virtual void InstanceClearSources(uint32_t instance) = 0;
  virtual float InstanceGetDuration(uint32_t instance) = 0;
  virtual uint32_t GetBankCount(const SoundBank* bank) = 0;
  virtual SoundDescriptor* GetBankItem(const SoundBank* bank, uint32_t index) = 0;
  virtual void BankMerge(SoundBank* bank, SoundBank* other, uint32_t scriptFlags) = 0;
  virtual void BankUnmerge(SoundBank* bank) = 0;
  virtual void MicroSetHorizon(uint32_t micro, const float horizon[3], const float hint[3]) = 0;
  virtual void MicroGetHorizon(uint32_t micro, float out[3]) = 0;
  virtual void MicroSetSight(uint32_t micro, const float sight[3], const float hint[3]) = 0;
  virtual void MicroGetSight(uint32_t micro, float out[3]) = 0;
  virtual void MicroSetBanking(uint32_t micro, const float banking[3], const float hint[3]) = 0;
  virtual void MicroGetBanking(uint32_t micro, float out[3]) = 0;
  virtual void MicroSetPosition(uint32_t micro, const float position[3]) = 0;
  // The output is left as the caller filled it without a mixer or for a
  // micro above 15.
  virtual void MicroGetPosition(uint32_t micro, float out[3]) = 0;
  virtual void MicroAttachObject(uint32_t micro, Gao* object) = 0;
  virtual void SetGroupLevel(uint32_t group, int32_t millibels) = 0;
  virtual void SetGroupGain(uint32_t group, float gain) = 0;
  virtual int32_t GetGroupLevel(uint32_t group) = 0;
  virtual float GetGroupGain(uint32_t group) = 0;
  virtual void SourceManagerEnable(uint32_t on) = 0;
  virtual void SourceManagerSetInteger(uint32_t id, int32_t value) = 0;
  virtual void SourceManagerSetFloat(uint32_t id, float value) = 0;
  virtual int32_t SourceManagerGetInteger(uint32_t id) = 0;
  virtual float SourceManagerGetFloat(uint32_t id) = 0;
  virtual void Reserved80(uint32_t) = 0;
  virtual void Reserved81(uint32_t) = 0;
  virtual void SourceManagerSetReferenceObject(Gao* object) = 0;
  virtual void SourceManagerSetReferencePosition(const float position[3]) = 0;
  virtual void SourceManagerAddLingeringSource(Gao* object, int32_t bone) = 0;
  virtual bool IsInsertActive(uint32_t groupMask, uint32_t value) = 0;
  virtual void SetOutputValue(float value) = 0;
};
extern com::InterfacePointer<ai> g_pAi;

}  // namespace slib
