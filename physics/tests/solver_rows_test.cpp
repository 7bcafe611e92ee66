// Row kernels on hand-built rows and bodies, the ellipse of the swing
// limits, and the solver's warm start seen through a resting box.
#include <gtest/gtest.h>

#include <cmath>

#include "collision/ellipse.h"
#include "runtime/contactpair.h"
#include "runtime/worldsettings.h"
#include "simulation/islandsolver.h"
#include "simulation/solverrows.h"
#include "world_fixture.h"

using namespace motion;

namespace {

using Vec4 = PhysVector4;

// Two unit-mass bodies with unit inverse inertia and one impulse slot per row.
struct Bench {
  SolverBodyMass masses[2];
  SolverBodyVelocity velocities[2];
  Vec4 impulses[4];
  alignas(16) Vec4 rows[64];
  Bench() {
    for (SolverBodyMass& m : masses) {
      m.inverseInertia[0] = Vec4::Make(1, 0, 0, 0);
      m.inverseInertia[1] = Vec4::Make(0, 1, 0, 0);
      m.inverseInertia[2] = Vec4::Make(0, 0, 1, 0);
      m.inverseMass = Vec4::Splat(1.0f);
    }
    for (SolverBodyVelocity& v : velocities) v = {Vec4::Zero(), Vec4::Zero()};
    for (Vec4& i : impulses) i = Vec4::Zero();
    for (Vec4& r : rows) r = Vec4::Zero();
    WriteHeader(rows, {0, 1, 0, 0});
  }
  SolverContext Context() { return {impulses, masses, velocities}; }
};

TEST(SolverRowTest, AUnilateralRowNeverPullsAndGivesBackExactlyItsOldImpulse) {
  Bench b;
  Vec4* r = b.rows;
  r[row::kLinear] = Vec4::Make(0, 0, -1, 0);  // contact normal +z from A to B
  // A and B separate along z at 3: the row would want a negative impulse.
  b.velocities[0].linear = Vec4::Make(0, 0, -1, 0);
  b.velocities[1].linear = Vec4::Make(0, 0, 2, 0);
  b.impulses[0] = Vec4::Splat(0.5f);
  PrepareRows(kRowContactNormal2, r, 1, b.Context());
  EXPECT_FLOAT_EQ(r[row::kMass].X(), -0.5f) << "-1/K with K = 1 + 1";
  const float warmA = b.velocities[0].linear.Z();
  EXPECT_FLOAT_EQ(warmA, -1.5f) << "the warm start pushed A down by 0.5";
  IterateRows(kRowContactNormal2, r, 1, b.Context());
  EXPECT_EQ(b.impulses[0].X(), 0.0f);
  EXPECT_FLOAT_EQ(b.velocities[0].linear.Z(), -1.0f) << "the old 0.5 taken back, nothing more";
  EXPECT_FLOAT_EQ(b.velocities[1].linear.Z(), 2.0f);
}

TEST(SolverRowTest, AFrictionPatchStaysInsideTheBallOfItsNormalImpulses) {
  struct Case {
    float normalSum;
    float slide;  // A's speed along x
    float expected;  // the patch's impulse along its first tangent, magnitude
  };
  // μ = 0.5; one body, unit mass: stopping A takes an impulse of slide.
  const Case cases[] = {{0.0f, 1.0f, 0.0f}, {10.0f, 1.0f, 1.0f}, {1.0f, 3.0f, 0.5f}};
  for (const Case& c : cases) {
    Bench b;
    Vec4* r = b.rows;
    // Tangents x and y, no twist; no lever arms.
    r[2] = Vec4::Make(1, 0, 0, 0);
    r[3] = Vec4::Make(0, 1, 0, 0);
    r[4] = Vec4::Zero();
    r[12] = Vec4::Splat(0.5f);
    b.velocities[0].linear = Vec4::Make(c.slide, 0, 0, 0);
    // Two normal rows, in the slots after the patch's, hold this sweep's
    // impulses.
    SetWord(&r[11], 0, 2);
    PrepareRows(kRowFriction3D1, r, 1, b.Context());
    b.impulses[1] = Vec4::Splat(0.25f * c.normalSum);
    b.impulses[2] = Vec4::Splat(0.75f * c.normalSum);
    b.impulses[3] = Vec4::Splat(100.0f);  // another row's: not the patch's
    IterateRows(kRowFriction3D1, r, 1, b.Context());
    const Vec4 lambda = b.impulses[0];
    const float length = std::sqrt(Vec4::Dot3(lambda, lambda).X());
    EXPECT_NEAR(length, c.expected, 1e-5f) << c.normalSum << " " << c.slide;
    EXPECT_NEAR(b.velocities[0].linear.X(), c.slide - c.expected, 1e-5f);
    EXPECT_EQ(b.impulses[1].X(), 0.25f * c.normalSum) << "the normals' impulses are only read";
    EXPECT_EQ(b.impulses[2].X(), 0.75f * c.normalSum);
  }
}

TEST(SolverRowTest, ACallbackBlockOfOneBodyNeverTouchesBodyBAndItsLowerBoundWins) {
  Bench b;
  Vec4* r = b.rows;
  SetWord(&r[row::kMultiRowCount], 0, 1);  // one body
  SetWord(&r[row::kMultiRowCount], 1, 2);
  Vec4* q0 = r + row::kMultiRowFirst;
  q0[0] = Vec4::Make(1, 0, 0, 0);
  q0[2] = Vec4::Make(-1, 0, 0, 0);  // would move B if it were read
  q0[4] = Vec4::Splat(2.0f);        // drive x to 2
  q0[5] = Vec4::Splat(-100.0f);
  q0[6] = Vec4::Splat(100.0f);
  Vec4* q1 = q0 + 8;
  q1[0] = Vec4::Make(0, 1, 0, 0);
  q1[5] = Vec4::Splat(3.0f);  // lower above upper: the lower bound wins
  q1[6] = Vec4::Splat(1.0f);
  PrepareRows(kRowMultiRow6, r, 1, b.Context());
  for (int i = 0; i < 4; ++i) IterateRows(kRowMultiRow6, r, 1, b.Context());
  EXPECT_NEAR(b.velocities[0].linear.X(), 2.0f, 1e-5f);
  EXPECT_FLOAT_EQ(q1[7].X(), 3.0f);
  EXPECT_FLOAT_EQ(b.velocities[0].linear.Y(), 3.0f);
  EXPECT_EQ(b.velocities[1].linear.X(), 0.0f);
  EXPECT_EQ(b.velocities[1].angular.X(), 0.0f);
}

TEST(SolverRowTest, AnOrientationLockIgnoresLinearVelocityAndStopsRelativeTurning) {
  Bench b;
  Vec4* r = b.rows;
  for (int i = 0; i < 3; ++i) {
    r[2 + i] = Vec4::Make(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f, 0.0f);
    r[8 + i] = Vec4::Negate(r[2 + i]);
  }
  r[row::kBias] = Vec4::Make(0, 0, 0, 1000.0f);
  // Sliding apart must not turn them; turning relative to each other stops.
  b.velocities[0].linear = Vec4::Make(1, 0, 0, 0);
  b.velocities[1].linear = Vec4::Make(-1, 2, 0, 0);
  b.velocities[0].angular = Vec4::Make(0, 0, 1, 0);
  PrepareRows(kRowOrientation2, r, 1, b.Context());
  IterateRows(kRowOrientation2, r, 1, b.Context());
  EXPECT_EQ(b.velocities[0].linear.X(), 1.0f);
  EXPECT_EQ(b.velocities[1].linear.Y(), 2.0f);
  EXPECT_NEAR(b.velocities[0].angular.Z(), 0.5f, 1e-6f);
  EXPECT_NEAR(b.velocities[1].angular.Z(), 0.5f, 1e-6f);
  EXPECT_NEAR(b.velocities[0].angular.X(), 0.0f, 1e-6f);
}

// A pass that only translates runs its contact normals through kernels that
// skip the zero angular terms; they must give the general kernels' impulses
// and velocities to the bit, one-body and two-body, for pushing and
// separating rows alike.
TEST(SolverRowTest, TranslationOnlyNormalsMatchTheGeneralKernels) {
  for (const uint32_t kind : {kRowContactNormal1, kRowContactNormal2}) {
    SCOPED_TRACE(kind);
    const uint32_t stride = kRowStride[kind];
    constexpr uint32_t kRows = 5;
    Bench general, linear;
    for (Bench* b : {&general, &linear}) {
      b->masses[0].inverseMass = Vec4::Splat(0.7f);
      b->masses[1].inverseMass = Vec4::Splat(1.3f);
      b->velocities[0].linear = Vec4::Make(0.1f, -0.4f, 0.9f, 0);
      b->velocities[1].linear = Vec4::Make(-0.2f, 0.3f, -0.5f, 0);
      for (uint32_t i = 0; i < kRows; ++i) {
        Vec4* r = b->rows + i * stride;
        WriteHeader(r, {0, 1, i % 4, 0});
        const float t = 0.3f * static_cast<float>(i);
        const Vec4 n = Vec4::Make(std::sin(t) * 0.6f, std::cos(t) * 0.6f, -0.8f, 0);
        r[row::kLinear] = n;
        r[row::kBias] = Vec4::Splat(i % 2 == 0 ? -0.05f * static_cast<float>(i + 1) : 0.02f);
      }
    }
    const SolverContext g = general.Context(), l = linear.Context();
    PrepareRows(kind, general.rows, kRows, g);
    PrepareLinearNormalRows(kind, linear.rows, kRows, l);
    for (int sweep = 0; sweep < 6; ++sweep) {
      IterateRows(kind, general.rows, kRows, g);
      IterateLinearNormalRows(kind, linear.rows, kRows, l);
    }
    bool pushed = false;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(general.impulses[i].X(), linear.impulses[i].X()) << "slot " << i;
      pushed = pushed || general.impulses[i].X() > 0.0f;
    }
    EXPECT_TRUE(pushed) << "some row must act";
    for (int b = 0; b < 2; ++b) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(general.velocities[b].linear.Lane(k), linear.velocities[b].linear.Lane(k)) << b << " " << k;
      }
      EXPECT_EQ(linear.velocities[b].angular.Lane(0), 0.0f);
    }
  }
}

TEST(EllipseTest, ClosestPointsAndNormals) {
  float px = 0, py = 0;
  // On the x axis inside a flat ellipse: the nearest point is off the axis.
  ClosestPointOnEllipse(0.5f, 0.0f, 2.0f, 1.0f, px, py);
  EXPECT_GT(std::fabs(py), 0.1f);
  EXPECT_NEAR((px / 2) * (px / 2) + py * py, 1.0f, 1e-4f);
  // The centre of a circle: the top or bottom point.
  ClosestPointOnEllipse(0.0f, 0.0f, 1.0f, 1.0f, px, py);
  EXPECT_EQ(px, 0.0f);
  EXPECT_EQ(std::fabs(py), 1.0f);
  // A point outside: on the ellipse, and the gap runs along the normal.
  const float points[][2] = {{3.0f, 2.0f}, {-1.0f, 2.5f}, {0.3f, -0.2f}};
  for (const auto& p : points) {
    ClosestPointOnEllipse(p[0], p[1], 2.0f, 1.0f, px, py);
    EXPECT_NEAR((px / 2) * (px / 2) + py * py, 1.0f, 1e-3f) << p[0] << " " << p[1];
    float nx = 0, ny = 0;
    EllipseNormal(2.0f, 1.0f, px, py, nx, ny);
    EXPECT_NEAR(nx * nx + ny * ny, 1.0f, 1e-5f);
    EXPECT_NEAR((p[0] - px) * ny - (p[1] - py) * nx, 0.0f, 1e-3f) << p[0] << " " << p[1];
  }
}

class WarmStartTest : public physics_test::WorldTest {
 protected:
  void Settings(bool warm, uint16_t iterations) {
    WorldSettings settings = world->Settings();
    settings.flagD = warm;
    settings.iterationCount = iterations;
    settings.SetSleepingEnabled(false);
    world->SetSettings(settings);
  }
  float ImpulseSum(const Collidable* a, const Collidable* b) const {
    const ContactPair* pair = PairOf(a, b);
    float sum = 0.0f;
    for (uint32_t e = 0; pair != nullptr && e < pair->ManifoldCount(); ++e) {
      const ContactManifold* m = pair->ManifoldEntry(e).manifold;
      for (uint32_t k = 0; k < m->pointCount; ++k) sum += m->points[k].normalImpulse;
    }
    return sum;
  }
};

TEST_F(WarmStartTest, ImpulsesCarryOverOnlyWithWarmStartingAndHoldABoxWithoutIterations) {
  SetGravity(-10.0f);
  RigidBody* ground = Ground();
  DynamicRigidBody* box = Box(0, 0, 0.5f);
  Attach();
  Settings(true, 8);
  Step(1.0f / 60.0f, 30);
  EXPECT_NEAR(ImpulseSum(ground, box), 10.0f / 60.0f, 0.01f) << "m·g·dt carried for the next step";
  // No iterations: the carried impulses alone still hold the box.
  Settings(true, 0);
  Step(1.0f / 60.0f, 10);
  EXPECT_LT(std::fabs(box->m_linearVelocity.Z()), 0.02f);
  // Without warm starting nothing is carried.
  Settings(false, 8);
  Step(1.0f / 60.0f, 2);
  EXPECT_EQ(ImpulseSum(ground, box), 0.0f);
  EXPECT_GT(box->Transform().row[3].Z(), 0.48f);
}

// Two boxes side by side on the ground whose contact carries an impulse
// from the last step, stepped once with no iterations, so the carried
// impulses alone act: touching at rest, or in by less than the depth
// resting contacts are held at, the pair starts from nothing and is not
// pushed apart; pressed in deeper or closing in, the carried impulse
// pushes.
TEST_F(WarmStartTest, BoxesSideBySideStartFromNothingUnlessTheyPressOrCloseIn) {
  struct Case {
    const char* what;
    float gap;       // between the faces; negative: they overlap
    float approach;  // each box's speed towards the other
    bool pushed;
  };
  const Case cases[] = {
      {"touching at rest", 0.0f, 0.0f, false},
      {"in by a hair", -0.0005f, 0.0f, false},
      {"pressed into each other", -0.004f, 0.0f, true},
      {"closing in", 0.0f, 0.05f, true},
  };
  constexpr float kCarried = 0.05f;  // per point
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    SetGravity(-10.0f);
    Ground();
    DynamicRigidBody* left = Box(-0.5f - 0.5f * c.gap, 0.0f, 0.5f);
    DynamicRigidBody* right = Box(0.5f + 0.5f * c.gap, 0.0f, 0.5f);
    Attach();
    Settings(true, 8);
    Step();
    ContactPair* pair = PairOf(left, right);
    ASSERT_NE(pair, nullptr) << c.what;
    uint32_t points = 0;
    for (uint32_t e = 0; e < pair->ManifoldCount(); ++e) {
      ContactManifold* m = pair->ManifoldEntry(e).manifold;
      for (uint32_t k = 0; k < m->pointCount; ++k) m->points[k].normalImpulse = kCarried;
      points += m->pointCount;
    }
    ASSERT_GT(points, 0u) << c.what;
    left->m_linearVelocity = PhysVector4::Make(c.approach, 0, 0, 0);
    right->m_linearVelocity = PhysVector4::Make(-c.approach, 0, 0, 0);
    Settings(true, 0);
    Step();
    const float opening = right->m_linearVelocity.X() - left->m_linearVelocity.X();
    const float without = -2.0f * c.approach;
    if (c.pushed) {
      // Each box of mass 1 takes the points' impulse.
      EXPECT_NEAR(opening - without, 2.0f * kCarried * static_cast<float>(points), 0.02f) << c.what;
    } else {
      EXPECT_NEAR(opening, without, 1e-3f) << c.what;
    }
  }
}

}  // namespace
