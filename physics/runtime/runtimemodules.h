#pragma once
// The modules of the runtime's own areas: memory, threads, GPU services,
// data (the object registry) and the host interface.
#include "runtime/motionmodule.h"
#include "runtime/physicsindexmap.h"

namespace motion {

// "SDK": "MemoryManager", "ThreadManager"; after them it prepares the pool
// of part transform records and the shared identity record, and deletes
// them after stopping them.
class SdkModule final : public MotionModule {
 public:
  SdkModule();
  void Start() override;
  void Stop() override;
};

// Creates the memory manager after its children, destroys it after them.
class MemoryManagerModule final : public MotionModule {
 public:
  MemoryManagerModule() : MotionModule("MemoryManager") {}
  void Start() override;
  void Stop() override;
};

// Creates the thread manager before its children; its post-start starts
// the worker threads and goes no further.
class ThreadManagerModule final : public MotionModule {
 public:
  ThreadManagerModule() : MotionModule("ThreadManager") {}
  void Start() override;
  void PostStart() override;
  void Stop() override;
};

// Holds the map of GPU objects the cloth GPU resources register.
class GpuSingleton : public PhysicsHeapObject {
 public:
  virtual ~GpuSingleton() = default;
  virtual void OnCreate() {}
  PhysicsIndexMap& Objects() { return m_objects; }

 private:
  PhysicsIndexMap m_objects;
};

class GpuSdkModule final : public MotionModule {
 public:
  GpuSdkModule() : MotionModule("GpuSdk") {}
  void Start() override;
  void Stop() override;
};

// "Physics": "DataModule", "WorldModule", "AlgorithmModule".
class PhysicsModule final : public MotionModule {
 public:
  PhysicsModule();
};

class BodyFactory;

// After its children: the object registry with the factory of the rigid
// and dynamic bodies and the primitive shape makers, the default
// material's storage and the collidable listener list. All of it goes
// before its children stop.
class DataModule final : public MotionModule {
 public:
  DataModule();
  void Start() override;
  void Stop() override;

 private:
  BodyFactory* m_factory = nullptr;
};

// "AlgorithmModule": "Query".
class AlgorithmModule final : public MotionModule {
 public:
  AlgorithmModule();
};

// Creates the host callback table and the joint descriptor defaults.
class InterfaceModule final : public MotionModule {
 public:
  InterfaceModule() : MotionModule("Interface") {}
  void Start() override;
  void Stop() override;
};

// Modules of the collision, simulation and cloth areas.
MotionModule* CreateWorldModule();
MotionModule* CreateQueryModule();
MotionModule* CreateShapeFactoryModule();
MotionModule* CreateClothModule();

}  // namespace motion
