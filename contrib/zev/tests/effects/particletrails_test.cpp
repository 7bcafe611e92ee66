/*
 * Checks the ribbon vertices, index ranges and point history that a particle generator produces
 * for trails, and the placing of a metaball mesh. Make sets up the model, generator, vertex ring
 * and index buffer and has to run before the other helpers, since they use the buffers and the
 * model's point count. Tests then fill slots with Place, replace a slot's history with Record
 * where the exact points matter, and read back what Draw wrote. Draw returns a pointer into the
 * locked ring, so vertices are read before the next flip.
 */
#include <gtest/gtest.h>

#include <vector>

#include "../device/support.h"
#include "effects/particledraw.h"
#include "effects/particlegenerator.h"
#include "testsupport/zev/particlemodelbuilder.h"

namespace {

using mth::Vector3;
using zev::Particle;
using zev::ParticleDrawContext;
using zev::ParticleGenerator;
using zev::SpriteVertex;
using zev::TrailPoint;
using zev::TrailRecord;

Particle TrailParticle(const Vector3& position, float size = 2.0f) {
  return testsupport::PlacedParticle(position, size);
}

// A trail generator of a fixed capacity, drawn into a ring on the test
// device.
class ParticleTrails : public zevtest::DeviceFixture {
 protected:
  void Make(uint32_t capacity, uint32_t points, uint32_t mode) {
    b.Types(1).Continuous(1.0f);
    b.model.Settings().mu32_RenderKind = zev::ParticleSystem::kTrails;
    b.model.Settings().mu32_RenderOrientation = 1;  // reference vector +x
    b.model.Settings().mu32_PARFlags |= zev::ParticleSystem::kFixedCapacity;
    b.model.Settings().mu32_FixedCapacitySwitch = 1;
    b.model.Settings().mu32_FixedCapacity = capacity;
    b.model.Settings().mu32_TrailNumOlds = points;
    b.model.Settings().mu32_TrailMode = mode;
    ASSERT_TRUE(g.SetModel(&b.model));
    ASSERT_EQ(g.BuildBuffers(context), 1u);
    context.ring.Init(0x400000);
    ASSERT_TRUE(context.ring.CreateBuffers(m_device));
    ASSERT_TRUE(context.ring.Lock());
    ASSERT_TRUE(context.dynamicIndices.Create(m_device, 0x10000, 0, true));
  }
  // The generator and the buffers are let go before the base fixture tears down, because they were
  // created on its device. The shared quad indices are deleted by hand here, and the pointer is
  // nulled so that nothing later follows it.
  void TearDown() override {
    g.Detach();
    context.ring.ReleaseBuffers();
    context.dynamicIndices.Create(nullptr, 0, 0, true);
    delete context.quadIndices;
    context.quadIndices = nullptr;
    DeviceFixture::TearDown();
  }
  // Replaces the whole population: slots fill from 0 and every particle counts towards type 0, the
  // model's single type. The list must fit the capacity given to Make.
  void Place(const std::vector<Particle>& list) {
    g.slotCount = g.liveCount = 0;
    g.typeCount16[0] = 0;
    for (const Particle& p : list) {
      g.particles[g.slotCount++] = p;
      ++g.liveCount;
      ++g.typeCount16[0];
    }
    g.UpdateDrawState();
  }
  // Draws a frame; the vertices of this frame.
  const SpriteVertex* Draw() {
    context.ring.Flip();
    context.ring.Lock();
    context.dynamicUsed = 0;
    // Taken after the flip and the lock, so it is this frame's start in the current buffer. An
    // offset that has not moved after BuildTrails means no vertices were reserved, which Draw
    // reports as null.
    const uint32_t before = context.ring.GetOffset();
    g.BuildTrails(context);
    if (context.ring.GetOffset() == before) return nullptr;
    last = reinterpret_cast<const SpriteVertex*>(reinterpret_cast<const uint8_t*>(LockedBase()) + before);
    return last;
  }
  // The current ring buffer's locked memory (the ring hands out offsets
  // into it).
  const void* LockedBase() {
    // Reserving zero bytes leaves the offset alone but still yields the address at it; taking the
    // offset off again gives the buffer's start. With 96 bytes used, the call returns start + 96
    // and probe.offset is 96. The ring must be locked.
    zev::ParticleVertexChunk probe;
    void* p = context.ring.Reserve(probe, 0);
    return static_cast<const uint8_t*>(p) - probe.offset;
  }
  // Gives a slot a known history in place of one grown by stepping. All N points are allocated,
  // and those past the list are zeroed in position. The list needs at least one point, as newest
  // is its size minus 1. Points at z 0, 1 and 3 give oldest 0, newest 2 and length 1 + 2 = 3.
  TrailRecord& Record(uint32_t slot, const std::vector<Vector3>& points, float width) {
    TrailRecord& r = g.trailRecords[slot];
    const uint32_t N = b.model.Settings().mu32_TrailNumOlds;
    r.points = static_cast<TrailPoint*>(zev::ParticleAlloc(sizeof(TrailPoint) * N));
    for (uint32_t k = 0; k < N; ++k)
      r.points[k] = TrailPoint{k < points.size() ? points[k] : Vector3{}, {}, Color32(0xFFFFFFFFu), width, 0.0f};
    r.oldest = 0;
    r.newest = static_cast<uint16_t>(points.size() - 1);
    r.length = 0.0f;
    for (size_t k = 1; k < points.size(); ++k) r.length += (points[k] - points[k - 1]).Length();
    return r;
  }

  // Declared before g because g keeps reading this model: tests change settings after Make and
  // expect the next draw to follow. Members are destroyed in reverse order, so the model outlives
  // the generator.
  testsupport::ParticleModelBuilder b;
  ParticleGenerator g{nullptr};
  ParticleDrawContext context;
  const SpriteVertex* last = nullptr;
};

float Across(const SpriteVertex& a, const SpriteVertex& c) {
  return (Vector3{a.x, a.y, a.z} - Vector3{c.x, c.y, c.z}).Length();
}

// Three equal points give a trail of length 0, which leaves no direction to spread the ribbon
// across and no length to divide by. The vertices must still get finite values: v is 0, u
// alternates 1 and 0, and the width is either the full 2 or a tiny 0.002, depending on the mode.
TEST_F(ParticleTrails, CoincidentPointsGetFixedCoordinatesAndTinyOrPointWidths) {
  Make(4, 4, 0);
  // Width mode: the distance across the ribbon at its first point.
  const struct {
    uint32_t widthMode;
    float across;
  } cases[] = {{0, 2.0f}, {1, 0.002f}, {2, 0.002f}, {3, 0.002f}, {4, 0.002f}};
  for (const auto& c : cases) {
    b.model.Settings().mu32_TrailWidthMode = c.widthMode;
    Place({TrailParticle({1, 1, 1})});
    // Record stores a fresh allocation in the slot, so the block held from before is released
    // first.
    zev::ParticleFree(g.trailRecords[0].points);
    Record(0, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 2.0f);
    const SpriteVertex* v = Draw();
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(g.privateIndices->ranges[0].count, 12u) << "two segments";
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(v[k].u, (k % 2) ? 0.0f : 1.0f) << c.widthMode;
      EXPECT_EQ(v[k].v, 0.0f) << c.widthMode;
    }
    EXPECT_NEAR(Across(v[0], v[1]), c.across, 1e-6f) << "width mode " << c.widthMode;
  }
}

// Three points make two segments of six indices. The second segment starts from vertices 2 and 3,
// which the first one ended on, so six vertices are enough. The segments are 1 and 2 long, so the
// joint lies at 1 / 3 of the trail.
TEST_F(ParticleTrails, SegmentsShareJointsAndCarryTheirIndices) {
  Make(4, 4, 0);
  b.model.Settings().mu32_TrailWidthMode = 0;
  Place({TrailParticle({0, 0, 0})});
  Record(0, {{0, 0, 0}, {0, 0, 1}, {0, 0, 3}}, 2.0f);
  const SpriteVertex* v = Draw();
  ASSERT_NE(v, nullptr);
  const uint16_t* idx = context.dynamicIndices.indices + g.privateIndices->ranges[0].start;
  const uint16_t expected[12] = {2, 1, 0, 2, 3, 1, 4, 3, 2, 4, 5, 3};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(idx[i], expected[i]) << i;
  // Along the trail: 0 at the oldest point, 1/3 at the joint, 1 at the end.
  EXPECT_EQ(v[0].v, 0.0f);
  EXPECT_NEAR(v[2].v, 1.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(v[4].v, 1.0f, 1e-6f);
  EXPECT_NEAR(v[2].z, 1.0f, 1e-6f);
  EXPECT_NEAR(Across(v[4], v[5]), 2.0f, 1e-5f);
  EXPECT_EQ(g.privateIndices->vertexCount, 8u);
}

// The expected cut follows from the 0x10000 indices Make allots, at six per point. With 20 points
// a trail takes 120, and 65536 / 120 leaves room for 546 trails; with 10 points, 1000 trails need
// 60000 and all stay.
TEST_F(ParticleTrails, TheIndexBudgetCutsTheSlotsDrawn) {
  const struct {
    uint32_t points, slotsAfter;
  } cases[] = {{20, 546}, {10, 1000}};
  for (const auto& c : cases) {
    // Each case needs another point count, so the generator lets go of the model before the model
    // is emptied and set up afresh for Make.
    g.Detach();
    b.model.Free();
    b.model.Init();
    Make(1000, c.points, 0);
    std::vector<Particle> many(1000, TrailParticle({0, 0, 0}));
    Place(many);
    Draw();
    EXPECT_EQ(g.slotCount, c.slotsAfter) << c.points << " points";
    context.ring.ReleaseBuffers();
    context.dynamicIndices.Create(nullptr, 0, 0, true);
  }
}

// The history is a ring of three points. The timer, 0.2, is past the 0.1 interval, so a point is
// added: newest wraps from 2 to 0, over the oldest point, and oldest moves on to 1.
TEST_F(ParticleTrails, AFullHistoryDropsTheOldestPointAndItsLength) {
  Make(4, 3, 0);
  b.model.Settings().mf32_TrailOldTimer = 0.1f;
  TrailRecord& r = Record(0, {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}, 1.0f);
  ASSERT_FLOAT_EQ(r.length, 3.0f);
  r.timer = 0.2f;
  g.AdvanceTrail(r, TrailParticle({6, 0, 0}));
  EXPECT_EQ(r.newest, 0u);
  EXPECT_EQ(r.oldest, 1u);
  EXPECT_FLOAT_EQ(r.length, 5.0f) << "3 - 1 for the dropped segment + 3 for the new one";
  EXPECT_EQ(r.points[0].position, (Vector3{6, 0, 0}));
  EXPECT_EQ(r.timer, 0.0f);
  // Without the timer the newest point moves and the length follows it.
  g.AdvanceTrail(r, TrailParticle({7, 0, 0}));
  // Moving the newest point from x 6 to x 7 stretches its segment from 3 to 4, so the length goes
  // from 5 to 6 and no index changes.
  EXPECT_EQ(r.newest, 0u);
  EXPECT_FLOAT_EQ(r.length, 6.0f);
}

TEST_F(ParticleTrails, AChainedTrailIsOneRibbonThroughTheParticles) {
  Make(4, 4, 2);
  Place({TrailParticle({0, 0, 0})});
  Draw();
  EXPECT_EQ(g.privateIndices->ranges[0].count, 0u) << "one particle: no segment";
  Place({TrailParticle({0, 0, 0}), TrailParticle({0, 0, 1}), TrailParticle({0, 0, 2})});
  ASSERT_NE(Draw(), nullptr);
  EXPECT_EQ(g.privateIndices->ranges[0].count, 12u) << "one ribbon of two segments";
  EXPECT_FLOAT_EQ(g.trailRecords[0].length, 2.0f);
  EXPECT_EQ(g.trailRecords[1].points, nullptr) << "only the first slot carries the ribbon";
}

TEST_F(ParticleTrails, AMetaballMeshIsPlacedAtTheEmitter) {
  Make(4, 4, 0);
  b.model.Settings().mu32_RenderKind = zev::ParticleSystem::kOther;
  // The render kind has changed since Make, so the model is detached and set again before the
  // buffers are built for the new kind.
  g.Detach();
  ASSERT_TRUE(g.SetModel(&b.model));
  ASSERT_EQ(g.BuildBuffers(context), 1u);
  b.model.Settings().mt_BoundsMin = {-2, -1, -1};
  b.model.Settings().mt_BoundsMax = {2, 1, 1};
  g.emitterTransform.m_Translation = {10, 0, 0};
  zev::MetaballVertex vertices[3] = {};
  vertices[1].position[0] = 1.0f;
  vertices[2].position[1] = -1.0f;
  vertices[2].color = 0x11223344u;
  uint16_t indices[3] = {0, 1, 2};
  zev::MetaballMesher mesher;
  mesher.vertexCount = 3;
  mesher.vertices = vertices;
  mesher.indexCount = 3;
  mesher.indices = indices;
  context.ring.Flip();
  context.ring.Lock();
  g.BuildMetaballMesh(context);  // nothing without a mesher
  EXPECT_EQ(context.ring.GetOffset(), 0u);
  g.metaballs = &mesher;
  g.BuildMetaballMesh(context);
  ASSERT_EQ(context.ring.GetOffset(), 3u * 32u);
  const SpriteVertex* v = static_cast<const SpriteVertex*>(LockedBase());
  // The bounds span 4, 2 and 2, so mesh positions are scaled by 4 / 2 = 2 and then moved to the
  // emitter: x 1 becomes 10 + 1 * 2 = 12.
  EXPECT_EQ(Vector3(v[1].x, v[1].y, v[1].z), (Vector3{12, 0, 0})) << "half the largest extent";
  EXPECT_EQ(Vector3(v[2].x, v[2].y, v[2].z), (Vector3{10, -2, 0}));
  EXPECT_EQ(v[2].color, 0x11223344u);
  EXPECT_EQ(g.privateIndices->ranges[0].count, 3u);
  EXPECT_EQ(context.dynamicIndices.indices[g.privateIndices->ranges[0].start + 2], 2u);
  // The mesher is a local of this test while the generator lives until TearDown, so the pointer is
  // cleared before it would dangle.
  g.metaballs = nullptr;
}

}  // namespace
