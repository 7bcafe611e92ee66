/*
 * Gives each block whole pages of its own and places it so that it ends where the committed pages
 * end, which makes an overrun into a reserved page behind them fault at once. Alloc first tries a
 * ring of two-page slots reserved up front, if there is one, and otherwise reserves fresh address
 * space; both paths commit through CommitBlock, which also keeps the statistics. No size is
 * stored: GetSize works it out from the page state, and Free relies on it to find the start of the
 * pages again.
 */
#include <cstring>

#include "kernel/mem/crtheap.h"
#include "kernel/mem/heapkinds.h"
#include "kernel/mem/sanitizer.h"
#include "win32/memory.h"
#include "roundup.h"

namespace mem {

PageGuardHeap::PageGuardHeap(uint32_t ringSlots, bool guardBefore) : m_GuardBefore(guardBefore) {
  if (ringSlots == 0) return;
  m_pRing = static_cast<Slot*>(crt::Malloc(ringSlots * sizeof(Slot)));
  if (!m_pRing) return;
  for (uint32_t i = 0; i < ringSlots; ++i) {
    auto* base = static_cast<uint8_t*>(win32::VirtualAlloc(nullptr, 2 * kPage, win32::MEM_RESERVE,
                                                           win32::PAGE_EXECUTE_READWRITE));
    // Running out of address space just gives a shorter ring: m_RingSlots counts only the slots
    // that were reserved.
    if (!base) break;
    m_pRing[m_RingSlots++] = {base, false};
  }
}

PageGuardHeap::~PageGuardHeap() {
  for (uint32_t i = 0; i < m_RingSlots; ++i) {
    if (m_pRing[i].m_InUse) UnregisterRootRange(m_pRing[i].m_pBase, kPage);
    win32::VirtualFree(m_pRing[i].m_pBase, 0, win32::MEM_RELEASE);
  }
  crt::Free(m_pRing);
}

void* PageGuardHeap::CommitBlock(uint8_t* start, size_t size) {
  const size_t rounded = RoundUp(size ? size : 1, kPage);
  if (!win32::VirtualAlloc(start, rounded, win32::MEM_COMMIT, win32::PAGE_READWRITE)) return nullptr;
  RegisterRootRange(start, rounded);
  m_Used += size;
  if (m_Used > m_Peak) m_Peak = m_Used;
  // The guard page counts here although it is only reserved; Free subtracts the same sum.
  m_Committed += rounded + kPage;
  if (m_Committed > m_PeakCommitted) m_PeakCommitted = m_Committed;
  // With 4096-byte pages, a size of 100 puts the block at offset 3996 of its page. The address is
  // therefore only as aligned as the size, which is why AllocAligned rounds the size up.
  return start + rounded - size;
}

PageGuardHeap::Slot* PageGuardHeap::FindSlot(const void* block) {
  const auto* p = static_cast<const uint8_t*>(block);
  for (uint32_t i = 0; i < m_RingSlots; ++i)
    if (p >= m_pRing[i].m_pBase && p < m_pRing[i].m_pBase + kPage) return &m_pRing[i];
  return nullptr;
}

void* PageGuardHeap::AllocFromRing(size_t size) {
  Slot& slot = m_pRing[m_RingNext];
  // Only the next slot in turn is tried. While it is in use, Alloc falls back to a fresh
  // reservation and the ring does not advance. Going round in turn also leaves a freed slot
  // decommitted until the other slots have had their turn.
  if (slot.m_InUse) return nullptr;
  void* block = CommitBlock(slot.m_pBase, size);
  if (!block) return nullptr;
  slot.m_InUse = true;
  m_RingNext = (m_RingNext + 1) % m_RingSlots;
  return block;
}

void* PageGuardHeap::Alloc(size_t size) {
  if (size > SIZE_MAX - 2 * kPage) return nullptr;
  if (m_RingSlots && size <= kPage)
    if (void* block = AllocFromRing(size)) return block;
  const size_t rounded = RoundUp(size ? size : 1, kPage);
  auto* base = static_cast<uint8_t*>(
      win32::VirtualAlloc(nullptr, rounded + kPage, win32::MEM_RESERVE, win32::PAGE_EXECUTE_READWRITE));
  if (!base) return nullptr;
  void* block = CommitBlock(m_GuardBefore ? base + kPage : base, size);
  if (!block) win32::VirtualFree(base, 0, win32::MEM_RELEASE);
  return block;
}

size_t PageGuardHeap::GetSize(const void* block) {
  if (!block) return 0;
  win32::MEMORY_BASIC_INFORMATION info{};
  if (!win32::VirtualQuery(block, &info, sizeof info) || info.State != win32::MEM_COMMIT) return 0;
  return static_cast<size_t>(static_cast<uint8_t*>(info.BaseAddress) + info.RegionSize -
                             static_cast<const uint8_t*>(block));
}

void PageGuardHeap::Free(void* block) {
  if (!block) return;
  // The size comes from the page state, so it must be read before the pages are decommitted or
  // released.
  const size_t size = GetSize(block);
  const size_t rounded = RoundUp(size ? size : 1, kPage);
  m_Used -= size;
  m_Committed -= rounded + kPage;
  uint8_t* start = static_cast<uint8_t*>(block) + size - rounded;
  // Comes before the pages go away, so that no registered range covers memory that is no longer
  // committed.
  UnregisterRootRange(start, rounded);
  if (Slot* slot = FindSlot(block)) {
    win32::VirtualFree(slot->m_pBase, kPage, win32::MEM_DECOMMIT);
    slot->m_InUse = false;
    return;
  }
  win32::MEMORY_BASIC_INFORMATION info{};
  // The block lies somewhere inside its reservation, and MEM_RELEASE accepts only the
  // reservation's base address together with size 0.
  win32::VirtualQuery(block, &info, sizeof info);
  win32::VirtualFree(info.AllocationBase, 0, win32::MEM_RELEASE);
}

void* PageGuardHeap::Realloc(void* block, size_t size) { return ReallocByMoving(block, size); }

void* PageGuardHeap::AllocAligned(size_t size, size_t alignment) {
  if (alignment > kPage - 1) return nullptr;
  if (alignment < 1) alignment = 1;
  // Since the block ends on a page boundary, a size that is a multiple of a power-of-two alignment
  // also aligns its start: 100 at alignment 16 becomes 112, and with 4096-byte pages the offset is
  // 3984, which is 249 * 16.
  return Alloc(RoundUp(size, alignment));
}

void* PageGuardHeap::ReallocAligned(void* block, size_t size, size_t alignment) {
  if (alignment > kPage - 1) return nullptr;
  if (alignment < 1) alignment = 1;
  return Realloc(block, RoundUp(size, alignment));
}

}  // namespace mem
