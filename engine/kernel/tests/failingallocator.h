#pragma once
// Binds, for its lifetime, an allocator that forwards to the engine
// allocator but refuses Alloc, Realloc and AllocAligned once its budget of
// successful requests is spent. Blocks it handed out stay valid afterwards.
// It also counts the blocks it handed out and did not take back yet.
#include <atomic>
#include <cstdint>

#include "kernel/mem/allocatorinterface.h"

class FailingAllocator : public mem::AllocatorInterface {
 public:
  explicit FailingAllocator(int budget = 0) : m_pReal(mem::GetAllocator()), m_Budget(budget) {
    mem::g_AllocatorClassDescriptor.m_Instance = this;
  }
  ~FailingAllocator() override { mem::g_AllocatorClassDescriptor.m_Instance = m_pReal; }

  int GetRefused() const { return m_Refused; }
  // Blocks handed out while bound minus blocks taken back while bound.
  int64_t GetLiveBlocks() const { return m_Live; }
  // Requests still to be granted: its fall shows how many were made.
  int GetBudget() const { return m_Budget; }
  // The largest single block asked for since binding (refused ones too).
  size_t GetLargestRequest() const { return m_Largest; }

  uint32_t GetKind() const override { return m_pReal->GetKind(); }
  com::ClassDescriptor* GetClassDescriptor() const override { return m_pReal->GetClassDescriptor(); }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<mem::AllocatorInterface>(this, id); }
  using AllocatorInterface::Alloc;
  using AllocatorInterface::AllocAligned;
  using AllocatorInterface::AllocTemp;
  using AllocatorInterface::Realloc;
  using AllocatorInterface::ReallocAligned;
  void* Alloc(size_t size, const char* f, uint32_t l, uintptr_t s) override {
    return Count(Take(size) ? m_pReal->Alloc(size, f, l, s) : nullptr);
  }
  void* Realloc(void* b, size_t size, const char* f, uint32_t l, uintptr_t s) override {
    if (size == 0) return Freed(b, m_pReal->Realloc(b, 0, f, l, s));
    return Take(size) ? Moved(b, m_pReal->Realloc(b, size, f, l, s)) : nullptr;
  }
  void Free(void* b) override {
    Count(b, -1);
    m_pReal->Free(b);
  }
  void* AllocAligned(size_t size, size_t a, const char* f, uint32_t l, uintptr_t s) override {
    return Count(Take(size) ? m_pReal->AllocAligned(size, a, f, l, s) : nullptr);
  }
  void* ReallocAligned(void* b, size_t size, size_t a, const char* f, uint32_t l, uintptr_t s) override {
    if (size == 0) return Freed(b, m_pReal->ReallocAligned(b, 0, a, f, l, s));
    return Take(size) ? Moved(b, m_pReal->ReallocAligned(b, size, a, f, l, s)) : nullptr;
  }
  void FreeAligned(void* b) override {
    Count(b, -1);
    m_pReal->FreeAligned(b);
  }
  void* AllocTemp(size_t size, const char* f, uint32_t l, uintptr_t s) override {
    return Count(Take(size) ? m_pReal->AllocTemp(size, f, l, s) : nullptr);
  }
  void FreeTemp(void* b) override {
    Count(b, -1);
    m_pReal->FreeTemp(b);
  }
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
  void* Count(void* block, int64_t change = 1) {
    if (block) m_Live += change;
    return block;
  }
  // A reallocation that succeeds takes the old block back and hands out
  // the new one; one that fails leaves the old block as it was.
  void* Moved(void* old, void* block) {
    if (block) Count(old, -1);
    return Count(block);
  }
  // A reallocation to size 0 takes the old block back in any case.
  void* Freed(void* old, void* block) {
    Count(old, -1);
    return Count(block);
  }
  bool Take(size_t size) {
    for (size_t seen = m_Largest.load(); size > seen && !m_Largest.compare_exchange_weak(seen, size);) {
    }
    if (m_Budget.fetch_sub(1) > 0) return true;
    ++m_Refused;
    return false;
  }

  mem::AllocatorInterface* m_pReal;
  std::atomic<int> m_Budget;
  std::atomic<int> m_Refused{0};
  std::atomic<size_t> m_Largest{0};
  std::atomic<int64_t> m_Live{0};
};
