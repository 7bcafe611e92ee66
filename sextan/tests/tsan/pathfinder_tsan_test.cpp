#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sextan/pathfinding/pathfinder.h"
#include "sextan/tests/managerfixtures.h"

namespace Sextan::testing {
namespace {

// The engine runs the asynchronous update on a job thread while the main
// thread loads, patches and destroys meshes: the update's search reads meshes and
// navlinks under the manager's shared lock, and the mesh-change handler
// restarts the running request from the loading thread.
TEST_F(ManagerTest, AsyncSearchRunsBesideLoadsAndDestructions) {
  ASSERT_EQ(Load(GridMesh(10, 10, 1.0f, 0xA)), 0xAu);
  ASSERT_NE(g_Pathfinder, nullptr);  // published by the library start-up
  Pathfinder& finder = *g_Pathfinder;
  const testsupport::NavRecordMesh moving = MovedGrid(4, 4, 20, 0, 0xB);
  const std::vector<uint8_t> record = testsupport::NavMeshRecordWriter(false).Write(moving, NavMeshVersion);

  std::atomic<int> found{0};
  ListenerDelegate listener;
  listener.m_Object = &found;
  listener.m_Function = [](void* object, const void* argument) {
    if (PathListenerCode(argument) == PathFound) ++*static_cast<std::atomic<int>*>(object);
  };
  PathQuery query;
  query.m_Start.m_Position = MakeVector(0.5f, 0.3f, 0.5f);
  query.m_Destination.m_Position = MakeVector(9.4f, 9.6f, 0.5f);

  std::atomic<bool> loading{true};
  std::thread updater([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    PathResult result;
    int asked = 0;
    while ((loading || found < 3) && std::chrono::steady_clock::now() < deadline) {
      if (finder.GetQueuedCount() == 0 && asked < 50) {
        finder.PathRequestAsync(query, result, &listener, 0, nullptr);
        ++asked;
      }
      finder.UpdatePathRequests(0.001f);
    }
    finder.CancelPathRequest(result);
  });
  for (int i = 0; i < 60; ++i) {
    testsupport::NavByteSerializer reader(record, false);
    ASSERT_EQ(Manager().LoadNavMesh(reader, true, true, false, false), 0xBu);
    // Patching the mesh under the search: its triangles change under the
    // write lock.
    for (uint16_t t = 0; t < 200; t += 7) Manager().SetTriangleAreaType(Index(0xA), t, 0xFF);
    PathResult direct;
    EXPECT_EQ(finder.PathRequest(query, direct, nullptr), PathFound);
    Manager().DestroyNavMesh(0xB, false);
  }
  loading = false;
  updater.join();
  EXPECT_GE(found, 3);
}

}  // namespace
}  // namespace Sextan::testing
