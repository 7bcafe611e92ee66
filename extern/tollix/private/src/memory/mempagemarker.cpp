/*
 * Records which allocator owns each page in an address window, so a bare pointer can be traced
 * back to its allocator. RegisterAllocator gives an allocator a small id, AllocPages gets pages
 * from a provider and writes that id into one byte per page, and GetAllocator reads the byte back.
 * The bytes sit in tables created on demand, and the last page of a run carries an extra bit,
 * which lets a release work out the run's length. The tables are changed under m_Lock, while
 * address lookups read them atomically without it.
 */
#include "tollix/memory/mempagemarker.h"

#include <cstring>

#include "tollix/core/assert.h"
#include "tollix/memory/memsyspage.h"
#include "win32/memory.h"

namespace Tollix {
namespace {

constexpr size_t kPage = TOLLIX_HW_MEM_PAGE_SIZE;
// One slot covers 1 << 16 = 65536 bytes and one table covers 4 GiB, so a table needs 65536 slots.
constexpr uint32_t kPageShift = 16;
constexpr uint8_t kVoid = MemInterface::VOID_ALLOC_ID;

void* PageAddress(uint32_t pageIndex, uint32_t allocIndex) {
  const uintptr_t offset = (uintptr_t{pageIndex} << 32) | (uintptr_t{allocIndex} << kPageShift);
  return reinterpret_cast<void*>(win32::AddressWindowBase() + offset);
}

}  // namespace

MemPageIndex::MemPageIndex(const void* address) {
  const uintptr_t base = win32::AddressWindowBase();
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  const uintptr_t offset = a - base;
  // The subtraction wraps for an address below the base, so a >= base has to be tested along with
  // the offset.
  m_InWindow = a >= base && offset < win32::AddressWindowSize();
  m_PageIndex = m_InWindow ? static_cast<uint32_t>(offset >> 32) : 0;
  m_AllocIndex = m_InWindow ? static_cast<uint32_t>((offset >> kPageShift) & 0xFFFF) : 0;
}

// Stepping past a table's last slot moves on to slot 0 of the next table. The new page index is
// not range-checked here, so callers do that.
void MemPageIndex::Next() {
  if (++m_AllocIndex == MemPageMarker::NUMBER_OF_ID_PER_PAGE) {
    m_AllocIndex = 0;
    ++m_PageIndex;
  }
}

MemPageMarker::MemPageMarker() {
  AddEvent(EVENT_ALLOCATOR);
  AddEvent(EVENT_PAGES_REFUSED);
}

MemPageMarker::~MemPageMarker() {
  ScopedLock<SpinLock> lock(m_Lock);
  for (uint32_t i = 0; i < NUMBER_OF_INDIRECT_PAGES; ++i) {
    if (!m_IndirectTbl[i]) continue;
    TOLLIX_GOBJ(MemSysPage).Free(m_IndirectTbl[i], kPage, MemPageInterface::PAGE_RELEASE);
    m_IndirectTbl[i] = nullptr;
    --m_IndirectTblCount;
  }
}

bool MemPageMarker::RegisterAllocator(MemInterface& allocator) {
  {
    ScopedLock<SpinLock> lock(m_Lock);
    if (allocator.m_Id != kVoid) return true;
    uint32_t id = 0;
    while (id < TOLLIX_NB_ALLOCATOR_MAX && m_AllocatorTbl[id]) ++id;
    if (!TOLLIX_ASSERT_TEXT(id < TOLLIX_NB_ALLOCATOR_MAX, "Result",
                            "Too many allocators registered. You can't have more than TOLLIX_NB_ALLOCATOR_MAX (127)"))
      return false;
    m_AllocatorTbl[id] = &allocator;
    allocator.m_Id = static_cast<uint8_t>(id);
  }
  Notify(EVENT_ALLOCATOR, &allocator);
  return true;
}

void MemPageMarker::UnregisterAllocator(MemInterface& allocator) {
  {
    ScopedLock<SpinLock> lock(m_Lock);
    const uint8_t Id = allocator.m_Id;
    if (!TOLLIX_ASSERT(Id < TOLLIX_NB_ALLOCATOR_MAX)) return;
    // Pages still marked with the id would outlive it: refused.
    if (!TOLLIX_ASSERT_TEXT(allocator.GetSystemMemoryAllocated() == 0, "Allocator.GetSystemMemoryAllocated() == 0", ""))
      return;
    if (!TOLLIX_ASSERT_TEXT(m_AllocatorTbl[Id] == &allocator, "m_AllocatorTbl[Id] == &Allocator", "")) return;
    m_AllocatorTbl[Id] = nullptr;
    // A stale default would send unmarked addresses to an empty or reused table slot.
    if (m_DefaultAllocatorId == Id) m_DefaultAllocatorId = kVoid;
    Notify(EVENT_ALLOCATOR, &allocator);
  }
  allocator.m_Id = kVoid;
}

void MemPageMarker::SetDefaultAllocator(MemInterface& allocator) {
  ScopedLock<SpinLock> lock(m_Lock);
  if (!TOLLIX_ASSERT(m_DefaultAllocatorId == MemInterface::VOID_ALLOC_ID)) return;
  if (RegisterAllocator(allocator)) m_DefaultAllocatorId = allocator.m_Id;
}

uint8_t MemPageMarker::GetPageMark(const void* address) const {
  const MemPageIndex index(address);
  if (!index.IsInWindow() || index.GetPageIndex() >= NUMBER_OF_INDIRECT_PAGES) return kVoid;
  // The acquire load pairs with the release store in MarkPages: a reader that sees the table also
  // sees its slots already filled with kVoid.
  const uint8_t* table = __atomic_load_n(&m_IndirectTbl[index.GetPageIndex()], __ATOMIC_ACQUIRE);
  return table ? __atomic_load_n(&table[index.GetAllocIndex()], __ATOMIC_RELAXED) : kVoid;
}

uint8_t MemPageMarker::GetAllocatorId(const void* address) const {
  const uint8_t mark = GetPageMark(address);
  // An unmarked address falls back to the default allocator's id, or to kVoid if none is set.
  // kVoid is tested before the last-page bit is masked off, so it is never turned into an id.
  return mark == kVoid ? m_DefaultAllocatorId : static_cast<uint8_t>(mark & ~LAST_PAGE_BIT);
}

MemInterface* MemPageMarker::GetAllocator(const void* address) const {
  const uint8_t Id = GetAllocatorId(address);
  if (!TOLLIX_ASSERT_MSG(Id != MemInterface::VOID_ALLOC_ID,
                         "TOLLIX_FREE/DELETE called with a pointer not previously allocated with Tollix memory "
                         "subsystem"))
    return nullptr;
  MemInterface* pResult = __atomic_load_n(&m_AllocatorTbl[Id], __ATOMIC_ACQUIRE);
  TOLLIX_ASSERT(pResult);
  return pResult;
}

MemInterface* MemPageMarker::GetAllocatorById(uint8_t id) const {
  const uint32_t AllocId = id;
  if (!TOLLIX_ASSERT(AllocId < TOLLIX_NB_ALLOCATOR_MAX)) return nullptr;
  return __atomic_load_n(&m_AllocatorTbl[AllocId], __ATOMIC_ACQUIRE);
}

uint32_t MemPageMarker::GetTotalSystemMemory() const {
  ScopedLock<SpinLock> lock(m_Lock);
  // Tables cost one page each. Pages from AllocUnownedPages are not in this sum, because no
  // allocator's counter includes them.
  uint32_t total = m_IndirectTblCount * static_cast<uint32_t>(kPage);
  for (MemInterface* allocator : m_AllocatorTbl)
    if (allocator) total += allocator->GetSystemMemoryAllocated();
  return total;
}

// Callers hold m_Lock. Writes id for pageCount consecutive pages; three pages of id 5 become 5, 5
// and 5 | LAST_PAGE_BIT.
bool MemPageMarker::MarkPages(void* address, uint32_t pageCount, uint8_t id) {
  MemPageIndex Index(address);
  if (!Index.IsInWindow()) return false;  // pages outside the window cannot be marked
  for (uint32_t i = 0; i < pageCount; ++i, Index.Next()) {
    const uint32_t PageIndex = Index.GetPageIndex();
    if (!TOLLIX_ASSERT(PageIndex < NUMBER_OF_INDIRECT_PAGES)) return false;
    if (!m_IndirectTbl[PageIndex]) {
      void* table = TOLLIX_GOBJ(MemSysPage).Alloc(nullptr, kPage,
                                                  MemPageInterface::PAGE_RESERVE | MemPageInterface::PAGE_COMMIT);
      if (!table) return false;
      // The fill comes before the table is published, or a lock-free reader could take untouched
      // slots for valid ids.
      std::memset(table, kVoid, kPage);
      __atomic_store_n(&m_IndirectTbl[PageIndex], static_cast<uint8_t*>(table), __ATOMIC_RELEASE);
      ++m_IndirectTblCount;
    }
    const uint8_t NewId = (i + 1 == pageCount) ? static_cast<uint8_t>(id | LAST_PAGE_BIT) : id;
    uint8_t& mark = m_IndirectTbl[PageIndex][Index.GetAllocIndex()];
    TOLLIX_ASSERT_TEXT(NewId == MemInterface::VOID_ALLOC_ID || mark == MemInterface::VOID_ALLOC_ID,
                       "NewId == MemInterface::VOID_ALLOC_ID || "
                       "m_IndirectTbl[Index.GetPageIndex()][Index.GetAllocIndex()] == MemInterface::VOID_ALLOC_ID",
                       "This page is already owned by another allocator!");
    __atomic_store_n(&mark, NewId, __ATOMIC_RELAXED);
  }
  return true;
}

// Walks the marks under the caller's lock and returns the id of the first page. For marks 5, 5, 5
// | LAST_PAGE_BIT and no limit, it counts 3 from the first page and 2 from the second.
uint8_t MemPageMarker::MeasureRun(const void* address, uint32_t pageLimit, bool unmark, uint32_t* pageCount) {
  MemPageIndex index(address);
  uint32_t count = 0;
  uint8_t id = kVoid;
  while (index.IsInWindow() && index.GetPageIndex() < NUMBER_OF_INDIRECT_PAGES) {
    uint8_t* table = m_IndirectTbl[index.GetPageIndex()];
    if (!table) break;
    uint8_t& mark = table[index.GetAllocIndex()];
    const uint8_t value = mark;
    if (count == 0) id = static_cast<uint8_t>(value == kVoid ? kVoid : value & ~LAST_PAGE_BIT);
    if (unmark) __atomic_store_n(&mark, kVoid, __ATOMIC_RELAXED);
    ++count;
    // A non-zero limit overrides the marks, so the walk goes past a last-page bit. Without a
    // limit, an unmarked page ends the run but has already been counted.
    if (pageLimit ? count >= pageLimit : (value == kVoid || (value & LAST_PAGE_BIT))) break;
    if (index.GetAllocIndex() == NUMBER_OF_ID_PER_PAGE - 1) break;  // the end of the window
    index.Next();
  }
  if (pageCount) *pageCount = count;
  return id;
}

// An address inside a run gives the size from its page to the end, not the whole run. Unmarked
// addresses give 0, which discards the page that MeasureRun counted.
size_t MemPageMarker::GetRunSize(const void* address) {
  ScopedLock<SpinLock> lock(m_Lock);
  uint32_t pages = 0;
  if (MeasureRun(address, 0, false, &pages) == kVoid) return 0;
  return size_t{pages} * kPage;
}

void* MemPageMarker::AllocPages(void* hint, size_t size, uint32_t pageFlags, MemInterface* pAllocator,
                                MemPageInterface& provider) {
  TOLLIX_ASSERT((size & (TOLLIX_HW_MEM_PAGE_SIZE - 1)) == 0);
  TOLLIX_ASSERT(!pAllocator || (pAllocator->GetId() != MemInterface::VOID_ALLOC_ID));
  if (!hint) pageFlags |= MemPageInterface::PAGE_RESERVE;
  void* result = nullptr;
  {
    ScopedLock<SpinLock> lock(m_Lock);
    if (size != 0 && (size & (kPage - 1)) == 0 && (!pAllocator || pAllocator->GetId() != kVoid))
      result = provider.Alloc(hint, size, pageFlags);
    // Only a reserving call marks and counts pages. Committing memory at a hint without
    // PAGE_RESERVE leaves both as they are.
    if (result && pAllocator && (pageFlags & MemPageInterface::PAGE_RESERVE)) {
      if (MarkPages(result, static_cast<uint32_t>(size / kPage), pAllocator->GetId())) {
        pAllocator->m_SystemMemoryAllocated += static_cast<uint32_t>(size);
      } else {
        // Unmarked pages could not be traced to their owner, so the call fails instead and gives
        // them back.
        provider.Free(result, size, MemPageInterface::PAGE_RELEASE);
        result = nullptr;
      }
    }
  }
  if (!result) Notify(EVENT_PAGES_REFUSED, pAllocator);
  return result;
}

// Leaves no mark and changes no allocator's counter, so the caller must keep the size and pass it
// to FreeUnownedPages for the release.
void* MemPageMarker::AllocUnownedPages(void* hint, size_t size, uint32_t pageFlags, MemPageInterface& provider) {
  TOLLIX_ASSERT((size & (TOLLIX_HW_MEM_PAGE_SIZE - 1)) == 0);
  if (!hint) pageFlags |= MemPageInterface::PAGE_RESERVE;
  void* result = nullptr;
  {
    ScopedLock<SpinLock> lock(m_Lock);
    if (size != 0) result = provider.Alloc(hint, size, pageFlags);
  }
  if (!result) Notify(EVENT_PAGES_REFUSED, nullptr);
  return result;
}

bool MemPageMarker::FreePagesLocked(void* pData, size_t size, uint32_t FreeFlags, MemInterface* pAllocator,
                                    MemPageInterface& provider) {
  if (!TOLLIX_ASSERT((FreeFlags & (MemPageInterface::PAGE_DECOMMIT | MemPageInterface::PAGE_RELEASE)) !=
                     (MemPageInterface::PAGE_DECOMMIT | MemPageInterface::PAGE_RELEASE)))
    return false;
  if (!TOLLIX_ASSERT(pData)) return false;
  // Decommitting keeps the reservation, so the marks and the owner's counter stay as they are.
  if (FreeFlags == MemPageInterface::PAGE_DECOMMIT) return provider.Free(pData, size, FreeFlags);
  if (pAllocator) {
    uint32_t pages = 0;
    // Checked before anything is unmarked, so a wrong owner changes nothing.
    const uint8_t Id = MeasureRun(pData, static_cast<uint32_t>(size / kPage), false, &pages);
    if (!TOLLIX_ASSERT(pAllocator->GetId() == Id)) return false;
    MeasureRun(pData, static_cast<uint32_t>(size / kPage), true, &pages);
    if (size == 0) size = size_t{pages} * kPage;
  } else if (!TOLLIX_ASSERT_MSG(size != 0 || pAllocator != 0,
                                "You must specify the size when releasing pages allocated directly from page "
                                "allocators")) {
    return false;
  }
  const bool ok = provider.Free(pData, size, FreeFlags);
  if (pAllocator) {
    // Resetting to 0 keeps the unsigned counter from wrapping when more is released than was
    // counted.
    if (TOLLIX_ASSERT_TEXT(pAllocator->GetSystemMemoryAllocated() >= size,
                           "pAllocator->GetSystemMemoryAllocated() >= Size", ""))
      pAllocator->m_SystemMemoryAllocated -= static_cast<uint32_t>(size);
    else
      pAllocator->m_SystemMemoryAllocated = 0;
  }
  return ok;
}

bool MemPageMarker::FreePages(void* address, size_t size, uint32_t freeFlags, MemInterface* allocator,
                              MemPageInterface& provider) {
  ScopedLock<SpinLock> lock(m_Lock);
  return FreePagesLocked(address, size, freeFlags, allocator, provider);
}

bool MemPageMarker::FreeUnownedPages(void* address, size_t size, uint32_t freeFlags, MemPageInterface& provider) {
  ScopedLock<SpinLock> lock(m_Lock);
  return FreePagesLocked(address, size, freeFlags, nullptr, provider);
}

void MemPageMarker::ReleaseAllocatorPages(MemInterface& Allocator, MemPageInterface& provider) {
  ScopedLock<SpinLock> lock(m_Lock);
  if (!TOLLIX_ASSERT(Allocator.GetId() != MemInterface::VOID_ALLOC_ID)) return;
  const uint8_t id = Allocator.GetId();
  for (uint32_t pageIndex = 0; pageIndex < NUMBER_OF_INDIRECT_PAGES; ++pageIndex) {
    const uint8_t* table = m_IndirectTbl[pageIndex];
    if (!table) continue;
    uint32_t i = 0;
    while (i < NUMBER_OF_ID_PER_PAGE) {
      if (table[i] == kVoid || (table[i] & ~LAST_PAGE_BIT) != id) {
        ++i;
        continue;
      }
      void* run = PageAddress(pageIndex, i);
      uint32_t pages = 0;
      MeasureRun(run, 0, false, &pages);
      const size_t runSize = size_t{pages} * kPage;
      // A callback replaces the release below, so unmarking the run and lowering the counter are
      // then left to it.
      if (m_pFreeCb)
        m_pFreeCb(run, runSize, MemPageInterface::PAGE_RELEASE, &Allocator, &provider);
      else
        FreePagesLocked(run, runSize, MemPageInterface::PAGE_RELEASE, &Allocator, provider);
      i += pages;
    }
  }
  TOLLIX_ASSERT(Allocator.GetSystemMemoryAllocated() == 0);
  Allocator.m_SystemMemoryAllocated = 0;
}

bool MemPageMarker::QueryPages(const void* address, MemPageRegion* region, MemPageInterface& provider) {
  ScopedLock<SpinLock> lock(m_Lock);
  // The provider's answer comes first; the marks only fill in a missing allocation base or a size
  // reported as all ones.
  if (!provider.Query(address, region)) return false;
  if (!address) return true;
  const bool needBase = region->pAllocationBase == nullptr;
  const bool needSize = region->RegionSize == ~size_t{0};
  if (!needBase && !needSize) return true;
  const uint8_t id = GetAllocatorId(address);
  // Back over the pages of the same owner to the run's first page.
  uintptr_t first = reinterpret_cast<uintptr_t>(address) & ~uintptr_t{kPage - 1};
  while (first >= win32::AddressWindowBase() + kPage) {
    const uint8_t previous = GetPageMark(reinterpret_cast<void*>(first - kPage));
    // A last-page bit belongs to the run before, so neighbouring runs of one owner stay apart: in
    // 5, 5 | LAST_PAGE_BIT, 5, 5 | LAST_PAGE_BIT a search from the fourth page stops at the third.
    if (previous == kVoid || (previous & LAST_PAGE_BIT) || (previous & ~LAST_PAGE_BIT) != id) break;
    first -= kPage;
  }
  uint32_t pages = 0;
  MeasureRun(reinterpret_cast<void*>(first), 0, false, &pages);
  if (needBase) region->pAllocationBase = reinterpret_cast<void*>(first);
  // The size counts from the region's own base: with a run of 4 pages starting at page 10 and the
  // region at page 12, it is 2 pages.
  if (needSize)
    region->RegionSize = first + size_t{pages} * kPage - reinterpret_cast<uintptr_t>(region->pRegionBase);
  return true;
}

void MemPageMarker::SetFreeCallback(FreeCallback pCallBackFunction) {
  ScopedLock<SpinLock> lock(m_Lock);
  // A callback can be set or cleared but not replaced directly; pass null first.
  if (!TOLLIX_ASSERT((pCallBackFunction == 0) || (m_pFreeCb == 0))) return;
  m_pFreeCb = pCallBackFunction;
}

}  // namespace Tollix
