/*
 * Holds an array of layered material entries and manages its lifetime, its preparation and the
 * lookup of an entry by index. The list owns its entries: shrinking or clearing releases them, and
 * the list itself lives by the reference count the preloader keeps for it. A resize invalidates
 * the layers' programs and raises a refresh request, which Finalize clears once it has gathered
 * the entries' flags and opaque mask. Lookups fall back to a default entry, so callers get a
 * usable pointer even from an empty list.
 */
#include "materials/materiallist.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/big/preloader.h"
#include "materials/material.h"
#include "zev/geometryquery.h"

void MaterialList::Release() {
  // The preloader answers true for its last reference and for objects it
  // never registered; without a preloader the caller is the only owner.
  if (loa::g_pInterface && !loa::g_pInterface->Release(this)) return;
  Destroy();
}

// Takes no reference away: it destroys the list only when the preloader counts none, or when there
// is no preloader. Callers should store the result, which is null once the list is gone.
MaterialList* MaterialList::Unref(MaterialList* list) {
  if (!list) return nullptr;
  if (loa::g_pInterface && loa::g_pInterface->GetRefCount(list) > 0) return list;
  list->Destroy();
  return nullptr;
}

void MaterialList::Destroy() {
  // The on-screen text draws with its bank's fonts: a bank that goes takes
  // the text with it.
  if (mp_Watcher) mp_Watcher->OnListDestroyed(this);
  Clear();
  delete this;
}

void MaterialList::AddRef(MaterialList* list) {
  if (list && loa::g_pInterface) loa::g_pInterface->AddRef(list);
}

// Both failure returns come before anything is touched, so the old array survives them. The limit
// exists because entryCount is 16 bits wide. Zero leaves a null array.
bool MaterialList::ResizeArray(uint32_t n, bool makeEntries) {
  if (n > 0xFFFF) return false;
  MultiMaterial** grown = nullptr;
  if (n) {
    grown = static_cast<MultiMaterial**>(std::calloc(n, sizeof(MultiMaterial*)));
    if (!grown) return false;
  }
  // Going from 5 entries to 3 keeps 0 to 2 and releases 3 and 4; growing from 3 to 5 keeps all
  // three.
  const uint32_t kept = n < entryCount ? n : entryCount;
  for (uint32_t i = 0; i < kept; ++i) grown[i] = entries[i];
  // Shrinking releases the entries that no longer have a slot.
  for (uint32_t i = kept; i < entryCount; ++i) MultiMaterial::Release(entries[i]);
  // Without makeEntries the new slots stay null from calloc, and a failed allocation leaves one
  // null too, so loops over the entries must test each pointer.
  if (makeEntries)
    for (uint32_t i = entryCount; i < n; ++i) grown[i] = new (std::nothrow) MultiMaterial;
  std::free(entries);
  entries = grown;
  entryCount = static_cast<uint16_t>(n);
  refreshRequest = 1;
  InvalidatePrograms();
  return true;
}

bool MaterialList::Resize(uint32_t n) { return ResizeArray(n, true); }

bool MaterialList::ResizeForKeys(uint32_t n) { return ResizeArray(n, false); }

void MaterialList::Clear() {
  for (uint32_t i = 0; i < entryCount; ++i) MultiMaterial::Release(entries[i]);
  std::free(entries);
  entries = nullptr;
  entryCount = 0;
}

MultiMaterial* MaterialList::GetMaterial(uint32_t index, MaterialInstanceOwner* instance) const {
  return GetMaterial(index, instance, instance ? instance->GetDrawingRenderer() : nullptr);
}

MultiMaterial* MaterialList::GetMaterial(uint32_t index, MaterialInstanceOwner* instance,
                                         DefaultMaterialSource* renderer) const {
  MultiMaterial* candidate = nullptr;
  // An index past the end means the last entry: with 4 entries, 9 becomes 3. The instance's own
  // copies are searched first, under this clamped index.
  const uint32_t clamped = entryCount ? (index < entryCount ? index : entryCount - 1u) : 0;
  if (instance && (instance->GetRenderFlags() & MaterialInstanceOwner::kHasMaterialCopies))
    candidate = instance->FindMaterialInstance(clamped);
  if (!candidate && entries && index != kNoIndex && entryCount) candidate = entries[clamped];
  // An entry without layers has nothing to draw, so it gives way to the default just as a missing
  // one does.
  if (candidate && candidate->layerCount) return candidate;
  return GetDefaultMultiMaterial(instance, renderer);
}

bool MaterialList::HasMaterial(uint32_t index) const {
  return index < entryCount && entries[index] && entries[index]->layerCount;
}

void MaterialList::InvalidatePrograms() {
  for (uint32_t i = 0; i < entryCount; ++i) {
    MultiMaterial* entry = entries[i];
    if (!entry) continue;
    for (uint32_t j = 0; j < entry->layerCount; ++j)
      if (entry->layers[j]) entry->layers[j]->InvalidatePrograms();
  }
}

void MaterialList::UpdateLayers(const zev::FrameClock& frameClock) {
  for (uint32_t i = 0; i < entryCount; ++i)
    if (entries[i]) entries[i]->Update(frameClock);
}

uint32_t MaterialList::Execute(DeferredCall* record) {
  if (record->m_Kind != kRefreshClass || record->m_Operation != kRefreshOperation) return 0;
  InvalidatePrograms();
  return 1;
}

uint32_t MaterialList::Finalize() {
  uint32_t combined = 0;
  for (uint32_t i = 0; i < entryCount; ++i)
    if (entries[i]) combined |= entries[i]->ComputeFlags();
  ComputeOpaqueMask(&opaqueMask);
  refreshRequest = 0;
  return combined;
}

// The mask covers the first 128 entries; opaque entries beyond them are not recorded.
void MaterialList::ComputeOpaqueMask(MaterialMask* out) const {
  out->Clear();
  for (uint32_t i = 0; i < entryCount && i < 128; ++i)
    if (entries[i] && entries[i]->IsOpaque()) out->Set(i, true);
}

void MaterialList::ComputeUsedOpaqueMask(MaterialMask* out, MaterialVisual* visual) const {
  out->Clear();
  MaterialVisual* geometry = visual ? visual->GetGeometry(0xFFFFFFFFu) : nullptr;
  if (!geometry) return;
  // Element indices are clamped as in GetMaterial, so the mask names the entries actually drawn.
  // An empty list marks bit 0 as used, but its opaque mask is empty and the result stays zero.
  const uint32_t last = entryCount ? entryCount - 1u : 0u;
  MaterialMask used;
  for (uint32_t e = 0; e < geometry->GetElementCount(); ++e) {
    const auto* element = static_cast<const GeomElement*>(geometry->GetElement(e));
    if (!element) continue;
    used.Set(element->mu16_Material < last ? element->mu16_Material : last, true);
    if (element->mu16_SecondMaterial != GeomElement::kNoMaterial)
      used.Set(element->mu16_SecondMaterial < last ? element->mu16_SecondMaterial : last, true);
  }
  ComputeOpaqueMask(out);
  out->words[0] &= used.words[0];
  out->words[1] &= used.words[1];
}

// An index of -1 copies the layers of all entries.
void MaterialList::AppendLayerCopies(MultiMaterial* target, int32_t index) const {
  if (!target) return;
  for (uint32_t i = 0; i < entryCount; ++i) {
    if (index != -1 && static_cast<uint32_t>(index) != i) continue;
    const MultiMaterial* entry = entries[i];
    if (!entry) continue;
    for (uint32_t j = 0; j < entry->layerCount; ++j) {
      if (!entry->layers[j]) continue;
      Material* copy = entry->layers[j]->Clone(true);
      // The clone took references on its resources, so a copy the target refuses must give them
      // back as it is destroyed.
      if (copy && !target->AppendLayer(copy)) copy->Destroy(true);
    }
  }
}

MultiMaterial* MaterialList::CreateInstanceCopy(const MaterialList* list, uint32_t index) {
  if (!list || !list->HasMaterial(index)) return nullptr;
  return CreateInstanceCopyFrom(list->entries[index]);
}

MultiMaterial* MaterialList::CreateInstanceCopyFrom(MultiMaterial* source) {
  if (!source) return nullptr;
  MultiMaterial* copy = MultiMaterial::CreateCopy(*source);
  if (!copy) return nullptr;
  for (uint32_t i = 0; i < source->layerCount; ++i) {
    const Material* layer = source->layers[i];
    if (layer && layer->linkedList) layer->linkedList->AppendLayerCopies(copy, -1);
  }
  // Runs after the linked lists' layers are appended, so that the flags cover them too.
  copy->ComputeFlags();
  copy->linked = source;
  return copy;
}

void MaterialList::Prepare(MaterialVisual* visual) {
  // When the visual reports marking, only flagged entries are refreshed; otherwise every entry is.
  const bool onlyMarked = visual && visual->MarkUsedMaterials(this) != 0;
  for (uint32_t i = 0; i < entryCount; ++i) {
    MultiMaterial* entry = entries[i];
    if (!entry) continue;
    if (onlyMarked && !(entry->flags & MultiMaterial::kFlagNeedsPreparation)) continue;
    entry->flags &= static_cast<uint16_t>(~MultiMaterial::kFlagNeedsPreparation);
    MaterialGroup_Refresh(entry);
  }
  // Later calls still refresh entries but stop here, so Finalize runs from this path only while
  // the prepared flag is clear.
  if (flags & kFlagPrepared) return;
  flags |= kFlagPrepared;
  Finalize();
}

namespace {

// Used where no renderer exists to own the default entry.
MultiMaterial g_emptyDefaultEntry;

}  // namespace

MultiMaterial* GetDefaultMultiMaterial(MaterialInstanceOwner* instance, DefaultMaterialSource* renderer) {
  MultiMaterial* entry = renderer ? renderer->GetDefaultMaterial(instance) : nullptr;
  return entry ? entry : &g_emptyDefaultEntry;
}

