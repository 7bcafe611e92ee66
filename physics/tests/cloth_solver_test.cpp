#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "cloth/clothobject.h"
#include "cloth/clothsolver.h"
#include "library_fixture.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;

class ClothSolverTest : public LibraryTest {};

struct V3 {
  float x, y, z;
};

V3 Xyz(const PhysVector4& p) { return {p.X(), p.Y(), p.Z()}; }
float Dist(const PhysVector4& a, const PhysVector4& b) {
  const float dx = a.X() - b.X(), dy = a.Y() - b.Y(), dz = a.Z() - b.Z();
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

ClothDescription Description(bool pairs, bool normals) {
  ClothDescription d;
  d.flags.slot[ClothFeatureFlags::kKind0] = pairs ? 1 : 0;
  d.flags.slot[ClothFeatureFlags::kKind1] = pairs ? 1 : 0;
  d.flags.slot[ClothFeatureFlags::kNormals] = normals ? 1 : 0;
  d.flags.slot[ClothFeatureFlags::kTetherAnchorCount] = 1;
  d.settings.SetFromFlags(d.flags, 0);
  return d;
}

// A flat w x h grid in z = 0, columns along +x, rows along +y, at rest.
GridClothObject* FlatGrid(uint32_t w, uint32_t h, float spacing, bool pairs, bool normals) {
  GridClothObject* cloth = GridClothObject::Create(w, h, Description(pairs, normals), false, false, nullptr, 0);
  if (cloth == nullptr) return nullptr;
  for (uint32_t i = 0; i < w * h; ++i) {
    cloth->positions.data[i] = PhysVector4::Make((i % w) * spacing, (i / w) * spacing, 0.0f, 1.0f);
    cloth->previousPositions.data[i] = cloth->positions.data[i];
  }
  return cloth;
}

// Rest lengths of kinds 0 and 1 for a grid without wrapping: the spacing
// (and its diagonal), byte 255 where a constraint would cross the border.
void SetGridRestLengths(GridClothObject* cloth, float spacing) {
  const uint32_t w = cloth->Width(), h = cloth->Height();
  for (uint32_t kind = 0; kind < 2; ++kind) {
    QuantizedArray& q = cloth->GetTopology().groups[kind];
    q.scale = spacing * (kind == 0 ? 1.0f : std::sqrt(2.0f)) / 100.0f;
    q.offset = 0.0f;
    q.magic = 200.0f * q.scale;  // byte 255 is past it: inactive
    for (uint32_t i = 0; i < w * h; ++i) {
      const bool lastColumn = i % w == w - 1, lastRow = i / w == h - 1;
      q.values[2 * i] = (lastColumn || (kind == 1 && lastRow)) ? 255 : 100;
      q.values[2 * i + 1] = (lastRow || (kind == 1 && lastColumn)) ? 255 : 100;
    }
  }
}

TEST_F(ClothSolverTest, IntegrationCases) {
  GridClothObject* cloth = FlatGrid(8, 1, 1.0f, false, false);
  ASSERT_NE(cloth, nullptr);
  GridClothSolver solver;
  ASSERT_TRUE(solver.Attach(cloth));
  PhysVector4* p = cloth->positions.data;
  PhysVector4* q = cloth->previousPositions.data;
  const float dt = 0.1f;

  // A maximum speed of 0 freezes the cloth: previous = positions.
  p[1] = PhysVector4::Make(1, 0, 0.5f, 1);
  cloth->settings.m_MaxSpeed = 0.0f;
  ASSERT_TRUE(solver.Integrate(dt));
  EXPECT_FLOAT_EQ(p[1].Z(), 0.5f);
  EXPECT_FLOAT_EQ(q[1].Z(), 0.5f);

  // Damping 1 stops a moving particle in one step, gravity included.
  cloth->settings.m_MaxSpeed = 1000.0f;
  cloth->settings.m_Damping = 1.0f;
  q[1] = PhysVector4::Make(0.5f, 0, 0.5f, 1);
  ASSERT_TRUE(solver.Integrate(dt));
  EXPECT_FLOAT_EQ(p[1].X(), 1.0f);
  EXPECT_FLOAT_EQ(p[1].Z(), 0.5f);

  // Free fall: q' = p, p' = p + (p - q) + g dt^2.
  cloth->settings.m_Damping = 0.0f;
  p[2] = PhysVector4::Make(2, 0, 0, 1);
  q[2] = PhysVector4::Make(2, 0, 0.1f, 1);
  ASSERT_TRUE(solver.Integrate(dt));
  EXPECT_NEAR(p[2].Z(), -0.1f - 10.0f * dt * dt, 1e-5f);
  EXPECT_NEAR(q[2].Z(), 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(p[2].W(), 1.0f);

  // A step longer than vmax is shortened to vmax.
  cloth->settings.m_MaxSpeed = 2.0f;
  p[3] = PhysVector4::Make(3, 0, 0, 1);
  q[3] = PhysVector4::Make(3, 0, 5, 1);
  ASSERT_TRUE(solver.Integrate(dt));
  EXPECT_NEAR(p[3].Z(), -2.0f * dt, 1e-4f);

  // A fixed particle jumps to its reference and keeps its old position as previous.
  std::vector<PhysVector4> reference(cloth->Capacity(), PhysVector4::Make(7, 8, 9, 0));
  cloth->referencePositions = reference.data();
  p[4] = PhysVector4::Make(4, 0, 0, -1);
  ASSERT_TRUE(solver.Integrate(dt));
  EXPECT_FLOAT_EQ(p[4].X(), 7.0f);
  EXPECT_FLOAT_EQ(p[4].Z(), 9.0f);
  EXPECT_FLOAT_EQ(p[4].W(), -1.0f);
  EXPECT_FLOAT_EQ(q[4].X(), 4.0f);
  // Without reference positions it stays where it is.
  cloth->referencePositions = nullptr;
  ASSERT_TRUE(solver.Integrate(dt));
  EXPECT_FLOAT_EQ(p[4].X(), 7.0f);
  solver.Detach();

  // An unattached solver, or one of the other kind, does nothing.
  EXPECT_FALSE(solver.Integrate(dt));
  MeshClothSolver mesh;
  EXPECT_FALSE(mesh.Attach(cloth));
  EXPECT_FALSE(mesh.Integrate(dt));
  delete cloth;
}

TEST_F(ClothSolverTest, SinglePairCorrections) {
  struct Case {
    float wa, wb;  // weights: negative is fixed
    float hi;
    float expectA, expectB;  // x after one call, starting at 0 and 2, rest 1
  };
  const Case cases[] = {
      {1, 1, 1.0f, 0.5f, 1.5f},    // both free: each moves half
      {-1, 1, 1.0f, 0.0f, 1.0f},   // one fixed: the free one takes it all
      {1, -1, 1.0f, 1.0f, 2.0f},
      {-1, -1, 1.0f, 0.0f, 2.0f},  // both fixed: nothing
      {1, 1, 0.25f, 0.25f, 1.75f}, // factor clamped to 0.25, not 0.5
  };
  for (const Case& c : cases) {
    PhysVector4 a = PhysVector4::Make(0, 0, 0, c.wa), b = PhysVector4::Make(2, 0, 0, c.wb);
    SolveClothPair(a, b, 1.0f, 1.0f, -1.0f, c.hi);
    EXPECT_NEAR(a.X(), c.expectA, 1e-6f) << c.wa << " " << c.wb << " " << c.hi;
    EXPECT_NEAR(b.X(), c.expectB, 1e-6f) << c.wa << " " << c.wb << " " << c.hi;
    EXPECT_EQ(a.W(), c.wa);
  }
  // Coinciding particles stay finite.
  PhysVector4 a = PhysVector4::Make(1, 1, 1, 1), b = a;
  SolveClothPair(a, b, 1.0f, 1.0f, -2.0f, 2.0f);
  EXPECT_TRUE(std::isfinite(a.X()) && std::isfinite(b.X()));
}

TEST_F(ClothSolverTest, GridKernelMovesOnlyActiveConstraints) {
  // One row of 8: particle 0 fixed, particle 1 stretched to 2 away.
  GridClothObject* cloth = FlatGrid(8, 2, 1.0f, true, false);
  ASSERT_NE(cloth, nullptr);
  SetGridRestLengths(cloth, 1.0f);
  PhysVector4* p = cloth->positions.data;
  p[0] = PhysVector4::Make(0, 0, 0, -1);
  p[1] = PhysVector4::Make(2, 0, 0, 1);
  // Only the first constraint of particle 0 acts.
  QuantizedArray& q = cloth->GetTopology().groups[0];
  std::fill(q.values, q.values + q.ByteCount(), 255);
  q.values[0] = 100;
  cloth->settings.m_MinCorrectionFactor[0] = -1.0f;
  cloth->settings.m_MaxCorrectionFactor[0] = 1.0f;
  GridClothSolver solver;
  ASSERT_TRUE(solver.Attach(cloth));
  ASSERT_TRUE(solver.ApplyConstraintKind(0));
  EXPECT_FLOAT_EQ(p[0].X(), 0.0f);
  EXPECT_NEAR(p[1].X(), 1.0f, 1e-5f);
  EXPECT_FLOAT_EQ(p[2].X(), 2.0f);
  EXPECT_FLOAT_EQ(p[8].Y(), 1.0f);

  // A rest length at the magic value disables the constraint.
  p[1] = PhysVector4::Make(2, 0, 0, 1);
  q.magic = 100.0f * q.scale + q.offset;
  ASSERT_TRUE(solver.ApplyConstraintKind(0));
  EXPECT_FLOAT_EQ(p[1].X(), 2.0f);
  // Kinds whose flag is clear, or unknown kinds, are skipped.
  EXPECT_FALSE(solver.ApplyConstraintKind(2));
  EXPECT_FALSE(solver.ApplyConstraintKind(7));
  solver.Detach();
  delete cloth;

  // A width that is not a multiple of 8 is refused, nothing moves.
  GridClothObject* odd = FlatGrid(12, 2, 1.0f, true, false);
  ASSERT_NE(odd, nullptr);
  odd->positions.data[1] = PhysVector4::Make(5, 0, 0, 1);
  ASSERT_TRUE(solver.Attach(odd));
  EXPECT_FALSE(solver.ApplyConstraintKind(0));
  EXPECT_FLOAT_EQ(odd->positions.data[1].X(), 5.0f);
  solver.Detach();
  delete odd;
}

TEST_F(ClothSolverTest, GridNormals) {
  GridClothObject* flat = FlatGrid(2, 2, 1.0f, false, true);
  ASSERT_NE(flat, nullptr);
  GridClothSolver solver;
  ASSERT_TRUE(solver.Attach(flat));
  ASSERT_TRUE(solver.ComputeNormals());
  for (uint32_t i = 0; i < 4; ++i) {
    const V3 n = Xyz(flat->normals.data[i]);
    EXPECT_NEAR(n.x, 0.0f, 1e-6f);
    EXPECT_NEAR(n.y, 0.0f, 1e-6f);
    EXPECT_NEAR(n.z, 1.0f, 1e-6f) << i;
  }
  // Padding beyond the particles is a unit vector, not a NaN.
  EXPECT_FLOAT_EQ(flat->normals.data[5].X(), 1.0f);
  solver.Detach();
  delete flat;

  // A bumpy 3x3 grid: the interior particle's normal is the normalised sum
  // of the unit normals of the six triangles that contain it.
  GridClothObject* bumpy = FlatGrid(3, 3, 1.0f, false, true);
  ASSERT_NE(bumpy, nullptr);
  const float heights[9] = {0.3f, -0.2f, 0.5f, 0.1f, 0.9f, -0.4f, 0.2f, 0.0f, 0.7f};
  PhysVector4* p = bumpy->positions.data;
  for (uint32_t i = 0; i < 9; ++i) p[i] = PhysVector4::Make(p[i].X(), p[i].Y(), heights[i], 1);
  ASSERT_TRUE(solver.Attach(bumpy));
  ASSERT_TRUE(solver.ComputeNormals());
  auto unitNormal = [&](uint32_t a, uint32_t b, uint32_t c) {
    const V3 A = Xyz(p[a]), B = Xyz(p[b]), C = Xyz(p[c]);
    const V3 u{B.x - A.x, B.y - A.y, B.z - A.z}, v{C.x - A.x, C.y - A.y, C.z - A.z};
    V3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    return V3{n.x / l, n.y / l, n.z / l};
  };
  V3 sum{0, 0, 0};
  int touching = 0;
  for (uint32_t r = 0; r < 2; ++r) {
    for (uint32_t x = 0; x < 2; ++x) {
      const uint32_t a = r * 3 + x, b = a + 1, c = a + 3, d = a + 4;
      const uint32_t tris[2][3] = {{a, b, c}, {d, c, b}};
      for (const auto& t : tris) {
        if (t[0] != 4 && t[1] != 4 && t[2] != 4) continue;
        const V3 n = unitNormal(t[0], t[1], t[2]);
        sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
        ++touching;
      }
    }
  }
  EXPECT_EQ(touching, 6);
  const float l = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
  const V3 got = Xyz(bumpy->normals.data[4]);
  EXPECT_NEAR(got.x, sum.x / l, 1e-5f);
  EXPECT_NEAR(got.y, sum.y / l, 1e-5f);
  EXPECT_NEAR(got.z, sum.z / l, 1e-5f);
  solver.Detach();
  delete bumpy;

  // A single row has no triangles: every normal is (1, 0, 0), not a NaN.
  GridClothObject* row = FlatGrid(4, 1, 1.0f, false, true);
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(solver.Attach(row));
  ASSERT_TRUE(solver.ComputeNormals());
  for (uint32_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(row->normals.data[i].X(), 1.0f) << i;
  solver.Detach();
  delete row;

  // Without a normal array the pass is skipped.
  GridClothObject* bare = FlatGrid(2, 2, 1.0f, false, false);
  ASSERT_NE(bare, nullptr);
  ASSERT_TRUE(solver.Attach(bare));
  EXPECT_FALSE(solver.ComputeNormals());
  solver.Detach();
  delete bare;
}

TEST_F(ClothSolverTest, MeshPairsAndNormals) {
  // Four particles on the x axis, 2 apart; two triangles, one degenerate.
  MeshClothObject* cloth = MeshClothObject::Create(4, 2, 3, 0, 0, Description(true, true), nullptr, 0);
  ASSERT_NE(cloth, nullptr);
  PhysVector4* p = cloth->positions.data;
  for (uint32_t i = 0; i < 4; ++i) p[i] = PhysVector4::Make(2.0f * i, 0, 0, 1);
  p[3] = PhysVector4::Make(0, 2, 0, 1);
  const uint16_t tris[6] = {0, 1, 3, 0, 1, 2};  // the second is collinear
  std::copy(tris, tris + 6, cloth->triangles);
  ClothConstraintSet& set = cloth->GetTopology();
  ClothPairList& list = set.lists[0];
  ASSERT_NE(list.pairs, nullptr);
  ASSERT_EQ(list.count, 3u);
  list.pairs[0] = {0, 1};
  list.pairs[1] = {1, 2};
  list.pairs[2] = {2, 3};
  list.batchedCount = 0;  // all three on the single-pair path
  QuantizedArray& rest = set.groups[0];
  rest.scale = 0.01f;
  rest.offset = 0.0f;
  rest.magic = 0.0f;  // the single-pair path ignores the magic value
  rest.values[0] = 100;
  rest.values[1] = 100;
  rest.values[2] = 255;  // disabled
  cloth->settings.m_MinCorrectionFactor[0] = -1.0f;
  cloth->settings.m_MaxCorrectionFactor[0] = 1.0f;
  p[0] = PhysVector4::Make(0, 0, 0, -1);

  MeshClothSolver solver;
  ASSERT_TRUE(solver.Attach(cloth));
  ASSERT_TRUE(solver.ComputeNormals());
  // Particle 3 lies only on the real triangle: its normal is +z.
  EXPECT_NEAR(cloth->normals.data[3].Z(), 1.0f, 1e-6f);
  // Particle 2 lies only on the degenerate one: (1, 0, 0).
  EXPECT_NEAR(cloth->normals.data[2].X(), 1.0f, 1e-6f);
  // Padding touched by no triangle: (1, 0, 0).
  EXPECT_NEAR(cloth->normals.data[7].X(), 1.0f, 1e-6f);

  const PhysVector4 before3 = p[3];
  ASSERT_TRUE(solver.ApplyConstraintKind(0));
  EXPECT_FLOAT_EQ(p[0].X(), 0.0f);        // fixed
  // Pair (0, 1): only 1 moves, 2 -> 1. Pair (1, 2) then measures 3 and
  // moves both by half the correction of 2: 1 -> 2, 4 -> 3.
  EXPECT_NEAR(p[1].X(), 2.0f, 1e-5f);
  EXPECT_NEAR(p[2].X(), 3.0f, 1e-5f);
  EXPECT_FLOAT_EQ(p[3].Y(), before3.Y());  // its pair is disabled
  solver.Detach();
  EXPECT_FALSE(solver.ComputeNormals());
  delete cloth;
}

TEST_F(ClothSolverTest, HangingGridSettlesWithoutGainingEnergy) {
  const uint32_t n = 64;
  const float spacing = 0.05f;
  const float dt = 1.0f / 60.0f;
  GridClothObject* cloth = FlatGrid(n, n, spacing, true, true);
  ASSERT_NE(cloth, nullptr);
  SetGridRestLengths(cloth, spacing);
  cloth->settings.m_Damping = 0.05f;
  PhysVector4* p = cloth->positions.data;
  PhysVector4* q = cloth->previousPositions.data;
  for (uint32_t pin : {0u, n - 1}) p[pin] = q[pin] = PhysVector4::Make(p[pin].X(), p[pin].Y(), 0, -1);
  const V3 pinA = Xyz(p[0]), pinB = Xyz(p[n - 1]);

  auto energy = [&]() {
    double e = 0;
    for (uint32_t i = 0; i < n * n; ++i) {
      const double vx = (p[i].X() - q[i].X()) / dt, vy = (p[i].Y() - q[i].Y()) / dt, vz = (p[i].Z() - q[i].Z()) / dt;
      e += 0.5 * (vx * vx + vy * vy + vz * vz) + 10.0 * p[i].Z();
    }
    return e;
  };
  auto lowest = [&]() {
    float z = 0;
    for (uint32_t i = 0; i < n * n; ++i) z = std::min(z, p[i].Z());
    return z;
  };
  GridClothSolver solver;
  ASSERT_TRUE(solver.Attach(cloth));
  const double start = energy();
  double highest = start;
  float previousLow = 0, lastMove = 1;
  const int steps = 300;  // 5 s
  for (int s = 0; s < steps; ++s) {
    ASSERT_TRUE(solver.Integrate(dt));
    for (int it = 0; it < 8; ++it) {
      ASSERT_TRUE(solver.ApplyConstraintKind(0));
      ASSERT_TRUE(solver.ApplyConstraintKind(1));
    }
    highest = std::max(highest, energy());
    const float low = lowest();
    lastMove = std::fabs(low - previousLow);
    previousLow = low;
  }
  EXPECT_LE(highest, start + 1e-3);
  EXPECT_LT(lastMove, 1e-4f);
  EXPECT_LT(previousLow, -1.0f);  // it did fall
  // Pins held, every particle finite.
  EXPECT_FLOAT_EQ(p[0].X(), pinA.x);
  EXPECT_FLOAT_EQ(p[n - 1].Z(), pinB.z);
  float worst = 0;
  double sum = 0;
  int edges = 0;
  for (uint32_t r = 0; r < n; ++r) {
    for (uint32_t x = 0; x < n; ++x) {
      const uint32_t i = r * n + x;
      ASSERT_TRUE(std::isfinite(p[i].X()) && std::isfinite(p[i].Z())) << i;
      for (uint32_t j : {x + 1 < n ? i + 1 : i, r + 1 < n ? i + n : i}) {
        if (j == i) continue;
        const float ratio = Dist(p[i], p[j]) / spacing;
        worst = std::max(worst, ratio);
        sum += ratio;
        ++edges;
      }
    }
  }
  // Edges stretch little on average; the few next to the two pins carry the
  // whole cloth's weight with eight iterations and stretch most, but stay bounded.
  EXPECT_LT(sum / edges, 1.1);
  EXPECT_LT(worst, 8.0f);
  solver.Detach();
  delete cloth;
}

}  // namespace
