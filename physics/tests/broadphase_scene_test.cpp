// The broad phase in random moving scenes: every step's pair list, added
// and removed lists against brute force, for the single-threaded and the
// multi-threaded class, and the two classes against each other.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "broadphase_fixture.h"
#include "runtime/motion.h"
#include "runtime/motionglobals.h"
#include "simulation/broadphasethreaded.h"

namespace {

using namespace broadphase_test;
using motion::MultiThreadedDynamicTreeBroadPhase;

// The library with three workers besides the calling thread.
class BroadPhaseScene : public ::testing::Test {
 protected:
  void SetUp() override {
    m_savedProcessorCount = motion::g_processorCount;
    motion::g_processorCount = 4;
    MotionSetWorkerProcessors(3, nullptr);
    MotionInit();
    ASSERT_NE(motion::g_threadManager, nullptr);
  }
  void TearDown() override {
    MotionShutdown();
    motion::g_processorCount = m_savedProcessorCount;
  }
  uint32_t m_savedProcessorCount = 0;
};

struct SceneCase {
  const char* name;
  bool threaded;
  uint32_t seed;
  uint32_t proxies;
  float worldSize;
  bool logScaleX;
};

TEST_F(BroadPhaseScene, ListsEqualBruteForceStepByStep) {
  const SceneCase cases[] = {
      {"sparse, one thread", false, 11, 260, 120.0f, false}, {"dense, one thread", false, 12, 200, 40.0f, false},
      {"lopsided, one thread", false, 15, 260, 3.0f, true},  {"sparse, workers", true, 13, 260, 120.0f, false},
      {"dense, workers", true, 14, 200, 40.0f, false},       {"lopsided, workers", true, 16, 260, 3.0f, true},
  };
  for (const SceneCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DynamicTreeBroadPhase> bp(c.threaded ? new MultiThreadedDynamicTreeBroadPhase
                                                         : new DynamicTreeBroadPhase);
    RandomScene scene(*bp, c.seed, c.proxies, c.worldSize, c.logScaleX);
    uint32_t pairsSeen = 0;
    for (int step = 0; step < 24; ++step) {
      scene.StepAndCheck();
      pairsSeen += scene.ExpectedPairCount();
      scene.KeepPairs();
      scene.Mutate();
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(pairsSeen, 200u) << "the scene should produce pairs";
  }
}

// Unit cubes on a grid, each exactly touching its neighbours: split planes
// fall on shared faces, and every touching pair must still be found, after
// the build and after a refit that moves some cubes by whole units.
TEST_F(BroadPhaseScene, TouchingBoxesOnAGridArePairedWhereverTheTreeSplits) {
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "workers" : "one thread");
    std::vector<std::unique_ptr<CollidableProxy>> owned;  // outlive the broad phase
    std::vector<CollidableProxy*> live;
    std::unique_ptr<DynamicTreeBroadPhase> bp(threaded ? new MultiThreadedDynamicTreeBroadPhase
                                                       : new DynamicTreeBroadPhase);
    uint32_t serial = 1;
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
          const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
          const uint16_t kind = serial % 3 == 0 ? motion::kKindRigidBody : motion::kKindDynamicRigidBody;
          owned.push_back(MakeProxy(serial++, {fx, fy, fz, fx + 1, fy + 1, fz + 1}, kind));
          live.push_back(owned.back().get());
          bp->AddProxy(live.back());
        }
    for (int round = 0; round < 2; ++round) {
      const uint32_t step = bp->StepNumber();
      bp->Update(0);
      const std::vector<BroadPhasePair> expected = BruteForcePairs(live, step);
      EXPECT_TRUE(SamePairs(ToVector(bp->GetPairs(), bp->GetPairCount()), expected)) << "round " << round;
      // Face, edge and corner neighbours of 108 cubes: far more than the
      // overlapping pairs of a strict test, which finds none.
      EXPECT_GT(expected.size(), 500u);
      EXPECT_TRUE(CheckTree(*bp, live));
      bp->SetStepNumber(step + 1);
      for (CollidableProxy* p : live) {
        if (!IsMovable(*p) || p->serial % 4 != 1) continue;
        p->box[0] += 2.0f, p->box[3] += 2.0f;
        p->box[2] += 1.0f, p->box[5] += 1.0f;
      }
      bp->MarkDirty(false);
    }
  }
}

TEST_F(BroadPhaseScene, MultiThreadedWalkEqualsSingleThreaded) {
  DynamicTreeBroadPhase single;
  MultiThreadedDynamicTreeBroadPhase threaded;
  RandomScene a(single, 21, 300, 80.0f);
  RandomScene b(threaded, 21, 300, 80.0f);
  uint32_t maxTasks = 0;
  for (int step = 0; step < 16; ++step) {
    a.StepAndCheck();
    b.StepAndCheck();
    EXPECT_TRUE(SamePairs(ToVector(threaded.GetPairs(), threaded.GetPairCount()),
                          ToVector(single.GetPairs(), single.GetPairCount())));
    EXPECT_TRUE(SamePairs(ToVector(threaded.GetAddedPairs(), threaded.GetAddedPairCount()),
                          ToVector(single.GetAddedPairs(), single.GetAddedPairCount())));
    EXPECT_TRUE(SamePairs(ToVector(threaded.GetRemovedPairs(), threaded.GetRemovedPairCount()),
                          ToVector(single.GetRemovedPairs(), single.GetRemovedPairCount())));
    EXPECT_LE(threaded.LastTaskCount(), MultiThreadedDynamicTreeBroadPhase::kTaskCount);
    EXPECT_EQ(threaded.LastWalkWorkers(), 4u);
    if (threaded.LastTaskCount() > maxTasks) maxTasks = threaded.LastTaskCount();
    a.KeepPairs();
    b.KeepPairs();
    a.Mutate();
    b.Mutate();
    if (::testing::Test::HasFailure()) break;
  }
  // The tree is deep enough for tasks at depth 4 (task 0, 2 + 4 before).
  EXPECT_GT(maxTasks, 7u);
}

}  // namespace
