/*
 * Puts a dlmalloc heap behind the Heap interface and holds the factory that builds the heap kinds.
 * Allocation and resizing go through the allocator's counted calls, whose reported sizes and
 * footprint Track adds to the statistics; Free subtracts the released size itself. The constructor
 * leaves m_pHeap null on failure, and CreateHeap checks IsValid before handing the heap out, which
 * the allocation methods rely on when they use m_pHeap unchecked. Objects from CreateHeap have to
 * go back through DestroyHeap, because their storage comes from crt::AlignedMalloc and not from
 * new.
 */
#include <cstring>
#include <new>

#include "kernel/mem/crtheap.h"
#include "kernel/mem/heapkinds.h"
#include "tollix/memory/memallocdl283.h"

namespace mem {

uint32_t g_HeapKind = HEAP_DLMALLOC;

// --- DlHeap -----------------------------------------------------------------

DlHeap::DlHeap() {
  void* block = crt::AlignedMalloc(sizeof(Tollix::MemAllocDL283), alignof(Tollix::MemAllocDL283));
  if (!block) return;
  m_pHeap = new (block) Tollix::MemAllocDL283();
  if (m_pHeap->GetId() == Tollix::MemInterface::VOID_ALLOC_ID) {  // no page-marker id left
    m_pHeap->~MemAllocDL283();
    crt::AlignedFree(block);
    m_pHeap = nullptr;
  }
}

DlHeap::~DlHeap() {
  if (!m_pHeap) return;
  m_pHeap->~MemAllocDL283();
  crt::AlignedFree(m_pHeap);
}

// The heap reports the block sizes and its footprint from inside its own
// locked section, so the statistics cost no further lock.
void* DlHeap::Track(void* block, size_t newSize, size_t oldSize, uint64_t footprint) {
  // A null block means the request failed. Nothing may be subtracted then, as the old block of a
  // failed resize is still live.
  if (block) {
    m_Used += newSize;
    m_Used -= oldSize;
    if (footprint > m_PeakFootprint) m_PeakFootprint = footprint;
  }
  return block;
}

namespace {

using Counts = Tollix::MemAllocDL283::Counts;

}  // namespace

uint64_t DlHeap::GetFootprint() const { return m_pHeap ? m_pHeap->GetFootprint() : 0; }

uint64_t DlHeap::GetUsedBytes() { return m_Used - m_SetAside - CachedHeapBytes(this) - RegionHeapBytes(this); }

size_t DlHeap::GetHeldChunkSize(const void* block) { return Tollix::MemAllocDL283::GetHeldChunkSize(block); }

size_t DlHeap::UsableOfChunk(size_t chunkBytes) { return chunkBytes - Tollix::MemAllocDL283::kChunkOverhead; }

size_t DlHeap::ChunkForRequest(size_t size) { return Tollix::MemAllocDL283::ChunkForRequest(size); }

void* DlHeap::SplitHeld(void* block, size_t frontChunk) { return m_pHeap->SplitHeld(block, frontChunk); }

void* DlHeap::CutHeldTail(void* block, size_t tailChunk) { return Tollix::MemAllocDL283::CutHeldTail(block, tailChunk); }

static_assert(DlHeap::kSmallestChunk == Tollix::MemAllocDL283::kSmallestChunk);

size_t DlHeap::GetDirectThreshold() const { return m_pHeap ? m_pHeap->GetParams().mmap_threshold : 0; }

void* DlHeap::Alloc(size_t size) {
  Counts counts;
  void* result = m_pHeap->AllocCounted(size, counts);
  return Track(result, counts.newSize, counts.oldSize, counts.footprint);
}

void* DlHeap::Realloc(void* block, size_t size) {
  if (!block) return Alloc(size);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  Counts counts;
  void* result = m_pHeap->ReallocCounted(block, size, counts);
  return Track(result, counts.newSize, counts.oldSize, counts.footprint);
}

void DlHeap::Free(void* block) {
  if (!block) return;
  Counts counts;
  m_pHeap->FreeCounted(block, counts);
  m_Used -= counts.oldSize;
}

size_t DlHeap::GetSize(const void* block) {
  if (!block) return 0;
  size_t overhead = 0;
  const size_t size = m_pHeap->GetBlockSize(block, &overhead);
  // The comparison keeps the unsigned subtraction from wrapping when the reported size does not
  // exceed the overhead.
  return size > overhead ? size - overhead : 0;
}

void* DlHeap::AllocAligned(size_t size, size_t alignment) {
  if (alignment <= 8) return Alloc(size);
  // Keeps the rounding below from wrapping. The size goes up to a multiple of the alignment: 100
  // bytes at alignment 64 become (100 + 63) / 64 * 64 = 128.
  if (size > SIZE_MAX - alignment) return nullptr;
  const size_t rounded = (size + alignment - 1) / alignment * alignment;
  Counts counts;
  void* result = m_pHeap->AllocAlignedCounted(rounded, alignment, counts);
  return Track(result, counts.newSize, counts.oldSize, counts.footprint);
}

void* DlHeap::ReallocAligned(void* block, size_t size, size_t alignment) {
  if (alignment <= 8) return Realloc(block, size);
  if (!block) return AllocAligned(size, alignment);
  if (size == 0) return nullptr;  // no new block: the old one stays
  // The old and new blocks exist side by side until the copy is done, so a failure returns null
  // with the old block untouched. The copy takes the smaller of the two sizes: going from 256
  // usable bytes to a request of 100, it copies 100.
  void* moved = AllocAligned(size, alignment);
  if (!moved) return nullptr;
  const size_t old = GetSize(block);
  std::memcpy(moved, block, old < size ? old : size);
  Free(block);
  return moved;
}

// --- factory ----------------------------------------------------------------

namespace {

template <class T, class... Args>
Heap* Make(Args... args) {
  void* block = crt::AlignedMalloc(sizeof(T), alignof(T));
  return block ? new (block) T(args...) : nullptr;
}

}  // namespace

Heap* CreateHeap(uint32_t kind, size_t arenaSize) {
  Heap* heap = nullptr;
  switch (kind) {
    case HEAP_CRT_COUNTING:
    case HEAP_CRT_COUNTING_2: heap = Make<CrtHeap>(); break;
    case HEAP_BINNED_ARENA:
      heap = Make<BinnedArenaHeap>(arenaSize);
      if (heap && !static_cast<BinnedArenaHeap*>(heap)->IsValid()) {
        DestroyHeap(heap);
        heap = nullptr;
      }
      break;
    case HEAP_CRT_ALIGNED: heap = Make<AlignedCrtHeap>(); break;
    case HEAP_MISALIGNING: heap = Make<MisaligningHeap>(); break;
    // With zero ring slots, each block gets an address reservation of its own.
    case HEAP_PAGE_GUARD: heap = Make<PageGuardHeap>(0u, false); break;
    case HEAP_RETAINING: heap = Make<RetainingHeap>(false, 1000u); break;
    // A kind without a case of its own, HEAP_DLMALLOC among them, gets a DlHeap.
    default:
      heap = Make<DlHeap>();
      if (heap && !static_cast<DlHeap*>(heap)->IsValid()) {
        DestroyHeap(heap);
        heap = nullptr;
      }
      break;
  }
  return heap;
}

// The destructor runs through the base class, so it has to be virtual. The address freed must be
// the one Make got from crt::AlignedMalloc, which holds as long as Heap sits at the start of each
// kind's object.
void DestroyHeap(Heap* heap) {
  if (!heap) return;
  heap->~Heap();
  crt::AlignedFree(heap);
}

}  // namespace mem
