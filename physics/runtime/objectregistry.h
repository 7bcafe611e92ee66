#pragma once
// The object registry: the 16 pools of the objects the simulation creates
// every step, a critical section per pool, and the chain of body factories.
// It also creates bodies, shapes and joint templates from physics data.
#include <cstdint>

#include "runtime/motionglobals.h"
#include "runtime/physicsallocator.h"
#include "runtime/physicspool.h"

namespace motion {

class Collidable;
class Shape;
class Joint;
class MotionDataReader;

enum PhysicsPoolId : uint32_t {
  kPoolPhysicsWorld,
  kPoolIsland,
  kPoolPositionMoveCommand,
  kPoolTransformMoveCommand,
  kPoolQueryHitJoint,
  kPoolContactPair,
  kPoolContactManifold,
  kPoolContactSolverData,
  kPoolCollidableProxy,
  kPoolRigidBody,
  kPoolDynamicRigidBody,
  kPoolDampingRecord,
  kPoolSleepThresholdRecord,
  kPoolSphereShape,
  kPoolBoxShape,
  kPoolCapsuleShape,
};

struct PhysicsPoolLayout {
  uint16_t objectsPerBlock;
  uint16_t criticalSection;  // which of the registry's 16 guards the pool
};

inline constexpr PhysicsPoolLayout kPoolLayouts[kPoolCount] = {
    {32, 0},   // PhysicsWorld
    {16, 1},   // island
    {64, 4},   // deferred position move command
    {64, 5},   // deferred transform move command
    {8, 15},   // joint made from query hits
    {32, 9},   // ContactPair
    {8, 14},   // contact manifold
    {64, 10},  // solver data of a contact pair
    {64, 3},   // CollidableProxy
    {8, 2},    // RigidBody
    {8, 6},    // DynamicRigidBody
    {64, 7},   // damping record: four floats
    {64, 8},   // sleep-threshold record: three floats
    {8, 11},   // SphereShape
    {8, 12},   // BoxShape
    {8, 13},   // CapsuleShape
};

// Slot size of each pool: the size of the class it serves.
uint32_t PoolElementSize(PhysicsPoolId id);

// Turns a body kind read from physics data into a new body, or null.
class BodyFactory : public PhysicsHeapObject {
 public:
  virtual ~BodyFactory() = default;
  virtual Collidable* Create(uint16_t kind) = 0;
  BodyFactory* m_next = nullptr;
};

// Creates and reads a shape of one class id, or a joint template of one
// kind; null (with the reader's error flag set as the object reads) on
// failure.
using ShapeMaker = Shape* (*)(MotionDataReader& reader);
using JointTemplateMaker = Joint* (*)(MotionDataReader& reader);

class MotionObjectRegistry : public PhysicsHeapObject {
 public:
  static constexpr uint16_t kFirstShapeClass = 2;  // sphere
  static constexpr uint16_t kLastShapeClass = 7;   // height field
  static constexpr uint16_t kFirstJointKind = 1;
  static constexpr uint16_t kLastJointKind = 5;

  // Builds the pools (no block yet) and publishes each with its lock.
  MotionObjectRegistry();
  // Destroys the pools and clears every published pair.
  virtual ~MotionObjectRegistry();
  virtual void OnCreate() {}

  // The new factory goes to the head of the chain.
  void AddFactory(BodyFactory* factory);
  // Takes a factory out of the chain (its owner is about to destroy it).
  void RemoveFactory(BodyFactory* factory);
  BodyFactory* FactoryHead() const { return m_factoryHead; }

  // The classes that build from physics data install their makers here;
  // ids outside the known classes are refused.
  bool SetShapeMaker(uint16_t classId, ShapeMaker maker);
  bool SetJointTemplateMaker(uint16_t kind, JointTemplateMaker maker);

  Collidable* CreateBody(MotionDataReader& reader);
  Shape* CreateShape(MotionDataReader& reader);
  Joint* CreateJointTemplate(MotionDataReader& reader);

  PhysicsPool* Pool(PhysicsPoolId id) const { return m_pools[id]; }

 private:
  PhysicsPool* m_pools[kPoolCount] = {};
  win32::CRITICAL_SECTION m_locks[kPoolCount];
  BodyFactory* m_factoryHead = nullptr;
  ShapeMaker m_shapeMakers[kLastShapeClass + 1] = {};
  JointTemplateMaker m_jointMakers[kLastJointKind + 1] = {};
};

// Allocate and Free of a published pool under its critical section.
void* PoolAllocate(PhysicsPoolId id);
void PoolFree(PhysicsPoolId id, void* object);

}  // namespace motion
