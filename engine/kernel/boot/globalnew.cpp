// Global new and delete of the game: through the engine allocator, with a
// null result instead of an exception when it is exhausted.
//
// Before the allocator is bound (the C++ run time's own start-up), while a
// thread is already inside an engine allocation (the platform layer may
// allocate for its own records), and while a thread calls into a foreign
// library (win32::ForeignAllocationScope), requests go to the C run time
// instead. A
// block is given back to whoever owns its address: engine blocks all lie in
// the engine's address window.
#include <cstdlib>
#include <new>

#include "kernel/mem/allocatorinterface.h"
#include "win32/memory.h"

namespace {

thread_local bool t_InEngineNew = false;

class EngineScope {
 public:
  EngineScope() { t_InEngineNew = true; }
  ~EngineScope() { t_InEngineNew = false; }
};

void* Allocate(std::size_t size) {
  if (size == 0) size = 1;  // every new gives a distinct address
  mem::AllocatorInterface* allocator =
      t_InEngineNew || win32::InForeignAllocationScope() ? nullptr : mem::GetAllocatorIfBound();
  if (!allocator) return std::malloc(size);
  EngineScope scope;
  return allocator->Alloc(size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (size == 0) size = 1;
  mem::AllocatorInterface* allocator =
      t_InEngineNew || win32::InForeignAllocationScope() ? nullptr : mem::GetAllocatorIfBound();
  const auto align = static_cast<std::size_t>(alignment);
  if (!allocator) return std::aligned_alloc(align, (size + align - 1) / align * align);
  EngineScope scope;
  return allocator->AllocAligned(size, align);
}

void Release(void* block, bool aligned) {
  if (!block) return;
  if (!win32::InAddressWindow(block)) {
    std::free(block);
    return;
  }
  // After the teardown the allocator is gone and its memory with it.
  mem::AllocatorInterface* allocator = mem::GetAllocatorIfBound();
  if (!allocator) return;
  EngineScope scope;
  if (aligned)
    allocator->FreeAligned(block);
  else
    allocator->Free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}

void operator delete(void* block) noexcept { Release(block, false); }
void operator delete[](void* block) noexcept { Release(block, false); }
void operator delete(void* block, std::size_t) noexcept { Release(block, false); }
void operator delete[](void* block, std::size_t) noexcept { Release(block, false); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block, false); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block, false); }
void operator delete(void* block, std::align_val_t) noexcept { Release(block, true); }
void operator delete[](void* block, std::align_val_t) noexcept { Release(block, true); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Release(block, true); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Release(block, true); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { Release(block, true); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { Release(block, true); }
