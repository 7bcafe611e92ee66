// Sampler states asked for from two threads at once, as the loading thread's
// textures and the boot sequence's video planes do: each thread gets the
// shared object of its descriptor and the table stays whole while it grows
// (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "device/renderstatecache.h"

namespace zevtest {
namespace {

using namespace zev;

TEST(RenderStateCacheThreads, TwoThreadsShareTheStatesTheyAskFor) {
  RenderStateCache cache;
  ASSERT_TRUE(cache.Init());
  const uint32_t before = cache.SamplerStates().UsedCount();
  constexpr int kDistinct = 200;  // past 48 used slots: the table grows twice
  std::vector<SamplerState*> got[2];
  auto ask = [&](int side) {
    for (int i = 0; i < kDistinct; ++i) {
      SamplerStateDesc desc;
      desc.mu8_Extra = static_cast<uint8_t>(i);
      desc.mu8_Spare = static_cast<uint8_t>(i >> 8);
      got[side].push_back(cache.GetSamplerState(desc));
    }
  };
  std::thread other(ask, 1);
  ask(0);
  other.join();
  for (int i = 0; i < kDistinct; ++i) {
    ASSERT_NE(got[0][i], nullptr);
    EXPECT_EQ(got[0][i], got[1][i]) << "descriptor " << i << " made twice";
  }
  EXPECT_EQ(cache.SamplerStates().UsedCount(), before + kDistinct) << "each descriptor made once";
  for (int side = 0; side < 2; ++side)
    for (SamplerState* state : got[side]) ReleaseState(state);
}

}  // namespace
}  // namespace zevtest
