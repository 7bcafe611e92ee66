#pragma once
// The immediate drawing path's texture-coordinate transforms: the cached
// two-row transform of each modifier stack, recomputed from the stack's
// modifiers when asked, uploaded to vertex registers 47 and up (two per
// stack), without building a program.
#include <cstdint>

class UVModifierStack;

namespace zev {

constexpr uint32_t kStackUploadMaxStacks = 4;

// Composes the stack's modifiers into its cached rows and clears the
// recompute bit.
void RecomputeStackTransform(UVModifierStack& stack, float frameTime, int32_t frameNumber);

// Uploads up to four stacks (null entries upload the identity); a stack
// whose flags ask for it (the recompute bit, or mode 1) is recomputed first.
// Returns the effect's "USE_UV_TRANSFORM" define when any stack moves the
// coordinates, else 0.
uint64_t UploadStackTransforms(UVModifierStack* const* stacks, uint32_t count, uint32_t effect, float frameTime,
                               int32_t frameNumber);

}  // namespace zev
