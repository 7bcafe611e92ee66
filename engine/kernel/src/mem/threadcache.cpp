// The allocator's front for small blocks: each thread keeps a few freed
// blocks of every size class and hands them out again without taking the
// memory lock. The pools refill and drain a cache a batch at a time under
// the lock; a cache is flushed back when its thread ends and at trims.
#include <atomic>
#include <cstdlib>
#include <new>

#include "kernel/mem/allocator.h"
#include "kernel/mem/sanitizer.h"
#include "threadcache.h"
#include "win32/thread.h"

namespace mem {

struct ThreadCache {
  // Blocks kept per size class, and how many move to or from the pool
  // under one lock.
  static constexpr uint32_t kLimit = 64;
  static constexpr uint32_t kBatch = 16;

  Allocator* m_pOwner = nullptr;  // null once the owner is deleted
  uint64_t m_OwnerId = 0;
  uint32_t m_TrimsSeen = 0;  // the owner's trim count at the last flush
  SizeClassPool* m_Pools[Allocator::kPoolCount] = {};
  void* m_Heads[Allocator::kPoolCount] = {};
  // Written by the owning thread only; read by statistics on any thread.
  std::atomic<uint32_t> m_Counts[Allocator::kPoolCount] = {};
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

  // Under the owner's memory lock: hands up to count blocks back.
  void Drain(uint32_t c, uint32_t count) {
    while (count-- > 0) {
      void* block = Pop(c);
      if (!block) return;
      m_Pools[c]->Free(block);
    }
  }

  // On the owning thread: empties the cache when the owner was trimmed
  // since the cache last looked.
  static uint32_t TrimsOf(const Allocator* owner) { return owner->m_Trims.load(std::memory_order_acquire); }

  void CatchUpWithTrims(Allocator* owner) {
    const uint32_t trims = TrimsOf(owner);
    if (trims == m_TrimsSeen) return;
    m_TrimsSeen = trims;
    owner->Lock();
    for (uint32_t c = 0; c < Allocator::kPoolCount; ++c) Drain(c, ~uint32_t{0});
    owner->Unlock();
  }
};

namespace {

std::atomic<uint64_t> g_NextAllocatorId{1};

// Every live cache, for statistics and for the deletion of an allocator.
// Held only for short walks; the memory lock may be taken inside it, never
// the other way round.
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
// run later at exit) go straight to their pools.
struct ThreadCaches {
  ThreadCache* m_pFirst = nullptr;
  bool mb_Gone = false;

  ~ThreadCaches() {
    mb_Gone = true;
    // The registry lock is taken before the memory lock, never after it.
    LockRegistry();
    while (ThreadCache* cache = m_pFirst) {
      m_pFirst = cache->m_pThreadNext;
      if (Allocator* owner = cache->m_pOwner) {
        owner->Lock();
        for (uint32_t c = 0; c < Allocator::kPoolCount; ++c) cache->Drain(c, ~uint32_t{0});
        owner->Unlock();
      }
      Unregister(cache);
    }
    UnlockRegistry();
  }
};

thread_local ThreadCaches t_Caches;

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

// The allocator's caches lose their blocks with its pools.
void ForgetThreadCaches(Allocator* owner) {
  LockRegistry();
  for (ThreadCache* cache = g_pRegistry; cache; cache = cache->m_pNext) {
    if (cache->m_pOwner != owner) continue;
    cache->m_pOwner = nullptr;
    for (uint32_t c = 0; c < Allocator::kPoolCount; ++c) {
      cache->m_Heads[c] = nullptr;
      cache->m_Counts[c].store(0, std::memory_order_relaxed);
    }
  }
  UnlockRegistry();
}

namespace {

// The calling thread's cache for the allocator, made on first use; null
// when none can be made.
ThreadCache* CacheFor(Allocator* owner, uint64_t id, SizeClassPool* const* pools) {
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
  auto* cache = new (memory) ThreadCache();
  cache->m_pOwner = owner;
  cache->m_OwnerId = id;
  cache->m_TrimsSeen = ThreadCache::TrimsOf(owner);
  for (uint32_t c = 0; c < Allocator::kPoolCount; ++c) cache->m_Pools[c] = pools[c];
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

SizeClassPool* Allocator::FindPool(const void* block) const {
  for (SizeClassPool* pool : m_Pools)
    if (pool && pool->Owns(block)) return pool;
  return nullptr;
}

void* Allocator::AllocCached(size_t size) {
  const uint32_t c = static_cast<uint32_t>((size - 1) / 8);
  SizeClassPool* pool = m_Pools[c];
  if (!pool) return nullptr;
  ThreadCache* cache = CacheFor(this, m_Id, m_Pools);
  if (!cache) return nullptr;
  cache->CatchUpWithTrims(this);
  void* block = cache->Pop(c);
  if (!block) {
    // A batch from the pool: the first is handed out, the rest kept.
    Lock();
    block = pool->Alloc(pool->GetBlockSize());
    for (uint32_t i = 1; block && i < ThreadCache::kBatch; ++i) {
      void* more = pool->Alloc(pool->GetBlockSize());
      if (!more) break;
      cache->Push(c, more);
    }
    Unlock();
    if (!block) return nullptr;
  }
  PoisonRange(block, pool->GetBlockSize());
  UnpoisonRange(block, size);
  return block;
}

bool Allocator::FreeCached(void* block) {
  SizeClassPool* pool = FindPool(block);
  if (!pool) return false;
  const uint32_t c = pool->GetBlockSize() / 8 - 1;
  ThreadCache* cache = CacheFor(this, m_Id, m_Pools);
  if (!cache) {
    Lock();
    pool->Free(block);
    Unlock();
    return true;
  }
  cache->CatchUpWithTrims(this);
  cache->Push(c, block);
  if (cache->m_Counts[c].load(std::memory_order_relaxed) > ThreadCache::kLimit) {
    Lock();
    cache->Drain(c, ThreadCache::kLimit / 2);
    Unlock();
  }
  return true;
}

void Allocator::FlushThreadCache() {
  for (ThreadCache* cache = t_Caches.m_pFirst; cache; cache = cache->m_pThreadNext) {
    if (cache->m_OwnerId != m_Id) continue;
    Lock();
    for (uint32_t c = 0; c < kPoolCount; ++c) cache->Drain(c, ~uint32_t{0});
    Unlock();
  }
}

void Allocator::Trim() {
  m_Trims.fetch_add(1, std::memory_order_acq_rel);
  for (ThreadCache* cache = t_Caches.m_pFirst; cache; cache = cache->m_pThreadNext)
    if (cache->m_OwnerId == m_Id) cache->CatchUpWithTrims(this);
}

}  // namespace mem
