/*
 * Fixes which of a joint's two bodies is A and which is B, by constructor or from stored data, and
 * keeps each body's proxy serial beside its pointer. The order is settled once in the constructor;
 * the swapped flag records whether it differs from the caller's, which the joint kinds need for
 * their per-body values. The two predicates at the end read that pair and dereference body A
 * unchecked, so they need a joint whose bodies are set.
 */
#include "runtime/joint.h"

#include "runtime/collidable.h"
#include "runtime/hostcallbacks.h"
#include "runtime/island.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"

namespace motion {

Joint::Joint(const char*, Collidable* first, Collidable* second) {
  if (first == nullptr) return;
  bool swap = false;
  if (second != nullptr) {
    const bool firstMovable = first->IsMovable();
    const bool secondMovable = second->IsMovable();
    // Movability outranks the serials: a fixed first body with serial 2 and a movable second with
    // serial 7 are swapped, while two movable ones with those serials are not.
    swap = firstMovable != secondMovable ? secondMovable : second->Proxy()->serial < first->Proxy()->serial;
  }
  m_pair.a = swap ? second : first;
  m_pair.b = swap ? first : second;
  m_pair.serialA = m_pair.a->Proxy()->serial;
  m_pair.serialB = m_pair.b != nullptr ? m_pair.b->Proxy()->serial : 0;
  m_swapped = swap ? 1 : 0;
  if (second != nullptr && first->IsMovable() && second->IsMovable()) {
    first->WakeUp();
    second->WakeUp();
  }
}

Joint::~Joint() {
  if (IsLinked()) UnlinkFromRings(kRingJoints);
  NotifyJointEvent(this, kHostEventDestroyed, m_hostUserData);
}

void Joint::ReadBase(MotionDataReader& reader) {
  reader.RegisterObject(this, kTypeJoint);
  m_hostUserData = reader.FindChunk(kChunkHostUserData, 8, 3, false) ? static_cast<uint32_t>(reader.ReadU64()) : 0;
  // The size covers body A and the flag byte only; B's reference follows just when the flag is
  // nonzero.
  if (reader.FindChunk(kChunkJointBodies, 1 + kObjectRefSize, 3, false)) {
    if (!reader.ReadObjectRef(&m_pair.a, kTypeBody)) reader.SetError();
    const bool second = reader.ReadU8() != 0;
    m_pair.b = nullptr;
    if (second && !reader.ReadObjectRef(&m_pair.b, kTypeBody)) reader.SetError();
  }
  // Read after the bodies chunk, so its references win when both are present.
  if (reader.FindChunk(kChunkJointRelation, 2 * kObjectRefSize, 3, false)) {
    if (!reader.ReadObjectRef(&m_pair.a, kTypeBody)) reader.SetError();
    if (!reader.ReadObjectRef(&m_pair.b, kTypeBody)) reader.SetError();
  }
  if (reader.FindChunk(kChunkJointRingLinks, 4 * kObjectRefSize, 3, false)) {
    // Stored as A's next, B's next, A's previous, B's previous.
    BodyLink** slots[] = {&m_nextA, &m_nextB, &m_prevA, &m_prevB};
    for (BodyLink** slot : slots) {
      if (!reader.ReadObjectRef(slot, kTypeJoint)) reader.SetError();
    }
  }
  if (reader.FindChunk(kChunkJointIsland, kObjectRefSize + 5, 3, false)) {
    if (!reader.ReadObjectRef(&m_island, kTypeIsland)) reader.SetError();
    m_islandIndex = static_cast<int32_t>(reader.ReadU32());
    m_swapped = reader.ReadU8() != 0 ? 1 : 0;
  }
  RefreshSerials();
}

void Joint::RefreshSerials() {
  m_pair.serialA = m_pair.a != nullptr ? m_pair.a->Proxy()->serial : 0;
  m_pair.serialB = m_pair.b != nullptr ? m_pair.b->Proxy()->serial : 0;
}

bool Joint::BodiesEnabled() const {
  const Collidable* b = BodyB();
  return BodyA()->IsEnabled() && (b == nullptr || b->IsEnabled());
}

bool Joint::DrivesIslands() const {
  const Collidable* b = BodyB();
  if (!BodyA()->IsKinematic()) return true;
  // Reached with a kinematic A: a missing, fixed or kinematic B then gives false.
  return b != nullptr && b->IsMovable() && !b->IsKinematic();
}

}  // namespace motion
