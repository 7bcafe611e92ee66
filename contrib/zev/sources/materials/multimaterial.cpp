/*
 * Keeps a stack of material layers as one drawable entry, the opaque mask over such entries, and
 * the set of private copies an instance holds in place of its list's entries. Parameter setters
 * pass through ApplyParameter to the chosen layers and invalidate their programs when needed. When
 * a layer is switched on or off, or gains a projection, CombineFlags rebuilds combinedFlags, which
 * IsOpaque reads, and the owner is then told. Layer slots may be null, so the loops test each one.
 * The layer and pair arrays come from the malloc family and must be freed with std::free.
 */
#include "materials/multimaterial.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/big/preloader.h"
#include "lighting/settingsreader.h"
#include "materials/material.h"
#include "materials/materiallist.h"
#include "materials/rendercommandexecutor.h"

// ---- MaterialMask

void MaterialMask::UpdateBit(uint32_t index, const MultiMaterial* entry) { Set(index, entry && entry->IsOpaque()); }

// Reads either of two stored forms. A nonzero first word is only a marker, and four mask words
// follow it; a zero is followed by a count of 0 to 4 and that many words, the rest staying zero.
// The mask is written only after every read succeeded, so a failure leaves it unchanged.
bool MaterialMask::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t first = in.U32("bitfield");
  if (!in.Ok()) return false;
  uint32_t stored[4] = {};
  if (first != 0) {
    for (uint32_t& word : stored) word = in.U32("bitfield");
    if (!in.Ok()) return false;
  } else {
    // A word count beyond the mask cannot be held: refused before reading.
    const uint32_t n = in.U32("bitfield");
    if (!in.Ok() || n > 4) return false;
    for (uint32_t i = 0; i < n; ++i) stored[i] = in.U32("bitfield");
    if (!in.Ok()) return false;
  }
  // The lower 32-bit word comes first: stored[1] = 1 sets bit 32 of words[0].
  words[0] = static_cast<uint64_t>(stored[0]) | (static_cast<uint64_t>(stored[1]) << 32);
  words[1] = static_cast<uint64_t>(stored[2]) | (static_cast<uint64_t>(stored[3]) << 32);
  return true;
}

// ---- MultiMaterial

MultiMaterial::~MultiMaterial() { Destroy(); }

// Going from 3 layers to 1 destroys layers[2], then layers[1], before the array shrinks. New slots
// are null. False means the array could not be reallocated; when growing, the entry is then
// unchanged.
bool MultiMaterial::SetLayerCount(uint16_t n) {
  if (n == layerCount) return true;
  for (uint32_t i = layerCount; i > n; --i) {
    if (layers[i - 1]) layers[i - 1]->Destroy(true);
    layers[i - 1] = nullptr;
  }
  if (n == 0) {
    std::free(layers);
    layers = nullptr;
    layerCount = 0;
    return true;
  }
  auto* grown = static_cast<Material**>(std::realloc(layers, n * sizeof(Material*)));
  if (!grown) {
    // Shrinking already dropped the layers beyond n; the old array still fits.
    if (n < layerCount) layerCount = n;
    return false;
  }
  for (uint32_t i = layerCount; i < n; ++i) grown[i] = nullptr;
  layers = grown;
  layerCount = n;
  return true;
}

// Replaces this entry's layers with clones of the other's. The self check matters because the old
// layers are destroyed before the source is read. The result has no owner or link, and if the
// array cannot be allocated it keeps the copied flags but has no layers.
void MultiMaterial::CopyFrom(const MultiMaterial& other) {
  if (&other == this) return;
  for (uint32_t i = 0; i < layerCount; ++i)
    if (layers[i]) layers[i]->Destroy(true);
  std::free(layers);
  layers = nullptr;
  flags = other.flags;
  layerCount = 0;
  opacity = other.opacity;
  combinedFlags = other.combinedFlags;
  baseFlags = other.baseFlags;
  spare[0] = other.spare[0];
  spare[1] = other.spare[1];
  linked = nullptr;
  owner = nullptr;
  if (!other.layers || !other.layerCount) return;
  layers = static_cast<Material**>(std::calloc(other.layerCount, sizeof(Material*)));
  if (!layers) return;
  layerCount = other.layerCount;
  for (uint32_t i = 0; i < layerCount; ++i) {
    layers[i] = other.layers[i] ? other.layers[i]->Clone(true) : nullptr;
    // A clone has to report to this entry, not to the one it was cloned from.
    if (layers[i]) layers[i]->owner = this;
  }
}

MultiMaterial* MultiMaterial::CreateCopy(const MultiMaterial& other) {
  auto* copy = new (std::nothrow) MultiMaterial;
  if (copy) copy->CopyFrom(other);
  return copy;
}

// Leaves the entry empty and unlinked, so the destructor can run it again after an explicit call
// without freeing anything twice.
void MultiMaterial::Destroy() {
  for (uint32_t i = 0; i < layerCount; ++i) {
    if (layers[i]) layers[i]->Destroy(true);
    layers[i] = nullptr;
  }
  std::free(layers);
  layers = nullptr;
  layerCount = 0;
  if (linked) {
    MultiMaterial* shadow = linked;
    // Detached before the release, so this entry never points at an object that may just have been
    // deleted.
    linked = nullptr;
    Release(shadow);
  }
}

void MultiMaterial::Release(MultiMaterial* entry) {
  if (!entry) return;
  // The preloader answers true for its last reference and for objects it
  // never counted.
  if (loa::g_pInterface && !loa::g_pInterface->Release(entry)) return;
  // Every pending record naming the entry goes with it (not only the
  // parameter records of owned copies): a queued shadow refresh, reflection,
  // projection or merge would otherwise reach freed memory.
  RenderCommandExecutor::CancelParameterCommands(entry);
  delete entry;
}

// Clamps to the last layer. The unsigned cast sends negative values there too: with 3 layers, both
// 7 and -2 pick layer 2.
Material* MultiMaterial::Pick(int32_t layer) const {
  if (!layerCount || !layers) return nullptr;
  const uint32_t last = layerCount - 1u;
  const uint32_t index = static_cast<uint32_t>(layer) < last ? static_cast<uint32_t>(layer) : last;
  return layers[index];
}

// Layer -1 addresses every layer, any other value the one Pick returns. The setter's nonzero
// result means the layer's programs no longer match its parameters and must be invalidated.
template <class Setter>
void MultiMaterial::ApplyParameter(int32_t layer, Setter set) {
  if (layer == -1) {
    for (uint32_t i = 0; i < layerCount; ++i)
      if (layers[i] && set(*layers[i])) layers[i]->InvalidatePrograms();
    return;
  }
  if (Material* chosen = Pick(layer); chosen && set(*chosen)) chosen->InvalidatePrograms();
}

void MultiMaterial::SetFloatParam(int32_t layer, uint32_t id, float value) {
  ApplyParameter(layer, [&](Material& m) { return m.SetFloatParam(id, value); });
}

void MultiMaterial::SetVector2Param(int32_t layer, uint32_t id, float x, float y) {
  ApplyParameter(layer, [&](Material& m) { return m.SetVector2Param(id, x, y); });
}

void MultiMaterial::SetVector3Param(int32_t layer, uint32_t id, float x, float y, float z, float w) {
  ApplyParameter(layer, [&](Material& m) { return m.SetVector3Param(id, x, y, z, w); });
}

void MultiMaterial::SetObjectParam(int32_t layer, uint32_t id, const void* data) {
  ApplyParameter(layer, [&](Material& m) { return m.SetObjectParam(id, data); });
}

// The enable switch is handled here because it changes the flags of the whole entry, not just one
// layer. Setting it to its current value still invalidates the layer's programs but skips the flag
// update below.
void MultiMaterial::SetIntParam(int32_t layer, uint32_t id, int32_t value) {
  bool enableChanged = false;
  ApplyParameter(layer, [&](Material& m) -> uint32_t {
    if (id != kEnableId) return m.SetIntParam(id, value);
    const uint32_t before = m.flags;
    m.flags = value ? (m.flags & ~Material::kFlagDisabled) : (m.flags | Material::kFlagDisabled);
    enableChanged |= before != m.flags;
    return 1;  // the switch always invalidates the layer
  });
  if (!enableChanged) return;
  // Must come before UpdateBit, which asks IsOpaque and so reads combinedFlags.
  combinedFlags = CombineFlags(true);
  if (!owner) return;
  owner->UpdateRenderFlags();
  if (MaterialInstanceSet* set = owner->GetMaterialInstanceSet()) {
    // The set answers with the list index this copy replaces, which is the bit to update; -1 means
    // the entry is not one of the set's copies.
    const int32_t index = set->IndexOf(this);
    if (index >= 0) set->opaqueMask.UpdateBit(static_cast<uint32_t>(index), this);
  }
}

// Unlike the setters, this does not clamp: a layer out of range or null gives -1 and changes
// nothing. Otherwise the flags are recombined and the owner is told whatever the layer returned.
int32_t MultiMaterial::AddProjection(int32_t layer, const void* descriptor, uint32_t a, uint32_t b) {
  if (layer < 0 || layer >= layerCount || !layers[layer]) return -1;
  const int32_t result = layers[layer]->AddProjection(descriptor, a, b);
  combinedFlags = CombineFlags(true);
  NotifyOwner(true);
  return result;
}

void MultiMaterial::NotifyOwner(bool clearLinks) {
  if (!owner) return;
  owner->UpdateRenderFlags();
  if (clearLinks) owner->ClearMaterialLinks();
}

// Reads a single layer: negative values mean layer 0 here, not every layer as -1 does in the
// setters. Gives -1 when there is no layer to ask.
float MultiMaterial::GetFloatParam(int32_t layer, uint32_t id) const {
  Material* chosen = Pick(layer < 0 ? 0 : layer);
  return chosen ? chosen->GetFloatParam(id) : -1.0f;
}

int32_t MultiMaterial::GetIntParam(int32_t layer, uint32_t id) const {
  Material* chosen = Pick(layer < 0 ? 0 : layer);
  if (!chosen) return -1;
  if (id == kEnableId) return (chosen->flags & Material::kFlagDisabled) ? 0 : 1;
  // Reached only once a layer was found, so an entry without layers answers -1 here, not 0.
  if (id == kLayerCountId) return layerCount;
  return chosen->GetIntParam(id);
}

void MultiMaterial::Update(const zev::FrameClock& frameClock) {
  for (uint32_t i = 0; i < layerCount; ++i)
    if (layers[i]) layers[i]->Update(frameClock);
}

void MultiMaterial::EnsurePrograms(const zev::FrameClock& frameClock) {
  for (uint32_t i = 0; i < layerCount; ++i)
    if (layers[i]) layers[i]->EnsurePrograms(frameClock);
}

uint32_t MultiMaterial::CountPrograms() const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < layerCount; ++i)
    if (layers[i] && layers[i]->HasPrograms()) ++n;
  return n;
}

// Packs the layers' results without gaps: if the first layer writes 2 programs, the next starts at
// slot 2. Both output arrays advance together and must have room for the sum over all layers.
uint32_t MultiMaterial::GetPrograms(const zev::FrameClock& frameClock, zev::DrawMaterial** outPrograms,
                                    uint32_t* outFlags) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < layerCount; ++i)
    if (layers[i]) total += layers[i]->GetPrograms(frameClock, outPrograms + total, outFlags + total);
  return total;
}

void MultiMaterial::CollectResources(MaterialResourceList* list) const {
  for (uint32_t i = 0; i < layerCount; ++i)
    if (layers[i]) layers[i]->CollectResources(list);
}

// ORs the layers' render flags and stores each layer's own word on the way. An entry without
// layers yields baseFlags with 0x60 added; with layers, only bit 2 of baseFlags takes part. The
// result is returned, not stored, so callers assign combinedFlags themselves.
uint32_t MultiMaterial::CombineFlags(bool skipDisabled) {
  if (!layerCount) return baseFlags | 0x60;
  uint32_t result = 0;
  for (uint32_t i = 0; i < layerCount; ++i) {
    Material* layer = layers[i];
    // A skipped layer keeps the renderFlags it had. If every layer is skipped the result is 0,
    // which IsOpaque rejects for lack of 0x40.
    if (!layer || (skipDisabled && (layer->flags & Material::kFlagDisabled))) continue;
    // Exclusion is applied last, so a layer can also refuse the bit handed down from baseFlags.
    const uint32_t word = (layer->ComputeRenderFlags() | (baseFlags & 2)) & ~layer->GetExcludedRenderFlags();
    layer->renderFlags = word;
    result |= word;
  }
  return result;
}

// Works from the last stored combinedFlags, so it is only as fresh as the last CombineFlags result
// assigned. Any opacity other than exactly 1 counts as not opaque.
bool MultiMaterial::IsOpaque() const {
  return (combinedFlags & 0x40) && !(combinedFlags & 0x1) && !(combinedFlags & 0x10000000) &&
         !(flags & kFlagNotOpaque) && opacity == 1.0f;
}

// The entry owns the material only on success; after false the caller still has to destroy it.
bool MultiMaterial::AppendLayer(Material* material) {
  const uint16_t at = layerCount;
  // At 0xFFFF layers the 16-bit sum would wrap to 0, and SetLayerCount(0) would destroy every
  // layer.
  if (at == 0xFFFF || !SetLayerCount(static_cast<uint16_t>(at + 1))) return false;
  layers[at] = material;
  if (material) material->owner = this;
  return true;
}

// ---- MaterialInstanceSet

void MaterialInstanceSet::Init(const MaterialList* list) {
  // Copies made for a previous list go first. The mask then starts as the list's own and changes
  // bit by bit as copies change.
  Destroy();
  if (list)
    opaqueMask = list->opaqueMask;
  else
    opaqueMask.Clear();
}

// Takes ownership of the copy on success. On failure the existing pairs are intact and the copy
// stays with the caller.
bool MaterialInstanceSet::Add(MultiMaterial* copy, uint32_t index) {
  auto* grown = static_cast<Pair*>(std::realloc(pairs, (pairCount + 1) * sizeof(Pair)));
  if (!grown) return false;
  pairs = grown;
  pairs[pairCount++] = {copy, index};
  return true;
}

// Returns the list index the copy stands for, not its position in the array: a first pair {copy,
// 5} gives 5.
int32_t MaterialInstanceSet::IndexOf(const MultiMaterial* copy) const {
  for (uint32_t i = 0; i < pairCount; ++i)
    if (pairs[i].copy == copy) return static_cast<int32_t>(pairs[i].index);
  return -1;
}

// If two pairs carry the same index, the one added first wins.
MultiMaterial* MaterialInstanceSet::Find(uint32_t index) const {
  for (uint32_t i = 0; i < pairCount; ++i)
    if (pairs[i].index == index) return pairs[i].copy;
  return nullptr;
}

// Takes over the array as it is, so the set should be empty beforehand, and the array must come
// from malloc, calloc or realloc because Destroy and Add free or reallocate it.
void MaterialInstanceSet::Adopt(Pair* array, uint32_t n) {
  pairs = array;
  pairCount = array ? n : 0;
}

// Leaves an empty set that can be filled again; opaqueMask is not touched, Init sets it.
void MaterialInstanceSet::Destroy() {
  for (uint32_t i = 0; i < pairCount; ++i) {
    MultiMaterial* copy = pairs[i].copy;
    if (!copy) continue;
    copy->linked = nullptr;  // the source entry is the list's, not the copy's
    MultiMaterial::Release(copy);
  }
  std::free(pairs);
  pairs = nullptr;
  pairCount = 0;
}
