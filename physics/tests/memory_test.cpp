/*
 * Exercises the runtime's memory code from the bottom up: the aligned heap, the growable arrays,
 * the index map, the chunk manager and the scratch buffer. Apart from the two heap tests,
 * everything runs in the library fixture. The tests read counts, capacities, nodes and chunks
 * directly after a step, so they pin down exact sizes and placement as well as contents. The chunk
 * manager is reached through the global g_memoryManager, and its tests rely on it holding no
 * chunks when they start. The index map is checked against a std::map fed with the same
 * operations.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "collision/gjkrecords.h"
#include "library_fixture.h"
#include "runtime/memorymanager.h"
#include "runtime/physicsarray.h"
#include "runtime/physicsindexmap.h"
#include "runtime/physvector.h"
#include "runtime/tempbuffer.h"

namespace {

using motion::MemoryManager;
using physics_test::LibraryTest;
using physics_test::RecordingAllocator;

bool Aligned(const void* p, uintptr_t alignment) { return reinterpret_cast<uintptr_t>(p) % alignment == 0; }

// Each round carries one block through allocate, grow, shrink and free. The pattern i + 1 avoids
// zero, so bytes that were lost and read back as zero are noticed.
TEST(PhysicsAlignedAllocatorTest, ReallocateKeepsContentsAndAlignment) {
  motion::PhysicsAlignedAllocator heap;
  for (size_t alignment : {4u, 16u, 128u, 4096u}) {
    auto* p = static_cast<unsigned char*>(heap.Allocate(40, alignment));
    ASSERT_NE(p, nullptr);
    // Requests below 16 are still served at 16, so the round with alignment 4 checks for 16.
    EXPECT_TRUE(Aligned(p, alignment < 16 ? 16 : alignment));
    EXPECT_EQ(motion::PhysicsAlignedAllocator::BlockSize(p), 40u);
    for (int i = 0; i < 40; ++i) p[i] = static_cast<unsigned char>(i + 1);
    // Grow: the old size is known to the allocator, so exactly 40 bytes move.
    auto* q = static_cast<unsigned char*>(heap.Reallocate(p, 10000, alignment));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(Aligned(q, alignment < 16 ? 16 : alignment));
    for (int i = 0; i < 40; ++i) ASSERT_EQ(q[i], i + 1);
    // Fills the whole grown part, which shows the block is really 10000 bytes long and gives the
    // shrink something to discard.
    std::memset(q + 40, 0xAB, 10000 - 40);
    // Shrink keeps the first bytes.
    auto* r = static_cast<unsigned char*>(heap.Reallocate(q, 8, alignment));
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(r[i], i + 1);
    EXPECT_EQ(motion::PhysicsAlignedAllocator::BlockSize(r), 8u);
    // Size 0 frees, like the aligned realloc of the Windows runtime.
    EXPECT_EQ(heap.Reallocate(r, 0, alignment), nullptr);
  }
  // A null block makes Reallocate act as a plain allocation, and Free accepts null as well.
  void* fresh = heap.Reallocate(nullptr, 24, 16);
  ASSERT_NE(fresh, nullptr);
  heap.Free(fresh);
  heap.Free(nullptr);
}

TEST(PhysicsAlignedAllocatorTest, RefusesImpossibleSizes) {
  motion::PhysicsAlignedAllocator heap;
  // Only 8 more bytes fit before size_t wraps. Adding 16 would give 7, so a size computed without
  // an overflow check would look tiny and the request would succeed.
  EXPECT_EQ(heap.Allocate(SIZE_MAX - 8, 16), nullptr);
}

using ArrayTest = LibraryTest;

TEST_F(ArrayTest, SetCapacityAndGrow) {
  motion::PhysicsArray4<uint32_t> a;
  // Growing an empty array starts at 8 entries. The 20 appends below then need 32, which is 8
  // doubled twice.
  a.Grow();
  EXPECT_EQ(a.capacity, 8u);
  ASSERT_NE(a.data, nullptr);
  for (uint32_t i = 0; i < 20; ++i) ASSERT_TRUE(a.Append(i * 3));
  EXPECT_EQ(a.capacity, 32u);
  EXPECT_EQ(a.count, 20u);
  // Unlike Grow, SetCapacity takes the exact number, so 32 becomes 5 and the entries past the
  // fifth are dropped.
  a.SetCapacity(5);  // the count is cut
  EXPECT_EQ(a.count, 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(a[i], i * 3);
  a.SetCapacity(0);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.capacity, 0u);
  EXPECT_EQ(a.count, 0u);

  // Arrays are typed by element: pointer arrays hold 8-byte entries.
  motion::PhysicsArray4<void*> pointers;
  ASSERT_TRUE(pointers.Append(&a));
  ASSERT_TRUE(pointers.Append(nullptr));
  EXPECT_EQ(pointers[0], &a);
  pointers.SetCapacity(0);

  motion::PhysicsArray24<uint64_t> b;
  // Reserve also takes the exact number and does not round up to a growth step.
  b.Reserve(3);
  EXPECT_EQ(b.capacity, 3u);
  b.count = 3;
  b.Reserve(1);  // never below the count
  EXPECT_EQ(b.capacity, 3u);
  // With the count at zero nothing holds the capacity up any more, so Reserve(0) can give the
  // storage back.
  b.count = 0;
  b.Reserve(0);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.capacity, 0u);

  motion::PhysicsSmallArray4<uint16_t> s;
  s.SetCapacity(4);
  // SetCapacity does not touch the count when growing, so the test sets it by hand to have
  // something to cut.
  s.count = 4;
  s.SetCapacity(2);
  EXPECT_EQ(s.count, 2);
  s.SetCapacity(0);
  EXPECT_EQ(s.data, nullptr);

  motion::PhysicsBuffer buffer;
  buffer.Resize(100, 128);
  EXPECT_TRUE(Aligned(buffer.data, 128));
  EXPECT_EQ(buffer.size, 100u);
  buffer.Resize(0, 128);
  EXPECT_EQ(buffer.data, nullptr);
}

TEST_F(ArrayTest, InlineArrayMovesBetweenInlineStorageAndHeap) {
  motion::PhysicsInlineArray4x4<uint32_t> a;
  EXPECT_TRUE(a.IsInline());
  EXPECT_EQ(a.capacity, 4u);
  for (uint32_t i = 0; i < 4; ++i) a[a.count++] = 100 + i;
  // One more than the four inline entries forces the move to the heap. The capacity becomes
  // exactly 5 and the four values must come along.
  a.SetCapacity(5);
  EXPECT_FALSE(a.IsInline());
  EXPECT_EQ(a.capacity, 5u);
  EXPECT_EQ(a.count, 4u);
  a[a.count++] = 104;
  a.SetCapacity(9);  // heap to heap
  EXPECT_EQ(a.count, 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(a[i], 100 + i);
  // Three entries fit inline again, so the array moves back. The capacity reads 4, not 3, because
  // the inline room has a fixed size, while the count is still cut from 5 to the requested 3.
  a.SetCapacity(3);
  EXPECT_TRUE(a.IsInline());
  EXPECT_EQ(a.capacity, 4u);
  EXPECT_EQ(a.count, 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(a[i], 100 + i);

  motion::PhysicsInlineArray16x1<motion::PhysVector4> one;
  EXPECT_EQ(one.capacity, 1u);
  one.SetCapacity(2);  // freed by the destructor
  EXPECT_FALSE(one.IsInline());
}

TEST_F(ArrayTest, InlineArraysReturnToTheirInlineRoom) {
  motion::PhysicsInlineArray4<uint32_t> words;  // 32 inline
  words.SetCapacity(40);
  EXPECT_FALSE(words.IsInline());
  for (uint32_t i = 0; i < 12; ++i) words[words.count++] = i;
  // The request of 10 cuts the count from 12, yet the capacity reported is the full inline 32.
  words.SetCapacity(10);
  EXPECT_TRUE(words.IsInline());
  EXPECT_EQ(words.capacity, 32u);
  EXPECT_EQ(words.count, 10u);
  EXPECT_EQ(words[9], 9u);

  motion::SmallArray16B planes;  // the clipping routines' plane list, eight inline
  planes.SetCapacity(16);
  // Only the count is set, since Release must reset it whatever the entries hold.
  planes.count = 12;
  planes.Release();
  EXPECT_TRUE(planes.IsInline());
  EXPECT_EQ(planes.count, 0u);
  EXPECT_EQ(planes.capacity, 8u);
  planes.Release();  // nothing left to free
}

using IndexMapTest = LibraryTest;

// Checks the red-black rules and the search order; returns the black height.
int CheckSubtree(const motion::PhysicsIndexMap& map, int32_t n, int32_t parent, uint32_t* count) {
  // A negative index stands for an empty subtree, which counts as one black level. An empty map
  // passes through here too, as its root is negative.
  if (n < 0) return 1;
  const auto& node = map.At(n);
  EXPECT_EQ(node.parent, parent);
  // A red node may not have a red child. Together with equal black heights this keeps the longest
  // path within twice the shortest.
  if (node.red) {
    if (node.left >= 0) {
      EXPECT_EQ(map.At(node.left).red, 0);
    }
    if (node.right >= 0) {
      EXPECT_EQ(map.At(node.right).red, 0);
    }
  }
  if (node.left >= 0) {
    EXPECT_LT(map.At(node.left).key, node.key);
  }
  if (node.right >= 0) {
    EXPECT_GT(map.At(node.right).key, node.key);
  }
  // Counts the nodes reached from the root, so the caller can notice nodes that were lost or
  // linked twice.
  ++*count;
  const int l = CheckSubtree(map, node.left, n, count);
  const int r = CheckSubtree(map, node.right, n, count);
  EXPECT_EQ(l, r);
  // Red nodes add no height: above two empty children a black node returns 2 and a red one returns
  // 1.
  return l + (node.red ? 0 : 1);
}

TEST_F(IndexMapTest, MatchesAnOrderedMapThroughInsertsAndErases) {
  motion::PhysicsIndexMap map;
  std::map<uint32_t, uint32_t> reference;
  // The fixed seed makes every run perform the same steps, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int step = 0; step < 3000; ++step) {
    // Only 200 keys over 3000 steps make repeated inserts and erases of absent keys common. About
    // two steps in three insert.
    const uint32_t key = rng() % 200;
    if (rng() % 3 != 0) {
      // The step is part of the value, so an insert that wrongly replaced the value of a present
      // key would show in the final comparison. emplace leaves a present key alone in the same
      // way.
      const bool inserted = map.Insert(key, key * 7 + step);
      EXPECT_EQ(inserted, reference.emplace(key, key * 7 + step).second);
    } else {
      EXPECT_EQ(map.RemoveKey(key), reference.erase(key) == 1);
    }
    if (step % 100 == 0) {
      uint32_t count = 0;
      // Erases can empty the map, and then there is no root whose colour could be checked.
      if (map.Root() >= 0) {
        EXPECT_EQ(map.At(map.Root()).red, 0);
      }
      CheckSubtree(map, map.Root(), -1, &count);
      ASSERT_EQ(count, reference.size());
    }
  }
  EXPECT_EQ(map.Count(), reference.size());
  for (const auto& [key, value] : reference) {
    const int32_t n = map.Find(key);
    ASSERT_GE(n, 0);
    EXPECT_EQ(map.At(n).value, value);
  }
  // Keys stay below 200, so 1000 was never inserted.
  EXPECT_EQ(map.Find(1000), -1);
}

TEST_F(IndexMapTest, InsertOfAPresentKeyChangesNothing) {
  motion::PhysicsIndexMap map;
  ASSERT_TRUE(map.Insert(5, 50));
  EXPECT_FALSE(map.Insert(5, 99));
  EXPECT_EQ(map.At(map.Find(5)).value, 50u);
  EXPECT_EQ(map.Count(), 1u);
  // Freed nodes are reused before new ones (5 is in slot 0, 7 in slot 1).
  ASSERT_TRUE(map.Insert(7, 70));
  ASSERT_TRUE(map.RemoveKey(5));
  const int32_t freed = 0;
  ASSERT_TRUE(map.Insert(6, 60));
  EXPECT_EQ(map.Find(6), freed);
  EXPECT_EQ(map.Capacity(), 4u) << "no growth while a freed node waits";
  EXPECT_FALSE(map.RemoveKey(5));
}

// Gives the chunk manager tests short access to the global manager, which is looked up anew at
// each call.
class MemoryManagerTest : public LibraryTest {
 protected:
  MemoryManager& Mm() { return *motion::g_memoryManager; }
  uint32_t ChunkLive(uint32_t i) { return Mm().ChunkAt(i).liveBlocks; }
};

// Sizes are rounded up to 128 bytes, so one byte takes 128 of the 32768 byte chunk and leaves
// 32640 as a single free range directly behind the block.
TEST_F(MemoryManagerTest, SmallRequestTakesAGranuleOfANewChunk) {
  void* p = Mm().Allocate(1);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(Aligned(p, 128));
  ASSERT_EQ(Mm().ChunkCount(), 1u);
  EXPECT_EQ(Mm().ChunkAt(0).size, 32768u);
  EXPECT_EQ(Mm().BlockAt(0).size, 128u);
  ASSERT_EQ(Mm().FreeRangeCount(), 1u);
  EXPECT_EQ(Mm().FreeRangeAt(0).size, 32640u);
  EXPECT_EQ(Mm().FreeRangeAt(0).address, static_cast<char*>(p) + 128);
  Mm().Free(p);
}

// 40000 rounds up to 313 * 128 = 40064, too much for 32768, so the chunk size doubles to 65536.
// That leaves 25472 bytes, enough for 20000 rounded up to 20096.
TEST_F(MemoryManagerTest, LargeRequestDoublesTheChunkAndLaterRequestsUseTheRest) {
  void* a = Mm().Allocate(40000);
  ASSERT_EQ(Mm().ChunkCount(), 1u);
  EXPECT_EQ(Mm().ChunkAt(0).size, 65536u);
  EXPECT_EQ(Mm().BlockAt(0).size, 40064u);
  void* b = Mm().Allocate(20000);
  EXPECT_EQ(Mm().ChunkCount(), 1u);
  EXPECT_EQ(b, static_cast<char*>(a) + 40064);
  EXPECT_EQ(Mm().BlockAt(1).size, 20096u);
  EXPECT_EQ(ChunkLive(0), 2u);
  Mm().Free(a);
  Mm().Free(b);
}

TEST_F(MemoryManagerTest, FreedNeighboursMergeIntoOneRange) {
  char* a = static_cast<char*>(Mm().Allocate(128));
  char* b = static_cast<char*>(Mm().Allocate(256));
  char* c = static_cast<char*>(Mm().Allocate(128));
  // The merging below only means something if the three blocks lie side by side, so this is
  // asserted first.
  ASSERT_EQ(b, a + 128);
  ASSERT_EQ(c, b + 256);
  Mm().Free(a);
  Mm().Free(c);  // merges with the rest of the chunk
  EXPECT_EQ(Mm().FreeRangeCount(), 2u);
  Mm().Free(b);  // joins the ranges before and after
  ASSERT_EQ(Mm().FreeRangeCount(), 1u);
  EXPECT_EQ(Mm().FreeRangeAt(0).address, a);
  EXPECT_EQ(Mm().FreeRangeAt(0).size, 32768u);
  EXPECT_EQ(ChunkLive(0), 0u);
  EXPECT_EQ(Mm().BlockCount(), 0u);
}

TEST_F(MemoryManagerTest, BestFitTakesTheSmallestRangeThatFits) {
  char* a = static_cast<char*>(Mm().Allocate(512));
  char* gap1 = static_cast<char*>(Mm().Allocate(256));
  char* b = static_cast<char*>(Mm().Allocate(128));
  char* gap2 = static_cast<char*>(Mm().Allocate(128));
  char* c = static_cast<char*>(Mm().Allocate(128));
  // Blocks b and c stay allocated and keep the two gaps from merging with each other or with the
  // tail.
  Mm().Free(gap1);
  Mm().Free(gap2);
  // Ranges now: 256 after a, 128 after b, and the tail of the chunk.
  EXPECT_EQ(Mm().Allocate(100), gap2);
  // 100 rounds to 128 and fits the second gap exactly, although the larger first gap lies at a
  // lower address. 200 rounds to 256 and then fills the first gap.
  EXPECT_EQ(Mm().Allocate(200), gap1);
  // Both gaps were handed out again at their old addresses, so the old pointers are valid to free.
  for (char* p : {a, b, c, gap1, gap2}) Mm().Free(p);
  EXPECT_EQ(Mm().BlockCount(), 0u);
}

TEST_F(MemoryManagerTest, IdleChunkIsReallocatedForALargerRequest) {
  void* a = Mm().Allocate(1000);
  Mm().Free(a);
  ASSERT_EQ(Mm().ChunkCount(), 1u);
  // 100000 rounds to 100096, and doubling 32768 until that fits gives 131072. The idle chunk is
  // replaced by one of this size instead of a second chunk being added.
  void* big = Mm().Allocate(100000);
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(Mm().ChunkCount(), 1u);  // the same slot, grown
  EXPECT_EQ(Mm().ChunkAt(0).size, 131072u);
  ASSERT_EQ(Mm().FreeRangeCount(), 1u);
  EXPECT_EQ(Mm().FreeRangeAt(0).size, 131072u - 100096u);
  Mm().Free(big);
}

TEST_F(MemoryManagerTest, ReleaseUnusedMemoryRenumbersTheLaterChunks) {
  void* a = Mm().Allocate(40000);   // chunk 0 (64 KB)
  void* b = Mm().Allocate(40000);   // chunk 1
  void* c = Mm().Allocate(100);     // chunk 0's rest
  void* d = Mm().Allocate(70000);   // chunk 2 (128 KB)
  ASSERT_EQ(Mm().ChunkCount(), 3u);
  Mm().Free(a);
  Mm().Free(c);  // chunk 0 idle
  // Dropping chunk 0 moves chunks 1 and 2 down to 0 and 1. The chunk index stored in each block
  // and free range must follow, or it would name the wrong chunk.
  Mm().ReleaseUnusedMemory();
  ASSERT_EQ(Mm().ChunkCount(), 2u);
  for (uint32_t i = 0; i < Mm().BlockCount(); ++i) {
    const auto& block = Mm().BlockAt(i);
    EXPECT_EQ(Mm().ChunkAt(block.chunk).base + (block.address - Mm().ChunkAt(block.chunk).base), block.address);
    EXPECT_GE(block.address, Mm().ChunkAt(block.chunk).base);
    EXPECT_LT(block.address, Mm().ChunkAt(block.chunk).base + Mm().ChunkAt(block.chunk).size);
  }
  for (uint32_t i = 0; i < Mm().FreeRangeCount(); ++i) {
    const auto& range = Mm().FreeRangeAt(i);
    EXPECT_GE(range.address, Mm().ChunkAt(range.chunk).base);
    // The end of a range may equal the end of its chunk, hence the comparison that allows
    // equality. A block's start must lie strictly inside.
    EXPECT_LE(range.address + range.size, Mm().ChunkAt(range.chunk).base + Mm().ChunkAt(range.chunk).size);
  }
  Mm().Free(b);
  Mm().Free(d);
  Mm().ReleaseUnusedMemory();
  EXPECT_EQ(Mm().ChunkCount(), 0u);
  EXPECT_EQ(Mm().FreeRangeCount(), 0u);
}

// The block table has a fixed length, so a full table makes Allocate return null, and the entries
// already there must stay intact.
TEST_F(MemoryManagerTest, FullBlockTableRefusesInsteadOfOverrunning) {
  void* blocks[MemoryManager::kMaxBlocks];
  for (auto& b : blocks) {
    b = Mm().Allocate(128);
    ASSERT_NE(b, nullptr);
  }
  EXPECT_EQ(Mm().Allocate(128), nullptr);
  Mm().Free(&blocks);  // not handed out: ignored
  EXPECT_EQ(Mm().BlockCount(), MemoryManager::kMaxBlocks);
  for (void* b : blocks) Mm().Free(b);
  EXPECT_EQ(Mm().BlockCount(), 0u);
}

using TempBufferTest = LibraryTest;

TEST_F(TempBufferTest, SmallBuffersLiveOnTheStackLargeOnesOnTheHeap) {
  {
    // 2048 bytes is the largest request kept on the stack, and 2049 below is the first to go to
    // the heap. The inner scope ends this buffer before the large one is made.
    motion::PhysicsTempBuffer small(2048);
    ASSERT_NE(small.Data(), nullptr);
    EXPECT_EQ(motion::PhysicsTempBuffer::TagOf(small.Data()), motion::PhysicsTempBuffer::kStackTag);
    EXPECT_TRUE(Aligned(small.Data(), 16));
    std::memset(small.Data(), 0x5A, 2048);
  }
  motion::PhysicsTempBuffer large(2049);
  ASSERT_NE(large.Data(), nullptr);
  EXPECT_EQ(motion::PhysicsTempBuffer::TagOf(large.Data()), motion::PhysicsTempBuffer::kHeapTag);
  EXPECT_TRUE(Aligned(large.Data(), 16));
  std::memset(large.Data(), 0x5A, 2049);
  EXPECT_TRUE(large.Release());
  EXPECT_EQ(large.Data(), nullptr);
}

TEST_F(TempBufferTest, AnOverwrittenTagIsRefused) {
  motion::PhysicsTempBuffer large(4000);
  // The tag is the first four bytes of a 16 byte header directly before the data.
  unsigned char* header = static_cast<unsigned char*>(large.Data()) - 16;
  const uint32_t stackTag = motion::PhysicsTempBuffer::kStackTag;
  std::memcpy(header, &stackTag, 4);
  EXPECT_FALSE(large.Release());  // a heap buffer claiming the stack: kept
  const uint32_t heapTag = motion::PhysicsTempBuffer::kHeapTag;
  // Restoring the true tag lets the release succeed, which shows the refused attempt left the
  // buffer intact.
  std::memcpy(header, &heapTag, 4);
  EXPECT_TRUE(large.Release());

  motion::PhysicsTempBuffer small(16);
  unsigned char* smallHeader = static_cast<unsigned char*>(small.Data()) - 16;
  std::memcpy(smallHeader, &heapTag, 4);
  EXPECT_FALSE(small.Release());  // never hands stack memory to the allocator
  // The tag is put back before the destructor runs at the end of the scope.
  std::memcpy(smallHeader, &stackTag, 4);
}

}  // namespace
