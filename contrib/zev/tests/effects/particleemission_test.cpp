/*
 * Checks when, where and in which direction a particle generator gives birth, by building small
 * one-type models, stepping the generator by hand and reading its counters, state and slots. Emit
 * advances the emitter's clock and creates particles, while UpdateParticles ages them and frees
 * the dead. Tests that leave UpdateParticles out therefore keep their particles alive and can read
 * births straight from liveCount or the slots. Settings go into the model before SetModel, and
 * SetModel comes before the first Emit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effects/particlegenerator.h"
#include "kernel/math/matrix44.h"
#include "testsupport/zev/particlemodelbuilder.h"

namespace {

using testsupport::ParticleModelBuilder;
using zev::ParticleGenerator;
using zev::ParticleSystem;

// Births per step of a generator stepped at dt, steps times.
std::vector<uint32_t> Births(ParticleGenerator& g, float dt, int steps) {
  std::vector<uint32_t> births;
  for (int i = 0; i < steps; ++i) {
    const uint32_t before = g.emittedCount;
    // Nothing is aged between the steps, so no slot is freed and the growth of emittedCount is
    // this step's births alone.
    g.Emit({}, {}, dt);
    births.push_back(g.emittedCount - before);
  }
  return births;
}

TEST(ParticleEmission, BurstComesAtOnceThenTheEmitterFinishes) {
  testsupport::ScopedRandom random;
  ParticleModelBuilder b;
  b.Types(1).Life(0, 0.5f, 0.5f).Bursts(10, 1, 100.0f);
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  g.Emit({}, {}, 0.1f);
  EXPECT_EQ(g.liveCount, 10u);
  // The step that fires the burst leaves the state at emitting; the next Emit, with the single
  // burst already spent, moves it to stopping.
  EXPECT_EQ(g.emitState, ParticleGenerator::kEmittingState);
  g.UpdateParticles(mth::Matrix44::Identity(), {}, 0.1f);
  g.Emit({}, {}, 0.1f);
  EXPECT_EQ(g.emittedCount, 10u);
  EXPECT_EQ(g.emitState, ParticleGenerator::kStopping);
  g.UpdateParticles(mth::Matrix44::Identity(), {}, 0.5f);  // all die
  EXPECT_EQ(g.liveCount, 0u);
  // The ten have aged 0.1 + 0.5 = 0.6 against a life of 0.5. With none left alive, this Emit takes
  // the emitter from stopping to finished without a new birth.
  g.Emit({}, {}, 0.1f);
  EXPECT_EQ(g.emitState, ParticleGenerator::kFinished);
  EXPECT_EQ(g.emittedCount, 10u);
}

TEST(ParticleEmission, ContinuousRateCarriesFractions) {
  testsupport::ScopedRandom random;
  ParticleModelBuilder b;
  b.Types(1).Life(0, 100.0f, 100.0f).Continuous(20.0f);
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  // Each step owes 20 / 30 = 0.667 births. The sum runs 0.667 (none), 1.333 (one, 0.333 carried),
  // 1.0 (one, nothing carried), then starts over: 6 births in 9 steps.
  EXPECT_EQ(Births(g, 1.0f / 30.0f, 9), (std::vector<uint32_t>{0, 1, 1, 0, 1, 1, 0, 1, 1}));

  // Never more than the active limit allows.
  ParticleGenerator h(nullptr);
  ASSERT_TRUE(h.SetModel(&b.model));
  h.SetActiveLimit(4);
  // The rate asks for 20 in the first step, but only 4 fit. None of them dies, so the later steps
  // have no room.
  EXPECT_EQ(Births(h, 1.0f, 3), (std::vector<uint32_t>{4, 0, 0}));
  EXPECT_EQ(h.liveCount, 4u);
}

TEST(ParticleEmission, StartDelayAndEmitterLife) {
  testsupport::ScopedRandom random;
  struct Case {
    float delay, emitterLife, dt;
    std::vector<uint32_t> births;
  };
  // The step that reaches the end of the delay already emits in full: at 0.5 a step, a delay of 2
  // gives births from the fourth step. The emitter life counts from the end of the delay, and the
  // step that reaches its end emits nothing: delay 1 and life 2 stop at time 3, as life 3 does
  // without a delay.
  const Case cases[] = {
      {2.0f, 0.0f, 0.5f, {0, 0, 0, 5, 5, 5}},
      {0.0f, 3.0f, 1.0f, {10, 10, 0, 0, 0, 0}},
      {0.0f, 0.0f, 1.0f, {10, 10, 10, 10, 10, 10}},
      {1.0f, 2.0f, 1.0f, {10, 10, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ParticleModelBuilder b;
    b.Types(1).Life(0, 100.0f, 100.0f).Continuous(10.0f);
    b.model.Settings().mf32_StartDelay = c.delay;
    b.model.Settings().mf32_EmitterLifeTime = c.emitterLife;
    ParticleGenerator g(nullptr);
    ASSERT_TRUE(g.SetModel(&b.model));
    EXPECT_EQ(Births(g, c.dt, 6), c.births) << c.delay << " " << c.emitterLife;
    // An expired emitter stays at stopping here, not finished, because its particles are still
    // alive.
    EXPECT_EQ(g.emitState, c.emitterLife != 0.0f ? ParticleGenerator::kStopping : ParticleGenerator::kEmittingState);
  }
}

TEST(ParticleEmission, ZeroOrNegativeRateKeepsTheCarry) {
  testsupport::ScopedRandom random;
  for (int variant = 0; variant < 2; ++variant) {
    ParticleModelBuilder b;
    b.Types(1).Life(0, 100.0f, 100.0f).Continuous(variant == 0 ? 0.0f : 20.0f);
    // The base rate stays at 20; the curve of constant -1 is what turns it negative.
    if (variant == 1) b.model.Settings().mp_SpeedEmissionCurve = testsupport::MakeConstantCurve(-1.0f);
    ParticleGenerator g(nullptr);
    ASSERT_TRUE(g.SetModel(&b.model));
    // Half a birth is owed beforehand, so a step that added to the carry, spent it or cleared it
    // would show in the exact comparison below.
    g.emitCarry = 0.5f;
    EXPECT_EQ(Births(g, 1.0f, 3), (std::vector<uint32_t>{0, 0, 0})) << variant;
    EXPECT_EQ(g.emitCarry, 0.5f);
    EXPECT_EQ(g.emitState, ParticleGenerator::kNeverEmitted);
  }
}

TEST(ParticleEmission, BoxSurfaceSharesFacesByTheirBits) {
  testsupport::ScopedRandom random;
  ParticleModelBuilder b;
  b.Types(1).Life(0, 100.0f, 100.0f).Bursts(1000, 0, 1e9f).Box({-1.0f, -2.0f, -3.0f}, {1.0f, 2.0f, 3.0f}, true);
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  uint32_t faces[3] = {}, total = 0;
  for (int round = 0; round < 4; ++round) {
    // Rebuild drops the previous round's particles; without it the 1e9 interval would allow no
    // second burst. Four rounds give 4000 samples.
    g.Rebuild();
    g.Emit({}, {}, 0.1f);
    ASSERT_EQ(g.liveCount, 1000u);
    for (uint32_t i = 0; i < g.slotCount; ++i) {
      const mth::Vector3& p = g.particles[i].position;
      ++total;
      // Exact comparison works because a surface point takes the face's own coordinate. The else
      // chain counts a point on an edge once.
      if (std::fabs(p.z) == 3.0f)
        ++faces[2];
      else if (std::fabs(p.y) == 2.0f)
        ++faces[1];
      else if (std::fabs(p.x) == 1.0f)
        ++faces[0];
    }
  }
  EXPECT_EQ(faces[0] + faces[1] + faces[2], total);
  // The shares do not follow area: the z pair is the smallest, 8 of 44, yet gets half. With 4000
  // samples the standard deviation is about 0.008, so 0.03 leaves ample room.
  EXPECT_NEAR(faces[2] / static_cast<double>(total), 0.5, 0.03);
  EXPECT_NEAR(faces[1] / static_cast<double>(total), 0.25, 0.03);
  EXPECT_NEAR(faces[0] / static_cast<double>(total), 0.25, 0.03);
}

TEST(ParticleEmission, PatternRepeatsRecordedBirthPositions) {
  testsupport::ScopedRandom random;
  ParticleModelBuilder b;
  b.Types(1).Life(0, 100.0f, 100.0f).Bursts(4, 0, 1.0f).Box({-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}, false);
  b.model.Settings().mu32_PatternLength = 8;
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  // Steps at 0.1, 1.1, 2.1 and 3.1 each bring one burst of 4: births 0 to 7 fill the pattern and 8
  // to 15 replay it.
  for (int i = 0; i < 4; ++i) g.Emit({}, {}, i == 0 ? 0.1f : 1.0f);
  ASSERT_EQ(g.liveCount, 16u);
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(g.particles[i + 8].position, g.particles[i].position) << i;
    // Neighbours must differ, or a generator that put every birth on one spot would pass the
    // repeat check.
    if (i > 0) {
      EXPECT_FALSE(g.particles[i].position == g.particles[i - 1].position) << i;
    }
  }
}

TEST(ParticleEmission, DirectionModeZeroFollowsTheEmitterXRow) {
  testsupport::ScopedRandom random;
  ParticleModelBuilder b;
  b.Types(1).Life(0, 100.0f, 100.0f).Bursts(50, 1, 1.0f).Speed(2.0f, 3.0f);
  b.model.Settings().mu32_DirectionMode = 0;
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  mth::Matrix44 r;
  mth::Matrix44::FromEuler(r, {0.3f, 1.0f, -0.4f});
  mth::Matrix44::SetRotationOnly(g.worldTransform.m_RotationMatrix, r);
  g.worldTransform.m_ScaledMatrix.Copy(g.worldTransform.m_RotationMatrix);
  g.worldTransform.m_Translation = {5.0f, 0.0f, 0.0f};
  const mth::Vector3 x = g.worldTransform.m_RotationMatrix.GetRow3(0);
  g.Emit({}, {}, 0.1f);
  ASSERT_EQ(g.liveCount, 50u);
  for (uint32_t i = 0; i < g.slotCount; ++i) {
    const mth::Vector3& v = g.particles[i].velocity;
    const float speed = v.Length();
    EXPECT_GE(speed, 2.0f - 1e-5f);
    EXPECT_LE(speed, 3.0f + 1e-5f);
    // A zero cross product only proves the velocity parallel to the row; the positive dot product
    // rules out the opposite direction.
    EXPECT_NEAR(v.Cross(x).Length(), 0.0f, 1e-5f);
    EXPECT_GT(v.Dot(x), 0.0f);
    EXPECT_EQ(g.particles[i].position, g.worldTransform.m_Translation);  // a point emitter
  }
}

}  // namespace
