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

void* DlHeap::Track(void* block) {
  if (block) {
    size_t overhead = 0;
    m_Used += m_pHeap->GetBlockSize(block, &overhead);
    NotePeak();
  }
  return block;
}

void DlHeap::NotePeak() {
  const uint64_t footprint = m_pHeap->GetFootprint();
  if (footprint > m_PeakFootprint) m_PeakFootprint = footprint;
}

void* DlHeap::Alloc(size_t size) { return Track(m_pHeap->Alloc(size)); }

void* DlHeap::Realloc(void* block, size_t size) {
  if (!block) return Alloc(size);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  size_t overhead = 0;
  const size_t old = m_pHeap->GetBlockSize(block, &overhead);
  void* moved = m_pHeap->Realloc(block, size);
  if (!moved) return nullptr;
  m_Used -= old;
  return Track(moved);
}

void DlHeap::Free(void* block) {
  if (!block) return;
  size_t overhead = 0;
  m_Used -= m_pHeap->GetBlockSize(block, &overhead);
  m_pHeap->Free(block);
}

size_t DlHeap::GetSize(const void* block) {
  if (!block) return 0;
  size_t overhead = 0;
  const size_t size = m_pHeap->GetBlockSize(block, &overhead);
  return size > overhead ? size - overhead : 0;
}

void* DlHeap::AllocAligned(size_t size, size_t alignment) {
  if (alignment <= 8) return Alloc(size);
  if (size > SIZE_MAX - alignment) return nullptr;
  const size_t rounded = (size + alignment - 1) / alignment * alignment;
  return Track(m_pHeap->AllocAligned(rounded, alignment));
}

void* DlHeap::ReallocAligned(void* block, size_t size, size_t alignment) {
  if (alignment <= 8) return Realloc(block, size);
  if (!block) return AllocAligned(size, alignment);
  if (size == 0) return nullptr;  // no new block: the old one stays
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
    case HEAP_PAGE_GUARD: heap = Make<PageGuardHeap>(0u, false); break;
    case HEAP_RETAINING: heap = Make<RetainingHeap>(false, 1000u); break;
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

void DestroyHeap(Heap* heap) {
  if (!heap) return;
  heap->~Heap();
  crt::AlignedFree(heap);
}

}  // namespace mem
