#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "cloth/clothcommandpool.h"
#include "cloth/physicsblockpool.h"
#include "library_fixture.h"

namespace {

using motion::PhysicsBlockPool;
using physics_test::LibraryTest;

class BlockPoolTest : public LibraryTest {};

struct Node {
  Node* next;
  uint32_t type;
  uint8_t payload[48];
};

TEST_F(BlockPoolTest, BlocksFillInOrderAndFreedNodesComeBackFirst) {
  PhysicsBlockPool pool(sizeof(Node), 32, 0, 16);
  EXPECT_EQ(pool.BlockCount(), 0u);
  std::vector<void*> nodes;
  std::set<void*> distinct;
  for (int i = 0; i < 33; ++i) {
    void* p = pool.Allocate();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    std::memset(p, 0xAB, sizeof(Node));  // the whole node is usable
    nodes.push_back(p);
    distinct.insert(p);
  }
  EXPECT_EQ(distinct.size(), 33u);
  EXPECT_EQ(pool.BlockCount(), 2u);
  EXPECT_EQ(pool.LiveCount(), 33u);
  // Freed nodes are reused, last freed first, before any new node.
  pool.Free(nodes[3]);
  pool.Free(nodes[7]);
  EXPECT_EQ(pool.Allocate(), nodes[7]);
  EXPECT_EQ(pool.Allocate(), nodes[3]);
  EXPECT_EQ(pool.BlockCount(), 2u);
  for (void* p : nodes) pool.Free(p);
  EXPECT_EQ(pool.LiveCount(), 0u);
  pool.Trim();
  EXPECT_EQ(pool.BlockCount(), 0u);
  // Usable again after a full trim.
  void* again = pool.Allocate();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(pool.BlockCount(), 1u);
  pool.Free(again);
}

TEST_F(BlockPoolTest, TrimKeepsOnlyBlocksWithLiveNodes) {
  // Four blocks up front; fill the first two and part of the third.
  PhysicsBlockPool pool(sizeof(Node), 4, 4, 16);
  EXPECT_EQ(pool.BlockCount(), 4u);
  std::vector<void*> nodes;
  for (int i = 0; i < 10; ++i) nodes.push_back(pool.Allocate());
  // Empty the first block completely; keep one node in the second and third.
  for (int i = 0; i < 4; ++i) pool.Free(nodes[i]);
  for (int i = 5; i < 8; ++i) pool.Free(nodes[i]);
  pool.Free(nodes[9]);
  pool.Trim();
  // The first block (all free) and the fourth (never used) go.
  EXPECT_EQ(pool.BlockCount(), 2u);
  EXPECT_EQ(pool.LiveCount(), 2u);
  // The free list only holds nodes of kept blocks: the next allocations are
  // the freed nodes of the second and third blocks, never the first block's.
  std::set<void*> firstBlock(nodes.begin(), nodes.begin() + 4);
  std::set<void*> kept{nodes[5], nodes[6], nodes[7], nodes[9]};
  for (int i = 0; i < 4; ++i) {
    void* p = pool.Allocate();
    EXPECT_EQ(firstBlock.count(p), 0u);
    EXPECT_EQ(kept.count(p), 1u);
    nodes.push_back(p);
  }
  // The third block still hands out its remaining two nodes, then a new block.
  void* a = pool.Allocate();
  void* b = pool.Allocate();
  EXPECT_EQ(pool.BlockCount(), 2u);
  void* c = pool.Allocate();
  EXPECT_EQ(pool.BlockCount(), 3u);
  EXPECT_EQ(pool.LiveCount(), 9u);
  for (void* p : {a, b, c, nodes[4], nodes[8], nodes[10], nodes[11], nodes[12], nodes[13]}) pool.Free(p);
  pool.Trim();
  EXPECT_EQ(pool.BlockCount(), 0u);
}

}  // namespace

namespace {

TEST(ClothModuleTest, StartAndStopTwiceLeaveNoCommandPool) {
  for (int round = 0; round < 2; ++round) {
    MotionSetWorkerProcessors(0, nullptr);
    MotionInit();
    ASSERT_NE(motion::g_clothCommandPool, nullptr) << round;
    motion::ClothCommandNode* node = motion::g_clothCommandPool->Allocate();
    ASSERT_NE(node, nullptr);
    node->type = 3;
    EXPECT_EQ(motion::g_clothCommandPool->BlockCount(), 1u);
    motion::g_clothCommandPool->Free(node);
    MotionShutdown();
    EXPECT_EQ(motion::g_clothCommandPool, nullptr) << round;
  }
}

}  // namespace
