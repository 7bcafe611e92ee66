// Copies of a SmartPointer taken while other threads replace and reset it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qelservices/core/memory/smartpointer.h"

namespace qelservices {
namespace {

// Counts the Tracked objects alive, across both tests. A leaked object leaves it above zero and
// one destroyed twice leaves it below, so comparing with 0 catches both.
std::atomic<int> g_live{0};

class Tracked : public RefCountedObject {
 public:
  static constexpr uint32_t kAlive = 0xA11CE5u;
  Tracked() { g_live.fetch_add(1); }
  ~Tracked() override {
    // Overwrites the mark first, so a copier that reaches an object already destroyed can read 0
    // instead of kAlive and count a bad copy.
    m_magic = 0;
    g_live.fetch_sub(1);
  }
  std::atomic<uint32_t> m_magic{kAlive};
};

TEST(SmartPointerRace, CopiesTakenDuringResetsAreNullOrCounted) {
  SmartPointer<Tracked> shared(new Tracked);
  std::atomic<bool> stop{false};
  std::atomic<int> nullCopies{0};
  std::atomic<int> heldCopies{0};
  std::atomic<int> badCopies{0};

  std::vector<std::thread> copiers;
  for (int t = 0; t < 3; ++t) {
    copiers.emplace_back([&] {
      while (!stop.load()) {
        SmartPointer<Tracked> copy(shared);
        if (!copy) {
          nullCopies.fetch_add(1);
          continue;
        }
        // A counted copy keeps the object alive: it cannot be destroyed
        // under us, and its count includes our hold.
        if (copy->m_magic.load() != Tracked::kAlive || copy->getRefCount() < 1) badCopies.fetch_add(1);
        heldCopies.fetch_add(1);
      }
    });
  }
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      // One write in three resets and the other two replace. The last i is 19999, and 19999 % 3 is
      // 1, so the loop ends with an object still held by shared.
      if (i % 3 == 0)
        shared.reset();
      else
        shared = SmartPointer<Tracked>(new Tracked);
    }
    stop.store(true);
  });
  writer.join();
  for (std::thread& t : copiers) t.join();
  shared.reset();

  EXPECT_EQ(badCopies.load(), 0);
  EXPECT_GT(heldCopies.load() + nullCopies.load(), 0);
  EXPECT_EQ(g_live.load(), 0) << "every object was destroyed exactly once";
}

TEST(SmartPointerRace, LastReleaseOnAnyThreadDestroysOnce) {
  for (int round = 0; round < 200; ++round) {
    SmartPointer<Tracked> origin(new Tracked);
    std::vector<std::thread> threads;
    // The init-capture copies origin here, before its reset below, so five holders compete to be
    // the last; mutable lets the lambda reset its own copy.
    for (int t = 0; t < 4; ++t) threads.emplace_back([copy = origin]() mutable { copy.reset(); });
    origin.reset();
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(g_live.load(), 0);
  }
}

}  // namespace
}  // namespace qelservices
