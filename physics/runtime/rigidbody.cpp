/*
 * Keeps a body's array of shape-holding parts and a summary of it in the proxy: combined filters,
 * flags and the world box. AddPart and RemovePart change the array, then refresh the summary with
 * RecomputeAggregates and UpdateBoundingBox before listeners hear of it. A part keeps its index
 * while others come and go, so the array may contain empty slots, and code that touches shapes has
 * to test for null. Part transforms are pooled records or the one shared identity record. Read
 * fills the array from data, and Clone rebuilds it through the copy's AddPart.
 */
#include "runtime/rigidbody.h"

#include <cstring>

#include "runtime/contactpair.h"
#include "runtime/hostcallbacks.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"
#include "runtime/overlappair.h"
#include "runtime/shape.h"
#include "runtime/transformpool.h"

namespace motion {

// The pool is told no size, so a derived class with more fields needs operators of its own.
void* RigidBody::operator new(size_t) noexcept { return PoolAllocate(kPoolRigidBody); }

void RigidBody::operator delete(void* p) { PoolFree(kPoolRigidBody, p); }

// Two failures end in null: the pool had no room, or the constructor ran but left the body
// invalid, in which case it is deleted here.
RigidBody* RigidBody::Create() {
  auto* body = new RigidBody();
  if (body != nullptr && !body->IsValid()) {
    delete body;
    return nullptr;
  }
  return body;
}

// The body starts with room for one part inside itself, so a single-shape body needs no heap
// array. The inline slot gets the identity record because transform pointers are compared and
// dereferenced without a null test. An invalid body returns before the proxy is touched.
RigidBody::RigidBody(const char* name) : Collidable(name), m_parts(&m_inlinePart) {
  std::memset(static_cast<void*>(&m_inlinePart), 0, sizeof m_inlinePart);
  m_inlinePart.transform = IdentityTransformRecord();
  if (!IsValid()) return;
  m_proxy->kind = kKindRigidBody;
  RigidBody::UpdateBoundingBox();
}

// The parts go first, since their shapes and transform records are reached through the array. The
// inline slot is part of the body and must not be passed to PhysicsFree.
RigidBody::~RigidBody() {
  RemoveAllParts();
  if (!PartsInline()) PhysicsFree(m_parts);
}

// Doubles from the present capacity, so asking for 5 parts with room for 1 goes 1, 2, 4, 8. The
// limit is 32768 slots, which still fits the 16-bit capacity. On failure the members are
// unchanged. Growth may move the array, so a BodyPart reference taken earlier must not be used
// afterwards.
bool RigidBody::ReservePartArray(uint32_t n) {
  if (n <= m_partCapacity) return true;
  uint32_t capacity = m_partCapacity == 0 ? 1 : m_partCapacity;
  while (capacity < n) capacity *= 2;
  if (capacity > kMaxParts + 1) return false;
  BodyPart* parts;
  // The inline slot is no heap block and cannot be reallocated, so the first growth allocates and
  // copies. The copied transform pointer then belongs to the new array.
  if (PartsInline()) {
    parts = static_cast<BodyPart*>(PhysicsAlloc(sizeof(BodyPart) * capacity, 16));
    if (parts == nullptr) return false;
    std::memcpy(static_cast<void*>(parts), &m_inlinePart, sizeof(BodyPart) * m_partCount);
  } else {
    parts = static_cast<BodyPart*>(PhysicsRealloc(m_parts, sizeof(BodyPart) * capacity, 16));
    if (parts == nullptr) return false;
  }
  // Slots past the part count are put in the empty state, with the identity record in place of a
  // null pointer.
  for (uint32_t i = m_partCount; i < capacity; ++i) {
    std::memset(static_cast<void*>(&parts[i]), 0, sizeof(BodyPart));
    parts[i].transform = IdentityTransformRecord();
  }
  m_parts = parts;
  m_partCapacity = static_cast<uint16_t>(capacity);
  return true;
}

// The shared identity record must not go back to the pool, as other parts point to it. Afterwards
// the part points to it too, so a second call does nothing.
void RigidBody::ReleaseTransform(BodyPart& part) {
  if (part.transform != IdentityTransformRecord()) GiveTransformRecord(part.transform);
  part.transform = IdentityTransformRecord();
}

// An identity transform takes no record and gives back the one the part had. Otherwise a record
// already owned is overwritten in place, and a new one is taken only when the part still points to
// the shared identity, which must not be written.
void RigidBody::StoreTransform(BodyPart& part, const PhysTransform& transform) {
  if (IsIdentityTransform(transform)) {
    ReleaseTransform(part);
    return;
  }
  if (part.transform == IdentityTransformRecord()) {
    PhysTransform* record = TakeTransformRecord();
    if (record == nullptr) return;  // no room: the part keeps the identity
    part.transform = record;
  }
  for (int i = 0; i < 4; ++i) part.transform->row[i] = PhysVector4::ClearW(transform.row[i]);
}

// Drops the shape pointer without deleting it, so ownership must have been settled before. In the
// flags the four low bits are set, the contact-report bit is cleared and bits 5 to 7 stay: 0x30
// becomes 0x2F.
void RigidBody::ResetPart(BodyPart& part) {
  part.shape = nullptr;
  part.mass = 0.0f;
  ReleaseTransform(part);
  part.rayCastFlags = ~uint64_t{0};
  part.filter = CollisionFilter::AllSet();
  part.flags = static_cast<uint8_t>((part.flags & 0xEF) | 0x0F);
}

// On success the body owns the shape; on -1 nothing was stored and the shape stays with the
// caller, as CopyPartsTo relies on.
int32_t RigidBody::AddPart(Shape* shape, const PhysTransform& transform) {
  uint32_t index = m_partCount;
  // The slot count and the used count differ only when a removed part left a hole. Filling it
  // avoids growth and moves no other part.
  if (m_partCount != m_usedCount && m_partCount > 0) {
    // Fill the first hole.
    for (index = 0; index < m_partCount && m_parts[index].shape != nullptr; ++index) {
    }
  }
  if (index == m_partCount) {
    if (m_partCount == m_partCapacity && !ReservePartArray(m_partCount + 1u)) return -1;
    ++m_partCount;
  }
  // Taken after ReservePartArray, which may have moved the array.
  BodyPart& part = m_parts[index];
  part.shape = shape;
  StoreTransform(part, transform);
  part.rayCastFlags = ~uint64_t{0};
  part.filter = CollisionFilter::AllSet();
  const ConvexShapeBase* convex = AsConvex(shape);
  // Convex mass is volume times 1000, so a volume of 0.002 gives 2. Other shapes get no mass.
  part.mass = convex != nullptr ? convex->GetVolume() * 1000.0f : 0.0f;
  part.flags = static_cast<uint8_t>((part.flags & 0xEF) | 0x0F);
  ++m_usedCount;
  // A shape that is not convex cannot be a dynamic part. It is active only if the body is
  // immovable or kinematic.
  if (convex == nullptr) {
    part.flags &= static_cast<uint8_t>(~(kPartDynamic | kPartActive));
    if (!IsMovable() || IsKinematic()) part.flags |= kPartActive;
  }
  RecomputeAggregates();
  UpdateBoundingBox();
  NotifyListeners(kBodyEventGeometryChanged);
  return static_cast<int32_t>(index);
}

// The index must name a used part, as its shape is dereferenced untested. The host is told first,
// while the user data can still be read from the shape.
void RigidBody::RemovePart(int32_t index) {
  BodyPart& part = m_parts[index];
  NotifyShapeEvent(this, index, kHostEventDestroyed, part.shape->m_userData);
  delete part.shape;
  ReleaseTransform(part);
  part.shape = nullptr;
  const bool reported = (part.flags & kPartReportsContacts) != 0;
  // Only empty slots at the end are trimmed; a hole in the middle stays so that later indices
  // hold. With parts 0, 1, 2 and 1 already empty, removing 2 lowers the count to 1.
  if (--m_usedCount == 0) {
    m_partCount = 0;
  } else if (static_cast<uint32_t>(index) + 1 == m_partCount) {
    while (m_partCount > 0 && m_parts[m_partCount - 1].shape == nullptr) --m_partCount;
  }
  RecomputeAggregates();
  if (reported) UpdateReportsFlag();
  // A later AddPart may reuse this index, and contacts cached under it would then be taken for the
  // new shape's.
  ForgetPartContacts(index);
  UpdateBoundingBox();
  NotifyListeners(kBodyEventPartRemoved);
}

void RigidBody::ForgetPartContacts(int32_t index) {
  ForEachInRing(this, m_ringHeads[kRingOverlapPairs],
                [&](BodyLink* link) { static_cast<OverlapPair*>(link)->ForgetShape(this, static_cast<uint32_t>(index)); });
  ForEachInRing(this, m_ringHeads[kRingContactPairs], [&](BodyLink* link) {
    // This body can be either side of a pair, so the pair is told which side's part index is
    // meant.
    static_cast<ContactPair*>(link)->DropPartContacts(link->BodyA() == this, static_cast<uint16_t>(index));
  });
}

// Leaves the proxy's filters and box as they were; a caller that keeps using the body has to
// refresh them.
void RigidBody::RemoveAllParts() {
  for (uint32_t i = m_partCount; i-- > 0;) {
    BodyPart& part = m_parts[i];
    if (part.shape == nullptr) continue;
    NotifyShapeEvent(this, static_cast<int32_t>(i), kHostEventDestroyed, part.shape->m_userData);
    delete part.shape;
    ReleaseTransform(part);
    part.shape = nullptr;
  }
  m_usedCount = 0;
  m_partCount = 0;
}

// The shape pointers are merely dropped, but ResetPart still returns the transform records to
// their pool.
void RigidBody::ForgetShapes() {
  for (uint32_t i = 0; i < m_partCount; ++i) ResetPart(m_parts[i]);
  m_usedCount = 0;
  m_partCount = 0;
}

// Starts from nothing each time, because an OR cannot lose the bits of a removed part. Ray-cast
// flags 0x1 and 0x4 give 0x5. A part with colliding switched off still adds its filter; with no
// used parts the filters are empty and both "none" bits are set.
void RigidBody::RecomputeAggregates() {
  uint64_t rayCast = 0;
  CollisionFilter filter = CollisionFilter::None();
  bool anyCollides = false;
  bool anyRayCast = false;
  for (uint32_t i = 0; i < m_partCount; ++i) {
    const BodyPart& part = m_parts[i];
    if (part.shape == nullptr) continue;
    rayCast |= part.rayCastFlags;
    filter |= part.filter;
    anyCollides |= (part.flags & kPartCollides) != 0;
    anyRayCast |= (part.flags & kPartRayCast) != 0;
  }
  m_proxy->rayCastFlags = rayCast;
  m_proxy->filter = filter;
  m_proxy->flags = static_cast<uint8_t>(anyCollides ? m_proxy->flags & ~kProxyNoShapeCollides
                                                    : m_proxy->flags | kProxyNoShapeCollides);
  m_bodyFlags = static_cast<uint8_t>(anyRayCast ? m_bodyFlags & ~kBodyNoRayCast : m_bodyFlags | kBodyNoRayCast);
}

// Notifies only when the answer changes. The bit is set before the start event and cleared after
// the stop event, so listeners find it set in both cases.
void RigidBody::UpdateReportsFlag() {
  bool any = false;
  for (uint32_t i = 0; i < m_partCount; ++i) {
    any |= m_parts[i].shape != nullptr && (m_parts[i].flags & kPartReportsContacts) != 0;
  }
  if (any && (m_reportsFlags & 1) == 0) {
    m_reportsFlags |= 1;
    NotifyListeners(kBodyEventReportsContacts);
  } else if (!any && (m_reportsFlags & 1) != 0) {
    NotifyListeners(kBodyEventStopsReporting);
    m_reportsFlags &= ~1;
  }
}

// To move several parts, pass refresh as false for all but the last: UpdateBoundingBox covers the
// whole array, so one refresh is enough. Until then the proxy box is out of date and
// m_pendingRefresh is 1.
bool RigidBody::SetPartTransform(int32_t index, const PhysTransform& transform, bool refresh) {
  StoreTransform(m_parts[index], transform);
  if (refresh) {
    UpdateBoundingBox();
    NotifyListeners(kBodyEventGeometryChanged);
  }
  m_pendingRefresh = refresh ? 0 : 1;
  return !refresh;
}

bool RigidBody::SetPartPosition(int32_t index, float x, float y, float z, bool refresh) {
  // Works on a copy, because the record may be the shared identity and writing to it would shift
  // every part that uses it.
  PhysTransform t = *m_parts[index].transform;
  t.row[3] = PhysVector4::Make(x, y, z, 0.0f);
  // The qualified call stays in this class even when a derived class overrides SetPartTransform.
  return RigidBody::SetPartTransform(index, t, refresh);
}

// Comparing pointers is enough to spot an unmoved part, as StoreTransform keeps identities on the
// shared record. Otherwise the two are combined: an unrotated body at (10, 0, 0) with a part at
// (0, 2, 0) gives (10, 2, 0).
void RigidBody::GetPartWorldTransform(int32_t index, PhysTransform& out) const {
  const PhysTransform* part = m_parts[index].transform;
  if (part == IdentityTransformRecord()) {
    out = m_transform;
    return;
  }
  PhysMatrix33 body = {{m_transform.row[0], m_transform.row[1], m_transform.row[2]}};
  PhysMatrix33 local = {{part->row[0], part->row[1], part->row[2]}};
  const PhysMatrix33 rotation = PhysMatrix33::Multiply(body, local);
  for (int i = 0; i < 3; ++i) out.row[i] = PhysVector4::ClearW(rotation.row[i]);
  out.row[3] = PhysVector4::ClearW(m_transform.TransformPoint(part->row[3]));
}

void RigidBody::UpdateBoundingBox() {
  float box[6];
  bool any = false;
  for (uint32_t i = 0; i < m_partCount; ++i) {
    const BodyPart& part = m_parts[i];
    if (part.shape == nullptr) continue;
    PhysTransform world;
    GetPartWorldTransform(static_cast<int32_t>(i), world);
    float partBox[6];
    part.shape->ComputeAabb(partBox, world);
    for (int k = 0; k < 3; ++k) {
      // The first used part seeds the box, which holds no value before that; later ones widen it.
      // Spans 0 to 1 and 3 to 4 become 0 to 4.
      box[k] = any && box[k] < partBox[k] ? box[k] : partBox[k];
      box[3 + k] = any && box[3 + k] > partBox[3 + k] ? box[3 + k] : partBox[3 + k];
    }
    any = true;
  }
  // Without shapes the box shrinks to a point at the body's position.
  if (!any) {
    for (int k = 0; k < 3; ++k) box[k] = box[3 + k] = m_transform.row[3].Lane(k);
  }
  std::memcpy(m_proxy->box, box, sizeof box);
}

// The first event goes out while the old transform and box still stand, the second once both are
// new, so listeners can act on either state.
void RigidBody::SetTransform(const PhysTransform& transform) {
  NotifyListeners(kBodyEventGeometryChanging);
  Collidable::SetTransform(transform);
  UpdateBoundingBox();
  NotifyListeners(kBodyEventGeometryChanged);
}

void RigidBody::SetPosition(float x, float y, float z) {
  NotifyListeners(kBodyEventGeometryChanging);
  Collidable::SetPosition(x, y, z);
  UpdateBoundingBox();
  NotifyListeners(kBodyEventGeometryChanged);
}

// Parts that carry mass are active either way; the others follow the kinematic state. Flags 0x0C
// become 0x0E when it is switched on and 0x0C again when it is switched off.
void RigidBody::SetKinematic(bool kinematic) {
  Collidable::SetKinematic(kinematic);
  for (uint32_t i = 0; i < m_partCount; ++i) {
    BodyPart& part = m_parts[i];
    const bool active = (part.flags & kPartDynamic) != 0 || kinematic;
    part.flags = static_cast<uint8_t>(active ? part.flags | kPartActive : part.flags & ~kPartActive);
  }
}

namespace {

template <typename F>
void ForEachUsedPart(BodyPart* parts, uint32_t count, F f) {
  for (uint32_t i = 0; i < count; ++i) {
    if (parts[i].shape != nullptr) f(parts[i]);
  }
}

void SetFlag(BodyPart& part, uint8_t bit, bool on) {
  part.flags = static_cast<uint8_t>(on ? part.flags | bit : part.flags & ~bit);
}

}  // namespace

// Writes the used parts but not the proxy's combined filter, which CopyFiltersFrom sets itself.
// Parts added later start from AddPart's defaults, not from this value. The setters below work the
// same way.
void RigidBody::SetCollisionFlags(uint32_t low, uint32_t high) {
  ForEachUsedPart(m_parts, m_partCount, [&](BodyPart& p) { p.filter.collision = Wide64(low, high); });
}

void RigidBody::SetResponseFlags(uint32_t low, uint32_t high) {
  ForEachUsedPart(m_parts, m_partCount, [&](BodyPart& p) { p.filter.response = Wide64(low, high); });
}

void RigidBody::SetLocalCollisionFlags(uint32_t flags) {
  ForEachUsedPart(m_parts, m_partCount, [&](BodyPart& p) { p.filter.localCollision = flags; });
}

void RigidBody::SetLocalResponseFlags(uint32_t flags) {
  ForEachUsedPart(m_parts, m_partCount, [&](BodyPart& p) { p.filter.localResponse = flags; });
}

void RigidBody::SetRayCastFlags(uint32_t low, uint32_t high) {
  ForEachUsedPart(m_parts, m_partCount, [&](BodyPart& p) { p.rayCastFlags = Wide64(low, high); });
}

void RigidBody::SetPartsCollide(bool collide) {
  ForEachUsedPart(m_parts, m_partCount, [&](BodyPart& p) { SetFlag(p, kPartCollides, collide); });
}

void RigidBody::SetPartsRayCast(bool rayCast) {
  ForEachUsedPart(m_parts, m_partCount, [&](BodyPart& p) { SetFlag(p, kPartRayCast, rayCast); });
}

// Reads the source's proxy rather than its parts, so any Collidable will do. On a body without
// parts the setters change nothing and only the proxy takes the values, until RecomputeAggregates
// replaces them.
void RigidBody::CopyFiltersFrom(const Collidable& source) {
  const CollidableProxy& from = *source.Proxy();
  const auto low = [](uint64_t v) { return static_cast<uint32_t>(v); };
  const auto high = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  SetRayCastFlags(low(from.rayCastFlags), high(from.rayCastFlags));
  m_proxy->rayCastFlags = from.rayCastFlags;
  SetCollisionFlags(low(from.filter.collision), high(from.filter.collision));
  m_proxy->filter.collision = from.filter.collision;
  SetResponseFlags(low(from.filter.response), high(from.filter.response));
  m_proxy->filter.response = from.filter.response;
  SetLocalCollisionFlags(from.filter.localCollision);
  m_proxy->filter.localCollision = from.filter.localCollision;
  SetLocalResponseFlags(from.filter.localResponse);
  m_proxy->filter.localResponse = from.filter.localResponse;
  SetContactsSuspended((from.flags & kProxyContactsSuspended) != 0);
  m_proxy->flags = static_cast<uint8_t>((m_proxy->flags & ~kProxyWorldFlag) | (from.flags & kProxyWorldFlag));
}

// Holes are not copied, so indices can differ: source parts 0 and 2 become 0 and 1 in an empty
// clone. A shape that cannot be cloned or added is left out and the rest go on.
void RigidBody::CopyPartsTo(RigidBody& clone) const {
  for (uint32_t i = 0; i < m_partCount; ++i) {
    const BodyPart& from = m_parts[i];
    if (from.shape == nullptr) continue;
    Shape* shape = from.shape->Clone();
    if (shape == nullptr) continue;
    const int32_t index = clone.AddPart(shape, *from.transform);
    if (index < 0) {
      delete shape;
      continue;
    }
    BodyPart& to = clone.Part(static_cast<uint32_t>(index));
    // AddPart has just written its defaults, so the source's values go in after it and the
    // aggregates are computed again.
    to.rayCastFlags = from.rayCastFlags;
    to.filter = from.filter;
    SetFlag(to, kPartReportsContacts, (from.flags & kPartReportsContacts) != 0);
    clone.UpdateReportsFlag();
    // An inactive source part gives a part that neither collides nor takes ray casts, whatever its
    // own two bits say.
    const bool active = (from.flags & kPartActive) != 0;
    SetFlag(to, kPartCollides, (from.flags & kPartCollides) != 0 && active);
    SetFlag(to, kPartRayCast, (from.flags & kPartRayCast) != 0 && active);
    clone.RecomputeAggregates();
  }
}

Collidable* RigidBody::Clone() {
  RigidBody* clone = RigidBody::Create();
  if (clone == nullptr) return nullptr;
  clone->CopyFiltersFrom(*this);
  CopyPartsTo(*clone);
  // Placed last, so the final box covers all copied parts at their real position.
  clone->SetTransform(m_transform);
  return clone;
}

// The fields are read in stream order, so these statements must not be rearranged. Data may end
// after the third flag byte: with no byte left, contact reports are off and the active state is
// worked out from the body and the dynamic flag; with one left, only the active state is.
void RigidBody::ReadPart(MotionDataReader& reader, BodyPart& part) {
  if (!reader.ReadObjectRef(&part.shape, kTypeShape)) reader.SetError();
  PhysTransform transform;
  ReadTransform(reader, transform);
  StoreTransform(part, transform);
  part.rayCastFlags = reader.ReadU64();
  part.filter = ReadCollisionFilter(reader);
  part.mass = reader.ReadF32();
  const bool dynamicPart = reader.ReadU8() != 0;
  SetFlag(part, kPartDynamic, dynamicPart);
  SetFlag(part, kPartCollides, reader.ReadU8() != 0);
  SetFlag(part, kPartRayCast, reader.ReadU8() != 0);
  // Newer trailing bytes.
  SetFlag(part, kPartReportsContacts, reader.RemainingInChunk() >= 1 && reader.ReadU8() != 0);
  const bool active =
      reader.RemainingInChunk() >= 1 ? reader.ReadU8() != 0 : !IsMovable() || IsKinematic() || dynamicPart;
  SetFlag(part, kPartActive, active);
}

void RigidBody::Read(MotionDataReader& reader) {
  Collidable::Read(reader);
  if (reader.FindChunk(kChunkTransform, 48, 3, false)) ReadTransform(reader, m_transform);
  // Without a part count the body keeps the parts it has.
  if (!reader.FindChunk(kChunkPartCount, 4, 3, false)) return;
  // Done before the count changes, since records in slots beyond a smaller new count would no
  // longer be reached.
  for (uint32_t i = 0; i < m_partCount; ++i) {
    if (m_parts[i].shape != nullptr) ReleaseTransform(m_parts[i]);
  }
  const uint32_t count = reader.ReadU32();
  // Each part stands in a chunk of its own.
  if (count > kMaxParts || count > reader.RemainingInBlob() / kChunkHeaderSize || !ReservePartArray(count)) {
    reader.SetError();
    return;
  }
  m_partCount = static_cast<uint16_t>(count);
  int32_t used = 0;
  for (uint32_t i = 0; i < count; ++i) {
    BodyPart& part = m_parts[i];
    ResetPart(part);
    // An empty part still takes up its slot, so the parts after it keep their saved indices.
    if (reader.FindChunk(kChunkEmptyPart, 0, 1, false)) continue;
    if (!reader.FindChunk(kChunkPart, kPartPayload, 3, true)) continue;
    ReadPart(reader, part);
    ++used;
  }
  m_usedCount = used;
}

}  // namespace motion
