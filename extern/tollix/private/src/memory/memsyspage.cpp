#include "tollix/memory/memsyspage.h"

#include "memory/memsanitizer.h"
#include "tollix/core/system.h"
#include "win32/memory.h"

namespace Tollix {
namespace {

size_t RoundToReservation(size_t size) {
  return (size + win32::kAllocationGranularity - 1) & ~(win32::kAllocationGranularity - 1);
}

}  // namespace

bool MemPageInterface::Query(const void*, MemPageRegion*) const { return false; }

size_t MemPageInterface::GetAllocationGranularity() const { return System::GetAllocationGranularity(); }

void* MemSysPage::Alloc(void* address, size_t size, uint32_t flags) {
  win32::DWORD type = 0;
  if ((flags & PAGE_RESERVE) || !address) type |= win32::MEM_RESERVE;
  if (flags & PAGE_COMMIT) type |= win32::MEM_COMMIT;
  if (flags & PAGE_TOP_DOWN) type |= win32::MEM_TOP_DOWN;
  void* result = win32::VirtualAlloc(address, size, type, win32::PAGE_READWRITE);
  // Our heaps hold pointers to blocks of the C heap (through objects stored
  // in them): the leak checker must scan every reservation (it skips the
  // parts that are not readable).
  if (result && (type & win32::MEM_RESERVE)) MemSanitizer::RegisterRoot(result, RoundToReservation(size));
  return result;
}

bool MemSysPage::Free(void* address, size_t size, uint32_t flags) {
  if (flags == PAGE_DECOMMIT) {
    MemSanitizer::Unpoison(address, size);
    return win32::VirtualFree(address, size, win32::MEM_DECOMMIT) != 0;
  }
  // Released with the size it was taken with (the page marker always knows
  // it); the system call itself releases the whole reservation.
  MemSanitizer::Unpoison(address, size);
  MemSanitizer::UnregisterRoot(address, RoundToReservation(size));
  return win32::VirtualFree(address, 0, win32::MEM_RELEASE) != 0;
}

bool MemSysPage::Query(const void* address, MemPageRegion* region) const {
  win32::MEMORY_BASIC_INFORMATION info{};
  if (!region || win32::VirtualQuery(address, &info, sizeof info) == 0) return false;
  region->pRegionBase = info.BaseAddress;
  region->pAllocationBase = info.AllocationBase;
  region->RegionSize = info.RegionSize;
  region->State = info.State == win32::MEM_COMMIT    ? MemPageRegion::STATE_COMMITTED
                  : info.State == win32::MEM_RESERVE ? MemPageRegion::STATE_RESERVED
                                                     : MemPageRegion::STATE_FREE;
  return true;
}

}  // namespace Tollix
