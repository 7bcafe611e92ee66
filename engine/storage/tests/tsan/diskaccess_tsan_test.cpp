// Threads on the disk-access scheduler and the threaded preloader:
// submitters, waiters and cancellers against the scheduler thread; keys
// enqueued and taken while the preloader thread stages them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "storage/big/stagingpreloader.h"
#include "storage/diskaccess/genericscheduler.h"

namespace {

// A file layer that writes the position's low byte: no host file needed.
class PatternScheduler final : public DiskAccess::GenericScheduler {
 public:
  PatternScheduler() : GenericScheduler(new DiskAccess::LinearCostModel(1e7, 0.0), 64) {}
  bool ReadAt(void* destination, uint64_t length, uintptr_t, uint64_t position) override {
    auto* out = static_cast<uint8_t*>(destination);
    for (uint64_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(position + i);
    return true;
  }
};

TEST(DiskAccessThreads, SubmittersWaitersAndCancellersShareTheScheduler) {
  PatternScheduler scheduler;
  ASSERT_TRUE(scheduler.Start());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> buffer(300);
      for (int i = 0; i < 200; ++i) {
        DiskAccess::Request r;
        r.mu64_Position = static_cast<uint64_t>(t * 100000 + i * 7);
        r.mu64_Size = buffer.size();
        r.mi32_Class = i % 3;
        const uintptr_t id = reinterpret_cast<uintptr_t>(buffer.data());
        scheduler.Submit(r, id);
        if (i % 5 == 0) scheduler.Cancel(id);
        if (scheduler.Wait(id)) {
          for (size_t b = 0; b < buffer.size(); ++b)
            if (buffer[b] != static_cast<uint8_t>(r.mu64_Position + b)) ++wrong;
        } else {
          // Cancelled: wait until the scheduler has let go of the buffer.
          while (scheduler.GetStatus(id) != DiskAccess::kAbsent) std::this_thread::yield();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(DiskAccessThreads, ThePreloaderThreadStagesWhileOthersTake) {
  loa::Preloader preloader;
  ASSERT_TRUE(preloader.Start("loa::Preloader", 0, 3, 0x4000));
  // Without a provider every key's placeholder goes again; the race is
  // between the thread's table updates and the takers.
  std::thread taker([] {
    for (int i = 0; i < 2000; ++i) {
      uint32_t size = 0;
      EXPECT_EQ(loa::TakeStaged(static_cast<big::Key>(1 + i % 50), &size), nullptr);
    }
  });
  for (int i = 0; i < 2000; ++i) preloader.Enqueue(static_cast<big::Key>(1 + i % 50), nullptr, nullptr);
  taker.join();
  preloader.WaitIdle();
  for (big::Key k = 1; k <= 50; ++k) EXPECT_FALSE(loa::IsStaged(k));
  preloader.Shutdown();
  loa::ClearStaging();
}

}  // namespace
