#include <gtest/gtest.h>

#include <cstdint>

#include "kernel/math/tables.h"
#include "testsupport/resource/resourcetestutil.h"

namespace {

// The generator's first steps from the start state, and the reset that puts
// the table's read index back: draws after a reset repeat exactly.
TEST(RandomSource, ResetGivesTheStartSequenceAgain) {
  restest::EnsureTables();
  const uint32_t savedState = mth::FastRandom::GetState();
  const uint32_t savedIndex = mth::GetRandomIndex();

  mth::ResetRandom(42, 0);
  EXPECT_EQ(mth::FastRandom::Next(), 61304u);
  EXPECT_EQ(mth::FastRandom::GetState(), 61335u);
  // Output as a fraction: the same step scaled into [0, 1).
  mth::ResetRandom(42, 0);
  EXPECT_FLOAT_EQ(mth::FastRandom::NextFloat(), 61304.0f * 7.62945274e-06f);

  mth::ResetRandom(42, 2047);
  const float last = mth::RandomFraction();
  EXPECT_EQ(mth::GetRandomIndex(), 0u);  // wraps
  EXPECT_EQ(last, mth::g_RandomTable[2047]);
  EXPECT_EQ(mth::RandomRange(2.0f, 4.0f), 2.0f + 2.0f * mth::g_RandomTable[0]);

  mth::ResetRandom(savedState, savedIndex);
  EXPECT_EQ(mth::FastRandom::GetState(), savedState);
  EXPECT_EQ(mth::GetRandomIndex(), savedIndex);
}

// The wide generator: its own state (the table's generator drawing in
// between changes nothing), outputs in 0..32767 that repeat after a reseed
// and reach both ends of the range.
TEST(RandomSource, WideGeneratorKeepsItsOwnSequence) {
  const uint32_t savedWide = mth::WideRandom::GetState();
  const uint32_t savedState = mth::FastRandom::GetState();
  mth::WideRandom::SetState(1);
  EXPECT_EQ(mth::WideRandom::Next(), 16838u);
  EXPECT_EQ(mth::WideRandom::GetState(), 1103527590u);
  uint32_t first[64];
  mth::WideRandom::SetState(7);
  for (uint32_t& value : first) value = mth::WideRandom::Next();
  mth::WideRandom::SetState(7);
  uint32_t low = mth::WideRandom::kMax, high = 0;
  for (uint32_t i = 0; i < 20000; ++i) {
    mth::FastRandom::Next();
    const uint32_t value = mth::WideRandom::Next();
    if (i < 64) {
      ASSERT_EQ(value, first[i]) << i;
    }
    ASSERT_LE(value, mth::WideRandom::kMax);
    low = value < low ? value : low;
    high = value > high ? value : high;
  }
  EXPECT_LT(low, 16u);
  EXPECT_GT(high, mth::WideRandom::kMax - 16u);
  mth::WideRandom::SetState(savedWide);
  mth::FastRandom::SetState(savedState);
}

}  // namespace
