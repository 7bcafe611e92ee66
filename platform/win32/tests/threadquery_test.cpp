#include "win32/threadquery.h"

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
