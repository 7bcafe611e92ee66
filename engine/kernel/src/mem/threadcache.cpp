// The allocator's front: each thread keeps a few freed blocks of every size
// class and hands them out again without taking the memory lock. Small
// blocks come from and go back to their pools a batch at a time under the
// lock, a thread's batches from a span of the pool it holds alone (so no
// other thread's blocks share their cache lines) until the cache is
// flushed; blocks of the main heap (the dlmalloc kind only) are kept by size
// class up to a byte budget, a miss taking a few more of its class under
// the same lock. A cache is flushed back when its thread ends and at trims.
#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

#include "kernel/mem/allocator.h"
#include "kernel/mem/heapkinds.h"
#include "kernel/mem/sanitizer.h"
#include "threadcache.h"
#include "win32/thread.h"

namespace mem {

namespace {

// Main-heap classes: eight per power of two of the usable size, from 64
// bytes up to the largest block kept.
constexpr uint32_t kHeapClassShift = 3;
constexpr uint32_t kFirstHeapExponent = 6;

constexpr uint32_t HeapClassOf(size_t usable) {
  const uint32_t exponent = 63u - static_cast<uint32_t>(__builtin_clzll(usable));
  const uint32_t sub = static_cast<uint32_t>(usable >> (exponent - kHeapClassShift)) & 7u;
  return ((exponent - kFirstHeapExponent) << kHeapClassShift) + sub;
}

constexpr size_t HeapClassFloor(uint32_t c) {
  const uint32_t exponent = (c >> kHeapClassShift) + kFirstHeapExponent;
  return size_t{8u + (c & 7u)} << (exponent - kHeapClassShift);
}

// The largest usable size the heap gives below the next class (chunks are
// multiples of 16 with one size word in front), so that a block made for
// the class serves every request of it. Classes narrower than 16 bytes may
// hold no such size; their requests take blocks of their own size.
constexpr size_t HeapClassFill(uint32_t c) {
  constexpr size_t kWord = sizeof(size_t);
  return ((HeapClassFloor(c + 1) + kWord - 1) & ~size_t{15}) - kWord;
}

static_assert(HeapClassOf(HeapClassFill(8)) == 8 && HeapClassOf(HeapClassFill(20)) == 20 &&
              HeapClassOf(HeapClassFill(60)) == 60 && HeapClassOf(HeapClassFill(59) + 16) == 60);

}  // namespace

struct ThreadCache {
  // Small blocks kept per size class, and how many move to or from the
  // pool under one lock.
  static constexpr uint32_t kLimit = 64;
  static constexpr uint32_t kBatch = 16;
  static constexpr uint32_t kHeapClasses = HeapClassOf(Allocator::kLargestHeapCached - 1) + 1;
  // Main-heap blocks: at most this many bytes per class (but at least two
  // and at most kLimit blocks) and per thread.
  static constexpr size_t kHeapClassBytes = 32 * 1024;
  static constexpr uint64_t kHeapBudget = 512 * 1024;
  // How far a class's limit and the thread's budget may grow. A thread
  // whose frames free more blocks than the cache keeps and take them again
  // in the next frame would otherwise hand them back under the lock and
  // cut them anew every frame: an overflow that follows a miss (the blocks
  // handed back earlier were wanted again) doubles the limit that overflowed
  // instead of draining. A single burst of frees grows it at most once.
  static constexpr uint32_t kHeapClassMost = 512;
  static constexpr size_t kHeapClassBytesMost = 256 * 1024;
  static constexpr uint64_t kHeapBudgetMost = 2 * 1024 * 1024;

  Allocator* m_pOwner = nullptr;  // null once the owner is deleted
  uint64_t m_OwnerId = 0;
  uint32_t m_TrimsSeen = 0;  // the owner's trim count at the last flush
  // Set while the ending thread hands the cache back: the owner waits for
  // it before it is deleted.
  bool mb_Draining = false;
  SizeClassPool* m_Pools[Allocator::kPoolCount] = {};
  // The span of each pool the cache's refills come from; -1 for none.
  int32_t m_Spans[Allocator::kPoolCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
  void* m_Heads[Allocator::kPoolCount] = {};
  // Written by the owning thread only; read by statistics on any thread.
  std::atomic<uint32_t> m_Counts[Allocator::kPoolCount] = {};
  // The owner's main heap when its blocks are cached (null otherwise). A
  // cached block's first word links to the next, its second holds its
  // chunk size.
  DlHeap* m_pHeap = nullptr;
  void* m_HeapHeads[kHeapClasses] = {};
  uint16_t m_HeapCounts[kHeapClasses] = {};
  // Blocks the class's next miss takes from the heap under one lock: one at
  // first, one more with every further miss up to HeapBatchLimit, so a
  // class used once costs one block and a thread filling up rarely takes
  // the lock. Once the class overflows (the thread frees about as much as
  // it takes) its misses take one block again until the cache is flushed:
  // a stock would only be handed back at the next overflow.
  static constexpr uint8_t kHeapBatchSettled = 0xFF;
  uint8_t m_HeapBatch[kHeapClasses] = {};
  // Each class's grown limit (0: its starting one) and the thread's budget,
  // back to their starting values at every flush; whether the class, and
  // any class, missed since its limit, or the budget, last overflowed.
  uint16_t m_HeapLimits[kHeapClasses] = {};
  bool mb_HeapMissed[kHeapClasses] = {};
  uint64_t m_HeapBudget = kHeapBudget;
  bool mb_BudgetMissed = false;
  std::atomic<uint64_t> m_HeapBytes{0};  // chunk bytes cached, written by the owning thread
  // Blocks of the classes below kRegionLargest are cut from a region: one
  // large heap block the cache holds, so that a thread's blocks lie
  // together and share no cache line with another thread's (but at the
  // region's two ends, beside the heap's other blocks). The region is
  // a smallest block in front (held, so that no free under the lock
  // touches what follows it) and the rest, whose tail is cut off without
  // the lock for each block. m_pRegion is the rest (null once used up),
  // m_RegionChunk its chunk bytes; m_RegionBytes counts both parts for the
  // statistics (written by the owning thread).
  static constexpr size_t kRegionBytes = 32 * 1024;
  static constexpr size_t kRegionLargest = 2048;
  void* m_pRegionFront = nullptr;
  void* m_pRegion = nullptr;
  size_t m_RegionChunk = 0;
  std::atomic<uint64_t> m_RegionBytes{0};
  ThreadCache* m_pNext = nullptr;  // in the registry of every cache
  ThreadCache* m_pPrev = nullptr;
  ThreadCache* m_pThreadNext = nullptr;  // the thread's other caches

  [[gnu::no_sanitize_address]] void Push(uint32_t c, void* block) {
    *static_cast<void**>(block) = m_Heads[c];
    m_Heads[c] = block;
    m_Counts[c].store(m_Counts[c].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    PoisonRange(block, m_Pools[c]->GetBlockSize());
  }

  [[gnu::no_sanitize_address]] void* Pop(uint32_t c) {
    void* block = m_Heads[c];
    if (!block) return nullptr;
    m_Heads[c] = *static_cast<void**>(block);
    m_Counts[c].store(m_Counts[c].load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    return block;
  }

  [[gnu::no_sanitize_address]] static size_t ChunkOf(const void* block) { return static_cast<const size_t*>(block)[1]; }

  [[gnu::no_sanitize_address]] void PushHeap(uint32_t c, void* block, size_t chunk) {
    auto* words = static_cast<void**>(block);
    words[0] = m_HeapHeads[c];
    static_cast<size_t*>(block)[1] = chunk;
    m_HeapHeads[c] = block;
    ++m_HeapCounts[c];
    m_HeapBytes.store(m_HeapBytes.load(std::memory_order_relaxed) + chunk, std::memory_order_relaxed);
    PoisonRange(block, DlHeap::UsableOfChunk(chunk));
  }

  // One of the class's first few blocks that has room for size bytes; null
  // when none has.
  static constexpr uint32_t kHeapFitTries = 4;
  [[gnu::no_sanitize_address]] void* PopHeap(uint32_t c, size_t size) {
    void** link = &m_HeapHeads[c];
    for (uint32_t tries = 0; tries < kHeapFitTries && *link; ++tries) {
      void* block = *link;
      const size_t chunk = ChunkOf(block);
      if (DlHeap::UsableOfChunk(chunk) < size) {
        link = static_cast<void**>(block);
        continue;
      }
      *link = *static_cast<void**>(block);
      --m_HeapCounts[c];
      m_HeapBytes.store(m_HeapBytes.load(std::memory_order_relaxed) - chunk, std::memory_order_relaxed);
      UnpoisonRange(block, DlHeap::UsableOfChunk(chunk));
      return block;
    }
    return nullptr;
  }

  static constexpr uint32_t StartingHeapLimit(uint32_t c) {
    const size_t fit = kHeapClassBytes / HeapClassFloor(c);
    return fit < 2 ? 2 : fit > kLimit ? kLimit : static_cast<uint32_t>(fit);
  }
  // The starting limit from a table: every free of a main-heap block asks.
  static uint32_t HeapClassLimit(uint32_t c);

  uint32_t HeapLimit(uint32_t c) const { return m_HeapLimits[c] ? m_HeapLimits[c] : HeapClassLimit(c); }

  static uint32_t HeapClassMost(uint32_t c) {
    const size_t fit = kHeapClassBytesMost / HeapClassFloor(c);
    const uint32_t most = fit > kHeapClassMost ? kHeapClassMost : static_cast<uint32_t>(fit);
    return most < HeapClassLimit(c) ? HeapClassLimit(c) : most;
  }

  // On an overflow of class c: true when the limit that overflowed was
  // grown instead (see kHeapClassMost).
  bool GrowHeapLimit(uint32_t c) {
    if (m_HeapBytes.load(std::memory_order_relaxed) > m_HeapBudget) {
      if (!mb_BudgetMissed || m_HeapBudget >= kHeapBudgetMost) return false;
      m_HeapBudget *= 2;
      mb_BudgetMissed = false;
      if (m_HeapBytes.load(std::memory_order_relaxed) > m_HeapBudget) return false;
    }
    if (m_HeapCounts[c] <= HeapLimit(c)) return true;
    const uint32_t limit = HeapLimit(c);
    const uint32_t most = HeapClassMost(c);
    if (!mb_HeapMissed[c] || limit >= most) return false;
    m_HeapLimits[c] = static_cast<uint16_t>(limit * 2 < most ? limit * 2 : most);
    mb_HeapMissed[c] = false;
    return m_HeapCounts[c] <= HeapLimit(c);
  }

  // A refill takes at most kHeapBatchBytes and kHeapBatchMax blocks, and
  // only while the cache holds less than kHeapBatchRoom bytes: a thread
  // whose cache is already well stocked (one churning large blocks, whose
  // frees keep the cache near its budget) would only hand the extra blocks
  // back at its next drain.
  static constexpr size_t kHeapBatchBytes = 8 * 1024;
  static constexpr uint64_t kHeapBatchRoom = kHeapBudget / 4;
  static constexpr uint32_t kHeapBatchMax = 16;
  static uint32_t HeapBatchLimit(uint32_t c) {
    const size_t fit = kHeapBatchBytes / HeapClassFill(c);
    return fit < 1 ? 1 : fit > kHeapBatchMax ? kHeapBatchMax : static_cast<uint32_t>(fit);
  }
  uint32_t NextHeapBatch(uint32_t c) {
    if (m_HeapBatch[c] == kHeapBatchSettled) return 1;
    const uint32_t batch = m_HeapBatch[c] ? m_HeapBatch[c] : 1u;
    const uint32_t next = batch < HeapBatchLimit(c) ? batch + 1 : batch;
    m_HeapBatch[c] = static_cast<uint8_t>(next);
    return batch;
  }

  // A block cut from the region, with the size word in front of it (which
  // lay inside the region).
  static void UnpoisonCut(void* block, size_t chunk) {
    UnpoisonRange(static_cast<uint8_t*>(block) - sizeof(size_t), DlHeap::UsableOfChunk(chunk) + sizeof(size_t));
  }

  // Under the owner's memory lock: the region back to the heap.
  void DropRegion() {
    if (m_pRegion) {
      UnpoisonCut(m_pRegion, m_RegionChunk);
      m_pHeap->Free(m_pRegion);
    }
    if (m_pRegionFront) m_pHeap->Free(m_pRegionFront);
    m_pRegionFront = m_pRegion = nullptr;
    m_RegionChunk = 0;
    m_RegionBytes.store(0, std::memory_order_relaxed);
  }

  // Under the owner's memory lock: the old region back, a new one taken.
  // False when the heap has no room for one.
  bool NewRegion() {
    DropRegion();
    void* front = m_pHeap->Alloc(DlHeap::UsableOfChunk(kRegionBytes));
    if (!front) return false;
    const size_t chunk = DlHeap::GetHeldChunkSize(front);
    void* rest = m_pHeap->SplitHeld(front, DlHeap::kSmallestChunk);
    if (!rest) {
      m_pHeap->Free(front);
      return false;
    }
    m_pRegionFront = front;
    m_pRegion = rest;
    m_RegionChunk = chunk - DlHeap::kSmallestChunk;
    m_RegionBytes.store(chunk, std::memory_order_relaxed);
    PoisonRange(rest, DlHeap::UsableOfChunk(m_RegionChunk));
    return true;
  }

  // Without the lock: a held block of chunk bytes cut from the region's
  // tail, unpoisoned. When what would be left is too small to stand alone
  // the whole rest is the block when whole is set, else none is cut. Null
  // when the region has no room.
  void* Cut(size_t chunk, bool whole) {
    if (!m_pRegion || m_RegionChunk < chunk) return nullptr;
    void* block;
    size_t got = chunk;
    if (m_RegionChunk - chunk >= DlHeap::kSmallestChunk) {
      block = DlHeap::CutHeldTail(m_pRegion, chunk);
      if (!block) return nullptr;
    } else {
      if (!whole) return nullptr;
      block = m_pRegion;
      got = m_RegionChunk;
      m_pRegion = nullptr;
    }
    m_RegionChunk -= got;
    m_RegionBytes.store(m_RegionBytes.load(std::memory_order_relaxed) - got, std::memory_order_relaxed);
    UnpoisonCut(block, got);
    return block;
  }

  // Under the owner's memory lock: hands up to count blocks back.
  void Drain(uint32_t c, uint32_t count) {
    while (count-- > 0) {
      void* block = Pop(c);
      if (!block) return;
      m_Pools[c]->Free(block);
    }
  }

  void DrainHeap(uint32_t c, uint32_t count) {
    while (count-- > 0) {
      void* block = PopHeap(c, 0);
      if (!block) return;
      m_pHeap->Free(block);
    }
  }

  // Under the owner's memory lock: half of every main-heap class back, so
  // that a cache over its budget does not take the lock at every free.
  void DrainHeapHalves() {
    for (uint32_t c = 0; c < kHeapClasses; ++c) {
      DrainHeap(c, (m_HeapCounts[c] + 1u) / 2u);
      m_HeapBatch[c] = kHeapBatchSettled;
    }
  }

  // Under the owner's memory lock: every block back and the spans let go;
  // refills start small again.
  void DrainAll() {
    for (uint32_t c = 0; c < Allocator::kPoolCount; ++c) {
      Drain(c, ~uint32_t{0});
      if (m_Spans[c] >= 0) m_Pools[c]->LetGo(m_Spans[c]);
      m_Spans[c] = -1;
    }
    if (m_pHeap) {
      for (uint32_t c = 0; c < kHeapClasses; ++c) DrainHeap(c, ~uint32_t{0});
      DropRegion();
    }
    for (uint8_t& batch : m_HeapBatch) batch = 0;
    for (uint16_t& limit : m_HeapLimits) limit = 0;
    for (bool& missed : mb_HeapMissed) missed = false;
    m_HeapBudget = kHeapBudget;
    mb_BudgetMissed = false;
  }

  // A batch from the cache's span under the lock, when the class's list is
  // empty: the first is handed out, the rest kept. Null when the pool has
  // none.
  [[gnu::noinline, gnu::no_sanitize_address]] void* Refill(Allocator* owner, uint32_t c) {
    uint32_t taken = 0;
    owner->Lock();
    void* block = m_Pools[c]->TakeRun(&m_Spans[c], kBatch, &taken);
    if (block) {
      m_Heads[c] = *static_cast<void**>(block);
      m_Counts[c].store(taken - 1, std::memory_order_relaxed);
    }
    owner->Unlock();
    return block;
  }

  // The owner's lock for a request to the main heap, which counts towards
  // the age of the blocks set aside.
  static void LockForHeapRequest(Allocator* owner) {
    owner->Lock();
    if (owner->m_SetAsideCount > 0) owner->AgeSetAside();
  }

  // A main-heap miss of class c: the asked block, plus blocks that fit any
  // request of the class kept in the cache. The batch stays within the
  // class's limit and the thread's budget. The classes cut from the region
  // take the lock only for a new region; the others take their batch from
  // the heap under one lock. Null when the heap has no room for the asked
  // block.
  [[gnu::noinline]] void* RefillHeap(Allocator* owner, uint32_t c, size_t size, size_t alignment) {
    const size_t fill = HeapClassFill(c) > size ? HeapClassFill(c) : size;
    mb_HeapMissed[c] = true;
    mb_BudgetMissed = true;
    uint32_t extra = NextHeapBatch(c) - 1;
    const uint64_t cached = m_HeapBytes.load(std::memory_order_relaxed);
    const uint64_t room = cached < kHeapBatchRoom ? (kHeapBatchRoom - cached) / (fill + sizeof(size_t)) : 0;
    if (extra > room) extra = static_cast<uint32_t>(room);
    const uint32_t limit = HeapLimit(c);
    if (m_HeapCounts[c] + extra > limit) extra = m_HeapCounts[c] < limit ? limit - m_HeapCounts[c] : 0;
    if (HeapClassFloor(c) < kRegionLargest) {
      const size_t chunk = DlHeap::ChunkForRequest(size);
      void* block = Cut(chunk, true);
      if (!block) {
        LockForHeapRequest(owner);
        const bool made = NewRegion();
        owner->Unlock();
        if (made) block = Cut(chunk, true);
      }
      if (block) {
        // A narrow class's blocks may land in the class above.
        const size_t fillChunk = DlHeap::ChunkForRequest(fill);
        const uint32_t k = HeapClassOf(DlHeap::UsableOfChunk(fillChunk));
        for (uint32_t i = 0; i < extra && m_HeapCounts[k] < HeapLimit(k); ++i) {
          void* more = Cut(fillChunk, false);
          if (!more) break;
          PushHeap(k, more, fillChunk);
        }
        return block;
      }
      // No room for a region: the heap's own blocks may still serve.
    }
    LockForHeapRequest(owner);
    void* block = alignment > 8 ? m_pHeap->AllocAligned(size, alignment) : m_pHeap->Alloc(size);
    for (uint32_t i = 0; block && i < extra; ++i) {
      void* more = m_pHeap->Alloc(fill);
      if (!more) break;
      const size_t chunk = DlHeap::GetHeldChunkSize(more);
      // A narrow class's blocks may land in the class above.
      const uint32_t k = HeapClassOf(DlHeap::UsableOfChunk(chunk));
      if (m_HeapCounts[k] >= HeapLimit(k)) {
        m_pHeap->Free(more);
        break;
      }
      PushHeap(k, more, chunk);
    }
    owner->Unlock();
    return block;
  }

  // A freed small block into the cache; over the class's limit, half of
  // the class back under the lock.
  void PushSmall(Allocator* owner, uint32_t c, void* block);

  [[gnu::noinline]] void DrainLocked(Allocator* owner, uint32_t c, uint32_t count) {
    owner->Lock();
    Drain(c, count);
    owner->Unlock();
  }

  // Over the budget, half of every class goes back; over its class's limit,
  // half of the class.
  [[gnu::noinline]] void TrimHeapLocked(Allocator* owner, uint32_t c) {
    if (GrowHeapLimit(c)) return;
    owner->Lock();
    if (m_HeapBytes.load(std::memory_order_relaxed) > m_HeapBudget)
      DrainHeapHalves();
    else
      DrainHeap(c, m_HeapCounts[c] / 2);
    owner->Unlock();
    m_HeapBatch[c] = kHeapBatchSettled;
    mb_HeapMissed[c] = false;
    mb_BudgetMissed = false;
  }

  // On the owning thread: empties the cache when the owner was trimmed
  // since the cache last looked.
  static uint32_t TrimsOf(const Allocator* owner) { return owner->m_Trims.load(std::memory_order_acquire); }

  void CatchUpWithTrims(Allocator* owner) {
    const uint32_t trims = TrimsOf(owner);
    if (trims == m_TrimsSeen) return;
    m_TrimsSeen = trims;
    owner->Lock();
    DrainAll();
    owner->Unlock();
  }
};

namespace {

constexpr auto kStartingHeapLimits = [] {
  std::array<uint8_t, ThreadCache::kHeapClasses> limits{};
  for (uint32_t c = 0; c < ThreadCache::kHeapClasses; ++c)
    limits[c] = static_cast<uint8_t>(ThreadCache::StartingHeapLimit(c));
  return limits;
}();
static_assert(ThreadCache::kLimit <= UINT8_MAX);

}  // namespace

inline uint32_t ThreadCache::HeapClassLimit(uint32_t c) { return kStartingHeapLimits[c]; }

namespace {

std::atomic<uint64_t> g_NextAllocatorId{1};

// Every live cache, for statistics and for the deletion of an allocator.
// Held only for short walks; it may be taken while holding an allocator's
// memory lock, never the other way round.
std::atomic<bool> g_RegistryBusy{false};
ThreadCache* g_pRegistry = nullptr;

void LockRegistry() {
  while (g_RegistryBusy.exchange(true, std::memory_order_acquire)) {
    while (g_RegistryBusy.load(std::memory_order_relaxed)) win32::SwitchToThread();
  }
}

void UnlockRegistry() { g_RegistryBusy.store(false, std::memory_order_release); }

void Unregister(ThreadCache* cache) {
  if (cache->m_pPrev) cache->m_pPrev->m_pNext = cache->m_pNext;
  if (cache->m_pNext) cache->m_pNext->m_pPrev = cache->m_pPrev;
  if (g_pRegistry == cache) g_pRegistry = cache->m_pNext;
  cache->~ThreadCache();
  std::free(cache);
}

// The calling thread's caches, one per allocator it used; flushed and
// freed when the thread ends. Blocks freed after that (by destructors that
// run later at exit) go straight to their owners. The list is plain data,
// so that reading it takes no check of a thread-local's construction; the
// end of the thread is caught by a second thread-local, made with the
// thread's first cache.
struct ThreadCaches {
  ThreadCache* m_pFirst = nullptr;
  bool mb_Gone = false;
};

thread_local ThreadCaches t_Caches;

struct ThreadCachesEnd {
  bool mb_Armed = false;

  ~ThreadCachesEnd() {
    ThreadCaches& caches = t_Caches;
    caches.mb_Gone = true;
    while (ThreadCache* cache = caches.m_pFirst) {
      caches.m_pFirst = cache->m_pThreadNext;
      // The owner cannot be deleted while the cache is marked draining, so
      // its memory lock is taken without holding the registry.
      LockRegistry();
      Allocator* owner = cache->m_pOwner;
      cache->mb_Draining = owner != nullptr;
      UnlockRegistry();
      if (owner) {
        owner->Lock();
        cache->DrainAll();
        owner->Unlock();
      }
      LockRegistry();
      Unregister(cache);
      UnlockRegistry();
    }
  }
};

thread_local ThreadCachesEnd t_CachesEnd;

}  // namespace

uint64_t NextAllocatorId() { return g_NextAllocatorId.fetch_add(1, std::memory_order_relaxed); }

uint32_t CachedBlockCount(const SizeClassPool* pool) {
  uint32_t count = 0;
  LockRegistry();
  for (ThreadCache* cache = g_pRegistry; cache; cache = cache->m_pNext) {
    if (!cache->m_pOwner) continue;
    for (uint32_t c = 0; c < Allocator::kPoolCount; ++c)
      if (cache->m_Pools[c] == pool) count += cache->m_Counts[c].load(std::memory_order_relaxed);
  }
  UnlockRegistry();
  return count;
}

namespace {

// One count of the live caches of the heap, summed.
uint64_t SumOfCaches(const Heap* heap, std::atomic<uint64_t> ThreadCache::*count) {
  uint64_t bytes = 0;
  LockRegistry();
  for (ThreadCache* cache = g_pRegistry; cache; cache = cache->m_pNext)
    if (cache->m_pOwner && cache->m_pHeap == heap) bytes += (cache->*count).load(std::memory_order_relaxed);
  UnlockRegistry();
  return bytes;
}

}  // namespace

uint64_t CachedHeapBytes(const Heap* heap) { return SumOfCaches(heap, &ThreadCache::m_HeapBytes); }

uint64_t RegionHeapBytes(const Heap* heap) { return SumOfCaches(heap, &ThreadCache::m_RegionBytes); }

// The allocator's caches lose their blocks with its pools and heap; a cache
// being handed back by its ending thread is waited for.
void ForgetThreadCaches(Allocator* owner) {
  for (;;) {
    bool draining = false;
    LockRegistry();
    for (ThreadCache* cache = g_pRegistry; cache; cache = cache->m_pNext) {
      if (cache->m_pOwner != owner) continue;
      if (cache->mb_Draining) {
        draining = true;
        continue;
      }
      cache->m_pOwner = nullptr;
      for (uint32_t c = 0; c < Allocator::kPoolCount; ++c) {
        cache->m_Heads[c] = nullptr;
        cache->m_Counts[c].store(0, std::memory_order_relaxed);
        cache->m_Spans[c] = -1;
      }
      for (uint32_t c = 0; c < ThreadCache::kHeapClasses; ++c) {
        cache->m_HeapHeads[c] = nullptr;
        cache->m_HeapCounts[c] = 0;
      }
      cache->m_HeapBytes.store(0, std::memory_order_relaxed);
      cache->m_pRegionFront = cache->m_pRegion = nullptr;
      cache->m_RegionChunk = 0;
      cache->m_RegionBytes.store(0, std::memory_order_relaxed);
    }
    UnlockRegistry();
    if (!draining) return;
    win32::SwitchToThread();
  }
}

namespace {

// The calling thread's cache for the allocator, made on first use; null
// when none can be made.
ThreadCache* CacheFor(Allocator* owner, uint64_t id, SizeClassPool* const* pools, DlHeap* heap) {
  ThreadCaches& caches = t_Caches;
  ThreadCache* first = caches.m_pFirst;
  if (first && first->m_OwnerId == id) return first;
  if (caches.mb_Gone) return nullptr;
  for (ThreadCache *cache = first, *previous = nullptr; cache; previous = cache, cache = cache->m_pThreadNext) {
    if (cache->m_OwnerId != id) continue;
    // To the front: a thread mostly uses one allocator.
    previous->m_pThreadNext = cache->m_pThreadNext;
    cache->m_pThreadNext = first;
    caches.m_pFirst = cache;
    return cache;
  }
  void* memory = std::malloc(sizeof(ThreadCache));
  if (!memory) return nullptr;
  t_CachesEnd.mb_Armed = true;
  auto* cache = new (memory) ThreadCache();
  cache->m_pOwner = owner;
  cache->m_OwnerId = id;
  cache->m_TrimsSeen = ThreadCache::TrimsOf(owner);
  for (uint32_t c = 0; c < Allocator::kPoolCount; ++c) cache->m_Pools[c] = pools[c];
  cache->m_pHeap = heap;
  LockRegistry();
  // Caches of deleted allocators go now.
  for (ThreadCache** link = &caches.m_pFirst; *link;) {
    ThreadCache* old = *link;
    if (old->m_pOwner) {
      link = &old->m_pThreadNext;
      continue;
    }
    *link = old->m_pThreadNext;
    Unregister(old);
  }
  cache->m_pNext = g_pRegistry;
  if (g_pRegistry) g_pRegistry->m_pPrev = cache;
  g_pRegistry = cache;
  UnlockRegistry();
  cache->m_pThreadNext = caches.m_pFirst;
  caches.m_pFirst = cache;
  return cache;
}

}  // namespace

[[gnu::noinline]] ThreadCache* Allocator::ThisThreadsCacheSlow() {
  ThreadCache* cache = CacheFor(this, m_Id, m_Pools, m_pCachedHeap);
  if (cache) cache->CatchUpWithTrims(this);
  return cache;
}

// Most calls find their cache first in the thread's list, with no trim to
// catch up with; null otherwise.
inline ThreadCache* Allocator::CurrentCache() const {
  ThreadCache* first = t_Caches.m_pFirst;
  if (first && first->m_OwnerId == m_Id && first->m_TrimsSeen == ThreadCache::TrimsOf(this)) [[likely]]
    return first;
  return nullptr;
}

inline ThreadCache* Allocator::ThisThreadsCache() {
  if (ThreadCache* cache = CurrentCache()) [[likely]]
    return cache;
  return ThisThreadsCacheSlow();
}

void* Allocator::AllocCached(size_t size) {
  const uint32_t c = static_cast<uint32_t>((size - 1) / 8);
  SizeClassPool* pool = m_Pools[c];
  if (!pool) return nullptr;
  ThreadCache* cache = ThisThreadsCache();
  if (!cache) return nullptr;
  void* block = cache->Pop(c);
  if (!block) [[unlikely]] {
    block = cache->Refill(this, c);
    if (!block) return nullptr;
  }
  PoisonRange(block, pool->GetBlockSize());
  UnpoisonRange(block, size);
  return block;
}

// The fast paths of small blocks make no call but their last, so that they
// save no registers: everything but a block into or out of the thread's
// current cache goes to the slow paths.
void* Allocator::AllocSmall(size_t size) {
  const uint32_t c = static_cast<uint32_t>((size - 1) / 8);
  if (ThreadCache* cache = CurrentCache()) [[likely]] {
    if (void* block = cache->Pop(c)) [[likely]] {
      PoisonRange(block, m_Pools[c]->GetBlockSize());
      UnpoisonRange(block, size);
      return block;
    }
  }
  return AllocSmallSlow(size);
}

[[gnu::noinline]] void* Allocator::AllocSmallSlow(size_t size) {
  if (void* block = AllocCached(size)) return block;
  return AllocLocked(size);
}

inline void ThreadCache::PushSmall(Allocator* owner, uint32_t c, void* block) {
  Push(c, block);
  if (m_Counts[c].load(std::memory_order_relaxed) > kLimit) [[unlikely]]
    DrainLocked(owner, c, kLimit / 2);
}

void Allocator::FreeSmall(void* block, uint32_t c) {
  if (ThreadCache* cache = CurrentCache()) [[likely]]
    return cache->PushSmall(this, c, block);
  FreeSmallSlow(block, c);
}

// Reached when the thread's current cache is not this allocator's or is behind a trim.
[[gnu::noinline]] void Allocator::FreeSmallSlow(void* block, uint32_t c) {
  if (ThreadCache* cache = ThisThreadsCacheSlow()) return cache->PushSmall(this, c, block);
  Lock();
  m_Pools[c]->Free(block);
  Unlock();
}

void* Allocator::AllocCachedHeap(size_t size, size_t alignment) {
  ThreadCache* cache = ThisThreadsCache();
  if (!cache) return nullptr;
  // The size's own class may hold a block large enough; every block of the
  // two classes above is (at most a quarter too large).
  const uint32_t c = HeapClassOf(size);
  for (uint32_t k = c; k < c + 3 && k < ThreadCache::kHeapClasses; ++k)
    if (void* block = cache->PopHeap(k, size)) return block;
  return cache->RefillHeap(this, c, size, alignment);
}

bool Allocator::FreeCachedHeap(void* block) {
  if (!m_pCachedHeap) return false;
  const size_t chunk = DlHeap::GetHeldChunkSize(block);
  if (chunk >= m_SetAsideThreshold) return SetAside(block, chunk);
  const size_t usable = DlHeap::UsableOfChunk(chunk);
  if (usable <= kLargestPooled || usable >= kLargestHeapCached) return false;
  ThreadCache* cache = ThisThreadsCache();
  if (!cache) return false;
  const uint32_t c = HeapClassOf(usable);
  cache->PushHeap(c, block, chunk);
  if (cache->m_HeapBytes.load(std::memory_order_relaxed) > cache->m_HeapBudget ||
      cache->m_HeapCounts[c] > cache->HeapLimit(c)) [[unlikely]]
    cache->TrimHeapLocked(this, c);
  return true;
}

void Allocator::FlushThreadCache() {
  for (ThreadCache* cache = t_Caches.m_pFirst; cache; cache = cache->m_pThreadNext) {
    if (cache->m_OwnerId != m_Id) continue;
    Lock();
    cache->DrainAll();
    Unlock();
  }
}

void Allocator::Trim() {
  m_Trims.fetch_add(1, std::memory_order_acq_rel);
  for (ThreadCache* cache = t_Caches.m_pFirst; cache; cache = cache->m_pThreadNext)
    if (cache->m_OwnerId == m_Id) cache->CatchUpWithTrims(this);
  ReleaseSetAside();
}

}  // namespace mem
