#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core1a_support.h"
#include "tollix/memory/memalloc.h"
#include "tollix/memory/memallocdl283.h"
#include "tollix/memory/memallocfixed.h"
#include "tollix/memory/memdefaultallocator.h"
#include "tollix/memory/mempagemarker.h"
#include "tollix/memory/memsyspage.h"
#include "tollix/memory/memtracker.h"
#include "platform/sanitizers.h"
#include "win32/memory.h"

namespace {

using namespace Tollix;
using core1a::Reported;
using core1a::Reports;

constexpr size_t kPage = TOLLIX_HW_MEM_PAGE_SIZE;

class MemoryTest : public core1a::LibraryTest {
 protected:
  MemPageMarker& Marker() { return TOLLIX_GOBJ(MemPageMarker); }
  MemSysPage& SysPage() { return TOLLIX_GOBJ(MemSysPage); }
};

// An allocator that owns nothing: enough to register and unregister.
class NullAllocator : public MemInterface {
 public:
  // Registration assigns the ID. When it is refused the ID stays VOID_ALLOC_ID, which the
  // destructor checks so that it does not unregister an allocator that was never entered.
  NullAllocator() { TOLLIX_GOBJ(MemPageMarker).RegisterAllocator(*this); }
  ~NullAllocator() override {
    // An allocator has to announce its destruction before its base class is destroyed. Tests set
    // notify to false to leave that step out.
    if (notify) NotifyDestruction();
    if (GetId() != VOID_ALLOC_ID) TOLLIX_GOBJ(MemPageMarker).UnregisterAllocator(*this);
  }
  void* Alloc(size_t) override { return nullptr; }
  void* AllocAligned(size_t, size_t) override { return nullptr; }
  void* Realloc(void*, size_t) override { return nullptr; }
  void* ReallocAligned(void*, size_t, size_t) override { return nullptr; }
  void Free(void*) override {}
  size_t GetLargestBlockSize() const override { return 0; }
  size_t GetBlockSize(const void*, size_t*) const override { return 0; }
  size_t GetAlignment() const override { return 8; }
  const char* GetName() const override { return "null"; }
  const char* GetVersion() const override { return "0"; }
  size_t GetBlockOverhead() const override { return 0; }
  size_t GetDirectBlockOverhead() const override { return 0; }
  uint32_t GetReservedValue() const override { return 0; }
  void Compact() override {}
  bool notify = true;
};

// A page source that refuses requests larger than one page.
class SmallPagesOnly : public MemSysPage {
 public:
  // Larger requests fail as if the system had no room, while single pages really are allocated.
  // This lets a test drive the fallback of an allocator without using up memory.
  void* Alloc(void* address, size_t size, uint32_t flags) override {
    ++calls;
    return size > kPage ? nullptr : MemSysPage::Alloc(address, size, flags);
  }
  int calls = 0;
};

TEST_F(MemoryTest, LargeBlockIsAMarkedRunOfPagesAndGoesBackAtOnce) {
  MemDefaultAllocator& heap = TOLLIX_GOBJ(MemDefaultAllocator);
  const uint32_t before = heap.GetSystemMemoryAllocated();
  void* block = MemAlloc(MEM_RAW_ALLOC, 300 * 1024, 8, nullptr);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5A, 300 * 1024);
  EXPECT_TRUE(win32::InAddressWindow(block));
  size_t overhead = 0;
  EXPECT_GE(heap.GetBlockSize(block, &overhead), 300u * 1024);
  EXPECT_EQ(overhead, 2 * sizeof(size_t));  // a directly mapped chunk
  const uint8_t id = heap.GetId();
  EXPECT_EQ(Marker().GetAllocatorId(block), id);
  // 300 KB plus the chunk overhead needs five 64 KB pages, the last one flagged.
  const uintptr_t run = reinterpret_cast<uintptr_t>(block) & ~uintptr_t{kPage - 1};
  // Four pages hold only 256 KB, so the run needs a fifth, 320 KB in all. Each page carries the
  // owner's ID, and the last one has 0x80 added: with ID 3 the marks read 3, 3, 3, 3, 0x83. The
  // size of a run is found by walking to the flagged page.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Marker().GetPageMark(reinterpret_cast<void*>(run + i * kPage)), id) << i;
  EXPECT_EQ(Marker().GetPageMark(reinterpret_cast<void*>(run + 4 * kPage)), id | 0x80);
  EXPECT_EQ(Marker().GetRunSize(reinterpret_cast<void*>(run)), 5 * kPage);
  // The heap is charged with whole pages, 320 KB here, and not with the 300 KB asked for.
  EXPECT_EQ(heap.GetSystemMemoryAllocated(), before + 5 * kPage);
  MemFree(MEM_RAW_FREE, block);
  // A block this large has its own pages, so freeing it returns them at once instead of keeping
  // them in the heap for reuse.
  EXPECT_EQ(heap.GetSystemMemoryAllocated(), before);
  EXPECT_EQ(Marker().GetPageMark(reinterpret_cast<void*>(run)), MemInterface::VOID_ALLOC_ID);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MemoryTest, AnyLibraryBlockIsFreedWithoutNamingItsAllocator) {
  MemAllocDL283 otherHeap;
  MemAllocFixed pool(40, 8, SysPage());
  // Null stands for the default allocator. The other two are a second heap and a pool, so the free
  // has to tell apart several owners that are alive at the same time.
  MemInterface* allocators[] = {nullptr, &otherHeap, &pool};
  for (MemInterface* allocator : allocators) {
    void* block = MemAlloc(MEM_RAW_ALLOC, 40, 8, allocator);
    ASSERT_NE(block, nullptr);
    MemInterface* owner = allocator ? allocator : GetDefaultAllocator();
    EXPECT_EQ(Marker().GetAllocator(block), owner);
    // The free names no allocator; the owner comes from the mark of the page the block lies in.
    // Giving the block to the wrong heap would show in the next allocation, which would not return
    // the same address.
    MemFree(MEM_RAW_FREE, block);
    // The owner got the block back: it serves the same address next.
    void* again = owner->Alloc(40);
    EXPECT_EQ(again, block) << owner->GetName();
    MemFree(MEM_RAW_FREE, again);
  }
  struct Counted {
    explicit Counted(int* c) : count(c) { ++*count; }
    ~Counted() { --*count; }
    int* count;
  };
  int live = 0;
  // The object holds one pointer and so fits the pool's 40-byte blocks. MemDelete is not told
  // about the pool: it runs the destructor, seen in the count going back to 0, and finds the owner
  // by the page.
  Counted* object = MemNew<Counted>(&pool, &live);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(live, 1);
  MemDelete(object);
  EXPECT_EQ(live, 0);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MemoryTest, FreeOfForeignPointerIsReportedAndIgnored) {
  int onStack = 0;
  // A stack address lies on no page of the subsystem, so there is no owner to ask. The pointer is
  // reported and left alone.
  MemFree(MEM_RAW_FREE, &onStack);
  EXPECT_TRUE(Reported("TOLLIX_FREE/DELETE called with a pointer not previously allocated with Tollix memory subsystem"));
  Reports().clear();
  // Window pages nobody marked.
  void* pages = Marker().AllocUnownedPages(nullptr, kPage, MemPageInterface::PAGE_COMMIT, SysPage());
  ASSERT_NE(pages, nullptr);
  // These pages belong to the subsystem's address window but carry no allocator's ID, so the
  // lookup gives null and a report instead of a wrong owner.
  EXPECT_EQ(Marker().GetAllocator(pages), nullptr);
  EXPECT_TRUE(Reported("Id != MemInterface::VOID_ALLOC_ID"));
  Reports().clear();
  // Without an owner there are no marks to show where the run ends, so size 0 cannot be resolved.
  // The refused call leaves the pages allocated, and the next one, with the size, releases them.
  EXPECT_FALSE(Marker().FreeUnownedPages(pages, 0, MemPageInterface::PAGE_RELEASE, SysPage()));
  EXPECT_TRUE(Reported("You must specify the size when releasing pages allocated directly from page allocators"));
  EXPECT_TRUE(Marker().FreeUnownedPages(pages, kPage, MemPageInterface::PAGE_RELEASE, SysPage()));
}

TEST_F(MemoryTest, The128thRegistrationFails) {
  std::vector<std::unique_ptr<NullAllocator>> allocators;
  for (;;) {
    allocators.push_back(std::make_unique<NullAllocator>());
    // The loop stops at the first allocator that is refused. It does not expect a fixed number,
    // because the library's own allocators already hold some of the IDs; the limit of 200 keeps it
    // from running on if no refusal comes.
    if (allocators.back()->GetId() == MemInterface::VOID_ALLOC_ID) break;
    ASSERT_LT(allocators.size(), 200u);
  }
  EXPECT_TRUE(Reported("Too many allocators registered. You can't have more than TOLLIX_NB_ALLOCATOR_MAX (127)"));
  EXPECT_TRUE(Reported("Result"));
  // Every id 0..126 is in use now, by these or by the library's own allocators.
  for (uint32_t id = 0; id < TOLLIX_NB_ALLOCATOR_MAX; ++id) EXPECT_NE(Marker().GetAllocatorById(uint8_t(id)), nullptr);
  Reports().clear();
  // The refused allocator is destroyed along with the others. It skips the unregistering because
  // it has no ID, so the whole clean-up passes without a report.
  allocators.clear();
  EXPECT_TRUE(Reports().empty());
  // Unlike device IDs, allocator IDs are given out again, so a slot freed above serves a new
  // allocator.
  NullAllocator again;
  EXPECT_NE(again.GetId(), MemInterface::VOID_ALLOC_ID);
}

TEST_F(MemoryTest, RunOfThreePagesIsMarkedAndReleasedWhole) {
  NullAllocator owner;
  const uint32_t total = Marker().GetTotalSystemMemory();
  void* run = Marker().AllocPages(nullptr, 3 * kPage, MemPageInterface::PAGE_COMMIT, &owner, SysPage());
  ASSERT_NE(run, nullptr);
  const uint8_t id = owner.GetId();
  const char* p = static_cast<const char*>(run);
  EXPECT_EQ(Marker().GetPageMark(p), id);
  EXPECT_EQ(Marker().GetPageMark(p + kPage), id);
  // The flag sits on the third page only: with ID 5 the run is marked 5, 5, 0x85.
  EXPECT_EQ(Marker().GetPageMark(p + 2 * kPage), id | 0x80);
  EXPECT_EQ(Marker().GetTotalSystemMemory(), total + 3 * kPage);
  // Unregistering while pages are held is reported and refused.
  Marker().UnregisterAllocator(owner);
  EXPECT_TRUE(Reported("Allocator.GetSystemMemoryAllocated() == 0"));
  // The owner must remain registered while it holds 3 pages, since their marks would otherwise
  // lead to an empty slot, or to a later allocator given the same ID.
  EXPECT_EQ(Marker().GetAllocatorById(id), &owner);
  // Size 0 with the owner releases the whole run.
  EXPECT_TRUE(Marker().FreePages(run, 0, MemPageInterface::PAGE_RELEASE, &owner, SysPage()));
  // The marks are cleared on all three pages although the call gave no size: the run was followed
  // up to its flagged page.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Marker().GetPageMark(p + i * kPage), MemInterface::VOID_ALLOC_ID);
  EXPECT_EQ(owner.GetSystemMemoryAllocated(), 0u);
  EXPECT_EQ(Marker().GetTotalSystemMemory(), total);
}

TEST_F(MemoryTest, DecommitKeepsReservationAndQueryReportsState) {
  void* pages = SysPage().Alloc(nullptr, 2 * kPage, MemPageInterface::PAGE_COMMIT);  // reserve added
  ASSERT_NE(pages, nullptr);
  MemPageRegion region;
  ASSERT_TRUE(SysPage().Query(pages, &region));
  EXPECT_EQ(region.State, MemPageRegion::STATE_COMMITTED);
  // Only the second page is decommitted. Its memory goes back, but the address range stays
  // reserved, so nothing else can be placed there.
  ASSERT_TRUE(SysPage().Free(static_cast<char*>(pages) + kPage, kPage, MemPageInterface::PAGE_DECOMMIT));
  ASSERT_TRUE(SysPage().Query(static_cast<char*>(pages) + kPage, &region));
  EXPECT_EQ(region.State, MemPageRegion::STATE_RESERVED);
  // One release covers the full range, although one of its two pages is no longer committed.
  EXPECT_TRUE(SysPage().Free(pages, 2 * kPage, MemPageInterface::PAGE_RELEASE));
}

TEST_F(MemoryTest, GeneralHeapEdgeCases) {
  MemAllocDL283 heap;
  // A request for 0 bytes gives null rather than a small unique block, and it is not an error: the
  // test ends without any report.
  EXPECT_EQ(heap.Alloc(0), nullptr);
  EXPECT_EQ(heap.AllocAligned(0, 64), nullptr);
  EXPECT_STREQ(heap.GetName(), "Tollix DL Malloc");
  EXPECT_STREQ(heap.GetVersion(), "2.83");

  char* a = static_cast<char*>(heap.Alloc(100));
  char* b = static_cast<char*>(heap.Alloc(100));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % heap.GetAlignment(), 0u);
  EXPECT_GE(heap.GetBlockSize(a, nullptr), 100u);
  heap.Free(a);
  // Size 0 marks a block that is no longer in use. The address is only queried here, never read
  // through.
  EXPECT_EQ(heap.GetBlockSize(a, nullptr), 0u);

  // Realloc keeps contents; an aligned realloc of an unaligned block moves it.
  char* c = static_cast<char*>(heap.Alloc(48));
  ASSERT_NE(c, nullptr);
  if (reinterpret_cast<uintptr_t>(c) % 64 == 0) {  // make it unaligned for the check
    char* d = static_cast<char*>(heap.Alloc(48));
    heap.Free(c);
    c = d;
  }
  for (int i = 0; i < 48; ++i) c[i] = char(i);
  // The block moves to a 64-byte boundary and grows from 48 to 200 bytes. The loop after it checks
  // that all the old bytes came along.
  char* e = static_cast<char*>(heap.ReallocAligned(c, 200, 64));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % 64, 0u);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(e[i], char(i));
  char* f = static_cast<char*>(heap.Realloc(e, 5000));
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(f[i], char(i));
  // Resizing to 0 acts as a free, so f must not be freed again below. Freeing null is allowed and
  // does nothing.
  EXPECT_EQ(heap.Realloc(f, 0), nullptr);
  heap.Free(b);
  heap.Free(nullptr);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MemoryTest, EmptiedSegmentIsReleasedWhileAutoReleaseIsOn) {
  // Both settings run the same steps on a fresh heap and differ only in when the emptied segment
  // goes back.
  for (const bool autoRelease : {true, false}) {
    MemAllocDL283 heap;
    heap.SetAutoRelease(autoRelease);
    // The first block starts the current segment; a block too big for its
    // top forces a second segment, which becomes the current one.
    void* first = heap.Alloc(40 * 1024);
    ASSERT_NE(first, nullptr);
    // Keep the pages after the first segment busy so the next segment
    // cannot simply extend it.
    char* runEnd = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(first) & ~uintptr_t{kPage - 1}) + kPage;
    // The 40 KB block lies in a single 64 KB page, so rounding its address down and adding one
    // page gives the first address after the segment. The allocation may fail because that page is
    // taken already; this blocks the segment just as well, which is why the result is checked only
    // before it is freed.
    void* blocker = SysPage().Alloc(runEnd, kPage, MemPageInterface::PAGE_RESERVE | MemPageInterface::PAGE_COMMIT);
    // At most 24 KB are left in the first page, so 60 KB cannot fit there and a new segment is
    // needed.
    void* second = heap.Alloc(60 * 1024);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(heap.GetSegmentCount(), 2u);
    const uint32_t held = heap.GetSystemMemoryAllocated();
    // The first block alone fills the older segment: freeing it empties that segment.
    heap.Free(first);
    if (autoRelease) {
      EXPECT_EQ(heap.GetSegmentCount(), 1u);
      EXPECT_LT(heap.GetSystemMemoryAllocated(), held);
    } else {
      EXPECT_EQ(heap.GetSegmentCount(), 2u);
      EXPECT_EQ(heap.GetSystemMemoryAllocated(), held);
      // With automatic release off, the empty segment stays until it is asked for. The call then
      // gives it back, and the count drops to the same 1 as in the other pass.
      EXPECT_GT(heap.ReleaseFreeSegments(0), 0u);
      EXPECT_EQ(heap.GetSegmentCount(), 1u);
    }
    heap.Free(second);
    if (blocker) SysPage().Free(blocker, kPage, MemPageInterface::PAGE_RELEASE);
  }
  EXPECT_TRUE(Reports().empty());
}

// The counted calls report what GetBlockSize and GetFootprint give, for
// small, tree-sized, direct and aligned blocks, growing and shrinking.
TEST_F(MemoryTest, CountedCallsReportWhatTheQueriesGive) {
  MemAllocDL283 heap;
  MemAllocDL283::Counts counts;
  // Calls that do nothing must still write the counts, otherwise a caller would add up the values
  // of an earlier call.
  EXPECT_EQ(heap.AllocCounted(0, counts), nullptr);
  EXPECT_EQ(counts.newSize, 0u);
  heap.FreeCounted(nullptr, counts);
  EXPECT_EQ(counts.oldSize, 0u);
  struct Case {
    size_t size, alignment, resize;
  };
  // Alignment 0 selects the plain call. The resizes cross between the kinds of block: 24 bytes
  // grow to 200, 5000 grow to 70000, 300 KB shrink to 100 bytes, and a 40-byte block aligned to
  // 256 becomes a direct one.
  const Case cases[] = {{24, 0, 200}, {1000, 0, 40}, {5000, 64, 70000}, {300 * 1024, 0, 100}, {40, 256, 300 * 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    void* block = c.alignment ? heap.AllocAlignedCounted(c.size, c.alignment, counts) : heap.AllocCounted(c.size, counts);
    ASSERT_NE(block, nullptr);
    if (c.alignment) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u);
    }
    const size_t first = heap.GetBlockSize(block, nullptr);
    EXPECT_GE(first, c.size);
    // The count is the usable size of the block and not the size requested, so it may be larger
    // than c.size.
    EXPECT_EQ(counts.newSize, first);
    EXPECT_EQ(counts.oldSize, 0u);
    EXPECT_EQ(counts.footprint, heap.GetFootprint());

    void* moved = heap.ReallocCounted(block, c.resize, counts);
    ASSERT_NE(moved, nullptr);
    // The old size has to be taken before the block is resized or moved, because afterwards it can
    // no longer be asked for.
    EXPECT_EQ(counts.oldSize, first);
    EXPECT_EQ(counts.newSize, heap.GetBlockSize(moved, nullptr));
    EXPECT_GE(counts.newSize, c.resize);
    EXPECT_EQ(counts.footprint, heap.GetFootprint());

    // Saved because the next call overwrites the counts.
    const size_t last = counts.newSize;
    heap.FreeCounted(moved, counts);
    EXPECT_EQ(counts.oldSize, last);
    EXPECT_EQ(counts.newSize, 0u);
    EXPECT_EQ(counts.footprint, heap.GetFootprint());
  }
  // Realloc of null allocates; to size 0 frees.
  void* block = heap.ReallocCounted(nullptr, 64, counts);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(counts.newSize, heap.GetBlockSize(block, nullptr));
  const size_t size = counts.newSize;
  // A resize to 0 is counted like a free: the whole size appears as the old one.
  EXPECT_EQ(heap.ReallocCounted(block, 0, counts), nullptr);
  EXPECT_EQ(counts.oldSize, size);
  EXPECT_TRUE(Reports().empty());
}

// A free that takes the top past the 2 MB threshold gives the pages above
// it back; once a later frame has had to take those pages again, automatic
// trimming waits until the top passes the threshold by that much, so a
// steady frame pattern neither gives back nor takes pages. Compact still
// gives everything back and restores the plain threshold.
TEST_F(MemoryTest, SteadyFramesKeepTheirPagesAfterOneTrim) {
  MemAllocDL283 heap;
  void* anchor = heap.Alloc(64);  // keeps the first segment alive
  ASSERT_NE(anchor, nullptr);
  // The footprint with only the anchor in place is the base for the limits below, so they do not
  // depend on how large a first segment is.
  const size_t empty = heap.GetFootprint();
  // 800 blocks of 4000 bytes are 3,200,000 bytes, a little more than 3 MB. That is enough to pass
  // the 2 MB threshold when they are freed, while each block is too small to get pages of its own.
  std::vector<void*> blocks(800);
  // One frame allocates all blocks, notes the footprint at its highest point and frees them in the
  // same order. An ASSERT inside leaves only the lambda, not the test.
  auto frame = [&](size_t* peak) {
    for (void*& b : blocks) {
      b = heap.Alloc(4000);
      ASSERT_NE(b, nullptr);
      // Writing the last byte shows that the block is backed by memory up to its end, also after
      // pages were given back and taken again.
      static_cast<char*>(b)[3999] = 1;
    }
    *peak = heap.GetFootprint();
    for (void* b : blocks) heap.Free(b);
  };
  size_t peak = 0;
  frame(&peak);
  ASSERT_GT(peak, empty + 3 * 1024 * 1024);
  EXPECT_LT(heap.GetFootprint(), empty + 1024 * 1024) << "the first pass past the threshold trims";
  size_t again = 0;
  frame(&again);
  constexpr size_t kRun = 64 * 1024;  // the heap's granularity
  // The second peak may differ from the first by one 64 KB run, since segments grow in such steps
  // and need not be laid out the same way.
  EXPECT_LE(again, peak + kRun);
  EXPECT_GE(again + kRun, peak);
  // This frame had to take back what the first one released, so its frees no longer trim: the
  // footprint afterwards equals the peak.
  EXPECT_EQ(heap.GetFootprint(), again) << "pages taken back are kept";
  for (int i = 0; i < 3; ++i) {
    size_t steady = 0;
    frame(&steady);
    EXPECT_EQ(steady, again) << "no pages taken in a steady frame";
    EXPECT_EQ(heap.GetFootprint(), again) << "none given back";
  }
  // Without the explicit call the raised limit would keep about 3 MB in the heap. After it, the
  // next frame trims again just as the first one did.
  heap.Compact();
  EXPECT_LT(heap.GetFootprint(), empty + 1024 * 1024);
  frame(&again);
  EXPECT_LT(heap.GetFootprint(), empty + 1024 * 1024) << "after Compact the plain threshold holds again";
  heap.Free(anchor);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MemoryTest, FixedSizeAllocatorEdgeCases) {
  {
    MemAllocFixed tooSmall(3, 1, SysPage());
    // Three bytes cannot hold an Address, the least size the pool accepts for a block.
    EXPECT_TRUE(Reported("BlockSize >= sizeof(Address)"));
  }
  Reports().clear();
  MemAllocFixed pool(24, 16, SysPage());
  // 24 bytes are rounded up to the next multiple of the alignment 16, giving 32. All blocks of a
  // pool have that size, so the query needs no pointer.
  EXPECT_EQ(pool.GetBlockSize(nullptr, nullptr), 32u);
  EXPECT_EQ(pool.GetChunkSize(), 8 * kPage);
  void* a = pool.Alloc(24);
  void* b = pool.Alloc(10);
  ASSERT_TRUE(a && b);
  // Blocks are handed out one after another from the chunk, 32 bytes apart, and a request for 10
  // bytes takes a full block too.
  EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 32);
  pool.Free(a);
  pool.Free(b);
  EXPECT_EQ(pool.Alloc(1), b);  // last freed, first reused
  EXPECT_EQ(pool.Alloc(1), a);
  // The pool can promise no more than its own alignment of 16. Asking for 32 gives null without a
  // report, unlike a size that is too large, which is reported below.
  EXPECT_EQ(pool.AllocAligned(8, 32), nullptr);
  EXPECT_NE(pool.AllocAligned(8, 16), nullptr);
  EXPECT_EQ(pool.Alloc(0), nullptr);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(pool.Alloc(33), nullptr);  // never a block smaller than asked
  EXPECT_TRUE(Reported("Size <= m_BlockSize"));
  // 16 bytes still fit the 32-byte block, so the block stays where it is.
  EXPECT_EQ(pool.Realloc(a, 16), a);

  SmallPagesOnly source;
  MemAllocFixed fallback(64, 8, source);
  // The chunk of several pages is refused by this source, so the pool settles for a single page
  // and keeps that as its chunk size.
  void* block = fallback.Alloc(64);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(fallback.GetChunkSize(), kPage);
  EXPECT_EQ(fallback.GetSystemMemoryAllocated(), kPage);
}

// Counts the bytes given back to the system.
class ReleaseCountingPages : public MemSysPage {
 public:
  bool Free(void* address, size_t size, uint32_t flags) override {
    // Only full releases count. A decommit keeps the address range and must not pass for pages
    // given back.
    if (flags & PAGE_RELEASE) released += size;
    return MemSysPage::Free(address, size, flags);
  }
  size_t released = 0;
};

// A destroyed allocator gives every page back, unmarks them and frees its
// id, whichever kind it is.
TEST_F(MemoryTest, DestroyedAllocatorsReturnTheirPagesAndId) {
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "general heap" : "fixed size");
    // Declared before the allocator so that it outlives it: the allocator still calls this page
    // source while it is being destroyed.
    ReleaseCountingPages pages;
    std::unique_ptr<MemInterface> allocator;
    if (kind == 0)
      allocator = std::make_unique<MemAllocDL283>(pages);
    else
      allocator = std::make_unique<MemAllocFixed>(64, 8, pages);
    const uint8_t id = allocator->GetId();
    ASSERT_NE(id, MemInterface::VOID_ALLOC_ID);
    void* block = allocator->Alloc(64);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(Marker().GetAllocatorId(block), id);
    // Read while the allocator exists, to be compared with what its destruction gives back: every
    // byte it was charged with, though the block was never freed.
    const uint32_t held = allocator->GetSystemMemoryAllocated();
    ASSERT_GT(held, 0u);
    allocator.reset();
    EXPECT_EQ(pages.released, held);
    // The old block serves only as an address for looking up the mark and is not read. 255 means
    // that the page has no owner.
    EXPECT_EQ(Marker().GetPageMark(block), 255);
    EXPECT_EQ(Marker().GetAllocatorById(id), nullptr);
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MemoryTest, HookChainRules) {
  MemHook& hooks = TOLLIX_GOBJ(MemHook);
  // Each override counts the call and then passes it to the base class, which hands it on down the
  // chain. Without that step nothing would be allocated or freed.
  struct Counting : MemHookInterface {
    int plain = 0, aligned = 0, frees = 0;
    void* HookAlloc(uint32_t k, size_t s, MemInterface* a, const char* f, uint32_t l, uintptr_t r0, uintptr_t r1,
                    uintptr_t r2) override {
      ++plain;
      return MemHookInterface::HookAlloc(k, s, a, f, l, r0, r1, r2);
    }
    void* HookAllocAligned(uint32_t k, size_t s, size_t al, MemInterface* a, const char* f, uint32_t l,
                           uintptr_t r0, uintptr_t r1, uintptr_t r2) override {
      ++aligned;
      return MemHookInterface::HookAllocAligned(k, s, al, a, f, l, r0, r1, r2);
    }
    void HookFree(uint32_t k, void* b, MemInterface* a, const char* f, uint32_t l) override {
      ++frees;
      MemHookInterface::HookFree(k, b, a, f, l);
    }
  } counting;
  counting.SetHookMgr(&hooks);
  ASSERT_TRUE(counting.Connect(hooks.GetTopHook()));
  EXPECT_EQ(hooks.GetTopHook(), &counting);
  // The top hook is now this hook itself, so a second connection would make it its own predecessor
  // and calls would go round without end.
  EXPECT_FALSE(counting.Connect(hooks.GetTopHook()));
  EXPECT_TRUE(Reported("Can't hook an already connected hook!"));

  // Alignment 8 goes through the plain entry and 64 through the aligned one, so a hook that wants
  // to see all allocations has to override both.
  void* p = MemAlloc(MEM_RAW_ALLOC, 32, 8, nullptr);
  void* q = MemAlloc(MEM_RAW_ALLOC, 32, 64, nullptr);
  EXPECT_EQ(counting.plain, 1);
  EXPECT_EQ(counting.aligned, 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 64, 0u);
  MemFree(MEM_RAW_FREE, p);
  MemFree(MEM_RAW_FREE, q);
  EXPECT_EQ(counting.frees, 2);
  // The hook lives on the stack and must leave the chain before the test returns.
  counting.Disconnect();
  EXPECT_EQ(hooks.GetTopHook(), hooks.GetDefaultHook().GetPrevHook());  // the tracker is on top

  // The tracker drops a null free before the default hook.
  struct FreeCounter : NullAllocator {
    int frees = 0;
    void Free(void*) override { ++frees; }
  } counter;
  MemHookInterface* tracker = hooks.GetTopHook();
  tracker->HookFree(MEM_RAW_FREE, nullptr, &counter, nullptr, 0);
  EXPECT_EQ(counter.frees, 0);
  int dummy = 0;
  // The address of a local is enough here: the allocator is named in the call, and its Free only
  // counts and does not touch the block.
  tracker->HookFree(MEM_RAW_FREE, &dummy, &counter, nullptr, 0);
  EXPECT_EQ(counter.frees, 1);
  EXPECT_NE(hooks.GetTopHook(), &counting);
}

TEST_F(MemoryTest, AllocatorDestroyedWithoutNoticeIsReported) {
  {
    NullAllocator careless;
    // The destructor still unregisters the allocator and frees its ID. Only the notice is missing,
    // and that alone must cause the report.
    careless.notify = false;
  }
  EXPECT_TRUE(Reported("m_ReadyToDestroy"));
}

}  // namespace

namespace {

// The user pointer carries the list to append to, so the function needs no global state. The same
// pair of function and pointer identifies the sink when it is removed.
uint32_t RecordEvent(uint32_t event, void* data, void* user) {
  static_cast<std::vector<std::pair<uint32_t, void*>>*>(user)->push_back({event, data});
  return 0;
}

TEST_F(MemoryTest, PageMarkerNotifiesRegistrationsAndRefusals) {
  std::vector<std::pair<uint32_t, void*>> events;
  ASSERT_TRUE(Marker().AddSink(MemPageMarker::EVENT_ALLOCATOR, &RecordEvent, &events));
  ASSERT_TRUE(Marker().AddSink(MemPageMarker::EVENT_PAGES_REFUSED, &RecordEvent, &events));
  {
    NullAllocator allocator;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, MemPageMarker::EVENT_ALLOCATOR);
    EXPECT_EQ(events[0].second, &allocator);
    SmallPagesOnly source;
    // Two pages exceed what the source grants. The refusal is told with the allocator that asked,
    // so a listener can see whose request failed.
    EXPECT_EQ(Marker().AllocPages(nullptr, 2 * kPage, MemPageInterface::PAGE_COMMIT, &allocator, source), nullptr);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].first, MemPageMarker::EVENT_PAGES_REFUSED);
    EXPECT_EQ(events[1].second, &allocator);
  }
  ASSERT_EQ(events.size(), 3u);  // unregistered
  // Unregistering sends the same event as registering; a listener cannot tell the two apart by the
  // event number.
  EXPECT_EQ(events[2].first, MemPageMarker::EVENT_ALLOCATOR);
  // The list is local, so both sinks have to go before the test returns, or the marker would keep
  // a pointer to a dead object.
  Marker().RemoveSink(MemPageMarker::EVENT_ALLOCATOR, &RecordEvent, &events);
  Marker().RemoveSink(MemPageMarker::EVENT_PAGES_REFUSED, &RecordEvent, &events);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MemoryTest, ConfigurationChangeAfterStartUpIsReported) {
  // Sets the output that is already in use, so nothing changes for later tests. The call alone is
  // reported, not the difference in value.
  SetAssertOutput(GetAssertOutput());
  EXPECT_TRUE(Reported("Tollix: Configuration modified after Tollix is started"));
}

#if TARSK_ADDRESS_SANITIZER
}  // namespace
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
namespace {

TEST_F(MemoryTest, SanitizersSeeOurBlocks) {
  MemAllocFixed pool(64, 8, SysPage());
  char* a = static_cast<char*>(MemAlloc(MEM_RAW_ALLOC, 64, 8, nullptr));
  char* b = static_cast<char*>(pool.Alloc(64));
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(__asan_address_is_poisoned(a + 63));
  EXPECT_FALSE(__asan_address_is_poisoned(b + 63));
  MemFree(MEM_RAW_FREE, a);
  MemFree(MEM_RAW_FREE, b);
  // The pages of both blocks may well stay with their allocators, so a late access would not fault
  // by itself. The poisoning is what makes it visible to the sanitizer.
  EXPECT_TRUE(__asan_address_is_poisoned(a + 8));
  EXPECT_TRUE(__asan_address_is_poisoned(b + 8));

  // A C-heap block referenced only from our heap is not a leak.
  void** holder = static_cast<void**>(MemAlloc(MEM_RAW_ALLOC, sizeof(void*), 8, nullptr));
  *holder = std::malloc(24);
  // The check must run while the holder is alive, since its content is the only reference to the
  // C-heap block. A result of 0 means that no leak was found, so the leak checker did look inside
  // the heap's pages.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  std::free(*holder);
  MemFree(MEM_RAW_FREE, holder);
}
#endif

}  // namespace
