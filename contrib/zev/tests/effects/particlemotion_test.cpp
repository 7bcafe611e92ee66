/*
 * Runs a ParticleGenerator through hand-chosen time steps and checks what each step does to its
 * particles: phase changes, death, blending, following the emitter, tile animation and memory use.
 * A test builds a model, hands its address to SetModel, then either places particles by hand for
 * exact start values or lets Emit create them, and calls UpdateParticles. The two tile tests skip
 * the update and call the tile methods on a loose particle. The builder is declared before the
 * generator, so the model is destroyed after the generator that points at it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "effects/particlegenerator.h"
#include "kernel/math/matrix44.h"
#include "testsupport/zev/particlemodelbuilder.h"

namespace {

using testsupport::ParticleModelBuilder;
using testsupport::PlaceParticle;
using zev::Particle;
using zev::ParticleGenerator;
using zev::ParticleSystem;
using zev::ParticleType;

const mth::Matrix44 kOwner = mth::Matrix44::Identity();

TEST(ParticleMotion, PhasesEndWithTheStepThatOutlivesThem) {
  testsupport::ScopedRandom random;
  ParticleModelBuilder b;
  b.Types(2).Life(0, 0.1f, 0.1f).Life(1, 1.0f, 1.0f).Continuous(0.0f);
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  Particle& p = PlaceParticle(g, {}, {1.0f, 0.0f, 0.0f}, 0.1f);
  g.UpdateParticles(kOwner, {}, 0.25f);
  // The next phase took the whole step.
  EXPECT_EQ(p.typeIndex, 1);
  // The 0.25 step outlives the 0.1 left in phase 0, and phase 1 is charged all of it: 1.0 - 0.25 =
  // 0.75. Carrying over just the remainder of 0.15 would give 0.85 here and an age of 0.15.
  EXPECT_FLOAT_EQ(p.lifeLeft, 0.75f);
  EXPECT_FLOAT_EQ(p.age, 0.25f);
  EXPECT_FLOAT_EQ(p.totalAge, 0.25f);
  EXPECT_FLOAT_EQ(p.position.x, 0.25f);
  // A step of exactly the life left keeps it at 0; the next one ends it.
  g.UpdateParticles(kOwner, {}, 0.75f);
  EXPECT_EQ(g.liveCount, 1u);
  EXPECT_EQ(p.lifeLeft, 0.0f);
  // Life has to drop below 0 to end a phase, so a tiny step is enough. Type 1 is the last one, so
  // the particle dies instead of changing phase.
  g.UpdateParticles(kOwner, {}, 0.01f);
  EXPECT_EQ(g.liveCount, 0u);
}

// A kill request made outside the forces' own check (a transfer that
// kills) ends the particle at the next update, whatever phase it is in.
TEST(ParticleMotion, KillRequestEndsTheParticleNotThePhase) {
  testsupport::ScopedRandom random;
  ParticleModelBuilder b;
  b.Types(2).Life(0, 1.0f, 1.0f).Life(1, 1.0f, 1.0f).Continuous(2.0f);
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  Particle& p = PlaceParticle(g, {}, {}, 1.0f);
  PlaceParticle(g, {}, {}, 1.0f);
  // A negative life left is the kill mark. Phase 1 is still to come, so a phase that merely ran
  // out would have led to type 1 instead.
  p.lifeLeft = -1.0f;
  g.UpdateParticles(kOwner, {}, 0.1f);
  EXPECT_EQ(g.liveCount, 1u);
  // A type index of -1 marks the dead slot. The survivor stays in slot 1, so the references and
  // indices used here remain valid.
  EXPECT_EQ(p.typeIndex, -1);
  EXPECT_EQ(g.particles[1].typeIndex, 0);
}

TEST(ParticleMotion, SingleTypeBlendsTowardZeroAndDies) {
  testsupport::ScopedRandom random;
  ParticleModelBuilder b;
  b.Types(1).Life(0, 1.0f, 1.0f).Size(0, 2.0f, 2.0f).Bursts(1, 1, 1.0f);
  // With one type there is no next phase to supply the blend target, so size, colour and alpha run
  // toward zero over the life: at 0.5 of 1.0 the size 2 has become 1.
  b.model.GetType(0)->typeFlags = ParticleType::kBlendSize | ParticleType::kBlendColor | ParticleType::kBlendAlpha;
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  g.Emit({}, {}, 0.1f);
  ASSERT_EQ(g.liveCount, 1u);
  const Particle& p = g.particles[0];
  EXPECT_EQ(p.look.sizeX, 2.0f);
  EXPECT_EQ(p.look.color.mu32_Value, 0xff808080u);
  g.UpdateParticles(kOwner, {}, 0.5f);
  EXPECT_FLOAT_EQ(p.look.sizeX, 1.0f);
  EXPECT_FLOAT_EQ(p.look.sizeY, 1.0f);
  // Colour and alpha half way to zero, as the packed blend gives it.
  EXPECT_EQ(p.look.color, Color32::Lerp(Color32(0xff808080u), Color32(), 0.5f));
  // The top byte starts at 0xff and halves to about 127. The other bytes start at 0x80 and halve
  // to about 64, so the bounds also tell the channels apart.
  EXPECT_LT(p.look.color.Byte(3), 130);
  EXPECT_GT(p.look.color.Byte(3), 100);
  g.UpdateParticles(kOwner, {}, 0.6f);
  EXPECT_EQ(g.liveCount, 0u);
  // The count of slots in use shrinks too once the last particle is gone.
  EXPECT_EQ(g.slotCount, 0u);
}

TEST(ParticleMotion, FollowingTheEmitterMovesOnlyOlderParticles) {
  testsupport::ScopedRandom random;
  ParticleModelBuilder b;
  b.Types(1).Life(0, 10.0f, 10.0f).Continuous(1.0f);  // room for 11
  b.model.Settings().mu32_PARFlags |= ParticleSystem::kFollowTranslation;
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  Particle& older = PlaceParticle(g, {0.0f, 2.0f, 0.0f}, {}, 10.0f);
  g.UpdateParticles(kOwner, {}, 0.1f);  // the first update only records the transforms
  EXPECT_EQ(older.position, (mth::Vector3{0.0f, 2.0f, 0.0f}));
  Particle& newborn = PlaceParticle(g, {0.0f, 3.0f, 0.0f}, {}, 10.0f);
  // The flag exempts the particle from the emitter's move for one update, which also clears it.
  newborn.flags |= Particle::kBorn;
  Transform owner;
  owner.m_Translation = {1.0f, 0.0f, 0.0f};
  // Owner and emitter both stand at x = 1, yet the older particle must move by 1, not 2: the two
  // translations are not added up.
  g.emitterTransform.m_Translation = {1.0f, 0.0f, 0.0f};
  g.UpdateWorldTransform(owner);
  g.UpdateParticles(kOwner, {}, 0.1f);
  EXPECT_EQ(older.position, (mth::Vector3{1.0f, 2.0f, 0.0f}));
  EXPECT_EQ(newborn.position, (mth::Vector3{0.0f, 3.0f, 0.0f}));
  EXPECT_EQ(newborn.flags & Particle::kBorn, 0);
  // Standing still moves nothing.
  g.UpdateParticles(kOwner, {}, 0.1f);
  EXPECT_EQ(older.position, (mth::Vector3{1.0f, 2.0f, 0.0f}));
}

TEST(ParticleMotion, TypeTilesStepWithThePhase) {
  ParticleModelBuilder b;
  b.Types(1);
  ParticleType& t = *b.model.GetType(0);
  t.tileMode = 1;
  t.tileColumns = t.tileRows = 2;
  t.tileEndColumn = t.tileEndRow = 1;
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  struct Case {
    float age, uMin, vMin;
  };
  // Columns advance before rows, and the first row has the larger v. At age 0.75 the fourth tile
  // shows: column 1, row 1, so uMin is 0.5 and vMin 0.
  const Case cases[] = {{0.0f, 0.0f, 0.5f}, {0.25f, 0.5f, 0.5f}, {0.5f, 0.0f, 0.0f}, {0.75f, 0.5f, 0.0f}};
  Particle p{};
  for (const Case& c : cases) {
    g.AnimateTiles(p, t, c.age);
    EXPECT_EQ(p.look.uMin, c.uMin) << c.age;
    EXPECT_EQ(p.look.uMax, c.uMin + 0.5f) << c.age;
    EXPECT_EQ(p.look.vMin, c.vMin) << c.age;
    EXPECT_EQ(p.look.vMax, c.vMin + 0.5f) << c.age;
  }
  // A flip chosen at birth stays.
  std::swap(p.look.uMin, p.look.uMax);
  // The previous rectangle is an input: uMin above uMax means flipped, so the new tile's 0 to 0.5
  // is written as 0.5 to 0.
  g.AnimateTiles(p, t, 0.0f);
  EXPECT_EQ(p.look.uMin, 0.5f);
  EXPECT_EQ(p.look.uMax, 0.0f);
}

TEST(ParticleMotion, ModelTilesPingPong) {
  ParticleModelBuilder b;
  b.Types(1);
  b.model.Settings().mu32_RenderKind = ParticleSystem::kTiledSprites;
  b.model.Settings().mu32_TileColumns = 4;
  b.model.Settings().mu32_TileRows = 1;
  b.model.Settings().mu32_TileMode = 1;
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  // The end tiles are not shown twice, so four tiles repeat after 2 * 4 - 2 = 6 steps.
  const uint32_t expected[] = {0, 1, 2, 3, 2, 1, 0, 1, 2, 3};
  Particle p{};
  for (uint32_t step = 0; step < 10; ++step) {
    // The half puts each sample mid-tile, away from the boundary where rounding could choose a
    // neighbour.
    g.AnimateModelTiles(p, static_cast<float>(step) + 0.5f);
    EXPECT_EQ(p.look.uMin, static_cast<float>(expected[step]) / 4.0f) << step;
  }
  // Once: past the last tile the rectangle stays.
  b.model.Settings().mu32_TileMode = 2;
  // The generator reads the mode from the model at each call. Still in ping-pong, 4.0 would go
  // back to tile 2 and give 0.5.
  g.AnimateModelTiles(p, 3.0f);
  g.AnimateModelTiles(p, 4.0f);
  EXPECT_EQ(p.look.uMin, 0.75f);
}

// A step allocates nothing while no transfer list grows; the sort copies
// are made with the storage.
TEST(ParticleMotion, StepsDoNotAllocate) {
  testsupport::ScopedRandom random;
  ParticleModelBuilder b;
  b.Types(2).Life(0, 0.2f, 0.5f).Life(1, 0.5f, 1.0f).Continuous(200.0f).Speed(1.0f, 2.0f);
  b.Force(0, zev::kForceDamping, {0.5f, 0.5f, 0.5f}).Force(1, zev::kForcePlaneZMin, {-1.0f, 0.5f});
  b.Force(2, zev::kForceAttractor, {0.0f, 0.0f, 0.0f, 3.0f, 1.0f}).Force(3, zev::kForceFlocking, {0.5f, 0.1f, 0.1f});
  b.model.Settings().mt_AccMin = b.model.Settings().mt_AccMax = {0.0f, 0.0f, -9.8f};
  b.model.Settings().mu32_PARFlags |= ParticleSystem::kSortByDistance;
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  ASSERT_NE(g.renderCopy, nullptr);
  // Counted after SetModel, which makes the particle storage and the sorted copy.
  const uint64_t before = zev::ParticleAllocationCount();
  for (int i = 0; i < 60; ++i) {
    g.Emit({}, {}, 1.0f / 30.0f);
    g.UpdateParticles(kOwner, {}, 1.0f / 30.0f);
  }
  // Guards against a run that passes because there was hardly anything to step.
  EXPECT_GT(g.liveCount, 50u);
  EXPECT_EQ(zev::ParticleAllocationCount(), before);
  // The draw copy is ordered far to near.
  for (uint32_t i = 1; i < g.slotCount; ++i)
    EXPECT_GE(g.GetDrawParticles()[i - 1].cameraDistanceSq, g.GetDrawParticles()[i].cameraDistanceSq);
}

}  // namespace
