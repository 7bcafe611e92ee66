// Particle vertices built on the job workers: a thread standing for the
// render thread builds a frame's generators into one vertex ring, every
// second one handed to a worker while it goes on writing the next ones
// beside it. Once the frame's jobs were waited for, each generator's quads
// are those an inline build writes, frame after frame.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "particleringsupport.h"
#include "effects/particledraw.h"
#include "effects/particlegenerator.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/thread/threadwrapper.h"
#include "testsupport/zev/particlemodelbuilder.h"

namespace {

using zev::ParticleDrawContext;
using zev::ParticleGenerator;

constexpr uint32_t kGenerators = 10;
constexpr uint32_t kParticles = 300;

class ParticleVertexThreads : public zevtest::ParticleRingFixture {
 protected:
  ParticleVertexThreads() : ParticleRingFixture(0x100000) {}
};

TEST_F(ParticleVertexThreads, QuadsBuiltByTheWorkersMatchInlineBuildsFrameAfterFrame) {
  testsupport::ParticleModelBuilder b;
  b.Types(3).Continuous(1.0f);
  b.model.Settings().mu32_PARFlags |= zev::ParticleSystem::kFixedCapacity;
  b.model.Settings().mu32_FixedCapacitySwitch = 1;
  b.model.Settings().mu32_FixedCapacity = kParticles;
  std::vector<std::unique_ptr<ParticleGenerator>> generators;
  for (uint32_t i = 0; i < kGenerators; ++i) {
    generators.push_back(std::make_unique<ParticleGenerator>(nullptr));
    ParticleGenerator& g = *generators.back();
    ASSERT_TRUE(g.SetModel(&b.model));
    ASSERT_EQ(g.capacity, kParticles);
  }
  // A thread standing for the render thread: it joins the scheduler with
  // a queue of its own, opens each frame, builds every generator, waits
  // for the frame's jobs and only then reads the ring, as the renderer's
  // frame does.
  uint32_t offered = 0;
  std::thread render([&] {
    ASSERT_TRUE(m_Jobs->RegisterThread(JobScheduler::kRenderList, 0));
    uint8_t priorities[8];
    JobScheduler::RenderQueuePriorities(priorities);
    ASSERT_NE(m_Jobs->CreateQueue(JobScheduler::kRenderBatch, priorities), nullptr);
    for (uint32_t frame = 0; frame < 4; ++frame) {
      SCOPED_TRACE(testing::Message() << "frame " << frame);
      m_Jobs->OpenFrame();
      for (uint32_t i = 0; i < kGenerators; ++i) {
        ParticleGenerator& g = *generators[i];
        for (uint32_t t = 0; t < 3; ++t) g.typeCount16[t] = 0;
        for (uint32_t p = 0; p < kParticles; ++p) {
          g.particles[p] = testsupport::VariedParticle(p + 7 * i + 13 * frame);
          ++g.typeCount16[g.particles[p].typeIndex];
        }
        g.slotCount = g.liveCount = kParticles;
        ASSERT_EQ(g.BuildBuffers(context), 1u);
      }
      for (auto& g : generators) g->BuildFrameVertices(context, 0.0f);
      offered += context.pendingCount;
      context.WaitPendingJobs();
      for (uint32_t i = 0; i < kGenerators; ++i) {
        ParticleGenerator& g = *generators[i];
        const uint32_t bytes = g.liveCount * 4 * g.SpriteVertexSize();
        ASSERT_GT(bytes, 0u);
        // The frame's type runs again, then the builder run here.
        std::vector<uint8_t> inline_(bytes, 0xCD);
        g.PrepareSpriteRanges(context, 2);
        g.BuildVertices(g.GetDrawParticles(), inline_.data());
        EXPECT_EQ(testsupport::FirstVertexMismatch(VerticesOf(g), inline_.data(), bytes, g.SpriteVertexSize()), bytes)
            << "generator " << i;
      }
      m_Jobs->CloseFrame();
      context.ring.Flip();
      ASSERT_TRUE(context.ring.Lock());
    }
    m_Jobs->UnregisterThread();
  });
  render.join();
  EXPECT_GE(offered, 4u * (kGenerators / 2)) << "every second generator goes to a worker";
}

}  // namespace
