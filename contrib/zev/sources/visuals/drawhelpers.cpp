#include "visuals/drawhelpers.h"

#include "device/drawrecords.h"
#include "materials/material.h"
#include "materials/multimaterial.h"
#include "materials/uvmodifierstack.h"

namespace zev {

PrimitiveShape ShapeOf(uint32_t kind, uint32_t n) {
  switch (kind) {
    case 1: return {4, n < 3 ? 0 : n - 2};
    case 2: return {7, n < 3 ? 0 : n - 2};
    case 3: return {2, n / 4};
    default: return {0, n / 3};  // kind 0 and anything unknown: triangle lists
  }
}

namespace {

// The entry's programs, layer by layer, as long as a whole layer's worth
// fits the binding room.
uint32_t CollectPrograms(MultiMaterial* entry, DrawMaterial** programs, uint32_t* flags) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < entry->layerCount; ++i) {
    Material* layer = entry->layers[i];
    if (!layer) continue;
    if (total + Material::kProgramCount > kMaxMaterialBindings) break;
    total += layer->GetPrograms(programs + total, flags + total);
  }
  return total;
}

}  // namespace

bool AddMaterialRange(DrawPacket* packet, uint32_t first, uint32_t indexCount, uint32_t kind, MultiMaterial* entry) {
  const PrimitiveShape shape = ShapeOf(kind, indexCount);
  const uint32_t indexed = kind != 4 ? 1 : 0;
  if (!entry) return packet->AddRange(first, shape.count, shape.code, 0, 0, indexed, 0, 1.0f);
  DrawMaterial* programs[kMaxMaterialBindings];
  uint32_t flags[kMaxMaterialBindings];
  const uint32_t n = CollectPrograms(entry, programs, flags);
  const uint32_t noCulling = (entry->flags & MultiMaterial::kFlagNotOpaque) ? 1 : 0;
  if (!packet->AddRange(first, shape.count, shape.code, n, entry->combinedFlags, indexed, noCulling, entry->opacity))
    return false;
  for (uint32_t i = 0; i < n; ++i)
    if (!packet->AddBinding(flags[i], programs[i])) return false;
  return true;
}

bool SetRangeCounts(DrawPacket* packet, uint32_t range, uint32_t start, uint32_t indexCount, uint32_t kind) {
  return packet->SetRange(range, start, ShapeOf(kind, indexCount).count);
}

void ApplyLayerUVModifiers(DrawMaterial* program, const UVModifierStack& stack, uint32_t index) {
  UVTransformBlock* block = program ? program->UVBlock() : nullptr;
  if (!block || index >= block->mu8_LayerCount) return;
  if (block->mu8_ActiveLayers < index + 1) block->mu8_ActiveLayers = static_cast<uint8_t>(index + 1);
  if (UVTransformLayer* layer = block->Layer(index)) stack.FillSlot(layer);
}

}  // namespace zev
