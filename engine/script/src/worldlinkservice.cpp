/*
 * Connects scripts to the world by forwarding calls to the current WorldManager. The methods keep
 * no state of their own: those that need the manager fetch it anew on every call, and while there
 * is none they do nothing or answer null or false. The key lookup goes to a static function
 * instead, so it makes no such check here.
 */
#include "script/worldlinkservice.h"

#include "kernel/big/preloader.h"
#include "world/gao.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace script {

com::ClassDescriptor g_WorldLinkDescriptor = com::MakeDescriptor<WorldLink>("script::WorldLink");

com::ClassDescriptor* WorldLink::GetClassDescriptor() const { return &g_WorldLinkDescriptor; }

Gao* WorldLink::ResolveGaoKey(big::Key key) { return WorldManager::ResolveGaoKey(key); }

// The untyped owner must be the address of a Modifier, since the cast checks nothing.
void WorldLink::RemoveGlobalCallbacksOf(void* owner) {
  if (WorldManager* world = WorldManager::Get(); world != nullptr && owner != nullptr)
    world->RemoveGlobalCallbacksOf(static_cast<Modifier*>(owner));
}

GlobalCallback* WorldLink::AddGlobalCallback(Modifier* owner, uint32_t bucket, void (*function)(GlobalCallback*, void*),
                                             uint32_t kind, const uintptr_t data[4], uint32_t ownership) {
  // The world refuses a bucket outside its table and a record without a
  // function.
  WorldManager* world = WorldManager::Get();
  return world != nullptr ? world->AddGlobalCallback(owner, bucket, function, kind, data, ownership) : nullptr;
}

void WorldLink::RemoveGlobalCallback(GlobalCallback* record) {
  if (WorldManager* world = WorldManager::Get(); world != nullptr && record != nullptr) world->RemoveGlobalCallback(record);
}

// True only for a sector whose record exists and whose apply counter is 0. Sector 0, numbers from
// kSectorCount up and missing records all answer false, so false alone does not mean that the
// sector is active.
bool WorldLink::IsSectorInactive(uint32_t sector) {
  const WorldManager* world = WorldManager::Get();
  if (world == nullptr || sector == 0 || sector >= World::kSectorCount) return false;
  const Sector* record = world->GetSectorRecord(sector);
  return record != nullptr && record->Exists() && record->mi32_ApplyCounter == 0;
}

Gao* WorldLink::ResolveObjRef(uint32_t reference) {
  const WorldManager* world = WorldManager::Get();
  return world != nullptr ? world->ResolveObjRef(reference) : nullptr;
}

Modifier* WorldLink::ResolveMdfRef(uint32_t reference) {
  const WorldManager* world = WorldManager::Get();
  return world != nullptr ? world->ResolveModifierRef(reference) : nullptr;
}

void WorldLink::AddRayFilterEntry(uint32_t group, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  const uint32_t words[4] = {a, b, c, d};
  if (WorldManager* world = WorldManager::Get()) world->AddFilterEntry(group, words, nullptr);
}

void WorldLink::ClearRayFilter() {
  if (WorldManager* world = WorldManager::Get()) world->ClearRayFilter(nullptr);
}

}  // namespace script
