/*
 * Exercises the heaps of mem, first through the common Heap interface for every kind and then one
 * by one for what is special to each. Heaps made by CreateHeap are held in a pointer that returns
 * them through DestroyHeap, while tests that need a heap's own methods construct it directly. Fill
 * and Holds work as a pair: a block is filled with a seed, moved or resized, and checked with the
 * same seed. Used bytes are compared before and after to show that blocks were given back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kernel/mem/crtheap.h"
#include "kernel/mem/heapkinds.h"
#include "win32/memory.h"

namespace {

struct HeapDeleter {
  void operator()(mem::Heap* heap) const { mem::DestroyHeap(heap); }
};
using HeapPtr = std::unique_ptr<mem::Heap, HeapDeleter>;

// The alignment must not be 0.
bool Aligned(const void* p, size_t alignment) { return reinterpret_cast<uintptr_t>(p) % alignment == 0; }

// Byte i holds seed + i modulo 256, so with seed 7 byte 0 is 7 and byte 249 is 0. Because the
// value depends on the position, a copy that landed a few bytes off is noticed, which a constant
// fill would miss.
void Fill(void* p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(p)[i] = static_cast<uint8_t>(seed + i);
}

bool Holds(const void* p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; ++i)
    if (static_cast<const uint8_t*>(p)[i] != static_cast<uint8_t>(seed + i)) return false;
  return true;
}

// Every kind: blocks in the window, contents kept by reallocation, aligned
// requests honoured, and the used bytes back where they were once all is
// freed (the retaining heap keeps 4 bytes per freed block by design).
TEST(HeapKinds, EveryKindServesReallocatesAndCounts) {
  struct Kind {
    uint32_t kind;
    const char* name;
  };
  const Kind kinds[] = {{0, "counting"}, {1, "arena"},     {2, "dlmalloc"}, {3, "counting 2"},
                        {4, "aligned"},  {5, "misaligning"}, {6, "page guard"}, {7, "retaining"}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    HeapPtr heap(mem::CreateHeap(k.kind, 8 << 20));
    ASSERT_NE(heap, nullptr);
    // A heap may count bytes of its own from the start, so later checks compare with this figure
    // and not with 0.
    const uint64_t used0 = heap->GetUsedBytes();
    auto* a = heap->Alloc(100);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(win32::InAddressWindow(a));
    EXPECT_GE(heap->GetSize(a), 100u);
    EXPECT_GT(heap->GetUsedBytes(), used0);
    // Written before the reallocation so that the move or growth has contents to preserve; only
    // these 100 bytes are defined in the larger block.
    Fill(a, 100, 7);
    auto* b = heap->Realloc(a, 3000);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(Holds(b, 100, 7));
    EXPECT_GE(heap->GetSize(b), 3000u);
    // Blocks from the aligned calls are measured, resized and freed with the aligned counterparts,
    // since a kind may keep them differently from plain ones.
    void* c = heap->AllocAligned(100, 64);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(Aligned(c, 64));
    EXPECT_GE(heap->GetAlignedSize(c), 100u);
    Fill(c, 100, 3);
    void* d = heap->ReallocAligned(c, 500, 64);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(Aligned(d, 64));
    EXPECT_TRUE(Holds(d, 100, 3));
    EXPECT_GE(heap->GetPeakBytes(), 1u);
    heap->Free(b);
    heap->FreeAligned(d);
    if (k.kind == mem::HEAP_RETAINING) {
      EXPECT_GT(heap->GetUsedBytes(), used0);
    } else {
      EXPECT_EQ(heap->GetUsedBytes(), used0);
    }
  }
}

// The edges of reallocation, alike for every kind: a null block is an
// allocation, a shrink keeps the leading bytes, a zero size frees.
TEST(HeapKinds, ReallocationEdgesAreAlikeForEveryKind) {
  for (uint32_t kind = mem::HEAP_CRT_COUNTING; kind <= mem::HEAP_RETAINING; ++kind) {
    SCOPED_TRACE(kind);
    HeapPtr heap(mem::CreateHeap(kind, 8 << 20));
    ASSERT_NE(heap, nullptr);
    const uint64_t used0 = heap->GetUsedBytes();
    void* fresh = heap->Realloc(nullptr, 3000);
    ASSERT_NE(fresh, nullptr);
    EXPECT_GE(heap->GetSize(fresh), 3000u);
    Fill(fresh, 3000, 11);
    void* small = heap->Realloc(fresh, 10);
    ASSERT_NE(small, nullptr);
    EXPECT_GE(heap->GetSize(small), 10u);
    EXPECT_TRUE(Holds(small, 10, 11));
    // A null return alone could also mean failure. The used bytes below confirm that the block was
    // really freed.
    EXPECT_EQ(heap->Realloc(small, 0), nullptr);
    if (kind != mem::HEAP_RETAINING) {
      EXPECT_EQ(heap->GetUsedBytes(), used0);
    }
  }
}

TEST(HeapKinds, UnknownKindGivesTheDlmallocHeap) {
  HeapPtr heap(mem::CreateHeap(9, 0));
  EXPECT_NE(dynamic_cast<mem::DlHeap*>(heap.get()), nullptr);
  // The global records the kind that was actually made, not the 9 that was asked for.
  EXPECT_EQ(mem::g_HeapKind, uint32_t{mem::HEAP_DLMALLOC});
}

TEST(DlHeap, SmallAlignmentsArePlainAndLargeOnesRoundTheSize) {
  HeapPtr heap(mem::CreateHeap(mem::HEAP_DLMALLOC, 0));
  void* plain = heap->AllocAligned(100, 8);
  // An alignment of 8 needs no special block, so both size calls agree and the plain Free further
  // down is correct for it.
  EXPECT_EQ(heap->GetSize(plain), heap->GetAlignedSize(plain));
  EXPECT_GE(heap->GetSize(plain), 100u);
  void* wide = heap->AllocAligned(100, 64);
  EXPECT_TRUE(Aligned(wide, 64));
  // The size is rounded up to a multiple of the alignment: 100 becomes 128.
  EXPECT_GE(heap->GetAlignedSize(wide), 128u);
  EXPECT_EQ(heap->GetSize(nullptr), 0u);
  // A failed aligned reallocation keeps the old block.
  Fill(wide, 100, 9);
  // 2 to the power 46 bytes is 64 TiB, which is expected to fail. The caller still owns the old
  // block and frees it below.
  EXPECT_EQ(heap->ReallocAligned(wide, size_t{1} << 46, 64), nullptr);
  EXPECT_TRUE(Holds(wide, 100, 9));
  heap->Free(plain);
  heap->FreeAligned(wide);
  EXPECT_EQ(heap->GetUsedBytes(), 0u);
}

TEST(BinnedArena, BlockSizesAndBins) {
  // The three small cases fit rounding up to 16 and adding 32: 16 gives 48 and 17 gives 64. A
  // result of 0 says that the size is too large to serve.
  EXPECT_EQ(mem::BinnedArenaHeap::BlockSizeOf(1), 48u);
  EXPECT_EQ(mem::BinnedArenaHeap::BlockSizeOf(16), 48u);
  EXPECT_EQ(mem::BinnedArenaHeap::BlockSizeOf(17), 64u);
  EXPECT_EQ(mem::BinnedArenaHeap::BlockSizeOf(size_t{1} << 40), 0u);
  // The pairs sit on the borders between groups of 128 bins, where an off-by-one would show. Bins
  // are 4 bytes wide up to 512, 8 up to 1536 and 16 up to 3584, so 1536 falls in 128 + 1023 / 8 =
  // 255. The sizes above 134217216 land in bin 2431.
  const std::pair<uint32_t, uint32_t> bins[] = {{4, 0},       {48, 11},       {512, 127},        {513, 128},
                                                {1536, 255},  {1537, 256},    {3584, 383},       {3585, 384},
                                                {67108352, 2175}, {67108353, 2176}, {134217216, 2303},
                                                {134217217, 2431}, {0xFFFFFFF0u, 2431}};
  for (auto [size, bin] : bins) EXPECT_EQ(mem::BinnedArenaHeap::BinOf(size), bin) << size;
}

TEST(BinnedArena, AdjacentFreeBlocksMergeButNeverIntoTheTop) {
  mem::BinnedArenaHeap heap(1 << 20);
  ASSERT_TRUE(heap.IsValid());
  void* a = heap.Alloc(1);
  void* b = heap.Alloc(100);
  void* c = heap.Alloc(600);
  EXPECT_EQ(heap.GetBlockSize(a), 48u);
  // Of the 48 bytes of the smallest block 28 are usable, leaving 20 for the heap itself.
  EXPECT_EQ(heap.GetSize(a), 28u);
  EXPECT_EQ(static_cast<uint8_t*>(b) - static_cast<uint8_t*>(a), 48);
  // Read after all three allocations, so it marks the highest point reached; the frees below must
  // not lower it.
  const uint32_t top = heap.GetTopOffset();
  heap.Free(a);
  heap.Free(b);
  EXPECT_EQ(heap.CountFreeBlocks(), 1u);
  heap.Free(c);  // just below the top: merges downwards, the top stays
  EXPECT_EQ(heap.GetTopOffset(), top);
  EXPECT_EQ(heap.CountFreeBlocks(), 1u);
  EXPECT_EQ(heap.GetUsedBytes(), 0u);
  // The merged space serves the next request from the start of the arena.
  void* again = heap.Alloc(200);
  // Getting the first address back shows that the merged space was searched before the top was
  // used.
  EXPECT_EQ(again, a);
  EXPECT_EQ(heap.GetTopOffset(), top);
  heap.Free(again);
}

TEST(BinnedArena, ReallocationGrowsInPlaceWhenItCan) {
  mem::BinnedArenaHeap heap(1 << 20);
  void* low = heap.Alloc(64);
  void* last = heap.Alloc(64);
  Fill(last, 64, 1);
  EXPECT_EQ(heap.Realloc(last, 4000), last);  // below the top: grows into it
  EXPECT_TRUE(Holds(last, 64, 1));
  // Allocated and freed at once, which leaves a free block above last, because freed space does
  // not return to the top.
  void* upper = heap.Alloc(64);
  heap.Free(upper);
  Fill(low, 64, 2);
  // Upper neighbour busy: moves, and the contents follow.
  void* moved = heap.Realloc(low, 1000);
  EXPECT_NE(moved, low);
  EXPECT_TRUE(Holds(moved, 64, 2));
  // Shrinking keeps the block.
  EXPECT_EQ(heap.Realloc(moved, 10), moved);
  // Twice the arena's size must fail with null and leave the live blocks usable.
  EXPECT_EQ(heap.Alloc(2 << 20), nullptr);  // more than the arena
  heap.Free(moved);
  heap.Free(last);
  EXPECT_EQ(heap.GetUsedBytes(), 0u);
}

TEST(MisaligningHeap, EveryBlockIsFourMoreThanAMultipleOfEight) {
  HeapPtr heap(mem::CreateHeap(mem::HEAP_MISALIGNING, 0));
  std::vector<void*> blocks;
  for (size_t size : {1, 3, 8, 16, 100, 4096}) {
    void* p = heap->Alloc(size);
    ASSERT_NE(p, nullptr);
    // Four past a multiple of 8 must hold for every size, so that code relying on 8-byte alignment
    // shows itself.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 4u) << size;
    EXPECT_GE(heap->GetSize(p), size);
    blocks.push_back(p);
  }
  Fill(blocks[4], 100, 5);
  void* moved = heap->Realloc(blocks[4], 300);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(moved) % 8, 4u);
  EXPECT_TRUE(Holds(moved, 100, 5));
  // The old address is gone after the move, so the list must hold the new one or the loop below
  // would free the wrong block.
  blocks[4] = moved;
  for (void* p : blocks) heap->Free(p);
  EXPECT_EQ(heap->GetUsedBytes(), 0u);
}

TEST(PageGuardHeap, ABlockEndsAtItsLastCommittedPage) {
  mem::PageGuardHeap heap;
  auto* block = static_cast<uint8_t*>(heap.Alloc(100));
  ASSERT_NE(block, nullptr);
  // The block is pushed against the end of its page, starting at offset 4096 - 100 = 3996, so the
  // first byte past it is on the next page.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block + 100) % 4096, 0u);
  EXPECT_EQ(heap.GetSize(block), 100u);
  block[99] = 1;
  // Even 100 bytes cost two pages of 4096.
  EXPECT_EQ(heap.GetCommittedBytes(), 8192u);
  void* aligned = heap.AllocAligned(100, 64);
  EXPECT_TRUE(Aligned(aligned, 64));
  // To end at the page border and still start on a multiple of 64, the size grows to 128, which
  // puts the start at offset 3968.
  EXPECT_EQ(heap.GetSize(aligned), 128u);
  EXPECT_EQ(heap.AllocAligned(100, 4096), nullptr);
  heap.Free(block);
  heap.Free(aligned);
  EXPECT_EQ(heap.GetUsedBytes(), 0u);
  EXPECT_EQ(heap.GetCommittedBytes(), 0u);
  // The peak is reached while both blocks are live, two pages each, and stays after they are
  // freed.
  EXPECT_EQ(heap.GetPeakCommittedBytes(), 16384u);
}

TEST(PageGuardHeap, RingSlotsServeSmallBlocksAndComeBack) {
  // Two ring slots, so the first two allocations fill the ring. A request of exactly one page
  // still fits a slot.
  mem::PageGuardHeap heap(2);
  void* a = heap.Alloc(10);
  void* b = heap.Alloc(4096);
  void* c = heap.Alloc(10);  // both slots busy: a range of its own
  EXPECT_EQ(reinterpret_cast<uintptr_t>(static_cast<uint8_t*>(a) + 10) % 4096, 0u);
  EXPECT_EQ(heap.GetSize(b), 4096u);
  heap.Free(a);
  heap.Free(b);
  heap.Free(c);
  void* again = heap.Alloc(20);
  // Ends are compared and not starts: both blocks finish at the same page border, but the one of
  // 20 bytes begins 10 bytes earlier.
  EXPECT_EQ(static_cast<uint8_t*>(again) + 20, static_cast<uint8_t*>(a) + 10);  // first slot reused
  heap.Free(again);
}

TEST(CrtHeaps, CountingAndAlignedKinds) {
  mem::CrtHeap counting;
  void* a = counting.Alloc(100);
  void* b = counting.AllocAligned(50, 32);
  // Usage counts what the runtime really gave for each block, which may exceed the request, so the
  // expected sum is measured and not written as 150.
  EXPECT_EQ(counting.GetUsedBytes(), mem::crt::MSize(a) + mem::crt::AlignedMSize(b));
  const uint64_t peak = counting.GetUsedBytes();
  counting.Free(a);
  counting.FreeAligned(b);
  EXPECT_EQ(counting.GetUsedBytes(), 0u);
  EXPECT_EQ(counting.GetPeakBytes(), peak);

  mem::AlignedCrtHeap aligned;
  for (size_t size : {1, 17, 300}) {
    // Plain Alloc of this kind already yields 16-byte alignment, and its blocks are therefore
    // measured with the aligned size function.
    void* p = aligned.Alloc(size);
    EXPECT_TRUE(Aligned(p, 16));
    EXPECT_EQ(aligned.GetSize(p), mem::crt::AlignedMSize(p));
    aligned.Free(p);
  }
  EXPECT_EQ(aligned.GetUsedBytes(), 0u);
}

TEST(CrtHeaps, AlignedSizeIsMeasuredFromTheUnderlyingBlock) {
  for (size_t alignment : {4, 16, 64, 256}) {
    void* p = mem::crt::AlignedMalloc(100, alignment);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Aligned(p, alignment));
    EXPECT_GE(mem::crt::AlignedMSize(p), 100u);
    mem::crt::AlignedFree(p);
  }
  EXPECT_EQ(mem::crt::AlignedMalloc(10, 24), nullptr);  // not a power of two
}

TEST(RetainingHeap, FreedAddressesAreNeverHandedOutAgain) {
  mem::RetainingHeap heap(true);
  void* first = heap.Alloc(200);
  heap.Free(first);
  EXPECT_EQ(heap.GetRetainedCount(), 1u);
  // Asking for the size after Free is valid only for this heap, because it keeps the block. The
  // size below 200 shows that the block was shrunk where it stood.
  EXPECT_EQ(heap.GetSize(first), mem::crt::MSize(first));
  EXPECT_LT(heap.GetSize(first), 200u);
  void* second = heap.Alloc(200);
  // The first block still occupies its address, so the same request has to be served elsewhere.
  EXPECT_NE(second, first);
  Fill(second, 50, 4);
  void* moved = heap.Realloc(second, 400);
  // Reallocation always has to move here, and the block left behind is retained too, which raises
  // the count to 2.
  EXPECT_NE(moved, second);
  EXPECT_TRUE(Holds(moved, 50, 4));
  EXPECT_EQ(heap.GetRetainedCount(), 2u);
  heap.Free(moved);
}

}  // namespace
