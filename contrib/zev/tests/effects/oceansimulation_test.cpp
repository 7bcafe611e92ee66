#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "effects/oceansimulation.h"

namespace {

using zev::OceanComplex;
using zev::OceanSimulation;

// The transform's result put back in natural order, against a direct sum
// with the same sign: within 1e-4 of the largest magnitude.
TEST(OceanSimulation, TheButterflyTransformMatchesADirectSum) {
  std::mt19937 random(105);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (uint32_t log2 : {1u, 3u, 5u}) {
    const uint32_t n = 1u << log2;
    for (int kind = 0; kind < 2; ++kind) {
      SCOPED_TRACE(testing::Message() << "size " << n << (kind ? " random" : " one wave"));
      std::vector<OceanComplex> x(n * n, OceanComplex{0, 0});
      if (kind == 0) x[(n / 2 - 1 + n) % n * n + 1] = {0.75f, -0.5f};
      else
        for (OceanComplex& c : x) c = {value(random), value(random)};
      const std::vector<OceanComplex> input = x;
      const std::vector<zev::OceanTwiddle> table = zev::OceanTwiddles(log2, 1.0f);
      zev::OceanFft2D(x.data(), log2, table.data());
      double largest = 0.0, worst = 0.0;
      for (uint32_t r = 0; r < n; ++r) {
        for (uint32_t c = 0; c < n; ++c) {
          std::complex<double> sum = 0;
          for (uint32_t u = 0; u < n; ++u)
            for (uint32_t v = 0; v < n; ++v) {
              const double a = 2.0 * M_PI * (static_cast<double>(u) * r + static_cast<double>(v) * c) / n;
              sum += std::complex<double>(input[u * n + v].re, input[u * n + v].im) * std::polar(1.0, a);
            }
          const OceanComplex& got = x[zev::OceanBitReverse(r, log2) * n + zev::OceanBitReverse(c, log2)];
          largest = std::max(largest, std::abs(sum));
          worst = std::max(worst, std::abs(sum - std::complex<double>(got.re, got.im)));
        }
      }
      EXPECT_LE(worst, 1e-4 * largest);
    }
  }
}

// One wave gives a height field of its amplitude; the grid reads the
// transform in natural order and repeats its first row and column.
TEST(OceanSimulation, OneWaveMakesAPeriodicHeightGridAndTheSlotCycles) {
  OceanSimulation s;
  ASSERT_TRUE(s.Create(4, 4, 8, 8));
  const uint32_t n = 16;
  s.waves[0 * n + 1] = {2.0f, 0.0f};  // one cycle along the columns, constant phase
  for (float& d : s.directions) d = 0.0f;
  zev::OceanFrame frame;
  frame.params[14] = 1.0f;
  s.timeScale = 1.0f;
  const uint32_t slots[] = {1, 2, 0, 1};
  for (uint32_t slot : slots) {
    zev::OceanSimulate(frame, &s, 3.0f);
    EXPECT_EQ(frame.displacementSlot, slot);
  }
  for (uint32_t c = 0; c <= n; ++c) {
    const float want = 2.0f * std::cos(2.0f * static_cast<float>(M_PI) * static_cast<float>(c % n) / n);
    EXPECT_NEAR(s.grid[5 * (n + 1) + c].z, want, 1e-4f) << c;
    EXPECT_NEAR(s.grid[n * (n + 1) + c].z, s.grid[c].z, 1e-6f) << "the first row repeated";
  }
  zev::OceanFrame none;
  zev::OceanSimulate(none, nullptr, 3.0f);
  EXPECT_EQ(none.displacementSlot, 0u) << "nothing without a simulation";
}

TEST(OceanSimulation, WaterIsVisibleLookingDownAndNotLookingUpPastTheFrustum) {
  const mth::Vector3 P(3, 4, 10);
  const float deg = static_cast<float>(M_PI) / 180.0f;
  const struct {
    float pitchDegrees;  // above the horizon
    bool visible;
  } cases[] = {{-30.0f, true}, {-80.0f, true}, {40.0f, true}, {50.0f, false}, {80.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pitchDegrees);
    const mth::Vector3 L(std::cos(c.pitchDegrees * deg), 0.0f, std::sin(c.pitchDegrees * deg));
    mth::Vector3 corners[4], up;
    const bool visible = OceanSimulation::ComputeVisibleArea(P, L, 0.0f, 180.0f, 1, 1, 0, 0, corners, &up);
    EXPECT_EQ(visible, c.visible);
    EXPECT_NEAR(up.Dot(L), 0.0f, 1e-5f);
    if (!visible) continue;
    for (const mth::Vector3& v : corners) {
      EXPECT_NEAR(v.z, 0.0f, 1e-3f) << "on the water";
      EXPECT_GE((v - P).Dot(L), 0.0f) << "in front of the camera";
    }
  }
  mth::Vector3 corners[4];
  EXPECT_FALSE(OceanSimulation::ComputeVisibleArea(P, {0, 0, -1}, 0.0f, 180.0f, 1, 1, 0, 0, corners, nullptr))
      << "straight down has no side vector";
}

TEST(OceanSimulation, TheGridGivesPassConstantsOrShadedVertices) {
  OceanSimulation s;
  ASSERT_TRUE(s.Create(3, 0, 6, 5));
  zev::OceanFrame frame;
  frame.params[11] = 1.0f;
  frame.params[12] = 1.0f;
  frame.params[13] = 0.5f;
  frame.params[14] = 1.0f;
  frame.params[15] = 1.0f;
  zev::OceanGridInputs in;
  in.cameraPosition = {0, 0, 20};
  in.cameraLook = {1, 0, -0.6f};
  in.gpuPath = true;
  ASSERT_EQ(zev::OceanUpdateVisibleArea(frame, &s, 0.0f, in), 1u);
  EXPECT_EQ(s.passConstants[9][0], 6.0f);
  EXPECT_EQ(s.passConstants[9][1], 0.088632695f);
  EXPECT_EQ(s.passConstants[9][2], 0.015628336f);
  EXPECT_EQ(s.passConstants[9][3], 0.0f);
  EXPECT_EQ(s.passConstants[8][3], 0.5f * 8.0f) << "samples per unit of length";

  // The CPU path over flat water: the grey level of each vertex from the
  // angle between its view ray and the surface normal.
  in.gpuPath = false;
  ASSERT_EQ(zev::OceanUpdateVisibleArea(frame, &s, 0.0f, in), 1u);
  for (uint32_t k = 0; k < 6 * 4; ++k) {
    const mth::Vector3 V = s.positions[k] - in.cameraPosition;
    EXPECT_NEAR(s.positions[k].z, 0.0f, 1e-4f);
    const float cosine = std::fabs(V.z) / V.Length();
    const float want = std::clamp(256.0f - 255.0f * cosine, 0.0f, 255.0f);
    EXPECT_NEAR(static_cast<float>(s.colors[k] & 0xFF), want, 0.51f) << k;
    EXPECT_EQ(s.colors[k] >> 24, 0xFFu);
    EXPECT_NEAR(s.rays[k].z, -V.z / V.Length(), 1e-4f) << "the view ray reflected by the water";
  }

  // No frequency, or no grid: nothing is built.
  frame.params[13] = 0.0f;
  EXPECT_EQ(zev::OceanUpdateVisibleArea(frame, &s, 0.0f, in), 0u);
  OceanSimulation empty;
  ASSERT_TRUE(empty.Create(3, 0, 0, 0));
  frame.params[13] = 0.5f;
  EXPECT_EQ(zev::OceanUpdateVisibleArea(frame, &empty, 0.0f, in), 0u);
  EXPECT_EQ(zev::OceanUpdateVisibleArea(frame, nullptr, 0.0f, in), 0u);
}

TEST(OceanSimulation, TheShadingTableFollowsTheCamerasSide) {
  OceanSimulation s;
  ASSERT_TRUE(s.Create(2, 0, 2, 2));
  for (uint32_t i = 0; i < 64; ++i) s.shadingSource[i] = i;
  s.aboveValue = 1000;
  s.underValue = 2000;
  s.waterLevel = 5.0f;
  s.verticalScale = 2.0f;
  s.tileFrequency = 1.0f;
  s.SelectShadingTable(4.0f);  // above the level less the wave height
  EXPECT_EQ(s.shadingTable[0], 1000u);
  EXPECT_EQ(s.shadingTable[40], 40u);
  s.SelectShadingTable(2.0f);
  EXPECT_EQ(s.shadingTable[0], 0u);
  EXPECT_EQ(s.shadingTable[40], 2000u);
}

}  // namespace
