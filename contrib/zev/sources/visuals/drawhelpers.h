#pragma once
// The helpers through which visuals and materials fill the device's draw
// records: primitive kinds to primitive codes and counts, material ranges
// and bindings, samplers, texture-coordinate slots and material records.
#include <cstdint>

class Material;
class MultiMaterial;
class UVModifierStack;

namespace zev {

struct DrawMaterial;
struct DrawPacket;

// Primitive code and count of a primitive kind for an index count.
struct PrimitiveShape {
  uint32_t code;
  uint32_t count;
};
PrimitiveShape ShapeOf(uint32_t kind, uint32_t indexCount);

// The most programs one multi-material hands to a draw.
constexpr uint32_t kMaxMaterialBindings = 100;

// Adds one range drawing indexCount indices from first with the entry's
// programs (none without an entry); false when the packet has no room.
bool AddMaterialRange(DrawPacket* packet, uint32_t first, uint32_t indexCount, uint32_t kind, MultiMaterial* entry);
// Sets start and primitive count of an existing range.
bool SetRangeCounts(DrawPacket* packet, uint32_t range, uint32_t start, uint32_t indexCount, uint32_t kind);
// Lets the stack write its state into texture-coordinate slot index of the
// program when the program has that slot.
void ApplyLayerUVModifiers(DrawMaterial* program, const UVModifierStack& stack, uint32_t index);

}  // namespace zev
