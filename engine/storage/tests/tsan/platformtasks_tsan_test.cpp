// Platform requests from several game threads while the task scheduler runs
// them and the main thread collects them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kernel/com/boot.h"
#include "kernel/task/task.h"
#include "storage/platform/platformtasks.h"

namespace {

// Four threads issue award, presence and profile requests through the global scheduler pointer,
// which is swapped for a local scheduler during the test. The main thread plays the frame loop,
// calling Update until nothing is left.
TEST(PlatformTaskThreads, RequestsFromManyThreadsAreQueuedRunAndCollected) {
  task::Scheduler* saved = g_pTaskScheduler;
  task::Scheduler scheduler;
  g_pTaskScheduler = &scheduler;
  ASSERT_TRUE(scheduler.Start());
  {
    award::Manager awards;
    presence::Manager presence;
    platform::PlayerImplementation player;
    std::atomic<int> running{4};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        uint8_t value[4] = {1, 2, 3, 4};
        for (int i = 0; i < 200; ++i) {
          awards.Unlock(0, static_cast<uint32_t>(i % 5));
          presence.SetParamValue(t, i, 4, value);
          player.WriteProfile(static_cast<uint32_t>(t), i, 0);
          player.ReadProfile(static_cast<uint32_t>(t), nullptr, 0, nullptr);
        }
        // Counted down only after the thread's last request, so once running is 0 the queue and
        // task counts can no longer grow from new requests.
        --running;
      });
    // The frame's collection runs meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The deadline bounds the collection: if tasks remain after 30 seconds, the loop ends and the
    // count checks below fail.
    while (std::chrono::steady_clock::now() < end) {
      awards.Update();
      presence.Update();
      player.Update();
      if (running == 0 && scheduler.GetQueuedCount() == 0 && awards.GetTaskCount() == 0 &&
          presence.GetTaskCount() == 0)
        break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(awards.GetTaskCount(), 0u);
    EXPECT_EQ(presence.GetTaskCount(), 0u);
    // Let the last tasks finish before the player goes.
    for (int i = 0; i < 1000 && scheduler.GetQueuedCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    scheduler.Shutdown();
    player.Update();
  }
  // Restored after the inner scope, so the managers' destructors still see the local scheduler,
  // and before that scheduler is destroyed.
  g_pTaskScheduler = saved;
}

}  // namespace
