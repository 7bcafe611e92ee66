#pragma once
// The general heap: a dlmalloc 2.8.3 style allocator (bins, trees, chunk
// headers, designated victim, top) adapted to the library's allocator
// interface. Its system memory is runs of 64 KB pages taken through the page
// marker from a page source given at construction, so frees find the heap
// from the page marks. Segments beyond the first keep their records in a
// fixed-size pool, and a segment that becomes empty is released at once
// while auto-release is on.
//
// The heap depends only on MemInterface, the page marker and a
// MemPageInterface, so other heaps (the engine's main heap) can be built on
// it with their own page source.
#include <cstddef>
#include <cstdint>

#include "tollix/memory/memallocfixed.h"
#include "tollix/memory/meminterface.h"
#include "tollix/memory/mempageinterface.h"
#include "tollix/thread/spinlock.h"

namespace Tollix {

struct DlState;  // the allocator state (private)

class MemAllocDL283 : public MemInterface {
 public:
  struct Params {
    size_t magic = 0;
    size_t page_size = 0;
    size_t granularity = 0;
    size_t mmap_threshold = 0;
    size_t trim_threshold = 0;
    size_t segment_release_threshold = 0;
    uint32_t default_mflags = 0;
  };

  // Uses the library's MemSysPage.
  MemAllocDL283();
  explicit MemAllocDL283(MemPageInterface& pageProvider);
  ~MemAllocDL283() override;

  void* Alloc(size_t size) override;
  void* AllocAligned(size_t size, size_t alignment) override;
  void* Realloc(void* block, size_t size) override;
  void* ReallocAligned(void* block, size_t size, size_t alignment) override;
  void Free(void* block) override;
  size_t GetLargestBlockSize() const override;
  size_t GetBlockSize(const void* block, size_t* overhead) const override;
  size_t GetAlignment() const override;
  const char* GetName() const override { return "Tollix DL Malloc"; }
  const char* GetVersion() const override { return "2.83"; }
  size_t GetBlockOverhead() const override;
  size_t GetDirectBlockOverhead() const override;
  uint32_t GetReservedValue() const override { return 0; }
  // Trims the top, then releases empty segments.
  void Compact() override;
  uint32_t GetPendingValue() const override { return 0; }
  // Releases every segment (other than the first) that is one free chunk;
  // returns the bytes released.
  size_t ReleaseFreeSegments(uintptr_t word = 0) override;
  // true: empty segments go back at once and the top is trimmed at the
  // granularity; false: segments are kept until released explicitly.
  void SetAutoRelease(bool enabled) override;

  // Alloc, AllocAligned, Realloc and Free that also report, from inside the
  // same locked section, what GetBlockSize gives for the new and the old
  // block and what GetFootprint gives after the call: one lock per call
  // for a caller that keeps statistics. Sizes of absent blocks are 0.
  struct Counts {
    size_t newSize = 0;
    size_t oldSize = 0;
    size_t footprint = 0;
  };
  void* AllocCounted(size_t size, Counts& counts);
  void* AllocAlignedCounted(size_t size, size_t alignment, Counts& counts);
  void* ReallocCounted(void* block, size_t size, Counts& counts);
  void FreeCounted(void* block, Counts& counts);

  // The chunk size of a block in use that the caller holds, read without
  // the lock (0 for null): a front that keeps freed blocks by size asks it
  // on every free. A chunk's size bits never change while it is in use;
  // the only writes to the same word are a neighbour's changes of its flag
  // bits, which the thread checker would report, so the read is exempt.
  static size_t GetHeldChunkSize(const void* block);
  // Bytes of a chunk that are not the block's (chunks below the direct
  // mapping threshold).
  static constexpr size_t kChunkOverhead = sizeof(size_t);
  // The chunk bytes a request of size bytes takes (below the direct mapping
  // threshold).
  static size_t ChunkForRequest(size_t size);
  // Cuts a block in use that the caller holds in two blocks in use, so that
  // a front can hand out neighbouring blocks of one large one: the block
  // keeps the first frontChunk bytes of its chunk, and the rest becomes the
  // block returned. Null, with nothing changed, unless the block is in use
  // and not mapped directly, frontChunk is a multiple of the chunk
  // alignment and both parts are at least the smallest chunk. The heap's
  // footprint is unchanged, and the chunk bytes in use add up as before.
  void* SplitHeld(void* block, size_t frontChunk);
  // Without the lock: the last tailChunk bytes of a block in use become a
  // block in use of their own, returned; the block keeps the rest. The
  // caller holds the block, and the block in front of it (so no call under
  // the lock writes its size word; the block behind is not written). Null,
  // with nothing changed, on the same conditions as SplitHeld or when the
  // block in front is not in use.
  static void* CutHeldTail(void* block, size_t tailChunk);
  static constexpr size_t kSmallestChunk = 32;

  const Params& GetParams() const { return m_Params; }
  // Bytes of system memory the heap holds (segments and direct chunks).
  size_t GetFootprint() const;
  size_t GetSegmentCount() const;
  MemPageInterface& GetPageProvider() const { return m_PageProvider; }

 private:
  friend struct DlState;
  void InitParams();

  MemPageInterface& m_PageProvider;
  Params m_Params;
  DlState* m_pState;
  mutable SpinLock m_Lock;
  SpinLock m_ParamsLock;
  MemAllocFixed m_SegmentPool;
  alignas(16) unsigned char m_StateStorage[2048];
};

}  // namespace Tollix
