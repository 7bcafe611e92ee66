#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "kernel/math/tables.h"

namespace {

// Two threads drawing from the one generator and the one table index: no
// step is lost, so the state ends where as many single-threaded steps lead.
TEST(RandomSourceThreads, ConcurrentDrawsLoseNoStep) {
  const uint32_t savedState = mth::FastRandom::GetState();
  const uint32_t savedIndex = mth::GetRandomIndex();
  constexpr uint32_t kDraws = 20000;

  mth::ResetRandom(42, 0);
  for (uint32_t i = 0; i < 2 * kDraws; ++i) mth::FastRandom::Next();
  const uint32_t expected = mth::FastRandom::GetState();

  mth::ResetRandom(42, 0);
  auto draw = [] {
    for (uint32_t i = 0; i < kDraws; ++i) {
      mth::FastRandom::Next();
      mth::RandomFraction();
    }
  };
  std::thread a(draw), b(draw);
  a.join();
  b.join();
  EXPECT_EQ(mth::FastRandom::GetState(), expected);
  EXPECT_EQ(mth::GetRandomIndex(), (2 * kDraws) % mth::kRandomTableSize);

  mth::ResetRandom(savedState, savedIndex);
}

}  // namespace
