#pragma once
// Test helpers: a host allocator that records every call, and a scope that
// starts and stops the library around a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "runtime/motion.h"
#include "runtime/motionglobals.h"
#include "runtime/physicsallocator.h"

namespace physics_test {

class RecordingAllocator final : public motion::PhysicsAllocator {
 public:
  enum Op { kAllocate, kReallocate, kFree };
  struct Event {
    Op op;
    void* block;  // result for Allocate/Reallocate, argument for Free
    void* previous;
    size_t size;
    size_t alignment;
  };

  void* Allocate(size_t size, size_t alignment) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    void* p = m_heap.Allocate(size, alignment);
    m_events.push_back({kAllocate, p, nullptr, size, alignment});
    if (p != nullptr) m_live[p] = size;
    return p;
  }
  void* Reallocate(void* block, size_t size, size_t alignment) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    void* p = m_heap.Reallocate(block, size, alignment);
    m_events.push_back({kReallocate, p, block, size, alignment});
    if (p != nullptr) {
      m_live.erase(block);
      m_live[p] = size;
    }
    return p;
  }
  void Free(void* block) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back({kFree, block, nullptr, 0, 0});
    if (block == nullptr) return;
    EXPECT_EQ(m_live.erase(block), 1u) << "free of a block this allocator did not hand out";
    m_heap.Free(block);
  }

  size_t LiveBlocks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live.size();
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  // Position of the event that allocated the block (the last allocation of
  // that address before event `pivot`) or freed it (the first free at or
  // after `pivot`), or -1. An address can be handed out, freed and handed
  // out again within one run, so the block's own events are found from a
  // point at which it is known to be live.
  long IndexOf(Op op, const void* block, size_t pivot) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t end = std::min(pivot, m_events.size());
    if (op == Op::kAllocate) {
      for (size_t i = end; i-- > 0;) {
        if (m_events[i].op == op && m_events[i].block == block) return static_cast<long>(i);
      }
      return -1;
    }
    for (size_t i = end; i < m_events.size(); ++i) {
      if (m_events[i].op == op && m_events[i].block == block) return static_cast<long>(i);
    }
    return -1;
  }
  size_t EventCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
  }

 private:
  std::mutex m_mutex;
  motion::PhysicsAlignedAllocator m_heap;
  std::vector<Event> m_events;
  std::map<void*, size_t> m_live;
};

// Starts the library on the built-in allocator with one participant unless
// told otherwise; stops it at the end of the test.
class LibraryTest : public ::testing::Test {
 protected:
  // Worker threads besides the calling one.
  virtual int Workers() const { return 0; }
  void SetUp() override {
    MotionSetWorkerProcessors(Workers(), nullptr);
    MotionInit();
    ASSERT_NE(motion::g_root, nullptr);
  }
  void TearDown() override { MotionShutdown(); }
};

// A copy of a valid blob damaged the way the variant number says, for the
// loaders' fuzz-style tests: a few flipped bytes (v % 3 == 0), a cut tail
// (1), or one aligned word replaced by one of the given values (2).
template <size_t N>
std::vector<uint8_t> DamagedBlob(const std::vector<uint8_t>& valid, int variant, std::mt19937& random,
                                 const uint32_t (&words)[N]) {
  std::vector<uint8_t> blob = valid;
  switch (variant % 3) {
    case 0:
      for (int k = 1 + static_cast<int>(random() % 4); k > 0; --k)
        blob[random() % blob.size()] ^= static_cast<uint8_t>(1 + random() % 255);
      break;
    case 1:
      blob.resize(random() % blob.size());
      break;
    default: {
      const size_t at = (random() % (blob.size() / 4)) * 4;
      const uint32_t word = words[random() % N];
      for (int b = 0; b < 4; ++b) blob[at + b] = static_cast<uint8_t>(word >> (8 * b));
    }
  }
  return blob;
}

}  // namespace physics_test
