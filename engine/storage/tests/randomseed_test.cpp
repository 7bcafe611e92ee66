/*
 * Checks a Mersenne Twister variant against std::mt19937, whose outputs are untempered to recover
 * the raw state words and then tempered again with sign-extending right shifts. The remaining
 * tests cover construction, replay of a saved state, the clear top output bit, and the bounds of
 * the float and integer helpers. A replay needs both the state words and the index.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "storage/math/randomseed.h"

namespace storagetest {
namespace {

// The published generator's tempering, undone.
uint32_t Untemper(uint32_t y) {
  // Steps are undone in reverse order. This one is its own inverse, since two shifts by 18 push
  // every bit out of a 32-bit word.
  y ^= y >> 18;
  y ^= (y << 15) & 0xEFC60000u;
  uint32_t x = y;
  // The low 7 bits of y are already right, and each pass fixes 7 more, so five passes more than
  // cover 32 bits.
  for (int i = 0; i < 5; ++i) x = y ^ ((x << 7) & 0x9D2C5680u);
  y = x;
  x = y;
  for (int i = 0; i < 3; ++i) x = y ^ (x >> 11);
  return x;
}

// Copies of the sign bit fill the vacated places: 0x80000000 shifted by 11 gives 0xFFF00000, where
// a logical shift gives 0x00100000.
uint32_t Arithmetic(uint32_t y, int bits) { return static_cast<uint32_t>(static_cast<int32_t>(y) >> bits); }

TEST(RandomSeed, DiffersFromThePublishedGeneratorExactlyWhereASignBitIsShifted) {
  for (uint32_t seed : {1u, 5489u, 0xDEADBEEFu}) {
    mth::RandomSeedImplementation ours;
    ours.Seed(seed);
    EXPECT_EQ(ours.GetSeed(), seed);
    std::mt19937 published(seed);
    uint32_t differing = 0;
    for (int i = 0; i < 2000; ++i) {
      const uint32_t theirs = static_cast<uint32_t>(published());
      const uint32_t raw = Untemper(theirs);
      uint32_t y = raw ^ Arithmetic(raw, 11);
      y ^= (y << 7) & 0x9D2C5680u;
      y ^= (y << 15) & 0xEFC60000u;
      const bool signAtSecondShift = (y & 0x80000000u) != 0;
      y ^= Arithmetic(y, 18);
      const uint32_t mine = ours.Next();
      ASSERT_EQ(mine, y) << "seed " << seed << " output " << i;
      const bool expectDifferent = (raw & 0x80000000u) || signAtSecondShift;
      EXPECT_EQ(mine != theirs, expectDifferent);
      differing += mine != theirs;
    }
    // Without this, a run that never met a set sign bit would pass without testing the difference.
    EXPECT_GT(differing, 0u);
  }
}

TEST(RandomSeed, ConstructionSeedsWithOneAndSavedStatesReplay) {
  mth::RandomSeedImplementation fresh;
  mth::RandomSeedImplementation seeded;
  seeded.Seed(1);
  EXPECT_EQ(fresh.GetStateSize(), 624u);
  // Seeded with 1 and twisted once: the first outputs come from the second
  // twist of the seeded state.
  for (int i = 0; i < 624; ++i) seeded.Next();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fresh.Next(), seeded.Next());

  mth::RandomSeedImplementation g;
  g.Seed(77);
  for (int i = 0; i < 700; ++i) g.Next();  // across a twist
  std::vector<uint32_t> state(g.GetStateSize());
  g.SaveState(state.data());
  const uint32_t index = g.GetIndex();
  std::vector<uint32_t> first;
  for (int i = 0; i < 1000; ++i) first.push_back(g.RandomInt(10, 20));
  // Overwrites the generator, so the replay matches only if the words and the index are both
  // restored.
  g.Seed(3);
  g.LoadState(state.data());
  g.SetIndex(index);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(g.RandomInt(10, 20), first[static_cast<size_t>(i)]);
  for (uint32_t v : first) {
    EXPECT_GE(v, 10u);
    EXPECT_LT(v, 20u);
  }
}

// The final step XORs y with its arithmetic shift, so bit 31 meets its own copy and cancels.
TEST(RandomSeed, OutputsNeverHaveTheirTopBitSet) {
  mth::RandomSeedImplementation g;
  for (uint32_t seed : {1u, 2u, 0x80000000u}) {
    g.Seed(seed);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(g.Next() & 0x80000000u, 0u);
  }
}

TEST(RandomSeed, RandomFloatStaysInItsHalfOpenRangeAndIntNeverFaults) {
  mth::RandomSeedImplementation g;
  g.Seed(12345);
  struct Range {
    float low, high;
  } const ranges[] = {{0.0f, 1.0f}, {-3.0f, 5.0f}, {100.0f, 100.5f}};
  for (const Range& r : ranges) {
    // Starts inverted so that the first sample replaces both.
    float lowest = r.high, highest = r.low;
    for (int i = 0; i < 20000; ++i) {
      const float v = g.RandomFloat(r.low, r.high);
      ASSERT_GE(v, r.low);
      ASSERT_LT(v, r.high);
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
    }
    // The whole range is used, not half of it.
    EXPECT_LT(lowest, r.low + (r.high - r.low) * 0.01f);
    // Outputs stay below 2^31, so scaling them by 2^-32 would stop at 0.5 in the first range and
    // fail here.
    EXPECT_GT(highest, r.high - (r.high - r.low) * 0.01f);
  }
  // An empty or reversed range yields its low bound.
  EXPECT_EQ(g.RandomInt(5, 5), 5u);
  EXPECT_EQ(g.RandomInt(9, 2), 9u);
}

}  // namespace
}  // namespace storagetest
