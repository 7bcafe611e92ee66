// Two threads taking one CriticalSection run their guarded steps one after
// the other.
#include <gtest/gtest.h>

#include <thread>

#include "qelservices/core/locks/criticalsection.h"

namespace qelservices {
namespace {

TEST(CriticalSectionRace, GuardedStepsDoNotInterleave) {
  CriticalSection lock(String("CriticalSectionRace"));
  int counter = 0;  // plain: only the lock orders the writes
  int inside = 0;
  int overlaps = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      ScopedLock guard(lock);
      if (++inside != 1) ++overlaps;
      ++counter;
      --inside;
    }
  };
  std::thread a(work);
  std::thread b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(lock.getRecursionCount(), 0u);
}

}  // namespace
}  // namespace qelservices
