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
  EXPECT_FALSE(win32::IsThreadAlive(id));
}

}  // namespace
