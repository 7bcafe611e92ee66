#pragma once
// A group of bodies that touch each other, directly or through joints and
// contacts, and are solved, put to sleep and woken as a unit. Islands come
// from pool 1; the island manager of a collision world creates, merges and
// splits them.
#include <cstdint>

#include "runtime/physicsarray.h"
#include "runtime/physvector.h"

namespace motion {

class Collidable;
class ContactPair;
class Joint;
class MotionDataReader;

class alignas(16) Island {
 public:
  static constexpr uint32_t kMaxBodies = 65535;
  static constexpr uint32_t kMaxJoints = 65535;
  static constexpr uint16_t kChunkHeader = 0x2A01;
  static constexpr uint16_t kChunkBodies = 0x2A02;
  static constexpr uint16_t kChunkContactPairs = 0x2A03;
  static constexpr uint16_t kChunkJoints = 0x2A04;

  // From pool 1 (null when the pool has no room); back to it on delete.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p);

  explicit Island(int32_t index = 0) : m_index(index) {}
  virtual ~Island();
  Island(const Island&) = delete;
  Island& operator=(const Island&) = delete;

  virtual void Read(MotionDataReader& reader);

  // False at 65535 bodies; else the body records this island and its place.
  bool AddBody(Collidable* body);
  void AddContactPair(ContactPair* pair);
  // False at 65535 joints.
  bool AddJoint(Joint* joint);
  // Drops the body's contact pairs and joints first, then the body.
  void RemoveBody(Collidable* body);
  void RemoveConstraintsOf(const Collidable* body);
  void RemoveContactPair(ContactPair* pair);
  void RemoveJoint(Joint* joint);
  // Takes every member of other over; other is left empty and awake.
  void Merge(Island& other);
  // targets[i] is the island body i belongs to from now on (count entries,
  // parallel to the body list; the table is reordered with it). Bodies,
  // then contact pairs and joints (by their body A), move there.
  void Redistribute(Island** targets, uint32_t count);
  void Wake();
  void Sleep();
  // Runs every body's sleep-state update; the island sleeps when all of
  // them are ready to.
  void TrySleep(float dt, float timeToSleep, float linearThreshold, float angularThreshold);
  void Integrate(float dt, bool sleepTest, float timeToSleep, float linearThreshold, float angularThreshold);

  uint32_t BodyCount() const { return m_bodies.count; }
  Collidable* Body(uint32_t i) const { return m_bodies[i]; }
  uint32_t ContactPairCount() const { return m_contactPairs.count; }
  ContactPair* ContactPairAt(uint32_t i) const { return m_contactPairs[i]; }
  uint32_t JointCount() const { return m_joints.count; }
  Joint* JointAt(uint32_t i) const { return m_joints[i]; }
  bool IsSleeping() const { return m_sleeping != 0; }
  bool BodiesInline() const { return m_bodies.IsInline(); }
  // Set by the island manager once it found every body linked to every
  // other through the island's own contact pairs and joints; any body or
  // link leaving or a body joining clears it (new links keep it).
  bool KnownConnected() const { return m_connected != 0; }
  void MarkConnected() { m_connected = 1; }
  bool ContactPairsInline() const { return m_contactPairs.IsInline(); }

  int32_t m_index;
  uint8_t m_mark = 0;  // the island manager's scratch flag

 private:
  void RemoveBodyAt(uint32_t i);
  void RemoveContactPairAt(uint32_t i);
  void RemoveJointAt(uint32_t i);

  PhysicsInlineArray4x4<Collidable*> m_bodies;
  PhysicsInlineArray4x8<ContactPair*> m_contactPairs;
  PhysicsArray4<Joint*> m_joints;
  uint8_t m_sleeping = 0;
  uint8_t m_connected = 0;
};

// The island solver's first pass over a range of bodies: gravity and
// damping applied to the velocities of the dynamic, non-kinematic ones.
void UpdateVelocities(Collidable* const* bodies, uint32_t count, float dt, const PhysVector4& gravity);

}  // namespace motion
