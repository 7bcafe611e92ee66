// The multi-threaded broad phase on real worker threads (also run under
// ThreadSanitizer): parallel refit and pair walk against the single-threaded
// class, the worker and task counts, and queries from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "../broadphase_fixture.h"
#include "runtime/motion.h"
#include "runtime/motionglobals.h"
#include "runtime/threadmanager.h"
#include "simulation/broadphasethreaded.h"

namespace {

using namespace broadphase_test;
using motion::MultiThreadedDynamicTreeBroadPhase;

class ThreadedBroadPhase : public ::testing::Test {
 protected:
  void SetUp() override {
    m_savedProcessorCount = motion::g_processorCount;
    motion::g_processorCount = 4;
    MotionSetWorkerProcessors(3, nullptr);
    MotionInit();
    ASSERT_NE(motion::g_threadManager, nullptr);
    ASSERT_EQ(motion::g_threadManager->ParticipantCount(), 4u);
  }
  void TearDown() override {
    MotionShutdown();
    motion::g_processorCount = m_savedProcessorCount;
  }
  uint32_t m_savedProcessorCount = 0;
};

// Each scene stepped in both broad phases (each step checked against the
// brute-force pairs) gives the same lists. The crowded one has enough pairs
// that the tasks' lists are merged in parts on several threads: a pair lost
// or written twice where two parts meet, or a part written at the wrong
// place, shows there.
TEST_F(ThreadedBroadPhase, ParallelStepsEqualTheSingleThreadedOnes) {
  struct Scene {
    uint32_t seed, proxies;
    float size;
    int steps;
    uint32_t mergeParts;
  };
  for (const Scene& scene : {Scene{41, 220, 70.0f, 10, 1}, Scene{53, 900, 45.0f, 4, 4}}) {
    SCOPED_TRACE(scene.proxies);
    auto single = std::make_unique<DynamicTreeBroadPhase>();
    auto threaded = std::make_unique<MultiThreadedDynamicTreeBroadPhase>();
    RandomScene a(*single, scene.seed, scene.proxies, scene.size);
    RandomScene b(*threaded, scene.seed, scene.proxies, scene.size);
    for (int step = 0; step < scene.steps; ++step) {
      a.StepAndCheck();
      b.StepAndCheck();
      EXPECT_TRUE(SamePairs(ToVector(threaded->GetPairs(), threaded->GetPairCount()),
                            ToVector(single->GetPairs(), single->GetPairCount())));
      EXPECT_TRUE(SamePairs(ToVector(threaded->GetAddedPairs(), threaded->GetAddedPairCount()),
                            ToVector(single->GetAddedPairs(), single->GetAddedPairCount())));
      EXPECT_TRUE(SamePairs(ToVector(threaded->GetRemovedPairs(), threaded->GetRemovedPairCount()),
                            ToVector(single->GetRemovedPairs(), single->GetRemovedPairCount())));
      EXPECT_GT(threaded->LastTaskCount(), 7u);
      EXPECT_LE(threaded->LastTaskCount(), MultiThreadedDynamicTreeBroadPhase::kTaskCount);
      EXPECT_EQ(threaded->LastMergeParts(), scene.mergeParts) << threaded->GetPairCount() << " pairs";
      a.KeepPairs();
      b.KeepPairs();
      a.Mutate();
      b.Mutate();
      if (::testing::Test::HasFailure()) break;
    }
  }
}

TEST_F(ThreadedBroadPhase, SmallTreesUseFewWorkersAndTasks) {
  MultiThreadedDynamicTreeBroadPhase bp;
  std::vector<std::unique_ptr<CollidableProxy>> proxies;
  // Four proxies split once at x = 2: a tree of depth 1, three nodes.
  for (const Box& box :
       {Box{0, 0, 0, 1.5f, 1, 1}, Box{2.5f, 0, 0, 4, 1, 1}, Box{-5, 0, 0, -3, 1, 1}, Box{7, 0, 0, 9, 1, 1}}) {
    proxies.push_back(MakeProxy(static_cast<uint32_t>(proxies.size() + 1), box));
    bp.AddProxy(proxies.back().get());
  }
  bp.Update(0);
  EXPECT_EQ(bp.NodeCount(), 4u);  // with the reserved node 0
  EXPECT_EQ(bp.LastWalkWorkers(), 1u);
  EXPECT_EQ(bp.LastTaskCount(), 3u);
  EXPECT_EQ(bp.GetPairCount(), 0u);
  // Overlapping across the split, then inside child1.
  proxies[0]->box[3] = 3.0f;
  bp.MarkDirty(false);
  bp.SetStepNumber(2);
  bp.Update(0);
  ASSERT_EQ(bp.GetPairCount(), 1u);
  EXPECT_EQ(bp.GetPairs()[0].serialA, 1u);
  EXPECT_EQ(bp.GetPairs()[0].serialB, 2u);
}

TEST_F(ThreadedBroadPhase, QueriesRunOnSeveralThreadsAtOnce) {
  MultiThreadedDynamicTreeBroadPhase bp;
  RandomScene scene(bp, 43, 200, 60.0f);
  scene.StepAndCheck();
  motion::BroadPhaseQueryFilter all;
  all.maskA = ~0u;
  all.maskB = ~0u;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      motion::PhysicsArray4<CollidableProxy*> found;
      for (int q = 0; q < 40; ++q) {
        const float c = static_cast<float>((q * 7 + t * 13) % 60);
        const Box box = {c, c * 0.5f, 10, c + 8, c * 0.5f + 8, 40};
        found.count = 0;
        bp.QueryBox(box.data(), all, found);
        std::vector<CollidableProxy*> got(found.data, found.data + found.count);
        std::vector<CollidableProxy*> expected;
        for (CollidableProxy* p : scene.Live()) {
          bool touches = true;
          for (int k = 0; k < 3; ++k) touches = touches && box[k + 3] >= p->box[k] && box[k] <= p->box[k + 3];
          if (touches) expected.push_back(p);
        }
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        if (got != expected) mismatches.fetch_add(1);
      }
      motion::PhysicsFree(found.data);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
