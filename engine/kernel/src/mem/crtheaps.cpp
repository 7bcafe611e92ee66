// The heap kinds backed by the C run time's heap: counting (0, 3), aligned
// (4), misaligning (5) and retaining (7).
#include <cstring>

#include "kernel/mem/crtheap.h"
#include "kernel/mem/heapkinds.h"

namespace mem {

// --- CrtHeap ----------------------------------------------------------------

void CrtHeap::Count(size_t added, size_t removed) {
  // The peak is compared after both steps, so a resize counts by its net change: when the only
  // block grows from 100 to 160 bytes, m_Used passes through 260 but the peak becomes 160.
  m_Used += added;
  m_Used -= removed;
  if (m_Used > m_Peak) m_Peak = m_Used;
}

void* CrtHeap::Alloc(size_t size) {
  void* block = crt::Malloc(size);
  // Counts the size the run time reports, not the requested one, so that Free, which is given only
  // the block, subtracts the same number.
  if (block) Count(crt::MSize(block), 0);
  return block;
}

void* CrtHeap::Realloc(void* block, size_t size) {
  if (!block) return Alloc(size);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  // Must be read before the call, which can release the old block. A failed resize leaves both the
  // block and the count as they were.
  const size_t old = crt::MSize(block);
  void* moved = crt::Realloc(block, size);
  if (moved) Count(crt::MSize(moved), old);
  return moved;
}

void CrtHeap::Free(void* block) {
  if (!block) return;
  Count(0, crt::MSize(block));
  crt::Free(block);
}

size_t CrtHeap::GetSize(const void* block) { return crt::MSize(block); }

void* CrtHeap::AllocAligned(size_t size, size_t alignment) {
  void* block = crt::AlignedMalloc(size, alignment);
  if (block) Count(crt::AlignedMSize(block), 0);
  return block;
}

void* CrtHeap::ReallocAligned(void* block, size_t size, size_t alignment) {
  if (!block) return AllocAligned(size, alignment);
  const size_t old = crt::AlignedMSize(block);
  void* moved = crt::AlignedRealloc(block, size, alignment);
  // A null result has two meanings here. For size 0 the old block has been freed and its bytes
  // come off the count; for other sizes the resize failed and the block stays live and counted.
  if (moved)
    Count(crt::AlignedMSize(moved), old);
  else if (size == 0)
    Count(0, old);
  return moved;
}

void CrtHeap::FreeAligned(void* block) {
  if (!block) return;
  Count(0, crt::AlignedMSize(block));
  crt::AlignedFree(block);
}

size_t CrtHeap::GetAlignedSize(const void* block) { return crt::AlignedMSize(block); }

// --- MisaligningHeap --------------------------------------------------------

// The underlying block's address is kept, unaligned, in the 8 bytes below
// the block.
void* MisaligningHeap::Underlying(const void* block) {
  uintptr_t underlying;
  std::memcpy(&underlying, static_cast<const uint8_t*>(block) - sizeof underlying, sizeof underlying);
  return reinterpret_cast<void*>(underlying);
}

void* MisaligningHeap::Alloc(size_t size) {
  constexpr size_t kHead = sizeof(uintptr_t);
  // Rejects sizes for which the padded sum below would wrap. The padding covers the largest offset
  // used, kHead plus twice kAlignment, so size bytes remain from the block's start in either case.
  if (size > SIZE_MAX - 2 * kAlignment - kHead) return nullptr;
  void* underlying = crt::AlignedMalloc(size + 2 * kAlignment + kHead, kAlignment);
  if (!underlying) return nullptr;
  uintptr_t address = reinterpret_cast<uintptr_t>(underlying) + kHead + kAlignment;
  // Leaves the block on a multiple of kAlignment that is not a multiple of twice that, given that
  // kHead is itself a multiple. Were kAlignment 4, an underlying address of 0x1004 would give
  // 0x1010, which 8 divides, and so move on to 0x1014.
  if (address % (2 * kAlignment) == 0) address += kAlignment;
  auto* block = reinterpret_cast<uint8_t*>(address);
  const auto stored = reinterpret_cast<uintptr_t>(underlying);
  std::memcpy(block - kHead, &stored, sizeof stored);
  // GetSize finds the underlying block through the stored address, so this has to come after the
  // copy above.
  Count(GetSize(block), 0);
  return block;
}

size_t MisaligningHeap::GetSize(const void* block) {
  if (!block) return 0;
  const auto* underlying = static_cast<const uint8_t*>(Underlying(block));
  return crt::AlignedMSize(underlying) - static_cast<size_t>(static_cast<const uint8_t*>(block) - underlying);
}

void MisaligningHeap::Free(void* block) {
  if (!block) return;
  Count(0, GetSize(block));
  crt::AlignedFree(Underlying(block));
}

void* MisaligningHeap::Realloc(void* block, size_t size) { return ReallocByMoving(block, size); }

// --- RetainingHeap ----------------------------------------------------------

void RetainingHeap::List::Add(void* block) {
  if (m_Count == m_Capacity) {
    const uint32_t capacity = m_Capacity ? m_Capacity * 2 : 64;
    void* items = crt::Realloc(m_pItems, capacity * sizeof(void*));
    if (!items) return;
    m_pItems = static_cast<void**>(items);
    m_Capacity = capacity;
  }
  m_pItems[m_Count++] = block;
}

void RetainingHeap::List::Release() {
  crt::Free(m_pItems);
  m_pItems = nullptr;
  m_Count = 0;
  m_Capacity = 0;
}

RetainingHeap::RetainingHeap(bool tracking, uint32_t reserve) : m_Tracking(tracking) {
  if (tracking && reserve) {
    m_Freed.m_pItems = static_cast<void**>(crt::Malloc(reserve * sizeof(void*)));
    if (m_Freed.m_pItems) m_Freed.m_Capacity = reserve;
  }
}

// Calls the base class's Free by name, since this class's own would put the blocks back on the
// list being walked.
RetainingHeap::~RetainingHeap() {
  // Every retained block goes back once (the tracking list holds the same
  // addresses).
  for (uint32_t i = 0; i < m_Retained.m_Count; ++i) CrtHeap::Free(m_Retained.m_pItems[i]);
  m_Retained.Release();
  m_Freed.Release();
}

// Holds the block until the destructor instead of returning it to the run time, and shrinks it to
// 4 bytes first to limit the cost. The shrink may return another address, which is then the one to
// retain; if it fails, the block is kept at its full size.
void RetainingHeap::Free(void* block) {
  if (!block) return;
  if (GetSize(block) > 4) {
    void* shrunk = CrtHeap::Realloc(block, 4);
    if (shrunk) block = shrunk;
  }
  m_Retained.Add(block);
  ++m_RetainedCount;
  if (m_Tracking) m_Freed.Add(block);
}

void* RetainingHeap::Realloc(void* block, size_t size) { return ReallocByMoving(block, size); }

}  // namespace mem
