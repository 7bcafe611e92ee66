#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "kernel/mem/allocator.h"
#include "kernel/mem/heapkinds.h"
#include "kernel/mem/sanitizer.h"
#include "kernel/trace/contexttracker.h"
#include "kernel/trace/stackmapper.h"
#include "win32/memory.h"
#include "win32/system.h"

namespace {

constexpr size_t kHuge = size_t{1} << 46;

class AllocatorTest : public ::testing::Test {
 protected:
  mem::Allocator a;
  void SetUp() override { ASSERT_TRUE(a.IsValid()); }
  mem::Heap* Main() const { return a.GetMainHeap(); }
};

TEST_F(AllocatorTest, SizeZeroGivesNullAndNullIsIgnored) {
  EXPECT_EQ(a.Alloc(0), nullptr);
  EXPECT_EQ(a.AllocAligned(0, 16), nullptr);
  EXPECT_EQ(a.AllocTemp(0), nullptr);
  const uint64_t used = a.GetUsedBytes();
  a.Free(nullptr);
  a.FreeAligned(nullptr);
  a.FreeTemp(nullptr);
  EXPECT_EQ(a.GetUsedBytes(), used);
}

TEST_F(AllocatorTest, SmallRequestsComeFromTheirSizeClassLargerFromTheMainHeap) {
  struct Case {
    size_t size;
    int pool;  // -1: main heap
  };
  const Case cases[] = {{1, 0}, {8, 0}, {9, 1}, {17, 2}, {24, 2}, {33, 4}, {40, 4}, {63, 7}, {64, 7}, {65, -1}, {1000, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    void* block = a.Alloc(c.size);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(win32::InAddressWindow(block));
    std::memset(block, 0xA5, c.size);
    mem::Heap* expected = c.pool < 0 ? Main() : a.GetPool(static_cast<uint32_t>(c.pool));
    EXPECT_EQ(a.FindOwner(block), expected);
    if (c.pool >= 0) {
      EXPECT_EQ(a.GetPool(static_cast<uint32_t>(c.pool))->GetBlockSize(), 8u * (c.pool + 1));
    }
    a.Free(block);
  }
}

TEST_F(AllocatorTest, PoolGeometryFollowsTheBufferSizes) {
  for (uint32_t i = 0; i < mem::Allocator::kPoolCount; ++i) {
    const mem::SizeClassPool* pool = a.GetPool(i);
    const uint32_t blockSize = 8 * (i + 1);
    const size_t bytes = (blockSize == 24 || blockSize == 32) ? 1048576 : 524288;
    EXPECT_EQ(mem::Allocator::PoolBytes(blockSize), bytes);
    const auto* buffer = reinterpret_cast<const uint8_t*>(pool);
    EXPECT_EQ(pool->GetTotalBlocks(), (buffer + bytes - pool->GetFirstBlock()) / blockSize);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool->GetFirstBlock()) % 8, 0u);
  }
}

// A free finds its pool from the block's address alone: every block of
// two whole pools of 1 MB (both halves) and a block of each other pool is
// found in its own pool; a pool's header, an address inside a block and
// an address before or past the pools belong to no pool.
TEST_F(AllocatorTest, EveryPoolBlockIsFoundInItsOwnPoolAndNothingElseIs) {
  for (uint32_t i : {2u, 3u}) {
    SCOPED_TRACE(i);
    mem::SizeClassPool* pool = a.GetPool(i);
    const size_t size = 8 * (i + 1);
    std::vector<void*> blocks;
    for (uint32_t n = 0; n < pool->GetTotalBlocks(); ++n) blocks.push_back(a.Alloc(size));
    const void* highest = *std::max_element(blocks.begin(), blocks.end());
    EXPECT_GT(static_cast<const uint8_t*>(highest) - reinterpret_cast<const uint8_t*>(pool), 524288);
    for (void* b : blocks) ASSERT_EQ(a.FindOwner(b), pool) << b;
    for (void* b : blocks) a.Free(b);
  }
  std::vector<void*> blocks;
  for (uint32_t i = 0; i < mem::Allocator::kPoolCount; ++i) {
    blocks.push_back(a.Alloc(8 * (i + 1)));
    EXPECT_EQ(a.FindOwner(blocks.back()), a.GetPool(i)) << i;
    const auto* header = reinterpret_cast<const uint8_t*>(a.GetPool(i));
    EXPECT_EQ(a.FindOwner(header), Main()) << i;
    EXPECT_EQ(a.FindOwner(static_cast<uint8_t*>(blocks.back()) + 4), Main()) << i;
  }
  const auto* first = reinterpret_cast<const uint8_t*>(a.GetPool(0));
  const auto* last = reinterpret_cast<const uint8_t*>(a.GetPool(mem::Allocator::kPoolCount - 1));
  const uint8_t* lowest = std::min(first, last);
  const uint8_t* beyond = std::max(first, last) + mem::Allocator::PoolBytes(8 * mem::Allocator::kPoolCount);
  EXPECT_EQ(a.FindOwner(lowest - 16), Main());
  EXPECT_EQ(a.FindOwner(beyond), Main());
  for (void* b : blocks) a.Free(b);
}

// A pool's blocks fall into spans that start on cache lines. A holder's
// runs come from its own span, in order, and blocks given back to that span
// come to it again; another holder gets another span, and a span let go
// goes to the next holder. When every span with free blocks is held, runs
// still take from them: every block of the pool can be had.
TEST(SizeClassPoolSpans, HoldersDrawFromSpansOfTheirOwn) {
  constexpr size_t kBytes = 16384;
  constexpr uint32_t kBlock = 24;
  std::vector<uint64_t> storage(kBytes / sizeof(uint64_t));
  mem::SizeClassPool* pool = mem::SizeClassPool::Create(storage.data(), kBytes, kBlock, 8);
  ASSERT_NE(pool, nullptr);
  const uint32_t span = pool->GetSpanBlocks();
  ASSERT_GT(pool->GetTotalBlocks(), 2 * span);
  const auto at = [&](uint32_t index) { return pool->GetFirstBlock() + size_t{index} * kBlock; };
  for (uint32_t first = 0; first < pool->GetTotalBlocks(); first += span)
    EXPECT_EQ(reinterpret_cast<uintptr_t>(at(first)) % 64, 0u) << first;
  // A run: its blocks linked through their first words, the last link null.
  const auto run = [&](int32_t* held, uint32_t count) {
    std::vector<void*> blocks;
    uint32_t taken = 0;
    void* block = pool->TakeRun(held, count, &taken);
    while (block) {
      blocks.push_back(block);
      mem::UnpoisonRange(block, sizeof(void*));
      block = *static_cast<void**>(block);
    }
    EXPECT_EQ(blocks.size(), taken);
    return blocks;
  };
  int32_t a = -1, b = -1, c = -1;
  const std::vector<void*> fromA = run(&a, 16);
  ASSERT_EQ(fromA.size(), 16u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(fromA[i], at(i));
  EXPECT_TRUE(pool->Owns(at(15)));
  EXPECT_FALSE(pool->Owns(at(16)));  // never handed out
  const std::vector<void*> fromB = run(&b, 16);
  ASSERT_EQ(fromB.size(), 16u);
  EXPECT_NE(a, b);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(fromB[i], at(span + i));
  // Blocks given back to A's span: A takes them again, B does not.
  for (uint32_t i = 0; i < 4; ++i) pool->Free(fromA[i]);
  EXPECT_EQ(pool->GetUsedBytes(), uint64_t{28} * kBlock);
  for (void* block : run(&b, 4)) EXPECT_EQ(static_cast<uint32_t>((static_cast<uint8_t*>(block) - at(0)) / kBlock / span), 1u);
  const std::vector<void*> again = run(&a, 4);
  EXPECT_EQ(std::set<void*>(again.begin(), again.end()), std::set<void*>(fromA.begin(), fromA.begin() + 4));
  // A span let go with free blocks goes to the next holder.
  pool->LetGo(a);
  for (void* block : run(&c, 8)) EXPECT_LT(static_cast<uint8_t*>(block), at(span));
  EXPECT_EQ(c, 0);
  // B and C hold their spans; D takes every block that is left, from the
  // held spans too once no other is left.
  int32_t d = -1;
  std::set<void*> all;
  for (std::vector<void*> more = run(&d, 16); !more.empty(); more = run(&d, 16)) all.insert(more.begin(), more.end());
  const uint32_t before = 16 + 20 + 8;  // A's, B's and C's
  EXPECT_EQ(all.size() + before, pool->GetTotalBlocks());
  EXPECT_EQ(pool->GetFreeBlocks(), 0u);
  EXPECT_EQ(pool->GetPeakBytes(), uint64_t{pool->GetTotalBlocks()} * kBlock);
  EXPECT_TRUE(pool->Owns(at(pool->GetTotalBlocks() - 1)));
  pool->~SizeClassPool();
  mem::UnpoisonRange(storage.data(), kBytes);
}

TEST_F(AllocatorTest, AlignedRequestsAboveThePoolAlignmentBypassThePools) {
  void* pooled = a.AllocAligned(32, 8);
  void* bypass = a.AllocAligned(64, 16);
  void* wide = a.AllocAligned(200, 64);
  ASSERT_TRUE(pooled && bypass && wide);
  EXPECT_EQ(a.FindOwner(pooled), a.GetPool(3));
  EXPECT_EQ(a.FindOwner(bypass), Main());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bypass) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 64, 0u);
  EXPECT_GE(a.GetAlignedBlockSize(wide), 256u);
  EXPECT_EQ(a.GetAlignedBlockSize(pooled), 32u);
  EXPECT_EQ(a.GetAlignedBlockSize(nullptr), 0u);
  a.FreeAligned(pooled);
  a.FreeAligned(bypass);
  a.FreeAligned(wide);
}

TEST_F(AllocatorTest, AFullPoolFallsBackToTheMainHeapAndFreesGoToTheOwner) {
  mem::SizeClassPool* pool = a.GetPool(7);
  std::vector<void*> blocks;
  for (uint32_t i = 0; i < pool->GetTotalBlocks(); ++i) {
    blocks.push_back(a.Alloc(64));
    ASSERT_EQ(a.FindOwner(blocks.back()), pool);
  }
  EXPECT_EQ(pool->GetFreeBlocks(), 0u);
  const uint64_t heapUsed = Main()->GetUsedBytes();
  void* spill = a.Alloc(60);
  ASSERT_NE(spill, nullptr);
  EXPECT_EQ(a.FindOwner(spill), Main());
  EXPECT_GT(Main()->GetUsedBytes(), heapUsed);
  a.Free(spill);
  EXPECT_EQ(Main()->GetUsedBytes(), heapUsed);
  // A freed pool block is the next one handed out.
  a.Free(blocks[10]);
  EXPECT_EQ(a.Alloc(64), blocks[10]);
  for (void* b : blocks) a.Free(b);
  EXPECT_EQ(pool->GetFreeBlocks(), pool->GetTotalBlocks());
  EXPECT_EQ(pool->GetPeakBytes(), uint64_t{pool->GetTotalBlocks()} * 64);
}

TEST_F(AllocatorTest, ReallocationMovesOutOfAPoolOnlyWhenTheBlockIsTooSmall) {
  auto* block = static_cast<uint8_t*>(a.Alloc(40));
  for (int i = 0; i < 40; ++i) block[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(a.Realloc(block, 33), block);  // still fits its 40-byte block
  auto* moved = static_cast<uint8_t*>(a.Realloc(block, 100));
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, block);
  EXPECT_EQ(a.FindOwner(moved), Main());
  for (int i = 0; i < 33; ++i) EXPECT_EQ(moved[i], i + 1);
  EXPECT_EQ(a.GetPool(4)->GetFreeBlocks(), a.GetPool(4)->GetTotalBlocks());  // the pool got it back

  EXPECT_EQ(a.Realloc(moved, 0), nullptr);  // size 0 frees
  auto* fresh = static_cast<uint8_t*>(a.Realloc(nullptr, 16));
  EXPECT_EQ(a.FindOwner(fresh), a.GetPool(1));
  auto* aligned = static_cast<uint8_t*>(a.ReallocAligned(fresh, 48, 16));  // pool too small for 16-alignment
  ASSERT_NE(aligned, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 16, 0u);
  EXPECT_EQ(a.ReallocAligned(aligned, 0, 16), nullptr);
}

TEST_F(AllocatorTest, TempBlocksUnwindLastInFirstOut) {
  const mem::TempStack& stack = a.GetTempStack();
  uint8_t* first = stack.GetFirst();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 8u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(stack.GetEnd()) % 16, 8u);
  void* lower = a.AllocTemp(10);
  void* upper = a.AllocTemp(100);
  void* top = a.AllocTemp(1);
  ASSERT_TRUE(lower && upper && top);
  EXPECT_EQ(lower, first + 8);
  EXPECT_EQ(static_cast<uint8_t*>(upper), first + 8 + 16 + 16);  // 10 rounds to 16
  EXPECT_EQ(reinterpret_cast<uintptr_t>(upper) % 16, 0u);
  uint8_t* topBefore = stack.GetTop();
  a.FreeTemp(lower);  // below live blocks: keeps its space
  EXPECT_EQ(stack.GetTop(), topBefore);
  a.FreeTemp(top);  // the topmost goes; the live one below stops the unwind
  EXPECT_EQ(stack.GetTop(), static_cast<uint8_t*>(upper) + 112 + 8);
  a.FreeTemp(upper);  // everything released: empty again
  EXPECT_EQ(stack.GetTop(), first);
}

TEST_F(AllocatorTest, ATempRequestWithoutRoomComesFromTheMainHeap) {
  void* filler = a.AllocTemp(mem::Allocator::kTempStackSize - 4096);
  ASSERT_NE(filler, nullptr);
  EXPECT_TRUE(a.GetTempStack().Contains(filler));
  const uint64_t heapUsed = Main()->GetUsedBytes();
  void* spill = a.AllocTemp(8192);
  ASSERT_NE(spill, nullptr);
  EXPECT_FALSE(a.GetTempStack().Contains(spill));
  EXPECT_EQ(a.FindOwner(spill), Main());
  a.FreeTemp(spill);
  EXPECT_EQ(Main()->GetUsedBytes(), heapUsed);
  a.FreeTemp(filler);
  EXPECT_EQ(a.GetTempStack().GetTop(), a.GetTempStack().GetFirst());
}

TEST_F(AllocatorTest, ExhaustionGivesNullAndKeepsTheOldBlock) {
  EXPECT_EQ(a.Alloc(kHuge), nullptr);
  EXPECT_EQ(a.AllocAligned(kHuge, 64), nullptr);
  EXPECT_EQ(a.AllocTemp(kHuge), nullptr);
  for (size_t size : {size_t{24}, size_t{500}}) {
    auto* block = static_cast<uint8_t*>(a.Alloc(size));
    std::memset(block, 0x5C, size);
    EXPECT_EQ(a.Realloc(block, kHuge), nullptr);
    EXPECT_EQ(a.ReallocAligned(block, kHuge, 32), nullptr);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0x5C);
    a.Free(block);
  }
}

TEST_F(AllocatorTest, StatisticsAddUp) {
  EXPECT_EQ(a.GetUsedBytes(), Main()->GetUsedBytes() + mem::Allocator::kTempStackSize);
  const uint64_t before = a.GetUsedBytes();
  void* small = a.Alloc(48);  // pools are not counted
  EXPECT_EQ(a.GetUsedBytes(), before);
  void* big = a.Alloc(5000);
  EXPECT_GE(a.GetUsedBytes(), before + 5000);
  EXPECT_GE(a.GetPeakBytes(), a.GetUsedBytes() - mem::Allocator::kTempStackSize);
  a.Free(big);
  a.Free(small);
  EXPECT_EQ(a.GetUsedBytes(), before);

  win32::MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  win32::GlobalMemoryStatusEx(&status);
  EXPECT_EQ(a.GetTotalBytes(), status.ullTotalPhys);
  EXPECT_GT(a.GetAvailableBytes(), 0u);
  EXPECT_EQ(a.GetReservedValue(), ~uint64_t{0});
  EXPECT_TRUE(a.CheckHeap());
}

// A thread's cache of small blocks belongs to one allocator: once that
// allocator is deleted its cached blocks are dropped with its pools, and a
// new allocator (often at the same address) hands out only its own blocks.
// FlushThreadCache moves cached blocks back without changing the counts.
TEST(AllocatorCache, CachedBlocksStayWithTheirAllocator) {
  for (int round = 0; round < 3; ++round) {
    auto* a = new mem::Allocator();
    ASSERT_TRUE(a->IsValid());
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) blocks.push_back(a->Alloc(24));
    for (void* b : blocks) {
      EXPECT_EQ(a->FindOwner(b), a->GetPool(2));
      a->Free(b);
    }
    mem::SizeClassPool* pool = a->GetPool(2);
    EXPECT_EQ(pool->GetFreeBlocks(), pool->GetTotalBlocks());
    // The last block freed is the first handed out again.
    void* again = a->Alloc(20);
    EXPECT_EQ(again, blocks.back());
    EXPECT_EQ(pool->GetFreeBlocks(), pool->GetTotalBlocks() - 1);
    a->Free(again);
    a->FlushThreadCache();
    EXPECT_EQ(pool->GetFreeBlocks(), pool->GetTotalBlocks());
    delete a;  // its blocks stay in this thread's cache until the next Alloc
  }
}

// Main-heap blocks freed by a thread wait in its cache for a request of
// their size class, counted as free; blocks mapped directly from the system
// are set aside for a request of about their size instead of being
// unmapped. Either goes back to the heap when flushed, trimmed or, for a
// set-aside block, when nobody asked for it for a while.
TEST_F(AllocatorTest, FreedMainHeapBlocksAreReusedAndNotCounted) {
  auto* heap = dynamic_cast<mem::DlHeap*>(Main());
  ASSERT_NE(heap, nullptr);
  const uint64_t used = a.GetUsedBytes();
  const uint64_t heapUsed = Main()->GetUsedBytes();

  void* medium = a.Alloc(1000);
  std::memset(medium, 0x11, 1000);
  EXPECT_GE(a.GetUsedBytes(), used + 1000);
  a.Free(medium);
  EXPECT_EQ(a.GetUsedBytes(), used);
  EXPECT_EQ(Main()->GetUsedBytes(), heapUsed);
  EXPECT_GT(mem::CachedHeapBytes(Main()), 0u);
  // A request of the same class gets it back, aligned to 16 if asked.
  void* again = a.AllocAligned(990, 16);
  EXPECT_EQ(again, medium);
  std::memset(again, 0x22, 990);
  EXPECT_EQ(a.GetUsedBytes(), used + (a.GetAlignedBlockSize(again) + 8));
  a.Free(again);
  // A class holds blocks of a range of sizes: the most recent one too small
  // for a request is passed over for one behind it that fits.
  ASSERT_EQ(a.Alloc(1000), medium);
  void* smallerOfClass = a.Alloc(970);
  ASSERT_NE(smallerOfClass, medium);
  a.Free(medium);
  a.Free(smallerOfClass);
  EXPECT_EQ(a.Alloc(995), medium);
  EXPECT_EQ(a.Alloc(975), smallerOfClass);
  a.Free(medium);
  a.Free(smallerOfClass);
  a.FlushThreadCache();
  EXPECT_EQ(mem::CachedHeapBytes(Main()), 0u);
  EXPECT_EQ(Main()->GetUsedBytes(), heapUsed);

  // Direct blocks: a request within a quarter of a kept block takes it, a
  // much smaller one does not.
  constexpr size_t kDirect = 1 << 20;
  auto* big = static_cast<uint8_t*>(a.Alloc(kDirect));
  ASSERT_NE(big, nullptr);
  std::memset(big, 0x33, kDirect);
  const uint64_t footprint = heap->GetFootprint();
  a.Free(big);
  EXPECT_EQ(a.GetSetAsideCount(), 1u);
  EXPECT_GE(a.GetSetAsideBytes(), kDirect);
  EXPECT_EQ(a.GetUsedBytes(), used);
  EXPECT_EQ(heap->GetFootprint(), footprint);  // its pages stay mapped
  void* smaller = a.Alloc(kDirect / 2);
  EXPECT_NE(smaller, big);
  a.Free(smaller);  // a second block set aside
  void* near = a.Alloc(kDirect - kDirect / 8);
  EXPECT_EQ(near, big);
  std::memset(near, 0x44, kDirect - kDirect / 8);
  EXPECT_EQ(a.GetSetAsideCount(), 1u);
  a.Free(near);
  EXPECT_EQ(a.GetSetAsideCount(), 2u);
  a.Trim();
  EXPECT_EQ(a.GetSetAsideCount(), 0u);
  EXPECT_EQ(a.GetSetAsideBytes(), 0u);
  EXPECT_LT(heap->GetFootprint(), footprint);
  EXPECT_EQ(Main()->GetUsedBytes(), heapUsed);

  // One larger than all that may be kept goes back at once.
  void* huge = a.Alloc(mem::Allocator::kSetAsideBytes + 4096);
  ASSERT_NE(huge, nullptr);
  a.Free(huge);
  EXPECT_EQ(a.GetSetAsideCount(), 0u);

  // A kept block nobody asks for goes back after enough other requests.
  a.Free(a.Alloc(kDirect));
  ASSERT_EQ(a.GetSetAsideCount(), 1u);
  for (uint64_t i = 0; i <= mem::Allocator::kSetAsideAge; ++i) a.Free(a.Alloc(mem::Allocator::kLargestHeapCached));
  EXPECT_EQ(a.GetSetAsideCount(), 0u);
  EXPECT_EQ(Main()->GetUsedBytes(), heapUsed);
}

// A thread's misses of a main-heap class stock its cache with more blocks
// of the class, until the class overflows: from then on (the thread frees
// as much as it takes) a miss takes only the asked block, until a flush.
TEST_F(AllocatorTest, MissesStockAClassUntilItOverflows) {
  const uint64_t used = a.GetUsedBytes();
  auto cached = [&] { return mem::CachedHeapBytes(Main()); };
  std::vector<void*> held;
  for (int i = 0; i < 4; ++i) held.push_back(a.Alloc(1000));
  EXPECT_GT(cached(), 0u);  // nothing freed yet
  // Overflow the class: more blocks back than it keeps.
  for (int i = 0; i < 100; ++i) held.push_back(a.Alloc(1000));
  for (void* block : held) a.Free(block);
  held.clear();
  EXPECT_EQ(a.GetUsedBytes(), used);
  for (int i = 0; i < 100 && cached() > 0; ++i) held.push_back(a.Alloc(1000));
  ASSERT_EQ(cached(), 0u);
  for (int i = 0; i < 4; ++i) held.push_back(a.Alloc(1000));
  EXPECT_EQ(cached(), 0u);
  // A flush starts the class afresh.
  a.FlushThreadCache();
  for (int i = 0; i < 4; ++i) held.push_back(a.Alloc(1000));
  EXPECT_GT(cached(), 0u);
  for (void* block : held) a.Free(block);
  a.FlushThreadCache();
  EXPECT_EQ(cached(), 0u);
  EXPECT_EQ(a.GetUsedBytes(), used);
}

// A thread whose frames free more blocks of a class than its cache keeps,
// and take as many again in the next frame, gets a cache that holds the
// whole frame: the steady frame takes nothing from the heap. One burst of
// frees grows the cache at most once, growth stops at a bound, and a flush
// starts the cache afresh.
TEST_F(AllocatorTest, CacheGrowsToHoldARepeatedFrame) {
  auto cached = [&] { return mem::CachedHeapBytes(Main()); };
  constexpr size_t kSize = 1000;  // a class that keeps about 34 blocks at first
  std::vector<void*> held;
  // Allocates a frame of count blocks, calls check with them live, frees
  // them in the order they came.
  auto frame = [&](int count, auto check) {
    for (int i = 0; i < count; ++i) {
      held.push_back(a.Alloc(kSize));
      std::memset(held.back(), i, kSize);
    }
    check();
    for (void* block : held) a.Free(block);
    held.clear();
  };
  auto nothing = [] {};
  const uint64_t used = a.GetUsedBytes();

  frame(100, nothing);
  EXPECT_LT(cached(), 70u * 1024);  // at most twice the starting limit
  for (int i = 0; i < 4; ++i) frame(100, nothing);
  EXPECT_GE(cached(), 100u * kSize);
  // The heap counts cached blocks as free: a frame served by the cache
  // moves bytes from one count to the other only.
  auto heapHeld = [&] { return Main()->GetUsedBytes() + cached(); };
  const uint64_t steady = heapHeld();
  frame(100, [&] {
    EXPECT_LT(cached(), steady - 100 * kSize);
    EXPECT_EQ(heapHeld(), steady);
  });
  EXPECT_EQ(heapHeld(), steady);

  // Frames far larger than any class may keep: bounded.
  for (int i = 0; i < 12; ++i) frame(600, nothing);
  EXPECT_LT(cached(), 300u * 1024);
  EXPECT_EQ(a.GetUsedBytes(), used);

  a.FlushThreadCache();
  EXPECT_EQ(cached(), 0u);
  frame(100, nothing);
  EXPECT_LT(cached(), 70u * 1024);
  a.FlushThreadCache();
  EXPECT_EQ(a.GetUsedBytes(), used);
}

// The kinds that exist to find memory faults hand every freed block back at
// once.
TEST(AllocatorKinds, OnlyTheDlmallocHeapKeepsFreedBlocks) {
  mem::Allocator guarded(mem::HEAP_PAGE_GUARD);
  ASSERT_TRUE(guarded.IsValid());
  const uint64_t used = guarded.GetMainHeap()->GetUsedBytes();
  for (size_t size : {size_t{1000}, size_t{1} << 20}) {
    void* block = guarded.Alloc(size);
    ASSERT_NE(block, nullptr);
    guarded.Free(block);
    EXPECT_EQ(guarded.GetMainHeap()->GetUsedBytes(), used);
  }
  EXPECT_EQ(guarded.GetSetAsideCount(), 0u);
  EXPECT_EQ(mem::CachedHeapBytes(guarded.GetMainHeap()), 0u);
}

TEST_F(AllocatorTest, LockHeldAcrossOperationsIsRecursive) {
  a.Lock();
  void* block = a.Alloc(100);
  void* grown = a.Realloc(block, 200);
  a.Free(grown);
  a.Unlock();
  EXPECT_NE(grown, nullptr);
}

TEST(AllocatorKinds, TheArenaKindReportsTheArenaAsTotal) {
  mem::Allocator arena(mem::HEAP_BINNED_ARENA);
  ASSERT_TRUE(arena.IsValid());
  EXPECT_EQ(arena.GetTotalBytes(), mem::Allocator::kArenaSize);
  void* block = arena.Alloc(1000);
  EXPECT_TRUE(win32::InAddressWindow(block));
  arena.Free(block);
}

TEST(AllocatorBoot, TheBoundComponentsCarryTheirNames) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  ASSERT_NE(allocator, nullptr);
  EXPECT_EQ(allocator->GetKind(), 5u);
  com::ClassDescriptor* d = allocator->GetClassDescriptor();
  EXPECT_EQ(d, &mem::g_AllocatorClassDescriptor);
  EXPECT_STREQ(d->m_ImplementationName, "mem::Allocator");
  EXPECT_STREQ(d->m_InterfaceName, "mem::AllocatorInterface");
  EXPECT_EQ(d->m_Instance, allocator);
  struct Named {
    com::ClassDescriptor* descriptor;
    const char* implementation;
    const char* interfaceName;
    uint32_t kind;
  };
  const Named traces[] = {
      {&trace::g_StackMapperClassDescriptor, "trace::StackMapper", "trace::StackMapperInterface", 3},
      {&trace::g_ContextTrackerClassDescriptor, "trace::ContextTracker", "trace::ContextTrackerInterface", 1}};
  for (const Named& n : traces) {
    ASSERT_NE(n.descriptor->m_Instance, nullptr);
    EXPECT_STREQ(n.descriptor->m_ImplementationName, n.implementation);
    EXPECT_STREQ(n.descriptor->m_InterfaceName, n.interfaceName);
    EXPECT_EQ(n.descriptor->m_Instance->GetKind(), n.kind);
    EXPECT_EQ(n.descriptor->m_Instance->GetClassDescriptor(), n.descriptor);
  }
  // Booting again changes nothing.
  APP_BootMemory();
  EXPECT_EQ(mem::GetAllocator(), allocator);
}

TEST(AllocatorBoot, GlobalEntryPointsReachTheBoundAllocator) {
  auto* block = static_cast<uint8_t*>(mem::AllocAligned(100, 32, 7, 0, "caller.cpp", 12, 0));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
  EXPECT_TRUE(win32::InAddressWindow(block));
  for (int i = 0; i < 100; ++i) block[i] = static_cast<uint8_t>(i);
  auto* grown = static_cast<uint8_t*>(mem::ReallocAligned(block, 4000, 64));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % 64, 0u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(grown[i], i);
  mem::FreeAligned(grown);
}

TEST(AllocatorBoot, StateFlagStartsSetAndOnlyClears) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  EXPECT_TRUE(allocator->GetStateFlag());
  allocator->ClearStateFlag();
  EXPECT_FALSE(allocator->GetStateFlag());
}

}  // namespace
