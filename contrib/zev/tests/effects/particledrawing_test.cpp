/*
 * Builds particle quads into a locked vertex ring, inline or as a job, draws them through cached
 * packets, and steps and bounds the visual that owns the generators. The drawing tests place one
 * particle by hand, call BuildBuffers once, then BuildFrameVertices or Draw for each frame. They
 * share the context, whose alternation decides between inline and job, and whose pending jobs must
 * be waited for before the ring flips or a generator goes. The bounds and pause tests at the end
 * need neither ring nor fixture and check the visual's own state directly.
 */
#include <gtest/gtest.h>

#include "particleringsupport.h"
#include "effects/particledraw.h"
#include "effects/particlegenerator.h"
#include "effects/particlevisual.h"
#include "core/base/rendercontext.h"
#include "device/drawrecords.h"
#include "materials/materiallist.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/thread/threadwrapper.h"
#include "testsupport/zev/particlemodelbuilder.h"

namespace {

using mth::Vector3;
using zev::Particle;
using zev::ParticleDrawContext;
using zev::ParticleGenerator;
using zev::SpriteVertex;
using zev::Zev_PARticule;

Particle DrawnParticle(const Vector3& position) { return testsupport::PlacedParticle(position); }

// A fixed-capacity sprite model with one particle placed by hand. A job
// of the frame may still be building its vertices when a test ends: the
// frame's jobs are waited for before the generator goes, as the renderer
// does before generators can go.
struct OneSprite {
  // The capacity settings are in place before SetModel, and the particle is written after it, into
  // the storage made for the model. With no simulation step run, the slot, live and type counts
  // have to be set by hand to agree with that one particle.
  OneSprite(const Vector3& at, ParticleDrawContext& frame) : frame(frame) {
    b.Types(1).Continuous(1.0f);
    b.model.Settings().mu32_PARFlags |= zev::ParticleSystem::kFixedCapacity;
    b.model.Settings().mu32_FixedCapacitySwitch = 1;
    b.model.Settings().mu32_FixedCapacity = 4;
    g.SetModel(&b.model);
    g.particles[0] = DrawnParticle(at);
    g.slotCount = g.liveCount = 1;
    g.typeCount16[0] = 1;
  }
  ~OneSprite() { frame.WaitPendingJobs(); }
  // Held by reference for the wait in the destructor, so the context has to outlive the sprite.
  ParticleDrawContext& frame;
  testsupport::ParticleModelBuilder b;
  // Declared after the builder and so destroyed before it: the generator never outlives its model.
  ParticleGenerator g{nullptr};
};

// The test device, a job scheduler with its worker, and a locked ring; a
// frame of the scheduler open throughout.
class ParticleDrawing : public zevtest::ParticleRingFixture {
 protected:
  ParticleDrawing() : ParticleRingFixture(0x10000) {}
  void SetUp() override {
    ParticleRingFixture::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it is checked here
    // before m_Jobs is used. TearDown runs even then, which is why it tests m_Jobs for null.
    if (HasFatalFailure()) return;
    m_Jobs->OpenFrame();
  }
  void TearDown() override {
    context.WaitPendingJobs();
    if (m_Jobs) m_Jobs->CloseFrame();
    ParticleRingFixture::TearDown();
  }
  // The next frame: the frame's jobs are done before its buffer is let go.
  void NextFrame() {
    context.WaitPendingJobs();
    context.ring.Flip();
    // A failed lock ends only this helper; the calling test goes on with the failure recorded.
    ASSERT_TRUE(context.ring.Lock());
  }
  // The vertices can be read once the build is done: straight away for an inline build, after
  // WaitPendingJobs for one given to the worker.
  const SpriteVertex* At(const ParticleGenerator& g) { return reinterpret_cast<const SpriteVertex*>(VerticesOf(g)); }

  zev::RenderContext m_Context;  // the frame and the draw records' pools
};

// Each build flips the context's alternation: at 0 the generator builds inline, at 1 it is offered
// to the worker. A quad reaches one unit to each side of its particle, so the one at x = 1 starts
// at 0 and the one at x = 7 spans 6 to 8.
TEST_F(ParticleDrawing, TheFirstGeneratorBuildsInlineAndTheSecondOnTheWorker) {
  OneSprite a({1, 0, 0}, context), b({7, 0, 0}, context);
  ASSERT_EQ(a.g.BuildBuffers(context), 1u);
  ASSERT_EQ(b.g.BuildBuffers(context), 1u);
  ASSERT_EQ(context.alternation, 0u);
  ASSERT_EQ(a.g.BuildFrameVertices(context, 0.0f), 1u);
  EXPECT_EQ(context.pendingCount, 0u) << "built inline";
  EXPECT_EQ(At(a.g)[0].x, 0.0f);
  EXPECT_EQ(context.alternation, 1u);
  ASSERT_EQ(b.g.BuildFrameVertices(context, 0.0f), 1u);
  ASSERT_EQ(context.pendingCount, 1u) << "offered to the worker";
  context.WaitPendingJobs();
  EXPECT_EQ(At(b.g)[0].x, 6.0f) << "the job wrote the second generator's quad";
  EXPECT_EQ(At(b.g)[3].x, 8.0f);
  EXPECT_EQ(context.alternation, 0u);
}

TEST_F(ParticleDrawing, AFullJobQueueBuildsInline) {
  OneSprite a({1, 0, 0}, context);
  ASSERT_EQ(a.g.BuildBuffers(context), 1u);
  // Puts the single generator on the worker's turn, which otherwise comes only after a first
  // build.
  context.alternation = 1;
  JobQueue* queue = m_Jobs->GetThreadQueue(0);
  // Fills the queue with empty jobs until no more than the reserve is free, so that the build
  // finds no room for its own.
  while (queue->GetFreeSlots() > JobQueue::kJobReserve && queue->PushNoOp()) {
  }
  // Taken after the filling, so a difference at the end could only come from the build's own job
  // record.
  const uint32_t used = m_Jobs->GetFramePool()->GetUsed();
  ASSERT_EQ(a.g.BuildFrameVertices(context, 0.0f), 1u);
  EXPECT_EQ(context.pendingCount, 0u);
  EXPECT_EQ(At(a.g)[0].x, 0.0f) << "built at once";
  EXPECT_EQ(m_Jobs->GetFramePool()->GetUsed(), used) << "the record went back";
}

TEST_F(ParticleDrawing, ACapacityChangeDrawsNothingUntilRebuilt) {
  OneSprite a({1, 0, 0}, context);
  ASSERT_EQ(a.g.BuildBuffers(context), 1u);
  // AllocateStorage renews the particles for 8, but the buffers from BuildBuffers are still those
  // for 4. The build must refuse the mismatch, clear the counts and take nothing from the ring.
  a.b.model.Settings().mu32_FixedCapacity = 8;
  ASSERT_TRUE(a.g.AllocateStorage());
  a.g.particles[0] = DrawnParticle({1, 0, 0});
  a.g.slotCount = a.g.liveCount = 1;
  EXPECT_EQ(a.g.BuildFrameVertices(context, 0.0f), 0u);
  EXPECT_EQ(a.g.liveCount, 0u);
  EXPECT_EQ(a.g.slotCount, 0u);
  EXPECT_EQ(context.ring.GetOffset(), 0u);
  ASSERT_EQ(a.g.BuildBuffers(context), 1u);
  // The refused build zeroed both counts, so they are set again. The ring then advances by the one
  // particle drawn, four vertices of 32 bytes, and not by the capacity of 8.
  a.g.slotCount = a.g.liveCount = 1;
  EXPECT_EQ(a.g.BuildFrameVertices(context, 0.0f), 1u);
  EXPECT_EQ(context.ring.GetOffset(), 4u * 32u);
}

TEST_F(ParticleDrawing, PacketsAreKeptWhileCurrentAndDrawNothingOnceEmpty) {
  OneSprite a({1, 0, 0}, context);
  ASSERT_EQ(a.g.BuildBuffers(context), 1u);
  MaterialList* list = new MaterialList;
  ASSERT_TRUE(list->Resize(1));
  {
    // The inner scope ends the instance before the test gives up its reference to the list.
    VisualInstance instance;
    instance.SetMaterialList(list);
    // The instance's own list does not stand in for the null argument.
    a.g.Draw(&m_Context, context, &instance, 0, nullptr);
    EXPECT_EQ(a.g.drawPacket, nullptr) << "no materials: nothing drawn";
    a.g.Draw(&m_Context, context, &instance, 0, list);
    zev::DrawPacket* packet = a.g.drawPacket;
    zev::DrawInstance* draw = instance.GetDrawInstance(0);
    ASSERT_NE(packet, nullptr);
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->mp_Packet, packet);
    EXPECT_EQ(packet->Streams()[0].mp_Buffer, a.g.vertexChunk->buffer);
    EXPECT_EQ(packet->Streams()[0].mu32_Stride, 32u);
    EXPECT_EQ(packet->Ranges()[0].mu32_Count, 2u) << "one quad: two triangles";
    // The next frame reuses both records.
    NextFrame();
    a.g.Draw(&m_Context, context, &instance, 0, list);
    EXPECT_EQ(a.g.drawPacket, packet);
    EXPECT_EQ(instance.GetDrawInstance(0), draw);
    EXPECT_EQ(a.g.vertexChunk->offset, 0u) << "new vertices in the other buffer";
    // A new draw stamp (device reset) makes both again.
    const uint32_t stamp = zev::GetDrawStamp();
    zev::AdvanceDrawStamp();
    NextFrame();
    a.g.Draw(&m_Context, context, &instance, 0, list);
    EXPECT_EQ(a.g.drawPacket->mu32_Stamp, zev::GetDrawStamp());
    EXPECT_EQ(instance.GetDrawInstance(0)->mu32_Stamp, zev::GetDrawStamp());
    // The particles died since the last frame: the packet stays, its
    // ranges draw nothing; the frame after, it draws no range at all.
    a.g.slotCount = a.g.liveCount = 0;
    a.g.typeCount16[0] = 0;
    NextFrame();
    a.g.Draw(&m_Context, context, &instance, 0, list);
    ASSERT_NE(a.g.drawPacket, nullptr);
    EXPECT_EQ(a.g.drawPacket->mu8_RangeCount, 1u);
    EXPECT_EQ(a.g.drawPacket->Ranges()[0].mu32_Count, 0u);
    // Drawn again without a flip: the step from one empty range to no range depends on the
    // repeated Draw, not on a new buffer.
    a.g.Draw(&m_Context, context, &instance, 0, list);
    EXPECT_EQ(a.g.drawPacket->mu8_RangeCount, 0u);
    zev::SetDrawStamp(stamp);
    a.g.Detach();
  }
  list->Release();
}

TEST_F(ParticleDrawing, DepthSortKeyFromTheVolumeAndFadeFromTheModelWord) {
  struct Case {
    const char* name;
    uint32_t parFlags, modelWord;
    float sortDepth, maxDepth;
  };
  // The instance's unit box sits 10 along the view: its near face is at 9.
  const Case cases[] = {
      {"sorted and fading", zev::ParticleSystem::kDepthSort, 0x14E4231u | 0x100u, -9.0f, 0.8f},
      {"neither", 0, 0x14E4231u, 0.0f, 1.0f},
  };
  MaterialList* list = new MaterialList;
  ASSERT_TRUE(list->Resize(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneSprite a({1, 0, 0}, context);
    a.b.model.Settings().mu32_PARFlags |= c.parFlags;
    a.b.model.Settings().mu32_DisplayFlags = c.modelWord;
    ASSERT_EQ(a.g.BuildBuffers(context), 1u);
    // With an identity camera, view depth is plain z: the box from -1 to 1 moved by 10 spans 9 to
    // 11, and the near face is stored negated as -9.
    context.camera = mth::Matrix44::Identity();
    {
      VisualInstance instance;
      ASSERT_TRUE(instance.SetOwnBounds({-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}));
      instance.m_Matrix = mth::Matrix44::Identity();
      instance.m_Matrix.SetRow3(3, {0.0f, 0.0f, 10.0f});
      instance.m_FadeDistance = 4.0f;
      // Taken before the draw to show that pass bit 0x100 comes from the instance, even where the
      // model word has that bit set.
      const uint32_t displayFlags = instance.mu32_DisplayFlags;
      a.g.Draw(&m_Context, context, &instance, 0, list);
      zev::DrawInstance* draw = instance.GetDrawInstance(0);
      ASSERT_NE(draw, nullptr);
      EXPECT_FLOAT_EQ(a.g.sortDepth, c.sortDepth);
      EXPECT_FLOAT_EQ(draw->mf_MaxDepth, c.maxDepth);
      EXPECT_EQ(draw->mu32_PassFlags & 0x100u, displayFlags & 0x100u) << "passes follow the instance";
      // Detached while the instance is still alive, as the generator outlives it by one scope.
      a.g.Detach();
    }
    NextFrame();
  }
  list->Release();
}

TEST_F(ParticleDrawing, TheStepRunsAsAJobOrAtOnceWhenTheQueueIsFull) {
  testsupport::ScopedRandom random;
  testsupport::ParticleModelBuilder b;
  b.Types(1).Continuous(50.0f);
  Zev_PARticule v;
  ParticleGenerator g(&v);
  ASSERT_TRUE(g.SetModel(&b.model));
  ASSERT_TRUE(v.ResizeEmitters(1));
  v.emitters[0] = &g;
  // The clock is not read yet: a posted step may still be running until PrepareRender has waited
  // for it.
  v.Update(&v.particleInstance, 0.1f, 0);
  ASSERT_NE(v.pendingStep, nullptr) << "posted";
  v.PrepareRender(&v.particleInstance, 0, nullptr);  // waits for the step
  EXPECT_EQ(v.pendingStep, nullptr);
  EXPECT_FLOAT_EQ(g.clock, 0.1f);
  JobQueue* queue = m_Jobs->GetThreadQueue(0);
  while (queue->GetFreeSlots() > JobQueue::kJobReserve && queue->PushNoOp()) {
  }
  v.Update(&v.particleInstance, 0.1f, 0);
  // A null pendingStep means the step is already finished, so the clock can be read without a
  // wait.
  EXPECT_EQ(v.pendingStep, nullptr) << "no room: stepped on the calling thread";
  EXPECT_FLOAT_EQ(g.clock, 0.2f);
}

// Only the generator with a model counts; the null entry and the one without a model add nothing.
// Its x range of -1 to 1 is doubled and moved by 10, giving 8 to 12, while y and z keep the
// model's bounds.
TEST(ParticleVisualBounds, GeneratorBoxesPlacedByTheirSpawnTransform) {
  Zev_PARticule v;
  v.ComputeParticleBounds();
  EXPECT_EQ(v.particleBounds.minimum, (Vector3{-1, -1, -1})) << "no generator array: the unit box";
  EXPECT_EQ(v.particleBounds.maximum, (Vector3{1, 1, 1}));
  EXPECT_EQ(v.boundsDirty, 0u);

  testsupport::ParticleModelBuilder b;
  b.Types(1);
  b.model.Settings().mt_BoundsMin = {-1, -2, -3};
  b.model.Settings().mt_BoundsMax = {1, 2, 3};
  ParticleGenerator placed(&v), modelless(&v);
  ASSERT_TRUE(placed.SetModel(&b.model));
  placed.spawnTransform.SetIdentity();
  placed.spawnTransform.m_ScaledMatrix.m[0][0] = 2.0f;  // x doubled
  placed.spawnTransform.m_Translation = {10, 0, 0};
  ASSERT_TRUE(v.ResizeEmitters(3));  // entry 1 stays null
  v.emitters[0] = &modelless;
  v.emitters[2] = &placed;
  // The first call cleared boundsDirty, so the new generators are not seen until the flag is set
  // by hand.
  v.ComputeParticleBounds();
  EXPECT_EQ(v.particleBounds.minimum, (Vector3{-1, -1, -1})) << "only recomputed when dirty";
  v.boundsDirty = 1;
  v.ComputeParticleBounds();
  EXPECT_EQ(v.particleBounds.minimum, (Vector3{8, -2, -3}));
  EXPECT_EQ(v.particleBounds.maximum, (Vector3{12, 2, 3}));
  v.moved = 1;
  v.PushParticleBounds();
  EXPECT_EQ(v.moved, 0u);
}

// Registers itself as the global pause query for as long as it lives. The destructor sets null and
// not an earlier query, so only one may exist at a time.
struct PausedTracker final : zev::ParticlePauseQuery {
  PausedTracker() { zev::g_pParticlePauseQuery.Set(this); }
  ~PausedTracker() override { zev::g_pParticlePauseQuery.Set(nullptr); }
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<zev::ParticlePauseQuery>(this, id); }
  bool IsPaused() override { return paused; }
  bool paused = true;
};

TEST(ParticleVisualStep, PauseTimeScaleAndAZeroStep) {
  testsupport::ScopedRandom random;
  testsupport::ParticleModelBuilder b;
  b.Types(1).Continuous(50.0f);
  b.model.Settings().mf32_SimTimeInit = 0.05f;
  Zev_PARticule v;
  ParticleGenerator g(&v);
  ASSERT_TRUE(g.SetModel(&b.model));
  ASSERT_TRUE(v.ResizeEmitters(1));
  v.emitters[0] = &g;
  // Five tenths: a frame step of 0.1 advances the clock by 0.05.
  v.timeScaleTenths = 5;
  {
    // The scope ends the query before the later updates, which show that with none registered the
    // visual runs on.
    PausedTracker tracker;
    v.Update(&v.particleInstance, 0.1f, 0);
    EXPECT_EQ(g.clock, 0.0f) << "paused: nothing";
    tracker.paused = false;
    // The paused update did not use up the warm-up: it is added here, 0.05 + 0.1 * 0.5 = 0.1.
    v.Update(&v.particleInstance, 0.1f, 0);
  }
  // Warm-up unscaled (0.05), then half the frame step.
  EXPECT_FLOAT_EQ(g.clock, 0.1f);
  v.Update(&v.particleInstance, 0.1f, 0);
  EXPECT_FLOAT_EQ(g.clock, 0.15f) << "later only the scaled frame step";
  // A zero step: no emission or motion, only the draw parameters; done.
  v.particleScale = 3.0f;
  // The dirty flag is what carries the new scale to the generator's sizeScale; the zero step must
  // still handle it and clear it.
  v.dirty = 1;
  const uint32_t live = g.liveCount;
  v.Update(&v.particleInstance, 0.0f, 0);
  EXPECT_FLOAT_EQ(g.clock, 0.15f);
  EXPECT_EQ(g.liveCount, live);
  EXPECT_FLOAT_EQ(g.sizeScale, 3.0f);
  EXPECT_EQ(v.dirty, 0u);
}

}  // namespace
