#pragma once
// The physics library's calls back into its host: eight optional functions
// for objects being created, destroyed or moved between worlds and for the
// end of every world step, and the defaults the joint descriptors start
// from. Both live from the "Interface" module's start to its stop.
#include <cstdint>

#include "runtime/physicsallocator.h"

namespace motion {

class CollisionWorld;
class PhysicsWorld;
class Collidable;
class Joint;
class MotionObject;

enum HostEvent : int32_t {
  kHostEventCreated = 0,
  kHostEventDestroyed = 1,        // for shapes: removed from the body
  kHostEventAddedToWorld = 2,     // physics worlds only
  kHostEventRemovedFromWorld = 3  // physics worlds only
};

class HostCallbacks : public PhysicsHeapObject {
 public:
  using WorldEventFn = void (*)(CollisionWorld* world, int32_t event, uintptr_t userData);
  using PhysicsWorldEventFn = int (*)(PhysicsWorld* world, int32_t event, uintptr_t userData);
  using BodyEventFn = void (*)(Collidable* body, int32_t event, uintptr_t userData);
  using ShapeEventFn = void (*)(Collidable* body, int32_t shapeIndex, int32_t event, uintptr_t userData);
  using JointEventFn = void (*)(Joint* joint, int32_t event, uintptr_t userData);
  using MaterialEventFn = void (*)(MotionObject* material, int32_t event, uintptr_t userData);
  using StepReportFn = int (*)(CollisionWorld* world, Collidable* const* asleep, uint32_t asleepCount,
                               Collidable* const* woken, uint32_t wokenCount);
  using MeshEventFn = void (*)(MotionObject* mesh, int32_t event, uintptr_t userData);

  virtual ~HostCallbacks() = default;
  virtual void OnCreate() {}

  // All null until the host installs them.
  WorldEventFn worldEvent = nullptr;
  PhysicsWorldEventFn physicsWorldEvent = nullptr;
  BodyEventFn bodyEvent = nullptr;
  ShapeEventFn shapeEvent = nullptr;
  JointEventFn jointEvent = nullptr;
  MaterialEventFn materialEvent = nullptr;
  StepReportFn stepReport = nullptr;
  MeshEventFn meshEvent = nullptr;
};

// Dispatchers: each calls its function when one is installed, else does
// nothing (the two with a result then answer 0).
void NotifyWorldEvent(CollisionWorld* world, int32_t event, uintptr_t userData);
int NotifyPhysicsWorldEvent(PhysicsWorld* world, int32_t event, uintptr_t userData);
void NotifyBodyEvent(Collidable* body, int32_t event, uintptr_t userData);
void NotifyShapeEvent(Collidable* body, int32_t shapeIndex, int32_t event, uintptr_t userData);
void NotifyJointEvent(Joint* joint, int32_t event, uintptr_t userData);
void NotifyMaterialEvent(MotionObject* material, int32_t event, uintptr_t userData);
int NotifyStepReport(CollisionWorld* world, Collidable* const* asleep, uint32_t asleepCount, Collidable* const* woken,
                     uint32_t wokenCount);
void NotifyMeshEvent(MotionObject* mesh, int32_t event, uintptr_t userData);

class JointDescriptorDefaults : public PhysicsHeapObject {
 public:
  static constexpr uint32_t kValueCount = 172;
  // Positions of the values the joint descriptors read.
  enum Value : uint32_t { kLowerLimit, kUpperLimit, kFirstMaximumForce, kSecondMaximumForce };

  JointDescriptorDefaults() { Apply(); }
  virtual ~JointDescriptorDefaults() = default;
  virtual void OnCreate() { Apply(); }

  // Fills the defaults and takes the copy the descriptors read.
  void Apply();
  float Get(Value v) const { return m_applied[v]; }
  float LowerLimit() const { return m_applied[kLowerLimit]; }
  float UpperLimit() const { return m_applied[kUpperLimit]; }
  float FirstMaximumForce() const { return m_applied[kFirstMaximumForce]; }
  float SecondMaximumForce() const { return m_applied[kSecondMaximumForce]; }

 private:
  float m_defaults[kValueCount];
  float m_applied[kValueCount];
};

}  // namespace motion
