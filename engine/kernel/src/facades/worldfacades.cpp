/*
 * Forwards object queries and world load requests to the world loading service. The methods fetch
 * world::g_pLoading anew on each call and store nothing themselves. Without the service, commands
 * do nothing and queries return zero, null or the invalid key.
 */
#include "kernel/facades/worldfacades.h"

#include "kernel/services/world/loading.h"

namespace worldquery {

com::ClassDescriptor g_objCounterDescriptor = com::MakeDescriptor<objCounter>("worldquery::objCounter");
com::ClassDescriptor* objCounter::GetClassDescriptor() const { return &g_objCounterDescriptor; }

uint32_t objCounter::GetObjectCount() {
  world::LoadingInterface* w = world::g_pLoading.Get();
  return w ? w->GetObjectCount() : 0;
}

void* objCounter::GetObject(uint32_t index) {
  world::LoadingInterface* w = world::g_pLoading.Get();
  // The count is asked again on each call, so an index that became too large gives null.
  return w && index < w->GetObjectCount() ? w->GetObject(index) : nullptr;
}

}  // namespace worldquery

namespace loading {

com::ClassDescriptor g_wogLoaderDescriptor = com::MakeDescriptor<wogLoader>("loading::wogLoader");
com::ClassDescriptor* wogLoader::GetClassDescriptor() const { return &g_wogLoaderDescriptor; }

void wogLoader::MarkLoadRequested() {
  if (world::LoadingInterface* w = world::g_pLoading.Get()) w->SetLoadRequestMark(1);
}

// The order matters: the current load is stopped before the mode changes, and the new mode is in
// place before the group load starts. The mark set by MarkLoadRequested is cleared on the way, as
// the request is now being served. Returns 0 without the service.
uint32_t wogLoader::LoadWorld(big::Key key, int32_t mode) {
  world::LoadingInterface* w = world::g_pLoading.Get();
  if (!w) return 0;
  w->StopLoad();
  w->SetLoadMode(mode);
  w->SetLoadRequestMark(0);
  return w->LoadDynamicGroup(key);
}

void wogLoader::CancelPreload(bool force) {
  world::LoadingInterface* w = world::g_pLoading.Get();
  if (!w) return;
  if (force)
    w->ForceCancelPreload();
  else
    w->CancelPreload();
}

int32_t wogLoader::GetLoadingState() {
  world::LoadingInterface* w = world::g_pLoading.Get();
  return w ? w->GetLoadingState() : 0;
}

uint32_t wogLoader::GetQueuedKeyCount() {
  world::LoadingInterface* w = world::g_pLoading.Get();
  return w ? w->GetQueuedKeyCount() : 0;
}

big::Key wogLoader::GetQueuedKey(uint32_t index) {
  world::LoadingInterface* w = world::g_pLoading.Get();
  return w && index < w->GetQueuedKeyCount() ? w->GetQueuedKey(index) : big::InvalidKey;
}

}  // namespace loading
