/*
 * Exercises the allocator that hands out fixed-size records from blocks, first through the global
 * pools and then on small local pools of four records a block. Allocation prefers returned
 * records, then carves the current block, then moves to the next block or adds one.
 * ReleaseUnusedMemory frees blocks without live records, and the tests trace which blocks and free
 * list entries survive it.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "library_fixture.h"
#include "runtime/objectregistry.h"
#include "runtime/physicspool.h"
#include "runtime/physicssingleton.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;

using PoolTest = LibraryTest;

TEST_F(PoolTest, RegistryPublishesItsPoolsWithTheirLocks) {
  ASSERT_NE(g_objectRegistry, nullptr);
  std::set<const void*> locks;
  for (uint32_t i = 0; i < kPoolCount; ++i) {
    ASSERT_NE(g_pools[i], nullptr);
    EXPECT_EQ(g_pools[i], g_objectRegistry->Pool(static_cast<PhysicsPoolId>(i)));
    EXPECT_EQ(g_pools[i]->BlockCount(), 0u) << "pools start without a block";
    locks.insert(g_poolLocks[i]);
  }
  // A set drops duplicates, so a full count means no two pools share a lock.
  EXPECT_EQ(locks.size(), kPoolCount);
}

TEST_F(PoolTest, The33rdPhysicsWorldTakesASecondBlock) {
  std::vector<void*> objects;
  for (int i = 0; i < 32; ++i) objects.push_back(PoolAllocate(kPoolPhysicsWorld));
  EXPECT_EQ(g_pools[kPoolPhysicsWorld]->BlockCount(), 1u);
  objects.push_back(PoolAllocate(kPoolPhysicsWorld));
  EXPECT_EQ(g_pools[kPoolPhysicsWorld]->BlockCount(), 2u);
  // Counts distinct addresses: 33 means no record was handed out twice across the block boundary.
  EXPECT_EQ(std::set<void*>(objects.begin(), objects.end()).size(), 33u);
  for (void* p : objects) PoolFree(kPoolPhysicsWorld, p);
}

TEST_F(PoolTest, FreedObjectComesBackFirst) {
  void* a = PoolAllocate(kPoolIsland);
  void* b = PoolAllocate(kPoolIsland);
  PoolFree(kPoolIsland, a);
  PoolFree(kPoolIsland, b);
  EXPECT_EQ(PoolAllocate(kPoolIsland), b);
  EXPECT_EQ(PoolAllocate(kPoolIsland), a);
  EXPECT_EQ(g_pools[kPoolIsland]->LiveCount(), 2);
  PoolFree(kPoolIsland, a);
  PoolFree(kPoolIsland, b);
}

// Ten records at four a block make three blocks, the last with two never carved. Those two must
// not keep it alive.
TEST_F(PoolTest, ReleaseWithEverythingReturnedFreesAllBlocks) {
  PhysicsPool pool(16, 4, 0, 16);
  std::vector<void*> objects;
  for (int i = 0; i < 10; ++i) objects.push_back(pool.Allocate());
  for (void* p : objects) pool.Free(p);
  EXPECT_EQ(pool.BlockCount(), 3u);
  pool.ReleaseUnusedMemory();
  EXPECT_EQ(pool.BlockCount(), 0u);
  EXPECT_EQ(pool.FreeListLength(), 0u);
  EXPECT_NE(pool.Allocate(), nullptr);  // starts over with a new block
  EXPECT_EQ(pool.BlockCount(), 1u);
}

TEST_F(PoolTest, ReleaseKeepsBlocksWithLiveObjects) {
  PhysicsPool pool(16, 4, 0, 16);
  std::vector<void*> o;
  for (int i = 0; i < 12; ++i) o.push_back(pool.Allocate());  // three full blocks, no current block
  void* block1 = pool.BlockAt(1);
  void* block2 = pool.BlockAt(2);
  for (int i : {0, 1, 2, 3}) pool.Free(o[i]);  // block 0 entirely free
  for (int i : {4, 5}) pool.Free(o[i]);        // block 1 half free
  for (int i : {8, 9, 10}) pool.Free(o[i]);    // block 2 keeps one
  pool.ReleaseUnusedMemory();
  ASSERT_EQ(pool.BlockCount(), 2u);
  EXPECT_EQ(pool.BlockAt(0), block1);
  EXPECT_EQ(pool.BlockAt(1), block2);
  // Nine records were returned, 4 + 2 + 3; the four in block 0 go with it and five stay. Twelve
  // minus nine leaves three live.
  EXPECT_EQ(pool.FreeListLength(), 5u) << "only the entries of the freed block leave the free list";
  EXPECT_EQ(pool.LiveCount(), 3);
  // Five allocations must use up exactly the surviving entries. The set leaves their order open.
  std::set<void*> reused;
  for (int i = 0; i < 5; ++i) reused.insert(pool.Allocate());
  EXPECT_EQ(reused, (std::set<void*>{o[4], o[5], o[8], o[9], o[10]}));
}

TEST_F(PoolTest, ReleaseTreatsAFullyReturnedCurrentBlockAsFree) {
  PhysicsPool pool(16, 4, 0, 16);
  std::vector<void*> o;
  // Block 0 stays full of live records, so only the barely used block 1 can be released.
  for (int i = 0; i < 5; ++i) o.push_back(pool.Allocate());  // block 1 current, one carved
  pool.Free(o[4]);
  pool.ReleaseUnusedMemory();
  EXPECT_EQ(pool.BlockCount(), 1u);
  EXPECT_EQ(pool.FreeListLength(), 0u);
  void* next = pool.Allocate();
  EXPECT_EQ(pool.BlockCount(), 2u);
  EXPECT_NE(next, o[0]);
}

TEST_F(PoolTest, InitialBlocksAreUsedInTurnAndUnreachedOnesReleased) {
  const uint32_t before = g_singletonList->Count();
  {
    PhysicsPool pool(16, 4, 3, 16);
    EXPECT_EQ(g_singletonList->Count(), before + 1);
    EXPECT_EQ(pool.BlockCount(), 3u);
    void* first = pool.Allocate();
    EXPECT_EQ(first, pool.BlockAt(0));
    // With the first allocation these fill block 0, so the next one has to move on.
    for (int i = 0; i < 3; ++i) pool.Allocate();
    EXPECT_EQ(pool.Allocate(), pool.BlockAt(1));  // the next existing block
    pool.ReleaseUnusedMemory();                   // block 2 was never reached
    EXPECT_EQ(pool.BlockCount(), 2u);
  }
  EXPECT_EQ(g_singletonList->Count(), before);
}

}  // namespace
