// Strings on several threads sharing one buffer: copies, reads, releases and
// copy-on-write must leave the shared buffer intact and its count exact.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tollix/core/initializer.h"
#include "tollix/string/tollixbasicstring.h"

namespace {

using Tollix::String;

TEST(StringCowTsanTest, ConcurrentCopiesReadsAndReleases) {
  Tollix::StartUp();
  {
    String shared("shared text that every thread copies");
    const char* const expected = "shared text that every thread copies";
    const void* const buffer = shared.GetBuffer();
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::atomic<int> ready{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        for (int i = 0; i < kRounds; ++i) {
          String copy(shared);
          String second;
          second = copy;
          if (copy.GetBuffer() != buffer || std::strcmp(second.CStr(), expected) != 0) mismatches.fetch_add(1);
          if ((i + t) % 4 == 0) {
            // A write takes its own buffer and leaves the shared one alone.
            second.Append("!");
            if (second.GetBuffer() == buffer || std::strcmp(copy.CStr(), expected) != 0) mismatches.fetch_add(1);
          }
        }
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(shared.RefCount(), 1);
    EXPECT_STREQ(shared.CStr(), expected);
  }
  Tollix::Shutdown();
}

}  // namespace
