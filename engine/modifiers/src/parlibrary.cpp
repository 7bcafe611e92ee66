// PAR_: the particles modifier's script library. The modifier functions
// act on the call's modifier; the PAR_SubFX_ functions on a sub-effect
// word the scripts got from the parameter operations (codes 51-53), which
// is only taken while it names a live sub-effect.
#include "kernel/services/particles.h"
#include "mdfscript.h"
#include "modifiers/modifier_par.h"
#include "script/scriptword.h"
#include "world/gao.h"
#include "world/gaopool.h"

namespace parlib {

namespace {

using Particles = renderer::ParticlesInterface;

// Gives null when the modifier isn't of the particles kind. Each caller tests for that, or has
// already got a non-null FirstOf, which proves the same thing.
Modifier_PAR* ParOf(Modifier* modifier) { return Modifier::As<Modifier_PAR>(modifier); }

// The sub-effect in slot 0, which several functions require.
PARticuleElem* FirstOf(Modifier* modifier) {
  Modifier_PAR* par = ParOf(modifier);
  return par != nullptr ? par->GetElement(0) : nullptr;
}

// Packs the pair as the sub-effect's parameter address: code in bits 0 to 15, index from bit 16
// up. Code 5 with index 2 gives 0x20005. The index goes through uint32_t before it is widened, so
// -1 fills just bits 16 to 47 (0xFFFFFFFF0005), and the mask keeps a large or negative code from
// spilling into the index.
uint64_t Address(int32_t code, int32_t index) { return (uint64_t(uint32_t(index)) << 16) | (uint32_t(code) & 0xFFFFu); }

// Looked up again on each call and not kept, so a handle that has gone stale gives null here
// instead of an old pointer.
PARticuleElem* ElemOf(int32_t handle) { return PARticuleElem::FromHandle(uint32_t(handle)); }

}  // namespace

int32_t PAR_MaterialGet(Modifier* modifier) {
  PARticuleElem* first = FirstOf(modifier);
  Particles* particles = renderer::g_pParticles.Get();
  void* list = first != nullptr && particles != nullptr ? particles->GetEmitterMaterialList(first->mp_Emitter) : nullptr;
  // The list travels to the script as a word. The result is 0 without a sub-effect in slot 0, a
  // particles service or a list, and also when PointerToWord can't express the pointer.
  script::Word word = 0;
  return list != nullptr && script::PointerToWord(list, &word) ? int32_t(word) : 0;
}

int32_t PAR_NumActiveGet(Modifier* modifier) {
  // Slot 0 acts as the gate: when it is empty the count is 0 even if later slots hold live
  // particles. Passing it also proves that ParOf below isn't null.
  if (FirstOf(modifier) == nullptr) return 0;
  uint32_t live = 0;
  // Slots may be null and are skipped: counts of 10, null and 5 add up to 15.
  for (PARticuleElem* elem : ParOf(modifier)->m_Slots)
    if (elem != nullptr) live += elem->GetLiveCount();
  return int32_t(live);
}

void PAR_RayCastObjSet(Modifier* modifier, script::Word object) {
  PARticuleElem* first = FirstOf(modifier);
  if (first == nullptr) return;
  // Only a world object is taken; any other word clears the object.
  void* p = object != 0 ? script::FromWord(object) : nullptr;
  // The pool test has to come before the cast, because static_cast checks nothing and would store
  // any other object as a Gao.
  first->mp_RayCastObject = p != nullptr && gaopool::Owns(p) ? static_cast<Gao*>(p) : nullptr;
}

void PAR_ResetOldMatrix(Modifier* modifier) {
  Modifier_PAR* par = ParOf(modifier);
  Gao* owner = par != nullptr ? par->GetOwnerGao() : nullptr;
  Particles* particles = renderer::g_pParticles.Get();
  // The order of the tests matters: owner is null whenever par is, so par->mp_Visual is reached
  // only with a valid par.
  if (owner == nullptr || particles == nullptr || par->mp_Visual == nullptr) return;
  // Posts the owner's present position as the visual's previous one, so the two coincide at the
  // moment of the call.
  particles->PostVisualPreviousPosition(par->mp_Visual, owner->GetGlobalPos());
}

int32_t PAR_IsAnySubSystemStarted(Modifier* modifier) {
  if (FirstOf(modifier) == nullptr) return 0;
  for (PARticuleElem* elem : ParOf(modifier)->m_Slots)
    if (elem != nullptr && elem->GetEmitterState() > 0) return 1;
  return 0;
}

int32_t PAR_IsSubFXDead(Modifier* modifier, int32_t slot) {
  Modifier_PAR* par = ParOf(modifier);
  if (par == nullptr) return 0;
  // A modifier with no sub-effects counts as dead, but a wrong modifier, a negative slot or an
  // empty slot answers 0.
  if (par->GetElementCount() == 0) return 1;
  PARticuleElem* elem = slot >= 0 ? par->GetElement(uint32_t(slot)) : nullptr;
  return elem != nullptr && elem->GetEmitterState() == Particles::kStateFinished ? 1 : 0;
}

int32_t PAR_AreAllSubFXDead(Modifier* modifier) {
  Modifier_PAR* par = ParOf(modifier);
  if (par == nullptr) return 0;
  for (PARticuleElem* elem : par->m_Slots)
    if (elem != nullptr && elem->GetEmitterState() != Particles::kStateFinished) return 0;
  // Reached with no slots or only null ones too, so an empty modifier counts as all dead. Slot 0
  // isn't required here.
  return 1;
}

void PAR_SubFX_Seti(int32_t handle, int32_t code, int32_t index, int32_t value) {
  // A stale handle drops the write without telling the script. The value is widened with its sign,
  // so -1 stays -1.
  if (PARticuleElem* elem = ElemOf(handle)) elem->SetParamInt(Address(code, index), int64_t(value));
}

int32_t PAR_SubFX_Geti(int32_t handle, int32_t code, int32_t index) {
  PARticuleElem* elem = ElemOf(handle);
  // A stale handle reads as 0, which a script can't tell from a stored 0.
  return elem != nullptr ? elem->GetParamInt(Address(code, index)) : 0;
}

void PAR_SubFX_Setf(int32_t handle, int32_t code, int32_t index, float value) {
  if (PARticuleElem* elem = ElemOf(handle)) elem->SetParamFloat(Address(code, index), value);
}

float PAR_SubFX_Getf(int32_t handle, int32_t code, int32_t index) {
  PARticuleElem* elem = ElemOf(handle);
  return elem != nullptr ? elem->GetParamFloat(Address(code, index)) : 0.0f;
}

void PAR_SubFX_Setv(int32_t handle, int32_t code, int32_t index, mth::Vector3 value) {
  if (PARticuleElem* elem = ElemOf(handle)) elem->SetParamVector(Address(code, index), value);
}

mth::Vector3 PAR_SubFX_Getv(int32_t handle, int32_t code, int32_t index) {
  PARticuleElem* elem = ElemOf(handle);
  // GetParamVector can give null for a live sub-effect as well, so the pointer is tested again
  // before the vector is copied out.
  const mth::Vector3* v = elem != nullptr ? elem->GetParamVector(Address(code, index)) : nullptr;
  return v != nullptr ? *v : mth::Vector3(0.0f, 0.0f, 0.0f);
}

// The second argument is ignored: the matrix is set on the sub-effect as a whole, with no address.
void PAR_SubFX_Setmat(int32_t handle, int32_t, mth::Matrix44 value) {
  if (PARticuleElem* elem = ElemOf(handle)) elem->SetParamMatrix(value);
}

int32_t PAR_SubFX_CreateInstanceAnim(int32_t handle, int32_t material) {
  PARticuleElem* elem = ElemOf(handle);
  return elem != nullptr ? int32_t(elem->CreateInstanceAnim(uint32_t(material))) : 0;
}

void PAR_SetViewportVisibility(Modifier* modifier, int32_t a, int32_t b) {
  if (Modifier_PAR* par = ParOf(modifier)) par->SetViewportVisibility(uint32_t(a), uint32_t(b));
}

namespace {

// The rows aren't in number order (110 stands before 107), so look through the whole table before
// giving out a new number.
const mdfscript::Row kParRows[] = {
    mdfscript::Function<&PAR_MaterialGet>(13, "PAR_MaterialGet"),
    mdfscript::Function<&PAR_NumActiveGet>(14, "PAR_NumActiveGet"),
    mdfscript::Function<&PAR_RayCastObjSet>(15, "PAR_RayCastObjSet"),
    mdfscript::Function<&PAR_ResetOldMatrix>(16, "PAR_ResetOldMatrix"),
    mdfscript::Function<&PAR_IsAnySubSystemStarted>(17, "PAR_IsAnySubSystemStarted"),
    mdfscript::Function<&PAR_IsSubFXDead>(18, "PAR_IsSubFXDead"),
    mdfscript::Function<&PAR_AreAllSubFXDead>(19, "PAR_AreAllSubFXDead"),
    mdfscript::Function<&PAR_SubFX_Seti>(100, "PAR_SubFX_Seti"),
    mdfscript::Function<&PAR_SubFX_Geti>(101, "PAR_SubFX_Geti"),
    mdfscript::Function<&PAR_SubFX_Setf>(102, "PAR_SubFX_Setf"),
    mdfscript::Function<&PAR_SubFX_Getf>(103, "PAR_SubFX_Getf"),
    mdfscript::Function<&PAR_SubFX_Setv>(104, "PAR_SubFX_Setv"),
    mdfscript::Function<&PAR_SubFX_Getv>(105, "PAR_SubFX_Getv"),
    mdfscript::Function<&PAR_SubFX_Setmat>(106, "PAR_SubFX_Setmat"),
    mdfscript::Function<&PAR_SubFX_CreateInstanceAnim>(110, "PAR_SubFX_CreateInstanceAnim"),
    mdfscript::Function<&PAR_SetViewportVisibility>(107, "PAR_SetViewportVisibility"),
};

}  // namespace

}  // namespace parlib

void PAR_RegisterLibrary(uint32_t kind) { mdfscript::RegisterRows(parlib::kParRows, kind); }

void Modifier_PAR::RegisterAILibrary() { PAR_RegisterLibrary(kKind); }
