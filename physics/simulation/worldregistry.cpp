/*
 * Keeps the membership lists of a collision world in step with the back pointers in its physics
 * worlds and the ring links of its joints. A physics world stores its own list index, so it is
 * removed without a search, while joints are found by scanning. A directly registered kind-4 joint
 * is listed twice, among all such joints and in a list of its kind. Loading has two stages: Load
 * fills the lists with references, and FinishLoad must run once they are resolved, to drop bad
 * entries and fill the body sets.
 */
#include "simulation/worldregistry.h"

#include "runtime/collidable.h"
#include "runtime/joint.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/physicsworld.h"

namespace motion {

namespace {

// Removes the first entry equal to item, keeping the order of the rest
// irrelevant (the last entry moves into its place).
template <typename T>
bool SwapRemoveItem(PhysicsArray<T*>& list, const T* item) {
  for (uint32_t i = 0; i < list.count; ++i) {
    if (list[i] == item) {
      list.RemoveAtSwap(i);
      return true;
    }
  }
  // An absent item is no error: the callers ignore the result, so removing an unlisted joint
  // changes nothing.
  return false;
}

bool IsKind4(const Joint* joint) { return joint->GetType() == WorldRegistry::kJointKindCallback; }

}  // namespace

// Keeps the low 16 bits of the flags, of which the registry tests only bits 0 and 1. A mask of 2
// puts a body in set 1 alone.
uint16_t BodySetMask(const Collidable* body) { return static_cast<uint16_t>(body->m_reportsFlags); }

WorldRegistry::WorldRegistry(const WorldSettings* settings) {
  if (settings != nullptr) m_settings = *settings;
  m_objects.SetCapacity(128);
}

WorldRegistry::~WorldRegistry() {
  m_drivers.DeleteAll();
  for (uint32_t i = m_joints.count; i-- > 0;) {
    Joint* joint = m_joints[i];
    // The count drops before the delete, so the list never shows a joint that is being destroyed.
    // The physics worlds below follow the same order.
    m_joints.count = i;
    delete joint;
  }
  for (uint32_t i = m_objects.count; i-- > 0;) {
    PhysicsWorld* object = m_objects[i];
    m_objects.count = i;
    if (object == nullptr) continue;
    // Cleared first, so the object's destructor finds no world or settings to reach back to.
    object->m_collisionWorld = nullptr;
    object->m_worldIndex = -1;
    object->m_settings = nullptr;
    delete object;
  }
  for (BodySetTree& set : m_bodySets) {
    set.Clear();
    set.Reserve(0);
  }
  for (auto& loaded : m_loadedSets) loaded.SetCapacity(0);
  m_objects.SetCapacity(0);
  m_joints.SetCapacity(0);
  m_worldKind4.SetCapacity(0);
  m_objectKind4.SetCapacity(0);
}

void WorldRegistry::AddObject(PhysicsWorld* object, CollisionWorldInterface* world) {
  // If the append fails, the object gets no back pointers and none of its joints are listed.
  if (!m_objects.Append(object)) return;
  for (uint32_t i = 0; i < object->JointCount(); ++i) {
    Joint* joint = object->JointAt(i);
    if (joint != nullptr && IsKind4(joint)) m_objectKind4.Append(joint);
  }
  object->m_collisionWorld = world;
  object->m_settings = &m_settings;
  object->m_worldIndex = static_cast<int32_t>(m_objects.count - 1);
}

// The joints appended to list are the object's own with both bodies enabled, plus those
// TakeCrossObjectJoints hands over. Kind-4 joints leave their list whether enabled or not.
void WorldRegistry::RemoveObject(PhysicsWorld* object, PhysicsArray<Joint*>& list) {
  for (uint32_t i = 0; i < object->BodyCount(); ++i) {
    Collidable* body = object->Body(i);
    if (body == nullptr) continue;
    m_drivers.RemoveDriverOf(body);  // whatever its kinematic flag: see OnCollidableEvent
    TakeCrossObjectJoints(body, list);
  }
  for (uint32_t i = 0; i < object->JointCount(); ++i) {
    Joint* joint = object->JointAt(i);
    if (joint == nullptr) continue;
    if (IsKind4(joint)) SwapRemoveItem(m_objectKind4, joint);
    if (joint->BodiesEnabled()) list.Append(joint);
  }
  const int32_t i = object->m_worldIndex;
  // The stored index is trusted only if that slot really holds the object; -1 means it is not
  // listed.
  if (i >= 0 && static_cast<uint32_t>(i) < m_objects.count && m_objects[i] == object) {
    m_objects.RemoveAtSwap(static_cast<uint32_t>(i));
    // The last object has moved into the gap and needs its new index. With five objects, removing
    // index 1 moves the one at 4 to 1; removing index 4 moves nothing, and the test fails.
    if (static_cast<uint32_t>(i) < m_objects.count) m_objects[i]->m_worldIndex = i;
  }
  object->m_collisionWorld = nullptr;
  object->m_worldIndex = -1;
  object->m_settings = nullptr;
}

void WorldRegistry::AddJoint(Joint* joint) {
  if (!m_joints.Append(joint)) return;
  // Only a joint with a second body goes into the rings, and the link test keeps it from being
  // entered twice.
  if (joint->BodyB() != nullptr && !joint->IsLinked()) joint->LinkIntoRings(kRingJoints);
  if (IsKind4(joint)) m_worldKind4.Append(joint);
}

// Undoes AddJoint but does not delete: the joint passes to the caller.
void WorldRegistry::RemoveJoint(Joint* joint) {
  SwapRemoveItem(m_joints, joint);
  if (IsKind4(joint)) SwapRemoveItem(m_worldKind4, joint);
  if (joint->IsLinked()) joint->UnlinkFromRings(kRingJoints);
}

void WorldRegistry::TakeCrossObjectJoints(Collidable* body, PhysicsArray<Joint*>& list) {
  WalkRingRestarting(body, kRingJoints, [&](BodyLink* link) {
    auto* joint = static_cast<Joint*>(link);
    const Collidable* partner = link->OtherBody(body);
    // A joint stays registered if its partner is missing, belongs to no physics world or shares
    // this body's.
    if (partner == nullptr || partner->World() == nullptr || partner->World() == body->World()) return false;
    // Must come before the delete, or the lists and both bodies' rings would keep a dangling
    // pointer.
    RemoveJoint(joint);
    if (joint->BodiesEnabled()) {  // a joint in a ring has both bodies
      list.Append(joint);
    } else {
      delete joint;
    }
    // True reports that the link has left the ring and may be gone, so the walk cannot go on from
    // it.
    return true;
  });
}

void WorldRegistry::AddObjectKind4Joint(Joint* joint) { m_objectKind4.Append(joint); }

void WorldRegistry::TakeObjectKind4Joint(Joint* joint) { SwapRemoveItem(m_objectKind4, joint); }

void WorldRegistry::AddToBodySets(Collidable* body) {
  const uint16_t mask = BodySetMask(body);
  for (uint32_t k = 0; k < kBodySetCount; ++k) {
    if ((mask >> k & 1) != 0) m_bodySets[k].Insert(reinterpret_cast<uintptr_t>(body), body);
  }
}

// Reads the mask as it is now, so it must run before the flags change: a bit cleared earlier
// leaves the body in that set.
void WorldRegistry::RemoveFromBodySets(Collidable* body) {
  const uint16_t mask = BodySetMask(body);
  for (uint32_t k = 0; k < kBodySetCount; ++k) {
    if ((mask >> k & 1) != 0) m_bodySets[k].RemoveKey(reinterpret_cast<uintptr_t>(body));
  }
}

// Ignores the mask, unlike AddToBodySets; the caller has to keep bit 0 in agreement with the set.
void WorldRegistry::AddToBodySet0(Collidable* body) { m_bodySets[0].Insert(reinterpret_cast<uintptr_t>(body), body); }

void WorldRegistry::RemoveFromBodySet0(Collidable* body) { m_bodySets[0].RemoveKey(reinterpret_cast<uintptr_t>(body)); }

void WorldRegistry::Load(MotionDataReader& reader) {
  for (BodySetTree& set : m_bodySets) set.Clear();
  uint32_t objects = 0;
  uint32_t joints = 0;
  uint32_t worldKind4 = 0;
  uint32_t objectKind4 = 0;
  if (reader.FindChunk(kChunkCounts, 8, 3, true)) {
    objects = reader.ReadU32();
    joints = reader.ReadU32();
    // The last two counts are optional: an 8-byte chunk leaves both at zero, and a 12-byte one
    // supplies only the first.
    if (reader.RemainingInChunk() >= 4) worldKind4 = reader.ReadU32();
    if (reader.RemainingInChunk() >= 4) objectKind4 = reader.ReadU32();
  }
  // Each reference is 8 bytes: a count needs 8 bytes per entry.
  ReadReferenceChunk(reader, kChunkObjects, objects, kTypePhysicsWorld, true, m_objects);
  ReadReferenceChunk(reader, kChunkJoints, joints, kTypeJoint, true, m_joints);
  ReadReferenceChunk(reader, kChunkWorldKind4, worldKind4, kTypeJoint, false, m_worldKind4);
  ReadReferenceChunk(reader, kChunkObjectKind4, objectKind4, kTypeJoint, false, m_objectKind4);
  if (reader.FindChunk(kChunkSetCount, 4, 3, false)) {
    const uint32_t sets = reader.ReadU32();
    if (sets > kBodySetCount) {
      // Only two sets exist; more would be read past the set table.
      reader.SetError();
    } else if (reader.FindCountedChunk(kChunkSetSizes, sets, 4, 0, 3, false)) {
      uint32_t sizes[kBodySetCount] = {};
      for (uint32_t k = 0; k < sets; ++k) sizes[k] = reader.ReadU32();
      // The sets are keyed by body address, which is not known until references are resolved, so
      // the entries wait in m_loadedSets. Room is reserved now for the later inserts. Set 1 is
      // read from chunk 0x0904.
      for (uint32_t k = 0; k < sets; ++k) {
        const auto key = static_cast<uint16_t>(kChunkFirstSet + k);
        if (ReadReferenceChunk(reader, key, sizes[k], kTypeBody, false, m_loadedSets[k])) {
          const uint32_t room = sizes[k] > m_bodySets[k].Count() ? sizes[k] : m_bodySets[k].Count();
          m_bodySets[k].Reserve(room);
        }
      }
    }
  }
  // The settings chunk is the one the settings read everywhere (0x0805).
  m_settings.Read(reader);
}

// With the counts at zero the destructor finds no loaded joint or physics world to delete, which
// prevents a double delete. The arrays keep their capacity.
void WorldRegistry::ForgetLoaded() {
  m_objects.count = 0;
  m_joints.count = 0;
  m_worldKind4.count = 0;
  m_objectKind4.count = 0;
  for (BodySetTree& set : m_bodySets) set.Clear();
  for (auto& loaded : m_loadedSets) loaded.count = 0;
}

void WorldRegistry::FinishLoad() {
  for (uint32_t k = 0; k < kBodySetCount; ++k) {
    PhysicsArray<Collidable*>& loaded = m_loadedSets[k];
    for (uint32_t i = 0; i < loaded.count; ++i) {
      if (loaded[i] != nullptr) m_bodySets[k].Insert(reinterpret_cast<uintptr_t>(loaded[i]), loaded[i]);
    }
    loaded.SetCapacity(0);
  }
  // Entries whose references did not resolve are dropped, and so are
  // entries of the callback lists that name another kind of joint: each
  // step hands those lists' joints to the host as callback joints.
  for (PhysicsArray<Joint*>* list : {&m_joints, &m_worldKind4, &m_objectKind4}) {
    const bool callbacksOnly = list != &m_joints;
    // Runs backwards, so the entry swapped into slot i has already been checked.
    for (uint32_t i = list->count; i-- > 0;) {
      if ((*list)[i] == nullptr || (callbacksOnly && !IsKind4((*list)[i]))) list->RemoveAtSwap(i);
    }
  }
  // A damaged list may name an object twice; the registry deletes what it
  // lists, so each object stays once (the world index marks the ones seen).
  for (uint32_t i = 0; i < m_objects.count; ++i) {
    // Resets every index first, so that a leftover -2 cannot pass for a mark set by the next loop.
    if (m_objects[i] != nullptr) m_objects[i]->m_worldIndex = -1;
  }
  for (uint32_t i = 0; i < m_objects.count;) {
    PhysicsWorld* object = m_objects[i];
    if (object == nullptr || object->m_worldIndex == -2) {
      // The last entry fills the slot and i stays, so that entry is checked next. In A, B, A, C
      // the second A is replaced by C, leaving A, B, C.
      m_objects[i] = m_objects[--m_objects.count];
      continue;
    }
    object->m_worldIndex = -2;
    ++i;
  }
}

}  // namespace motion
