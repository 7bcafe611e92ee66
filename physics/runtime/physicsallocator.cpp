/*
 * Puts a size header in front of blocks from the C library's aligned heap, and can wrap a host
 * allocator so that calls through the wrapper run one at a time. PhysicsAlloc, PhysicsRealloc and
 * PhysicsFree forward to g_libraryAllocator, which must be set before the first allocation. A
 * block has to go back to the allocator that produced it: PhysicsAlignedAllocator::Free, for one,
 * reads the header its own Allocate wrote.
 */
#include "runtime/physicsallocator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/motionglobals.h"

namespace motion {

namespace {

// Bookkeeping kept in the 16 bytes before every block of the aligned heap.
struct AlignedBlockHeader {
  uint64_t size;    // usable size asked for
  uint64_t offset;  // distance from the heap block to the user block
};
static_assert(sizeof(AlignedBlockHeader) == 16);

// Yields the smallest power of two that is at least 16 and at least the request: 0 gives 16, 24
// gives 32. The floor of 16 guarantees room for the header.
size_t NormaliseAlignment(size_t alignment) {
  size_t a = 16;
  while (a < alignment) a <<= 1;
  return a;
}

AlignedBlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<AlignedBlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                               sizeof(AlignedBlockHeader));
}

}  // namespace

void* PhysicsAlignedAllocator::Allocate(size_t size, size_t alignment) {
  const size_t a = NormaliseAlignment(alignment);
  if (size > SIZE_MAX / 2 - a) return nullptr;
  // The header room is one alignment unit, so the user block stays aligned.
  const size_t total = (a + size + a - 1) & ~(a - 1);
  // aligned_alloc takes a size that is a multiple of the alignment. For size 100 and alignment 32
  // the total is 160: the user block starts at raw + 32 and its header at raw + 16.
  char* raw = static_cast<char*>(std::aligned_alloc(a, total));
  if (raw == nullptr) return nullptr;
  void* block = raw + a;
  AlignedBlockHeader* header = HeaderOf(block);
  header->size = size;
  header->offset = a;
  return block;
}

void* PhysicsAlignedAllocator::Reallocate(void* block, size_t size, size_t alignment) {
  if (block == nullptr) return Allocate(size, alignment);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  // Even a shrink moves the block, so callers must replace their pointer after success.
  void* moved = Allocate(size, alignment);
  if (moved == nullptr) return nullptr;  // the old block stays valid
  const size_t old = BlockSize(block);
  std::memcpy(moved, block, old < size ? old : size);
  Free(block);
  return moved;
}

void PhysicsAlignedAllocator::Free(void* block) {
  if (block == nullptr) return;
  const AlignedBlockHeader* header = HeaderOf(block);
  std::free(static_cast<char*>(block) - header->offset);
}

size_t PhysicsAlignedAllocator::BlockSize(const void* block) { return HeaderOf(block)->size; }

PhysicsLockedAllocator* PhysicsLockedAllocator::Create() {
  // Both host allocations are made before any global changes, so a refusal leaves g_hostAllocator
  // as it was.
  PhysicsAllocator* host = g_hostAllocator;
  if (host == nullptr) return nullptr;
  void* storage = host->Allocate(sizeof(PhysicsLockedAllocator), 16);
  if (storage == nullptr) return nullptr;
  void* lockStorage = host->Allocate(sizeof(win32::CRITICAL_SECTION), 16);
  if (lockStorage == nullptr) {
    host->Free(storage);
    return nullptr;
  }
  auto* wrapper = new (storage) PhysicsLockedAllocator(host);
  g_hostAllocator = nullptr;
  wrapper->m_lock = new (lockStorage) win32::CRITICAL_SECTION();
  win32::InitializeCriticalSection(wrapper->m_lock);
  return wrapper;
}

void PhysicsLockedAllocator::Destroy(PhysicsLockedAllocator* allocator) {
  if (allocator == nullptr) return;
  // The host pointer is copied out first because it is still needed after the wrapper is
  // destroyed. The lock's storage goes back to the host directly, since the wrapper can no longer
  // lock.
  PhysicsAllocator* host = allocator->m_inner;
  win32::DeleteCriticalSection(allocator->m_lock);
  allocator->m_lock->~CRITICAL_SECTION();
  host->Free(allocator->m_lock);
  g_hostAllocator = host;
  allocator->~PhysicsLockedAllocator();
  host->Free(allocator);
  g_hostAllocator = nullptr;
}

void* PhysicsLockedAllocator::Allocate(size_t size, size_t alignment) {
  PhysicsLock lock(m_lock);
  return m_inner->Allocate(size, alignment);
}

void* PhysicsLockedAllocator::Reallocate(void* block, size_t size, size_t alignment) {
  PhysicsLock lock(m_lock);
  return m_inner->Reallocate(block, size, alignment);
}

void PhysicsLockedAllocator::Free(void* block) {
  PhysicsLock lock(m_lock);
  m_inner->Free(block);
}

void* PhysicsAlloc(size_t size, size_t alignment) { return g_libraryAllocator->Allocate(size, alignment); }

void* PhysicsRealloc(void* block, size_t size, size_t alignment) {
  return g_libraryAllocator->Reallocate(block, size, alignment);
}

void PhysicsFree(void* block) {
  // Null returns early, so freeing nothing needs no library allocator.
  if (block != nullptr) g_libraryAllocator->Free(block);
}

win32::CRITICAL_SECTION* NewCriticalSection(size_t alignment) {
  // CRITICAL_SECTION holds a 64-bit atomic: never less than its own alignment.
  if (alignment < alignof(win32::CRITICAL_SECTION)) alignment = alignof(win32::CRITICAL_SECTION);
  void* storage = PhysicsAlloc(sizeof(win32::CRITICAL_SECTION), alignment);
  if (storage == nullptr) return nullptr;
  auto* cs = new (storage) win32::CRITICAL_SECTION();
  win32::InitializeCriticalSection(cs);
  return cs;
}

void FreeCriticalSection(win32::CRITICAL_SECTION* cs) {
  if (cs == nullptr) return;
  win32::DeleteCriticalSection(cs);
  cs->~CRITICAL_SECTION();
  PhysicsFree(cs);
}

}  // namespace motion
