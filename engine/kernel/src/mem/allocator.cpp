/*
 * Routes requests by size: small ones go to fixed-size pools carved from one buffer, the rest to a
 * main heap chosen by kind, with cached paths tried before m_MemoryLock is taken. A free maps the
 * address to a pool index and puts whatever lies outside the pools down to the main heap. Large
 * blocks can wait in a short set-aside list, kept in age order, and be handed out again before the
 * heap is asked. Temporary requests use a stack under its own lock and overflow into the ordinary
 * path.
 */
#include "kernel/mem/allocator.h"

#include <cstring>

#include "kernel/mem/crtheap.h"
#include "kernel/mem/heap.h"
#include "kernel/mem/heapkinds.h"
#include "kernel/mem/sanitizer.h"
#include "threadcache.h"
#include "win32/system.h"

namespace mem {
namespace {

// Process-wide state flag (nothing in the engine reads it).
uint8_t g_StateFlag = 1;

// The locks are held for a few hundred instructions at most: a contended
// caller spins this many rounds before it sleeps, as a sleep and wake-up
// costs far more than the wait.
constexpr uint32_t kLockSpinCount = 4000;

class ScopedLock {
 public:
  explicit ScopedLock(win32::CRITICAL_SECTION* cs) : m_pCs(cs) { win32::EnterCriticalSection(m_pCs); }
  ~ScopedLock() { win32::LeaveCriticalSection(m_pCs); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  win32::CRITICAL_SECTION* m_pCs;
};

}  // namespace

// The 24- and 32-byte pools get 1 MiB, the others 512 KiB. The constructor maps pools by whole
// segments, so each size must be a multiple of the segment size.
size_t Allocator::PoolBytes(uint32_t blockSize) { return blockSize == 24 || blockSize == 32 ? 1048576 : 524288; }

Allocator::Allocator(uint32_t heapKind) : m_HeapKind(heapKind), m_Id(NextAllocatorId()) {
  m_pMainHeap = CreateHeap(heapKind, m_ArenaSize);
  win32::InitializeCriticalSectionAndSpinCount(&m_MemoryLock, kLockSpinCount);
  win32::InitializeCriticalSectionAndSpinCount(&m_TempLock, kLockSpinCount);
  // Without this buffer AllocTemp falls back to Alloc, though IsValid then reports false.
  if (void* buffer = crt::Malloc(m_TempStackSize)) m_TempStack.Init(buffer, m_TempStackSize);
  // One buffer for every pool, so that a free finds its pool by its
  // offset instead of testing each pool's range.
  size_t total = 0;
  for (uint32_t i = 0; i < kPoolCount; ++i) total += PoolBytes(8 * (i + 1));
  // kPoolCount is one past the last pool index and marks a segment that no pool owns. Entries are
  // single bytes, so memset can fill them.
  std::memset(m_SegmentPools, kPoolCount, sizeof m_SegmentPools);
  // The shift binds before the comparison: the buffer is made only if its segments fit the table.
  // Without it no pool is created.
  if (total >> kPoolSegmentShift <= kPoolSegments) mp_PoolBuffer = static_cast<uint8_t*>(crt::Malloc(total));
  if (mp_PoolBuffer) m_PoolBufferBytes = total;
  size_t at = 0;
  for (uint32_t i = 0; i < kPoolCount && mp_PoolBuffer; ++i) {
    const uint32_t blockSize = 8 * (i + 1);
    const size_t bytes = PoolBytes(blockSize);
    m_Pools[i] = SizeClassPool::Create(mp_PoolBuffer + at, bytes, blockSize, kPoolAlignment);
    if (m_Pools[i]) {
      for (size_t s = at >> kPoolSegmentShift; s < (at + bytes) >> kPoolSegmentShift; ++s)
        m_SegmentPools[s] = static_cast<uint8_t>(i);
      m_PoolTests[i] = m_Pools[i]->GetBlockTest();
    }
    at += bytes;
  }
  // Only the dlmalloc heap's blocks are kept by the front: the other kinds
  // exist to catch memory faults, which reuse would hide.
  m_pCachedHeap = dynamic_cast<DlHeap*>(m_pMainHeap);
  if (m_pCachedHeap) m_SetAsideThreshold = m_pCachedHeap->GetDirectThreshold();
}

// Thread caches and set-aside blocks are let go while the heap still exists, since ReleaseSetAside
// frees into it. That call also takes m_MemoryLock, so the locks are deleted last.
Allocator::~Allocator() {
  ForgetThreadCaches(this);
  ReleaseSetAside();
  DestroyHeap(m_pMainHeap);
  m_pMainHeap = nullptr;
  for (SizeClassPool*& pool : m_Pools) {
    if (!pool) continue;
    pool->~SizeClassPool();
    pool = nullptr;
  }
  if (mp_PoolBuffer) {
    UnpoisonRange(mp_PoolBuffer, m_PoolBufferBytes);
    crt::Free(mp_PoolBuffer);
    mp_PoolBuffer = nullptr;
  }
  if (uint8_t* buffer = m_TempStack.GetBuffer()) {
    UnpoisonRange(buffer, m_TempStackSize);
    crt::Free(buffer);
  }
  m_TempStack = TempStack();
  win32::DeleteCriticalSection(&m_MemoryLock);
  win32::DeleteCriticalSection(&m_TempLock);
}

bool Allocator::IsValid() const {
  for (SizeClassPool* pool : m_Pools)
    if (!pool) return false;
  return m_pMainHeap && m_TempStack.GetBuffer();
}

bool Allocator::IsPool(const Heap* heap) const {
  for (SizeClassPool* pool : m_Pools)
    if (pool && pool == heap) return true;
  return false;
}

void Allocator::LockTemp() { win32::EnterCriticalSection(&m_TempLock); }

void Allocator::UnlockTemp() { win32::LeaveCriticalSection(&m_TempLock); }

// Critical sections are recursive, so a thread that holds this lock can still call the methods
// that take it again.
void Allocator::Lock() { win32::EnterCriticalSection(&m_MemoryLock); }

void Allocator::Unlock() { win32::LeaveCriticalSection(&m_MemoryLock); }

// Whatever lies in no pool is put down to the main heap without a check, so callers must pass only
// blocks that this allocator gave out. The result is null only when there is no main heap.
Heap* Allocator::FindOwner(const void* block) {
  if (SizeClassPool* pool = FindPool(block)) return pool;
  return m_pMainHeap;
}

size_t Allocator::GetAlignedBlockSize(const void* block) {
  if (!block) return 0;
  ScopedLock lock(&m_MemoryLock);
  Heap* owner = FindOwner(block);
  return owner ? owner->GetAlignedSize(block) : 0;
}

void* Allocator::Alloc(size_t size, const char*, uint32_t, uintptr_t) {
  // One compare covers 1 to kLargestPooled: a size of 0 wraps to the largest size_t and falls
  // through to the next line.
  if (size - 1 < kLargestPooled) return AllocSmall(size);
  if (size == 0) return nullptr;
  if (m_pCachedHeap && size < kLargestHeapCached)
    if (void* block = AllocCachedHeap(size, 8)) return block;
  return AllocLocked(size);
}

// Tries the pool, then the set-aside list, then the main heap. A pool that cannot serve is no
// failure: the small request moves on to the main heap.
void* Allocator::AllocLocked(size_t size) {
  ScopedLock lock(&m_MemoryLock);
  if (size <= kLargestPooled)
    if (SizeClassPool* pool = PoolFor(size))
      if (void* block = pool->Alloc(size)) return block;
  // AgeSetAside reads slot 0, so it may run only when the list is not empty.
  if (m_SetAsideCount > 0) {
    if (size >= kLargestHeapCached)
      if (void* block = TakeSetAside(size)) return block;
    AgeSetAside();
  }
  return m_pMainHeap ? m_pMainHeap->Alloc(size) : nullptr;
}

void* Allocator::AllocAligned(size_t size, size_t alignment, const char*, uint32_t, uintptr_t) {
  if (size == 0) return nullptr;
  // The cached paths cover limited alignments only. A stricter request goes to the main heap's
  // AllocAligned, even when it is small.
  if (size <= kLargestPooled && alignment <= kPoolAlignment) {
    if (void* block = AllocCached(size)) return block;
  } else if (m_pCachedHeap && size > kLargestPooled && size < kLargestHeapCached &&
             alignment <= kHeapCacheAlignment) {
    if (void* block = AllocCachedHeap(size, alignment)) return block;
  }
  ScopedLock lock(&m_MemoryLock);
  if (size <= kLargestPooled && alignment <= kPoolAlignment)
    if (SizeClassPool* pool = PoolFor(size))
      if (void* block = pool->AllocAligned(size, alignment)) return block;
  if (m_SetAsideCount > 0) {
    if (size >= kLargestHeapCached && alignment <= kHeapCacheAlignment)
      if (void* block = TakeSetAside(size)) return block;
    AgeSetAside();
  }
  return m_pMainHeap ? m_pMainHeap->AllocAligned(size, alignment) : nullptr;
}

// Returns false when the block alone exceeds the byte budget; it is then not taken over. That test
// also ends the loop below: once the list is empty, the chunk fits.
bool Allocator::SetAside(void* block, size_t chunk) {
  if (chunk > kSetAsideBytes) return false;
  ScopedLock lock(&m_MemoryLock);
  // The oldest make room.
  while (m_SetAsideCount == kSetAsideSlots || m_SetAsideBytes + chunk > kSetAsideBytes) ReleaseOldestSetAside();
  const size_t usable = m_pCachedHeap->GetSize(block);
  m_SetAside[m_SetAsideCount++] = SetAsideBlock{block, chunk, usable, m_HeapAllocs};
  m_SetAsideBytes += chunk;
  m_pCachedHeap->NoteSetAside(chunk, 0);
  PoisonRange(block, usable);
  return true;
}

void Allocator::ReleaseOldestSetAside() {
  // Copied out first, because the shift overwrites slot 0. Shifting keeps the list in age order,
  // which AgeSetAside depends on.
  const SetAsideBlock oldest = m_SetAside[0];
  for (uint32_t i = 1; i < m_SetAsideCount; ++i) m_SetAside[i - 1] = m_SetAside[i];
  --m_SetAsideCount;
  m_SetAsideBytes -= oldest.m_Chunk;
  m_pCachedHeap->NoteSetAside(0, oldest.m_Chunk);
  UnpoisonRange(oldest.mp_Block, oldest.m_Usable);
  m_pCachedHeap->Free(oldest.mp_Block);
}

void Allocator::AgeSetAside() {
  ++m_HeapAllocs;
  // Only the oldest block is tested, so at most one is released per call. m_Since holds the value
  // that m_HeapAllocs had when the block was set aside.
  if (m_HeapAllocs - m_SetAside[0].m_Since > kSetAsideAge) ReleaseOldestSetAside();
}

void* Allocator::TakeSetAside(size_t size) {
  int32_t best = -1;
  for (uint32_t i = 0; i < m_SetAsideCount; ++i) {
    const size_t usable = m_SetAside[i].m_Usable;
    // A block may waste at most a quarter of itself: one of 1000 usable bytes serves requests from
    // 750 to 1000, but not 749, as 251 is more than 250.
    if (usable < size || usable - size > usable / 4) continue;
    if (best < 0 || usable < m_SetAside[best].m_Usable) best = static_cast<int32_t>(i);
  }
  if (best < 0) return nullptr;
  const SetAsideBlock taken = m_SetAside[best];
  for (uint32_t i = static_cast<uint32_t>(best) + 1; i < m_SetAsideCount; ++i) m_SetAside[i - 1] = m_SetAside[i];
  --m_SetAsideCount;
  m_SetAsideBytes -= taken.m_Chunk;
  m_pCachedHeap->NoteSetAside(0, taken.m_Chunk);
  UnpoisonRange(taken.mp_Block, taken.m_Usable);
  return taken.mp_Block;
}

void Allocator::ReleaseSetAside() {
  ScopedLock lock(&m_MemoryLock);
  while (m_SetAsideCount > 0) ReleaseOldestSetAside();
}

uint32_t Allocator::GetSetAsideCount() {
  ScopedLock lock(&m_MemoryLock);
  return m_SetAsideCount;
}

uint64_t Allocator::GetSetAsideBytes() {
  ScopedLock lock(&m_MemoryLock);
  return m_SetAsideBytes;
}

void Allocator::Free(void* block) {
  const uint32_t c = PoolIndexOf(block);
  if (c < kPoolCount) return FreeSmall(block, c);
  FreeOutsidePools(block, false);
}

void Allocator::FreeAligned(void* block) {
  const uint32_t c = PoolIndexOf(block);
  if (c < kPoolCount) return FreeSmall(block, c);
  FreeOutsidePools(block, true);
}

[[gnu::noinline]] void Allocator::FreeOutsidePools(void* block, bool aligned) {
  // The cached path is tried before the lock; it returns true when it has taken the block.
  if (!block || FreeCachedHeap(block)) return;
  ScopedLock lock(&m_MemoryLock);
  Heap* owner = FindOwner(block);
  if (!owner) return;
  if (aligned)
    owner->FreeAligned(block);
  else
    owner->Free(block);
}

// A failed move returns null and leaves the old block valid. The lock is held across the nested
// Alloc, which may enter it again on the same thread.
void* Allocator::Realloc(void* block, size_t size, const char* file, uint32_t line, uintptr_t spare) {
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  if (!block) return Alloc(size, file, line, spare);
  ScopedLock lock(&m_MemoryLock);
  Heap* owner = FindOwner(block);
  if (!owner) return nullptr;
  void* result = owner->Realloc(block, size);
  if (result || !IsPool(owner)) return result;
  // The pool's blocks are too small now: move to a new block.
  auto* pool = static_cast<SizeClassPool*>(owner);
  result = Alloc(size, file, line, spare);
  if (result) {
    // The block is unpoisoned to its full size because the copy may read all of it, which can be
    // more than was asked for. Growing a 24-byte block to 100 copies 24 bytes.
    UnpoisonRange(block, pool->GetBlockSize());
    std::memcpy(result, block, pool->GetBlockSize() < size ? pool->GetBlockSize() : size);
    pool->Free(block);
  }
  return result;
}

void* Allocator::ReallocAligned(void* block, size_t size, size_t alignment, const char* file, uint32_t line,
                                uintptr_t spare) {
  if (size == 0) {
    FreeAligned(block);
    return nullptr;
  }
  if (!block) return AllocAligned(size, alignment, file, line, spare);
  ScopedLock lock(&m_MemoryLock);
  Heap* owner = FindOwner(block);
  if (!owner) return nullptr;
  void* result = owner->ReallocAligned(block, size, alignment);
  // A null from the main heap is final; only a pool's refusal leads to a move.
  if (result || !IsPool(owner)) return result;
  auto* pool = static_cast<SizeClassPool*>(owner);
  result = AllocAligned(size, alignment, file, line, spare);
  if (result) {
    UnpoisonRange(block, pool->GetBlockSize());
    std::memcpy(result, block, pool->GetBlockSize() < size ? pool->GetBlockSize() : size);
    pool->Free(block);
  }
  return result;
}

void* Allocator::AllocTemp(size_t size, const char* file, uint32_t line, uintptr_t spare) {
  if (size == 0) return nullptr;
  LockTemp();
  void* block = m_TempStack.GetBuffer() ? m_TempStack.Alloc(size) : nullptr;
  UnlockTemp();
  // The memory lock is taken only after the temp lock is released.
  return block ? block : Alloc(size, file, line, spare);
}

void Allocator::FreeTemp(void* block) {
  if (!block) return;
  LockTemp();
  const bool released = m_TempStack.Release(block);
  UnlockTemp();
  // A block that the stack does not release is treated as one from AllocTemp's fallback. The temp
  // lock is already free here, so the two locks do not nest.
  if (!released) Free(block);
}

bool Allocator::CheckHeap() {
  ScopedLock lock(&m_MemoryLock);
  return true;
}

void Allocator::ClearStateFlag() { g_StateFlag = 0; }

bool Allocator::GetStateFlag() const { return g_StateFlag != 0; }

uint64_t Allocator::GetUsedBytes() {
  ScopedLock lock(&m_MemoryLock);
  return (m_pMainHeap ? m_pMainHeap->GetUsedBytes() : 0) + m_TempStackSize;
}

uint64_t Allocator::GetPeakBytes() {
  ScopedLock lock(&m_MemoryLock);
  return m_pMainHeap ? m_pMainHeap->GetPeakBytes() : 0;
}

uint64_t Allocator::GetTotalBytes() {
  ScopedLock lock(&m_MemoryLock);
  if (m_HeapKind == HEAP_BINNED_ARENA) return m_ArenaSize;
  win32::MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx needs dwLength set beforehand. If the call fails, the zeroed struct gives
  // 0.
  status.dwLength = sizeof status;
  win32::GlobalMemoryStatusEx(&status);
  return status.ullTotalPhys;
}

uint64_t Allocator::GetAvailableBytes() {
  ScopedLock lock(&m_MemoryLock);
  win32::MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  win32::GlobalMemoryStatusEx(&status);
  return status.ullAvailPhys;
}

}  // namespace mem
