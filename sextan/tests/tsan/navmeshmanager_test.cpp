#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sextan/tests/managerfixtures.h"

namespace Sextan::testing {
namespace {

// One thread loads and destroys a mesh over and over while another asks the
// manager where points lie, over the coming and going mesh and over one that
// stays. Every query takes the manager's read lock; loads and destructions
// its write lock.
TEST_F(ManagerTest, QueriesRunBesideLoadsAndDestructions) {
  ASSERT_EQ(Load(GridMesh(4, 4, 1.0f, 0xA)), 0xAu);
  const testsupport::NavRecordMesh moving = MovedGrid(4, 4, 10, 0, 0xB);
  const std::vector<uint8_t> record = testsupport::NavMeshRecordWriter(false).Write(moving, NavMeshVersion);

  std::atomic<int> notifications{0};
  ListenerDelegate listener;
  listener.m_Object = &notifications;
  listener.m_Function = [](void* object, const void*) { ++*static_cast<std::atomic<int>*>(object); };
  Manager().AddListener(&listener);

  constexpr int Rounds = 60;
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int i = 0; i < Rounds; ++i) {
      testsupport::NavByteSerializer reader(record, false);
      if (Manager().LoadNavMesh(reader, true, true, false, false) != 0xBu) break;
      Manager().DestroyNavMesh(0xB, false);
    }
    done = true;
  });
  int staying = 0, queries = 0;
  while (!done || queries < 10) {
    ProjectionResult result;
    staying += Manager().FindClosestLocation(Probe(1.5f, 1.5f, 0.5f), result, false) ? 1 : 0;
    if (Manager().FindClosestLocation(Probe(11.5f, 1.5f, 0.5f), result, false)) {
      EXPECT_EQ(RefMeshIndex(result.m_Triangle), Index(0xB));
    }
    ++queries;
  }
  loader.join();
  Manager().RemoveListener(&listener);
  EXPECT_EQ(staying, queries);
  EXPECT_EQ(notifications, Rounds);
  EXPECT_EQ(Manager().GetNavMeshCount(), 1);
}

}  // namespace
}  // namespace Sextan::testing
