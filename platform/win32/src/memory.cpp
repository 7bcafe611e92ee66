// Virtual memory inside the engine's address window.
//
// The window is one PROT_NONE mapping reserved on first use; the layer keeps
// its own map of reservations and of the free 64 KB units between them.
// Commit makes pages readable and writable; decommit and release map fresh
// PROT_NONE pages over the range, so the next commit reads zero again.
#include <sys/mman.h>

#include <iterator>

#include "internal.h"
#include "platform/sanitizers.h"

#if TARSK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace win32::detail {

namespace {

constexpr uintptr_t kGranule = kAllocationGranularity;
constexpr uintptr_t kPage = kPageSize;
constexpr uintptr_t kGigabyte = uintptr_t{1} << 30;

constexpr uintptr_t RoundUp(uintptr_t v, uintptr_t a) { return (v + a - 1) & ~(a - 1); }
constexpr uintptr_t RoundDown(uintptr_t v, uintptr_t a) { return v & ~(a - 1); }

struct Reservation {
  uintptr_t size = 0;  // whole pages; the window space taken is rounded to 64 KB
  DWORD protect = 0;
  SysVector<uint8_t> pages;  // per page: 0 reserved, else the committed PAGE_* protection
};

struct Window {
  uintptr_t base = 0;
  uintptr_t size = 0;
  std::mutex lock;
  // The maps' nodes come from malloc: the engine allocator calls in here.
  SysMap<uintptr_t, Reservation> reservations;  // by base address
  SysMap<uintptr_t, uintptr_t> freeRanges;      // start -> length, 64 KB units, coalesced
  uintptr_t freeBytes = 0;
};

void ReserveWindow(Window* w) {
  // At most 4 GB so that every engine address is a 32-bit offset; smaller
  // when the system refuses that much.
  for (uintptr_t size = 4 * kGigabyte; size >= kGigabyte; size -= kGigabyte) {
    void* p = mmap(nullptr, size + kGranule, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) continue;
    const uintptr_t raw = reinterpret_cast<uintptr_t>(p);
    const uintptr_t base = RoundUp(raw, kGranule);
    if (base > raw) munmap(p, base - raw);
    if (raw + kGranule > base) munmap(reinterpret_cast<void*>(base + size), raw + kGranule - base);
    w->base = base;
    w->size = size;
    // The first 64 KB are never handed out: offset 0 stays null.
    w->freeRanges[base + kGranule] = size - kGranule;
    w->freeBytes = size - kGranule;
#if TARSK_ADDRESS_SANITIZER
    // Engine memory lives here: the leak checker scans its committed pages.
    __lsan_register_root_region(reinterpret_cast<void*>(base), size);
#endif
    break;
  }
}

// Never destroyed: engine memory is released up to the end of the process.
struct WindowHolder {
  WindowHolder() { ReserveWindow(&window.Get()); }
  Immortal<Window> window;
};

Window& TheWindow() {
  static WindowHolder holder;
  return holder.window.Get();
}

int ProtFlags(DWORD protect) {
  switch (protect) {
    case PAGE_NOACCESS:
      return PROT_NONE;
    case PAGE_READONLY:
      return PROT_READ;
    default:  // read-write; the engine runs no generated code, so no execute
      return PROT_READ | PROT_WRITE;
  }
}

bool ValidProtect(DWORD protect) {
  return protect == PAGE_NOACCESS || protect == PAGE_READONLY || protect == PAGE_READWRITE ||
         protect == PAGE_EXECUTE_READWRITE;
}

// First (or, top-down, last) free range that fits; 0 when none.
uintptr_t FindFreeLocked(Window& w, uintptr_t span, bool topDown) {
  if (topDown) {
    for (auto it = w.freeRanges.rbegin(); it != w.freeRanges.rend(); ++it)
      if (it->second >= span) return it->first + it->second - span;
  } else {
    for (const auto& [start, length] : w.freeRanges)
      if (length >= span) return start;
  }
  return 0;
}

bool TakeRangeLocked(Window& w, uintptr_t start, uintptr_t span) {
  auto it = w.freeRanges.upper_bound(start);
  if (it == w.freeRanges.begin()) return false;
  --it;
  const uintptr_t freeStart = it->first;
  const uintptr_t freeEnd = it->first + it->second;
  if (start + span > freeEnd) return false;
  w.freeRanges.erase(it);
  if (start > freeStart) w.freeRanges[freeStart] = start - freeStart;
  if (freeEnd > start + span) w.freeRanges[start + span] = freeEnd - (start + span);
  w.freeBytes -= span;
  return true;
}

void GiveRangeLocked(Window& w, uintptr_t start, uintptr_t span) {
  w.freeBytes += span;
  auto next = w.freeRanges.lower_bound(start);
  if (next != w.freeRanges.end() && next->first == start + span) {
    span += next->second;
    next = w.freeRanges.erase(next);
  }
  if (next != w.freeRanges.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      prev->second += span;
      return;
    }
  }
  w.freeRanges[start] = span;
}

// The reservation holding [start, end), or null.
std::pair<const uintptr_t, Reservation>* FindReservationLocked(Window& w, uintptr_t start, uintptr_t end) {
  auto it = w.reservations.upper_bound(start);
  if (it == w.reservations.begin()) return nullptr;
  --it;
  if (end > it->first + it->second.size) return nullptr;
  return &*it;
}

// Drops the pages of the range: fresh PROT_NONE pages that read zero once
// committed again, with their sanitizer poisoning cleared.
void DropPages(uintptr_t start, uintptr_t length) {
#if TARSK_ADDRESS_SANITIZER
  ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(start), length);
#endif
  mmap(reinterpret_cast<void*>(start), length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1,
       0);
}

void* CommitLocked(Window& w, uintptr_t address, uintptr_t size, DWORD protect) {
  const uintptr_t start = RoundDown(address, kPage);
  const uintptr_t end = RoundUp(address + size, kPage);
  auto* r = end > start ? FindReservationLocked(w, start, end) : nullptr;
  if (!r) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  if (mprotect(reinterpret_cast<void*>(start), end - start, ProtFlags(protect)) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const size_t first = (start - r->first) / kPage;
  const size_t count = (end - start) / kPage;
  for (size_t i = 0; i < count; ++i) r->second.pages[first + i] = static_cast<uint8_t>(protect);
  return reinterpret_cast<void*>(start);
}

void ReleaseReservationLocked(Window& w, SysMap<uintptr_t, Reservation>::iterator it) {
  const uintptr_t start = it->first;
  const uintptr_t size = it->second.size;
  DropPages(start, size);
  w.reservations.erase(it);
  GiveRangeLocked(w, start, RoundUp(size, kGranule));
}

}  // namespace

SIZE_T AddressWindowFreeBytes() {
  Window& w = TheWindow();
  LayerLock lock(w.lock);
  return w.freeBytes;
}

}  // namespace win32::detail

namespace win32 {

using namespace detail;

namespace {
thread_local int t_foreignAllocationDepth = 0;
}  // namespace

ForeignAllocationScope::ForeignAllocationScope() { ++t_foreignAllocationDepth; }
ForeignAllocationScope::~ForeignAllocationScope() { --t_foreignAllocationDepth; }
bool InForeignAllocationScope() { return t_foreignAllocationDepth != 0; }

uintptr_t AddressWindowBase() { return TheWindow().base; }

SIZE_T AddressWindowSize() { return TheWindow().size; }

void* VirtualAlloc(void* address, SIZE_T size, DWORD allocationType, DWORD protect) {
  constexpr DWORD kKnown = MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN;
  if (size == 0 || (allocationType & ~kKnown) || !(allocationType & (MEM_RESERVE | MEM_COMMIT)) ||
      !ValidProtect(protect)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Window& w = TheWindow();
  if (w.size == 0 || size > w.size) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const uintptr_t hint = reinterpret_cast<uintptr_t>(address);
  const uintptr_t windowEnd = w.base + w.size;
  LayerLock lock(w.lock);

  // A commit with no address reserves too, as on Windows.
  if (!(allocationType & MEM_RESERVE) && hint != 0) return CommitLocked(w, hint, size, protect);

  uintptr_t start = 0;
  uintptr_t regionSize = 0;
  if (hint != 0) {
    // Reservations start on a 64 KB boundary; the hinted range must be free.
    start = RoundDown(hint, kGranule);
    if (hint < w.base + kGranule || hint >= windowEnd || size > windowEnd - hint) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
    regionSize = RoundUp(hint + size, kPage) - start;
    if (!TakeRangeLocked(w, start, RoundUp(regionSize, kGranule))) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
  } else {
    regionSize = RoundUp(size, kPage);
    start = FindFreeLocked(w, RoundUp(regionSize, kGranule), (allocationType & MEM_TOP_DOWN) != 0);
    if (start == 0 || !TakeRangeLocked(w, start, RoundUp(regionSize, kGranule))) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  Reservation& r = w.reservations[start];
  r.size = regionSize;
  r.protect = protect;
  r.pages.assign(regionSize / kPage, 0);
  if (allocationType & MEM_COMMIT) {
    if (!CommitLocked(w, start, regionSize, protect)) {
      ReleaseReservationLocked(w, w.reservations.find(start));
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  return reinterpret_cast<void*>(start);
}

BOOL VirtualFree(void* address, SIZE_T size, DWORD freeType) {
  Window& w = TheWindow();
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  LayerLock lock(w.lock);
  if (freeType == MEM_RELEASE) {
    // Only a whole reservation, named by its base and size 0.
    auto it = w.reservations.find(a);
    if (size != 0 || it == w.reservations.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    ReleaseReservationLocked(w, it);
    return TRUE;
  }
  if (freeType != MEM_DECOMMIT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uintptr_t start = RoundDown(a, kPage);
  uintptr_t end = RoundUp(a + size, kPage);
  if (size == 0) {
    // Size 0 decommits the whole reservation, named by its base.
    auto it = w.reservations.find(a);
    if (it == w.reservations.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    start = it->first;
    end = it->first + it->second.size;
  }
  auto* r = end > start ? FindReservationLocked(w, start, end) : nullptr;
  if (!r) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  DropPages(start, end - start);
  const size_t first = (start - r->first) / kPage;
  const size_t count = (end - start) / kPage;
  for (size_t i = 0; i < count; ++i) r->second.pages[first + i] = 0;
  return TRUE;
}

SIZE_T VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T length) {
  if (!info || length < sizeof(MEMORY_BASIC_INFORMATION)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Window& w = TheWindow();
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (w.size == 0 || a < w.base || a - w.base >= w.size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const uintptr_t page = RoundDown(a, kPage);
  LayerLock lock(w.lock);
  *info = {};
  info->BaseAddress = reinterpret_cast<void*>(page);
  auto next = w.reservations.upper_bound(page);
  if (next != w.reservations.begin()) {
    auto it = std::prev(next);
    const Reservation& r = it->second;
    if (page < it->first + r.size) {
      const size_t first = (page - it->first) / kPage;
      const uint8_t state = r.pages[first];
      size_t last = first + 1;
      while (last < r.pages.size() && r.pages[last] == state) ++last;
      info->AllocationBase = reinterpret_cast<void*>(it->first);
      info->AllocationProtect = r.protect;
      info->RegionSize = (last - first) * kPage;
      info->State = state ? MEM_COMMIT : MEM_RESERVE;
      info->Protect = state;
      info->Type = MEM_PRIVATE;
      return sizeof(MEMORY_BASIC_INFORMATION);
    }
  }
  // Free: up to the next reservation (the tail of a reservation's last
  // 64 KB unit reads free too, as on Windows, though it cannot be reserved).
  const uintptr_t end = next != w.reservations.end() ? next->first : w.base + w.size;
  info->RegionSize = end - page;
  info->State = MEM_FREE;
  info->Protect = PAGE_NOACCESS;
  return sizeof(MEMORY_BASIC_INFORMATION);
}

}  // namespace win32
