#pragma once
// The allocator interface of the physics library and its two built-in
// implementations. Every allocation of the library names its alignment and
// goes through the library allocator (g_libraryAllocator).
#include <cstddef>
#include <new>

#include "win32/sync.h"

namespace motion {

class PhysicsAllocator {
 public:
  virtual ~PhysicsAllocator() = default;
  virtual void* Allocate(size_t size, size_t alignment) = 0;
  // Resized block (possibly moved, contents kept), or null.
  virtual void* Reallocate(void* block, size_t size, size_t alignment) = 0;
  virtual void Free(void* block) = 0;
};

// Over the runtime library's aligned heap. POSIX has no aligned realloc, so
// each block keeps its own size (and its offset from the heap block) in the
// 16 bytes before it; Reallocate moves the block and copies what fits.
class PhysicsAlignedAllocator final : public PhysicsAllocator {
 public:
  void* Allocate(size_t size, size_t alignment) override;
  void* Reallocate(void* block, size_t size, size_t alignment) override;
  void Free(void* block) override;
  // Usable size recorded for a block of this allocator.
  static size_t BlockSize(const void* block);
};

// Serialises every call to the allocator the host handed over. It takes the
// host allocator pointer over on creation and hands it back on destruction.
class PhysicsLockedAllocator final : public PhysicsAllocator {
 public:
  // Builds the wrapper in storage of the host allocator (g_hostAllocator),
  // which it takes over; null when that storage is refused.
  static PhysicsLockedAllocator* Create();
  // Deletes the lock, restores the host allocator, frees the wrapper
  // through it and clears the host allocator pointer again.
  static void Destroy(PhysicsLockedAllocator* allocator);

  void* Allocate(size_t size, size_t alignment) override;
  void* Reallocate(void* block, size_t size, size_t alignment) override;
  void Free(void* block) override;

 private:
  explicit PhysicsLockedAllocator(PhysicsAllocator* inner) : m_inner(inner) {}
  win32::CRITICAL_SECTION* m_lock = nullptr;
  PhysicsAllocator* m_inner;
};

// Library-allocator shorthands used across the library.
void* PhysicsAlloc(size_t size, size_t alignment);
void* PhysicsRealloc(void* block, size_t size, size_t alignment);
void PhysicsFree(void* block);

// Base of heap objects of the library: new and delete go through the
// library allocator with alignment 16. A refused allocation makes the
// new-expression yield null (no constructor runs).
struct PhysicsHeapObject {
  static void* operator new(size_t size) noexcept { return PhysicsAlloc(size, 16); }
  static void operator delete(void* p) { PhysicsFree(p); }
};

// Critical sections allocated from the library allocator.
win32::CRITICAL_SECTION* NewCriticalSection(size_t alignment);
void FreeCriticalSection(win32::CRITICAL_SECTION* cs);

// Holds a critical section for the life of a scope.
class PhysicsLock {
 public:
  explicit PhysicsLock(win32::CRITICAL_SECTION* cs) : m_cs(cs) { win32::EnterCriticalSection(m_cs); }
  ~PhysicsLock() { win32::LeaveCriticalSection(m_cs); }
  PhysicsLock(const PhysicsLock&) = delete;
  PhysicsLock& operator=(const PhysicsLock&) = delete;

 private:
  win32::CRITICAL_SECTION* m_cs;
};

}  // namespace motion
