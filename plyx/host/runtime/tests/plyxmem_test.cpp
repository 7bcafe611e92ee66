// The pools, the page bitmap and the heap route of the player's allocator.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxmem.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "win32/memory.h"

namespace plyx {
namespace {

using testsupport::Counts;
using testsupport::ScopedPlyxMemHost;

// Each test runs on its own pool set over 4096-byte pages, so one page holds exactly one 4 KB
// block and page counts can be read as block counts. TearDown destroys the set whatever the test
// did, so a test that destroys it early has to create another.
class PlyxMemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PlyxMem::CreatePoolSet(&context_)); }
  void TearDown() override { PlyxMem::DestroyPoolSet(&context_); }

  // Rounding an element's address down to 4 KB reaches the header of its block, whose pool field
  // is an offset from the address window's base, not a pointer. Valid for pool elements only; a
  // heap block has no such header to read.
  PlyxPool* PoolOf(const void* element) {
    return reinterpret_cast<PlyxPool*>(win32::AddressWindowBase() +
                                       reinterpret_cast<const PlyxBlockHeader*>(reinterpret_cast<uintptr_t>(element) & ~uintptr_t{4095})->pool);
  }

  ScopedPlyxMemHost host_{4096};
  MemContext context_;
};

TEST_F(PlyxMemTest, RequestsGoToTheirSizeClassOrTheHeap) {
  EXPECT_EQ(PlyxMem::Alloc(0, 8, &context_), nullptr);
  struct Case {
    size_t n;
    int poolIndex;  // -1: heap
  };
  // Class 0 holds 8 bytes, class 1 holds 16 and the later ones grow by 16, so 100 rounds up to
  // 112, class 7, and 160 is the last pooled size. One byte more goes to the heap.
  const Case cases[] = {{1, 0}, {8, 0}, {9, 1}, {16, 1}, {17, 2}, {100, 7}, {160, 10}, {161, -1}, {4000, -1}};
  for (const Case& c : cases) {
    const int64_t heapBefore = Counts().heapAllocs;
    void* p = PlyxMem::Alloc(c.n, 8, &context_);
    ASSERT_NE(p, nullptr) << c.n;
    if (c.poolIndex < 0) {
      EXPECT_EQ(Counts().heapAllocs, heapBefore + 1) << c.n;
      EXPECT_EQ(PlyxMem::FitsInPlace(p, 1), nullptr) << c.n;
    } else {
      EXPECT_EQ(PoolOf(p), context_.pools->pools[c.poolIndex]) << c.n;
      EXPECT_EQ(PlyxMem::FitsInPlace(p, c.n), p) << c.n;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (c.poolIndex == 0 ? 8 : 16), 0u) << c.n;
    }
    const int64_t freesBefore = Counts().heapFrees;
    PlyxMem::Free(p);
    EXPECT_EQ(Counts().heapFrees, freesBefore + (c.poolIndex < 0 ? 1 : 0)) << c.n;
  }
}

TEST_F(PlyxMemTest, BlocksHoldTheirElementCounts) {
  // A block is 4096 bytes with a 24-byte header, leaving 4072: 4072 / 8 = 509, 4072 / 16 = 254
  // with 8 over, and 4072 / 160 = 25 with 72 over.
  EXPECT_EQ(context_.pools->pools[0]->elementsPerBlock, 509u);
  EXPECT_EQ(context_.pools->pools[1]->elementsPerBlock, 254u);
  EXPECT_EQ(context_.pools->pools[10]->elementsPerBlock, 25u);
  // 509 elements of 8 bytes fill one block: all distinct, in one 4 KB block,
  // and the 510th starts another.
  for (size_t size : {size_t{8}, size_t{16}}) {
    const size_t perBlock = size == 8 ? 509 : 254;
    std::vector<void*> elements;
    for (size_t i = 0; i < perBlock + 1; ++i) elements.push_back(PlyxMem::Alloc(size, 8, &context_));
    const uintptr_t block = reinterpret_cast<uintptr_t>(elements[0]) & ~uintptr_t{4095};
    for (size_t i = 0; i < perBlock; ++i) {
      ASSERT_EQ(reinterpret_cast<uintptr_t>(elements[i]) & ~uintptr_t{4095}, block) << size << " " << i;
      if (i) {
        ASSERT_EQ(reinterpret_cast<uintptr_t>(elements[i]) - reinterpret_cast<uintptr_t>(elements[i - 1]), size);
      }
    }
    EXPECT_NE(reinterpret_cast<uintptr_t>(elements[perBlock]) & ~uintptr_t{4095}, block);
    for (void* e : elements) PlyxMem::Free(e);
  }
}

TEST_F(PlyxMemTest, WithoutAContextEverythingUsesTheHeap) {
  const int64_t allocs = Counts().heapAllocs;
  void* p = PlyxMem::Alloc(8, 8, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Counts().heapAllocs, allocs + 1);
  const int64_t frees = Counts().heapFrees;
  PlyxMem::Free(p);
  EXPECT_EQ(Counts().heapFrees, frees + 1);
  PlyxMem::Free(nullptr);
  EXPECT_EQ(Counts().heapFrees, frees + 1);
}

TEST_F(PlyxMemTest, AnEmptiedPageGoesBackAtOnce) {
  void* a = PlyxMem::Alloc(32, 8, &context_);
  EXPECT_EQ(Counts().LivePages(), 1);
  EXPECT_TRUE(PlyxMem::PageMarkedForTesting(a));
  void* b = PlyxMem::Alloc(8, 8, &context_);  // 4 KB pages: one block each
  EXPECT_EQ(Counts().pageAllocs, 2);
  // a is the sole element of its block and the block the sole one of its page, so this free
  // empties the page and it is returned without waiting for the set to go.
  PlyxMem::Free(a);
  EXPECT_EQ(Counts().pageFrees, 1);
  EXPECT_FALSE(PlyxMem::PageMarkedForTesting(a));
  // The emptied page was not kept for later, so the same size class has to take a third one.
  void* c = PlyxMem::Alloc(32, 8, &context_);
  EXPECT_EQ(Counts().pageAllocs, 3);
  PlyxMem::Free(b);
  PlyxMem::Free(c);
  EXPECT_EQ(Counts().LivePages(), 0);
}

TEST_F(PlyxMemTest, FreeElementsAreReusedAndFullBlocksReturnToService) {
  std::vector<void*> elements;
  for (int i = 0; i < 254 * 2; ++i) elements.push_back(PlyxMem::Alloc(16, 8, &context_));
  EXPECT_EQ(Counts().pageAllocs, 2);
  void* freed = elements[10];
  PlyxMem::Free(freed);
  // The free put a full block back into service, so its one open slot is taken before a new page
  // is asked for.
  void* again = PlyxMem::Alloc(16, 8, &context_);
  EXPECT_EQ(again, freed);
  EXPECT_EQ(Counts().pageAllocs, 2);
  // again is the same address as elements[10], so this loop frees it too; freeing it separately
  // would free it twice.
  for (void* e : elements) PlyxMem::Free(e);
  EXPECT_EQ(Counts().LivePages(), 0);
}

TEST_F(PlyxMemTest, FitsInPlaceAnswersForPoolElementsOnly) {
  void* p = PlyxMem::Alloc(20, 8, &context_);  // class 2, nominal 32
  EXPECT_EQ(PlyxMem::FitsInPlace(p, 32), p);
  EXPECT_EQ(PlyxMem::FitsInPlaceEntry(p, 32), p);
  EXPECT_EQ(PlyxMem::FitsInPlace(p, 33), nullptr);
  EXPECT_EQ(PlyxMem::FitsInPlace(nullptr, 1), nullptr);
  PlyxMem::Free(p);
}

TEST_F(PlyxMemTest, NamedPoolsAreFoundByNamePointer) {
  static const char kName[] = "SObject";
  // Same text at another address: the lookup goes by the name pointer, so copy gets a pool of its
  // own, and callers must pass one constant to share a pool.
  char copy[] = "SObject";
  PlyxPool* a = PlyxMem::GetNamedPool(&context_, kName, 40, 8);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(PlyxMem::GetNamedPool(&context_, kName, 40, 8), a);
  PlyxPool* b = PlyxMem::GetNamedPool(&context_, copy, 40, 8);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(a->elementSize, 40u);
  EXPECT_EQ(a->elementsPerBlock, (4096u - 24u) / 40u);
  MemContext* holder = &context_;
  void* e = PlyxMem::AllocFromPool(&holder, a, 1);
  EXPECT_EQ(PoolOf(e), a);
  PlyxMem::FreeEntry(e);
  const int64_t heap = Counts().heapAllocs;
  void* h = PlyxMem::AllocFromPool(nullptr, nullptr, 24);
  EXPECT_EQ(Counts().heapAllocs, heap + 1);
  PlyxMem::FreeEntry(h);
}

TEST_F(PlyxMemTest, DestroyingASetWithLiveElementsReturnsItsPages) {
  for (size_t n : {8, 16, 64, 160}) ASSERT_NE(PlyxMem::Alloc(n, 8, &context_), nullptr);
  static const char kName[] = "ScriptThread";
  PlyxPool* named = PlyxMem::GetNamedPool(&context_, kName, 48, 8);
  MemContext* holder = &context_;
  ASSERT_NE(PlyxMem::AllocFromPool(&holder, named, 48), nullptr);
  // Four size classes and the named pool take one 4 KB page each, five in all, and none of the
  // elements is freed before the set goes.
  EXPECT_EQ(Counts().LivePages(), 5);
  PlyxMem::DestroyPoolSet(&context_);
  EXPECT_EQ(Counts().LivePages(), 0);
  ASSERT_TRUE(PlyxMem::CreatePoolSet(&context_));
}

TEST_F(PlyxMemTest, AFailedPageRequestFailsTheAllocation) {
  // One page request fails and the next works, so a failure leaves the pool usable.
  testsupport::FailNextPages(1);
  EXPECT_EQ(PlyxMem::Alloc(8, 8, &context_), nullptr);
  void* p = PlyxMem::Alloc(8, 8, &context_);
  EXPECT_NE(p, nullptr);
  PlyxMem::Free(p);
}

TEST(PlyxMemPages, LargerPagesHoldSeveralBlocks) {
  ScopedPlyxMemHost host(65536);
  MemContext context;
  ASSERT_TRUE(PlyxMem::CreatePoolSet(&context));
  EXPECT_EQ(context.pools->blocksPerPage, 16u);
  std::vector<void*> elements;
  // Sizes 8, 24, 40 up to 152 fall into class 0 and classes 2 to 10, taking ten of the page's 16
  // blocks.
  for (size_t n = 8; n <= 160; n += 16) elements.push_back(PlyxMem::Alloc(n, 8, &context));
  EXPECT_EQ(Counts().pageAllocs, 1);  // ten classes, ten blocks of one page
  for (void* e : elements) PlyxMem::Free(e);
  EXPECT_EQ(Counts().LivePages(), 0);
  PlyxMem::DestroyPoolSet(&context);
}

TEST(PlyxMemPages, DisabledPoolsServeEverythingFromTheHeap) {
  ScopedPlyxMemHost host(0);
  MemContext context;
  ASSERT_TRUE(PlyxMem::CreatePoolSet(&context));
  // A page size of 0 turns the pools off, yet the set still counts its 11 classes; the requests
  // below simply go to the heap.
  EXPECT_EQ(context.pools->poolCount, 11u);
  static const char kName[] = "SObject";
  EXPECT_EQ(PlyxMem::GetNamedPool(&context, kName, 40, 8), nullptr);
  std::vector<void*> blocks;
  for (size_t n : {8, 16, 160, 400}) blocks.push_back(PlyxMem::Alloc(n, 8, &context));
  for (void* b : blocks) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(PlyxMem::FitsInPlace(b, 1), nullptr);
    PlyxMem::Free(b);
  }
  EXPECT_EQ(Counts().pageAllocs, 0);
  EXPECT_EQ(Counts().LiveHeapBlocks(), 2);  // the set's record and its table
  PlyxMem::DestroyPoolSet(&context);
  EXPECT_EQ(Counts().LiveHeapBlocks(), 0);
}

}  // namespace
}  // namespace plyx

namespace plyx {
namespace {

// Two players on two threads take and return pages at the same time: the
// page bitmap is written under the memory lock and read without it.
TEST(PlyxMemThreads, TwoContextsChurnPagesTogether) {
  testsupport::ScopedPlyxMemHost host(4096);
  MemContext contexts[2];
  ASSERT_TRUE(PlyxMem::CreatePoolSet(&contexts[0]));
  ASSERT_TRUE(PlyxMem::CreatePoolSet(&contexts[1]));
  // The page bitmap comes with the first page, so taking one here means it exists before the
  // threads start.
  void* warm = PlyxMem::Alloc(8, 8, &contexts[0]);
  PlyxMem::Free(warm);
  bool ok[2] = {true, true};
  auto churn = [&](int t) {
    std::vector<void*> held;
    for (int round = 0; round < 30; ++round) {
      // Ten size classes with 30 elements each; freeing them all empties the blocks, so the next
      // round has to take pages again while the other thread does the same.
      for (int i = 0; i < 300; ++i) held.push_back(PlyxMem::Alloc(8 + (i % 10) * 16, 8, &contexts[t]));
      for (void* p : held) {
        // The lookup reads the shared bitmap while the other thread may be changing it. Results go
        // into one flag per thread, read after join, so the threads share no flag.
        if (!p || !PlyxMem::FitsInPlace(p, 8)) ok[t] = false;
        PlyxMem::Free(p);
      }
      held.clear();
    }
  };
  std::thread other(churn, 1);
  churn(0);
  other.join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
  PlyxMem::DestroyPoolSet(&contexts[0]);
  PlyxMem::DestroyPoolSet(&contexts[1]);
}

}  // namespace
}  // namespace plyx
