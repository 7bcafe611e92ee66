#pragma once
// Deferred moves of a dynamic body, run once per world step: a body that
// touches nothing is placed at once; one that does is given the velocities
// that reach the target in one step, which are taken away again the step
// after.
#include <cstdint>

#include "runtime/physvector.h"

namespace motion {

class DynamicRigidBody;

class MoveCommand {
 public:
  enum State : uint32_t { kNew = 0, kMoving = 1, kDone = 2 };

  explicit MoveCommand(DynamicRigidBody* body) : m_body(body) {}
  virtual ~MoveCommand() = default;
  MoveCommand(const MoveCommand&) = delete;
  MoveCommand& operator=(const MoveCommand&) = delete;

  virtual void Run(float dt) = 0;
  bool IsDone() const { return m_state == kDone; }

  DynamicRigidBody* m_body;
  uint32_t m_state = kNew;
};

class alignas(16) PositionMoveCommand final : public MoveCommand {
 public:
  static void* operator new(size_t size) noexcept;  // pool 2
  static void operator delete(void* p);

  // Keeps the body's position at queueing.
  PositionMoveCommand(DynamicRigidBody* body, const PhysVector4& target);
  void Run(float dt) override;

  PhysVector4 m_from;
  PhysVector4 m_target;
};

class alignas(16) TransformMoveCommand final : public MoveCommand {
 public:
  static void* operator new(size_t size) noexcept;  // pool 3
  static void operator delete(void* p);

  // Keeps the body's transform and centre of mass at queueing.
  TransformMoveCommand(DynamicRigidBody* body, const PhysTransform& target);
  void Run(float dt) override;

  PhysTransform m_from;
  PhysTransform m_target;
  PhysVector4 m_centerOfMass;
};

// (x, y, z, w) of the rotation with rows m0, m1, m2.
PhysVector4 QuaternionFromRotation(const PhysTransform& rotation);

}  // namespace motion
