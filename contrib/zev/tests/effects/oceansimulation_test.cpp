#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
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
  EXPECT_EQ(s.levels.size(), 4u) << "the CPU path builds the level chain";
  OceanSimulation gpu;
  ASSERT_TRUE(gpu.Create(4, 4, 8, 8));
  gpu.timeScale = 1.0f;
  frame.gpuPath = true;
  zev::OceanSimulate(frame, &gpu, 3.0f);
  EXPECT_TRUE(gpu.levels.empty()) << "the GPU path takes the grid alone";
  EXPECT_EQ(frame.displacementSlot, 2u);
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

namespace {

// The stream vertices carry the grid outputs in place, with u and v from
// the column and row and the colour's red and blue exchanged.
TEST(OceanSimulation, CpuVerticesCarryTheGridOutputs) {
  OceanSimulation s;
  ASSERT_TRUE(s.Create(3, 0, 4, 3));
  ASSERT_EQ(s.positions.size(), 12u);
  for (uint32_t k = 0; k < 12; ++k) {
    const float f = static_cast<float>(k);
    s.positions[k] = {f, f + 0.25f, -f};
    s.rays[k] = {0.5f, -f, 2 * f};
    s.foam[k] = 0.125f * f;
    s.colors[k] = 0x80000000u | k << 16 | 0x4400u | (0xF0u - k);
  }
  std::vector<zev::OceanCpuVertex> out(12);
  ASSERT_EQ(zev::OceanFillCpuVertices(s, out.data(), 12), 12u);
  for (uint32_t r = 0; r < 3; ++r) {
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t k = r * 4 + c;
      const float f = static_cast<float>(k);
      const zev::OceanCpuVertex& v = out[k];
      SCOPED_TRACE(k);
      EXPECT_EQ(v.position[0], f);
      EXPECT_EQ(v.position[1], f + 0.25f);
      EXPECT_EQ(v.position[2], -f);
      EXPECT_EQ(v.ray[0], 0.5f);
      EXPECT_EQ(v.ray[1], -f);
      EXPECT_EQ(v.ray[2], 2 * f);
      EXPECT_EQ(v.u, static_cast<float>(c) / 4.0f);
      EXPECT_EQ(v.v, static_cast<float>(r) / 3.0f);
      EXPECT_EQ(v.foam, 0.125f * f);
      EXPECT_EQ(v.zero, 0.0f);
      EXPECT_EQ(v.color, 0x80000000u | (0xF0u - k) << 16 | 0x4400u | k);
    }
  }
  // Too little room, or no grid: nothing written.
  std::vector<zev::OceanCpuVertex> small(11);
  std::memset(small.data(), 0xAB, small.size() * sizeof(small[0]));
  EXPECT_EQ(zev::OceanFillCpuVertices(s, small.data(), 11), 0u);
  EXPECT_EQ(small[0].color, 0xABABABABu);
  OceanSimulation empty;
  ASSERT_TRUE(empty.Create(3, 0, 0, 0));
  EXPECT_EQ(zev::OceanFillCpuVertices(empty, out.data(), 12), 0u);
}

// Decoding the strip gives every cell's two triangles once, all wound the
// same way, the joins adding only triangles without area.
TEST(OceanSimulation, TheGridStripCoversEveryCellOnce) {
  struct Case {
    uint32_t columns, rows;
  } const cases[] = {{2, 2}, {5, 2}, {2, 6}, {7, 4}, {256, 256}};
  for (const Case& g : cases) {
    SCOPED_TRACE(testing::Message() << g.columns << " x " << g.rows);
    std::vector<uint16_t> indices(2 * g.columns * g.rows + 8);
    uint32_t count = 0;
    const uint32_t primitives =
        zev::OceanGridStripIndices(g.columns, g.rows, indices.data(), static_cast<uint32_t>(indices.size()), &count);
    ASSERT_EQ(primitives + 2, count);
    std::vector<uint32_t> cellTriangles((g.columns - 1) * (g.rows - 1), 0);
    uint32_t real = 0;
    for (uint32_t t = 0; t < primitives; ++t) {
      uint32_t i[3] = {indices[t], indices[t + 1], indices[t + 2]};
      for (uint32_t k : i) ASSERT_LT(k, g.columns * g.rows);
      if (i[0] == i[1] || i[1] == i[2] || i[0] == i[2]) continue;
      // Odd triangles of a strip are wound the other way round.
      if (t & 1) std::swap(i[0], i[1]);
      int x[3], y[3];
      for (int k = 0; k < 3; ++k) {
        x[k] = static_cast<int>(i[k] % g.columns);
        y[k] = static_cast<int>(i[k] / g.columns);
      }
      const int area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
      ASSERT_EQ(area, 1) << "triangle " << t << ": one half cell, one winding";
      const int cx = std::min({x[0], x[1], x[2]}), cy = std::min({y[0], y[1], y[2]});
      ASSERT_LE(std::max({x[0], x[1], x[2]}) - cx, 1);
      ASSERT_LE(std::max({y[0], y[1], y[2]}) - cy, 1);
      ++cellTriangles[static_cast<uint32_t>(cy) * (g.columns - 1) + static_cast<uint32_t>(cx)];
      ++real;
    }
    EXPECT_EQ(real, 2 * (g.columns - 1) * (g.rows - 1));
    EXPECT_TRUE(std::all_of(cellTriangles.begin(), cellTriangles.end(), [](uint32_t n) { return n == 2; }));
  }
  // Refused: a line of vertices, more than 16-bit indices reach, short room.
  std::vector<uint16_t> indices(1024, 0x5A5A);
  uint32_t count = 7;
  EXPECT_EQ(zev::OceanGridStripIndices(1, 8, indices.data(), 1024, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(zev::OceanGridStripIndices(257, 256, indices.data(), 1024, &count), 0u);
  EXPECT_EQ(zev::OceanGridStripIndices(8, 8, indices.data(), 10, &count), 0u);
  EXPECT_EQ(indices[0], 0x5A5A);
}

}  // namespace

namespace {

float Rand(std::mt19937& random) { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(random); }

// Each level halves the one above it (every sample the mean of the 2 x 2
// it covers, the first row and column repeated) down to one sample, the
// mean of the whole grid.
TEST(OceanSimulation, TheLevelChainHalvesTheGrid) {
  std::mt19937 random(7);
  OceanSimulation s;
  ASSERT_TRUE(s.Create(3, 0, 2, 2));
  double sum = 0;
  for (OceanComplex& h : s.height) {
    h = {Rand(random), Rand(random)};
    sum += h.re;
  }
  s.BuildDisplacementGrid();
  ASSERT_EQ(s.levels.size(), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    const std::vector<mth::Vector3>& fine = k ? s.levels[k - 1] : s.grid;
    const std::vector<mth::Vector3>& coarse = s.levels[k];
    const uint32_t size = 4u >> k, fs = 2 * size + 1, cs = size + 1;
    ASSERT_EQ(coarse.size(), cs * cs);
    for (uint32_t r = 0; r <= size; ++r) {
      for (uint32_t c = 0; c <= size; ++c) {
        const uint32_t fr = 2 * (r % size), fc = 2 * (c % size);
        const float want = (fine[fr * fs + fc].z + fine[fr * fs + fc + 1].z + fine[(fr + 1) * fs + fc].z +
                            fine[(fr + 1) * fs + fc + 1].z) /
                           4.0f;
        EXPECT_NEAR(coarse[r * cs + c].z, want, 1e-6f) << k << ": " << r << ", " << c;
      }
    }
  }
  EXPECT_NEAR(s.levels[2][0].z, sum / 64.0, 1e-5);
  // The GPU path takes the grid alone.
  OceanSimulation gpu;
  ASSERT_TRUE(gpu.Create(3, 0, 2, 2));
  gpu.BuildDisplacementGrid(false);
  EXPECT_TRUE(gpu.levels.empty());
}

// Displacement spectra smaller than the height spectrum: their level takes
// x and y from the transforms (in the transforms' bit-reversed places), the
// finer levels interpolate them at the midpoints, and the full grid keeps
// its own heights.
TEST(OceanSimulation, SmallDisplacementSpectraAreInterpolatedUpTheChain) {
  std::mt19937 random(11);
  OceanSimulation s;
  ASSERT_TRUE(s.Create(4, 2, 2, 2));
  for (OceanComplex& h : s.height) h = {Rand(random), 0.0f};
  for (OceanComplex& x : s.displacementX) x = {Rand(random), 0.0f};
  for (OceanComplex& y : s.displacementY) y = {Rand(random), 0.0f};
  s.BuildDisplacementGrid();
  ASSERT_EQ(s.levels.size(), 4u);
  const std::vector<mth::Vector3>& own = s.levels[1];  // 4 x 4
  for (uint32_t r = 0; r <= 4; ++r) {
    for (uint32_t c = 0; c <= 4; ++c) {
      const uint32_t k = zev::OceanBitReverse(r % 4, 2) * 4 + zev::OceanBitReverse(c % 4, 2);
      EXPECT_EQ(own[r * 5 + c].x, s.displacementX[k].re) << r << ", " << c;
      EXPECT_EQ(own[r * 5 + c].y, s.displacementY[k].re) << r << ", " << c;
    }
  }
  // The full grid from levels[0] (8 x 8) by midpoints, corners of a cell
  // averaged, edges from the repeated samples.
  const std::vector<mth::Vector3>& half = s.levels[0];
  const auto at = [&](uint32_t r, uint32_t c) { return half[r * 9 + c]; };
  for (uint32_t r = 0; r <= 16; ++r) {
    for (uint32_t c = 0; c <= 16; ++c) {
      const uint32_t r0 = r / 2, c0 = c / 2, r1 = r0 + (r & 1), c1 = c0 + (c & 1);
      const mth::Vector3 want = (at(r0, c0) + at(r0, c1) + at(r1, c0) + at(r1, c1)) * 0.25f;
      const mth::Vector3& g = s.grid[r * 17 + c];
      EXPECT_NEAR(g.x, want.x, 1e-6f) << r << ", " << c;
      EXPECT_NEAR(g.y, want.y, 1e-6f) << r << ", " << c;
      const uint32_t k = zev::OceanBitReverse(r % 16, 4) * 16 + zev::OceanBitReverse(c % 16, 4);
      EXPECT_EQ(g.z, s.height[k].re) << "the height transform's own value";
    }
  }
  // An even sample of a finer level is the coarser sample it sits on.
  EXPECT_EQ(half[2 * 9 + 4].x, own[1 * 5 + 2].x);
  EXPECT_NE(s.grid[1 * 17 + 1].x, 0.0f);
}

}  // namespace

namespace {

// The GPU path's texture: one texel per grid sample without the repeated
// edges; below a full-size displacement spectrum the x, y and w of the
// texture keep what they held.
TEST(OceanSimulation, TheDisplacementTextureTakesTheGridRowByRow) {
  for (const uint32_t d : {3u, 0u}) {
    SCOPED_TRACE(d);
    OceanSimulation s;
    ASSERT_TRUE(s.Create(3, d, 2, 2));
    for (uint32_t k = 0; k < s.grid.size(); ++k) {
      const float f = static_cast<float>(k);
      s.grid[k] = {f, -f, 0.5f * f};
    }
    const uint32_t pitch = 4 * 8 + 4;
    std::vector<float> texels(pitch * 8, -7.0f);
    ASSERT_TRUE(zev::OceanWriteDisplacementTexels(s, texels.data(), pitch));
    for (uint32_t r = 0; r < 8; ++r) {
      for (uint32_t c = 0; c < 8; ++c) {
        const float f = static_cast<float>(r * 9 + c);
        const float* t = &texels[r * pitch + 4 * c];
        EXPECT_EQ(t[2], 0.5f * f) << r << ", " << c;
        EXPECT_EQ(t[0], d ? f : -7.0f);
        EXPECT_EQ(t[1], d ? -f : -7.0f);
        EXPECT_EQ(t[3], d ? 1.0f : -7.0f);
      }
      for (uint32_t k = 32; k < pitch; ++k) EXPECT_EQ(texels[r * pitch + k], -7.0f) << "past the row";
    }
    EXPECT_FALSE(zev::OceanWriteDisplacementTexels(s, texels.data(), 31)) << "a pitch shorter than a row";
  }
}

}  // namespace
