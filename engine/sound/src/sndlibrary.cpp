/*
 * Implements the script language's SND functions on top of the slib::ai interface, along with the
 * table that makes them known to the interpreter. Kit functions resolve a modifier to its bank and
 * then to a descriptor; playing that yields a handle, which the instance functions take.
 * SND_RegisterLibrary walks the table and registers each native together with its wrapper, which
 * pops the script arguments and pushes the result. Without the ai interface the functions return a
 * neutral value or do nothing.
 */
#include "sound/sndlibrary.h"


#include "kernel/facades/soundfacades.h"
#include "script/functionregistry.h"
#include "script/scriptword.h"
#include "scriptlib/calltarget.h"
#include "slib/ai.h"
#include "slib/handles.h"
#include "slib/soundbank.h"
#include "sound/soundkitmodifier.h"
#include "scriptwrappers.h"
#include "world/modifier.h"

namespace snd {

namespace {

// Looked up on each use and not cached, so callers must test it for null every time.
slib::ai* Ai() { return slib::g_pAi.Get(); }

// Hands a vector to the interface as three floats, which relies on x, y and z lying next to each
// other. The pointer is good only as long as the vector lives; the callers here pass their own
// parameters, which last through the call.
const float* SndV(const mth::Vector3& v) { return &v.x; }

// Shared by the vector getters. The start value is a copy that the getter writes over, so whatever
// the getter leaves alone, or the whole value when there is no interface, comes back as the
// caller's default.
mth::Vector3 SndVector(void (slib::ai::*get)(uint32_t, float*), uint32_t subject, mth::Vector3 start) {
  if (slib::ai* ai = Ai()) (ai->*get)(subject, &start.x);
  return start;
}

// Script keys are signed, but the lookup takes the same bits as unsigned: -1 is searched as
// 4294967295. Null means that no loaded sound was found under the key.
slib::SoundDescriptor* SndLoaded(int32_t key) {
  slib::ai* ai = Ai();
  return ai ? ai->FindLoadedSound(static_cast<uint32_t>(key)) : nullptr;
}

// The world object that a kit's sounds play from.
Gao* SndSource(Modifier* kit) { return kit ? kit->GetOwnerGao() : nullptr; }

}  // namespace

// Scripts name only a kit and an item, so the bank used is the one at index 0.
slib::SoundBank* KitBank(Modifier* kit) {
  snk::Interface* kits = snk::g_pInterface.Get();
  if (!kit || !kits) return nullptr;
  slib::SoundBank* bank = nullptr;
  kits->GetBank(&bank, kit, 0);
  return bank;
}

// A negative item is refused before the cast, since -1 would otherwise become index 4294967295.
// Null stands for a missing interface, kit, bank or item alike, and the callers test just for
// that.
slib::SoundDescriptor* KitItem(Modifier* kit, int32_t item) {
  slib::ai* ai = Ai();
  slib::SoundBank* bank = KitBank(kit);
  return ai && bank && item >= 0 ? ai->GetBankItem(bank, static_cast<uint32_t>(item)) : nullptr;
}

// Plays an item from the kit's own object, then ties it to the given owner if there is one.
// Returns the handle for the instance functions, or 0 when nothing was played.
uint32_t SND_Play(Modifier* kit, int32_t item, Gao* owner, int32_t flags) {
  slib::ai* ai = Ai();
  slib::SoundDescriptor* descriptor = KitItem(kit, item);
  if (!ai || !descriptor) return 0;
  // Bit 1 keeps the sound (and its handle) once it has finished.
  const uint32_t play = 2 + ((flags & 0x2) ? 0 : 1);
  // Flags of 0 give a play value of 3 and flags of 2 give 2; the other script bits have no effect
  // here.
  const uint32_t handle = ai->Play(descriptor, play, nullptr, nullptr, SndSource(kit));
  // Binding needs a handle, so it can only follow the play. With no owner the sound stays with the
  // kit's object.
  if (handle && owner) ai->InstanceSetOwner(handle, owner, true, true, 255);
  return handle;
}

// Stops by descriptor and owner, so it needs no handle. The last argument is unused but has to
// stay in the signature, because the wrapper pops one script value per parameter. The result is 0
// whether or not anything was stopped.
int32_t SND_Stop(Modifier* kit, int32_t item, Gao* owner, int32_t) {
  slib::SoundDescriptor* descriptor = KitItem(kit, item);
  if (slib::ai* ai = Ai(); ai && descriptor) ai->StopDescriptorForOwner(descriptor, owner);
  return 0;
}

// A duration of 0 also means that the key names no loaded sound.
float SND_FileDurationGet(int32_t key) {
  slib::ai* ai = Ai();
  slib::SoundDescriptor* descriptor = SndLoaded(key);
  return ai && descriptor ? ai->GetSoundDuration(descriptor) : 0.0f;
}

// Plays with the value 3, the one SND_Play uses for flags of 0, and with no source object, as
// there is no kit to take it from.
uint32_t SND_FileRqPlay(int32_t key) {
  slib::ai* ai = Ai();
  slib::SoundDescriptor* descriptor = SndLoaded(key);
  return ai && descriptor ? ai->Play(descriptor, 3, nullptr, nullptr, nullptr) : 0;
}

// Valid means that the item can be resolved right now, so the answer is also 0 while the interface
// is missing.
int32_t SND_IsValidIndex(Modifier* kit, int32_t item) { return KitItem(kit, item) ? 1 : 0; }

float SND_BankItemDurationGet(Modifier* kit, int32_t item) {
  slib::ai* ai = Ai();
  slib::SoundDescriptor* descriptor = KitItem(kit, item);
  return ai && descriptor ? ai->GetSoundDuration(descriptor) : 0.0f;
}

// Has the effect of SND_Play with flags of 0 and no owner.
uint32_t SND_InstanceRqPlay(Modifier* kit, int32_t item) {
  slib::ai* ai = Ai();
  slib::SoundDescriptor* descriptor = KitItem(kit, item);
  return ai && descriptor ? ai->Play(descriptor, 3, nullptr, nullptr, SndSource(kit)) : 0;
}

void SND_InstanceStop(uint32_t handle) {
  if (slib::ai* ai = Ai()) ai->InstanceStop(handle);
}

int32_t SND_InstanceIsPlaying(uint32_t handle) {
  slib::ai* ai = Ai();
  // Translates the interface's status into the script's own codes: 3 becomes 1, 4 becomes 3, 5
  // stays 5 and 2 becomes 8. Anything else becomes 0, including the 1 put in when there is no
  // interface. Scripts rely on these numbers, so a change of status values has to be absorbed
  // here.
  switch (ai ? ai->InstanceGetStatus(handle) : 1) {
    case 3: return 1;
    case 4: return 3;
    case 5: return 5;
    case 2: return 8;
    default: return 0;
  }
}

// Alive means the handle still names a sound: the status alone answers 1
// for a dead handle too.
int32_t SND_InstanceIsAlive(uint32_t handle) {
  return Ai() && slib::FindByHandle(handle) && Ai()->InstanceGetStatus(handle) != 0 ? 1 : 0;
}

void SND_InstanceParamSet(uint32_t handle, int32_t index, float value) {
  if (slib::ai* ai = Ai()) ai->InstanceSetParam(handle, static_cast<uint32_t>(index), value);
}

float SND_InstanceParamGet(uint32_t handle, int32_t index) {
  slib::ai* ai = Ai();
  return ai ? ai->InstanceGetParam(handle, static_cast<uint32_t>(index)) : 0.0f;
}

// Script integers serve as booleans: any value other than 0 switches the binding on.
void SND_InstanceOwnerSet(uint32_t handle, Gao* owner, int32_t bindPosition, int32_t bindOrientation) {
  if (slib::ai* ai = Ai()) ai->InstanceSetOwner(handle, owner, bindPosition != 0, bindOrientation != 0, 255);
}

Gao* SND_InstanceOwnerGet(uint32_t handle) {
  slib::ai* ai = Ai();
  return ai ? ai->InstanceGetOwner(handle) : nullptr;
}

// The empty start value makes (0, 0, 0) the answer when no position can be read.
mth::Vector3 SND_InstancePosGet(uint32_t handle) {
  return SndVector(&slib::ai::InstanceGetPosition, handle, {});
}

void SND_InstancePosSet(uint32_t handle, mth::Vector3 position) {
  if (slib::ai* ai = Ai()) ai->InstanceSetPosition(handle, SndV(position));
}

void SND_InstanceSightSet(uint32_t handle, mth::Vector3 sight, mth::Vector3 hint) {
  if (slib::ai* ai = Ai()) ai->InstanceSetSight(handle, SndV(sight), SndV(hint));
}

void SND_InstanceBankingSet(uint32_t handle, mth::Vector3 banking, mth::Vector3 hint) {
  if (slib::ai* ai = Ai()) ai->InstanceSetBanking(handle, SndV(banking), SndV(hint));
}

void SND_InstanceHorizonSet(uint32_t handle, mth::Vector3 horizon, mth::Vector3 hint) {
  if (slib::ai* ai = Ai()) ai->InstanceSetHorizon(handle, SndV(horizon), SndV(hint));
}

mth::Vector3 SND_InstanceSightGet(uint32_t handle) {
  return SndVector(&slib::ai::InstanceGetSight, handle, {0, 1, 0});
}
mth::Vector3 SND_InstanceBankingGet(uint32_t handle) {
  return SndVector(&slib::ai::InstanceGetBanking, handle, {0, 1, 0});
}
mth::Vector3 SND_InstanceHorizonGet(uint32_t handle) {
  return SndVector(&slib::ai::InstanceGetHorizon, handle, {0, 1, 0});
}

void SND_InstanceInsertActivate(uint32_t handle, int32_t index, int32_t on) {
  if (slib::ai* ai = Ai()) ai->InstanceActivateInsert(handle, static_cast<uint32_t>(index), on != 0);
}

// Only the last argument counts: it switches the markers of the instance on or off. The middle one
// is unused and kept for the script's argument count.
void SND_InstanceFlagSet(uint32_t handle, int32_t, int32_t on) {
  if (slib::ai* ai = Ai()) ai->InstanceEnableMarkers(handle, on != 0);
}

// Works on bank 0 of both kits and does nothing unless both resolve. The script flags are repacked
// for the interface: 1 stays 1, 4 becomes 2 and 5 becomes 3, while script bit 1 is dropped.
void SND_BankMerge(Modifier* kit, Modifier* other, int32_t flags) {
  slib::ai* ai = Ai();
  slib::SoundBank* bank = KitBank(kit);
  slib::SoundBank* theirs = KitBank(other);
  if (!ai || !bank || !theirs) return;
  // Script bit 0 overrides, bit 2 makes the merge persistent.
  ai->BankMerge(bank, theirs, (flags & 0x1) | ((flags & 0x4) ? 0x2 : 0));
}

// Name and number are written through the script's own variables. Returns -1 if either pointer or
// the interface is missing, otherwise the interface's result.
int32_t SND_InstanceMarkerGet(uint32_t handle, int32_t* name, int32_t* number) {
  slib::ai* ai = Ai();
  return ai && name && number ? ai->InstanceGetMarkers(handle, name, number) : -1;
}

void SND_BankUnmerge(Modifier* kit) {
  if (slib::ai* ai = Ai()) ai->BankUnmerge(KitBank(kit));
}

void SND_InstancePause(uint32_t handle) {
  if (slib::ai* ai = Ai()) ai->InstancePause(handle);
}

void SND_InstanceResume(uint32_t handle) {
  if (slib::ai* ai = Ai()) ai->InstanceResume(handle);
}

float SND_InstanceSeekTimeGet(uint32_t handle) {
  slib::ai* ai = Ai();
  return ai ? ai->InstanceGetPlayTime(handle, true) : 0.0f;
}

void SND_InstanceSeekTimeSet(uint32_t handle, float seconds) {
  if (slib::ai* ai = Ai()) ai->InstanceSetSeekTime(handle, seconds);
}

void SND_StopAll() {
  if (slib::ai* ai = Ai()) ai->StopAll();
}

void SND_InstanceAddSource(uint32_t handle, Gao* object) {
  if (slib::ai* ai = Ai()) ai->InstanceAddSourceObject(handle, object);
}

void SND_InstanceRemoveSource(uint32_t handle, Gao* object) {
  if (slib::ai* ai = Ai()) ai->InstanceRemoveSourceObject(handle, object);
}

// The negative answer is -1 and not 0, so the result has to be compared with 1 and not merely
// tested for nonzero. A missing interface also gives -1.
int32_t SND_InstanceHasSource(uint32_t handle, Gao* object) {
  slib::ai* ai = Ai();
  return ai && ai->InstanceHasSourceObject(handle, object) ? 1 : -1;
}

void SND_InstanceAddSourceVec(uint32_t handle, mth::Vector3 position) {
  if (slib::ai* ai = Ai()) ai->InstanceAddSourcePosition(handle, SndV(position));
}

void SND_InstanceRemoveSourceVec(uint32_t handle, mth::Vector3 position) {
  if (slib::ai* ai = Ai()) ai->InstanceRemoveSourcePosition(handle, SndV(position));
}

// Answers 1 or -1, like SND_InstanceHasSource.
int32_t SND_InstanceHasSourceVec(uint32_t handle, mth::Vector3 position) {
  slib::ai* ai = Ai();
  return ai && ai->InstanceHasSourcePosition(handle, SndV(position)) ? 1 : -1;
}

void SND_InstanceClearSources(uint32_t handle) {
  if (slib::ai* ai = Ai()) ai->InstanceClearSources(handle);
}

void SND_StopAll_UnderPrio(int32_t priority) {
  if (slib::ai* ai = Ai()) ai->StopAllUnderPriority(priority);
}

void SND_DestroyAll_UnderPrio(int32_t priority) {
  if (slib::ai* ai = Ai()) ai->DestroyAllUnderPriority(priority);
}

// A null object is stopped here and leaves the micro as it was.
void SND_MicroMatrixSet(int32_t micro, Gao* object) {
  if (slib::ai* ai = Ai(); ai && object) ai->MicroAttachObject(static_cast<uint32_t>(micro), object);
}

void SND_MicroPosSet(int32_t micro, mth::Vector3 position) {
  if (slib::ai* ai = Ai()) ai->MicroSetPosition(static_cast<uint32_t>(micro), SndV(position));
}

// Without a mixer or for a micro above 15 the interface leaves the vector
// as it was given: it starts at (0, 0, 0).
mth::Vector3 SND_MicroPosGet(int32_t micro) {
  return SndVector(&slib::ai::MicroGetPosition, static_cast<uint32_t>(micro), {});
}

void SND_MicroHorizonSet(int32_t micro, mth::Vector3 horizon, mth::Vector3 hint) {
  if (slib::ai* ai = Ai()) ai->MicroSetHorizon(static_cast<uint32_t>(micro), SndV(horizon), SndV(hint));
}
// The defaults of the three micro getters are the x axis for horizon, y for sight and z for
// banking, which together form a right-angled frame.
mth::Vector3 SND_MicroHorizonGet(int32_t micro) {
  return SndVector(&slib::ai::MicroGetHorizon, static_cast<uint32_t>(micro), {1, 0, 0});
}
void SND_MicroSightSet(int32_t micro, mth::Vector3 sight, mth::Vector3 hint) {
  if (slib::ai* ai = Ai()) ai->MicroSetSight(static_cast<uint32_t>(micro), SndV(sight), SndV(hint));
}
mth::Vector3 SND_MicroSightGet(int32_t micro) {
  return SndVector(&slib::ai::MicroGetSight, static_cast<uint32_t>(micro), {0, 1, 0});
}
void SND_MicroBankingSet(int32_t micro, mth::Vector3 banking, mth::Vector3 hint) {
  if (slib::ai* ai = Ai()) ai->MicroSetBanking(static_cast<uint32_t>(micro), SndV(banking), SndV(hint));
}
mth::Vector3 SND_MicroBankingGet(int32_t micro) {
  return SndVector(&slib::ai::MicroGetBanking, static_cast<uint32_t>(micro), {0, 0, 1});
}

// The result is 0 in every case and tells nothing about success; SND_PrefetchIsDone answers that
// for the same key.
int32_t SND_PrefetchRequest(int32_t key) {
  if (slib::ai* ai = Ai()) ai->PrefetchRequest(SndLoaded(key));
  return 0;
}

// The key is looked up again on each call, so a script keeps nothing but the key between request,
// poll and destroy. A missing interface reads as not done.
int32_t SND_PrefetchIsDone(int32_t key) {
  slib::ai* ai = Ai();
  return ai && ai->PrefetchIsDone(SndLoaded(key)) ? 1 : 0;
}

int32_t SND_PrefetchDestroy(int32_t key) {
  if (slib::ai* ai = Ai()) ai->PrefetchDestroy(SndLoaded(key));
  return 0;
}

// The scope of a per-owner variable is the world object the scope
// modifier belongs to (sounds compare their owner object with it).
void SND_SwitchSetValue(Modifier* scope, int32_t variable, int32_t value) {
  if (slib::ai* ai = Ai())
    ai->SwitchSetValue(scope ? scope->GetOwnerGao() : nullptr, static_cast<uint32_t>(variable),
                       static_cast<uint32_t>(value));
}

// The scope is reduced to its owner object exactly as in SND_SwitchSetValue, so a value must be
// read through a modifier of the same object it was set on. A null scope goes on as a null object.
int32_t SND_SwitchGetValue(Modifier* scope, int32_t variable) {
  slib::ai* ai = Ai();
  return ai ? ai->SwitchGetValue(scope ? scope->GetOwnerGao() : nullptr, static_cast<uint32_t>(variable)) : 0;
}

int32_t SND_i_SwitchVariableIsValid(int32_t variable) {
  slib::ai* ai = Ai();
  return ai && ai->SwitchVariableIsValid(static_cast<uint32_t>(variable)) ? 1 : 0;
}

void SND_GroupOffsetSet(int32_t group, float gain) {
  if (slib::ai* ai = Ai()) ai->SetGroupGain(static_cast<uint32_t>(group), gain);
}

float SND_GroupOffsetGet(int32_t group) {
  slib::ai* ai = Ai();
  return ai ? ai->GetGroupGain(static_cast<uint32_t>(group)) : 0.0f;
}

// Returns the interface's own result, or 0 without it. The update and unregister calls take an
// element number next to the handle.
int32_t SND_ClusteringRegisterElement(uint32_t handle, mth::Vector3 position, int32_t value) {
  slib::ai* ai = Ai();
  return ai ? ai->ClusterRegisterElement(handle, SndV(position), value) : 0;
}

void SND_ClusteringUpdateElement(uint32_t handle, int32_t element, mth::Vector3 position, int32_t value) {
  if (slib::ai* ai = Ai()) ai->ClusterUpdateElement(handle, element, SndV(position), value);
}

void SND_ClusteringUnregisterElement(uint32_t handle, int32_t element) {
  if (slib::ai* ai = Ai()) ai->ClusterUnregisterElement(handle, element);
}

void SND_ClusteringSetReferenceMicro(int32_t micro) {
  if (slib::ai* ai = Ai()) ai->ClusterSetReferenceMicro(micro);
}

// ---- the interpreter's wrappers ----

namespace {

// Keeps the wrapper beside the entry and not inside it, because GetFunctions hands out the entries
// alone.
struct SndTableEntry {
  FunctionEntry entry;
  AIHandler wrapper;
};

// The native is a template argument, so each one gets a wrapper Run of its own with its parameter
// types built in. Receiver is set for natives whose first parameter is the script's current
// instance. The switch functions also begin with a modifier but leave it unset, so their scope is
// popped from the stack.
template <auto F, bool Receiver = false>
SndTableEntry Snd(uint32_t number, const char* name) {
  return {{number, name, reinterpret_cast<void*>(F)}, &soundscript::Wrapper<F, Receiver>::Run};
}

// The numbers have gaps and are not array positions: SND_FileDurationGet is number 5 but sits at
// index 2. They form part of the key each function is registered under, so an existing number must
// not be reused or shifted. A wrong receiver setting would make the wrapper take the arguments
// from the wrong places.
const SndTableEntry kSndTable[] = {
    Snd<SND_Play, true>(1, "SND_Play"),
    Snd<SND_Stop, true>(2, "SND_Stop"),
    Snd<SND_FileDurationGet>(5, "SND_FileDurationGet"),
    Snd<SND_FileRqPlay>(6, "SND_FileRqPlay"),
    Snd<SND_IsValidIndex, true>(9, "SND_IsValidIndex"),
    Snd<SND_BankItemDurationGet, true>(10, "SND_BankItemDurationGet"),
    Snd<SND_InstanceRqPlay, true>(61, "SND_InstanceRqPlay"),
    Snd<SND_InstanceStop>(62, "SND_InstanceStop"),
    Snd<SND_InstanceIsPlaying>(63, "SND_InstanceIsPlaying"),
    Snd<SND_InstanceIsAlive>(64, "SND_InstanceIsAlive"),
    Snd<SND_InstanceParamSet>(65, "SND_InstanceParamSet"),
    Snd<SND_InstanceParamGet>(66, "SND_InstanceParamGet"),
    Snd<SND_InstanceOwnerSet>(67, "SND_InstanceOwnerSet"),
    Snd<SND_InstanceOwnerGet>(68, "SND_InstanceOwnerGet"),
    Snd<SND_InstancePosGet>(69, "SND_InstancePosGet"),
    Snd<SND_InstancePosSet>(70, "SND_InstancePosSet"),
    Snd<SND_InstanceSightSet>(71, "SND_InstanceSightSet"),
    Snd<SND_InstanceBankingSet>(72, "SND_InstanceBankingSet"),
    Snd<SND_InstanceHorizonSet>(73, "SND_InstanceHorizonSet"),
    Snd<SND_InstanceSightGet>(74, "SND_InstanceSightGet"),
    Snd<SND_InstanceBankingGet>(75, "SND_InstanceBankingGet"),
    Snd<SND_InstanceHorizonGet>(76, "SND_InstanceHorizonGet"),
    Snd<SND_InstanceInsertActivate>(77, "SND_InstanceInsertActivate"),
    Snd<SND_InstanceFlagSet>(78, "SND_InstanceFlagSet"),
    Snd<SND_BankMerge, true>(79, "SND_BankMerge"),
    Snd<SND_InstanceMarkerGet>(80, "SND_InstanceMarkerGet"),
    Snd<SND_BankUnmerge, true>(85, "SND_BankUnmerge"),
    Snd<SND_InstancePause>(86, "SND_InstancePause"),
    Snd<SND_InstanceResume>(87, "SND_InstanceResume"),
    Snd<SND_InstanceSeekTimeGet>(88, "SND_InstanceSeekTimeGet"),
    Snd<SND_InstanceSeekTimeSet>(89, "SND_InstanceSeekTimeSet"),
    Snd<SND_StopAll>(90, "SND_StopAll"),
    Snd<SND_InstanceAddSource>(91, "SND_InstanceAddSource"),
    Snd<SND_InstanceRemoveSource>(92, "SND_InstanceRemoveSource"),
    Snd<SND_InstanceHasSource>(93, "SND_InstanceHasSource"),
    Snd<SND_InstanceAddSourceVec>(94, "SND_InstanceAddSourceVec"),
    Snd<SND_InstanceRemoveSourceVec>(95, "SND_InstanceRemoveSourceVec"),
    Snd<SND_InstanceHasSourceVec>(96, "SND_InstanceHasSourceVec"),
    Snd<SND_InstanceClearSources>(97, "SND_InstanceClearSources"),
    Snd<SND_StopAll_UnderPrio>(98, "SND_StopAll_UnderPrio"),
    Snd<SND_DestroyAll_UnderPrio>(99, "SND_DestroyAll_UnderPrio"),
    Snd<SND_MicroMatrixSet>(100, "SND_MicroMatrixSet"),
    Snd<SND_MicroPosSet>(101, "SND_MicroPosSet"),
    Snd<SND_MicroPosGet>(102, "SND_MicroPosGet"),
    Snd<SND_MicroHorizonSet>(103, "SND_MicroHorizonSet"),
    Snd<SND_MicroHorizonGet>(104, "SND_MicroHorizonGet"),
    Snd<SND_MicroSightSet>(105, "SND_MicroSightSet"),
    Snd<SND_MicroSightGet>(106, "SND_MicroSightGet"),
    Snd<SND_MicroBankingSet>(107, "SND_MicroBankingSet"),
    Snd<SND_MicroBankingGet>(108, "SND_MicroBankingGet"),
    Snd<SND_PrefetchRequest>(150, "SND_PrefetchRequest"),
    Snd<SND_PrefetchIsDone>(151, "SND_PrefetchIsDone"),
    Snd<SND_PrefetchDestroy>(152, "SND_PrefetchDestroy"),
    Snd<SND_SwitchSetValue>(160, "SND_SwitchSetValue"),
    Snd<SND_SwitchGetValue>(161, "SND_SwitchGetValue"),
    Snd<SND_i_SwitchVariableIsValid>(162, "SND_i_SwitchVariableIsValid"),
    Snd<SND_GroupOffsetSet>(180, "SND_GroupOffsetSet"),
    Snd<SND_GroupOffsetGet>(181, "SND_GroupOffsetGet"),
    Snd<SND_ClusteringRegisterElement>(191, "SND_ClusteringRegisterElement"),
    Snd<SND_ClusteringUpdateElement>(192, "SND_ClusteringUpdateElement"),
    Snd<SND_ClusteringUnregisterElement>(193, "SND_ClusteringUnregisterElement"),
    Snd<SND_ClusteringSetReferenceMicro>(194, "SND_ClusteringSetReferenceMicro"),
};
// Adding or removing a row stops the build until kFunctionCount follows, which matters because the
// copy below is sized and looped by that constant.
static_assert(sizeof(kSndTable) / sizeof(kSndTable[0]) == kFunctionCount);

// The entries without their wrappers, empty until GetFunctions first fills them.
FunctionEntry g_SndEntries[kFunctionCount];

}  // namespace

// Copies the entries on each call, always with the same content. The returned array is static, so
// the caller must not free it, and the count may be null if it is not wanted.
const FunctionEntry* GetFunctions(uint32_t* count) {
  for (uint32_t k = 0; k < kFunctionCount; ++k) g_SndEntries[k] = kSndTable[k].entry;
  if (count) *count = kFunctionCount;
  return g_SndEntries;
}

}  // namespace snd

// Registers each row under number << 16 | owner: number 62 with owner 1 gives 4063233. The owner
// therefore has to fit in the low 16 bits to stay clear of the number. Call it after static
// initialization, when the table is sure to be filled.
void SND_RegisterLibrary(uint32_t owner) {
  for (const auto& row : snd::kSndTable)
    soundscript::Register(row.entry.mu32_Number, row.entry.mpsz_Name, row.entry.mp_Native, row.wrapper, owner);
}
