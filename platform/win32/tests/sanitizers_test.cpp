// The sanitizer detection of platform/sanitizers.h agrees with the runtime
// actually linked in, whichever compiler built the test.
#include <gtest/gtest.h>

#include "platform/sanitizers.h"

// Entry points of the sanitizer runtimes; weak, so null without them.
extern "C" void __asan_init() __attribute__((weak));
extern "C" void __tsan_init() __attribute__((weak));

namespace {

TEST(SanitizerDetection, MatchesTheLinkedRuntime) {
  const bool addressRuntime = &__asan_init != nullptr;
  const bool threadRuntime = &__tsan_init != nullptr;
  EXPECT_EQ(TARSK_ADDRESS_SANITIZER != 0, addressRuntime);
  EXPECT_EQ(TARSK_THREAD_SANITIZER != 0, threadRuntime);
}

}  // namespace
