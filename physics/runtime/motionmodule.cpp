/*
 * Passes each lifecycle call down a tree of modules, forwards for starting and backwards for
 * stopping, so a later child can rely on earlier ones. Each module owns its children. The root
 * builds the tree in its constructor and, when destroyed, empties its registries before stopping
 * the modules.
 */
#include "runtime/motionmodule.h"

#include <cstring>

#include "runtime/motionglobals.h"
#include "runtime/runtimemodules.h"

namespace motion {

MotionModule::~MotionModule() {
  for (uint32_t i = m_children.count; i-- > 0;) delete m_children[i];
  m_children.SetCapacity(0);
}

// Takes ownership even on failure: if the array cannot grow, the child is deleted, so callers must
// not use the pointer afterwards. Capacity goes 4, 8, 16.
void MotionModule::AddChild(MotionModule* child) {
  if (child == nullptr) return;
  if (m_children.count == m_children.capacity) {
    m_children.SetCapacity(m_children.capacity == 0 ? 4u : m_children.capacity * 2u);
    if (m_children.count == m_children.capacity) {
      delete child;
      return;
    }
  }
  m_children[m_children.count++] = child;
}

void MotionModule::Start() {
  for (uint32_t i = 0; i < m_children.count; ++i) m_children[i]->Start();
}

void MotionModule::PostStart() {
  for (uint32_t i = 0; i < m_children.count; ++i) m_children[i]->PostStart();
}

void MotionModule::PreStop() {
  for (uint32_t i = m_children.count; i-- > 0;) m_children[i]->PreStop();
}

void MotionModule::Stop() {
  for (uint32_t i = m_children.count; i-- > 0;) m_children[i]->Stop();
}

void MotionModule::Notify(const char* name) {
  for (uint32_t i = 0; i < m_children.count; ++i) m_children[i]->Notify(name);
}

void MotionModule::NotifyReverse(const char* name) {
  for (uint32_t i = m_children.count; i-- > 0;) m_children[i]->NotifyReverse(name);
}

// The first match in child order wins when names repeat.
MotionModule* MotionModule::Find(const char* name) {
  if (std::strcmp(m_name, name) == 0) return this;
  for (uint32_t i = 0; i < m_children.count; ++i) {
    if (MotionModule* found = m_children[i]->Find(name)) return found;
  }
  return nullptr;
}

MotionRoot::MotionRoot() : MotionModule("Motion"), m_serial(NextObjectSerial()) {
  m_collisionWorlds.Init(2);
  m_physicsWorlds.Init(512);
  m_materials.Init(64);
  m_meshes.Init(0);
  // This order is the start order, and its reverse the stop order.
  AddChild(new SdkModule());
  AddChild(new GpuSdkModule());
  AddChild(new PhysicsModule());
  AddChild(new InterfaceModule());
  AddChild(CreateClothModule());
}

MotionRoot::~MotionRoot() {
  m_collisionWorlds.DestroyAll([](MotionObjectBase* world) { delete world; });
  m_physicsWorlds.DestroyAll([](MotionObjectBase* world) { delete world; });
  // Shared objects go whatever references the host or the library still
  // hold on them.
  m_materials.DestroyAll([](MotionObject* material) { material->ForceRelease(); });
  m_meshes.DestroyAll([](MotionObject* mesh) { mesh->ForceRelease(); });
  // The children still exist after Stop; the base destructor deletes them.
  PreStop();
  Stop();
  // Locks go last, since unregistering an object needs them.
  m_collisionWorlds.Destroy();
  m_physicsWorlds.Destroy();
  m_materials.Destroy();
  m_meshes.Destroy();
}

}  // namespace motion
