// Contact tracking of bodies: buffers filled after every library step,
// turned into records and pairs once per frame.
#include <algorithm>
#include <cmath>

#include "enginephysics/component.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsworld.h"
#include "runtime/motionbodyaccess.h"
#include "world/gao.h"
#include "world/modifier.h"

namespace physics {

namespace {

// Objects whose world object has this control flag take part in no
// tracked contact.
constexpr uint32_t kUntrackedControlFlag = 0x2;

bool IsUntracked(const PhysicsBody* body) {
  const PhysicsObject* object = body ? body->GetObject() : nullptr;
  const Modifier* owner = object ? object->GetOwner() : nullptr;
  const Gao* gao = owner ? owner->GetOwnerGao() : nullptr;
  return gao && (gao->mu32_ControlFlags & kUntrackedControlFlag) != 0;
}

// Appends the library's reports of the body to the buffer's free tail. The
// buffer starts at 50 records; when the library has more than fit it grows
// to 120 % of what is needed. A buffer that cannot grow takes what fits.
// The library is first asked how many it has (it writes nothing then), so
// that only the records it writes are made in the buffer. Returns the
// number appended.
template <class Report>
uint32_t GatherInto(DynamicArray<Report>& buffer, motion::Collidable* body,
                    int32_t (*list)(motion::Collidable*, Report*, int32_t)) {
  if (buffer.GetCapacity() < PhysicsBody::kMinimumBuffer) buffer.Reserve(PhysicsBody::kMinimumBuffer);
  const int32_t reported = list(body, nullptr, 0);
  if (reported <= 0) return 0;
  const uint32_t count = buffer.GetCount();
  if (static_cast<uint32_t>(reported) > buffer.GetCapacity() - count) {
    const float wanted = static_cast<float>((static_cast<uint64_t>(reported) + count) * 120u) * 0.01f;
    buffer.Reserve(static_cast<uint32_t>(wanted));
  }
  const uint32_t take = std::min(static_cast<uint32_t>(reported), buffer.GetCapacity() - count);
  buffer.Resize(count + take);
  const int32_t written = list(body, buffer.GetData() + count, static_cast<int32_t>(take));
  const uint32_t kept = written <= 0 ? 0 : std::min(static_cast<uint32_t>(written), take);
  buffer.Resize(count + kept);
  return kept;
}

}  // namespace

void PhysicsBody::GatherContactPoints() {
  if (!mp_Object->IsActive() || !mp_EngineBody) return;
  GatherInto(m_ContactBuffer, mp_EngineBody, &MotionBodyGetContactReports);
}

void PhysicsBody::BuildContactRecords() {
  m_ContactRecords.Clear();
  m_ContactRecords.Reserve(m_ContactBuffer.GetCount());
  for (uint32_t i = 0; i < m_ContactBuffer.GetCount(); ++i) {
    const MotionContactReport& report = m_ContactBuffer[i];
    // One record per partner: its first reported point.
    bool seen = false;
    for (uint32_t k = 0; k < i && !seen; ++k) seen = m_ContactBuffer[k].bodyB == report.bodyB;
    if (seen) continue;
    ContactRecord record;
    record.Fill(report);
    if (IsUntracked(record.a.body) || IsUntracked(record.b.body)) continue;
    m_ContactRecords.PushBack(record);
  }
  m_ContactBuffer.Clear();
}

void PhysicsBody::ClearShapeLinks(bool alsoPending) {
  m_ContactRecords.Clear();
  if (alsoPending) m_ContactBuffer.Clear();
}

void PhysicsBody::GatherPairs() {
  if (!mp_EngineBody) return;
  const uint32_t added = GatherInto(m_PairBuffer, mp_EngineBody, &MotionBodyGetPairs);
  m_PairStepCounts.PushBack(added);
}

void PhysicsBody::ClearContactPairs(bool alsoBuffers) {
  m_ContactPairs.Clear();
  if (!alsoBuffers) return;
  m_PairBuffer.Clear();
  m_PairStepCounts.Clear();
}

void PhysicsBody::ProcessPairs() {
  ClearContactPairs(false);
  m_ContactPairs.Reserve(m_PairBuffer.GetCount());
  uint32_t gathering = 0;
  uint32_t gatheringStart = 0;  // the first record of the current gathering
  uint32_t gatheringEnd = m_PairStepCounts.IsEmpty() ? m_PairBuffer.GetCount() : m_PairStepCounts[0];
  for (uint32_t i = 0; i < m_PairBuffer.GetCount(); ++i) {
    while (i >= gatheringEnd && gathering + 1 < m_PairStepCounts.GetCount()) {
      gatheringStart = gatheringEnd;
      gatheringEnd += m_PairStepCounts[++gathering];
    }
    const MotionPairReport& report = m_PairBuffer[i];
    // A partner in the same state as in an earlier gathering is listed once.
    bool seen = false;
    for (uint32_t k = 0; k < gatheringStart && !seen; ++k)
      seen = m_PairBuffer[k].other == report.other && m_PairBuffer[k].state == report.state;
    if (seen) continue;
    ContactPair pair;
    pair.SetFromContact(&report);
    if (IsUntracked(pair.mp_BodyA) || IsUntracked(pair.mp_BodyB)) continue;
    m_ContactPairs.PushBack(pair);
  }
  m_PairBuffer.Clear();
  m_PairStepCounts.Clear();
}

void PhysicsBody::DetachFromPartners() {
  PhysicsWorld* world = mp_Object->GetWorld();
  if (!world) return;
  // A body nobody tracked learns its current partners now.
  if (!world->IsInList(PhysicsWorld::kContactList, this) && mp_Object->IsActive() && mp_EngineBody &&
      MotionBodyIsEnabled(mp_EngineBody)) {
    GatherPairs();
    ProcessPairs();
  }
  for (const ContactPair& pair : m_ContactPairs) {
    PhysicsBody* partner = pair.mp_BodyB;
    if (pair.mi32_State == ContactPair::kPartnerRemoved || !partner || partner == this ||
        !world->IsInList(PhysicsWorld::kContactList, partner))
      continue;
    for (ContactPair& item : partner->m_ContactPairs) {
      if (item.mp_BodyB != this) continue;
      item.mi32_State = ContactPair::kPartnerRemoved;
      // The body is going away: the item must not lead to it.
      item.mp_BodyB = nullptr;
    }
    // Nor may a volume's wakes follow it.
    partner->StopWakes(this);
  }
}

}  // namespace physics
