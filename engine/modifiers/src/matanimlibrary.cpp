/*
 * Gives scripts handles to render materials and lets them edit, copy and query those materials.
 * Handles travel as script words, and word 0 stands for no material. Most edits are packed into a
 * MaterialRequest and go through Post, which hands them to the renderer, while queries and
 * instance copies call the renderer directly and return a fallback value when something is absent.
 * Functions that take a modifier first find its visual instance and, where needed, an entry of
 * that instance's material list. The row table at the end ties each function to a number and an
 * interpreter wrapper, and MATANIM_RegisterLibrary registers the rows under one modifier kind.
 */
#include "modifiers/matanimlibrary.h"

#include <cstring>

#include "kernel/big/preloader.h"
#include "kernel/services/renderer/instancematerials.h"
#include "kernel/services/renderer/modifierinstances.h"
#include "mdfscript.h"
#include "modifiers/modifier_vis.h"

namespace matanim {
namespace {

using Services = renderer::InstanceMaterialsInterface;

// The service pointers are fetched on each call and can be null, so callers test the result before
// they rely on it.
Services* Render() { return renderer::g_pInstanceMaterials.Get(); }
renderer::ModifierInstancesInterface* Instances() { return renderer::g_pModifierInstances.Get(); }

using Material = renderer::MaterialHandle;

// The material a script word holds: scripts keep materials as words.
Material* MaterialOf(script::Word word) { return script::FromWordAs<Material>(word); }

// The visual modifier's instance; null for any other modifier.
renderer::InstanceHandle* InstanceOf(Modifier* modifier) {
  Modifier_VIS* vis = Modifier::As<Modifier_VIS>(modifier);
  // The null result covers both a modifier of another kind and a visual modifier without an
  // instance, so callers need one test for either case.
  return vis != nullptr ? vis->mp_Instance : nullptr;
}

void Post(Services::MaterialRequest& request, script::Word material) {
  request.mp_Material = MaterialOf(material);
  Services* render = Render();
  // A request without a material, or with no renderer present, is dropped silently. The setters
  // can therefore pass a script's word on without testing it first.
  if (request.mp_Material != nullptr && render != nullptr) render->PostMaterialRequest(request);
}

// The request kind and the length of the value list have to agree, because nothing here compares
// them: kMaterialSetFloat2 goes with two values, kMaterialSetFloat4 with four.
void PostParameter(uint32_t kind, script::Word material, int32_t layer, int32_t parameter,
                   std::initializer_list<float> values) {
  Services::MaterialRequest request;
  request.mu32_Kind = kind;
  request.mi32_Layer = layer;
  request.mu32_Parameter = uint32_t(parameter);
  uint32_t i = 0;
  // Values fill the array from index 0 without a bounds check, so a caller must not pass more than
  // mf_Values holds. Entries past the list keep what the request was constructed with.
  for (float v : values) request.mf_Values[i++] = v;
  Post(request, material);
}

void PostInt(script::Word material, int32_t layer, int32_t parameter, int32_t value) {
  Services::MaterialRequest request;
  request.mu32_Kind = Services::kMaterialSetInt;
  request.mi32_Layer = layer;
  request.mu32_Parameter = uint32_t(parameter);
  // The integer travels in its own field and not in mf_Values, so it is never converted to float
  // and large values keep all their bits.
  request.mi32_Value = value;
  Post(request, material);
}

// The material's last layer (-1, every layer of none, without layers).
int32_t LastLayer(Material* material) {
  Services* render = Render();
  // The count is made signed before the subtraction, so three layers give 2 and no layers give -1.
  // A missing renderer gives -1 too, but Post then drops the request anyway.
  return render != nullptr ? int32_t(render->GetMaterialLayerCount(material)) - 1 : -1;
}

// Entry index of the instance's list (own, else the visual's).
Material* InstanceEntry(Modifier* modifier, int32_t index) {
  Services* render = Render();
  renderer::ModifierInstancesInterface* instances = Instances();
  renderer::InstanceHandle* instance = InstanceOf(modifier);
  // All three are needed: the instance to ask about, the instance service to find its list, and
  // the renderer to read an entry of that list. Callers rely on this and use both services
  // untested once an entry came back.
  if (render == nullptr || instances == nullptr || instance == nullptr) return nullptr;
  renderer::MaterialListHandle* list = instances->GetInstanceMaterialList(instance);
  return list != nullptr ? render->GetMaterialListEntry(list, uint32_t(index)) : nullptr;
}

uint32_t LayerCustomBits(Material* material, uint32_t layer) {
  Services::MaterialLayerInfo info;
  // A failed lookup gives 0, which a caller cannot tell from a layer that has no bits set.
  return Render()->GetMaterialLayer(material, layer, &info) ? info.mu32_CustomBits : 0;
}

// Shared by both instance copy functions. The renderer is called directly and not through a posted
// request, because the script needs the new material's handle as the result. A null source is
// passed on as it is.
script::Word InstanceCopy(Modifier* modifier, int32_t index, Material* source) {
  Services* render = Render();
  renderer::InstanceHandle* instance = InstanceOf(modifier);
  if (render == nullptr || instance == nullptr) return 0;
  return script::ToWord(render->CreateInstanceMaterialCopy(instance, uint32_t(index), source));
}

}  // namespace

// Returns the list entry itself as the script's handle, not a handle to something new, so scripts
// asking for the same list and index work on the same material. The result is 0 when a service,
// the list or the entry is absent.
script::Word MATANIM_CreateGlobalAnim(int32_t listKey, int32_t index) {
  Services* render = Render();
  if (render == nullptr || loa::g_pInterface == nullptr) return 0;
  // The preloader hands out the object a key names: here a material list.
  auto* list = static_cast<renderer::MaterialListHandle*>(loa::g_pInterface->GetObject(big::Key(listKey)));
  Material* material = list != nullptr ? render->GetMaterialListEntry(list, uint32_t(index)) : nullptr;
  if (material == nullptr) return 0;
  const script::Word word = script::ToWord(material);
  Services::MaterialRequest request;
  // The request is posted before the handle is returned, so it precedes the edits the script makes
  // with that handle.
  request.mu32_Kind = Services::kMaterialMakeSourceCopy;
  Post(request, word);
  return word;
}

// The null source marks the plain variant; the variant below refuses a null source, which keeps
// the two apart.
script::Word MATANIM_CreateInstanceAnim(Modifier* vis, int32_t index) { return InstanceCopy(vis, index, nullptr); }

script::Word MATANIM_CreateInstanceAnimSpec(Modifier* vis, int32_t index, script::Word material) {
  Material* source = MaterialOf(material);
  // A zero word must stop here. Passed on, it would become a null source and the call would turn
  // into MATANIM_CreateInstanceAnim.
  return source != nullptr ? InstanceCopy(vis, index, source) : 0;
}

void MATANIM_ReflectSource(script::Word material) {
  Services::MaterialRequest request;
  request.mu32_Kind = Services::kMaterialReflectSource;
  Post(request, material);
}

void MATANIM_ProcessChanges(script::Word material) {
  Services::MaterialRequest request;
  request.mu32_Kind = Services::kMaterialApplyChanges;
  // The layer is set explicitly here, whereas MATANIM_ReflectSource leaves it at the request's
  // initial value.
  request.mi32_Layer = 0;
  Post(request, material);
}

void MATANIM_SetFloat(script::Word material, int32_t layer, int32_t parameter, float value) {
  PostParameter(Services::kMaterialSetFloat, material, layer, parameter, {value});
}

void MATANIM_SetFloat2(script::Word material, int32_t layer, int32_t parameter, float x, float y) {
  PostParameter(Services::kMaterialSetFloat2, material, layer, parameter, {x, y});
}

void MATANIM_SetFloat4(script::Word material, int32_t layer, int32_t parameter, float x, float y, float z, float w) {
  PostParameter(Services::kMaterialSetFloat4, material, layer, parameter, {x, y, z, w});
}

void MATANIM_SetInt(script::Word material, int32_t layer, int32_t parameter, int32_t value) {
  PostInt(material, layer, parameter, value);
}

int32_t MATANIM_GetInt(script::Word material, int32_t layer, int32_t parameter) {
  Services* render = Render();
  Material* pointer = MaterialOf(material);
  // The fallback of -1 can also be a parameter's real value, so a script cannot use it as a sure
  // sign of failure. The read goes straight to the renderer, unlike the writes, which are posted
  // as requests.
  return render != nullptr && pointer != nullptr ? render->GetMaterialInt(pointer, layer, uint32_t(parameter)) : -1;
}

float MATANIM_GetFloat(script::Word material, int32_t layer, int32_t parameter) {
  Services* render = Render();
  Material* pointer = MaterialOf(material);
  return render != nullptr && pointer != nullptr ? render->GetMaterialFloat(pointer, layer, uint32_t(parameter))
                                                 : -1.0f;
}

// The target layer is worked out for each material, since their layer counts can differ: with
// materials of three and one layers, the value goes to layer 2 of the first and layer 0 of the
// second. Zero words are skipped before the layer count is asked for, and a count of zero or less
// does nothing.
void MATANIM_OutlinesSetInt(const script::Word* materials, int32_t count, int32_t parameter, int32_t value) {
  for (int32_t i = 0; i < count; ++i)
    if (materials[i] != 0) PostInt(materials[i], LastLayer(MaterialOf(materials[i])), parameter, value);
}

void MATANIM_OutlinesSetFloat(const script::Word* materials, int32_t count, int32_t parameter, float value) {
  for (int32_t i = 0; i < count; ++i)
    if (materials[i] != 0)
      PostParameter(Services::kMaterialSetFloat, materials[i], LastLayer(MaterialOf(materials[i])), parameter,
                    {value});
}

int32_t MATANIM_MatAnimSubIsValidGet(Modifier* vis, int32_t index) {
  Services* render = Render();
  renderer::InstanceHandle* instance = InstanceOf(vis);
  // The tests run left to right, so the renderer is asked only once it and the instance are known
  // to exist.
  return render != nullptr && instance != nullptr && render->InstanceUsesMaterial(instance, uint32_t(index)) ? 1 : 0;
}

// Layers past the material's own continue into the materials of its
// layers' nested lists, in order.
int32_t MATANIM_CustomBitsGet(Modifier* vis, int32_t index, int32_t layer) {
  Material* material = InstanceEntry(vis, index);
  if (material == nullptr) return 0;
  // InstanceEntry returned a material, which it does only with both services present, so neither
  // is tested again below.
  Services* render = Render();
  // Counts the layers still to be passed over. A negative layer turns into a very large number,
  // runs past the layers and ends in the final 0.
  uint32_t n = uint32_t(layer);
  const uint32_t own = render->GetMaterialLayerCount(material);
  if (n < own) return int32_t(LayerCustomBits(material, n));
  // With two own layers and nested materials of three and four layers, layer 6 becomes 4 here,
  // then 1 after the first nested material, and so names layer 1 of the second.
  n -= own;
  // Only one level is followed: lists nested inside the nested materials are not entered.
  for (uint32_t l = 0; l < own; ++l) {
    Services::MaterialLayerInfo info;
    if (!render->GetMaterialLayer(material, l, &info) || info.mp_NestedList == nullptr) continue;
    const uint32_t entries = Instances()->GetMaterialListCount(info.mp_NestedList);
    for (uint32_t e = 0; e < entries; ++e) {
      Material* nested = render->GetMaterialListEntry(info.mp_NestedList, e);
      // An empty list entry counts as zero layers, so it takes up no layer numbers and the walk
      // moves on.
      const uint32_t count = nested != nullptr ? render->GetMaterialLayerCount(nested) : 0;
      if (n < count) return int32_t(LayerCustomBits(nested, n));
      n -= count;
    }
  }
  return 0;
}

int32_t MATANIM_TestType(script::Word material, int32_t layer, script::Word name) {
  Services* render = Render();
  Material* pointer = MaterialOf(material);
  const char* text = script::FromWordAs<const char>(name);
  Services::MaterialLayerInfo info;
  // The order matters: the layer is read only after the pointers are tested, and the class name
  // only after info has been filled.
  if (render == nullptr || pointer == nullptr || text == nullptr ||
      !render->GetMaterialLayer(pointer, uint32_t(layer), &info) || info.mpsz_ClassName == nullptr)
    return 0;
  // The match is exact and case sensitive, with no partial names.
  return std::strcmp(info.mpsz_ClassName, text) == 0 ? 1 : 0;
}

void MATANIM_MergeMatTo(script::Word material, int32_t listKey, int32_t index) {
  Services::MaterialRequest request;
  request.mu32_Kind = Services::kMaterialMergeLayers;
  // The target list goes along as a key and is not looked up here, so a script gets no result that
  // tells whether it was found.
  request.mu32_ListKey = uint32_t(listKey);
  request.mi32_Index = index;
  Post(request, material);
}

// Counts the layers by the same walk as MATANIM_CustomBitsGet, so the layers that function can
// reach are 0 up to this result minus one. Two own layers with nested materials of three and four
// give 9. A change to either walk has to be made in both.
int32_t MATANIM_NbrLevelGet(Modifier* vis, int32_t index) {
  Material* material = InstanceEntry(vis, index);
  if (material == nullptr) return 0;
  Services* render = Render();
  const uint32_t own = render->GetMaterialLayerCount(material);
  // The total is kept apart from own, which bounds the loop; a single variable would make the loop
  // run past the material's own layers.
  uint32_t levels = own;
  for (uint32_t l = 0; l < own; ++l) {
    Services::MaterialLayerInfo info;
    if (!render->GetMaterialLayer(material, l, &info) || info.mp_NestedList == nullptr) continue;
    const uint32_t entries = Instances()->GetMaterialListCount(info.mp_NestedList);
    for (uint32_t e = 0; e < entries; ++e)
      if (Material* nested = render->GetMaterialListEntry(info.mp_NestedList, e))
        levels += render->GetMaterialLayerCount(nested);
  }
  return int32_t(levels);
}

int32_t MATANIM_CustomBitsGetInst(Modifier* vis, script::Word material, int32_t layer) {
  Material* pointer = MaterialOf(material);
  // The modifier only has to have an instance; the bits come from the material word. Nested lists
  // are not followed, unlike in MATANIM_CustomBitsGet.
  if (InstanceOf(vis) == nullptr || pointer == nullptr) return 0;
  return int32_t(LayerCustomBits(pointer, uint32_t(layer)));
}

void MATANIM_DeclareNeededMaterial(script::Word material, int32_t needed) {
  Services* render = Render();
  Material* pointer = MaterialOf(material);
  if (render != nullptr && pointer != nullptr) render->DeclareMaterialNeeded(pointer, needed != 0);
}

void MATANIM_AddProjDesc(script::Word material, int32_t layer, ProjectorValue projector, int32_t extra, int32_t flag) {
  Services::MaterialRequest request;
  request.mu32_Kind = Services::kMaterialAddProjector;
  request.mi32_Layer = layer;
  // The projector is copied as raw bytes, so the sizes of both arrays must match; a mismatch stops
  // the build and not the game.
  static_assert(sizeof(request.mau8_Projector) == sizeof(projector.mau8_Bytes), "one projector layout");
  std::memcpy(request.mau8_Projector, projector.mau8_Bytes, sizeof(projector.mau8_Bytes));
  request.mu32_Extra = uint32_t(extra);
  // Any nonzero script value is stored as 1.
  request.mu32_Flag = flag != 0 ? 1 : 0;
  Post(request, material);
}

namespace {

// The outline calls take an array of handles and its count below the
// parameter and value: the value and parameter come off first.
template <class T, auto F>
AIResult OutlinesWrapper(AICell* instruction) {
  // These functions take no modifier, so the call's instance prefix is ended here before the
  // arguments are popped.
  SCR_ResetCurrentInstance();
  T value{};
  int32_t parameter = 0;
  // The stack gives back the last argument first, so value has to be popped before parameter. The
  // short circuit keeps the second pop from running after a failed first one.
  if (!scriptlib::PopArg(&value) || !scriptlib::PopArg(&parameter)) return kAIExitAbort;
  uint32_t usable = 0;
  const uint32_t* words = scriptlib::PopWordArray(&usable);
  if (words == nullptr) return kAIExitAbort;
  // The count passed on is the one PopWordArray reported as usable, and it bounds the loop in the
  // called function.
  F(words, int32_t(usable), parameter, value);
  return AINext(instruction, 1);
}

using mdfscript::Function;
// The number, not the position, identifies a function, so rows may be moved but not renumbered;
// the gap at 180 and the jump to 594 are harmless. The two outline functions spell out their rows
// because their array argument needs OutlinesWrapper and not the wrapper that Function makes from
// the signature.
const mdfscript::Row kMatAnimRows[] = {
    Function<&MATANIM_CreateGlobalAnim>(170, "MATANIM_CreateGlobalAnim"),
    Function<&MATANIM_CreateInstanceAnim>(171, "MATANIM_CreateInstanceAnim"),
    Function<&MATANIM_ReflectSource>(172, "MATANIM_ReflectSource"),
    Function<&MATANIM_ProcessChanges>(173, "MATANIM_ProcessChanges"),
    Function<&MATANIM_SetFloat>(174, "MATANIM_SetFloat"),
    Function<&MATANIM_SetFloat2>(175, "MATANIM_SetFloat2"),
    Function<&MATANIM_SetFloat4>(176, "MATANIM_SetFloat4"),
    Function<&MATANIM_SetInt>(177, "MATANIM_SetInt"),
    Function<&MATANIM_GetInt>(178, "MATANIM_GetInt"),
    Function<&MATANIM_GetFloat>(179, "MATANIM_GetFloat"),
    {181, "MATANIM_OutlinesSetInt", mdfscript::Native(&MATANIM_OutlinesSetInt),
     &OutlinesWrapper<int32_t, &MATANIM_OutlinesSetInt>},
    {182, "MATANIM_OutlinesSetFloat", mdfscript::Native(&MATANIM_OutlinesSetFloat),
     &OutlinesWrapper<float, &MATANIM_OutlinesSetFloat>},
    Function<&MATANIM_MatAnimSubIsValidGet>(183, "MATANIM_MatAnimSubIsValidGet"),
    Function<&MATANIM_CustomBitsGet>(184, "MATANIM_CustomBitsGet"),
    Function<&MATANIM_TestType>(185, "MATANIM_TestType"),
    Function<&MATANIM_MergeMatTo>(186, "MATANIM_MergeMatTo"),
    Function<&MATANIM_NbrLevelGet>(187, "MATANIM_NbrLevelGet"),
    Function<&MATANIM_CreateInstanceAnimSpec>(188, "MATANIM_CreateInstanceAnimSpec"),
    Function<&MATANIM_CustomBitsGetInst>(189, "MATANIM_CustomBitsGetInst"),
    Function<&MATANIM_DeclareNeededMaterial>(190, "MATANIM_DeclareNeededMaterial"),
    Function<&MATANIM_AddProjDesc>(594, "MATANIM_AddProjDesc"),
};

}  // namespace

}  // namespace matanim

// The kind becomes part of each function's id, so the same rows can be registered once for each
// kind that offers them.
void MATANIM_RegisterLibrary(uint32_t kind) { mdfscript::RegisterRows(matanim::kMatAnimRows, kind); }
