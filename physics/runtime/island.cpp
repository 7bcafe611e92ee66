/*
 * Groups bodies with the contact pairs and joints between them, so that they sleep, wake and move
 * as a unit. Members store their own index in the island's lists, which makes removal
 * constant-time but obliges every list change to keep those indices right. Removal fills the gap
 * with the last element, so list order is not stable. Merge and Redistribute move members between
 * islands, Integrate runs the sleep test before motion, and UpdateVelocities is a separate pass
 * over a plain body array.
 */
#include "runtime/island.h"

#include <cmath>

#include "runtime/collidable.h"
#include "runtime/contactpair.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/joint.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"

namespace motion {

namespace {

// Doubles the capacity (8 from empty) until n elements fit.
template <typename List>
bool GrowToFit(List& list, uint32_t n) {
  if (n <= list.capacity) return true;
  // Counted in 64 bits so that doubling cannot wrap. From 8, a request for 20 goes through 16 to
  // 32. Past the 32-bit range the exact count is used instead.
  uint64_t capacity = list.capacity == 0 ? 8 : list.capacity;
  while (capacity < n) capacity *= 2;
  if (capacity > 0xFFFFFFFFu) capacity = n;
  list.SetCapacity(static_cast<uint32_t>(capacity));
  // The capacity is checked again because the allocation may not have succeeded; callers must not
  // write when this is false.
  return list.capacity >= n;
}

}  // namespace

// Because this is noexcept, a null from the pool makes the new expression yield null without
// running the constructor.
void* Island::operator new(size_t) noexcept { return PoolAllocate(kPoolIsland); }

void Island::operator delete(void* p) { PoolFree(kPoolIsland, p); }

Island::~Island() { m_joints.SetCapacity(0); }

// On false the body is untouched. It is not taken out of an earlier island here, so the caller has
// to do that first.
bool Island::AddBody(Collidable* body) {
  if (m_bodies.count >= kMaxBodies || !GrowToFit(m_bodies, m_bodies.count + 1)) return false;
  body->m_island = this;
  body->m_islandPosition = static_cast<uint16_t>(m_bodies.count);
  m_bodies[m_bodies.count++] = body;
  m_connected = 0;
  return true;
}

// If the list cannot grow, the pair stays unlisted and its index is unchanged. Pairs hold no
// island pointer here, unlike bodies and joints.
void Island::AddContactPair(ContactPair* pair) {
  if (!GrowToFit(m_contactPairs, m_contactPairs.count + 1)) return;
  pair->m_islandIndex = static_cast<int32_t>(m_contactPairs.count);
  m_contactPairs[m_contactPairs.count++] = pair;
}

bool Island::AddJoint(Joint* joint) {
  if (m_joints.count >= kMaxJoints || !GrowToFit(m_joints, m_joints.count + 1)) return false;
  joint->m_island = this;
  joint->m_islandIndex = static_cast<int32_t>(m_joints.count);
  m_joints[m_joints.count++] = joint;
  return true;
}

// Removing index 1 from A, B, C, D leaves A, D, C, with D's position rewritten to 1. When the last
// body is removed nothing moves, and the check skips the rewrite.
void Island::RemoveBodyAt(uint32_t i) {
  m_connected = 0;
  Collidable* body = m_bodies[i];
  m_bodies[i] = m_bodies[--m_bodies.count];
  if (i < m_bodies.count) m_bodies[i]->m_islandPosition = static_cast<uint16_t>(i);
  body->m_island = nullptr;
  body->m_islandPosition = Collidable::kNoIslandPosition;
}

void Island::RemoveContactPairAt(uint32_t i) {
  m_connected = 0;
  ContactPair* pair = m_contactPairs[i];
  m_contactPairs[i] = m_contactPairs[--m_contactPairs.count];
  if (i < m_contactPairs.count) m_contactPairs[i]->m_islandIndex = static_cast<int32_t>(i);
  // A negative index makes a later RemoveContactPair do nothing.
  pair->m_islandIndex = -1;
}

void Island::RemoveJointAt(uint32_t i) {
  m_connected = 0;
  Joint* joint = m_joints[i];
  m_joints[i] = m_joints[--m_joints.count];
  if (i < m_joints.count) m_joints[i]->m_islandIndex = static_cast<int32_t>(i);
  joint->m_island = nullptr;
  joint->m_islandIndex = -1;
}

void Island::RemoveBody(Collidable* body) {
  // Constraints go first, so no pair or joint listed here still names the body once it has left.
  RemoveConstraintsOf(body);
  const uint32_t i = body->m_islandPosition;
  if (i < m_bodies.count && m_bodies[i] == body) RemoveBodyAt(i);
}

void Island::RemoveConstraintsOf(const Collidable* body) {
  // Walks backwards because removal pulls the last element into slot i. That element has already
  // been examined, so none is skipped.
  for (uint32_t i = m_contactPairs.count; i-- > 0;) {
    ContactPair* pair = m_contactPairs[i];
    if (pair->BodyA() != body && pair->BodyB() != body) continue;
    pair->ReleaseContacts(nullptr);
    RemoveContactPairAt(i);
  }
  for (uint32_t i = m_joints.count; i-- > 0;) {
    const Joint* joint = m_joints[i];
    if (joint->BodyA() == body || joint->BodyB() == body) RemoveJointAt(i);
  }
}

void Island::RemoveContactPair(ContactPair* pair) {
  const int32_t i = pair->m_islandIndex;
  // The stored index is trusted only if this island's slot really holds the pair, since the index
  // alone does not tell which island it belongs to.
  if (i >= 0 && static_cast<uint32_t>(i) < m_contactPairs.count && m_contactPairs[i] == pair) RemoveContactPairAt(i);
}

void Island::RemoveJoint(Joint* joint) {
  const int32_t i = joint->m_islandIndex;
  if (i >= 0 && static_cast<uint32_t>(i) < m_joints.count && m_joints[i] == joint) RemoveJointAt(i);
}

void Island::Merge(Island& other) {
  // Merging an island with itself would append its members a second time and then empty it.
  if (&other == this) return;
  m_connected = 0;
  other.m_connected = 0;
  if (GrowToFit(m_bodies, m_bodies.count + other.m_bodies.count)) {
    for (uint32_t i = 0; i < other.m_bodies.count; ++i) {
      Collidable* body = other.m_bodies[i];
      body->m_island = this;
      // Moved members are renumbered after the existing ones: joining 2 bodies to 3 gives them
      // positions 3 and 4.
      body->m_islandPosition = static_cast<uint16_t>(m_bodies.count);
      m_bodies[m_bodies.count++] = body;
    }
  }
  if (GrowToFit(m_contactPairs, m_contactPairs.count + other.m_contactPairs.count)) {
    for (uint32_t i = 0; i < other.m_contactPairs.count; ++i) {
      ContactPair* pair = other.m_contactPairs[i];
      pair->m_islandIndex = static_cast<int32_t>(m_contactPairs.count);
      m_contactPairs[m_contactPairs.count++] = pair;
    }
  }
  if (GrowToFit(m_joints, m_joints.count + other.m_joints.count)) {
    for (uint32_t i = 0; i < other.m_joints.count; ++i) {
      Joint* joint = other.m_joints[i];
      joint->m_island = this;
      joint->m_islandIndex = static_cast<int32_t>(m_joints.count);
      m_joints[m_joints.count++] = joint;
    }
  }
  other.m_bodies.count = 0;
  other.m_contactPairs.count = 0;
  other.m_joints.count = 0;
  other.m_sleeping = 0;
}

// Entry i of targets is the destination of body i; null or this island means stay. The table is
// reordered along with the bodies, so it is used up by the call, and count should equal the body
// count for the two to stay in step. Bodies move first because pairs and joints then follow the
// new island of their BodyA.
void Island::Redistribute(Island** targets, uint32_t count) {
  for (uint32_t i = 0; i < count && i < m_bodies.count;) {
    Island* target = targets[i];
    if (target == nullptr || target == this) {
      ++i;
      continue;
    }
    Collidable* body = m_bodies[i];
    // The last body and its table entry move into the freed place.
    RemoveBodyAt(i);
    // The index does not advance after a move: with targets {null, X, Y}, body 1 goes to X, then
    // body 2 and Y land in slot 1 and are handled next.
    targets[i] = targets[--count];
    target->AddBody(body);
  }
  for (uint32_t i = 0; i < m_contactPairs.count;) {
    ContactPair* pair = m_contactPairs[i];
    // A pair whose first body is missing or belongs to no island stays here. The joint loop below
    // needs a non-null BodyA.
    Island* target = pair->BodyA() != nullptr ? pair->BodyA()->m_island : nullptr;
    if (target == nullptr || target == this) {
      ++i;
      continue;
    }
    RemoveContactPairAt(i);
    target->AddContactPair(pair);
  }
  for (uint32_t i = 0; i < m_joints.count;) {
    Joint* joint = m_joints[i];
    Island* target = joint->BodyA()->m_island;
    if (target == nullptr || target == this) {
      ++i;
      continue;
    }
    RemoveJointAt(i);
    target->AddJoint(joint);  // a full island leaves the joint without one
  }
}

void Island::Wake() {
  for (uint32_t i = 0; i < m_bodies.count; ++i) m_bodies[i]->WakeUp();
  m_sleeping = 0;
}

void Island::Sleep() {
  for (uint32_t i = 0; i < m_bodies.count; ++i) m_bodies[i]->Sleep();
  m_sleeping = 1;
}

// The loop has no early exit, so every body's sleep state is updated even after one proves not
// ready. A single such body keeps the whole island awake; an empty island counts as ready.
void Island::TrySleep(float dt, float timeToSleep, float linearThreshold, float angularThreshold) {
  bool ready = true;
  for (uint32_t i = 0; i < m_bodies.count; ++i) {
    Collidable* body = m_bodies[i];
    body->UpdateSleepState(dt, timeToSleep, linearThreshold, angularThreshold);
    ready &= body->Proxy()->ActivationStateBits() == kActivationReadyToSleep;
  }
  if (ready) Sleep();
}

void Island::Integrate(float dt, bool sleepTest, float timeToSleep, float linearThreshold, float angularThreshold) {
  // Tested before moving, so an island that falls asleep now is not integrated in this step.
  // Bounding boxes are refreshed after the motion they must enclose.
  if (sleepTest) TrySleep(dt, timeToSleep, linearThreshold, angularThreshold);
  if (m_sleeping) return;
  for (uint32_t i = 0; i < m_bodies.count; ++i) {
    m_bodies[i]->Integrate(dt);
    m_bodies[i]->UpdateBoundingBox();
  }
}

namespace {

// Reads count references of one type into a list grown to hold them.
template <typename List>
void ReadReferenceList(MotionDataReader& reader, uint16_t key, uint32_t count, uint32_t limit, uint16_t type,
                       List& list) {
  // The limit is checked before anything is allocated, so an oversized count from the data is
  // refused at once.
  if (count > limit) {
    reader.SetError();
    return;
  }
  if (!reader.FindCountedChunk(key, count, kObjectRefSize, 0, 3, true)) return;
  if (!GrowToFit(list, count)) {
    reader.SetError();
    return;
  }
  ReadReferencesInto(reader, count, type, list);
}

}  // namespace

void Island::Read(MotionDataReader& reader) {
  reader.RegisterObject(this, kTypeIsland);
  if (!reader.FindChunk(kChunkHeader, 17, 3, true)) return;
  m_index = reader.ReadI32();
  // All three counts are taken while the reader is in the header, before the lists are looked up
  // in their own chunks.
  const uint32_t bodies = reader.ReadU32();
  m_sleeping = reader.ReadU8() != 0 ? 1 : 0;
  m_connected = 0;
  const uint32_t pairs = reader.ReadU32();
  const uint32_t joints = reader.ReadU32();
  ReadReferenceList(reader, kChunkBodies, bodies, kMaxBodies, kTypeBody, m_bodies);
  ReadReferenceList(reader, kChunkContactPairs, pairs, 0xFFFFFFFFu, kTypeContactPair, m_contactPairs);
  ReadReferenceList(reader, kChunkJoints, joints, kMaxJoints, kTypeJoint, m_joints);
}

// Adds gravity first and then damps the sum, so the new gravity is damped too. Kinematic bodies
// and those that are not dynamic rigid bodies are skipped.
void UpdateVelocities(Collidable* const* bodies, uint32_t count, float dt, const PhysVector4& gravity) {
  const PhysVector4 increment = PhysVector4::Mul(gravity, PhysVector4::Splat(dt));
  for (uint32_t i = 0; i < count; ++i) {
    Collidable* c = bodies[i];
    if (c->IsKinematic() || !c->IsKind(kKindDynamicRigidBody)) continue;
    auto* body = static_cast<DynamicRigidBody*>(c);
    float factors[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (body->m_damping != nullptr && dt != 0.0f) {
      // Raising to the power dt makes damping independent of step size: a value of 0.5 keeps half
      // the speed over dt 1, and two steps of 0.5 keep about 0.707 each, again half.
      for (int k = 0; k < 4; ++k) factors[k] = std::pow(1.0f - body->m_damping->values[k], dt);
    }
    const PhysVector4 g = (body->m_bodyFlags & kBodyIgnoreGravity) != 0 ? PhysVector4::Zero() : increment;
    // The first three factors act on the linear axes separately, and the zero clears the fourth
    // lane. The last factor scales the whole angular velocity.
    const PhysVector4 linearFactors = PhysVector4::Make(factors[0], factors[1], factors[2], 0.0f);
    body->m_linearVelocity = PhysVector4::Mul(linearFactors, PhysVector4::Add(body->m_linearVelocity, g));
    body->m_angularVelocity = PhysVector4::Mul(PhysVector4::Splat(factors[3]), body->m_angularVelocity);
  }
}

}  // namespace motion

