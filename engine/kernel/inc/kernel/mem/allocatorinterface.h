#pragma once
// The engine allocator's interface. Every allocation of the engine goes
// through the one bound instance, reached with mem::GetAllocator().
//
//   void* p = mem::GetAllocator()->Alloc(100);
//   mem::GetAllocator()->Free(p);
//
// Every operation returns null on exhaustion; nothing throws.
#include <cstddef>
#include <cstdint>

#include "kernel/com/component.h"

namespace mem {

inline constexpr const char* kUnknownFile = "Unknown file";

class AllocatorInterface : public com::Component {
 public:
  // The source file and line are for the caller's information only; the
  // spare word is ignored.
  virtual void* Alloc(size_t size, const char* file, uint32_t line, uintptr_t spare) = 0;
  virtual void* Realloc(void* block, size_t size, const char* file, uint32_t line, uintptr_t spare) = 0;
  virtual void Free(void* block) = 0;
  virtual void* AllocAligned(size_t size, size_t alignment, const char* file, uint32_t line, uintptr_t spare) = 0;
  virtual void* ReallocAligned(void* block, size_t size, size_t alignment, const char* file, uint32_t line,
                               uintptr_t spare) = 0;
  virtual void FreeAligned(void* block) = 0;
  // Short-lived blocks, released last in, first out for best use.
  virtual void* AllocTemp(size_t size, const char* file, uint32_t line, uintptr_t spare) = 0;
  virtual void FreeTemp(void* block) = 0;
  virtual bool CheckHeap() = 0;
  // Called by the memory teardown before the allocator is deleted.
  virtual void OnTeardown() {}
  virtual void ClearStateFlag() = 0;
  virtual bool GetStateFlag() const = 0;
  virtual uint64_t GetUsedBytes() = 0;
  virtual uint64_t GetPeakBytes() = 0;
  virtual uint64_t GetTotalBytes() = 0;
  virtual uint64_t GetAvailableBytes() = 0;
  virtual uint64_t GetReservedValue() { return ~uint64_t{0}; }
  // Hold the memory mutex across several operations.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

  // The short forms engine code uses.
  void* Alloc(size_t size) { return Alloc(size, kUnknownFile, 0, 0); }
  void* Realloc(void* block, size_t size) { return Realloc(block, size, kUnknownFile, 0, 0); }
  void* AllocAligned(size_t size, size_t alignment) { return AllocAligned(size, alignment, kUnknownFile, 0, 0); }
  void* ReallocAligned(void* block, size_t size, size_t alignment) {
    return ReallocAligned(block, size, alignment, kUnknownFile, 0, 0);
  }
  void* AllocTemp(size_t size) { return AllocTemp(size, kUnknownFile, 0, 0); }
};

// Descriptor of the allocator implementation; its instance is the bound
// allocator.
extern com::ClassDescriptor g_AllocatorClassDescriptor;

// Boots the engine's memory (core library, then the allocator) when a
// program has no early start routine; null while booting or after teardown.
AllocatorInterface* BootOnFirstUse();

// The bound allocator.
inline AllocatorInterface* GetAllocator() {
  com::Component* instance = g_AllocatorClassDescriptor.m_Instance;
  return instance ? static_cast<AllocatorInterface*>(instance) : BootOnFirstUse();
}

// The bound allocator, or null when none is bound yet (no boot is started).
inline AllocatorInterface* GetAllocatorIfBound() {
  return static_cast<AllocatorInterface*>(g_AllocatorClassDescriptor.m_Instance);
}

// Entry points for C-style code outside the engine (navigation-mesh
// library, online client). The category and the two extra words are not
// passed on.
void* AllocAligned(size_t size, size_t alignment, uint32_t category, uintptr_t word4, const char* file,
                   uint32_t line, uintptr_t word7);
void FreeAligned(void* block);
void* ReallocAligned(void* block, size_t size, size_t alignment);

}  // namespace mem
