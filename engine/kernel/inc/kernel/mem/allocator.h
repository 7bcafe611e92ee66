#pragma once
// The engine allocator: blocks of 1 to 64 bytes from eight size-class pools,
// everything else from the main heap (kernel/mem/heap.h), short-lived blocks
// from a 4 MB last-in-first-out temp stack. All of its memory lies in the
// engine's address window.
//
// Its front keeps freed blocks for reuse without the memory lock: each
// thread caches small blocks per pool and, over the dlmalloc heap, main-heap
// blocks below kLargestHeapCached per size class; blocks the heap maps
// directly from the system are set aside (a few, under the lock) instead of
// being unmapped, so that a table of the same size reuses their pages. A
// thread's caches refill from a span of each pool that the thread holds
// alone and cut main-heap blocks below 2 KB from a region of the heap of its
// own, so that the blocks of different threads share no cache line (but at
// a region's two ends, beside the heap's other blocks). The
// statistics count none of the kept blocks or regions as used.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/heap.h"
#include "win32/sync.h"

namespace mem {

class DlHeap;
class SizeClassPool;
struct ThreadCache;

// Blocks of the pool sitting in threads' caches of small blocks (free for
// the program, taken from the pool's point of view).
uint32_t CachedBlockCount(const SizeClassPool* pool);

// A heap over one buffer whose header is the start of the buffer itself;
// serves blocks of one size. The blocks are cut into spans of a power of
// two blocks, each starting on a cache line; a span keeps its own free list
// and hands out its never-used blocks in order. A thread's cache refills
// from a span it holds alone, so that the blocks of different threads do
// not share cache lines (the table of spans lies between the header and
// the first block). Its owner serialises the calls that change it; the
// counts and the ownership test may be read from any thread.
class SizeClassPool : public Heap {
 public:
  // Null when the buffer cannot hold the header, the span table and one
  // block.
  static SizeClassPool* Create(void* buffer, size_t bytes, uint32_t classSize, uint32_t alignment);

  // What the ownership test reads, fixed once the pool is made (but the
  // carved counts it points to). The allocator keeps a copy beside its
  // other read-mostly fields, so that a free reads no line of the pool's
  // header, which every refill and drain writes.
  struct BlockTest {
    const uint8_t* mp_First = nullptr;
    uintptr_t m_Bytes = 0;  // of the blocks
    uint64_t m_Magic = 0;
    const std::atomic<uint32_t>* mp_Carved = nullptr;
    uint32_t m_SpanShift = 0;
    uint32_t m_SpanMask = 0;  // blocks in a span, less one

    // The block lies among the blocks handed out so far, on a block
    // boundary. Asked on every free: the division is one multiplication,
    // whose high half is the block's index and whose low half is below the
    // magic number only when nothing remains (exact for offsets below 2^32,
    // to which the constructor keeps the pool).
    bool Owns(const void* block) const {
      const uintptr_t offset = reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(mp_First);
      if (offset >= m_Bytes) return false;
      const unsigned __int128 product = static_cast<unsigned __int128>(offset) * m_Magic;
      if (static_cast<uint64_t>(product) >= m_Magic) return false;
      const auto index = static_cast<uint32_t>(product >> 64);
      return (index & m_SpanMask) < mp_Carved[index >> m_SpanShift].load(std::memory_order_relaxed);
    }
  };
  BlockTest GetBlockTest() const {
    return {m_pFirst, static_cast<uintptr_t>(m_pEnd - m_pFirst), m_Magic, m_pCarved, m_SpanShift, GetSpanBlocks() - 1};
  }
  bool Owns(const void* block) const { return GetBlockTest().Owns(block); }

  void* Alloc(size_t size) override;
  void* Realloc(void* block, size_t size) override;
  void Free(void* block) override;
  size_t GetSize(const void*) override { return m_BlockSize; }
  void* AllocAligned(size_t size, size_t alignment) override;
  void* ReallocAligned(void* block, size_t size, size_t alignment) override;
  void FreeAligned(void* block) override { Free(block); }
  size_t GetAlignedSize(const void*) override { return m_BlockSize; }
  uint64_t GetUsedBytes() override { return uint64_t{m_TotalBlocks - GetFreeBlocks()} * m_BlockSize; }
  // Blocks resting in threads' caches count as in use here: the peak is
  // the most blocks ever out of the pool's own free list.
  uint64_t GetPeakBytes() override { return uint64_t{m_TotalBlocks - m_LowestFree} * m_BlockSize; }

  uint32_t GetBlockSize() const { return m_BlockSize; }
  uint32_t GetTotalBlocks() const { return m_TotalBlocks; }
  // Free blocks, those in threads' caches included.
  uint32_t GetFreeBlocks() const { return m_FreeBlocks.load(std::memory_order_relaxed) + CachedBlockCount(this); }
  uint8_t* GetFirstBlock() const { return m_pFirst; }
  uint32_t GetSpanBlocks() const { return 1u << m_SpanShift; }

  // Under the owner's lock, for a thread's cache: up to count free blocks,
  // linked through their first words (the last link null) and still
  // poisoned; *taken receives how many. They come from the span *held
  // names while it has free blocks; else that span is let go and another
  // is held instead (a free one no thread holds, else one never used);
  // when every span with free blocks is held, from one of those without
  // holding it. Null when the pool has no free block.
  void* TakeRun(int32_t* held, uint32_t count, uint32_t* taken);
  // Under the owner's lock: a held span goes back to shared use.
  void LetGo(int32_t span);

 private:
  SizeClassPool(uint8_t* buffer, size_t bytes, uint32_t classSize, uint32_t alignment);

  struct Span {
    void* mp_FreeHead = nullptr;  // a free block's first word links to the next
    uint32_t m_Listed = 0;        // blocks on that list
    // In the list of spans no thread holds that have free blocks.
    int32_t m_NextOpen = -1;
    int32_t m_PrevOpen = -1;
    bool mb_Held = false;
    bool mb_Open = false;
  };

  // The block at (or containing) a byte offset from the first block.
  uint32_t IndexAt(uintptr_t offset) const {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(offset) * m_Magic) >> 64);
  }
  uint32_t SpanOf(const void* block) const {
    return IndexAt(static_cast<uintptr_t>(static_cast<const uint8_t*>(block) - m_pFirst)) >> m_SpanShift;
  }
  uint32_t BlocksIn(uint32_t span) const;
  uint32_t FreeIn(uint32_t span) const;
  void* TakeFrom(uint32_t span);
  void AddOpen(uint32_t span);
  void RemoveOpen(uint32_t span);
  // A span to hold: the latest opened free one, else one never used; -1
  // when neither is left.
  int32_t Claim();
  // A span never used, opened for everyone; -1 when none is left.
  int32_t OpenUnused();
  int32_t AnyWithFree() const;

  uint32_t m_BlockSize;
  uint64_t m_Magic;  // 2^64 / block size, rounded up
  uint8_t* m_pFirst;
  uint8_t* m_pEnd;
  Span* m_pSpans;
  // Per span, the blocks handed out so far from its never-used part: the
  // ownership test reads them on any thread.
  std::atomic<uint32_t>* m_pCarved;
  uint32_t m_SpanShift;
  uint32_t m_SpanCount;
  uint32_t m_OpenedSpans = 0;  // spans below this one have been used
  int32_t m_OpenHead = -1;
  uint32_t m_TotalBlocks;
  std::atomic<uint32_t> m_FreeBlocks;
  uint32_t m_LowestFree;
  [[maybe_unused]] uint32_t m_Alignment;
};

// Blocks {8-byte head holding the payload size, payload (16-aligned), 8-byte
// foot repeating the size}; bit 0 of head and foot marks a released block.
// Space comes back from the top only.
class TempStack {
 public:
  void Init(void* buffer, size_t bytes);
  void* Alloc(size_t size);
  // False when the block is not the stack's (the caller frees it elsewhere).
  bool Release(void* block);
  bool Contains(const void* block) const;

  uint8_t* GetFirst() const { return m_pFirst; }
  uint8_t* GetTop() const { return m_pTop; }
  uint8_t* GetEnd() const { return m_pEnd; }
  uint8_t* GetBuffer() const { return m_pBuffer; }

 private:
  uint8_t* m_pBuffer = nullptr;
  uint8_t* m_pFirst = nullptr;
  uint8_t* m_pEnd = nullptr;
  uint8_t* m_pTop = nullptr;
};

class Allocator : public AllocatorInterface {
 public:
  static constexpr size_t kArenaSize = 289406976;
  static constexpr size_t kTempStackSize = 4194304;
  static constexpr uint32_t kPoolCount = 8;
  static constexpr uint32_t kLargestPooled = 64;
  static constexpr uint32_t kPoolAlignment = 8;
  static constexpr uint32_t kKind = 5;
  // Main-heap blocks smaller than this go through the threads' caches;
  // blocks the caches hand out are aligned to kHeapCacheAlignment.
  static constexpr size_t kLargestHeapCached = 128 * 1024;
  static constexpr size_t kHeapCacheAlignment = 16;
  // Directly mapped blocks set aside at most; one goes back to the heap
  // when it was not asked for again during this many main-heap requests
  // under the lock, so that a set that is not repeated costs no memory.
  static constexpr uint32_t kSetAsideSlots = 8;
  static constexpr uint64_t kSetAsideBytes = 16 * 1024 * 1024;
  static constexpr uint64_t kSetAsideAge = 256;

  // Pool buffer of a block size: 1 MB for 24 and 32 bytes, 512 KB otherwise.
  static size_t PoolBytes(uint32_t blockSize);

  explicit Allocator(uint32_t heapKind = g_HeapKind);
  ~Allocator() override;
  // False when a part could not be created (its requests then fail).
  bool IsValid() const;

  uint32_t GetKind() const override { return kKind; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_AllocatorClassDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Allocator, AllocatorInterface>(this, id); }

  using AllocatorInterface::Alloc;
  using AllocatorInterface::AllocAligned;
  using AllocatorInterface::AllocTemp;
  using AllocatorInterface::Realloc;
  using AllocatorInterface::ReallocAligned;
  void* Alloc(size_t size, const char* file, uint32_t line, uintptr_t spare) override;
  void* Realloc(void* block, size_t size, const char* file, uint32_t line, uintptr_t spare) override;
  void Free(void* block) override;
  void* AllocAligned(size_t size, size_t alignment, const char* file, uint32_t line, uintptr_t spare) override;
  void* ReallocAligned(void* block, size_t size, size_t alignment, const char* file, uint32_t line,
                       uintptr_t spare) override;
  void FreeAligned(void* block) override;
  void* AllocTemp(size_t size, const char* file, uint32_t line, uintptr_t spare) override;
  void FreeTemp(void* block) override;
  bool CheckHeap() override;
  void ClearStateFlag() override;
  bool GetStateFlag() const override;
  uint64_t GetUsedBytes() override;
  uint64_t GetPeakBytes() override;
  uint64_t GetTotalBytes() override;
  uint64_t GetAvailableBytes() override;
  void Lock() override;
  void Unlock() override;

  // The first pool, by block size, that owns the block; else the main heap.
  Heap* FindOwner(const void* block);
  // Hands the calling thread's cached small blocks back to their pools
  // (a thread's cache is also flushed when the thread ends).
  void FlushThreadCache();
  // Trims the allocator's front: the blocks set aside go back to the main
  // heap, and every thread's cached blocks to their pools and heap, the
  // caller's at once, every other thread's at its next cached call (a cache
  // belongs to its thread and is never emptied from another).
  void Trim();
  // Directly mapped blocks set aside now, and their chunk bytes.
  uint32_t GetSetAsideCount();
  uint64_t GetSetAsideBytes();
  // 0 for null; else the owner's aligned size of the block.
  size_t GetAlignedBlockSize(const void* block);

  Heap* GetMainHeap() const { return m_pMainHeap; }
  SizeClassPool* GetPool(uint32_t i) const { return m_Pools[i]; }
  const TempStack& GetTempStack() const { return m_TempStack; }
  uint32_t GetHeapKind() const { return m_HeapKind; }

 private:
  void LockTemp();
  void UnlockTemp();
  SizeClassPool* PoolFor(size_t size) const { return m_Pools[(size - 1) / 8]; }
  bool IsPool(const Heap* heap) const;
  // The index of the pool that owns the block, kPoolCount when none does.
  uint32_t PoolIndexOf(const void* block) const {
    // The pools lie side by side in one buffer cut at kPoolSegmentShift
    // steps: the segment names the only pool that may hold the block.
    const uintptr_t offset = reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(mp_PoolBuffer);
    if (offset >= m_PoolBufferBytes) return kPoolCount;
    const uint32_t i = m_SegmentPools[offset >> kPoolSegmentShift];
    return i < kPoolCount && m_PoolTests[i].Owns(block) ? i : kPoolCount;
  }
  SizeClassPool* FindPool(const void* block) const {
    const uint32_t i = PoolIndexOf(block);
    return i < kPoolCount ? m_Pools[i] : nullptr;
  }
  // The calling thread's cache, caught up with trims; null when none can be
  // made.
  ThreadCache* ThisThreadsCache();
  ThreadCache* ThisThreadsCacheSlow();
  // The cache the thread used last when it is this allocator's and has seen
  // every trim; else null.
  ThreadCache* CurrentCache() const;
  // Small blocks through the calling thread's cache; null when the cache
  // and the pool have none (the caller then takes the locked path).
  void* AllocCached(size_t size);
  // A request of 1 to kLargestPooled bytes, through the cache when it can.
  void* AllocSmall(size_t size);
  void* AllocSmallSlow(size_t size);
  // Under the memory lock: the size's pool, else the main heap.
  void* AllocLocked(size_t size);
  // A block of pool c back, into the thread's cache when it can.
  void FreeSmall(void* block, uint32_t c);
  void FreeSmallSlow(void* block, uint32_t c);
  // Any other block (null ignored): into the cache when it keeps it, else
  // to its owner under the lock.
  void FreeOutsidePools(void* block, bool aligned);
  // Main-heap blocks of the caches, a miss refilling the size's class from
  // the heap under one lock: null when there is no cache or the heap has
  // no room.
  void* AllocCachedHeap(size_t size, size_t alignment);
  // False when the front does not keep the block (the caller frees it
  // under the lock).
  bool FreeCachedHeap(void* block);
  // Directly mapped blocks: SetAside keeps one (false when it is too large
  // to keep), TakeSetAside gives the smallest kept block that fits without
  // wasting more than a quarter (null when none; under the memory lock).
  bool SetAside(void* block, size_t chunk);
  void* TakeSetAside(size_t size);
  void ReleaseSetAside();
  void ReleaseOldestSetAside();
  // Counts a main-heap request under the lock; the oldest block set aside
  // goes back once it is too old.
  void AgeSetAside();

  friend struct ThreadCache;

  struct SetAsideBlock {
    void* mp_Block;
    size_t m_Chunk;
    size_t m_Usable;
    uint64_t m_Since;  // the main-heap request count when set aside
  };

  Heap* m_pMainHeap = nullptr;
  [[maybe_unused]] uintptr_t m_Spare = 0;
  TempStack m_TempStack;
  SizeClassPool* m_Pools[kPoolCount] = {};
  [[maybe_unused]] uint32_t m_ConfigSpare0 = 0;
  size_t m_ArenaSize = kArenaSize;
  size_t m_TempStackSize = kTempStackSize;
  [[maybe_unused]] uint32_t m_ConfigSpare1 = 0;
  [[maybe_unused]] bool m_Flag = false;
  uint32_t m_HeapKind;
  // Never reused, so that a thread's cache of a deleted allocator is never
  // taken for that of a new one at the same address.
  uint64_t m_Id;
  // Counts Trim calls; a thread's cache that has seen fewer flushes itself.
  std::atomic<uint32_t> m_Trims{0};
  // Each pool's ownership test, so that a free reads none of the pools'
  // headers (a pool that could not be made owns nothing).
  SizeClassPool::BlockTest m_PoolTests[kPoolCount];
  // The one buffer of every pool, each pool's part a whole number of
  // segments (pool bytes are multiples of 512 KB); the pool of each
  // segment, kPoolCount when none.
  static constexpr uint32_t kPoolSegmentShift = 19;
  static constexpr uint32_t kPoolSegments = 16;
  uint8_t* mp_PoolBuffer = nullptr;
  size_t m_PoolBufferBytes = 0;
  uint8_t m_SegmentPools[kPoolSegments] = {};
  // The main heap when the front keeps its blocks (the dlmalloc kind).
  DlHeap* m_pCachedHeap = nullptr;
  size_t m_SetAsideThreshold = SIZE_MAX;  // chunk bytes of a directly mapped block
  // Oldest first; under the memory lock.
  SetAsideBlock m_SetAside[kSetAsideSlots] = {};
  uint32_t m_SetAsideCount = 0;
  uint64_t m_SetAsideBytes = 0;
  uint64_t m_HeapAllocs = 0;
  // The memory and temp locks: recursive, never held together by the
  // allocator itself.
  win32::CRITICAL_SECTION m_MemoryLock;
  win32::CRITICAL_SECTION m_TempLock;
};

}  // namespace mem

// Creates the context tracker, the allocator and the stack mapper (in that
// order) with the C run time's allocator and binds them in their
// descriptors; does nothing when the allocator exists. The core library must
// be started.
void APP_BootMemory();
// Memory teardown at process exit: deletes and unbinds the stack mapper, the
// allocator and the context tracker. The core library stops after it.
void APP_ShutdownMemory();
