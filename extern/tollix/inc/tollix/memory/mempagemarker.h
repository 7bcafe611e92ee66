#pragma once
// The page marker: one byte per 64 KB page of the engine's address window
// tells which allocator owns the page, so the owner of any library block is
// found from its address alone. It also keeps the table of registered
// allocators and is the only path by which allocators get and return pages.
//
// Mark byte: 255 = not owned; bits 0-6 = owner id, bit 7 = last page of the
// run obtained in one call, so a release finds the run's length from its
// first page.
#include <cstddef>
#include <cstdint>

#include "tollix/core/basenotifier.h"
#include "tollix/core/config.h"
#include "tollix/core/singleton.h"
#include "tollix/memory/meminterface.h"
#include "tollix/memory/mempageinterface.h"
#include "tollix/thread/spinlock.h"

namespace Tollix {

// Splits an address into the table that covers it and the mark inside that
// table. All pages come from the engine's address window (at most 4 GB), so
// the offset of the page in the window indexes a single table; an address
// outside the window has no table.
class MemPageIndex {
 public:
  explicit MemPageIndex(const void* address);
  bool IsInWindow() const { return m_InWindow; }
  uint32_t GetPageIndex() const { return m_PageIndex; }
  uint32_t GetAllocIndex() const { return m_AllocIndex; }
  // Steps to the next 64 KB page.
  void Next();

 private:
  bool m_InWindow;
  uint32_t m_PageIndex;
  uint32_t m_AllocIndex;
};

// Notifier events: EVENT_ALLOCATOR (a registration or unregistration; data
// is the allocator) and EVENT_PAGES_REFUSED (data is the asking allocator or
// null), at most 16 sinks each; results are OR-ed and otherwise ignored.
class MemPageMarker : public BaseNotifier<16> {
 public:
  static constexpr uint32_t NUMBER_OF_ID_PER_PAGE = 65536;
  static constexpr uint32_t NUMBER_OF_INDIRECT_PAGES = 1;
  static constexpr uint8_t LAST_PAGE_BIT = 0x80;

  enum Event : uint32_t { EVENT_ALLOCATOR = 0, EVENT_PAGES_REFUSED = 1 };

  // Takes the release of every run of an allocator that is being destroyed
  // (address, size, free flags, allocator, provider).
  using FreeCallback = void (*)(void* address, size_t size, uint32_t freeFlags, MemInterface* allocator,
                                MemPageInterface* provider);

  MemPageMarker();
  ~MemPageMarker();
  MemPageMarker(const MemPageMarker&) = delete;
  MemPageMarker& operator=(const MemPageMarker&) = delete;

  bool RegisterAllocator(MemInterface& allocator);
  void UnregisterAllocator(MemInterface& allocator);
  void SetDefaultAllocator(MemInterface& allocator);

  // Lookups read the marks without the lock: marks of a live block never
  // change while it is in use.
  uint8_t GetAllocatorId(const void* address) const;
  bool IsOwned(const void* address) const { return GetAllocatorId(address) != MemInterface::VOID_ALLOC_ID; }
  // The owner of the address; null (after a report) when no allocator owns it.
  MemInterface* GetAllocator(const void* address) const;
  MemInterface* GetAllocatorById(uint8_t id) const;
  uint32_t GetTotalSystemMemory() const;

  void* AllocPages(void* hint, size_t size, uint32_t pageFlags, MemInterface* allocator, MemPageInterface& provider);
  void* AllocUnownedPages(void* hint, size_t size, uint32_t pageFlags, MemPageInterface& provider);
  bool FreePages(void* address, size_t size, uint32_t freeFlags, MemInterface* allocator,
                 MemPageInterface& provider);
  bool FreeUnownedPages(void* address, size_t size, uint32_t freeFlags, MemPageInterface& provider);
  void ReleaseAllocatorPages(MemInterface& allocator, MemPageInterface& provider);
  bool QueryPages(const void* address, MemPageRegion* region, MemPageInterface& provider);
  void SetFreeCallback(FreeCallback callback);

  // Bytes of the marked run that starts at address (0 when not marked).
  size_t GetRunSize(const void* address);
  // The raw mark of the page holding address (255 when none).
  uint8_t GetPageMark(const void* address) const;
  uint32_t GetIndirectTableCount() const { return m_IndirectTblCount; }

 private:
  bool MarkPages(void* address, uint32_t pageCount, uint8_t id);
  // Walks a run from its first page (to the page with the last-page bit, or
  // pageLimit pages when not 0), optionally unmarking; returns the run's id
  // and its page count.
  uint8_t MeasureRun(const void* address, uint32_t pageLimit, bool unmark, uint32_t* pageCount);
  bool FreePagesLocked(void* address, size_t size, uint32_t freeFlags, MemInterface* allocator,
                       MemPageInterface& provider);

  FreeCallback m_pFreeCb = nullptr;
  mutable SpinLock m_Lock;
  uint8_t* m_IndirectTbl[NUMBER_OF_INDIRECT_PAGES] = {};
  MemInterface* m_AllocatorTbl[TOLLIX_NB_ALLOCATOR_MAX] = {};
  uint32_t m_IndirectTblCount = 0;
  uint8_t m_DefaultAllocatorId = MemInterface::VOID_ALLOC_ID;
};

TOLLIX_SINGLETON_ACCESSOR(MemPageMarker)

}  // namespace Tollix
