// Query contexts executed by several participants (also run under
// ThreadSanitizer): the same results as on the calling thread alone,
// objects listed by many queries let go exactly once per query, and jobs
// that find every thread slot taken wait for one instead of failing.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "../query_fixture.h"

namespace {

using namespace motion;

constexpr uint32_t kContext = 2;

// One scene run on a given number of extra workers.
class SceneRun : public physics_test::QuerySceneTest {
 public:
  using QuerySceneTest::BuildScene;
  using QuerySceneTest::objects;

  explicit SceneRun(int workers) : m_workers(workers) {}
  int Workers() const override { return m_workers; }
  void Start() { SetUp(); }
  void Finish() { TearDown(); }
  void TestBody() override {}

  // Rays and sphere casts from a grid of starts; every hit as a record.
  std::vector<std::vector<physics_test::SceneHit>> Run() {
    BuildScene(21, 80, true, 8.0f);
    std::vector<uint32_t> handles;
    for (int i = 0; i < 300; ++i) {
      const float a = 0.37f * static_cast<float>(i);
      RayCastShape ray;
      ray.origin[0] = -12.0f;
      ray.origin[1] = static_cast<float>(i % 17) - 8.0f;
      ray.origin[2] = static_cast<float>(i % 13) - 6.0f;
      ray.direction[0] = std::cos(a * 0.1f);
      ray.direction[1] = std::sin(a * 0.1f);
      ray.length = 30.0f;
      handles.push_back(MotionQueryCast(kContext, world, &ray, 1 + i % 5, nullptr));
      SphereCastShape sphere;
      std::copy(ray.origin, ray.origin + 3, sphere.centre);
      std::copy(ray.direction, ray.direction + 3, sphere.direction);
      sphere.radius = 0.3f;
      sphere.length = 30.0f;
      handles.push_back(MotionQueryCast(kContext, world, &sphere, 1 + i % 4, nullptr));
    }
    MotionQueryExecute(kContext, 1);
    std::vector<std::vector<physics_test::SceneHit>> out;
    for (uint32_t h : handles) out.push_back(Hits(h));
    return out;
  }

 private:
  int m_workers;
};

TEST(QueryAcrossThreads, OneTwoAndFourParticipantsGiveTheSameHits) {
  std::vector<std::vector<std::vector<physics_test::SceneHit>>> runs;
  for (int workers : {0, 1, 3}) {
    SceneRun run(workers);
    run.Start();
    runs.push_back(run.Run());
    run.Finish();
  }
  size_t hits = 0;
  for (size_t r = 1; r < runs.size(); ++r) {
    ASSERT_EQ(runs[r].size(), runs[0].size());
    for (size_t q = 0; q < runs[0].size(); ++q) {
      ASSERT_EQ(runs[r][q].size(), runs[0][q].size()) << "query " << q;
      for (size_t k = 0; k < runs[0][q].size(); ++k) {
        EXPECT_EQ(runs[r][q][k].body, runs[0][q][k].body);
        EXPECT_EQ(runs[r][q][k].part, runs[0][q][k].part);
        EXPECT_EQ(runs[r][q][k].distance, runs[0][q][k].distance);  // same kernels on the same input
      }
      hits += runs[0][q].size();
    }
  }
  EXPECT_GT(hits, 100u);
}

TEST(QueryAcrossThreads, ObjectsListedByManyQueriesAreLetGoOncePerQuery) {
  SceneRun run(3);
  run.Start();
  PhysicsWorld* shared = run.objects;
  run.BuildScene(5, 30, false, 6.0f);
  PhysicsWorld* listed[] = {shared};
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 200; ++i) {
      RayCastShape ray;
      ray.origin[0] = -10.0f;
      ray.origin[1] = static_cast<float>(i % 11) - 5.0f;
      ray.direction[0] = 1;
      ray.length = 20.0f;
      MotionQueryCastInWorlds(kContext, listed, 1, &ray, i % 3, nullptr);
    }
    EXPECT_EQ(shared->m_pendingQueries, 200u);
    MotionQueryExecute(kContext, 1);
    EXPECT_EQ(shared->m_pendingQueries, 0u);
  }
  run.Finish();
}

TEST(QueryAcrossThreads, AJobWaitsForAThreadSlotWhenAllAreTaken) {
  QueryWorkerTable table;
  std::vector<int32_t> held;
  for (uint32_t i = 0; i < kQueryThreadSlots; ++i) held.push_back(table.Claim());
  ASSERT_EQ(table.Claim(), -1);
  int32_t got = -1;
  std::thread waiter([&] { got = table.ClaimWaiting(); });
  table.Release(held[7]);
  waiter.join();
  EXPECT_EQ(got, held[7]);
  EXPECT_FALSE(table.IsFree(static_cast<uint32_t>(got)));
}

}  // namespace
