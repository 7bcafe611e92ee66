// The uniform (ran3) and the Ziggurat generators.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tollix/math/uniformrandomgenerator.h"
#include "tollix/math/zigguratgenerator.h"

namespace {

// ran3 as published: the table set-up with MBIG 10^9 and MSEED 161803398,
// then the subtractive step.
class ReferenceRan3 {
 public:
  // Entry 0 of the table stays unused; the indices run from 1 to 55 as in the published routine.
  explicit ReferenceRan3(long idum) {
    long mj = labs(161803398L - labs(idum));
    // For the seed -2147483647 the difference is -1985680249, and its absolute value is reduced to
    // 985680249.
    mj %= 1000000000L;
    ma[55] = mj;
    long mk = 1;
    for (int i = 1; i <= 54; i++) {
      // 21 and 55 share no factor, so i = 1 to 54 reaches each of the entries 1 to 54 once: 21,
      // 42, 8, 29 and so on. Entry 55 was filled above.
      const int ii = (21 * i) % 55;
      ma[ii] = mk;
      mk = mj - mk;
      if (mk < 0) mk += 1000000000L;
      mj = ma[ii];
    }
    for (int k = 1; k <= 4; k++) {
      for (int i = 1; i <= 55; i++) {
        // The partner lies 31 entries ahead, wrapping past 55: i = 24 uses entry 55 and i = 25
        // uses entry 1. Entries changed earlier in the same pass are used in their new form, so
        // the order matters.
        ma[i] -= ma[1 + (i + 30) % 55];
        if (ma[i] < 0) ma[i] += 1000000000L;
      }
    }
  }
  float Next() {
    if (++inext == 56) inext = 1;
    if (++inextp == 56) inextp = 1;
    long mj = ma[inext] - ma[inextp];
    if (mj < 0) mj += 1000000000L;
    // Storing the difference back feeds it into later draws. The two indices keep their distance
    // of 31, so the first draw uses entries 1 and 32.
    ma[inext] = mj;
    return static_cast<float>(mj * (1.0 / 1000000000L));
  }
  long ma[56] = {};
  int inext = 0, inextp = 31;
};

TEST(UniformRandomTest, SeedSignDoesNotMatter) {
  Tollix::UniformRandomGenerator a, b;
  a.Seed(5);
  b.Seed(-5);
  // The seed is kept as a negative number, which is why 5 and -5 end in the same table.
  EXPECT_EQ(a.GetSeed(), -5);
  for (int i = 1; i <= 55; ++i) EXPECT_EQ(a.GetTable()[i], b.GetTable()[i]) << i;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.Draw(), b.Draw());
}

TEST(UniformRandomTest, MatchesThePublishedRan3) {
  for (int32_t seed : {-1, -5, -123456, -2147483647, static_cast<int32_t>(-2147483647 - 1)}) {
    Tollix::UniformRandomGenerator g;
    g.Seed(seed);
    ReferenceRan3 ref(seed);
    for (int i = 1; i <= 55; ++i) ASSERT_EQ(g.GetTable()[i], ref.ma[i]) << "seed " << seed << " entry " << i;
    for (int i = 0; i < 200; ++i) {
      const float v = g.Draw();
      ASSERT_EQ(v, ref.Next()) << "seed " << seed << " draw " << i;
      ASSERT_GE(v, 0.0f);
      ASSERT_LT(v, 1.0f);
    }
  }
}

TEST(UniformRandomTest, ZeroSeedTakesTheCounter) {
  Tollix::UniformRandomGenerator g;
  g.Seed(0);
  EXPECT_LT(g.GetSeed(), 0);
  // The counter's value is not known here, so the reference is seeded with whatever the generator
  // reports.
  ReferenceRan3 ref(g.GetSeed());
  for (int i = 1; i <= 55; ++i) ASSERT_EQ(g.GetTable()[i], ref.ma[i]);
}

TEST(ZigguratTest, TablesFollowThePublishedSetUp) {
  Tollix::ZigguratGenerator z(1234);
  const double dn = 3.442619855899, vn = 9.91256303526217e-3;
  const double de = 7.697117470131487, ve = 3.949659822581572e-3;
  // The base strip includes the tail, so its area is divided by the density at dn to get the width
  // of a rectangle of the same area. The exponential tables do the same with qe.
  const double qn = vn / std::exp(-0.5 * dn * dn);
  const double qe = ve / std::exp(-de);
  // The normal tables are scaled by 2^31 because they meet signed 32-bit draws; the exponential
  // ones below use unsigned draws and 2^32.
  EXPECT_EQ(z.GetKn()[0], static_cast<uint32_t>((dn / qn) * 2147483648.0));
  EXPECT_EQ(z.GetKn()[1], 0u);
  EXPECT_FLOAT_EQ(z.GetWn()[0], static_cast<float>(qn / 2147483648.0));
  EXPECT_FLOAT_EQ(z.GetWn()[127], static_cast<float>(dn / 2147483648.0));
  EXPECT_FLOAT_EQ(z.GetFn()[0], 1.0f);
  EXPECT_FLOAT_EQ(z.GetFn()[127], static_cast<float>(std::exp(-0.5 * dn * dn)));
  EXPECT_EQ(z.GetKe()[0], static_cast<uint32_t>((de / qe) * 4294967296.0));
  EXPECT_FLOAT_EQ(z.GetWe()[255], static_cast<float>(de / 4294967296.0));
  EXPECT_FLOAT_EQ(z.GetFe()[255], static_cast<float>(std::exp(-de)));
  // The strips shrink towards the tail: fn falls, wn rises.
  for (int i = 1; i < 128; ++i) {
    EXPECT_LT(z.GetFn()[i], z.GetFn()[i - 1]) << i;
    // Entry 0 is left out: it holds the widened base strip, about 3.71 against 0.27 for entry 1,
    // and would break the rising order.
    if (i > 1) {
      EXPECT_GT(z.GetWn()[i], z.GetWn()[i - 1]) << i;
    }
  }
  // The last strip of the normal set-up ends near 0 (the recursion closes).
  EXPECT_NEAR(z.GetWn()[1] * 2147483648.0, 0.2723, 1e-3);
}

TEST(ZigguratTest, SameSeedSameSequence) {
  Tollix::ZigguratGenerator a(77), b(77), c(78);
  bool differs = false;
  for (int i = 0; i < 64; ++i) {
    const float x = a.Normal(0.0f, 1.0f);
    ASSERT_EQ(x, b.Normal(0.0f, 1.0f));
    differs |= x != c.Normal(0.0f, 1.0f);
    ASSERT_EQ(a.Exponential(), b.Exponential());
  }
  EXPECT_TRUE(differs);
}

TEST(ZigguratTest, NormalDistribution) {
  Tollix::ZigguratGenerator z(2024);
  const int n = 200000;
  double sum = 0, sum2 = 0;
  int within1 = 0, tail = 0;
  for (int i = 0; i < n; ++i) {
    const double x = z.Normal(0.0f, 1.0f);
    sum += x;
    sum2 += x * x;
    within1 += std::fabs(x) < 1.0;
    tail += std::fabs(x) > 3.44262;  // only the base strip's tail procedure gives these
  }
  const double mean = sum / n;
  const double var = sum2 / n - mean * mean;
  // The standard error of the mean is 1 / sqrt(200000), about 0.0022, so the limit is over four
  // times that. The fixed seed makes the outcome repeatable.
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(var, 1.0, 0.02);
  EXPECT_NEAR(within1 / double(n), 0.6827, 0.005);
  // About 5.8e-4 of the mass lies beyond r.
  EXPECT_GT(tail, 60);
  // Around 115 of the 200000 samples are expected out there.
  EXPECT_LT(tail, 180);

  double shifted = 0;
  for (int i = 0; i < 20000; ++i) shifted += z.Normal(10.0f, 2.0f);
  EXPECT_NEAR(shifted / 20000, 10.0, 0.1);
}

TEST(ZigguratTest, ExponentialDistribution) {
  Tollix::ZigguratGenerator z(99);
  const int n = 200000;
  double sum = 0, sum2 = 0;
  int above1 = 0, tail = 0;
  for (int i = 0; i < n; ++i) {
    const double x = z.Exponential();
    ASSERT_GE(x, 0.0);
    sum += x;
    sum2 += x * x;
    above1 += x > 1.0;
    tail += x > 7.69711;
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 1.0, 0.01);
  // An exponential distribution of mean 1 also has variance 1.
  EXPECT_NEAR(sum2 / n - mean * mean, 1.0, 0.03);
  EXPECT_NEAR(above1 / double(n), std::exp(-1.0), 0.005);
  EXPECT_GT(tail, 40);  // e^-7.697 = 4.5e-4 of the mass
  // That makes about 91 expected samples.
  EXPECT_LT(tail, 160);
}

}  // namespace
