#pragma once
// A group of bodies and joints that is attached as a unit to a collision
// world. Physics worlds come from pool 0 and are registered with the root
// module while they live.
#include <cstdint>

#include "runtime/collisionworldinterface.h"
#include "runtime/motionobject.h"
#include "runtime/physicsarray.h"

namespace motion {

class Collidable;
class Joint;
class MotionDataReader;
class WorldSettings;

class alignas(16) PhysicsWorld final : public MotionObjectBase {
 public:
  static constexpr uint16_t kChunkCounts = 0x0A01;
  static constexpr uint16_t kChunkJoints = 0x0A02;
  static constexpr uint16_t kChunkBodies = 0x0A03;
  static constexpr uint16_t kChunkCollisionWorld = 0x0A04;
  static constexpr uint16_t kChunkWorldFlag = 0x0A06;

  enum MembershipEvent : uint32_t { kBodyAdded = 0, kBodyRemoved = 1, kJointAdded = 2, kJointRemoved = 3 };

  // From pool 0 (null when the pool has no room); back to it on delete.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p);

  // Registers the world with the root module; the name is not kept.
  explicit PhysicsWorld(const char* name = nullptr);
  // Destroys the bodies (telling the host of each, last first), tells the
  // host of the world, unregisters it and destroys its joints.
  ~PhysicsWorld() override;

  virtual void Read(MotionDataReader& reader);

  void AddBody(Collidable* body);
  // Also destroys every joint of this world that names the body.
  void RemoveBody(Collidable* body);
  void AddJoint(Joint* joint);
  // The joint leaves the world but is not destroyed.
  void RemoveJoint(Joint* joint);

  bool IsAttached() const { return m_collisionWorld != nullptr; }
  uint32_t BodyCount() const { return m_bodies.count; }
  Collidable* Body(uint32_t i) const { return m_bodies[i]; }
  uint32_t JointCount() const { return m_joints.count; }
  Joint* JointAt(uint32_t i) const { return m_joints[i]; }
  bool BodiesInline() const { return m_bodies.IsInline(); }
  // Empties the body list without touching the bodies: a failed scene
  // load destroys the bodies it made itself.
  void ForgetBodies() { m_bodies.count = 0; }
  void ForgetJoints() { m_joints.count = 0; }

  // The collision world this physics world is attached to, told of bodies
  // and joints entering and leaving. A collision world registers itself in
  // a reader's object table as this interface, so a stored reference
  // resolves to it.
  CollisionWorldInterface* m_collisionWorld = nullptr;
  WorldSettings* m_settings = nullptr;  // the attached world's settings
  int32_t m_worldIndex = -1;            // in the collision world's list
  uint16_t m_pendingQueries = 0;
  bool m_worldFlag = false;  // copied into bit 4 of a body's proxy flags

 private:
  PhysicsInlineArray<Collidable*, 4> m_bodies;
  PhysicsArray<Joint*> m_joints;
};

}  // namespace motion
