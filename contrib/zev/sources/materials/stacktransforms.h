#pragma once
// The immediate drawing path's texture-coordinate transforms: each stack's
// cached two rows, uploaded to consecutive register pairs from 47.
#include <cstdint>

class UVModifierStack;

namespace zev {

constexpr uint32_t kStackTransformRegister = 47;
constexpr uint32_t kMaxStackTransforms = 4;

// Recomputes a stack's cached rows from its modifiers when its flags ask
// for it (clearing the recompute bit; a stack in mode 1 recomputes every
// time), then uploads the rows of up to four stacks. Returns transformDefine
// when any uploaded stack changes coordinates, else 0.
uint64_t UploadStackTransforms(UVModifierStack* const* stacks, uint32_t count, uint64_t transformDefine);

// Recomputes one stack's cached rows from its modifiers.
void RecomputeStackTransform(UVModifierStack& stack);

}  // namespace zev
