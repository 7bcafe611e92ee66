#pragma once
// The world manager in the role of the world-owned objects the engine
// creates as it starts and destroys as it shuts down (the object pool, the
// object runtime, the environment settings, the modifier kinds, the list
// buffers).
// Reached through the world manager, bound under
// "WorldManagerInterface": binding fills this role's pointer when the
// bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/world/types.h"

namespace world {

class OwnedObjectsInterface {
 public:
  virtual ~OwnedObjectsInterface() = default;

  virtual bool CreateObjectPool(uint32_t growth) = 0;  // the Gao pool list
  virtual void DestroyObjectPool() = 0;
  virtual void InitObjectRuntime() = 0;  // ObjectRuntime::Init
  virtual void FreeObjectRuntime() = 0;
  virtual bool CreateEnvironmentSettings() = 0;
  virtual void DestroyEnvironmentSettings() = 0;
  virtual void RegisterModifierKinds() = 0;  // ModifierKindRecord
  virtual void FreeModifierKinds() = 0;      // ModifierKinds_Free
  virtual void DeleteScreenPass() = 0;
  // The 16 list buffers and the three-word buffer.
  virtual void FreeListBuffers() = 0;
  virtual void FreeThreeWordBuffer() = 0;
};
extern com::InterfacePointer<OwnedObjectsInterface> g_pOwnedObjects;

}  // namespace world
