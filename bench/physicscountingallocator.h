#pragma once
// The physics library's built-in aligned allocator with every host call
// counted, for the benchmarks that check a step asks the host for nothing.
#include <atomic>
#include <cstdint>

#include "runtime/physicsallocator.h"

class CountingPhysicsAllocator final : public motion::PhysicsAllocator {
 public:
  void* Allocate(size_t size, size_t alignment) override {
    calls.fetch_add(1, std::memory_order_relaxed);
    return m_heap.Allocate(size, alignment);
  }
  void* Reallocate(void* block, size_t size, size_t alignment) override {
    calls.fetch_add(1, std::memory_order_relaxed);
    return m_heap.Reallocate(block, size, alignment);
  }
  void Free(void* block) override {
    calls.fetch_add(1, std::memory_order_relaxed);
    m_heap.Free(block);
  }
  std::atomic<uint64_t> calls{0};

 private:
  motion::PhysicsAlignedAllocator m_heap;
};
