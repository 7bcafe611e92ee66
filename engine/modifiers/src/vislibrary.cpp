/*
 * Gives scripts control of one visual: its draw mask, materials, box, colour, list order and
 * visibility. Most functions cast the modifier with VisOf, then either read its fields and post
 * properties through it, or hand its mp_Instance to a renderer service after testing both. The box
 * getters and the viewport measures share VisBox. The MAT_ functions work on material words handed
 * out earlier, not on a modifier, and the painting and brush rows share a few stubs.
 * VIS_RegisterLibrary puts the field keywords, the table and the material animation library in
 * place.
 */
#include "modifiers/vislibrary.h"

#include <cstring>

#include "kernel/big/preloader.h"
#include "kernel/services/renderer/instancematerials.h"
#include "kernel/services/renderer/modifierinstances.h"
#include "kernel/services/renderer/visuals.h"
#include "mdfscript.h"
#include "viewmeasure.h"
#include "script/aistack.h"
#include "modifiers/matanimlibrary.h"
#include "modifiers/modifier_vis.h"
#include "world/gao.h"
#include "world/views.h"
#include "world/worldviews.h"

namespace vislib {
namespace {

Modifier_VIS* VisOf(Modifier* modifier) { return Modifier::As<Modifier_VIS>(modifier); }

// The visual's own box (not moved with the owner); false without one.
bool VisBox(Modifier* modifier, mth::Vector3* lo, mth::Vector3* hi) {
  Modifier_VIS* vis = VisOf(modifier);
  renderer::VisualsInterface* render = renderer::g_pVisuals.Get();
  // The tests run left to right and stop at the first failure, so the renderer isn't called
  // without an instance. On false lo and hi may hold nothing useful, and callers must not read
  // them.
  return vis != nullptr && render != nullptr && vis->mp_Instance != nullptr &&
         render->GetVisualBounds(vis->mp_Instance, lo, hi);
}

}  // namespace

void VIS_DrawMaskSet(Modifier* modifier, int32_t set, int32_t clear) {
  Modifier_VIS* vis = VisOf(modifier);
  if (vis == nullptr) return;
  // Clear wins over set, as in VIF_DrawMaskSet: mask 0xF0 with set 0x0F and clear 0x10 becomes
  // 0xFF, then 0xEF.
  const uint32_t mask = (vis->GetFields().mu32_DrawMask | uint32_t(set)) & ~uint32_t(clear);
  vis->PostProperty(kPropDrawMask, &mask, sizeof(mask));
}

int32_t VIS_DrawMaskGet(Modifier* modifier) {
  Modifier_VIS* vis = VisOf(modifier);
  return vis != nullptr ? int32_t(vis->GetFields().mu32_DrawMask) : 0;
}

script::Word VIS_MaterialGet(Modifier* modifier) {
  Modifier_VIS* vis = VisOf(modifier);
  renderer::ModifierInstancesInterface* render = renderer::g_pModifierInstances.Get();
  if (vis == nullptr || render == nullptr || vis->mp_Instance == nullptr) return 0;
  // The word can be handed to MAT_SubCountGet and MAT_SoundTypeIdGet, which turn it back into a
  // list pointer.
  return script::ToWord(render->GetInstanceMaterialList(vis->mp_Instance));
}

mth::Vector3 VIS_BVMaxGet(Modifier* modifier) {
  mth::Vector3 lo, hi;
  // Without a box the result is the origin, so minimum, maximum and centre all read (0, 0, 0) and
  // the box looks empty.
  return VisBox(modifier, &lo, &hi) ? hi : mth::Vector3(0.0f, 0.0f, 0.0f);
}

mth::Vector3 VIS_BVMinGet(Modifier* modifier) {
  mth::Vector3 lo, hi;
  return VisBox(modifier, &lo, &hi) ? lo : mth::Vector3(0.0f, 0.0f, 0.0f);
}

mth::Vector3 VIS_BVCenterGet(Modifier* modifier) {
  mth::Vector3 lo, hi;
  if (!VisBox(modifier, &lo, &hi)) return mth::Vector3(0.0f, 0.0f, 0.0f);
  // The midpoint of each axis, in the visual's own frame: -1 and 3 give 1.
  return mth::Vector3((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f);
}

script::Word VIS_GOMGetIdLOD(Modifier* modifier, int32_t kind, int32_t n, int32_t lod) {
  Modifier_VIS* vis = VisOf(modifier);
  renderer::InstanceMaterialsInterface* render = renderer::g_pInstanceMaterials.Get();
  // Kind and n are refused when negative, since the casts below would turn -1 into 4294967295. The
  // lod isn't tested, because -1 is a value in use: VIS_GOMIdGet passes it.
  if (vis == nullptr || render == nullptr || kind < 0 || n < 0) return 0;
  // Despite its name, GetVisualMaterial yields the geometry handle here, as it does in
  // VIS_GeoGetKey.
  renderer::VisualHandle* geometry = vis->GetVisualMaterial(lod);
  return geometry != nullptr ? script::ToWord(render->FindGeometryModifier(geometry, uint32_t(kind), uint32_t(n))) : 0;
}

script::Word VIS_GOMIdGet(Modifier* modifier, int32_t kind, int32_t n) { return VIS_GOMGetIdLOD(modifier, kind, n, -1); }

int32_t VIS_BVView3Dto2DRect(Modifier* modifier, int32_t viewport, mth::Vector3* corner1, mth::Vector3* corner2) {
  WorldViews* world = WorldViews::Get();
  const EngineView* view = world != nullptr && viewport >= 0 ? world->GetEngineView(uint32_t(viewport)) : nullptr;
  Gao* owner = modifier != nullptr ? modifier->GetOwnerGao() : nullptr;
  mth::Vector3 lo, hi;
  // Everything is checked before ProjectBox is called, so on this early 0 the two corners keep the
  // values they had.
  if (view == nullptr || owner == nullptr || !VisBox(modifier, &lo, &hi)) return 0;
  mth::Matrix44 toWorld;
  // The box is in the owner's frame, so the owner's matrix goes along for the view to bring it
  // into the world before projecting.
  owner->GetMatrix(toWorld);
  return view->ProjectBox(lo, hi, toWorld, corner1, corner2);
}

namespace {

mdfscript::ViewMeasure MeasureInView(Modifier* modifier, int32_t viewport) {
  BoundingBox box;
  // The renderer fills the box in place. When that fails null is passed on instead of the
  // half-filled box, and the measure keeps its defaults of ratio 0 and the huge distance.
  const bool hasBox = VisBox(modifier, &box.m_Min, &box.m_Max);
  return mdfscript::MeasureBoxInView(modifier, viewport, hasBox ? &box : nullptr);
}

}  // namespace

int32_t VIS_RatioInViewportGet(Modifier* modifier, int32_t viewport) { return MeasureInView(modifier, viewport).ratio; }

float VIS_DistanceInViewportGet(Modifier* modifier, int32_t viewport) {
  return MeasureInView(modifier, viewport).distance;
}

big::Key VIS_GeoGetKey(Modifier* modifier) {
  big::Key key = big::InvalidKey;
  Modifier_VIS* vis = VisOf(modifier);
  if (vis == nullptr || loa::g_pInterface == nullptr) return key;
  // The key is overwritten only when there is a geometry; otherwise the script gets InvalidKey.
  if (renderer::VisualHandle* geometry = vis->GetVisualMaterial(-1)) loa::g_pInterface->GetKey(&key, geometry);
  return key;
}

void VIS_MaterialSet(Modifier* modifier, script::Word list) {
  Modifier_VIS* vis = VisOf(modifier);
  if (vis == nullptr) return;
  void* pointer = script::FromWord(list);
  // What is posted is the pointer itself, hence its address and its own size. The owner's refresh
  // is queued only if the post succeeded, and a visual without an owner skips it.
  if (vis->PostProperty(kPropMaterialList, &pointer, sizeof(pointer)))
    if (Gao* owner = vis->GetOwnerGao()) owner->QueueVisualRefresh();
}

void VIS_ZListOrderSet(Modifier* modifier, int32_t order) {
  Modifier_VIS* vis = VisOf(modifier);
  if (vis == nullptr) return;
  // Compared unsigned: negative orders are past the last list too.
  const uint32_t value = uint32_t(order) <= kMaxZListOrder ? uint32_t(order) : kMaxZListOrder;
  // An order of -1 arrives as 4294967295 and is posted as kMaxZListOrder; orders from 0 to
  // kMaxZListOrder pass unchanged.
  vis->PostProperty(kPropZListOrder, &value, sizeof(value));
}

int32_t VIS_ZListOrderGet(Modifier* modifier) {
  Modifier_VIS* vis = VisOf(modifier);
  // The field is 8 bits wide and unsigned, so the result lies between 0 and 255.
  return vis != nullptr ? vis->GetFields().mu8_ZListOrder : 0;
}

// Ignores both arguments; the table still offers it as number 31.
void VIS_ShadowColorSet(Modifier*, int32_t) {}

float VIS_NoRenderingTimeGet(Modifier* modifier) {
  Modifier_VIS* vis = VisOf(modifier);
  renderer::ModifierInstancesInterface* render = renderer::g_pModifierInstances.Get();
  if (vis == nullptr || render == nullptr) return 0.0f;
  // Stamp minus last drawing: 20 and 18.5 give 1.5. The 0 returned above without a visual or
  // renderer reads like a visual drawn just now.
  return render->GetRenderTimeStamp() - vis->GetFields().mf_LastRendered;
}

void VIS_InstanceColorSet(Modifier* modifier, int32_t colour) {
  // Goes through the modifier's SetInt and not PostProperty as the draw mask does;
  // VIS_InstanceColorGet reads the result from the fields.
  if (Modifier_VIS* vis = VisOf(modifier)) vis->SetInt(8, uint32_t(colour), 0);
}

int32_t VIS_InstanceColorGet(Modifier* modifier) {
  Modifier_VIS* vis = VisOf(modifier);
  // The bits are kept but the type is signed, so a colour of 0xFF000000 reaches the script as
  // -16777216.
  return vis != nullptr ? int32_t(vis->GetFields().mu32_Colour) : 0;
}

void VIS_InstanceExtraSet(Modifier* modifier, float x, float y, float z) {
  Modifier_VIS* vis = VisOf(modifier);
  renderer::ModifierInstancesInterface* render = renderer::g_pModifierInstances.Get();
  if (vis != nullptr && render != nullptr && vis->mp_Instance != nullptr)
    render->SetInstanceExtra(vis->mp_Instance, mth::Vector3(x, y, z));
}

// The three getters read back, one component each, what VIS_InstanceExtraSet stores in a single
// call. Without a visual each gives 0.
float VIS_InstanceExtraGetX(Modifier* modifier) { return VisOf(modifier) ? VisOf(modifier)->GetFields().m_Extra.x : 0.0f; }
float VIS_InstanceExtraGetY(Modifier* modifier) { return VisOf(modifier) ? VisOf(modifier)->GetFields().m_Extra.y : 0.0f; }
float VIS_InstanceExtraGetZ(Modifier* modifier) { return VisOf(modifier) ? VisOf(modifier)->GetFields().m_Extra.z : 0.0f; }

int32_t MAT_SubCountGet(script::Word list) {
  renderer::ModifierInstancesInterface* render = renderer::g_pModifierInstances.Get();
  auto* pointer = script::FromWordAs<renderer::MaterialListHandle>(list);
  return render != nullptr && pointer != nullptr ? int32_t(render->GetMaterialListCount(pointer)) : 0;
}

int32_t MAT_SoundTypeIdGet(script::Word list, int32_t index) {
  renderer::ModifierInstancesInterface* render = renderer::g_pModifierInstances.Get();
  auto* pointer = script::FromWordAs<renderer::MaterialListHandle>(list);
  if (render == nullptr || pointer == nullptr) return 0;
  // Scripts pass the index as a 16-bit value.
  const uint32_t entry = uint16_t(index);
  // The cut to 16 bits comes before this check: -1 becomes 65535 and is refused unless the list is
  // longer than that, while 65536 becomes 0 and names the first entry.
  if (entry >= render->GetMaterialListCount(pointer)) return 0;
  return int32_t(render->GetMaterialSoundTypeId(pointer, entry));
}

void VIS_SetViewportVisibility(Modifier* modifier, int32_t bits, int32_t mask) {
  // Called on the modifier without a cast to Modifier_VIS, so it isn't limited to visuals; that is
  // why null is tested here directly.
  if (modifier != nullptr) modifier->SetViewportVisibility(uint32_t(bits), uint32_t(mask));
}

// Answers visible whatever the modifier and viewport are.
int32_t VIS_GetOcclusionVisibility(Modifier*, int32_t) { return 1; }

void MAT_ActivateMaterialMask(script::Word material, int32_t layer, int32_t value) {
  renderer::InstanceMaterialsInterface* render = renderer::g_pInstanceMaterials.Get();
  auto* pointer = script::FromWordAs<renderer::MaterialHandle>(material);
  if (render == nullptr || pointer == nullptr) return;
  renderer::InstanceMaterialsInterface::MaterialRequest request;
  // The request kind is a float one though the value is an integer. A value of 1 sits in the slot
  // as the bits 0x00000001, which read as a float is about 1.4e-45 and not 1.0, so the slot must
  // not be converted on the way.
  request.mu32_Kind = renderer::InstanceMaterialsInterface::kMaterialSetFloat;
  request.mp_Material = pointer;
  request.mi32_Layer = layer;
  request.mu32_Parameter = kMaterialMaskParameter;
  // The value's bits travel unchanged in the float slot.
  std::memcpy(&request.mf_Values[0], &value, sizeof(value));
  render->PostMaterialRequest(request);
}

script::Word VIS_SubMaterialGet(Modifier* modifier, int32_t index) {
  Modifier_VIS* vis = VisOf(modifier);
  renderer::InstanceMaterialsInterface* render = renderer::g_pInstanceMaterials.Get();
  // No range check follows: index -1 is cut to 65535 and passed to the renderer as that.
  if (vis == nullptr || render == nullptr || vis->mp_Instance == nullptr) return 0;
  // Scripts pass the index as a 16-bit value (-1: the default material).
  return script::ToWord(render->GetInstanceSubMaterial(vis->mp_Instance, uint16_t(index)));
}

void VIS_SkinningBufferGet(Modifier*, int32_t, int32_t, int32_t) {}

void PAINT_NoBehaviour() {}

// Native counterpart for the painting and brush rows that return a value; Paint picks it through
// its zero flag.
int32_t PAINT_Zero() { return 0; }

void MATANIM_AddHole() {}

namespace {

// The painting and brush families have no behaviour: in the interpreter
// each ends the current run with exit code 0.
AIResult PaintEndsRun(AICell*) { return kAIExitDone; }

// The hole call takes its nine values (52 bytes in all) and does nothing:
// nine stack entries go, and the value top drops by 52 whatever each
// value's own size.
constexpr uint32_t kAddHoleValues = 9;
constexpr uint32_t kAddHoleBytes = 52;
AIResult AddHoleTakesArguments(AICell* instruction) {
  // The result isn't used, but the instance still has to be taken, as in the other wrappers.
  SCR_TakeCurrentInstance();
  constexpr uint32_t kEach = 4;
  for (uint32_t i = 0; i < kAddHoleValues; ++i) {
    // The first drop takes what the other eight leave over: 52 - 4 * 8 = 20 bytes. Then eight
    // drops of 4 follow, which makes nine entries and 52 bytes. A change to either constant moves
    // the first drop along with it.
    const uint32_t bytes = i == 0 ? kAddHoleBytes - kEach * (kAddHoleValues - 1) : kEach;
    if (!AIStack::Drop(bytes)) return kAIExitAbort;
  }
  // Nothing is pushed before moving on, since the call has no result.
  return AINext(instruction, 1);
}

// The rectangle call writes two vector variables of the script.
AIResult BVView3Dto2DRectWrapper(AICell* instruction) {
  Modifier* instance = SCR_TakeCurrentInstance();
  // Arguments come off the stack last one first: corner2, corner1, then the viewport. Swapping the
  // two pops would swap the corners in the script's variables.
  auto* corner2 = static_cast<mth::Vector3*>(scriptlib::PopWritable(sizeof(mth::Vector3)));
  auto* corner1 = static_cast<mth::Vector3*>(scriptlib::PopWritable(sizeof(mth::Vector3)));
  int32_t viewport = 0;
  // The viewport is popped only when both vectors are writable; any failure aborts before the
  // projection runs.
  if (corner1 == nullptr || corner2 == nullptr || !scriptlib::PopArg(&viewport)) return kAIExitAbort;
  return scriptlib::Next(instruction, scriptlib::PushResult(VIS_BVView3Dto2DRect(instance, viewport, corner1, corner2)));
}

// The zero flag changes only the native function. In the interpreter both sorts of row run
// PaintEndsRun, so there even the ones that return a value push none.
mdfscript::Row Paint(uint32_t number, const char* name, bool zero) {
  return {number, name, zero ? mdfscript::Native(&PAINT_Zero) : mdfscript::Native(&PAINT_NoBehaviour),
          &PaintEndsRun};
}

// Rows aren't sorted by number: 700 stands before 200, and 601 comes last. Row 25, the Paint rows
// and 601 bring their own interpreter function; the others get theirs from mdfscript::Function.
const mdfscript::Row kVisRows[] = {
    mdfscript::Function<&VIS_DrawMaskSet>(1, "VIS_DrawMaskSet"),
    mdfscript::Function<&VIS_DrawMaskGet>(2, "VIS_DrawMaskGet"),
    mdfscript::Function<&VIS_MaterialGet>(13, "VIS_MaterialGet"),
    mdfscript::Function<&VIS_GOMIdGet>(14, "VIS_GOMIdGet"),
    mdfscript::Function<&VIS_BVMaxGet>(19, "VIS_BVMaxGet"),
    mdfscript::Function<&VIS_BVMinGet>(20, "VIS_BVMinGet"),
    mdfscript::Function<&VIS_MaterialSet>(22, "VIS_MaterialSet"),
    {25, "VIS_BVView3Dto2DRect", mdfscript::Native(&VIS_BVView3Dto2DRect), &BVView3Dto2DRectWrapper},
    mdfscript::Function<&VIS_RatioInViewportGet>(26, "VIS_RatioInViewportGet"),
    mdfscript::Function<&VIS_DistanceInViewportGet>(27, "VIS_DistanceInViewportGet"),
    mdfscript::Function<&VIS_ZListOrderSet>(29, "VIS_ZListOrderSet"),
    mdfscript::Function<&VIS_ZListOrderGet>(30, "VIS_ZListOrderGet"),
    mdfscript::Function<&VIS_ShadowColorSet>(31, "VIS_ShadowColorSet"),
    mdfscript::Function<&VIS_GOMGetIdLOD>(32, "VIS_GOMGetIdLOD"),
    mdfscript::Function<&VIS_NoRenderingTimeGet>(33, "VIS_NoRenderingTimeGet"),
    mdfscript::Function<&VIS_BVCenterGet>(34, "VIS_BVCenterGet"),
    mdfscript::Function<&VIS_GeoGetKey>(40, "VIS_GeoGetKey"),
    mdfscript::Function<&VIS_InstanceColorSet>(41, "VIS_InstanceColorSet"),
    mdfscript::Function<&VIS_InstanceColorGet>(42, "VIS_InstanceColorGet"),
    mdfscript::Function<&VIS_InstanceExtraSet>(43, "VIS_InstanceExtraSet"),
    mdfscript::Function<&VIS_InstanceExtraGetX>(44, "VIS_InstanceExtraGetX"),
    mdfscript::Function<&VIS_InstanceExtraGetY>(45, "VIS_InstanceExtraGetY"),
    mdfscript::Function<&VIS_InstanceExtraGetZ>(46, "VIS_InstanceExtraGetZ"),
    mdfscript::Function<&MAT_SubCountGet>(115, "MAT_SubCountGet"),
    mdfscript::Function<&MAT_SoundTypeIdGet>(118, "MAT_SoundTypeIdGet"),
    mdfscript::Function<&VIS_SetViewportVisibility>(591, "VIS_SetViewportVisibility"),
    mdfscript::Function<&MAT_ActivateMaterialMask>(592, "MAT_ActivateMaterialMask"),
    mdfscript::Function<&VIS_SubMaterialGet>(593, "VIS_SubMaterialGet"),
    mdfscript::Function<&VIS_GetOcclusionVisibility>(602, "VIS_GetOcclusionVisibility"),
    mdfscript::Function<&VIS_SkinningBufferGet>(700, "VIS_SkinningBufferGet"),
    Paint(200, "PAINT_GetUV", false),
    Paint(201, "PAINT_AddItem", true),
    Paint(202, "PAINT_UpdateItem", false),
    Paint(203, "PAINT_UpdateTile", false),
    Paint(204, "PAINT_UpdateColor", false),
    Paint(205, "PAINT_RemoveAllItems", false),
    Paint(206, "PAINT_RemoveItem", false),
    Paint(207, "PAINT_GetClosestItem", true),
    Paint(208, "BRUSH_DrawItem", false),
    Paint(209, "BRUSH_AddItem", true),
    Paint(210, "BRUSH_Reset", false),
    Paint(211, "BRUSH_GenerateMipMapLevels", false),
    {601, "MATANIM_AddHole", mdfscript::Native(&MATANIM_AddHole), &AddHoleTakesArguments},
};

}  // namespace

}  // namespace vislib

void VIS_RegisterLibrary(uint32_t kind) {
  // The field keywords are registered by id alone, without the kind that the rows and the material
  // animation library receive.
  for (uint32_t id : vislib::kVisFieldIds) mdfscript::RegisterFieldKeyword(id);
  mdfscript::RegisterRows(vislib::kVisRows, kind);
  // Registered here under the same kind, so one call to VIS_RegisterLibrary brings in both
  // libraries.
  MATANIM_RegisterLibrary(kind);
}
