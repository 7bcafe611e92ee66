#pragma once
// The continuous-collision pass of the solve phase: shapes of the bodies in
// body set 0 that move farther in one step than their own size are swept
// along their velocity through query context 8; every hit on another body
// becomes a contact joint for this step only, whose bias lets the bodies
// close the remaining gap and no more. The pass lives on the stack of the
// solve phase.
#include <cstdint>

#include "runtime/physicsarray.h"
#include "runtime/physvector.h"

namespace motion {

class Collidable;
class CollisionWorld;
class ContactJoint;
class WorldRegistry;
struct QueryOptions;

// One queued sweep: the body, its query's handle and the unit direction of
// its linear velocity.
struct SweepRecord {
  Collidable* body;
  uint32_t handle;
  float direction[3];
};

// Sweep records with room for 128 of them inside; more move to the heap.
class SweepRecordList {
 public:
  static constexpr uint32_t kInlineCount = 128;

  SweepRecordList() = default;
  ~SweepRecordList();
  SweepRecordList(const SweepRecordList&) = delete;
  SweepRecordList& operator=(const SweepRecordList&) = delete;

  // n up to 128 brings the records back inside (freeing the heap block);
  // more moves them to a heap block of n. The count is cut to n.
  void Reserve(uint32_t n);
  void Append(const SweepRecord& record);

  uint32_t Count() const { return m_count; }
  uint32_t Capacity() const { return m_capacity; }
  bool IsInline() const { return m_data == m_inline; }
  void Clear() { m_count = 0; }
  const SweepRecord& operator[](uint32_t i) const { return m_data[i]; }

 private:
  SweepRecord* m_data = m_inline;
  uint32_t m_count = 0;
  uint32_t m_capacity = kInlineCount;
  SweepRecord m_inline[kInlineCount];
};

class ContinuousCollisionPass {
 public:
  // Hits a sweep may turn into joints.
  static constexpr uint32_t kMaxHitsPerSweep = 30;
  // Bodies slower than this (squared speed) are not swept.
  static constexpr float kMinSpeedSquared = 1e-4f;
  // A shape is swept when its motion, widened by this factor, reaches
  // beyond its own extent along the motion.
  static constexpr float kReachFactor = 1.1111112f;

  ContinuousCollisionPass() = default;
  ~ContinuousCollisionPass() { Release(); }
  ContinuousCollisionPass(const ContinuousCollisionPass&) = delete;
  ContinuousCollisionPass& operator=(const ContinuousCollisionPass&) = delete;

  void Init(CollisionWorld* world, float dt);
  // Queues the sweeps, executes them and adds a contact joint per hit.
  // Without a query manager there is nothing to sweep with and the pass
  // does nothing.
  void Run();
  // Takes the pass's joints out of their worlds and deletes them.
  void RemoveContactJoints();
  // Frees the joint list and any heap storage of the sweep list.
  void Release();

  const SweepRecordList& Sweeps() const { return m_sweeps; }
  uint32_t JointCount() const { return m_joints.count; }
  ContactJoint* Joint(uint32_t i) const { return m_joints[i]; }

 private:
  void CollectSweeps();
  void CreateContactJoints();

  CollisionWorld* m_world = nullptr;
  float m_dt = 0.0f;
  WorldRegistry* m_registry = nullptr;
  SweepRecordList m_sweeps;
  PhysicsArray<ContactJoint*> m_joints;
};

}  // namespace motion
