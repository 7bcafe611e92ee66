// Movie calls and flag changes from other threads while the main thread
// updates the frame: calls reach the script side only on the main thread,
// none is lost, and the render thread's flag reads race with nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ui/moviemanager.h"

namespace {

TEST(MovieCallsTsan, CallsQueuedFromTwoThreadsAreAllDrainedByTheFrame) {
  Plyx::MovieManager* manager = Plyx::MovieManager::GetOrCreate();
  ASSERT_NE(manager, nullptr);
  Plyx::Player* player = manager->CreatePlayer(nullptr);
  ASSERT_NE(player, nullptr);
  const int32_t movie = manager->RegisterMovieKey(0x77);
  player->mi32_MovieIndex = movie;
  Plyx::MovieEntry* entry = manager->GetEntry(movie);
  ASSERT_NE(entry, nullptr);

  constexpr int kCalls = 500;
  std::atomic<int> done{0};
  std::atomic<uint32_t> backgrounds{0};
  auto caller = [&] {
    for (int i = 0; i < kCalls; ++i) {
      manager->GetCallHandler().OnCall(0, {u"1"});
      backgrounds.fetch_add(manager->PlayerMovieDrawsBackground(0), std::memory_order_relaxed);
      (void)manager->GetPlayer(0)->Flags();
    }
    ++done;
  };
  std::thread render(caller), worker(caller);
  // The main thread drains while the others call and flips flags the
  // render thread reads.
  for (int frame = 0; done.load() < 2 && frame < 100000; ++frame) {
    manager->UpdateFrame(20000, false);
    entry->mu32_Flags.fetch_xor(Plyx::kEntryBackground, std::memory_order_relaxed);
    manager->SetInputBlocked(frame & 1);
  }
  render.join();
  worker.join();
  manager->UpdateFrame(20000, false);
  EXPECT_EQ(manager->GetCallHandler().QueuedCount(), 0u);
  Plyx::MovieManager::Destroy();
}

}  // namespace
