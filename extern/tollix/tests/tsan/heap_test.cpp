#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tollix/core/initializer.h"
#include "tollix/memory/memalloc.h"
#include "tollix/memory/memallocfixed.h"
#include "tollix/memory/memdefaultallocator.h"
#include "tollix/memory/memsyspage.h"

namespace {

using namespace Tollix;

// Threads allocate and free through the common entry points: blocks of the
// general heap, a second heap and a pool, each freed through the page-marker
// lookup, some by another thread than the one that allocated them.
TEST(HeapThreads, ConcurrentAllocAndCrossThreadFree) {
  StartUp();
  {
    MemAllocDL283 heap;
    MemAllocFixed pool(48, 8, TOLLIX_GOBJ(MemSysPage));
    MemInterface* allocators[] = {nullptr, &heap, &pool};
    constexpr int kThreads = 4;
    constexpr int kBlocks = 2000;
    std::vector<std::vector<void*>> handoff(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kBlocks; ++i) {
          MemInterface* allocator = allocators[(t + i) % 3];
          const size_t size = allocator == &pool ? 48 : 16 + (i % 7) * 40 + (i % 50 == 0 ? 70000 : 0);
          char* p = static_cast<char*>(MemAlloc(MEM_RAW_ALLOC, size, 8, allocator));
          ASSERT_NE(p, nullptr);
          p[0] = char(t);
          p[size - 1] = char(i);
          if (i % 2)
            MemFree(MEM_RAW_FREE, p);
          else
            handoff[t].push_back(p);
        }
      });
    for (auto& th : threads) th.join();
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (void* p : handoff[(t + 1) % kThreads]) MemFree(MEM_RAW_FREE, p);
      });
    for (auto& th : threads) th.join();
  }
  Shutdown();
}

}  // namespace
