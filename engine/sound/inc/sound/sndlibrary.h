#pragma once
// The SND_ script library: play an item of a sound kit's bank or a loaded
// sound by key, control the playing instance through its handle, place
// and orient the micros, set group levels, prefetch, switch variables and
// cluster sounds. Each native entry adapts its arguments to the
// "slib::ai" component; the bank functions first find bank 0 of the
// receiving kit through "snk::Interface". Without those components every
// entry does nothing and answers 0.
#include <cstdint>

#include "kernel/math/vector.h"

class Gao;
class Modifier;

namespace slib {
class SoundBank;
class SoundDescriptor;
}  // namespace slib

namespace snd {

// The number of names the library registers.
inline constexpr uint32_t kFunctionCount = 62;

struct FunctionEntry {
  uint32_t mu32_Number;  // the id is number << 16 | the kit kind
  const char* mpsz_Name;
  void* mp_Native;
};
const FunctionEntry* GetFunctions(uint32_t* count);

// Bank 0 of a sound kit; null for anything else.
slib::SoundBank* KitBank(Modifier* kit);
// Item n of the kit's bank; null without a bank or an item there.
slib::SoundDescriptor* KitItem(Modifier* kit, int32_t item);

uint32_t SND_Play(Modifier* kit, int32_t item, Gao* owner, int32_t flags);
int32_t SND_Stop(Modifier* kit, int32_t item, Gao* owner, int32_t ignored);
float SND_FileDurationGet(int32_t key);
uint32_t SND_FileRqPlay(int32_t key);
int32_t SND_IsValidIndex(Modifier* kit, int32_t item);
float SND_BankItemDurationGet(Modifier* kit, int32_t item);
uint32_t SND_InstanceRqPlay(Modifier* kit, int32_t item);
void SND_InstanceStop(uint32_t handle);
int32_t SND_InstanceIsPlaying(uint32_t handle);
int32_t SND_InstanceIsAlive(uint32_t handle);
void SND_InstanceParamSet(uint32_t handle, int32_t index, float value);
float SND_InstanceParamGet(uint32_t handle, int32_t index);
void SND_InstanceOwnerSet(uint32_t handle, Gao* owner, int32_t bindPosition, int32_t bindOrientation);
Gao* SND_InstanceOwnerGet(uint32_t handle);
mth::Vector3 SND_InstancePosGet(uint32_t handle);
void SND_InstancePosSet(uint32_t handle, mth::Vector3 position);
void SND_InstanceSightSet(uint32_t handle, mth::Vector3 sight, mth::Vector3 hint);
void SND_InstanceBankingSet(uint32_t handle, mth::Vector3 banking, mth::Vector3 hint);
void SND_InstanceHorizonSet(uint32_t handle, mth::Vector3 horizon, mth::Vector3 hint);
mth::Vector3 SND_InstanceSightGet(uint32_t handle);
mth::Vector3 SND_InstanceBankingGet(uint32_t handle);
mth::Vector3 SND_InstanceHorizonGet(uint32_t handle);
void SND_InstanceInsertActivate(uint32_t handle, int32_t index, int32_t on);
void SND_InstanceFlagSet(uint32_t handle, int32_t flag, int32_t on);
void SND_BankMerge(Modifier* kit, Modifier* other, int32_t flags);
int32_t SND_InstanceMarkerGet(uint32_t handle, int32_t* name, int32_t* number);
void SND_BankUnmerge(Modifier* kit);
void SND_InstancePause(uint32_t handle);
void SND_InstanceResume(uint32_t handle);
float SND_InstanceSeekTimeGet(uint32_t handle);
void SND_InstanceSeekTimeSet(uint32_t handle, float seconds);
void SND_StopAll();
void SND_InstanceAddSource(uint32_t handle, Gao* object);
void SND_InstanceRemoveSource(uint32_t handle, Gao* object);
int32_t SND_InstanceHasSource(uint32_t handle, Gao* object);
void SND_InstanceAddSourceVec(uint32_t handle, mth::Vector3 position);
void SND_InstanceRemoveSourceVec(uint32_t handle, mth::Vector3 position);
int32_t SND_InstanceHasSourceVec(uint32_t handle, mth::Vector3 position);
void SND_InstanceClearSources(uint32_t handle);
void SND_StopAll_UnderPrio(int32_t priority);
void SND_DestroyAll_UnderPrio(int32_t priority);
void SND_MicroMatrixSet(int32_t micro, Gao* object);
void SND_MicroPosSet(int32_t micro, mth::Vector3 position);
mth::Vector3 SND_MicroPosGet(int32_t micro);
void SND_MicroHorizonSet(int32_t micro, mth::Vector3 horizon, mth::Vector3 hint);
mth::Vector3 SND_MicroHorizonGet(int32_t micro);
void SND_MicroSightSet(int32_t micro, mth::Vector3 sight, mth::Vector3 hint);
mth::Vector3 SND_MicroSightGet(int32_t micro);
void SND_MicroBankingSet(int32_t micro, mth::Vector3 banking, mth::Vector3 hint);
mth::Vector3 SND_MicroBankingGet(int32_t micro);
int32_t SND_PrefetchRequest(int32_t key);
int32_t SND_PrefetchIsDone(int32_t key);
int32_t SND_PrefetchDestroy(int32_t key);
void SND_SwitchSetValue(Modifier* scope, int32_t variable, int32_t value);
int32_t SND_SwitchGetValue(Modifier* scope, int32_t variable);
int32_t SND_i_SwitchVariableIsValid(int32_t variable);
void SND_GroupOffsetSet(int32_t group, float gain);
float SND_GroupOffsetGet(int32_t group);
int32_t SND_ClusteringRegisterElement(uint32_t handle, mth::Vector3 position, int32_t value);
void SND_ClusteringUpdateElement(uint32_t handle, int32_t element, mth::Vector3 position, int32_t value);
void SND_ClusteringUnregisterElement(uint32_t handle, int32_t element);
void SND_ClusteringSetReferenceMicro(int32_t micro);

}  // namespace snd
