#include "kernel/mem/allocator.h"

#include <cstring>

#include "kernel/mem/crtheap.h"
#include "kernel/mem/heap.h"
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

size_t Allocator::PoolBytes(uint32_t blockSize) { return blockSize == 24 || blockSize == 32 ? 1048576 : 524288; }

Allocator::Allocator(uint32_t heapKind) : m_HeapKind(heapKind), m_Id(NextAllocatorId()) {
  m_pMainHeap = CreateHeap(heapKind, m_ArenaSize);
  win32::InitializeCriticalSectionAndSpinCount(&m_MemoryLock, kLockSpinCount);
  win32::InitializeCriticalSectionAndSpinCount(&m_TempLock, kLockSpinCount);
  if (void* buffer = crt::Malloc(m_TempStackSize)) m_TempStack.Init(buffer, m_TempStackSize);
  for (uint32_t i = 0; i < kPoolCount; ++i) {
    const uint32_t blockSize = 8 * (i + 1);
    const size_t bytes = PoolBytes(blockSize);
    void* buffer = crt::Malloc(bytes);
    m_Pools[i] = SizeClassPool::Create(buffer, bytes, blockSize, kPoolAlignment);
    if (!m_Pools[i]) crt::Free(buffer);
  }
}

Allocator::~Allocator() {
  ForgetThreadCaches(this);
  DestroyHeap(m_pMainHeap);
  m_pMainHeap = nullptr;
  for (SizeClassPool*& pool : m_Pools) {
    if (!pool) continue;
    void* buffer = pool;
    const size_t bytes = PoolBytes(pool->GetBlockSize());
    pool->~SizeClassPool();
    pool = nullptr;
    UnpoisonRange(buffer, bytes);
    crt::Free(buffer);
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

void Allocator::Lock() { win32::EnterCriticalSection(&m_MemoryLock); }

void Allocator::Unlock() { win32::LeaveCriticalSection(&m_MemoryLock); }

Heap* Allocator::FindOwner(const void* block) {
  for (SizeClassPool* pool : m_Pools)
    if (pool && pool->Owns(block)) return pool;
  return m_pMainHeap;
}

size_t Allocator::GetAlignedBlockSize(const void* block) {
  if (!block) return 0;
  ScopedLock lock(&m_MemoryLock);
  Heap* owner = FindOwner(block);
  return owner ? owner->GetAlignedSize(block) : 0;
}

void* Allocator::Alloc(size_t size, const char*, uint32_t, uintptr_t) {
  if (size == 0) return nullptr;
  if (size <= kLargestPooled)
    if (void* block = AllocCached(size)) return block;
  ScopedLock lock(&m_MemoryLock);
  if (size <= kLargestPooled)
    if (SizeClassPool* pool = PoolFor(size))
      if (void* block = pool->Alloc(size)) return block;
  return m_pMainHeap ? m_pMainHeap->Alloc(size) : nullptr;
}

void* Allocator::AllocAligned(size_t size, size_t alignment, const char*, uint32_t, uintptr_t) {
  if (size == 0) return nullptr;
  if (size <= kLargestPooled && alignment <= kPoolAlignment)
    if (void* block = AllocCached(size)) return block;
  ScopedLock lock(&m_MemoryLock);
  if (size <= kLargestPooled && alignment <= kPoolAlignment)
    if (SizeClassPool* pool = PoolFor(size))
      if (void* block = pool->AllocAligned(size, alignment)) return block;
  return m_pMainHeap ? m_pMainHeap->AllocAligned(size, alignment) : nullptr;
}

void Allocator::Free(void* block) {
  if (!block || FreeCached(block)) return;
  ScopedLock lock(&m_MemoryLock);
  if (Heap* owner = FindOwner(block)) owner->Free(block);
}

void Allocator::FreeAligned(void* block) {
  if (!block || FreeCached(block)) return;
  ScopedLock lock(&m_MemoryLock);
  if (Heap* owner = FindOwner(block)) owner->FreeAligned(block);
}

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
