#include <gtest/gtest.h>

#include <thread>

#include "effects/particlegenerator.h"
#include "effects/particlevisual.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/thread/threadwrapper.h"
#include "kernel/math/matrix44.h"
#include "testsupport/zev/particlemodelbuilder.h"

namespace {

// Two generators of one model stepping on two threads draw from the one
// random source at the same time.
TEST(ParticleThreads, TwoGeneratorsStepTogether) {
  testsupport::ScopedRandom random;
  testsupport::ParticleModelBuilder b;
  b.Types(2).Life(0, 0.1f, 0.3f).Life(1, 0.1f, 0.3f).Continuous(300.0f).Speed(1.0f, 2.0f);
  b.model.Settings().mu32_DirectionMode = 6;
  b.Force(0, zev::kForceRandomEvent, {0.5f});
  zev::ParticleGenerator a(nullptr), c(nullptr);
  ASSERT_TRUE(a.SetModel(&b.model));
  ASSERT_TRUE(c.SetModel(&b.model));
  auto run = [](zev::ParticleGenerator* g) {
    const mth::Matrix44 owner = mth::Matrix44::Identity();
    for (int i = 0; i < 200; ++i) {
      g->Emit({}, {}, 1.0f / 60.0f);
      g->UpdateParticles(owner, {}, 1.0f / 60.0f);
    }
  };
  std::thread ta(run, &a), tc(run, &c);
  ta.join();
  tc.join();
  for (const zev::ParticleGenerator* g : {&a, &c}) {
    EXPECT_GT(g->emittedCount, 4 * g->capacity);  // slots were reused
    EXPECT_LE(g->liveCount, g->capacity);
    uint32_t live = 0;
    for (uint32_t i = 0; i < g->slotCount; ++i) live += g->particles[i].typeIndex >= 0;
    EXPECT_EQ(live, g->liveCount);
  }
}

// The step runs on the job worker while the render thread goes on; once
// the visual's PrepareRender returns, the particles are the render
// thread's to read.
TEST(ParticleThreads, PrepareRenderWaitsForTheFramesStep) {
  testsupport::ScopedRandom random;
  mem::GetAllocator();
  const uint32_t processors = OS_GetProcessorCount();
  OS_SetProcessorCount(8);
  JobScheduler* jobs = JobScheduler::Create();
  ASSERT_NE(jobs, nullptr);
  testsupport::ParticleModelBuilder b;
  b.Types(1).Life(0, 0.2f, 0.4f).Continuous(200.0f).Speed(1.0f, 2.0f);
  zev::Zev_PARticule v;
  zev::ParticleGenerator g(&v);
  ASSERT_TRUE(g.SetModel(&b.model));
  ASSERT_TRUE(v.ResizeEmitters(1));
  v.emitters[0] = &g;
  uint32_t posted = 0;
  volatile float sink = 0.0f;
  for (int frame = 0; frame < 30; ++frame) {
    jobs->OpenFrame();
    const float clock = g.clock;
    v.Update(&v.particleInstance, 0.02f, 0);
    posted += v.pendingStep != nullptr;
    v.PrepareRender(&v.particleInstance, 0, nullptr);
    // Give the worker its chance to be mid-step, should PrepareRender not
    // have waited (bounded: the step may also run when the frame closes).
    for (uint32_t spin = 0; spin < 2000000 && g.clock == clock; ++spin) {
    }
    for (uint32_t i = 0; i < g.slotCount; ++i) sink = sink + g.particles[i].position.x;
    jobs->CloseFrame();
  }
  EXPECT_GT(posted, 0u);
  EXPECT_GT(g.liveCount, 0u);
  JobScheduler::Shutdown();
  OS_SetProcessorCount(processors);
}

}  // namespace
