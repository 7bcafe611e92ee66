/*
 * Swaps itself in as the engine's allocator instance on construction and puts the former one back
 * on destruction, so a test measures a stretch of code by keeping the object in scope. Blocks pass
 * through unchanged, so memory may be allocated before the swap and freed during it, or the other
 * way round.
 */
#pragma once
// A test allocator bound in place of the engine's for its lifetime: it
// forwards to the allocator it replaced and counts the allocations made
// through it.
#include <cstdint>

#include "kernel/mem/allocatorinterface.h"

namespace efftest {

class EffAllocCounter : public mem::AllocatorInterface {
 public:
  // The initializer reads the current allocator before the body replaces it; the other order would
  // make the counter forward to itself without end.
  EffAllocCounter() : m_pReal(mem::GetAllocator()) { mem::g_AllocatorClassDescriptor.m_Instance = this; }
  // Nested counters must end in reverse order, or a destroyed one could be put back.
  ~EffAllocCounter() override { mem::g_AllocatorClassDescriptor.m_Instance = m_pReal; }
  EffAllocCounter(const EffAllocCounter&) = delete;
  EffAllocCounter& operator=(const EffAllocCounter&) = delete;

  // A plain integer, so allocations from several threads at once would race. Frees never lower it.
  uint32_t allocations = 0;

  uint32_t GetKind() const override { return m_pReal->GetKind(); }
  com::ClassDescriptor* GetClassDescriptor() const override { return m_pReal->GetClassDescriptor(); }
  using AllocatorInterface::Alloc;
  using AllocatorInterface::AllocAligned;
  using AllocatorInterface::AllocTemp;
  using AllocatorInterface::Realloc;
  using AllocatorInterface::ReallocAligned;
  void* Alloc(size_t size, const char* f, uint32_t l, uintptr_t s) override {
    ++allocations;
    return m_pReal->Alloc(size, f, l, s);
  }
  void* Realloc(void* b, size_t size, const char* f, uint32_t l, uintptr_t s) override {
    // Each call counts, even one that fails or only resizes a block.
    ++allocations;
    return m_pReal->Realloc(b, size, f, l, s);
  }
  void Free(void* b) override { m_pReal->Free(b); }
  void* AllocAligned(size_t size, size_t a, const char* f, uint32_t l, uintptr_t s) override {
    ++allocations;
    return m_pReal->AllocAligned(size, a, f, l, s);
  }
  void* ReallocAligned(void* b, size_t size, size_t a, const char* f, uint32_t l, uintptr_t s) override {
    ++allocations;
    return m_pReal->ReallocAligned(b, size, a, f, l, s);
  }
  void FreeAligned(void* b) override { m_pReal->FreeAligned(b); }
  void* AllocTemp(size_t size, const char* f, uint32_t l, uintptr_t s) override {
    ++allocations;
    return m_pReal->AllocTemp(size, f, l, s);
  }
  void FreeTemp(void* b) override { m_pReal->FreeTemp(b); }
  bool CheckHeap() override { return true; }
  void ClearStateFlag() override {}
  bool GetStateFlag() const override { return true; }
  uint64_t GetUsedBytes() override { return m_pReal->GetUsedBytes(); }
  uint64_t GetPeakBytes() override { return m_pReal->GetPeakBytes(); }
  uint64_t GetTotalBytes() override { return m_pReal->GetTotalBytes(); }
  uint64_t GetAvailableBytes() override { return m_pReal->GetAvailableBytes(); }
  void Lock() override { m_pReal->Lock(); }
  void Unlock() override { m_pReal->Unlock(); }

 private:
  // Borrowed, not owned; it must outlive the counter.
  mem::AllocatorInterface* m_pReal;
};

}  // namespace efftest
