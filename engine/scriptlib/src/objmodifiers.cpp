// OBJ_ modifiers, duplication and destruction: the object's modifier list
// read by rank and kind, modifiers created by kind, copies of other
// objects' modifiers merged in and taken out again, copies of the whole
// object, and the script's request for an object's end.
#include "scriptlib/autowrap.h"
#include "kernel/math/transform.h"
#include "objlib.h"
#include "script/interpreter.h"
#include "script/modifier_skl.h"
#include "world/modifier.h"
#include "world/modifierkindregistry.h"
#include "world/worldmanager.h"

namespace obj_mdf {

using mth::Vector3;
using objlib::ObjectOf;
using script::Word;

// A copy keeps the source's render and application pauses.
constexpr uint32_t kPauseStates = 0x30C000;
// Dynamic keys of copies made under a script's id.
constexpr uint32_t kDynamicKeyBase = 0x2000000;

// The copy made, activated at once (initial transform, wishes, type
// mask), with the source's pauses; null without a world or when no object
// can be made.
Gao* DuplicateOf(Gao* source, const Transform* initial, big::Key key) {
  WorldManager* world = WorldManager::Get();
  if (world == nullptr || source == nullptr) return nullptr;
  Gao* copy = world->DuplicateGao(source, initial, key);
  if (copy == nullptr) return nullptr;
  if (copy->mu32_StateFlags & Gao::kStateQueuedNew) {
    world->ActivateNewObject(0, copy);
    world->RemoveFromNewObjectList(copy);
  }
  copy->mu32_StateFlags |= source->mu32_StateFlags & kPauseStates;
  return copy;
}

Word Duplicate() { return script::ToWord(DuplicateOf(SCR_TakeCurrentObject(), nullptr, big::InvalidKey)); }

Word DuplicateID(int32_t id) {
  const big::Key key = (static_cast<uint32_t>(id) & 0xFFFFFF) | kDynamicKeyBase;
  return script::ToWord(DuplicateOf(SCR_TakeCurrentObject(), nullptr, key));
}

// Placed at the position with the source's current rotation and scale.
Word DuplicatePosSet(const Vector3& position) {
  Gao* source = SCR_TakeCurrentObject();
  if (source == nullptr) return 0;
  Transform placed = source->GetGlobalMatrix();
  placed.m_Translation = position;
  return script::ToWord(DuplicateOf(source, &placed, big::InvalidKey));
}

void MdfMerge(Word source) {
  Gao* o = SCR_TakeCurrentObject();
  if (o != nullptr) o->MergeAllModifiers(ObjectOf(source), false);
}

void MdfMergeReplace(Word source) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr) return;
  o->RemoveMergedModifiers();
  o->MergeAllModifiers(ObjectOf(source), false);
}

void MdfMergeReset() {
  if (Gao* o = SCR_TakeCurrentObject()) o->RemoveMergedModifiers();
}

void MdfMergeById(Word source, int32_t kind, int32_t id) {
  if (Gao* o = SCR_TakeCurrentObject())
    o->MergeModifierById(ObjectOf(source), static_cast<uint32_t>(kind) & 0xFFFF, static_cast<uint16_t>(id));
}

void MdfMergeMdf(Word modifier) {
  if (Gao* o = SCR_TakeCurrentObject()) o->MergeModifier(script::FromWordAs<Modifier>(modifier), false);
}

void MdfMergeRemoveById(int32_t kind, int32_t id) {
  if (Gao* o = SCR_TakeCurrentObject())
    o->RemoveMergedModifierById(static_cast<uint32_t>(kind) & 0xFFFF, static_cast<uint16_t>(id));
}

// False when the modifier's kind makes no copy.
int64_t ActMerge(Word modifier) {
  Gao* o = SCR_TakeCurrentObject();
  Modifier* m = script::FromWordAs<Modifier>(modifier);
  if (o == nullptr || m == nullptr) return 0;
  const uint32_t before = o->GetModifierCount();
  o->MergeModifier(m, false);
  return o->GetModifierCount() != before ? 1 : 0;
}

// Kind of the actions modifier, which follows one of the owner's skeletons.
constexpr uint32_t kActionsKind = 15;

// The object takes a merged copy of the skeleton in place of its own
// (switched off, kept) and a merged copy of the dependent modifier bound to
// that copy; its actions follow the new skeleton too. Both copies are made
// before anything changes: when a kind makes no copy the object stays as it
// was and the answer is false.
int64_t SklMerge(Word skeletonWord, Word dependentWord) {
  Gao* o = SCR_TakeCurrentObject();
  Modifier* skeleton = script::FromWordAs<Modifier>(skeletonWord);
  Modifier* dependent = script::FromWordAs<Modifier>(dependentWord);
  if (o == nullptr || skeleton == nullptr || dependent == nullptr) return 0;
  Modifier* newSkeleton = skeleton->Duplicate(o, 0, nullptr);
  Modifier* newDependent = newSkeleton != nullptr ? dependent->Duplicate(o, 0, nullptr) : nullptr;
  if (newDependent == nullptr) {
    if (newSkeleton != nullptr) newSkeleton->Unregister(true);
    return 0;
  }
  o->RemoveMergedModifiers();
  if (Modifier* own = o->GetModifierById(script::Modifier_SKL::kKind, 0)) {
    own->mu32_Flags &= ~(Modifier::kApplied | Modifier::kRendered);
    own->SetApplied(false, 0);
    own->SetRendered(false);
  }
  newSkeleton->mu32_Flags |= Modifier::kMerged | Modifier::kApplied | Modifier::kRendered;
  o->AddModifier(newSkeleton);
  newSkeleton->Reinit();
  uint32_t rank = 0;
  o->IndexOfModifier(newSkeleton, &rank);
  newDependent->mu32_Flags |= Modifier::kMerged;
  o->AddModifier(newDependent);
  newDependent->SetSkeletonIndex(rank);
  newDependent->Reinit();
  if (Modifier* actions = o->GetModifierById(kActionsKind, 0)) {
    actions->SetSkeletonIndex(rank);
    actions->Reinit();
  }
  o->RefreshCapabilities();
  o->UpdateSectorRegistration(~0x80u);  // every pass but the init one
  return 1;
}

// A modifier of the kind (the plain kind 17 for a kind without a row),
// made from the kind's prototype and marked as made at run time, so that
// the object's next initialisation removes it.
Word MdfCreate(int32_t kind) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr) return 0;
  const ModifierKindRecord* record = ModifierKindRegistry::FindOrBase(static_cast<uint32_t>(kind));
  Modifier* prototype = record->mp_Prototype;
  if (prototype == nullptr) return 0;
  Modifier* made = prototype->Duplicate(o, 1, nullptr);
  // The plain kind has no copy operation of its own: a fresh one of that
  // kind serves.
  if (made == nullptr && record->mu32_KindId == ModifierKindRegistry::kBaseKindId) {
    made = prototype->Create(o, nullptr);
    if (made != nullptr) made->mu32_Kind = ModifierKindRegistry::kBaseKindId;
  }
  if (made == nullptr) return 0;
  made->mu32_Flags |= Modifier::kCreatedAtRunTime;
  o->AddModifier(made);
  made->RefreshAll();
  o->RefreshCapabilities();
  return script::ToWord(made);
}

// Null for a rank outside the list.
Word MdfByRankGet(int32_t rank) {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr && rank >= 0 ? script::ToWord(o->GetModifierAt(static_cast<uint32_t>(rank))) : 0;
}

int64_t MdfCountGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? o->GetModifierCount() : 0;
}

int64_t MdfCountGetByType(int32_t kind) {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? o->CountModifiersOfKind(static_cast<uint32_t>(kind) & 0xFFFF) : 0;
}

// The destroy requests: a loaded object is only switched off, a copy goes
// after the delay (0 counts as 1). When the object is the script's own the
// script stops at this call.
AIResult EndOf(AICell* instruction, Gao* object, Gao* home, uint16_t frames) {
  if (object != nullptr) object->RequestDestroyWithDelay(frames);
  return object != nullptr && object == home ? kAIExitAbort : AINext(instruction, 1);
}

AIResult WrapDestroyRequest(AICell* instruction) {
  Gao* home = AIContext::Get()->mp_HomeObject;
  Gao* o = SCR_TakeCurrentObject();
  return EndOf(instruction, o, home, 1);
}

AIResult WrapDestroyWithDelay(AICell* instruction) {
  Gao* home = AIContext::Get()->mp_HomeObject;
  Gao* o = SCR_TakeCurrentObject();
  int32_t frames = 0;
  if (!scriptlib::PopArg(&frames)) return kAIExitAbort;
  return EndOf(instruction, o, home, static_cast<uint16_t>(frames));
}

void DestroyRequest() {
  if (Gao* o = SCR_TakeCurrentObject()) o->RequestDestroyWithDelay(1);
}

void DestroyWithDelay(int32_t frames) {
  if (Gao* o = SCR_TakeCurrentObject()) o->RequestDestroyWithDelay(static_cast<uint16_t>(frames));
}

using scriptlib::Plain;
using scriptlib::Row;

const AILibraryEntry kEntries[] = {
    Row<Duplicate>(0x19C8, "OBJ_Duplicate"),
    Row<MdfMerge>(0x19CA, "OBJ_MdfMerge"),
    Row<MdfMergeReplace>(0x19CB, "OBJ_MdfMergeReplace"),
    Row<MdfMergeReset>(0x19CC, "OBJ_MdfMergeReset"),
    {0x19CD, "OBJ_DestroyWithDelay", WrapDestroyWithDelay, Plain(DestroyWithDelay)},
    Row<MdfMergeById>(0x19CF, "OBJ_MdfMergeById"),
    Row<MdfMergeMdf>(0x19D0, "OBJ_MdfMergeMdf"),
    Row<MdfMergeRemoveById>(0x19D1, "OBJ_MdfMergeRemoveById"),
    {0x19D2, "OBJ_DestroyRequest", WrapDestroyRequest, Plain(DestroyRequest)},
    Row<SklMerge>(0x19FA, "OBJ_SklMerge"),
    Row<ActMerge>(0x19FB, "OBJ_ActMerge"),
    Row<MdfCreate>(0x1BDF, "OBJ_MdfCreate"),
    Row<DuplicateID>(0x1BEA, "OBJ_DuplicateID"),
    Row<MdfByRankGet>(0x1BF1, "OBJ_MdfByRankGet"),
    Row<MdfCountGet>(0x1BF2, "OBJ_MdfCountGet"),
    Row<DuplicatePosSet>(0x1C23, "OBJ_DuplicatePosSet"),
    Row<MdfCountGetByType>(0x1C24, "OBJ_MdfCountGetByType"),
};

}  // namespace obj_mdf

const AILibraryEntry* SCR_ObjModifiers_GetTable(uint32_t* count) {
  *count = sizeof(obj_mdf::kEntries) / sizeof(obj_mdf::kEntries[0]);
  return obj_mdf::kEntries;
}
