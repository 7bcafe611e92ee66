/*
 * Lets scripts add, move, read and delete the instances held in the rows of a Modifier_VIF, and
 * query or change what a row shows. Single records are reached through VifRecord. Functions that
 * change a placement build a full Transform and pass it to VifAdd for a new instance or to
 * VifReplace for an existing one, which stores it and places the instance again. Row functions
 * work on the farm directly or ask the renderer about the row's template. A modifier, row or index
 * that can't be resolved makes a setter do nothing and a getter return a fallback such as 0, -1 or
 * InvalidKey.
 */
#include "modifiers/viflibrary.h"

#include "kernel/big/preloader.h"
#include "kernel/services/renderer/modifierinstances.h"
#include "kernel/services/renderer/visuals.h"
#include "mdfscript.h"
#include "modifiers/modifier_vif.h"
#include "modifiers/vislibrary.h"

namespace viflib {
namespace {

// Null means the modifier isn't a farm; callers turn that into their own fallback.
Modifier_VIF* VifOf(Modifier* modifier) { return Modifier::As<Modifier_VIF>(modifier); }

// Scripts pass rows and indices as signed words; negative ones are out of
// range like any past the end.
Modifier_VIF::Instance* VifRecord(Modifier* modifier, int32_t row, int32_t index) {
  Modifier_VIF* farm = VifOf(modifier);
  // The casts turn -1 into 4294967295 and leave the range check to GetInstance. A non-null record
  // also proves that VifOf(modifier) isn't null, which VifReplace and VIF_NoRenderingTimeGet rely
  // on.
  return farm != nullptr ? farm->GetInstance(uint32_t(row), uint32_t(index)) : nullptr;
}

// The rotation from a sight and a banking vector, no scale.
Transform VifFromAxes(const mth::Vector3& pos, const mth::Vector3& sight, const mth::Vector3& banking) {
  Transform t;
  // Sight becomes the Y axis and banking the Z axis, matching axis numbers 1 and 2 in VIF_SightGet
  // and VIF_BankingGet. The horizon, axis 0, isn't an input.
  t.SetRotationFromYZ(sight, banking);
  t.ClearScale();
  t.m_Translation = pos;
  return t;
}

// A scale within a hair of 1 on every axis clears the transform's scale.
void VifApplyScale(Transform& t, const mth::Vector3& scale) {
  mth::Matrix44 m;
  // Starting from identity leaves the cells off the diagonal at 0: a scale of (2, 1, 0.5) fills
  // the diagonal with 2, 1, 0.5 and 1.
  m.SetIdentity();
  m.m[0][0] = scale.x;
  m.m[1][1] = scale.y;
  m.m[2][2] = scale.z;
  t.ApplyScaleMatrix(m);
}

int32_t VifAdd(Modifier* modifier, int32_t row, const Transform& t) {
  Modifier_VIF* farm = VifOf(modifier);
  // Failure is -1 here, as in VIF_Visual_Add and VIF_Visual_Search, while the functions that
  // report success as 1 use 0 for failure.
  return farm != nullptr ? farm->AddInstance(uint32_t(row), t, true) : -1;
}

// Replaces a record's transform and places its instance again.
void VifReplace(Modifier* modifier, int32_t row, int32_t index, const Transform& t) {
  Modifier_VIF::Instance* record = VifRecord(modifier, row, index);
  if (record == nullptr) return;
  // The record is written first because ApplyInstanceTransform is handed the record, not t; the
  // other way round it would place the instance at the old transform. VifOf needs no test here,
  // since a record was found.
  record->m_Transform = t;
  VifOf(modifier)->ApplyInstanceTransform(uint32_t(row), *record);
}

mth::Vector3 VifAxis(Modifier* modifier, int32_t row, int32_t index, int axis) {
  const Modifier_VIF::Instance* record = VifRecord(modifier, row, index);
  // Without a record the answer is the unit vector of the asked axis, for example (0, 1, 0) for
  // axis 1, so a script still gets a direction of length 1 and not a zero vector.
  if (record == nullptr)
    return mth::Vector3(axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f);
  const mth::Matrix44& r = record->m_Transform.m_RotationMatrix;
  // Each axis is a row of the rotation matrix, so axis 2 reads m[2][0], m[2][1] and m[2][2].
  return mth::Vector3(r.m[axis][0], r.m[axis][1], r.m[axis][2]);
}

}  // namespace

int32_t VIF_AddMatrix(Modifier* farm, int32_t row, mth::Vector3 pos, mth::Vector3 sight, mth::Vector3 banking) {
  return VifAdd(farm, row, VifFromAxes(pos, sight, banking));
}

int32_t VIF_Add(Modifier* farm, int32_t row) { return VifAdd(farm, row, Transform()); }

int32_t VIF_AddPos(Modifier* farm, int32_t row, mth::Vector3 pos) {
  // Only the translation is filled in; rotation and scale stay as the default constructor leaves
  // them, as in VIF_Add.
  Transform t;
  t.m_Translation = pos;
  return VifAdd(farm, row, t);
}

void VIF_Del(Modifier* farm, int32_t row, int32_t index) {
  if (Modifier_VIF* f = VifOf(farm)) f->DeleteInstance(uint32_t(row), uint32_t(index));
}

void VIF_PosSet(Modifier* farm, int32_t row, int32_t index, mth::Vector3 pos) {
  const Modifier_VIF::Instance* record = VifRecord(farm, row, index);
  if (record == nullptr) return;
  // Works on a copy so that rotation and scale are kept. The changed copy goes back through
  // VifReplace, because writing to the record alone wouldn't move the placed instance.
  Transform t = record->m_Transform;
  t.m_Translation = pos;
  VifReplace(farm, row, index, t);
}

void VIF_MatrixSet(Modifier* farm, int32_t row, int32_t index, mth::Vector3 pos, mth::Vector3 sight,
                   mth::Vector3 banking) {
  // Replaces the whole transform, and VifFromAxes clears the scale, so a scale set earlier is
  // lost. VIF_MatrixScaleSet sets both in one call.
  VifReplace(farm, row, index, VifFromAxes(pos, sight, banking));
}

void VIF_Clean(Modifier* farm, int32_t row) {
  // The row goes on without the uint32_t cast made in the other functions, so what a negative row
  // means is left to ClearRow.
  if (Modifier_VIF* f = VifOf(farm)) f->ClearRow(row);
}

int32_t VIF_AddMatrixScale(Modifier* farm, int32_t row, mth::Vector3 pos, mth::Vector3 sight, mth::Vector3 banking,
                           mth::Vector3 scale) {
  Transform t = VifFromAxes(pos, sight, banking);
  // Has to follow VifFromAxes, whose ClearScale would wipe a scale applied earlier.
  // VIF_MatrixScaleSet keeps the same order.
  VifApplyScale(t, scale);
  return VifAdd(farm, row, t);
}

void VIF_MatrixScaleSet(Modifier* farm, int32_t row, int32_t index, mth::Vector3 pos, mth::Vector3 sight,
                        mth::Vector3 banking, mth::Vector3 scale) {
  Transform t = VifFromAxes(pos, sight, banking);
  VifApplyScale(t, scale);
  VifReplace(farm, row, index, t);
}

void VIF_ScaleSet(Modifier* farm, int32_t row, int32_t index, mth::Vector3 scale) {
  const Modifier_VIF::Instance* record = VifRecord(farm, row, index);
  if (record == nullptr) return;
  // Position and rotation come from the stored record, so the script passes just the scale.
  Transform t = record->m_Transform;
  VifApplyScale(t, scale);
  VifReplace(farm, row, index, t);
}

// The three getters differ only in the axis number. With no such record they give (1, 0, 0), (0,
// 1, 0) and (0, 0, 1) in turn.
mth::Vector3 VIF_HorizonGet(Modifier* farm, int32_t row, int32_t index) { return VifAxis(farm, row, index, 0); }
mth::Vector3 VIF_SightGet(Modifier* farm, int32_t row, int32_t index) { return VifAxis(farm, row, index, 1); }
mth::Vector3 VIF_BankingGet(Modifier* farm, int32_t row, int32_t index) { return VifAxis(farm, row, index, 2); }

mth::Vector3 VIF_PosGet(Modifier* farm, int32_t row, int32_t index) {
  const Modifier_VIF::Instance* record = VifRecord(farm, row, index);
  // A missing record reads as the origin, just like an instance placed there; VIF_IsUsed tells the
  // two apart.
  return record != nullptr ? record->m_Transform.m_Translation : mth::Vector3(0.0f, 0.0f, 0.0f);
}

mth::Matrix44 VIF_ScaleGet(Modifier* farm, int32_t row, int32_t index) {
  mth::Matrix44 m;
  const Modifier_VIF::Instance* record = VifRecord(farm, row, index);
  if (record != nullptr) {
    record->m_Transform.GetScaleMatrix(m);
  } else {
    // A missing record gives sixteen zeros and not an identity matrix, so a script can tell it
    // from a scale of 1. The loops go by reference; by value they would zero copies and leave m
    // unset.
    for (auto& line : m.m)
      for (float& v : line) v = 0.0f;
  }
  return m;
}

int32_t VIF_NumberVisualsGet(Modifier* farm) {
  Modifier_VIF* f = VifOf(farm);
  return f != nullptr ? int32_t(f->GetRowCount()) : 0;
}

big::Key VIF_Visual_GeoKeyGet(Modifier* farm, int32_t row) {
  Modifier_VIF* f = VifOf(farm);
  const Modifier_VIF::Row* r = f != nullptr ? f->GetRow(uint32_t(row)) : nullptr;
  renderer::VisualsInterface* render = renderer::g_pVisuals.Get();
  big::Key key = big::InvalidKey;
  // The row, its template, the renderer and the loader must all be there; otherwise the key stays
  // InvalidKey, as it does when the template has no geometry.
  if (r == nullptr || r->mp_Template == nullptr || render == nullptr || loa::g_pInterface == nullptr) return key;
  if (renderer::VisualHandle* geometry = render->GetVisualGeometry(r->mp_Template, -1)) loa::g_pInterface->GetKey(&key, geometry);
  return key;
}

int32_t VIF_Visual_InstanceNumberGet(Modifier* farm, int32_t row) {
  Modifier_VIF* f = VifOf(farm);
  const Modifier_VIF::Row* r = f != nullptr ? f->GetRow(uint32_t(row)) : nullptr;
  // Counts the records held in the row without looking at kDeleted, so it can be higher than the
  // number for which VIF_IsUsed answers 1.
  return r != nullptr ? int32_t(r->m_Instances.size()) : 0;
}

int32_t VIF_Visual_GeoKeySet(Modifier* farm, int32_t row, big::Key key) {
  Modifier_VIF* f = VifOf(farm);
  // The farm test comes first and stops the expression, so SetRowVisual isn't called through null.
  // The script sees 1 for success and 0 for any failure.
  return f != nullptr && f->SetRowVisual(uint32_t(row), key) ? 1 : 0;
}

script::Word VIF_Visual_MaterialGet(Modifier* farm, int32_t row) {
  Modifier_VIF* f = VifOf(farm);
  const Modifier_VIF::Row* r = f != nullptr ? f->GetRow(uint32_t(row)) : nullptr;
  renderer::ModifierInstancesInterface* render = renderer::g_pModifierInstances.Get();
  if (r == nullptr || r->mp_Template == nullptr || render == nullptr) return 0;
  // The list goes out as a word, the same form that VIF_Visual_MaterialSet takes back and turns
  // into a pointer with FromWord.
  return script::ToWord(render->GetInstanceMaterialList(r->mp_Template));
}

int32_t VIF_Visual_MaterialSet(Modifier* farm, int32_t row, script::Word list) {
  Modifier_VIF* f = VifOf(farm);
  return f != nullptr && f->SetRowMaterialList(uint32_t(row), script::FromWord(list)) ? 1 : 0;
}

int32_t VIF_Visual_Add(Modifier* farm, Modifier* visual) {
  Modifier_VIF* f = VifOf(farm);
  return f != nullptr ? f->AddRowFrom(visual) : -1;
}

int32_t VIF_Visual_Search(Modifier* farm, Modifier* visual) {
  Modifier_VIF* f = VifOf(farm);
  return f != nullptr ? f->FindRowShowing(visual) : -1;
}

int32_t VIF_Visual_Del(Modifier* farm, int32_t row) {
  Modifier_VIF* f = VifOf(farm);
  return f != nullptr && f->RemoveRow(uint32_t(row)) ? 1 : 0;
}

// Has no effect; its row in the table keeps number 25 callable.
void VIF_ChangeGeneratedToStatic(int32_t) {}

float VIF_NoRenderingTimeGet(Modifier* farm, int32_t row, int32_t index) {
  const Modifier_VIF::Instance* record = VifRecord(farm, row, index);
  renderer::ModifierInstancesInterface* render = renderer::g_pModifierInstances.Get();
  // A farm with kBatched set answers 0 without asking the renderer. The flag test stands last
  // because VifOf(farm) is known to be non-null only once the record is.
  if (record == nullptr || record->mp_Instance == nullptr || render == nullptr ||
      (VifOf(farm)->mu32_Flags & Modifier_VIF::kBatched))
    return 0.0f;
  Modifier_VIF::Fields fields;
  if (!render->GetModifierInstanceFields(record->mp_Instance, &fields)) return 0.0f;
  // Time passed since the instance was last drawn: a render stamp of 12.5 and a last drawing at 10
  // give 2.5. The 0 of the failure paths looks the same as an instance drawn just now.
  return render->GetRenderTimeStamp() - fields.mf_LastRendered;
}

void VIF_DrawMaskSet(Modifier* farm, int32_t row, int32_t set, int32_t clear) {
  Modifier_VIF* f = VifOf(farm);
  if (f == nullptr || f->GetRow(uint32_t(row)) == nullptr) return;
  // Set is applied before clear, so a bit given in both ends up cleared: mask 0x1 with set 0x6 and
  // clear 0x4 becomes 0x7, then 0x3.
  const uint32_t mask = (f->GetTemplateFields(uint32_t(row)).mu32_DrawMask | uint32_t(set)) & ~uint32_t(clear);
  f->PostTemplateProperty(uint32_t(row), vislib::kPropDrawMask, &mask, sizeof(mask));
}

int32_t VIF_DrawMaskGet(Modifier* farm, int32_t row) {
  Modifier_VIF* f = VifOf(farm);
  const Modifier_VIF::Row* r = f != nullptr ? f->GetRow(uint32_t(row)) : nullptr;
  if (r == nullptr || r->mp_Template == nullptr) return 0;
  return int32_t(f->GetTemplateFields(uint32_t(row)).mu32_DrawMask);
}

void VIF_InstanceVisibilitySet(Modifier* farm, int32_t row, int32_t index, int32_t bits, int32_t mask) {
  const Modifier_VIF::Instance* record = VifRecord(farm, row, index);
  renderer::ModifierInstancesInterface* render = renderer::g_pModifierInstances.Get();
  if (record == nullptr || record->mp_Instance == nullptr || render == nullptr) return;
  // The order counts, since the property is posted as raw bytes: first the bits, then the mask,
  // eight bytes in all.
  const uint32_t words[2] = {uint32_t(bits), uint32_t(mask)};
  render->PostInstanceProperty(record->mp_Instance, vislib::kPropViewportMask, std::as_bytes(std::span(words)));
}

int32_t VIF_IsUsed(Modifier* farm, int32_t row, int32_t index) {
  const Modifier_VIF::Instance* record = VifRecord(farm, row, index);
  // A record can still be found after it was marked kDeleted, so finding it isn't enough; both a
  // missing and a deleted one answer 0.
  return record != nullptr && !(record->mu32_State & Modifier_VIF::kDeleted) ? 1 : 0;
}

namespace {

// VIF_Visual_Add's and VIF_Visual_Search's argument is a script's modifier
// word, plain or encoded.
template <int32_t (*F)(Modifier*, Modifier*)>
struct VisualArgWrapper {
  static AIResult Run(AICell* instruction) {
    // The farm is taken in a statement of its own because C++ doesn't fix the order in which call
    // arguments are evaluated, and the modifier argument is popped inside the call below.
    Modifier* farm = SCR_TakeCurrentInstance();
    return scriptlib::Next(instruction, scriptlib::PushResult(F(farm, SCR_PopModifier())));
  }
};

// Rows 22 and 23 name their wrapper by hand because their argument needs SCR_PopModifier; the
// other rows leave the wrapper to mdfscript::Function. The material setter is 20 and the getter
// 21, the reverse of their order above.
const mdfscript::Row kVifRows[] = {
    mdfscript::Function<&VIF_AddMatrix>(1, "VIF_AddMatrix"),
    mdfscript::Function<&VIF_Add>(2, "VIF_Add"),
    mdfscript::Function<&VIF_AddPos>(3, "VIF_AddPos"),
    mdfscript::Function<&VIF_Del>(4, "VIF_Del"),
    mdfscript::Function<&VIF_PosSet>(5, "VIF_PosSet"),
    mdfscript::Function<&VIF_MatrixSet>(6, "VIF_MatrixSet"),
    mdfscript::Function<&VIF_Clean>(7, "VIF_Clean"),
    mdfscript::Function<&VIF_AddMatrixScale>(8, "VIF_AddMatrixScale"),
    mdfscript::Function<&VIF_MatrixScaleSet>(9, "VIF_MatrixScaleSet"),
    mdfscript::Function<&VIF_ScaleSet>(10, "VIF_ScaleSet"),
    mdfscript::Function<&VIF_HorizonGet>(11, "VIF_HorizonGet"),
    mdfscript::Function<&VIF_SightGet>(12, "VIF_SightGet"),
    mdfscript::Function<&VIF_BankingGet>(13, "VIF_BankingGet"),
    mdfscript::Function<&VIF_PosGet>(14, "VIF_PosGet"),
    mdfscript::Function<&VIF_ScaleGet>(15, "VIF_ScaleGet"),
    mdfscript::Function<&VIF_NumberVisualsGet>(16, "VIF_NumberVisualsGet"),
    mdfscript::Function<&VIF_Visual_GeoKeyGet>(17, "VIF_Visual_GeoKeyGet"),
    mdfscript::Function<&VIF_Visual_InstanceNumberGet>(18, "VIF_Visual_InstanceNumberGet"),
    mdfscript::Function<&VIF_Visual_GeoKeySet>(19, "VIF_Visual_GeoKeySet"),
    mdfscript::Function<&VIF_Visual_MaterialSet>(20, "VIF_Visual_MaterialSet"),
    mdfscript::Function<&VIF_Visual_MaterialGet>(21, "VIF_Visual_MaterialGet"),
    {22, "VIF_Visual_Search", mdfscript::Native(&VIF_Visual_Search), &VisualArgWrapper<&VIF_Visual_Search>::Run},
    {23, "VIF_Visual_Add", mdfscript::Native(&VIF_Visual_Add), &VisualArgWrapper<&VIF_Visual_Add>::Run},
    mdfscript::Function<&VIF_Visual_Del>(24, "VIF_Visual_Del"),
    mdfscript::Function<&VIF_ChangeGeneratedToStatic>(25, "VIF_ChangeGeneratedToStatic"),
    mdfscript::Function<&VIF_NoRenderingTimeGet>(26, "VIF_NoRenderingTimeGet"),
    mdfscript::Function<&VIF_DrawMaskSet>(27, "VIF_DrawMaskSet"),
    mdfscript::Function<&VIF_DrawMaskGet>(28, "VIF_DrawMaskGet"),
    mdfscript::Function<&VIF_InstanceVisibilitySet>(29, "VIF_InstanceVisibilitySet"),
    mdfscript::Function<&VIF_IsUsed>(30, "VIF_IsUsed"),
};

}  // namespace

}  // namespace viflib

void VIF_RegisterLibrary(uint32_t kind) { mdfscript::RegisterRows(viflib::kVifRows, kind); }
