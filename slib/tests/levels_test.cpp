#include "slib/levels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Levels, TableEndsAndFixedPoints) {
  const slib::LevelEntry* t = slib::GetLevelTable();
  EXPECT_EQ(t[0].gain, 0);
  EXPECT_EQ(t[0].level, -8000000);
  EXPECT_EQ(t[128].gain, 100000);
  EXPECT_EQ(t[128].level, 0);
  EXPECT_EQ(t[255].gain, 199218);
  EXPECT_EQ(t[255].level, 598660);
  for (uint32_t i = 1; i < slib::kLevelTableSize; ++i) {
    ASSERT_GT(t[i].gain, t[i - 1].gain) << i;
    ASSERT_GT(t[i].level, t[i - 1].level) << i;
  }

  struct ToGain {
    int32_t millibels;
    float gain;
  } const toGain[] = {{0, 1.0f}, {-8000, 0.0f}, {-10000, 0.0f}, {600, 2.0f}, {599, 2.0f}, {100000, 2.0f}};
  for (const ToGain& c : toGain) EXPECT_FLOAT_EQ(slib::MillibelsToGain(c.millibels), c.gain) << c.millibels;
  // Just below the table's top the gain interpolates below its last entry.
  const float g598 = slib::MillibelsToGain(598);
  EXPECT_LT(g598, 1.99218f);
  EXPECT_GT(g598, slib::MillibelsToGain(597));

  struct ToLevel {
    float gain;
    int32_t millibels;
  } const toLevel[] = {{1.0f, 0}, {2.0f, 600}, {1.99218f, 600}, {5.0f, 600}, {0.0f, -10000}, {-1.0f, -10000},
                       // Below one table unit (0.00001) is silence, even where
                       // rounding would lift it to one unit.
                       {0.000009f, -10000}, {0.0000051f, -10000}};
  for (const ToLevel& c : toLevel) EXPECT_EQ(slib::GainToMillibels(c.gain), c.millibels) << c.gain;
  EXPECT_GT(slib::GainToMillibels(0.00002f), -10000);
}

// Above a gain of 0.1 (where the table's steps are fine) both directions
// follow 20 log10, and they agree with each other to within a millibel
// over the whole table.
TEST(Levels, ConversionsFollowTheDecibelCurve) {
  for (int32_t mB = -2000; mB <= 598; mB += 7) {
    const float gain = slib::MillibelsToGain(mB);
    EXPECT_NEAR(gain, std::pow(10.0, mB / 2000.0), std::pow(10.0, mB / 2000.0) * 0.01) << mB;
  }
  for (int32_t mB = -7900; mB <= 598; mB += 13) EXPECT_NEAR(slib::GainToMillibels(slib::MillibelsToGain(mB)), mB, 1) << mB;
  for (float g = 0.1f; g < 1.99f; g *= 1.07f) EXPECT_NEAR(slib::GainToMillibels(g), 2000.0 * std::log10(g), 2.0) << g;
}

TEST(Levels, FastLogAndPowApproximate) {
  EXPECT_EQ(slib::FastLog10(1.0f), 0.0f);
  EXPECT_EQ(slib::FastLog10(3.0f), 0.0f);
  EXPECT_EQ(slib::FastLog10(0.0076314984f), -1000.0f);
  EXPECT_EQ(slib::FastLog10(0.0f), -1000.0f);
  const slib::LogEntry* t = slib::GetLogTable();
  EXPECT_FLOAT_EQ(t[0].x, 1.0f);
  EXPECT_NEAR(t[255].x, 0.1f, 1e-6f);
  EXPECT_NEAR(t[511].x, 0.0076314984f, 1e-6f);
  for (float x = 0.008f; x < 1.0f; x *= 1.05f) EXPECT_NEAR(slib::FastLog10(x), std::log10(x), 0.002f) << x;

  struct Case {
    float base, exponent;
  } const cases[] = {{2.0f, 2.0f}, {10.0f, 0.5f}, {0.5f, 3.0f}, {1.5f, -1.0f}, {100.0f, 0.25f}, {1.0f, 7.0f}};
  for (const Case& c : cases) {
    const float expected = std::pow(c.base, c.exponent);
    EXPECT_NEAR(slib::FastPow(c.base, c.exponent), expected, expected * 0.01f) << c.base << "^" << c.exponent;
  }
}

}  // namespace
