#pragma once
// The MDF_ script library: access to any modifier from scripts (apply and
// render switches, id, kind, owner, reference handle, apply distances,
// reinit, the typed parameters of each kind), the object and world lookups
// of modifiers and the cinematic apply list. Each function has a native
// entry with ordinary arguments; the script engine registers them in its
// function registry (ids 0x3A9AFFFF + k x 0x10000) with its own stack
// wrappers, reading the table below.
#include <cstdint>

#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"

class Gao;
class Modifier;

namespace mdf {

inline constexpr uint32_t kFunctionCount = 30;
inline constexpr uint32_t kFirstId = 0x3A9AFFFF;
inline constexpr uint32_t kIdStep = 0x10000;
inline constexpr uint32_t kFunctionKind = 4;
inline constexpr uint32_t FunctionId(uint32_t k) { return kFirstId + k * kIdStep; }

struct FunctionEntry {
  const char* mpsz_Name;
  uint32_t mu32_Id;
  uint32_t mu32_Kind;
  // The native entry, cast from its own signature (see the declarations).
  void* mp_Native;
};
// The library's 30 functions in id order.
const FunctionEntry* GetFunctions(uint32_t* count);

// The modifier argument of a call: a pointer, or an encoded reference
// (bit 0 set; bit 16 the current world's modifiers, else the current
// object's; bits 17 to 31 the kind, bits 1 to 15 the rank). Null when
// nothing matches.
Modifier* ResolveArgument(uintptr_t argument, Gao* currentObject);
// The parameter key of two integer arguments: first | (second << 16).
inline uint64_t MakeKey(int64_t first, int64_t second) {
  return static_cast<uint64_t>(first) | (static_cast<uint64_t>(second) << 16);
}

// Native entries, in table order.
void MDF_ControlApplySet(Modifier* m, int32_t on);
void MDF_ControlRenderSet(Modifier* m, int32_t on);
void MDF_Seti(Modifier* m, int64_t key1, int64_t key2, int32_t value);
int32_t MDF_Geti(Modifier* m, int64_t key1, int64_t key2);
void MDF_Setf(Modifier* m, int64_t key1, int64_t key2, float value);
float MDF_Getf(Modifier* m, int64_t key1, int64_t key2);
void MDF_Setv(Modifier* m, int64_t key1, int64_t key2, const mth::Vector3& value);
mth::Vector3 MDF_Getv(Modifier* m, int64_t key1, int64_t key2);
void MDF_Setmat(Modifier* m, int64_t key1, int64_t key2, const mth::Matrix44& value);
void* MDF_OwnerGet(Modifier* m);
int32_t MDF_GetType(Modifier* m);
int32_t MDF_GetSnP(Modifier* m);
void MDF_SetSnP(Modifier* m, int32_t value);
Modifier* WOR_MDFGetByIndex(int32_t world, int32_t kind, int32_t rank);
int32_t MDF_IsRender(Modifier* m);
int32_t MDF_IsApply(Modifier* m);
Modifier* OBJ_MDFGetByID(Gao* object, int32_t kind, int32_t id);
Modifier* WOR_MDFGetByID(int32_t kind, int32_t id);
int32_t MDF_IDGet(Modifier* m);
Modifier* OBJ_MDFGet(Gao* object, int32_t kind, int32_t rank);
Modifier* WOR_MDFGet(int32_t kind, int32_t rank);
void MDF_IDSet(Modifier* m, int32_t id);
void MDF_Reinit(Modifier* m);
void MDF_ApplyDistSet(Modifier* m, int32_t nearDistance, int32_t farDistance);
int32_t MDF_IsDying(Modifier* m);
uint32_t MDF_MdfRefGet(Modifier* m);
void MDF_ControlApplySetCinematic(Modifier* m, int32_t on);
void MDF_ControlApplySetCinematicRestore();
uint32_t MDF_MdfRefSet(Modifier* m, int32_t index);
Modifier* WOR_GetMdfWorScript(Modifier* m, int32_t kind, int32_t rank);

}  // namespace mdf
