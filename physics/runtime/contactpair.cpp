/*
 * Keeps the list of contact manifolds that belongs to one pair of bodies: entries are added,
 * looked up by parts and key, removed by swapping, and handed on or freed. An entry in the list
 * means that the pair must give its manifold away or back to the pool, which Reset does for all
 * that are left. Loading first sizes the list, then lets each manifold read itself, then restores
 * bodies, links and island index.
 */
#include "runtime/contactpair.h"

#include "runtime/collidable.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"

namespace motion {

// Because this is noexcept, a new expression yields null on a null return and does not run the
// constructor.
void* ContactPair::operator new(size_t) noexcept { return PoolAllocate(kPoolContactPair); }

void ContactPair::operator delete(void* p) { PoolFree(kPoolContactPair, p); }

ContactPair::ContactPair() { m_manifolds.owner = this; }

ContactPair::~ContactPair() { Reset(); }

void ContactPair::AddManifold(uint16_t partA, uint16_t partB, uint32_t key, ContactManifold* manifold) {
  manifold->owner = this;
  auto& entries = m_manifolds.entries;
  // Doubling relies on a capacity that is not zero. SetCapacity can be refused, so the capacity is
  // compared again before the entry is written. No search is made for an entry with the same parts
  // and key.
  if (entries.count == entries.capacity) {
    entries.SetCapacity(entries.capacity * 2);
    if (entries.count == entries.capacity) return;  // refused: the caller keeps the manifold
  }
  entries[entries.count++] = {partA, partB, key, manifold};
}

ContactManifold* ContactPair::FindManifold(uint16_t partA, uint16_t partB, uint32_t key) const {
  const auto& entries = m_manifolds.entries;
  for (uint32_t i = 0; i < entries.count; ++i) {
    const ContactManifoldEntry& e = entries[i];
    if (e.partA == partA && e.partB == partB && e.key == key) return e.manifold;
  }
  return nullptr;
}

// The last entry moves into the gap, so the order changes and i must be below the count. The
// manifold is not freed: the caller must have it in hand or have given it back.
void ContactPair::RemoveEntry(uint32_t i) {
  auto& entries = m_manifolds.entries;
  entries[i] = entries[entries.count - 1];
  --entries.count;
}

ContactManifold* ContactPair::TakeManifold(uint16_t partA, uint16_t partB) {
  auto& entries = m_manifolds.entries;
  // Any key matches, so calling again until null comes back takes out every manifold of these
  // parts.
  for (uint32_t i = entries.count; i-- > 0;) {
    if (entries[i].partA != partA || entries[i].partB != partB) continue;
    ContactManifold* m = entries[i].manifold;
    RemoveEntry(i);
    return m;
  }
  return nullptr;
}

void ContactPair::DropManifoldEntry(uint16_t partA, uint16_t partB, uint32_t key) {
  auto& entries = m_manifolds.entries;
  for (uint32_t i = entries.count; i-- > 0;) {
    const ContactManifoldEntry& e = entries[i];
    if (e.partA == partA && e.partB == partB && e.key == key) {
      RemoveEntry(i);
      return;
    }
  }
}

void ContactPair::DropPartContacts(bool sideA, uint16_t part) {
  auto& entries = m_manifolds.entries;
  // Walking down keeps the swap in RemoveEntry harmless: the entry moved into place i was already
  // checked. With parts 3, 5, 3 and part 3 dropped, place 2 goes, 5 stays, then place 0 goes and 5
  // moves there.
  for (uint32_t i = entries.count; i-- > 0;) {
    if ((sideA ? entries[i].partA : entries[i].partB) != part) continue;
    ContactManifold::Give(entries[i].manifold);
    RemoveEntry(i);
  }
  bool responds = false;
  for (uint32_t i = 0; i < entries.count; ++i) responds |= (entries[i].manifold->flags & kManifoldResponds) != 0;
  m_flags = static_cast<uint8_t>(responds ? m_flags | kContactPairResponds : m_flags & ~kContactPairResponds);
}

void ContactPair::ReleaseContacts(PhysicsArray<ContactManifold*>* target) {
  auto& entries = m_manifolds.entries;
  if (target != nullptr) {
    for (uint32_t i = 0; i < entries.count; ++i) {
      ContactManifold* m = entries[i].manifold;
      m->Clear();
      m->owner = nullptr;
      // When target cannot grow, the manifold goes back to the pool instead of being lost.
      if (!target->Append(m)) ContactManifold::Give(m);
    }
  } else if (entries.count > 0) {
    // One lock covers the whole batch.
    PhysicsLock lock(g_poolLocks[kPoolContactManifold]);
    for (uint32_t i = 0; i < entries.count; ++i) g_pools[kPoolContactManifold]->Free(entries[i].manifold);
  }
  entries.count = 0;
}

// Can be called repeatedly: a second call finds no entries and no solver data, so the destructor
// may follow an earlier Reset.
void ContactPair::Reset() {
  m_pair.a = nullptr;
  m_pair.b = nullptr;
  ReleaseContacts(nullptr);
  if (m_solverData != nullptr) {
    PairStateSnapshot::Give(m_solverData);
    m_solverData = nullptr;
  }
}

bool ContactPair::ResizeManifolds(uint32_t n) {
  auto& entries = m_manifolds.entries;
  while (entries.count > n) {
    ContactManifold::Give(entries[entries.count - 1].manifold);
    --entries.count;
  }
  if (n > entries.capacity) {
    // Doubles until n fits: from 1, a request for 5 ends at 8.
    uint32_t capacity = entries.capacity;
    while (capacity < n) capacity *= 2;
    entries.SetCapacity(capacity);
    if (entries.capacity < n) return false;
  }
  while (entries.count < n) {
    ContactManifold* m = ContactManifold::Take();
    if (m == nullptr) return false;
    // The count rises only with a manifold in hand, so a refusal halfway leaves a shorter but
    // valid list that Reset can release.
    entries[entries.count++] = {0, 0, 0, m};
  }
  for (uint32_t i = 0; i < entries.count; ++i) entries[i].manifold->owner = this;
  return true;
}

void ContactPair::Read(MotionDataReader& reader) {
  reader.RegisterObject(this, kTypeContactPair);
  if (reader.FindChunk(kChunkManifoldCount, 4, 3, true)) {
    const uint32_t count = reader.ReadU32();
    // Every manifold reads at least its own count chunk, so a count the
    // rest of the blob cannot hold is malformed.
    if (count > reader.RemainingInBlob() / (kChunkHeaderSize + 4)) {
      reader.SetError();
      return;
    }
    if (!ResizeManifolds(count)) {
      reader.SetError();
      return;
    }
    for (uint32_t i = 0; i < count; ++i) m_manifolds.entries[i].manifold->Load(reader);
  }
  if (reader.FindChunk(kChunkBodies, 2 * kObjectRefSize, 3, true)) {
    if (!reader.ReadObjectRef(&m_pair.a, kTypeBody)) reader.SetError();
    if (!reader.ReadObjectRef(&m_pair.b, kTypeBody)) reader.SetError();
    // The serials are not read from the blob but taken from the bodies' proxies, with 0 for an
    // absent body.
    m_pair.serialA = m_pair.a != nullptr ? m_pair.a->Proxy()->serial : 0;
    m_pair.serialB = m_pair.b != nullptr ? m_pair.b->Proxy()->serial : 0;
  }
  if (reader.FindChunk(kChunkLinks, 4 * kObjectRefSize, 3, true)) {
    // Stored as A's next, B's next, A's previous, B's previous.
    BodyLink** slots[] = {&m_nextA, &m_nextB, &m_prevA, &m_prevB};
    for (BodyLink** slot : slots) {
      if (!reader.ReadObjectRef(slot, kTypeContactPair)) reader.SetError();
    }
  }
  reader.FindChunk(kChunkUnread, 0, 3, false);
  // Without this chunk the index keeps its value, -1 in a new pair.
  if (reader.FindChunk(kChunkIslandIndex, 4, 3, true)) m_islandIndex = reader.ReadI32();
}

}  // namespace motion
