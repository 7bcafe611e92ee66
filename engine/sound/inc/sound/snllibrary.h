#pragma once
// The SNL_ script library: start a layer of the receiving sound-layer
// modifier by id, stop its player, ask whether it plays and place its
// sounds. Each entry forwards to "snl::Interface"; without it every entry
// does nothing and answers 0.
#include <cstdint>

#include "kernel/math/vector.h"

class Modifier;

namespace snl {
inline constexpr uint32_t kFunctionCount = 4;
}  // namespace snl

int32_t SNL_Start(Modifier* layers, int32_t layerId);
void SNL_Stop(Modifier* layers);
int32_t SNL_StatusGet(Modifier* layers);
void SNL_PosSet(Modifier* layers, mth::Vector3 position);

// Registers the four functions under id = number << 16 | owner.
void SNL_RegisterLibrary(uint32_t owner);
