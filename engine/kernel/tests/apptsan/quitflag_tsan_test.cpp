// The close request and the quit flag cross threads: the window procedure
// sets the request on the main thread, and the render thread and the job
// workers read the quit flag while the loop latches it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kernel/app/quitflag.h"
#include "kernel/app/window.h"

namespace {

TEST(QuitProtocol, ReadersOnOtherThreadsSeeTheLatchedFlag) {
  std::atomic<bool> sawQuit{false};
  std::atomic<bool> sawCloseFirst{true};
  std::thread reader([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (APP_IsQuitRequested()) {
        // Set before the flag was latched: a reader that sees the flag
        // sees the request.
        sawCloseFirst = APP_IsCloseRequested();
        sawQuit = true;
        return;
      }
      std::this_thread::yield();
    }
  });
  EXPECT_FALSE(APP_IsCloseRequested());
  APP_LatchQuitRequest();  // no request yet: nothing to latch
  EXPECT_FALSE(APP_IsQuitRequested());
  APP_WndProc(nullptr, win32::WM_CLOSE, 0, 0);
  EXPECT_TRUE(APP_IsCloseRequested());
  APP_LatchQuitRequest();
  reader.join();
  EXPECT_TRUE(sawQuit);
  EXPECT_TRUE(sawCloseFirst);
}

}  // namespace
