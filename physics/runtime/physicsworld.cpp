/*
 * Owns the bodies and joints of one group and reports changes to the collision world when one is
 * attached. Adding stores and links the object first and reports last; removing reports first,
 * while the object is still listed and linked, and then takes it out. A body carries its slot
 * number in the body list, which is kept in step when a removal moves another body. Read fills the
 * lists directly, without the add methods and their reports.
 */
#include "runtime/physicsworld.h"

#include "runtime/collidable.h"
#include "runtime/hostcallbacks.h"
#include "runtime/joint.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionglobals.h"
#include "runtime/motionmodule.h"
#include "runtime/objectregistry.h"

namespace motion {

namespace {

// Every joint record of the body's joint ring leaves both rings.
void UnlinkJointRing(Collidable* body) {
  while (BodyLink* link = body->GetRingHead(kRingJoints)) link->UnlinkFromRings(kRingJoints);
}

// Makes room for one more entry by doubling, starting at 8. The capacity is tested again
// afterwards because growth can fail; false then means the list must not be appended to.
template <typename List>
bool GrowForOneMore(List& list) {
  if (list.count < list.capacity) return true;
  list.SetCapacity(list.capacity == 0 ? 8 : list.capacity * 2);
  return list.count < list.capacity;
}

}  // namespace

// Null both for a body in no world and for one whose world is not attached; the body itself must
// not be null.
CollisionWorldInterface* CollisionWorldOf(const Collidable* body) {
  const PhysicsWorld* world = body->World();
  return world != nullptr ? world->m_collisionWorld : nullptr;
}

// Because this is noexcept, a null from the pool makes the new expression yield null without
// running the constructor.
void* PhysicsWorld::operator new(size_t) noexcept { return PoolAllocate(kPoolPhysicsWorld); }

void PhysicsWorld::operator delete(void* p) { PoolFree(kPoolPhysicsWorld, p); }

PhysicsWorld::PhysicsWorld(const char*) {
  if (g_root != nullptr) g_root->PhysicsWorlds().Add(this);
}

PhysicsWorld::~PhysicsWorld() {
  // Slots a failed load left empty are skipped.
  for (uint32_t i = m_bodies.count; i-- > 0;) {
    Collidable* body = m_bodies[i];
    // The count drops before the host is told, so the list no longer includes the body being
    // destroyed.
    m_bodies.count = i;
    if (body == nullptr) continue;
    NotifyBodyEvent(body, kHostEventDestroyed, body->m_hostUserData);
    // The joints are deleted only further down, so their records must leave the body's ring while
    // the body still exists.
    UnlinkJointRing(body);
    delete body;
  }
  NotifyPhysicsWorldEvent(this, kHostEventDestroyed, m_hostUserData);
  if (g_root != nullptr) g_root->PhysicsWorlds().Remove(this);
  for (uint32_t i = m_joints.count; i-- > 0;) {
    Joint* joint = m_joints[i];
    m_joints.count = i;
    // A slot left null by a failed load needs no test, since deleting null does nothing.
    delete joint;
  }
  m_joints.SetCapacity(0);
}

void PhysicsWorld::AddBody(Collidable* body) {
  // If the list cannot grow, the body is left untouched and does not join the world.
  if (!GrowForOneMore(m_bodies)) return;
  CollidableProxy* proxy = body->Proxy();
  proxy->world = this;
  body->m_index = m_bodies.count;
  // The bit is set or cleared, so a value from an earlier world does not survive.
  proxy->flags = static_cast<uint8_t>(m_worldFlag ? proxy->flags | kProxyWorldFlag : proxy->flags & ~kProxyWorldFlag);
  m_bodies[m_bodies.count++] = body;
  if (IsAttached()) m_collisionWorld->OnObjectBodyChanged(this, body, kBodyAdded);
}

void PhysicsWorld::RemoveBody(Collidable* body) {
  if (IsAttached()) {
    body->NotifyListeners(kBodyEventLeavesWorld);
    m_collisionWorld->OnObjectBodyChanged(this, body, kBodyRemoved);
  }
  for (uint32_t i = 0; i < m_joints.count;) {
    Joint* joint = m_joints[i];
    // Null slots can remain after a failed load and are stepped over.
    if (joint == nullptr || (joint->BodyA() != body && joint->BodyB() != body)) {
      ++i;
      continue;
    }
    if (IsAttached()) m_collisionWorld->OnObjectJointChanged(this, joint, kJointRemoved);
    m_joints.RemoveAtSwap(i);  // the moved joint is examined again
    delete joint;
  }
  // Clears any joint record still in the body's ring after the listed joints are gone.
  UnlinkJointRing(body);
  const uint32_t index = body->m_index;
  // The slot is checked against the body before anything moves. With 5 bodies and index 1, the
  // body from slot 4 moves to slot 1 and takes index 1; when the last body leaves, nothing has to
  // move.
  if (index < m_bodies.count && m_bodies[index] == body) {
    m_bodies[index] = m_bodies[--m_bodies.count];
    if (index < m_bodies.count) m_bodies[index]->m_index = index;
  }
  body->Proxy()->world = nullptr;
  body->m_index = Collidable::kNoIndex;
}

void PhysicsWorld::AddJoint(Joint* joint) {
  if (!GrowForOneMore(m_joints)) return;
  m_joints[m_joints.count++] = joint;
  // A joint without a second body stays out of the rings, and RemoveJoint makes the same test
  // before unlinking.
  if (joint->BodyB() != nullptr) joint->LinkIntoRings(kRingJoints);
  // The joint is already listed here; this only decides whether the collision world hears of it.
  if (!IsAttached() || !joint->BodiesEnabled() || !joint->DrivesIslands()) return;
  m_collisionWorld->OnObjectJointChanged(this, joint, kJointAdded);
}

void PhysicsWorld::RemoveJoint(Joint* joint) {
  uint32_t i = 0;
  while (i < m_joints.count && m_joints[i] != joint) ++i;
  // A joint that is not in this world is left alone.
  if (i == m_joints.count) return;
  if (IsAttached() && joint->IsActiveInSimulation()) m_collisionWorld->OnObjectJointChanged(this, joint, kJointRemoved);
  if (joint->BodyB() != nullptr) joint->UnlinkFromRings(kRingJoints);
  m_joints.RemoveAtSwap(i);
}

void PhysicsWorld::Read(MotionDataReader& reader) {
  reader.RegisterObject(this, kTypePhysicsWorld);
  // The chunk holds 64 bits, of which the low 32 are kept; without the chunk the value is 0.
  m_hostUserData = reader.FindChunk(kChunkHostUserData, 8, 3, false) ? static_cast<uint32_t>(reader.ReadU64()) : 0;
  uint32_t bodies = 0;
  uint32_t joints = 0;
  const bool counted = reader.FindChunk(kChunkCounts, 8, 3, true);
  if (counted) {
    bodies = reader.ReadU32();
    joints = reader.ReadU32();
    if (reader.FindCountedChunk(kChunkBodies, bodies, kObjectRefSize, 0, 3, true)) {
      uint32_t capacity = m_bodies.capacity;
      while (capacity < bodies) capacity *= 2;
      m_bodies.SetCapacity(capacity);
      if (m_bodies.capacity >= bodies) {
        m_bodies.count = bodies;
        for (uint32_t i = 0; i < bodies; ++i) {
          // The count already covers this slot, so it gets a defined value before the reference is
          // read. An error does not end the loop, and the later slots are filled as well.
          m_bodies[i] = nullptr;
          if (!reader.ReadObjectRef(&m_bodies[i], kTypeBody)) reader.SetError();
        }
      } else {
        reader.SetError();
      }
    }
  }
  // Without the counts chunk, joints is still 0 here.
  if (reader.FindCountedChunk(kChunkJoints, joints, kObjectRefSize, 0, 3, true)) {
    // Doubling from 0 would never get anywhere, hence the start at 8; 20 joints give 8, 16, 32.
    uint32_t capacity = m_joints.capacity == 0 ? 8 : m_joints.capacity;
    while (capacity < joints) capacity *= 2;
    m_joints.SetCapacity(capacity);
    if (m_joints.capacity >= joints) {
      m_joints.count = joints;
      for (uint32_t i = 0; i < joints; ++i) {
        m_joints[i] = nullptr;
        if (!reader.ReadObjectRef(&m_joints[i], kTypeJoint)) reader.SetError();
      }
    } else {
      reader.SetError();
    }
  }
  // Without a stored reference the world stays detached.
  m_collisionWorld = nullptr;
  if (reader.FindChunk(kChunkCollisionWorld, 8, 1, false)) {
    if (!reader.ReadObjectRef(&m_collisionWorld, kTypeCollisionWorld)) reader.SetError();
  }
  m_worldFlag = reader.FindChunk(kChunkWorldFlag, 1, 1, false) && reader.ReadU8() != 0;
}

}  // namespace motion
