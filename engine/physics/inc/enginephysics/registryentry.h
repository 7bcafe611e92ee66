#pragma once
// The spatial registry entries of the physics integration's modifiers:
// collision maps and dynamics modifiers meet in the registry's first
// group. An entry names its owner object and modifier, and follows the
// owner's translation (its endpoints add it to the bounds) and previous
// transform. The group's mutex is held only while an entry is taken or
// rebound.
#include "kernel/math/vector.h"

class Gao;
class Modifier;
class SpatialRegistry;
struct SpatialRegistryEntry;

namespace physics {

// The registry's first group, or null without a registry.
SpatialRegistry* PhysicsRegistry();
// A new entry for the owner's modifier, following the owner; null without
// an owner, a registry or a free cell.
SpatialRegistryEntry* TakeOwnerEntry(Gao* owner, Modifier* modifier);
// Points the entry at the owner's current transform slots again (they move
// when the owner starts keeping transforms or gets a hierarchy link).
void RebindOwnerEntry(SpatialRegistryEntry* entry, Gao* owner);
// Gives the entry back (destroyed, or parked for reuse) and clears it.
void DropOwnerEntry(SpatialRegistryEntry*& entry, bool destroy);
// New bounds relative to the owner's translation, and the entry active.
void SetOwnerEntryBounds(SpatialRegistryEntry* entry, const mth::Vector3& lo, const mth::Vector3& hi);

}  // namespace physics
