// Stack wrappers of the world's MDF_ library: each pops its arguments from
// the script value stack (last first), calls the world's native entry and
// pushes the result. The modifier a function works on is the call's
// current instance (a prefix, plain or an encoded reference), the object
// the call's current object; taking either ends its prefix. Objects,
// modifiers and worlds are pushed as script words.
#include <cstdint>

#include "script/functionregistry.h"
#include "script/scriptword.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/corelibrary.h"
#include "scriptlib/stackargs.h"
#include "world/mdflibrary.h"

namespace {

using scriptlib::Next;
using scriptlib::PopArg;
using scriptlib::PushResult;

AIResult Done(AICell* instruction) { return AINext(instruction, 1); }

AIResult PushWord(AICell* instruction, const void* p) { return Next(instruction, PushResult(script::ToWord(p))); }

// The two integers of a parameter key, popped second first.
bool PopKey(int64_t* first, int64_t* second) {
  int32_t a = 0, b = 0;
  if (!PopArg(&b) || !PopArg(&a)) return false;
  *first = a;
  *second = b;
  return true;
}

// mdf, integer: the switches, SnP and id setters.
template <void (*Entry)(Modifier*, int32_t)>
AIResult MdfInt(AICell* instruction) {
  Modifier* m = SCR_TakeCurrentInstance();
  int32_t value = 0;
  if (!PopArg(&value)) return kAIExitAbort;
  Entry(m, value);
  return Done(instruction);
}

// mdf -> integer.
template <class R, R (*Entry)(Modifier*)>
AIResult MdfGet(AICell* instruction) {
  return Next(instruction, PushResult(static_cast<int32_t>(Entry(SCR_TakeCurrentInstance()))));
}

// mdf -> object, modifier or world.
template <class R, R (*Entry)(Modifier*)>
AIResult MdfGetPointer(AICell* instruction) {
  return PushWord(instruction, Entry(SCR_TakeCurrentInstance()));
}

// mdf, key, value of type T.
template <class T, class Arg, void (*Entry)(Modifier*, int64_t, int64_t, Arg)>
AIResult MdfSetByKey(AICell* instruction) {
  Modifier* m = SCR_TakeCurrentInstance();
  T value{};
  int64_t first = 0, second = 0;
  if (!PopArg(&value) || !PopKey(&first, &second)) return kAIExitAbort;
  Entry(m, first, second, value);
  return Done(instruction);
}

// mdf, key -> value of type T.
template <class T, T (*Entry)(Modifier*, int64_t, int64_t)>
AIResult MdfGetByKey(AICell* instruction) {
  Modifier* m = SCR_TakeCurrentInstance();
  int64_t first = 0, second = 0;
  if (!PopKey(&first, &second)) return kAIExitAbort;
  return Next(instruction, PushResult(Entry(m, first, second)));
}

// obj, kind, n -> modifier.
template <Modifier* (*Entry)(Gao*, int32_t, int32_t)>
AIResult ObjectLookup(AICell* instruction) {
  Gao* object = SCR_TakeCurrentObject();
  int32_t kind = 0, n = 0;
  if (!PopArg(&n) || !PopArg(&kind)) return kAIExitAbort;
  return PushWord(instruction, Entry(object, kind, n));
}

// kind, n -> modifier of the world.
template <Modifier* (*Entry)(int32_t, int32_t)>
AIResult WorldLookup(AICell* instruction) {
  int32_t kind = 0, n = 0;
  if (!PopArg(&n) || !PopArg(&kind)) return kAIExitAbort;
  return PushWord(instruction, Entry(kind, n));
}

AIResult WorldByIndex(AICell* instruction) {
  int32_t world = 0, kind = 0, rank = 0;
  if (!PopArg(&rank) || !PopArg(&kind) || !PopArg(&world)) return kAIExitAbort;
  return PushWord(instruction, mdf::WOR_MDFGetByIndex(world, kind, rank));
}

AIResult WorldScriptLookup(AICell* instruction) {
  Modifier* m = SCR_TakeCurrentInstance();
  int32_t kind = 0, rank = 0;
  if (!PopArg(&rank) || !PopArg(&kind)) return kAIExitAbort;
  return PushWord(instruction, mdf::WOR_GetMdfWorScript(m, kind, rank));
}

AIResult Reinit(AICell* instruction) {
  mdf::MDF_Reinit(SCR_TakeCurrentInstance());
  return Done(instruction);
}

AIResult ApplyDistSet(AICell* instruction) {
  Modifier* m = SCR_TakeCurrentInstance();
  int32_t nearDistance = 0, farDistance = 0;
  if (!PopArg(&farDistance) || !PopArg(&nearDistance)) return kAIExitAbort;
  mdf::MDF_ApplyDistSet(m, nearDistance, farDistance);
  return Done(instruction);
}

AIResult MdfRefGet(AICell* instruction) {
  return Next(instruction, PushResult(mdf::MDF_MdfRefGet(SCR_TakeCurrentInstance())));
}

AIResult MdfRefSet(AICell* instruction) {
  Modifier* m = SCR_TakeCurrentInstance();
  int32_t index = 0;
  if (!PopArg(&index)) return kAIExitAbort;
  return Next(instruction, PushResult(mdf::MDF_MdfRefSet(m, index)));
}

AIResult CinematicRestore(AICell* instruction) {
  mdf::MDF_ControlApplySetCinematicRestore();
  return Done(instruction);
}

// In the id order of the world's table.
const AIHandler kMdfWrappers[] = {
    MdfInt<mdf::MDF_ControlApplySet>,
    MdfInt<mdf::MDF_ControlRenderSet>,
    MdfSetByKey<int32_t, int32_t, mdf::MDF_Seti>,
    MdfGetByKey<int32_t, mdf::MDF_Geti>,
    MdfSetByKey<float, float, mdf::MDF_Setf>,
    MdfGetByKey<float, mdf::MDF_Getf>,
    MdfSetByKey<mth::Vector3, const mth::Vector3&, mdf::MDF_Setv>,
    MdfGetByKey<mth::Vector3, mdf::MDF_Getv>,
    MdfSetByKey<mth::Matrix44, const mth::Matrix44&, mdf::MDF_Setmat>,
    MdfGetPointer<void*, mdf::MDF_OwnerGet>,
    MdfGet<int32_t, mdf::MDF_GetType>,
    MdfGet<int32_t, mdf::MDF_GetSnP>,
    MdfInt<mdf::MDF_SetSnP>,
    WorldByIndex,
    MdfGet<int32_t, mdf::MDF_IsRender>,
    MdfGet<int32_t, mdf::MDF_IsApply>,
    ObjectLookup<mdf::OBJ_MDFGetByID>,
    WorldLookup<mdf::WOR_MDFGetByID>,
    MdfGet<int32_t, mdf::MDF_IDGet>,
    ObjectLookup<mdf::OBJ_MDFGet>,
    WorldLookup<mdf::WOR_MDFGet>,
    MdfInt<mdf::MDF_IDSet>,
    Reinit,
    ApplyDistSet,
    MdfGet<int32_t, mdf::MDF_IsDying>,
    MdfRefGet,
    MdfInt<mdf::MDF_ControlApplySetCinematic>,
    CinematicRestore,
    MdfRefSet,
    WorldScriptLookup,
};
static_assert(sizeof(kMdfWrappers) / sizeof(kMdfWrappers[0]) == mdf::kFunctionCount);
static_assert(sizeof(mth::Vector3) == 12 && sizeof(mth::Matrix44) == 64);

}  // namespace

void SCR_MdfFunctions_Register() {
  uint32_t count = 0;
  const mdf::FunctionEntry* natives = mdf::GetFunctions(&count);
  for (uint32_t k = 0; k < count && k < mdf::kFunctionCount; ++k) {
    AIFunctionRecord record{};
    record.mp_Wrapper = kMdfWrappers[k];
    record.mp_Implementation = natives[k].mp_Native;
    record.mu32_Id = natives[k].mu32_Id;
    record.mu32_Kind = kAIKindLibraryFunction;
    record.mpsz_Name = natives[k].mpsz_Name;
    AIFunctionRegistry::Register(record);
  }
}
