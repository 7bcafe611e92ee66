#include "sextan/manager/organizer.h"

#include <gtest/gtest.h>

#include <vector>

#include "managerfixtures.h"

namespace Sextan::testing {
namespace {

using Node = NavMeshOrganizer::Node;

// The node holding an item, or null.
const Node* Holder(const Node* node, void* item) {
  if (!node) return nullptr;
  if (node->m_Items.Contains(item)) return node;
  for (const Node* child : node->m_Children) {
    if (const Node* found = Holder(child, item)) return found;
  }
  return nullptr;
}

class OrganizerTest : public ::testing::Test {
 protected:
  NavMeshOrganizer world{MakeVector(0, 0, 0), Splat(1500.0f)};
  int items[8] = {};
};

TEST_F(OrganizerTest, ItemsGoToTheDeepestCellThatHoldsThem) {
  // Beyond x = 3000 the box misses the root's loose box.
  EXPECT_FALSE(world.Insert(&items[0], MakeVector(3000.5f, 0, 0), MakeVector(3010, 1, 1)));
  EXPECT_TRUE(world.Insert(&items[0], MakeVector(2990, 0, 0), MakeVector(3010, 1, 1)));
  EXPECT_EQ(Holder(world.GetRoot(), &items[0]), world.GetRoot());
  // Straddling the centre plane keeps a tiny box in the root.
  EXPECT_TRUE(world.Insert(&items[1], MakeVector(-0.01f, 5, 5), MakeVector(0.01f, 6, 6)));
  EXPECT_EQ(Holder(world.GetRoot(), &items[1]), world.GetRoot());
  // A tiny box inside one cell stops at depth 7 (cells of half size 1500 / 64).
  EXPECT_TRUE(world.Insert(&items[2], MakeVector(100, 100, 100), MakeVector(100.1f, 100.1f, 100.1f)));
  const Node* deep = Holder(world.GetRoot(), &items[2]);
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->m_Depth, NavMeshOrganizer::MaxDepth);
  EXPECT_FLOAT_EQ(deep->m_HalfSize, 1500.0f / 64.0f);

  // Queries see items of every node whose loose box meets the box.
  NavArray<void*> found;
  EXPECT_TRUE(world.Query(world.GetRoot(), MakeVector(100, 100, 100), Splat(1), found));
  EXPECT_TRUE(found.Contains(&items[2]));
  EXPECT_TRUE(found.Contains(&items[1]));  // the root's items always come
  found.Resize(0);
  world.Query(world.GetRoot(), MakeVector(-100, -100, -100), Splat(1), found);
  EXPECT_FALSE(found.Contains(&items[2]));
  found.Resize(0);
  EXPECT_FALSE(world.Query(world.GetRoot(), MakeVector(9000, 0, 0), Splat(1), found));
  EXPECT_EQ(found.GetCount(), 0u);
}

TEST_F(OrganizerTest, RemovalGivesEmptyNodesBackToThePool) {
  const uint32_t freeAtStart = world.GetFreeNodeCount();
  EXPECT_EQ(world.GetNodeSlotCount(), 20u);
  ASSERT_TRUE(world.Insert(&items[0], MakeVector(100, 100, 100), MakeVector(100.1f, 100.1f, 100.1f)));
  EXPECT_EQ(world.GetFreeNodeCount(), freeAtStart - 6);  // depths 2 to 7
  // Found from its centre however deep the insertion went.
  EXPECT_TRUE(world.Remove(world.GetRoot(), &items[0], MakeVector(100.05f, 100.05f, 100.05f)));
  EXPECT_EQ(world.GetFreeNodeCount(), freeAtStart);
  EXPECT_FALSE(world.Remove(world.GetRoot(), &items[0], MakeVector(100.05f, 100.05f, 100.05f)));

  // Many separate deep cells outgrow the first block; the pool grows by 10.
  for (int i = 0; i < 4; ++i) {
    const float x = -1400.0f + 700.0f * static_cast<float>(i);
    ASSERT_TRUE(world.Insert(&items[i], MakeVector(x, -x, x), MakeVector(x + 0.1f, -x + 0.1f, x + 0.1f)));
  }
  EXPECT_EQ(world.GetNodeSlotCount(), 30u);
  EXPECT_TRUE(world.RemoveAnywhere(&items[3]));
  EXPECT_FALSE(world.RemoveAnywhere(&items[3]));
  world.ClearItems();
  EXPECT_EQ(world.GetFreeNodeCount(), world.GetNodeSlotCount() - 1);  // only the root is taken
}

// A mesh whose owner actor is not registered waits outside the tree.
TEST_F(ManagerTest, MeshesOfUnregisteredActorsWait) {
  testsupport::NavRecordMesh m = GridMesh(2, 2, 1.0f, 0xA);
  m.ownerActorId = 5;
  ASSERT_EQ(Load(m), 0xAu);
  const NavMeshOrganizer& organizer = *Manager().GetOrganizer();
  EXPECT_EQ(organizer.GetDeferredMeshes().GetCount(), 1u);
  NavArray<NavMesh*> found;
  EXPECT_FALSE(Manager().CollectNavMeshesInSphere(Probe(1, 1, 0), found));
  EXPECT_TRUE(Manager().HasNavMeshOfActor(5));
  Manager().CollectNavMeshesOfActor(5, found);
  EXPECT_EQ(found.GetCount(), 1u);
  EXPECT_TRUE(Manager().DestroyNavMeshesOfActor(5, true));
  EXPECT_EQ(organizer.GetDeferredMeshes().GetCount(), 0u);
  EXPECT_EQ(Manager().GetNavMeshCount(), 0);
}

}  // namespace
}  // namespace Sextan::testing
