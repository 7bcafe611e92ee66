#pragma once
// Ordered map from 32-bit keys to 32-bit values: the array-backed red-black
// tree with those keys and values.
#include <cstdint>

#include "runtime/arrayredblacktree.h"

namespace motion {

using PhysicsIndexMap = ArrayRedBlackTree<uint32_t, uint32_t>;
static_assert(sizeof(PhysicsIndexMap::Node) == 24);

}  // namespace motion
