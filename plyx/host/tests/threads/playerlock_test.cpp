// One player driven from two threads: its lock serialises the calls, and a
// destroy that arrives while the core runs a call waits for the call to end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "plyx/host/movieinstance.h"
#include "plyx/host/plyxapi.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace {

using namespace plyx;

// A host whose capability query notes how many threads are inside it.
class OverlapHost final : public zev::PlyxHost {
 public:
  int32_t DrawPrimitives(const void*, uint32_t, uint32_t, uint32_t) override { return 0; }
  int32_t SetColor(const uint8_t*) override { return 0; }
  uint32_t GetMaxTextureStages() override {
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
    inside.fetch_sub(1);
    return 8;
  }
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
};

TEST(PlyxPlayerLock, TwoThreadsCallingOnePlayerTakeTurns) {
  testsupport::ScopedPlyxMemHost mem{0};
  ASSERT_EQ(PlyxLib::AddRef(), 0);
  {
    PlyxApiPlayer player;
    ASSERT_TRUE(player.HasPlayer());
    OverlapHost a, b;
    // Each switch of host reads the new host's capabilities under the lock.
    auto run = [&player](OverlapHost* mine, OverlapHost* other) {
      for (int i = 0; i < 200; ++i) {
        player.SetHost(mine);
        player.SetHost(other);
        player.SetQuality(static_cast<uint32_t>(i % 2));
      }
    };
    std::thread t1(run, &a, &b);
    std::thread t2(run, &b, &a);
    t1.join();
    t2.join();
    EXPECT_EQ(a.overlaps.load() + b.overlaps.load(), 0);
  }
  PlyxLib::Release();
}

// Blocks the first clock read after it is armed until released, so a call
// of the core stays open meanwhile.
class GateClock final : public PlyxWallClock {
 public:
  int64_t Milliseconds() override {
    std::unique_lock<std::mutex> lock(mutex);
    if (armed) {
      armed = false;
      entered = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(30), [this] { return released; });
    }
    return now += 1000;
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [this] { return entered; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  bool entered = false;
  bool released = false;
  int64_t now = 0;
};

TEST(PlyxPlayerLock, ADestroyFromAnotherThreadWaitsForTheRunningCall) {
  testsupport::ScopedPlyxMemHost mem{0};
  ASSERT_EQ(PlyxLib::AddRef(), 0);
  {
    PlyxApiPlayer player;
    ASSERT_TRUE(player.HasPlayer());
    GateClock clock;
    player.Impl()->SetWallClock(&clock);
    // Frame 2 runs a script long enough for the core to read the clock.
    authoring::SwfWriter w("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 3);
    w.ScriptLimits(256, 1).ShowFrame().ShowFrame().DoAction({0x99, 0x02, 0x00, 0xFB, 0xFF, 0x00}).ShowFrame().End();
    const std::vector<uint8_t> movie = w.Finish();
    ASSERT_GE(player.LoadFromMemory(movie.data(), static_cast<uint32_t>(movie.size()), 0), 0);
    PlayerCoreHandle* core = player.Impl()->Movie()->Core();
    {
      std::lock_guard<std::mutex> lock(clock.mutex);
      clock.armed = true;
    }
    std::atomic<int32_t> advanced{0};
    std::thread runner([&] {
      int32_t r = 0;
      for (int i = 0; i < 5 && r >= 0; ++i) r = player.Advance(40000, 0, 1);
      advanced = r;
    });
    ASSERT_TRUE(clock.WaitEntered());
    EXPECT_TRUE(PlayerCoreApi::IsInsideCall(core));
    EXPECT_EQ(PlayerCoreApi::Destroy(core), 1) << "deferred: the call depth";
    EXPECT_NE(core->Player(), nullptr) << "the player lives while the call runs";
    clock.Release();
    runner.join();
    EXPECT_EQ(core->Player(), nullptr) << "gone once the call left";
    EXPECT_LT(advanced.load(), 0);
  }
  PlyxLib::Release();
  EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
}

}  // namespace
