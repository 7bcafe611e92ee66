#pragma once
// The main heap kinds. Only the dlmalloc heap runs in the program; the
// others are switched on by changing mem::g_HeapKind to find memory faults
// (misaligning, page-guard, retaining) or to use a fixed arena.
#include <cstddef>
#include <cstdint>

#include "kernel/mem/heap.h"
#include "win32/sync.h"

namespace Tollix {
class MemAllocDL283;
}

namespace mem {

// Kinds 0 and 3: the C run time's heap (kernel/mem/crtheap.h), counting the
// usable bytes of live blocks and their peak.
class CrtHeap : public Heap {
 public:
  void* Alloc(size_t size) override;
  void* Realloc(void* block, size_t size) override;
  void Free(void* block) override;
  size_t GetSize(const void* block) override;
  void* AllocAligned(size_t size, size_t alignment) override;
  void* ReallocAligned(void* block, size_t size, size_t alignment) override;
  void FreeAligned(void* block) override;
  size_t GetAlignedSize(const void* block) override;
  uint64_t GetUsedBytes() override { return m_Used; }
  uint64_t GetPeakBytes() override { return m_Peak; }

 protected:
  void Count(size_t added, size_t removed);

  uint64_t m_Used = 0;
  uint64_t m_Peak = 0;
};

// Kind 4: every plain operation is the aligned one with alignment 16.
class AlignedCrtHeap : public CrtHeap {
 public:
  static constexpr size_t kAlignment = 16;
  void* Alloc(size_t size) override { return AllocAligned(size, kAlignment); }
  void* Realloc(void* block, size_t size) override { return ReallocAligned(block, size, kAlignment); }
  void Free(void* block) override { FreeAligned(block); }
  size_t GetSize(const void* block) override { return GetAlignedSize(block); }
};

// Kind 5: every block is aligned to 4 but never to 8, so code that relies on
// alignment it did not ask for fails at once.
class MisaligningHeap : public CrtHeap {
 public:
  static constexpr size_t kAlignment = 4;
  void* Alloc(size_t size) override;
  void* Realloc(void* block, size_t size) override;
  void Free(void* block) override;
  size_t GetSize(const void* block) override;

 private:
  static void* Underlying(const void* block);
};

// Kind 7: never gives an address back. A freed block shrinks to 4 bytes and
// stays allocated, so a later use of it is never satisfied by a new block.
class RetainingHeap : public CrtHeap {
 public:
  explicit RetainingHeap(bool tracking, uint32_t reserve = 1000);
  ~RetainingHeap() override;
  void* Realloc(void* block, size_t size) override;
  void Free(void* block) override;
  uint32_t GetRetainedCount() const { return m_RetainedCount; }

 private:
  struct List {
    void** m_pItems = nullptr;
    uint32_t m_Count = 0;
    uint32_t m_Capacity = 0;
    void Add(void* block);
    void Release();
  };
  bool m_Tracking;
  List m_Retained;
  List m_Freed;  // with tracking only
  uint32_t m_RetainedCount = 0;
};

// Kind 2: the general heap of the core library on virtual-memory segments
// of the engine's address window.
class DlHeap : public Heap {
 public:
  DlHeap();
  ~DlHeap() override;
  void* Alloc(size_t size) override;
  void* Realloc(void* block, size_t size) override;
  void Free(void* block) override;
  size_t GetSize(const void* block) override;
  void* AllocAligned(size_t size, size_t alignment) override;
  void* ReallocAligned(void* block, size_t size, size_t alignment) override;
  void FreeAligned(void* block) override { Free(block); }
  size_t GetAlignedSize(const void* block) override { return GetSize(block); }
  // Blocks the allocator's front keeps for reuse (threads' caches and
  // large blocks set aside) are free for the program, so not counted.
  uint64_t GetUsedBytes() override;
  uint64_t GetPeakBytes() override { return m_PeakFootprint; }
  bool IsValid() const { return m_pHeap != nullptr; }
  // Bytes of system memory the heap holds now.
  uint64_t GetFootprint() const;

  // For the allocator's front. The chunk bytes of a block the caller holds,
  // without a lock; the part of them the block can use; and the chunk size
  // from which blocks are mapped directly from the system.
  static size_t GetHeldChunkSize(const void* block);
  static size_t UsableOfChunk(size_t chunkBytes);
  size_t GetDirectThreshold() const;
  // Cutting held blocks, so that a thread's blocks can come from one large
  // block of its own; the used bytes do not change. The chunk bytes a
  // request takes. Under the memory lock, a held block cut after its first
  // frontChunk bytes into two held blocks, the second returned. Without
  // the lock, the last tailChunk bytes of a held block whose neighbour in
  // front the caller holds as well made a held block, returned. Null when
  // the block cannot be cut there (the smallest chunk is kSmallestChunk).
  static size_t ChunkForRequest(size_t size);
  void* SplitHeld(void* block, size_t frontChunk);
  static void* CutHeldTail(void* block, size_t tailChunk);
  static constexpr size_t kSmallestChunk = 32;
  // Chunk bytes of blocks the front sets aside (under the memory lock).
  void NoteSetAside(uint64_t added, uint64_t removed) { m_SetAside += added - removed; }

 private:
  // Notes a block's size change and the footprint after it (null: none).
  void* Track(void* block, size_t newSize, size_t oldSize, uint64_t footprint);

  Tollix::MemAllocDL283* m_pHeap = nullptr;
  uint64_t m_Used = 0;
  uint64_t m_SetAside = 0;
  uint64_t m_PeakFootprint = 0;
};

// Chunk bytes of the heap's blocks resting in threads' caches (exact
// whenever no thread is inside an allocator call).
uint64_t CachedHeapBytes(const Heap* heap);
// Chunk bytes of the heap the threads' caches hold to cut blocks from (as
// exact).
uint64_t RegionHeapBytes(const Heap* heap);

// Kind 6: each block ends exactly at the end of its committed pages, before
// a reserved guard page, so a write past its end faults at once.
class PageGuardHeap : public Heap {
 public:
  static constexpr size_t kPage = 4096;

  explicit PageGuardHeap(uint32_t ringSlots = 0, bool guardBefore = false);
  ~PageGuardHeap() override;
  void* Alloc(size_t size) override;
  void* Realloc(void* block, size_t size) override;
  void Free(void* block) override;
  size_t GetSize(const void* block) override;
  void* AllocAligned(size_t size, size_t alignment) override;
  void* ReallocAligned(void* block, size_t size, size_t alignment) override;
  void FreeAligned(void* block) override { Free(block); }
  size_t GetAlignedSize(const void* block) override { return GetSize(block); }
  uint64_t GetUsedBytes() override { return m_Used; }
  uint64_t GetPeakBytes() override { return m_Peak; }
  uint64_t GetCommittedBytes() const { return m_Committed; }
  uint64_t GetPeakCommittedBytes() const { return m_PeakCommitted; }

 private:
  struct Slot {
    uint8_t* m_pBase;
    bool m_InUse;
  };
  void* AllocFromRing(size_t size);
  Slot* FindSlot(const void* block);
  void* CommitBlock(uint8_t* base, size_t size);

  bool m_GuardBefore;
  Slot* m_pRing = nullptr;
  uint32_t m_RingSlots = 0;
  uint32_t m_RingNext = 0;
  uint64_t m_Used = 0;
  uint64_t m_Peak = 0;
  uint64_t m_Committed = 0;
  uint64_t m_PeakCommitted = 0;
};

// Kind 1: one contiguous arena with 2432 segregated free lists. Blocks have a
// 16-byte head {size and flags, previous, next, alignment offset} and repeat
// their size in their last word; links are 32-bit offsets in the arena.
class BinnedArenaHeap : public Heap {
 public:
  static constexpr uint32_t kBins = 2432;
  static constexpr uint32_t kSmallLimit = 512;
  static constexpr uint32_t kLargestBinned = 134217216;
  static constexpr uint32_t kHeadSize = 16;
  static constexpr uint32_t kBlockOverhead = 32;  // a block is the request rounded to 16, plus this
  static constexpr uint32_t kUsableOverhead = 20;
  static constexpr uint32_t kSplitMinimum = 32;  // a remainder of more than 31 bytes is split off

  explicit BinnedArenaHeap(size_t arenaSize);
  ~BinnedArenaHeap() override;
  bool IsValid() const { return m_pArena != nullptr; }

  void* Alloc(size_t size) override;
  void* Realloc(void* block, size_t size) override;
  void Free(void* block) override;
  size_t GetSize(const void* block) override;
  void* AllocAligned(size_t size, size_t alignment) override;
  void* ReallocAligned(void* block, size_t size, size_t alignment) override;
  void FreeAligned(void* block) override;
  size_t GetAlignedSize(const void* block) override;
  uint64_t GetUsedBytes() override;
  uint64_t GetPeakBytes() override;

  static uint32_t BinOf(uint32_t blockSize);
  // Block size of a request (0 when it overflows).
  static uint32_t BlockSizeOf(size_t request);
  // The arena offset of the top (the never-used part).
  uint32_t GetTopOffset() const { return m_Top; }
  // Size of the block holding a payload, and whether it is free.
  uint32_t GetBlockSize(const void* payload) const;
  uint32_t CountFreeBlocks();

 private:
  static constexpr uint32_t kNil = 0xFFFFFFFFu;
  static constexpr uint32_t kInUse = 3;
  static constexpr uint32_t kFreeBinned = 0;
  static constexpr uint32_t kFreeUnsorted = 2;

  uint8_t* At(uint32_t offset) const { return m_pArena + offset; }
  uint32_t OffsetOf(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - m_pArena); }
  uint32_t Word(uint32_t offset) const;
  void SetWord(uint32_t offset, uint32_t value);
  uint32_t SizeOf(uint32_t block) const { return Word(block) & ~3u; }
  uint32_t FlagsOf(uint32_t block) const { return Word(block) & 3u; }
  void SetHeader(uint32_t block, uint32_t size, uint32_t flags);

  void LinkFront(uint32_t* head, uint32_t block);
  void Unlink(uint32_t* head, uint32_t block);
  void InsertBin(uint32_t block);
  void InsertUnsorted(uint32_t block);
  void Remove(uint32_t block);
  void FileFree(uint32_t block, uint32_t size);
  void SplitOff(uint32_t block, uint32_t need);
  uint32_t Take(uint32_t block, uint32_t need);
  uint32_t AllocBlock(uint32_t need);
  void FreeBlock(uint32_t block);
  bool ResizeInPlace(uint32_t block, uint32_t need);
  void* AllocLocked(size_t size);
  void FreeLocked(void* block);
  void* ReallocLocked(void* block, size_t size);

  uint8_t* m_pArena = nullptr;
  uint32_t m_ArenaSize = 0;
  uint32_t m_Top = 0;
  uint32_t m_Bins[kBins];
  uint32_t m_Bitmap[kBins / 32];
  uint32_t m_Unsorted = kNil;
  uint64_t m_Used = 0;
  uint64_t m_Peak = 0;
  win32::CRITICAL_SECTION m_Cs;
};

}  // namespace mem
