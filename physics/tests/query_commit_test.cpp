// Executing a query batch brings each broad phase up to date once per run
// of items that draw from it; released memory leaves idle contexts empty.
#include <gtest/gtest.h>

#include "collision/query/querymanager.h"
#include "runtime/motion.h"
#include "simulation/splittree.h"
#include "world_fixture.h"

using namespace motion;

namespace {

constexpr uint32_t kCommitContext = 6;

// Stands in for a real broad phase: it records each call, then forwards to the base class so the
// tree is still committed as usual.
class CountingBroadPhase final : public DynamicTreeBroadPhase {
 public:
  void Commit(uint32_t unused, bool updateTree) override {
    ++commits;
    lastUpdate = updateTree;
    DynamicTreeBroadPhase::Commit(unused, updateTree);
  }
  int commits = 0;
  bool lastUpdate = false;
};

class QueryCommitTest : public physics_test::WorldTest {
 protected:
  // The ray starts at z = 10 and runs 20 units down, so it ends at z = -10. It is only queued
  // here; the caller must run ExecuteAll on kCommitContext before the returned handle has results.
  uint32_t QueueRay(BroadPhase* broadPhase) {
    const float origin[3] = {0, 0, 10};
    const float down[3] = {0, 0, -1};
    return GetQueryManager()->Submit<0>(broadPhase, &world->Settings(), RayCastDesc(origin, down, 20), QueryOptions{}, 1,
                                        kCommitContext, kModeBroadPhase, 0, nullptr);
  }
};

TEST_F(QueryCommitTest, WorldsABACommitTheirBroadPhasesOncePerRun) {
  ASSERT_NE(GetQueryManager(), nullptr);
  CountingBroadPhase* a = new CountingBroadPhase();
  CountingBroadPhase* b = new CountingBroadPhase();
  QueueRay(a);
  QueueRay(b);
  QueueRay(a);
  // The second argument reaches Commit as updateTree, which lastUpdate captures.
  GetQueryManager()->ExecuteAll(kCommitContext, true);
  EXPECT_EQ(a->commits, 2) << "A, B, A: two runs of A";
  EXPECT_EQ(b->commits, 1);
  // lastUpdate starts out false, so true here can only have come from a Commit call.
  EXPECT_TRUE(a->lastUpdate);

  QueueRay(a);
  QueueRay(a);
  QueueRay(b);
  GetQueryManager()->ExecuteAll(kCommitContext, false);
  // The counters are not reset between batches: a goes from 2 to 3 and b from 1 to 2.
  EXPECT_EQ(a->commits, 3) << "A, A, B: one run of A";
  EXPECT_EQ(b->commits, 2);
  EXPECT_FALSE(a->lastUpdate) << "the caller chose not to update the trees";
  // The queued rays were given these raw pointers, so both objects must outlive the two ExecuteAll
  // calls.
  delete a;
  delete b;
}

TEST_F(QueryCommitTest, ReleasingUnusedMemoryEmptiesIdleContextsAndRetiresTheirHandles) {
  Ground();
  Attach();
  Step();
  const uint32_t handle = QueueRay(world->GetBroadPhase());
  GetQueryManager()->ExecuteAll(kCommitContext, true);
  ASSERT_TRUE(GetQueryManager()->IsComplete(handle));
  uint32_t count = 0;
  const CastHit* hits = nullptr;
  ASSERT_TRUE(GetQueryManager()->GetCastHits(handle, &hits, &count));
  EXPECT_EQ(count, 1u);
  QueryRequestListAt<0>& rays = GetQueryManager()->Context(kCommitContext).List<0>();
  // Without this check, the zero capacities expected after the release could hold even if nothing
  // had been freed.
  EXPECT_GT(rays.requests.capacity, 0u);

  MotionReleaseUnusedMemory();
  EXPECT_EQ(rays.requests.capacity, 0u);
  EXPECT_EQ(rays.results.capacity, 0u);
  EXPECT_FALSE(GetQueryManager()->IsComplete(handle)) << "its results are gone";
  EXPECT_FALSE(GetQueryManager()->GetCastHits(handle, &hits, &count));

  // The library keeps working: the next batch allocates again.
  const uint32_t next = QueueRay(world->GetBroadPhase());
  GetQueryManager()->ExecuteAll(kCommitContext, true);
  ASSERT_TRUE(GetQueryManager()->GetCastHits(next, &hits, &count));
  EXPECT_EQ(count, 1u);
  Step();
}

}  // namespace
