// The MDF_ script library's native entries.
#include "world/mdflibrary.h"

#include "world/gao.h"
#include "world/modifier.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace mdf {

namespace {

WorldManager* Manager() { return WorldManager::Get(); }

bool IsWorldModifier(const Modifier* m) { return (m->mu32_Flags & Modifier::kWorldModifier) != 0; }

// The owner takes part in application (or the modifier belongs to a world).
bool OwnerApplied(const Modifier* m) {
  const Gao* owner = m->GetOwnerGao();
  return IsWorldModifier(m) || (owner && (owner->mu32_ControlFlags & Gao::kCtrlApplied));
}

bool OwnerRendered(const Modifier* m) {
  const Gao* owner = m->GetOwnerGao();
  return IsWorldModifier(m) || (owner && (owner->mu32_ControlFlags & Gao::kCtrlRendered));
}

// Sets or clears the flag; true when that changed it.
bool SwitchFlag(Modifier* m, uint32_t flag, int32_t on) {
  // Any nonzero value of on means set, so 2 for a flag already set is no change and gives false.
  const bool was = (m->mu32_Flags & flag) != 0;
  if (on)
    m->mu32_Flags |= flag;
  else
    m->mu32_Flags &= ~flag;
  return was != (on != 0);
}

// Drops the signature so that functions of different types fit one table; a caller must cast back
// to the exact type.
template <class F>
void* Native(F* function) {
  return reinterpret_cast<void*>(function);
}

// Row position and FunctionId number run together from 0 to 29, so a new entry belongs at the end
// with the next number and kFunctionCount raised. More rows than the count do not compile; fewer
// leave zeroed rows that GetFunctions still counts.
const FunctionEntry kFunctions[kFunctionCount] = {
    {"MDF_ControlApplySet", FunctionId(0), kFunctionKind, Native(&MDF_ControlApplySet)},
    {"MDF_ControlRenderSet", FunctionId(1), kFunctionKind, Native(&MDF_ControlRenderSet)},
    {"MDF_Seti", FunctionId(2), kFunctionKind, Native(&MDF_Seti)},
    {"MDF_Geti", FunctionId(3), kFunctionKind, Native(&MDF_Geti)},
    {"MDF_Setf", FunctionId(4), kFunctionKind, Native(&MDF_Setf)},
    {"MDF_Getf", FunctionId(5), kFunctionKind, Native(&MDF_Getf)},
    {"MDF_Setv", FunctionId(6), kFunctionKind, Native(&MDF_Setv)},
    {"MDF_Getv", FunctionId(7), kFunctionKind, Native(&MDF_Getv)},
    {"MDF_Setmat", FunctionId(8), kFunctionKind, Native(&MDF_Setmat)},
    {"MDF_OwnerGet", FunctionId(9), kFunctionKind, Native(&MDF_OwnerGet)},
    {"MDF_GetType", FunctionId(10), kFunctionKind, Native(&MDF_GetType)},
    {"MDF_GetSnP", FunctionId(11), kFunctionKind, Native(&MDF_GetSnP)},
    {"MDF_SetSnP", FunctionId(12), kFunctionKind, Native(&MDF_SetSnP)},
    {"WOR_MDFGetByIndex", FunctionId(13), kFunctionKind, Native(&WOR_MDFGetByIndex)},
    {"MDF_IsRender", FunctionId(14), kFunctionKind, Native(&MDF_IsRender)},
    {"MDF_IsApply", FunctionId(15), kFunctionKind, Native(&MDF_IsApply)},
    {"OBJ_MDFGetByID", FunctionId(16), kFunctionKind, Native(&OBJ_MDFGetByID)},
    {"WOR_MDFGetByID", FunctionId(17), kFunctionKind, Native(&WOR_MDFGetByID)},
    {"MDF_IDGet", FunctionId(18), kFunctionKind, Native(&MDF_IDGet)},
    {"OBJ_MDFGet", FunctionId(19), kFunctionKind, Native(&OBJ_MDFGet)},
    {"WOR_MDFGet", FunctionId(20), kFunctionKind, Native(&WOR_MDFGet)},
    {"MDF_IDSet", FunctionId(21), kFunctionKind, Native(&MDF_IDSet)},
    {"MDF_Reinit", FunctionId(22), kFunctionKind, Native(&MDF_Reinit)},
    {"MDF_ApplyDistSet", FunctionId(23), kFunctionKind, Native(&MDF_ApplyDistSet)},
    {"MDF_IsDying", FunctionId(24), kFunctionKind, Native(&MDF_IsDying)},
    {"MDF_MdfRefGet", FunctionId(25), kFunctionKind, Native(&MDF_MdfRefGet)},
    {"MDF_ControlApplySetCinematic", FunctionId(26), kFunctionKind, Native(&MDF_ControlApplySetCinematic)},
    {"MDF_ControlApplySetCinematicRestore", FunctionId(27), kFunctionKind,
     Native(&MDF_ControlApplySetCinematicRestore)},
    {"MDF_MdfRefSet", FunctionId(28), kFunctionKind, Native(&MDF_MdfRefSet)},
    {"WOR_GetMdfWorScript", FunctionId(29), kFunctionKind, Native(&WOR_GetMdfWorScript)},
};

}  // namespace

const FunctionEntry* GetFunctions(uint32_t* count) {
  if (count) *count = kFunctionCount;
  return kFunctions;
}

// An even argument is a plain pointer. An odd one packs a request into its low 32 bits: bit 0
// marks it, bits 1 to 15 hold the rank, bit 16 selects the current world over the object, and bits
// 17 to 31 hold the kind. 0x000E0005 asks the current object for kind 7, rank 2; 0x000F0005 asks
// the current world for the same.
Modifier* ResolveArgument(uintptr_t argument, Gao* currentObject) {
  if (!(argument & 1)) return reinterpret_cast<Modifier*>(argument);
  const uint32_t word = static_cast<uint32_t>(argument);
  const uint32_t rank = (word >> 1) & 0x7FFF;
  const uint32_t kind = word >> 17;
  if (word & 0x10000) {
    WorldManager* w = Manager();
    World* world = w ? w->GetCurrentWorld() : nullptr;
    return world ? world->GetModifierOfKind(kind, rank) : nullptr;
  }
  return currentObject ? currentObject->GetModifier(kind, rank) : nullptr;
}

// The order of the tests matters. SwitchFlag must run before the owner is looked at, so the flag
// is stored even when the owner takes no part; SetApplied then follows only for a real change on
// an owner that does.
void MDF_ControlApplySet(Modifier* m, int32_t on) {
  if (m && SwitchFlag(m, Modifier::kApplied, on) && OwnerApplied(m)) m->SetApplied(on != 0, 0);
}

void MDF_ControlRenderSet(Modifier* m, int32_t on) {
  if (m && SwitchFlag(m, Modifier::kRendered, on) && OwnerRendered(m)) m->SetRendered(on != 0);
}

void MDF_Seti(Modifier* m, int64_t key1, int64_t key2, int32_t value) {
  if (m) m->SetInt(MakeKey(key1, key2), static_cast<uint32_t>(value), 0);
}
int32_t MDF_Geti(Modifier* m, int64_t key1, int64_t key2) {
  return m ? static_cast<int32_t>(m->GetInt(MakeKey(key1, key2))) : 0;
}
void MDF_Setf(Modifier* m, int64_t key1, int64_t key2, float value) {
  if (m) m->SetFloat(MakeKey(key1, key2), value);
}
float MDF_Getf(Modifier* m, int64_t key1, int64_t key2) { return m ? m->GetFloat(MakeKey(key1, key2)) : 0.0f; }
void MDF_Setv(Modifier* m, int64_t key1, int64_t key2, const mth::Vector3& value) {
  if (m) m->SetVector(MakeKey(key1, key2), value);
}
mth::Vector3 MDF_Getv(Modifier* m, int64_t key1, int64_t key2) {
  // A null modifier and a key without a vector both give a default vector; the caller gets a copy,
  // not the modifier's own storage.
  const mth::Vector3* v = m ? m->GetVector(MakeKey(key1, key2)) : nullptr;
  return v ? *v : mth::Vector3();
}
void MDF_Setmat(Modifier* m, int64_t key1, int64_t key2, const mth::Matrix44& value) {
  if (m) m->SetMatrix(MakeKey(key1, key2), value);
}
// Untyped because the owner is a World for a world modifier and a Gao otherwise; test the
// kWorldModifier flag before casting.
void* MDF_OwnerGet(Modifier* m) { return m ? m->mp_Owner : nullptr; }
int32_t MDF_GetType(Modifier* m) { return m ? static_cast<int32_t>(m->GetKindWord()) : 0; }
int32_t MDF_GetSnP(Modifier* m) { return m ? static_cast<int32_t>(m->GetSnP()) : 0; }
void MDF_SetSnP(Modifier* m, int32_t value) {
  if (m) m->SetSnP(static_cast<uint32_t>(value));
}

Modifier* WOR_MDFGetByIndex(int32_t world, int32_t kind, int32_t rank) {
  WorldManager* w = Manager();
  // Negative numbers are refused before the casts, where -1 would become 4294967295.
  World* found = w && world >= 0 ? w->GetLoadedWorld(static_cast<uint32_t>(world)) : nullptr;
  return found && rank >= 0 ? found->GetModifierOfKind(static_cast<uint32_t>(kind), static_cast<uint32_t>(rank))
                            : nullptr;
}

int32_t MDF_IsRender(Modifier* m) { return m && (m->mu32_Flags & Modifier::kRendered) ? 1 : 0; }
int32_t MDF_IsApply(Modifier* m) { return m && (m->mu32_Flags & Modifier::kApplied) ? 1 : 0; }

Modifier* OBJ_MDFGetByID(Gao* object, int32_t kind, int32_t id) {
  return object ? object->GetModifierById(static_cast<uint32_t>(kind), static_cast<uint16_t>(id)) : nullptr;
}

Modifier* WOR_MDFGetByID(int32_t kind, int32_t id) {
  WorldManager* w = Manager();
  if (!w) return nullptr;
  // Counts down, so with three worlds the order is 2, 1, 0 and a match in the world with the
  // highest index wins. With no worlds the body does not run.
  for (uint32_t i = w->GetLoadedWorldCount(); i-- > 0;)
    if (World* world = w->GetLoadedWorld(i))
      if (Modifier* m = world->FindModifierById(static_cast<uint32_t>(kind), static_cast<uint16_t>(id))) return m;
  return nullptr;
}

int32_t MDF_IDGet(Modifier* m) { return m ? static_cast<int32_t>(m->mu16_Id) : 0; }

Modifier* OBJ_MDFGet(Gao* object, int32_t kind, int32_t rank) {
  return object && rank >= 0 ? object->GetModifierNoCache(static_cast<uint32_t>(kind), static_cast<uint32_t>(rank))
                             : nullptr;
}

Modifier* WOR_MDFGet(int32_t kind, int32_t rank) {
  WorldManager* w = Manager();
  World* world = w ? w->GetCurrentWorld() : nullptr;
  return world && rank >= 0 ? world->GetModifierOfKind(static_cast<uint32_t>(kind), static_cast<uint32_t>(rank))
                            : nullptr;
}

// Only the low 16 bits are kept, and nothing here checks whether the id is already in use: -1
// reads back as 65535.
void MDF_IDSet(Modifier* m, int32_t id) {
  if (m) m->mu16_Id = static_cast<uint16_t>(id);
}

void MDF_Reinit(Modifier* m) {
  if (m) m->Reinit();
}

void MDF_ApplyDistSet(Modifier* m, int32_t nearDistance, int32_t farDistance) {
  if (!m) return;
  m->mu16_ApplyNear = static_cast<uint16_t>(nearDistance);
  m->mu16_ApplyFar = static_cast<uint16_t>(farDistance);
}

// A modifier dies with its owner: it counts as dying once the owner is queued for destruction.
// World modifiers have no such owner and give 0.
int32_t MDF_IsDying(Modifier* m) {
  if (!m || IsWorldModifier(m)) return 0;
  const Gao* owner = m->GetOwnerGao();
  return owner && (owner->mu32_StateFlags & Gao::kStateDestroyQueued) ? 1 : 0;
}

uint32_t MDF_MdfRefGet(Modifier* m) {
  if (!m) return 0;
  // The handle is made on first demand and reused afterwards; without a manager the result stays
  // 0.
  if (m->mu32_RefHandle == 0)
    if (WorldManager* w = Manager()) w->CreateModifierRef(m);
  return m->mu32_RefHandle;
}

void MDF_ControlApplySetCinematic(Modifier* m, int32_t on) {
  if (!m) return;
  // This test must come before MDF_ControlApplySet, which sets the flag. A modifier that was
  // already applied is not listed here, so the restore leaves it applied.
  if (on && !(m->mu32_Flags & Modifier::kApplied))
    if (WorldManager* w = Manager()) w->AddCinematicModifier(m);
  MDF_ControlApplySet(m, on);
}

void MDF_ControlApplySetCinematicRestore() {
  WorldManager* w = Manager();
  if (!w) return;
  const PtrArray<Modifier>& list = w->GetCinematicModifiers();
  for (uint32_t i = 0; i < list.GetCount(); ++i) {
    Modifier* m = list[i];
    // The old flag is read before it is cleared, so SetApplied is called only for a modifier that
    // is still on; one switched off in the meantime gets no second call.
    const bool applied = (m->mu32_Flags & Modifier::kApplied) != 0;
    m->mu32_Flags &= ~Modifier::kApplied;
    if (applied && OwnerApplied(m)) m->SetApplied(false, 0);
  }
  // The name list is a reference and not a copy, so the clearing must wait until the walk is over.
  w->ClearCinematicModifiers();
}

uint32_t MDF_MdfRefSet(Modifier* m, int32_t index) {
  if (!m) return 0;
  // An existing handle is kept and returned; the index counts only while there is none.
  if (m->mu32_RefHandle == 0 && index >= 0)
    if (WorldManager* w = Manager()) w->SetModifierRef(m, static_cast<uint32_t>(index));
  return m->mu32_RefHandle;
}

Modifier* WOR_GetMdfWorScript(Modifier* m, int32_t kind, int32_t rank) {
  if (!m || !IsWorldModifier(m) || rank < 0) return nullptr;
  // The cast holds only because the world flag was tested above.
  World* world = static_cast<World*>(m->mp_Owner);
  return world ? world->GetModifierOfKind(static_cast<uint32_t>(kind), static_cast<uint32_t>(rank)) : nullptr;
}

}  // namespace mdf
