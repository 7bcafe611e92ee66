#pragma once
// Orders of the simulation's shared records: the radix sort of pair lists
// on their pair keys, and the removal of near-duplicate contact points.
#include <cstdint>

#include "runtime/physvector.h"
#include "simulation/bodylink.h"

namespace motion {

// Stable least-significant-digit radix sort on PairKey (first serial low,
// second serial high): byte passes alternating between the pairs and the
// scratch (room for count records), one for each byte that differs between
// keys, ending in the pairs.
void RadixSortPairs(BroadPhasePair* pairs, uint32_t count, BroadPhasePair* scratch);

// For each point in order, every later point closer than distance (x, y, z
// only) is replaced by the last point (all four words) and its value by the
// last value, and is looked at again. Returns the remaining count; points
// exactly the distance apart both stay.
uint32_t RemoveNearDuplicatePoints(float* values, PhysVector4* points, uint32_t count, float distance);

}  // namespace motion
