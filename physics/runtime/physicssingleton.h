#pragma once
// Base of the library's long-lived objects. Each enrols in one global list
// on construction and leaves it on destruction.
#include "runtime/physicsallocator.h"
#include "runtime/physicsarray.h"

namespace motion {

class PhysicsSingleton : public PhysicsHeapObject {
 public:
  PhysicsSingleton();
  virtual ~PhysicsSingleton();
  PhysicsSingleton(const PhysicsSingleton&) = delete;
  PhysicsSingleton& operator=(const PhysicsSingleton&) = delete;

  virtual void ReleaseUnusedMemory() = 0;
  // Called by the creating module right after construction.
  virtual void OnCreate() {}
};

class PhysicsSingletonList : public PhysicsHeapObject {
 public:
  // Made by MotionInit, destroyed by MotionShutdown.
  static PhysicsSingletonList* Create();
  static void Destroy(PhysicsSingletonList* list);

  void Add(PhysicsSingleton* s);
  void Remove(PhysicsSingleton* s);
  uint32_t Count();
  PhysicsSingleton* At(uint32_t i);

 private:
  PhysicsArray4<PhysicsSingleton*> m_items;
  win32::CRITICAL_SECTION* m_lock = nullptr;
};

}  // namespace motion
