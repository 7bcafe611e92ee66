// Materials as scripts animate them: requests become render-command
// records for the executor (so the drawn materials change only on the
// render thread), reads look at the game-side material.
#include <cstring>

#include "core/frame/rendererservices.h"
#include "core/base/servicehandles.h"
#include "materials/material.h"
#include "materials/materiallist.h"
#include "materials/multimaterial.h"
#include "materials/rendercommandexecutor.h"
#include "core/base/texture.h"
#include "visuals/visualinstance.h"

namespace zev {

namespace {

using Executor = RenderCommandExecutor;

// The kind tag is tested before the downcast because a handle can also lead to another sort of
// ViewOwner. Such an owner yields null, just as a missing one does, so callers need a single
// check.
VisualInstance* ShownInstance(renderer::InstanceHandle* instance) {
  ViewOwner* owner = OwnerOf(instance);
  return owner && owner->mu8_Kind == ViewOwner::kKindVisualInstance ? static_cast<VisualInstance*>(owner) : nullptr;
}

// Null covers a missing material, a missing layer table and an index past the end: with layerCount
// 2, layers 0 and 1 pass and 2 does not. A slot inside the range may itself be empty, so the
// result must be tested even for a valid index.
Material* LayerOf(renderer::MaterialHandle* material, uint32_t layer) {
  MultiMaterial* entry = MaterialOf(material);
  if (!entry || !entry->layers || layer >= entry->layerCount) return nullptr;
  return entry->layers[layer];
}

}  // namespace

// Turns one request into one executor record and returns what Post reports; a null material or an
// unknown kind gives false with nothing posted. The record carries the material's address, not a
// copy of the material.
bool RendererServices::PostMaterialRequest(const MaterialRequest& r) {
  MultiMaterial* entry = MaterialOf(r.mp_Material);
  if (!entry) return false;
  RenderContext* context = mp_Renderer ? &mp_Renderer->GetContext() : nullptr;
  switch (r.mu32_Kind) {
    case kMaterialMakeSourceCopy:
    case kMaterialReflectSource:
      // The request kind doubles as the command number here and for the float setters, so those
      // enumerators must keep the same values as the executor's.
      return Executor::Post(context, r.mu32_Kind, Executor::EntryPayload{entry});
    case kMaterialApplyChanges:
      return Executor::Post(context, Executor::kInvalidate, Executor::LayerPayload{entry, r.mi32_Layer});
    case kMaterialSetFloat:
    case kMaterialSetFloat2:
    case kMaterialSetFloat4: {
      Executor::ParameterPayload payload{entry, r.mi32_Layer, r.mu32_Parameter, {}};
      // The whole value array is copied whichever float kind was asked for, so mf_Values must be
      // at least as large as the payload's array.
      std::memcpy(payload.values, r.mf_Values, sizeof(payload.values));
      return Executor::Post(context, r.mu32_Kind, payload);
    }
    case kMaterialSetInt:
      return Executor::Post(context, Executor::kSetInt, Executor::IntPayload{entry, r.mi32_Layer, r.mu32_Parameter, r.mi32_Value});
    case kMaterialAddProjector: {
      Executor::ProjectionPayload payload{entry, r.mi32_Layer, 0, {}, r.mu32_Extra, r.mu32_Flag};
      // The copy below takes its length from the destination, so a size mismatch would read past
      // the request or drop bytes. Only the size is checked, not the order of the fields.
      static_assert(sizeof(payload.descriptor) == sizeof(r.mau8_Projector), "one projector layout");
      std::memcpy(payload.descriptor, r.mau8_Projector, sizeof(payload.descriptor));
      return Executor::Post(context, Executor::kAddProjection, payload);
    }
    case kMaterialMergeLayers:
      return Executor::Post(context, Executor::kMergeList, Executor::MergePayload{entry, 0, r.mu32_ListKey, r.mi32_Index});
    default:
      return false;
  }
}

renderer::MaterialHandle* RendererServices::GetMaterialListEntry(renderer::MaterialListHandle* list, uint32_t index) {
  MaterialList* materials = ListOf(list);
  if (!materials || !materials->entries || index >= materials->entryCount) return nullptr;
  return MaterialHandleOf(materials->entries[index]);
}

uint32_t RendererServices::GetMaterialLayerCount(renderer::MaterialHandle* material) {
  return material ? MaterialOf(material)->layerCount : 0;
}

// The output is written only on success; on false the caller's struct keeps its old contents. It
// must not be null when the layer exists.
bool RendererServices::GetMaterialLayer(renderer::MaterialHandle* material, uint32_t layer, MaterialLayerInfo* out) {
  Material* chosen = LayerOf(material, layer);
  if (!chosen) return false;
  // The free word stored with each layer is the scripts' custom bits.
  out->mu32_CustomBits = chosen->fileWord;
  out->mp_NestedList = ListHandleOf(chosen->linkedList);
  out->mpsz_ClassName = chosen->GetTemplate().GetClassName();
  return true;
}

int32_t RendererServices::GetMaterialInt(renderer::MaterialHandle* material, int32_t layer, uint32_t parameter) {
  // The -1 for a null material cannot be told apart from a parameter that really holds -1.
  return material ? MaterialOf(material)->GetIntParam(layer, parameter) : -1;
}

float RendererServices::GetMaterialFloat(renderer::MaterialHandle* material, int32_t layer, uint32_t parameter) {
  return material ? MaterialOf(material)->GetFloatParam(layer, parameter) : -1.0f;
}

renderer::MaterialHandle* RendererServices::GetInstanceSubMaterial(renderer::InstanceHandle* instance, uint16_t index) {
  VisualInstance* shown = ShownInstance(instance);
  MaterialList* list = shown ? shown->EffectiveMaterialList() : nullptr;
  // The lookup goes through the list's GetMaterial with the instance and renderer, whereas
  // GetMaterialListEntry reads the stored entry directly.
  return list ? MaterialHandleOf(list->GetMaterial(index, shown, mp_Renderer)) : nullptr;
}

bool RendererServices::InstanceUsesMaterial(renderer::InstanceHandle* instance, uint32_t index) {
  VisualInstance* shown = ShownInstance(instance);
  return shown && shown->EffectiveMaterialList() && shown->HasMaterialIndex(index);
}

renderer::MaterialHandle* RendererServices::CreateInstanceMaterialCopy(renderer::InstanceHandle* instance, uint32_t index, renderer::MaterialHandle* source) {
  VisualInstance* shown = ShownInstance(instance);
  if (!shown) return nullptr;
  MultiMaterial* from = MaterialOf(source);
  // Sampled before the request below, which may create the set; read afterwards, a new table would
  // look like an old one.
  const bool freshTable = shown->GetMaterialInstanceSet() == nullptr;
  MultiMaterial* copy = shown->RequestMaterialInstanceWith(index, from, Context());
  // A table made for a copy of a usable opaque material starts with that
  // index drawn as opaque.
  MaterialInstanceSet* table = shown->GetMaterialInstanceSet();
  // Flags 0x40 with opacity 1.0 pass, while 0x41 fails on its lowest bit and opacity 0.5 fails the
  // last test. A table that already existed keeps its mask as it was.
  if (copy && from && freshTable && table && (from->combinedFlags & 0x40) && !(from->combinedFlags & 0x10000001) &&
      from->opacity == 1.0f)
    table->opaqueMask.Set(index, true);
  return MaterialHandleOf(copy);
}

// Textures with a streaming switch keep the count (Texture::ChangeVisibilityRef).
void RendererServices::DeclareMaterialNeeded(renderer::MaterialHandle* material, bool needed) {
  MultiMaterial* entry = MaterialOf(material);
  if (!entry) return;
  MaterialResourceList textures;
  entry->CollectResources(&textures);
  // Testing before the decrement keeps the unsigned index from wrapping: a count of 3 visits 2, 1,
  // 0 and a count of 0 visits nothing. The change is made at once on the calling thread, not
  // posted like the material requests.
  for (uint32_t i = textures.count; i-- > 0;) static_cast<Texture*>(textures.items[i])->ChangeVisibilityRef(needed);
}

}  // namespace zev
