/*
 * Drives a particle generator without a renderer: each test builds a model, hands it over with
 * SetModel, acts on the generator through commands, parameter setters or slot allocation, and
 * reads the resulting fields back. SetModel has to come first, because the capacity is worked out
 * from the model's settings. The generator and its model share state: some parameter setters and
 * InitLook write into the model itself, so the checks look at both objects. The generators get a
 * null visual, so commands are run by calling Execute directly instead of being queued.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "effects/particlegenerator.h"
#include "testsupport/zev/particlemodelbuilder.h"

namespace {

using testsupport::ParticleModelBuilder;
using zev::Particle;
using zev::ParticleGenerator;
using zev::ParticleSystem;

// Capacity is derived from how many particles can be alive at once. Continuous emission at 10 per
// second with a longest life of 3 s gives 10 * 3 + 1 = 31; an emitter life of 1 s shortens that to
// 10 * 1 + 1 = 11. The result is capped at 1000, or at 255 when the render kind is kMeshes.
TEST(ParticleGenerator, CapacityFollowsTheModelAndIsClamped) {
  struct Case {
    uint32_t mode, renderKind;
    float rate, emitterLife;
    uint16_t burstCount;
    uint32_t capacity;
    // The value expected from UpdateDrawState: 0 for continuous emission without an emitter life
    // and for bursts of no particles, 1 for the other cases.
    uint8_t emitting;
  };
  const Case cases[] = {
      // Continuous: the longest particle life (3 s) without an emitter life.
      {ParticleSystem::kContinuous, 0, 10.0f, 0.0f, 1, 31, 0},
      {ParticleSystem::kContinuous, 0, 10.0f, 1.0f, 1, 11, 1},
      {ParticleSystem::kContinuous, 0, 5000.0f, 0.0f, 1, 1000, 0},
      {ParticleSystem::kContinuous, ParticleSystem::kMeshes, 5000.0f, 0.0f, 1, 255, 0},
      // Bursts: every 1 s over 3 s lives, four bursts at most.
      {ParticleSystem::kBursts, 0, 0.0f, 0.0f, 3, 9, 1},
      {ParticleSystem::kBursts, 0, 0.0f, 0.0f, 2000, 1000, 1},
      {ParticleSystem::kBursts, 0, 0.0f, 0.0f, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The model is declared before the generator that points to it, so the generator is destroyed
    // first, while its model still exists.
    ParticleModelBuilder b;
    // The second type's 3 s is the longest life, so a capacity taken from the first type alone
    // would come out too small.
    b.Types(2).Life(0, 1.0f, 2.0f).Life(1, 0.5f, 3.0f);
    b.model.Settings().mu32_EmissionMode = c.mode;
    b.model.Settings().mu32_RenderKind = c.renderKind;
    // Both rates get the same value, so the expected capacity does not depend on which of them the
    // calculation reads.
    b.model.Settings().mf32_NbPerSecInit = b.model.Settings().mf32_CurrentRate = c.rate;
    b.model.Settings().mf32_EmitterLifeTime = c.emitterLife;
    b.model.Settings().mu16_BurstCount = c.burstCount;
    b.model.Settings().mu16_BurstRepeat = 0;
    ParticleGenerator g(nullptr);
    ASSERT_TRUE(g.SetModel(&b.model));
    EXPECT_EQ(g.capacity, c.capacity) << c.mode << " " << c.rate << " " << c.burstCount;
    EXPECT_EQ(g.activeLimit, c.capacity);
    EXPECT_EQ(g.UpdateDrawState(), c.emitting) << c.mode << " " << c.emitterLife;
  }
}

// Execute looks at the command's state before its kind. States 0, 2, 3 and 255 all leave the flags
// alone, but state 2 returns 0 like a command that ran, while the others return 1.
TEST(ParticleGenerator, CommandStatesAndFlagChanges) {
  ParticleModelBuilder b;
  b.Types(1);
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  // The 8 byte payload is two masks: the bits to set, then the bits to clear.
  const uint32_t setOnly[2] = {0x400, 0}, clearOnly[2] = {0, 0x400};
  for (uint8_t state : {uint8_t{0}, uint8_t{2}, uint8_t{3}, uint8_t{255}}) {
    zev::ParticleCommand c = ParticleGenerator::MakeCommand(&g, ParticleGenerator::kCmdChangeFlags, setOnly, 8);
    c.header.m_Kind = state;
    EXPECT_EQ(g.Execute(&c.header), state == 2 ? 0u : 1u) << int{state};
    EXPECT_EQ(g.flags, ParticleGenerator::kDefaultFlags) << "not run in state " << int{state};
  }
  zev::ParticleCommand set = ParticleGenerator::MakeCommand(&g, ParticleGenerator::kCmdChangeFlags, setOnly, 8);
  EXPECT_EQ(g.Execute(&set.header), 0u);
  EXPECT_EQ(g.flags, ParticleGenerator::kDefaultFlags | 0x400);
  zev::ParticleCommand clear = ParticleGenerator::MakeCommand(&g, ParticleGenerator::kCmdChangeFlags, clearOnly, 8);
  EXPECT_EQ(g.Execute(&clear.header), 0u);
  EXPECT_EQ(g.flags, ParticleGenerator::kDefaultFlags);
  // Unknown kinds do nothing and count as run.
  zev::ParticleCommand unknown = ParticleGenerator::MakeCommand(&g, 77, setOnly, 8);
  EXPECT_EQ(g.Execute(&unknown.header), 0u);
  EXPECT_EQ(g.flags, ParticleGenerator::kDefaultFlags);
}

TEST(ParticleGenerator, LinksAndRebuild) {
  ParticleModelBuilder b;
  b.Types(1).Continuous(20.0f);
  ParticleGenerator g(nullptr), other(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  g.SetLink(3, &other);
  // Index 4 is past the last link and must leave the four entries checked below unchanged.
  g.SetLink(4, &g);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(g.links[i], nullptr);
  EXPECT_EQ(g.links[3], &other);

  // Commands change the flags, the model's rate and the rate scale; a reset
  // command puts them back.
  g.defaultFlags = 0x10F;
  // Sets 0x800 and clears 0x2. The default 0x10F has 0x2 but not 0x800, so the reset has to undo
  // both halves of the change.
  const uint32_t change[2] = {0x800, 0x2};
  zev::ParticleCommand flagsCmd = ParticleGenerator::MakeCommand(&g, ParticleGenerator::kCmdChangeFlags, change, 8);
  g.Execute(&flagsCmd.header);
  EXPECT_FALSE(g.PostSetFloat(1, 0, 5.0f));  // no renderer: nothing queued
  // Parameter 1 changes the rate in the model, parameter 30 the scale in the generator, so a reset
  // has to restore both objects.
  g.SetFloatParameter(1, 0, 5.0f);
  g.SetFloatParameter(30, 0, 3.0f);
  EXPECT_EQ(b.model.Settings().mf32_CurrentRate, 5.0f);
  EXPECT_EQ(g.rateScale, 3.0f);
  // Gives the reset a particle to remove, so that the zero counts below mean something.
  testsupport::PlaceParticle(g, {}, {}, 1.0f);
  zev::ParticleCommand reset = ParticleGenerator::MakeCommand(&g, ParticleGenerator::kCmdReset, nullptr, 0);
  EXPECT_EQ(g.Execute(&reset.header), 0u);
  EXPECT_EQ(g.flags, 0x10Fu);
  EXPECT_EQ(b.model.Settings().mf32_CurrentRate, 20.0f);
  EXPECT_EQ(g.rateScale, 1.0f);
  EXPECT_EQ(g.liveCount, 0u);
  EXPECT_EQ(g.slotCount, 0u);
}

// Type and force-slot numbers from script data count from 1; numbers out
// of range touch nothing.
TEST(ParticleGenerator, ParameterIndicesOutOfRangeAreIgnored) {
  ParticleModelBuilder b;
  b.Types(2);
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  struct Case {
    uint32_t code, index;
    bool applies;
  };
  // For code 101 the type number sits above the low 8 bits, so 2u << 8 is the second type and 3u
  // << 8 is past the end of a two-type model. Code 203 takes the force slot number as it is, from
  // 1 to 8.
  const Case floats[] = {{101, 1u << 8, true}, {101, 2u << 8, true}, {101, 0, false}, {101, 3u << 8, false},
                         {203, 1, true},       {203, 8, true},       {203, 0, false},  {203, 9, false}};
  for (const Case& c : floats) {
    // Each case needs its own model, since a 7 written by an earlier case would be counted again.
    ParticleModelBuilder fresh;
    fresh.Types(2);
    ParticleGenerator h(nullptr);
    ASSERT_TRUE(h.SetModel(&fresh.model));
    h.SetFloatParameter(c.code, c.index, 7.0f);
    int changed = 0;
    // Counts every type and slot holding the value, so a write that landed in more than one place
    // fails as well.
    for (uint32_t t = 0; t < 2; ++t) changed += fresh.model.GetType(t)->lifeMax == 7.0f;
    for (const zev::ForceSlot& s : fresh.model.Settings().ma_Forces) changed += s.p[3] == 7.0f;
    EXPECT_EQ(changed, c.applies ? 1 : 0) << c.code << " " << c.index;
  }
  g.SetIntParameter(201, 9, 7);  // no slot 9
  g.SetIntParameter(201, 0, 7);
  g.SetIntParameter(102, 5u << 8, 0xFF);
  EXPECT_EQ(b.model.Settings().mu32_PARFlags & ParticleSystem::kForceSlotBits, 0u);
  EXPECT_EQ(b.model.GetType(0)->typeFlags | b.model.GetType(1)->typeFlags, 0u);
  // Slot 2 is entry 1 of the array. Giving it a kind also raises its bit, 1 << 25, in the model's
  // flags, so the two must stay in step.
  g.SetIntParameter(201, 2, zev::kForceDamping);
  EXPECT_EQ(b.model.Settings().ma_Forces[1].kind, zev::kForceDamping);
  EXPECT_EQ(b.model.Settings().mu32_PARFlags & ParticleSystem::kForceSlotBits, 1u << 25);
  g.SetVectorParameter(300, 9, {1.0f, 2.0f, 3.0f}, nullptr);
  // For slot 1 the vector goes to the first entry, with x in p[13] and z in p[15].
  g.SetVectorParameter(313, 1, {1.0f, 2.0f, 3.0f}, nullptr);
  EXPECT_EQ(b.model.Settings().ma_Forces[0].p[13], 1.0f);
  EXPECT_EQ(b.model.Settings().ma_Forces[0].p[15], 3.0f);
}

// slotCount bounds the slots in use, liveCount counts the particles in them, and freeHead starts
// the list of holes below the bound. Allocation takes a hole before it raises the bound: after
// slots 2 and 0 are freed, the next two allocations return 0 and then 2.
TEST(ParticleGenerator, FreeSlotsAreReusedFirst) {
  ParticleModelBuilder b;
  b.Types(1).Continuous(20.0f);
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g.AllocateParticle(), i);
  g.FreeParticle(2);  // the top slot: the scan bound drops, no free list
  EXPECT_EQ(g.slotCount, 2u);
  EXPECT_EQ(g.freeHead, -1);
  g.FreeParticle(0);  // a middle slot joins the free list
  EXPECT_EQ(g.slotCount, 2u);
  EXPECT_EQ(g.freeHead, 0);
  // A hole still lies below slotCount, so the type index of -1 is what tells it from a live
  // particle.
  EXPECT_EQ(g.particles[0].typeIndex, -1);
  EXPECT_EQ(g.liveCount, 1u);
  EXPECT_EQ(g.AllocateParticle(), 0);
  EXPECT_EQ(g.freeHead, -1);
  EXPECT_EQ(g.AllocateParticle(), 2);
  EXPECT_EQ(g.liveCount, 3u);
}

TEST(ParticleGenerator, EmptyTileGridActsAsOneTile) {
  testsupport::ScopedRandom random;
  ParticleModelBuilder b;
  b.Types(1);
  // A reference into the model, so the corrected grid size can be read back through it below.
  zev::ParticleType& t = *b.model.GetType(0);
  t.tileMode = 1;
  t.tileColumns = 0;
  t.tileRows = 0;
  ParticleGenerator g(nullptr);
  ASSERT_TRUE(g.SetModel(&b.model));
  zev::ParticleLook look{};
  g.InitLook(look, 0, nullptr);
  EXPECT_EQ(t.tileColumns, 1u);
  EXPECT_EQ(t.tileRows, 1u);
  // A single tile covers the whole 0 to 1 range in both directions.
  EXPECT_EQ(look.uMin, 0.0f);
  EXPECT_EQ(look.uMax, 1.0f);
  EXPECT_EQ(look.vMin, 0.0f);
  EXPECT_EQ(look.vMax, 1.0f);
}

}  // namespace
