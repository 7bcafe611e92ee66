#include "kernel/facades/worldfacades.h"

#include "kernel/services/world.h"

namespace worldquery {

com::ClassDescriptor g_objCounterDescriptor = com::MakeDescriptor<objCounter>("worldquery::objCounter");
com::ClassDescriptor* objCounter::GetClassDescriptor() const { return &g_objCounterDescriptor; }

uint32_t objCounter::GetObjectCount() {
  world::WorldManagerInterface* w = world::g_pWorldManager.Get();
  return w ? w->GetObjectCount() : 0;
}

void* objCounter::GetObject(uint32_t index) {
  world::WorldManagerInterface* w = world::g_pWorldManager.Get();
  return w && index < w->GetObjectCount() ? w->GetObject(index) : nullptr;
}

}  // namespace worldquery

namespace loading {

com::ClassDescriptor g_wogLoaderDescriptor = com::MakeDescriptor<wogLoader>("loading::wogLoader");
com::ClassDescriptor* wogLoader::GetClassDescriptor() const { return &g_wogLoaderDescriptor; }

void wogLoader::MarkLoadRequested() {
  if (world::WorldManagerInterface* w = world::g_pWorldManager.Get()) w->SetLoadRequestMark(1);
}

uint32_t wogLoader::LoadWorld(big::Key key, int32_t mode) {
  world::WorldManagerInterface* w = world::g_pWorldManager.Get();
  if (!w) return 0;
  w->StopLoad();
  w->SetLoadMode(mode);
  w->SetLoadRequestMark(0);
  return w->LoadDynamicGroup(key);
}

void wogLoader::CancelPreload(bool force) {
  world::WorldManagerInterface* w = world::g_pWorldManager.Get();
  if (!w) return;
  if (force)
    w->ForceCancelPreload();
  else
    w->CancelPreload();
}

int32_t wogLoader::GetLoadingState() {
  world::WorldManagerInterface* w = world::g_pWorldManager.Get();
  return w ? w->GetLoadingState() : 0;
}

uint32_t wogLoader::GetQueuedKeyCount() {
  world::WorldManagerInterface* w = world::g_pWorldManager.Get();
  return w ? w->GetQueuedKeyCount() : 0;
}

big::Key wogLoader::GetQueuedKey(uint32_t index) {
  world::WorldManagerInterface* w = world::g_pWorldManager.Get();
  return w && index < w->GetQueuedKeyCount() ? w->GetQueuedKey(index) : big::InvalidKey;
}

}  // namespace loading
