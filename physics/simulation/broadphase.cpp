// The broad phase's interface defaults and the split-tree broad phase's
// registration, pair exclusions and step: the pair lists of this step and
// the last, and the added and removed lists between them.
#include "simulation/broadphase.h"

#include <algorithm>

#include "runtime/memorymanager.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionglobals.h"
#include "simulation/pairsort.h"
#include "simulation/splittree.h"

namespace motion {

namespace {

constexpr uint16_t kChunkExclusionCount = 0x080D;
constexpr uint16_t kChunkExclusions = 0x080E;
constexpr uint32_t kChunkWindow = 3;

// Exclusions and pairs share one key function, so a pair's key can be searched for among the
// exclusions and the other way round.
uint64_t ExclusionKey(const DynamicTreeBroadPhase::PairExclusion& e) { return PairKey(e.first, e.second); }

// Index of the first exclusion whose key is not below key.
uint32_t LowerBound(const PhysicsArray8<DynamicTreeBroadPhase::PairExclusion>& list, uint64_t key) {
  // Entries before lo are below key and entries from hi on are not, until the two meet. Keys 3, 5,
  // 5, 9 searched for 5 give index 1; a key above all of them gives count.
  uint32_t lo = 0, hi = list.count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (ExclusionKey(list.data[mid]) < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Scratch for sorting pair lists: the physics scratch allocator when it
// runs, the library allocator otherwise.
struct SortScratch {
  explicit SortScratch(uint32_t bytes) {
    if (g_memoryManager != nullptr) block = g_memoryManager->Allocate(bytes);
    // Remembers which allocator supplied the block, since the destructor must return it to the
    // same one. A manager that returns null also leads to the library allocator.
    fromManager = block != nullptr;
    if (block == nullptr) block = PhysicsAlloc(bytes, 16);
  }
  ~SortScratch() {
    if (fromManager) {
      g_memoryManager->Free(block);
    } else {
      PhysicsFree(block);
    }
  }
  // A copy would free the same block a second time.
  SortScratch(const SortScratch&) = delete;
  SortScratch& operator=(const SortScratch&) = delete;

  void* block = nullptr;
  bool fromManager = false;
};

// Removes every pair that names the serial, scanning from the end and
// moving the last pair into each gap.
void RemovePairsOfSerial(PhysicsArray16<BroadPhasePair>& list, uint32_t serial) {
  // Going backwards, the pair swapped into the gap has already been checked. The list loses its
  // order.
  for (uint32_t i = list.count; i-- > 0;) {
    if (list.data[i].serialA == serial || list.data[i].serialB == serial) list.RemoveAtSwap(i);
  }
}

}  // namespace

bool BroadPhaseQueryFilter::Accepts(const CollidableProxy& proxy) const {
  if ((flags & kSkipCloth) != 0 && proxy.kind == kProxyKindCloth) return false;
  if ((flags & kOnlyCloth) != 0 && proxy.kind != kProxyKindCloth) return false;
  if ((flags & kFilterRecordMode) != 0) {
    return CollisionFilter::Test(filter, proxy.filter, owner == proxy.world, (proxy.flags & kProxyWorldFlag) != 0);
  }
  // The low half of rayCastFlags is tested against maskA and the high half against maskB; one
  // common bit in either accepts. Low 1 with maskA 2 fails, but high 2 with maskB 2 still lets the
  // proxy through.
  const uint32_t proxyMaskA = static_cast<uint32_t>(proxy.rayCastFlags);
  const uint32_t proxyMaskB = static_cast<uint32_t>(proxy.rayCastFlags >> 32);
  return ((proxyMaskA & maskA) | (proxyMaskB & maskB)) != 0;
}

void BroadPhase::LoadExclusions(MotionDataReader&) {}

void BroadPhase::Commit(uint32_t, bool) {}

// Until the tree is built, proxies only wait in m_pending; afterwards each gets a link whose index
// becomes its handle.
void DynamicTreeBroadPhase::AddProxy(CollidableProxy* proxy) {
  if (m_treeBuilt != 0) {
    const int32_t index = TakeLink();
    proxy->broadPhaseHandle = index;
    m_links.data[index].proxy = proxy;
    const int32_t node = PlaceBox(proxy->box, kRoot);
    PushLink(index, node);
    if ((proxy->kind & kKindMovable) != 0) {
      ClearMovableFreeUpward(node);
    } else {
      GrowNodeBounds(node, proxy);
    }
  } else {
    m_pending.Append(proxy);
  }
  // A serial that comes back is no longer removed. Left in the list, it would make the next Update
  // drop the proxy's exclusions and its removed pairs.
  const uint32_t* end = m_removedSerials.data + m_removedSerials.count;
  const uint32_t* at = std::lower_bound(static_cast<const uint32_t*>(m_removedSerials.data), end, proxy->serial);
  if (at != end && *at == proxy->serial) {
    const uint32_t i = static_cast<uint32_t>(at - m_removedSerials.data);
    std::copy(m_removedSerials.data + i + 1, m_removedSerials.data + m_removedSerials.count, m_removedSerials.data + i);
    --m_removedSerials.count;
  }
}

void DynamicTreeBroadPhase::RemoveProxy(CollidableProxy* proxy) {
  if (m_treeBuilt != 0) {
    if (!ContainsProxy(proxy)) return;
    const int32_t index = proxy->broadPhaseHandle;
    // With the handle at -1, ContainsProxy fails, so a second removal returns early and does not
    // list the serial twice.
    proxy->broadPhaseHandle = -1;
    UnlinkProxy(index);
  } else {
    uint32_t i = 0;
    while (i < m_pending.count && m_pending.data[i] != proxy) ++i;
    if (i == m_pending.count) return;
    m_pending.RemoveAtSwap(i);
  }
  // Pairs from the last step's added list must not go on naming an owner whose proxy is gone.
  for (uint32_t i = m_added.count; i-- > 0;) {
    if (m_added.data[i].a == proxy->owner || m_added.data[i].b == proxy->owner) m_added.RemoveAtSwap(i);
  }
  uint32_t* end = m_removedSerials.data + m_removedSerials.count;
  // The serial goes in at its sorted place, because AddProxy and IsSerialRemoved use binary
  // searches. The place is kept as an index since Grow may move the storage.
  const uint32_t at =
      static_cast<uint32_t>(std::lower_bound(m_removedSerials.data, end, proxy->serial) - m_removedSerials.data);
  if (m_removedSerials.count == m_removedSerials.capacity) m_removedSerials.Grow();
  std::copy_backward(m_removedSerials.data + at, m_removedSerials.data + m_removedSerials.count,
                     m_removedSerials.data + m_removedSerials.count + 1);
  m_removedSerials.data[at] = proxy->serial;
  ++m_removedSerials.count;
}

// The handle alone proves nothing, as its link may belong to another proxy by now; the link must
// point back to this one. Index 0 never counts as held.
bool DynamicTreeBroadPhase::ContainsProxy(const CollidableProxy* proxy) const {
  const int32_t index = proxy->broadPhaseHandle;
  return index != -1 && index > 0 && static_cast<uint32_t>(index) < m_links.count && m_links.data[index].proxy == proxy;
}

void DynamicTreeBroadPhase::InsertExclusion(PairExclusion record) {
  // After any equal records: an excluded pair may be excluded again.
  uint32_t at = LowerBound(m_exclusions, ExclusionKey(record) + 1);
  // For the largest key the + 1 above wraps to 0 and would find the front, so this record goes to
  // the end explicitly.
  if (ExclusionKey(record) == ~uint64_t{0}) at = m_exclusions.count;
  if (m_exclusions.count == m_exclusions.capacity) m_exclusions.Grow();
  std::copy_backward(m_exclusions.data + at, m_exclusions.data + m_exclusions.count,
                     m_exclusions.data + m_exclusions.count + 1);
  m_exclusions.data[at] = record;
  ++m_exclusions.count;
}

void DynamicTreeBroadPhase::ExcludePair(const BroadPhasePair& pair) { InsertExclusion({pair.serialA, pair.serialB}); }

// Removes a single record: a pair excluded twice stays excluded until it has been included twice.
void DynamicTreeBroadPhase::IncludePair(const BroadPhasePair& pair) {
  const uint64_t key = PairKey(pair);
  const uint32_t at = LowerBound(m_exclusions, key);
  if (at == m_exclusions.count || ExclusionKey(m_exclusions.data[at]) != key) return;
  std::copy(m_exclusions.data + at + 1, m_exclusions.data + m_exclusions.count, m_exclusions.data + at);
  --m_exclusions.count;
}

bool DynamicTreeBroadPhase::IsPairExcluded(const BroadPhasePair& pair) const {
  const uint64_t key = PairKey(pair);
  const uint32_t at = LowerBound(m_exclusions, key);
  return at < m_exclusions.count && ExclusionKey(m_exclusions.data[at]) == key;
}

void DynamicTreeBroadPhase::LoadExclusions(MotionDataReader& reader) {
  BroadPhase::LoadExclusions(reader);
  m_exclusions.count = 0;
  if (!reader.FindChunk(kChunkExclusionCount, 4, kChunkWindow, false)) return;
  const uint32_t count = reader.ReadU32();
  // The records must all be in the chunk; a count the chunk cannot hold
  // fails the read.
  if (!reader.FindCountedChunk(kChunkExclusions, count, 8, 0, kChunkWindow, true)) return;
  // Inserting one at a time sorts the records, whatever order they were stored in.
  for (uint32_t i = 0; i < count; ++i) {
    PairExclusion record;
    record.first = reader.ReadU32();
    record.second = reader.ReadU32();
    InsertExclusion(record);
  }
}

void DynamicTreeBroadPhase::Commit(uint32_t, bool updateTree) {
  if (updateTree) UpdateTree();
}

void DynamicTreeBroadPhase::AddPair(const BroadPhasePair& pair) {
  m_current->Append(pair);
  m_appendedUnsorted = true;
}

// The two bits accumulate, so marks of both kinds leave 3. Relaxed order suffices for the bits
// themselves but publishes no other data to the reading thread.
uint8_t DynamicTreeBroadPhase::MarkDirty(bool nonMovable) {
  const uint8_t value = nonMovable ? 2 : 1;
  m_dirty.fetch_or(value, std::memory_order_relaxed);
  return value;
}

void DynamicTreeBroadPhase::SortPairList(PhysicsArray16<BroadPhasePair>& list) {
  if (list.count < 2) return;
  SortScratch scratch(list.count * static_cast<uint32_t>(sizeof(BroadPhasePair)));
  if (scratch.block == nullptr) return;
  RadixSortPairs(list.data, list.count, static_cast<BroadPhasePair*>(scratch.block));
}

void DynamicTreeBroadPhase::SortPairs() { SortPairList(*m_current); }

// Pairs appended by AddPair are in no particular order, and a kept pair may
// already be in the list; the next diff needs the list sorted and unique.
void DynamicTreeBroadPhase::SortAppendedPairs() {
  // Without appended pairs the list still has the order the last Update gave it.
  if (!m_appendedUnsorted) return;
  m_appendedUnsorted = false;
  PhysicsArray16<BroadPhasePair>& list = *m_current;
  SortPairList(list);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < list.count; ++i) {
    if (kept != 0 && PairKey(list.data[kept - 1]) == PairKey(list.data[i])) continue;
    list.data[kept++] = list.data[i];
  }
  list.count = kept;
}

bool DynamicTreeBroadPhase::IsSerialRemoved(uint32_t serial) const {
  const uint32_t* end = m_removedSerials.data + m_removedSerials.count;
  return std::binary_search(static_cast<const uint32_t*>(m_removedSerials.data), end, serial);
}

void DynamicTreeBroadPhase::DropExclusionsOfRemovedProxies() {
  if (m_removedSerials.count == 0) return;
  // Compacts in place and keeps the order, which the binary searches over the exclusions depend
  // on.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_exclusions.count; ++i) {
    const PairExclusion e = m_exclusions.data[i];
    if (IsSerialRemoved(e.first) || IsSerialRemoved(e.second)) continue;
    m_exclusions.data[kept++] = e;
  }
  m_exclusions.count = kept;
}

// Both lists must be sorted by key. With pairs 2, 5, 8, 9 and exclusions 5, 9, the first match
// keeps 2 and skips 5, the second keeps 8 and skips 9, leaving 2, 8.
void DynamicTreeBroadPhase::RemoveExcludedPairs() {
  PhysicsArray16<BroadPhasePair>& list = *m_current;
  if (m_exclusions.count == 0 || list.count == 0) return;
  const uint64_t lastKey = PairKey(list.data[list.count - 1]);
  uint32_t searchFrom = 0;
  uint32_t kept = 0;
  uint32_t copied = 0;  // pairs before this index are kept or dropped already
  for (uint32_t e = 0; e < m_exclusions.count; ++e) {
    const uint64_t key = ExclusionKey(m_exclusions.data[e]);
    if (key > lastKey) break;
    // Keys only rise, so the search resumes after the last match. Compaction writes below that
    // point and never disturbs the part still to be searched. A repeated exclusion finds nothing
    // the second time.
    uint32_t lo = searchFrom, hi = list.count;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (PairKey(list.data[mid]) < key) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo == list.count || PairKey(list.data[lo]) != key) continue;
    while (copied < lo) list.data[kept++] = list.data[copied++];
    ++copied;  // drop the excluded pair
    searchFrom = lo + 1;
  }
  while (copied < list.count) list.data[kept++] = list.data[copied++];
  list.count = kept;
}

// Merges two sorted, unique lists: a key found only in the current one was added, a key found only
// in the previous one was removed. Current 1, 4 against previous 1, 3 reports 3 removed and 4
// added.
void DynamicTreeBroadPhase::DiffPairLists() {
  m_added.count = 0;
  m_removed.count = 0;
  const PhysicsArray16<BroadPhasePair>& now = *m_current;
  const PhysicsArray16<BroadPhasePair>& before = *m_previous;
  uint32_t i = 0, j = 0;
  while (i < now.count || j < before.count) {
    if (j == before.count) {
      m_added.Append(now.data[i++]);
    } else if (i == now.count) {
      m_removed.Append(before.data[j++]);
    } else {
      const uint64_t a = PairKey(now.data[i]);
      const uint64_t b = PairKey(before.data[j]);
      if (a == b) {
        ++i;
        ++j;
      } else if (a < b) {
        m_added.Append(now.data[i++]);
      } else {
        m_removed.Append(before.data[j++]);
      }
    }
  }
}

// Pairs that ended because a proxy was removed are not reported as removed. This is the last use
// of the serials in a step, so they are cleared here.
void DynamicTreeBroadPhase::DropRemovedPairsOfRemovedProxies() {
  for (uint32_t i = 0; i < m_removedSerials.count; ++i) RemovePairsOfSerial(m_removed, m_removedSerials.data[i]);
  m_removedSerials.count = 0;
}

// The order matters. Appended pairs are sorted before the swap, because that list becomes the
// previous one in the diff. The new pairs must be sorted before exclusions are taken out and lists
// compared. Exclusions of removed proxies go before the exclusions are applied, and the removed
// serials are cleared only at the end, since both drop steps read them.
void DynamicTreeBroadPhase::Update(uint32_t) {
  UpdateTree();
  SortAppendedPairs();
  std::swap(m_current, m_previous);
  // m_filling is set only while this step's pairs are being worked on and is null again between
  // updates.
  m_filling = m_current;
  FindPairs();
  SortPairs();
  DropExclusionsOfRemovedProxies();
  RemoveExcludedPairs();
  DiffPairLists();
  DropRemovedPairsOfRemovedProxies();
  m_filling = nullptr;
}

}  // namespace motion
