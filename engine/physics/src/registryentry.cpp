/*
 * Physics modifiers get entries in the first group of the spatial registry, linked to their owner.
 * Entry contents are written while holding the registry's mutex. Without a registry nothing is
 * written.
 */
#include "enginephysics/registryentry.h"

#include "kernel/math/transform.h"
#include "kernel/spatial/spatialregistry.h"
#include "win32/sync.h"
#include "world/gao.h"

namespace physics {

SpatialRegistry* PhysicsRegistry() {
  SpatialRegistryList* list = SpatialRegistry_Get();
  return list && list->m_GroupCount > 0 ? list->m_ppGroups[0] : nullptr;
}

SpatialRegistryEntry* TakeOwnerEntry(Gao* owner, Modifier* modifier) {
  SpatialRegistry* registry = PhysicsRegistry();
  if (!owner || !registry) return nullptr;
  win32::WaitForSingleObject(registry->GetMutex(), win32::INFINITE);
  SpatialRegistryEntry* entry = registry->AllocEntry();
  if (entry) {
    entry->m_Links[0] = owner;
    entry->m_Links[1] = modifier;
  }
  win32::ReleaseMutex(registry->GetMutex());
  // Rebinding takes the mutex itself, so it is called after the release. It ignores a null entry,
  // so a failed allocation simply returns null.
  RebindOwnerEntry(entry, owner);
  return entry;
}

void RebindOwnerEntry(SpatialRegistryEntry* entry, Gao* owner) {
  SpatialRegistry* registry = PhysicsRegistry();
  if (!entry || !owner || !registry) return;
  const Transform& global = owner->GetGlobalMatrix();
  win32::WaitForSingleObject(registry->GetMutex(), win32::INFINITE);
  entry->SetOwnerFlags(&global.m_Translation.x);
  entry->SetOwnerTransform(owner->HasTransforms() ? &owner->GetOldMatrix() : nullptr);
  win32::ReleaseMutex(registry->GetMutex());
}

// The caller's pointer is taken by reference and cleared even if the registry is already gone.
void DropOwnerEntry(SpatialRegistryEntry*& entry, bool destroy) {
  if (!entry) return;
  if (SpatialRegistry* registry = PhysicsRegistry()) registry->ReleaseEntry(entry, destroy);
  entry = nullptr;
}

void SetOwnerEntryBounds(SpatialRegistryEntry* entry, const mth::Vector3& lo, const mth::Vector3& hi) {
  SpatialRegistry* registry = PhysicsRegistry();
  if (!entry || !registry) return;
  win32::WaitForSingleObject(registry->GetMutex(), win32::INFINITE);
  // The bounds are centre, low and high corner: corners (0,0,0) and (2,4,6) give centre (1,2,3).
  entry->SetBounds({(lo + hi) * 0.5f, lo, hi});
  win32::ReleaseMutex(registry->GetMutex());
  registry->SetActive(entry, true);
}

}  // namespace physics
