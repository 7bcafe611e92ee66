/*
 * Serves memory requests from pools of equal-sized elements where a context has them, and from the
 * embedding's heap callbacks otherwise. Pages from the page callback are cut into blocks, which
 * move from the set's free list to a pool's partial and full lists and back; a page whose blocks
 * are all free is returned at once. A bitmap with one bit per window page lets a free tell from
 * the address alone whether a pool owns it, and the block's header then names the pool. Only the
 * bitmap is locked, so two threads must not use one pool set at the same time.
 */
#include "plyx/host/runtime/plyxmem.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxmutex.h"
#include "win32/memory.h"

namespace plyx {

namespace {

// --- window offsets -------------------------------------------------------

constexpr uint64_t kWindowSpan = uint64_t{1} << 32;

// The window is reserved once and never moves; every free and allocation
// converts offsets, so its place is read once.
struct WindowPlace {
  uintptr_t base;
  uint64_t size;
};

// The size is capped at 4 GB so that every offset inside the window fits in 32 bits.
WindowPlace ReadWindowPlace() {
  return WindowPlace{win32::AddressWindowBase(), std::min<uint64_t>(win32::AddressWindowSize(), kWindowSpan)};
}

// Taken at start-up, before any player code runs.
const WindowPlace gWindowPlace = ReadWindowPlace();

const WindowPlace& Window() { return gWindowPlace; }

// Offset 0 stands for null. Any other p must lie in the window, or the cut to 32 bits loses its
// place.
uint32_t ToOffset(const void* p) {
  return p ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) - Window().base) : 0u;
}

template <typename T>
T* FromOffset(uint32_t offset) {
  return offset ? reinterpret_cast<T*>(Window().base + offset) : nullptr;
}

bool InWindow(const void* p) {
  const WindowPlace& w = Window();
  // For an address below the base the unsigned difference wraps to a huge value, so one comparison
  // checks both ends.
  return reinterpret_cast<uintptr_t>(p) - w.base < w.size;
}

bool RangeInWindow(const void* p, size_t size) {
  if (!p || !InWindow(p)) return false;
  const uint64_t offset = reinterpret_cast<uintptr_t>(p) - Window().base;
  // The range may end exactly at the window's end: in a window of 0x100000 bytes, offset 0xF0000
  // with size 0x10000 fits, and one byte more does not.
  return offset + size <= Window().size;
}

// --- page bitmap ------------------------------------------------------------

// One bit per page of the window; written under the memory lock, read
// without it.
struct PageBitmap {
  // Null until the first page is marked. It is stored last, with release order, so an unlocked
  // reader that sees the pointer also sees the matching pageShift.
  std::atomic<std::atomic<uint32_t>*> words{nullptr};
  uint32_t pageShift = 0;
  size_t bytes = 0;
};

PageBitmap gPageBitmap;

PlyxMutex& MemoryLock() {
  static PlyxMutex lock;
  return lock;
}

// v must not be zero; 4096 gives 12.
uint32_t Log2(uint32_t v) { return 31u - static_cast<uint32_t>(__builtin_clz(v)); }

// Under the memory lock.
std::atomic<uint32_t>* EnsureBitmapLocked() {
  std::atomic<uint32_t>* words = gPageBitmap.words.load(std::memory_order_acquire);
  if (words) return words;
  PlyxHeapAllocFn alloc = PlyxLib::HeapAlloc();
  const uint32_t pageSize = PlyxLib::PageSize();
  if (!alloc || pageSize == 0) return nullptr;
  // Covers the full 4 GB whatever the window's real size: pages of 65536 bytes need 65536 bits,
  // which is 8192 bytes.
  const size_t bytes = static_cast<size_t>(kWindowSpan / pageSize / 8);
  const uint32_t tag[2] = {0, 0};
  void* block = alloc(bytes, 8, nullptr, tag);
  if (!block) return nullptr;
  words = static_cast<std::atomic<uint32_t>*>(block);
  for (size_t i = 0; i < bytes / 4; ++i) new (&words[i]) std::atomic<uint32_t>(0);
  gPageBitmap.pageShift = Log2(pageSize);
  gPageBitmap.bytes = bytes;
  gPageBitmap.words.store(words, std::memory_order_release);
  return words;
}

bool SetPageBit(const void* page, bool on) {
  PlyxMutexLock lock(MemoryLock());
  std::atomic<uint32_t>* words = EnsureBitmapLocked();
  if (!words) return false;
  // A bitmap made for another page size cannot describe this page.
  if (on && gPageBitmap.pageShift != Log2(PlyxLib::PageSize())) return false;
  // With 64 KB pages, offset 0x230000 is page 35, which is bit 3 of word 1.
  const uint32_t index = ToOffset(page) >> gPageBitmap.pageShift;
  const uint32_t mask = 1u << (index & 31);
  if (on) {
    // The lock keeps writers apart; the atomic operation is for PageBitSet, which reads the same
    // word without the lock.
    words[index >> 5].fetch_or(mask, std::memory_order_relaxed);
  } else {
    words[index >> 5].fetch_and(~mask, std::memory_order_relaxed);
  }
  return true;
}

bool PageBitSet(const void* p) {
  // Heap blocks may lie outside the window, where an offset would be meaningless as an index.
  if (!p || !InWindow(p)) return false;
  std::atomic<uint32_t>* words = gPageBitmap.words.load(std::memory_order_acquire);
  if (!words) return false;
  const uint32_t index = ToOffset(p) >> gPageBitmap.pageShift;
  return (words[index >> 5].load(std::memory_order_relaxed) >> (index & 31)) & 1u;
}

// --- block lists --------------------------------------------------------------

PlyxBlockHeader* BlockOf(const void* element) {
  // Works for an address anywhere in the block, because GrowSet accepts only pages aligned to
  // their own size and cuts them at multiples of kPlyxBlockSize.
  return reinterpret_cast<PlyxBlockHeader*>(reinterpret_cast<uintptr_t>(element) & ~uintptr_t{kPlyxBlockSize - 1});
}

// Refers to the owner's own head and tail, so the same routines change a set's list or a pool's
// list in place.
struct BlockList {
  PlyxBlockHeader*& head;
  PlyxBlockHeader*& tail;
};

// b must be on this very list: where it has no neighbour, the list's head or tail is overwritten
// instead.
void ListUnlink(BlockList list, PlyxBlockHeader* b) {
  PlyxBlockHeader* next = FromOffset<PlyxBlockHeader>(b->next);
  PlyxBlockHeader* prev = FromOffset<PlyxBlockHeader>(b->prev);
  if (prev) prev->next = b->next; else list.head = next;
  if (next) next->prev = b->prev; else list.tail = prev;
  b->next = b->prev = 0;
}

void ListPushFront(BlockList list, PlyxBlockHeader* b) {
  b->prev = 0;
  b->next = ToOffset(list.head);
  if (list.head) list.head->prev = ToOffset(b); else list.tail = b;
  list.head = b;
}

void ListPushBack(BlockList list, PlyxBlockHeader* b) {
  b->next = 0;
  b->prev = ToOffset(list.tail);
  if (list.tail) list.tail->next = ToOffset(b); else list.head = b;
  list.tail = b;
}

BlockList FreeBlocks(PlyxPoolSet* set) { return {set->freeHead, set->freeTail}; }
BlockList PartialBlocks(PlyxPool* pool) { return {pool->partialHead, pool->partialTail}; }
BlockList FullBlocks(PlyxPool* pool) { return {pool->fullHead, pool->fullTail}; }

// The header of a page's first block carries the count of free blocks for the whole page.
PlyxBlockHeader* FirstBlockOfPage(PlyxPoolSet* set, PlyxBlockHeader* b) {
  const uintptr_t pageMask = ~uintptr_t{set->blocksPerPage * uintptr_t{kPlyxBlockSize} - 1};
  return reinterpret_cast<PlyxBlockHeader*>(reinterpret_cast<uintptr_t>(b) & pageMask);
}

// --- heap -------------------------------------------------------------------------

void* HeapBlock(size_t n, size_t alignment, MemContext* context, uint32_t tag1, uint32_t tag2) {
  PlyxHeapAllocFn alloc = PlyxLib::HeapAlloc();
  if (!alloc) return nullptr;
  const uint32_t tag[2] = {tag1, tag2};
  return alloc(n, alignment, context, tag);
}

void HeapRelease(void* block) {
  if (!block) return;
  if (PlyxHeapFreeFn free = PlyxLib::HeapFree()) free(block);
}

// --- pages of a set -----------------------------------------------------------------

bool RememberPage(PlyxPoolSet* set, void* page) {
  // The table grows 8, 16, 32 and so on. The old one is released only after the copy, so a failed
  // allocation leaves the set as it was.
  if (set->pageCount == set->pageCapacity) {
    const uint32_t capacity = set->pageCapacity ? set->pageCapacity * 2 : 8;
    void** pages = static_cast<void**>(HeapBlock(capacity * sizeof(void*), 8, nullptr, 0, 0));
    if (!pages) return false;
    if (set->pageCount) std::memcpy(pages, set->pages, set->pageCount * sizeof(void*));
    HeapRelease(set->pages);
    set->pages = pages;
    set->pageCapacity = capacity;
  }
  set->pages[set->pageCount++] = page;
  return true;
}

void ForgetPage(PlyxPoolSet* set, void* page) {
  for (uint32_t i = 0; i < set->pageCount; ++i) {
    if (set->pages[i] == page) {
      // The last entry fills the gap; the order of pages carries no meaning.
      set->pages[i] = set->pages[--set->pageCount];
      return;
    }
  }
}

// The two failures are kept apart because Alloc turns to the heap only for kOutsideWindow; kFailed
// makes the request itself fail.
enum class Grow { kOk, kFailed, kOutsideWindow };

Grow GrowSet(PlyxPoolSet* set) {
  PlyxPageAllocFn allocPage = PlyxLib::PageAlloc();
  PlyxPageFreeFn freePage = PlyxLib::PageFree();
  const uint32_t pageSize = set->blocksPerPage * kPlyxBlockSize;
  if (!allocPage || !freePage) return Grow::kFailed;
  void* page = allocPage(set->owner);
  if (!page) return Grow::kFailed;
  // Only pages of the window can be told apart by the bitmap.
  if (!RangeInWindow(page, pageSize) || (reinterpret_cast<uintptr_t>(page) & (pageSize - 1)) != 0) {
    freePage(page, set->owner);
    return Grow::kOutsideWindow;
  }
  // The page is recorded and marked before any of its blocks is listed, so a failure here needs no
  // list repair, only the steps already taken undone.
  if (!RememberPage(set, page)) {
    freePage(page, set->owner);
    return Grow::kFailed;
  }
  if (!SetPageBit(page, true)) {
    ForgetPage(set, page);
    freePage(page, set->owner);
    return Grow::kFailed;
  }
  uint8_t* bytes = static_cast<uint8_t*>(page);
  for (uint32_t i = 0; i < set->blocksPerPage; ++i) {
    PlyxBlockHeader* b = reinterpret_cast<PlyxBlockHeader*>(bytes + size_t{i} * kPlyxBlockSize);
    *b = PlyxBlockHeader{};
    ListPushBack(FreeBlocks(set), b);
  }
  // Written after the loop, which resets every header, the first one included.
  reinterpret_cast<PlyxBlockHeader*>(page)->freeBlocksInPage = set->blocksPerPage;
  return Grow::kOk;
}

// All blocks of the page must be on the free list. They are unlinked before the page goes back,
// since their links live inside it.
void ReleasePage(PlyxPoolSet* set, PlyxBlockHeader* first) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(first);
  for (uint32_t i = 0; i < set->blocksPerPage; ++i)
    ListUnlink(FreeBlocks(set), reinterpret_cast<PlyxBlockHeader*>(bytes + size_t{i} * kPlyxBlockSize));
  // Cleared before the page is returned; otherwise other memory later placed at this address would
  // be taken for pool elements.
  SetPageBit(first, false);
  ForgetPage(set, first);
  if (PlyxPageFreeFn freePage = PlyxLib::PageFree()) freePage(first, set->owner);
}

Grow TakeBlock(PlyxPool* pool, PlyxBlockHeader** out) {
  PlyxPoolSet* set = pool->set;
  if (!set->freeHead) {
    const Grow g = GrowSet(set);
    if (g != Grow::kOk) return g;
  }
  PlyxBlockHeader* b = set->freeHead;
  ListUnlink(FreeBlocks(set), b);
  // This offset is how a later free finds its pool from the element's address.
  b->pool = ToOffset(pool);
  b->freeElements = pool->elementsPerBlock;
  b->freeList = 0;
  FirstBlockOfPage(set, b)->freeBlocksInPage--;
  *out = b;
  return Grow::kOk;
}

// b must already be off the pool's lists. The page may be gone on return, so the caller must not
// touch b afterwards.
void GiveBlockBack(PlyxPoolSet* set, PlyxBlockHeader* b) {
  b->pool = 0;
  b->freeList = 0;
  ListPushBack(FreeBlocks(set), b);
  PlyxBlockHeader* first = FirstBlockOfPage(set, b);
  if (++first->freeBlocksInPage == set->blocksPerPage) ReleasePage(set, first);
}

// --- pools -------------------------------------------------------------------------

Grow PoolAlloc(PlyxPool* pool, void** out) {
  if (!pool->partialHead) {
    PlyxBlockHeader* b = nullptr;
    const Grow g = TakeBlock(pool, &b);
    if (g != Grow::kOk) return g;
    ListPushFront(PartialBlocks(pool), b);
    // A pool has a single bump pointer, for its newest block. That is enough because a new block
    // is taken only when no partial one is left, so earlier blocks have handed out every element
    // and can offer only freed ones.
    pool->bump = reinterpret_cast<uint8_t*>(b) + pool->headerSize;
  }
  PlyxBlockHeader* b = pool->partialHead;
  void* element;
  // Freed elements go first, latest freed first; the first four bytes of a free element hold the
  // offset of the next one, with 0 ending the chain.
  if (b->freeList) {
    element = FromOffset<void>(b->freeList);
    b->freeList = *static_cast<uint32_t*>(element);
  } else {
    element = pool->bump;
    pool->bump += pool->elementSize;
  }
  // A block with nothing left leaves the partial list, so the head of that list can always serve a
  // request.
  if (--b->freeElements == 0) {
    ListUnlink(PartialBlocks(pool), b);
    ListPushFront(FullBlocks(pool), b);
  }
  *out = element;
  return Grow::kOk;
}

void PoolFree(PlyxPool* pool, void* element) {
  // The element's own first four bytes become the link, so its old content is lost at once.
  PlyxBlockHeader* b = BlockOf(element);
  *static_cast<uint32_t*>(element) = b->freeList;
  b->freeList = ToOffset(element);
  // Tested before the count goes up: zero means the block was on the full list. With one element
  // per block, it passes through the partial list and goes straight back to the set.
  if (b->freeElements == 0) {
    ListUnlink(FullBlocks(pool), b);
    ListPushBack(PartialBlocks(pool), b);
  }
  if (++b->freeElements == pool->elementsPerBlock) {
    ListUnlink(PartialBlocks(pool), b);
    GiveBlockBack(pool->set, b);
  }
}

PlyxPool* OwningPool(const void* block) {
  // The bit must be checked before the header is read, because a heap block has no block header at
  // the rounded-down address.
  if (!PageBitSet(block)) return nullptr;
  return FromOffset<PlyxPool>(BlockOf(block)->pool);
}

uint32_t RoundUp(uint32_t v, uint32_t alignment) { return (v + alignment - 1) & ~(alignment - 1); }

// Pool records sit in the window: block headers name them by offset.
PlyxPool* NewPool(PlyxPoolSet* set, const char* name, uint32_t nominal, uint32_t alignment) {
  // Below 4 becomes 4, and a larger value that is not a power of two becomes 8: 2 gives 4, 24
  // gives 8.
  if (alignment < 4 || (alignment & (alignment - 1)) != 0) alignment = alignment < 4 ? 4 : 8;
  // At least four bytes, so that a free element can hold its link. A nominal 20 at alignment 8
  // takes 24 bytes.
  const uint32_t elementSize = RoundUp(nominal < 4 ? 4 : nominal, alignment);
  const uint32_t headerSize = RoundUp(sizeof(PlyxBlockHeader), alignment);
  if (headerSize + elementSize > kPlyxBlockSize) return nullptr;
  void* record = PlyxMem::Alloc(sizeof(PlyxPool), 8, nullptr);
  if (!record) return nullptr;
  if (!RangeInWindow(record, sizeof(PlyxPool))) {
    PlyxMem::Free(record);
    return nullptr;
  }
  PlyxPool* pool = new (record) PlyxPool{};
  pool->set = set;
  pool->elementSize = elementSize;
  pool->headerSize = headerSize;
  pool->elementsPerBlock = (kPlyxBlockSize - headerSize) / elementSize;
  pool->name = name;
  pool->nominalSize = nominal;
  return pool;
}

// A null pool is accepted and still takes a slot, which keeps the small classes at their fixed
// indices. The table grows 16, 24, 36.
bool AppendPool(PlyxPoolSet* set, PlyxPool* pool) {
  if (set->poolCount == set->poolCapacity) {
    const uint32_t capacity = set->poolCapacity ? set->poolCapacity + set->poolCapacity / 2 : 16;
    void* table = PlyxMem::Alloc(capacity * sizeof(PlyxPool*), 8, nullptr);
    if (!table) return false;
    if (set->poolCount) std::memcpy(table, set->pools, set->poolCount * sizeof(PlyxPool*));
    PlyxMem::Free(set->pools);
    set->pools = static_cast<PlyxPool**>(table);
    set->poolCapacity = capacity;
  }
  set->pools[set->poolCount++] = pool;
  return true;
}

}  // namespace

namespace PlyxMem {

// A size of zero gives null. For a pooled element the alignment and tags are not used; the pool's
// own alignment applies. A class without a pool falls through to the heap.
void* Alloc(size_t n, size_t alignment, MemContext* context, uint32_t tag1, uint32_t tag2) {
  if (n == 0) return nullptr;
  if (context && context->pools && n <= kPlyxLargestPooled) {
    PlyxPoolSet* set = context->pools;
    const uint32_t c = ClassOf(n);
    if (c < set->poolCount && set->pools[c]) {
      void* element = nullptr;
      const Grow g = PoolAlloc(set->pools[c], &element);
      if (g == Grow::kOk) return element;
      if (g == Grow::kFailed) return nullptr;
      // A page outside the window: the heap serves the request.
    }
  }
  return HeapBlock(n, alignment, context, tag1, tag2);
}

// Needs no context: the address alone decides between pool and heap, so one call serves both kinds
// of block.
void Free(void* block) {
  if (!block) return;
  if (PlyxPool* pool = OwningPool(block)) {
    PoolFree(pool, block);
    return;
  }
  HeapRelease(block);
}

void FreeEntry(void* block) { Free(block); }

// With a pool, n is not looked at, so the pool must have been made for at least that size, and a
// failure gives null without trying the heap.
void* AllocFromPool(MemContext* const* holder, PlyxPool* pool, size_t n, uint32_t tag1, uint32_t tag2) {
  if (pool) {
    void* element = nullptr;
    return PoolAlloc(pool, &element) == Grow::kOk ? element : nullptr;
  }
  return Alloc(n, 8, holder ? *holder : nullptr, tag1, tag2);
}

// Compares with the nominal size and not the rounded element size: in a pool of 32, n = 30 returns
// the block and n = 33 returns null. A heap block also gives null, since its size is not known
// here.
void* FitsInPlace(const void* block, size_t n) {
  if (!block) return nullptr;
  PlyxPool* pool = OwningPool(block);
  return pool && pool->nominalSize >= n ? const_cast<void*>(block) : nullptr;
}

void* FitsInPlaceEntry(const void* block, size_t n) { return FitsInPlace(block, n); }

// Without page callbacks the set is still made, with null in every small class, so those requests
// go to the heap.
bool CreatePoolSet(MemContext* context) {
  void* record = Alloc(sizeof(PlyxPoolSet), 8, nullptr);
  if (!record) return false;
  PlyxPoolSet* set = new (record) PlyxPoolSet{};
  set->owner = context;
  const bool pooled = PlyxLib::PagesConfigured();
  set->blocksPerPage = pooled ? PlyxLib::PageSize() / kPlyxBlockSize : 0;
  for (uint32_t c = 0; c < kPlyxSmallClassCount; ++c) {
    PlyxPool* pool = nullptr;
    // Class 0 holds 8 bytes and class c holds 16 * c, so class 3 holds 48.
    if (pooled) pool = c == 0 ? NewPool(set, "SmallObject", 8, 8) : NewPool(set, "SmallObject", 16 * c, 16);
    if (!AppendPool(set, pool)) {
      if (pool) Free(pool);
      // Attached only so that DestroyPoolSet can find the half-built set; that call detaches it
      // again. The pool that did not get into the table is freed separately above.
      context->pools = set;
      DestroyPoolSet(context);
      return false;
    }
  }
  context->pools = set;
  return true;
}

// Pages go back whole, whatever is still in use, so every pointer into the set's pools ends here.
// Block lists are not unwound, because their links vanish with the pages.
void DestroyPoolSet(MemContext* context) {
  if (!context || !context->pools) return;
  PlyxPoolSet* set = context->pools;
  context->pools = nullptr;
  PlyxPageFreeFn freePage = PlyxLib::PageFree();
  for (uint32_t i = 0; i < set->pageCount; ++i) {
    SetPageBit(set->pages[i], false);
    if (freePage) freePage(set->pages[i], set->owner);
  }
  HeapRelease(set->pages);
  // The records and tables were allocated without a context and came from the heap, so they
  // outlive the pages; null slots are passed over by Free.
  for (uint32_t i = 0; i < set->poolCount; ++i) Free(set->pools[i]);
  Free(set->pools);
  Free(set);
}

// Names are matched by pointer, not by text, and only the pointer is stored, so callers must pass
// the same lasting string each time. A pool found this way keeps its first size and alignment.
PlyxPool* GetNamedPool(MemContext* context, const char* name, uint32_t size, uint32_t alignment) {
  if (!context || !context->pools || !PlyxLib::PagesConfigured()) return nullptr;
  PlyxPoolSet* set = context->pools;
  if (set->blocksPerPage == 0) return nullptr;
  // Starts after the small classes, whose slots may be null; later slots are filled only with real
  // pools.
  for (uint32_t i = kPlyxSmallClassCount; i < set->poolCount; ++i)
    if (set->pools[i]->name == name) return set->pools[i];
  PlyxPool* pool = NewPool(set, name, size, alignment);
  if (!pool) return nullptr;
  if (!AppendPool(set, pool)) {
    Free(pool);
    return nullptr;
  }
  return pool;
}

// The bitmap goes back through the current heap free callback, so this must run before the library
// settings are reset. Pages still in use lose their marks.
void ResetForTesting() {
  PlyxMutexLock lock(MemoryLock());
  std::atomic<uint32_t>* words = gPageBitmap.words.exchange(nullptr, std::memory_order_acq_rel);
  if (words) HeapRelease(words);
  gPageBitmap.pageShift = 0;
  gPageBitmap.bytes = 0;
}

bool PageMarkedForTesting(const void* p) { return PageBitSet(p); }

}  // namespace PlyxMem
}  // namespace plyx
