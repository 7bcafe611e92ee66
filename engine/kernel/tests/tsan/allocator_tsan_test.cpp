#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kernel/mem/allocatorinterface.h"

namespace {

// Several threads allocate, grow, free and use temp blocks at once through
// the bound allocator; every block keeps its contents.
TEST(AllocatorThreads, ConcurrentRequestsKeepTheirContents) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  ASSERT_NE(allocator, nullptr);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t*> blocks;
      for (int i = 0; i < 2000; ++i) {
        const size_t size = 1 + static_cast<size_t>((i * 37 + t * 11) % 300);
        auto* block = static_cast<uint8_t*>(allocator->Alloc(size));
        if (!block) {
          ++failures;
          continue;
        }
        std::memset(block, t + 1, size);
        if (i % 3 == 0) {
          block = static_cast<uint8_t*>(allocator->Realloc(block, size + 100));
          if (block[0] != t + 1) ++failures;
        }
        blocks.push_back(block);
        void* temp = allocator->AllocTemp(64 + size);
        if (temp) std::memset(temp, 0, 64 + size);
        allocator->FreeTemp(temp);
        if (blocks.size() > 50) {
          if (blocks.front()[0] != t + 1) ++failures;
          allocator->Free(blocks.front());
          blocks.erase(blocks.begin());
        }
      }
      for (uint8_t* b : blocks) allocator->Free(b);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
