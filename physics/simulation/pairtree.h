#pragma once
// The array-backed red-black trees of the narrow phase's pair trees (keyed
// by PairKey) and the collision world's body sets (keyed by body address).
#include <cstdint>

#include "runtime/arrayredblacktree.h"

namespace motion {

class BodyLink;
class Collidable;
// Contact pairs and overlap pairs by PairKey.
using PairTree = ArrayRedBlackTree<uint64_t, BodyLink*>;
// Bodies by address; the order depends on where bodies live in memory.
using BodySetTree = ArrayRedBlackTree<uintptr_t, Collidable*>;

}  // namespace motion
