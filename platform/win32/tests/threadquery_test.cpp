#include "win32/threadquery.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "win32/error.h"
#include "win32/thread.h"

namespace {

TEST(ThreadQuery, LiveAndEndedThreads) {
  EXPECT_TRUE(win32::IsThreadAlive(win32::GetCurrentThreadId()));
  EXPECT_FALSE(win32::IsThreadAlive(0));
  win32::DWORD id = 0;
  std::thread t([&id] { id = win32::GetCurrentThreadId(); });
  t.join();
  ASSERT_NE(id, 0u);
  // The join returns once the thread has finished; the kernel may retire
  // its task a moment later.
  bool ended = false;
  for (int i = 0; i < 2000 && !ended; ++i) {
    ended = !win32::IsThreadAlive(id);
    if (!ended) win32::Sleep(1);
  }
  EXPECT_TRUE(ended);
}

TEST(ThreadQuery, CurrentThreadUsageGrowsWithItsWorkAndFaults) {
  win32::ThreadUsage before;
  ASSERT_TRUE(win32::GetCurrentThreadUsage(&before));
  // Work until the thread's processor time has moved (bounded: a busy
  // machine gives this thread less time, never none).
  win32::ThreadUsage now = before;
  volatile uint64_t sink = 1;
  for (int round = 0; round < 100000 && now.userTime + now.kernelTime < before.userTime + before.kernelTime + 100000;
       ++round) {
    for (int i = 0; i < 100000; ++i) sink = sink * 6364136223846793005ull + 1;
    ASSERT_TRUE(win32::GetCurrentThreadUsage(&now));
  }
  EXPECT_GE(now.userTime + now.kernelTime, before.userTime + before.kernelTime + 100000);
  EXPECT_GE(now.userTime, before.userTime);
  EXPECT_GE(now.kernelTime, before.kernelTime);
  // Fresh memory, written by this thread, is faulted in by it.
  win32::ThreadUsage touched;
  ASSERT_TRUE(win32::GetCurrentThreadUsage(&now));
  std::vector<char> block(32u << 20, 1);
  ASSERT_TRUE(win32::GetCurrentThreadUsage(&touched));
  EXPECT_GT(touched.pageFaults, now.pageFaults);
  EXPECT_EQ(block[block.size() - 1], 1);

  win32::SetLastError(0);
  EXPECT_FALSE(win32::GetCurrentThreadUsage(nullptr));
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_PARAMETER);
}

}  // namespace
