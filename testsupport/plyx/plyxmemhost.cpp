#include "testsupport/plyx/plyxmemhost.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxmem.h"
#include "platform/sanitizers.h"
#include "win32/memory.h"

#if TARSK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace plyx::testsupport {

namespace {

MemHostCounts gHostCounts;
// Players on several threads call the callbacks at once.
std::mutex gHostCountsLock;
uint32_t gHostPageSize = 4096;
int gFailPages = 0;
int gFailHeap = 0;
int gSkipHeap = 0;

// Heap blocks lie in the window, aligned to 16, behind a front that names
// their size class. Blocks up to 64 KB share reservations in slots of
// their class: a reservation per block made every free a release of
// address space, and the kernel's flush of that mapping on every processor
// was most of the player tests' time. Larger blocks keep a reservation each.
constexpr size_t kHeapFront = 16;
constexpr size_t kMinSlotShift = 6;   // 64-byte slots
constexpr size_t kMaxSlotShift = 16;  // 64 KB slots
constexpr size_t kClassCount = kMaxSlotShift - kMinSlotShift + 1;
constexpr uint32_t kOwnReservation = 0xFFFFFFFFu;
constexpr uint32_t kFreedMark = 0x46524545u;
constexpr size_t kChunkBytes = size_t{1} << 20;
// A freed slot waits behind this many others of its class before it is
// handed out again, so that a late use of a freed block still finds it
// poisoned (AddressSanitizer) rather than lent to someone else.
constexpr size_t kQuarantine = 256;

struct SlotClass {
  uint8_t* next = nullptr;  // slots not handed out yet in the newest chunk
  uint8_t* end = nullptr;
  std::deque<uint8_t*> freed;
};
SlotClass gSlots[kClassCount];
std::mutex gSlotsLock;

void Poison([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) {
#if TARSK_ADDRESS_SANITIZER
  __asan_poison_memory_region(p, bytes);
#endif
}
void Unpoison([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) {
#if TARSK_ADDRESS_SANITIZER
  __asan_unpoison_memory_region(p, bytes);
#endif
}

// A zeroed slot of class c (as fresh committed pages were), or null.
uint8_t* TakeSlot(uint32_t c, size_t size) {
  const size_t slotBytes = size_t{1} << (kMinSlotShift + c);
  SlotClass& slots = gSlots[c];
  uint8_t* slot = nullptr;
  std::lock_guard<std::mutex> lock(gSlotsLock);
  if (slots.freed.size() > kQuarantine) {
    slot = slots.freed.front();
    slots.freed.pop_front();
  } else {
    if (slots.next == slots.end) {
      auto* chunk = static_cast<uint8_t*>(
          win32::VirtualAlloc(nullptr, kChunkBytes, win32::MEM_COMMIT | win32::MEM_RESERVE, win32::PAGE_READWRITE));
      if (!chunk) return nullptr;
      Poison(chunk, kChunkBytes);
      slots.next = chunk;
      slots.end = chunk + kChunkBytes;
    }
    slot = slots.next;
    slots.next += slotBytes;
  }
  // Only the block itself is addressable: its front and the slot's tail
  // stay poisoned.
  Unpoison(slot, kHeapFront + size);
  std::memset(slot, 0, kHeapFront + size);
  std::memcpy(slot, &c, sizeof c);
  Poison(slot, kHeapFront);
  return slot + kHeapFront;
}

}  // namespace

MemHostCounts& Counts() { return gHostCounts; }

void FailNextPages(int n) { gFailPages = n; }

void FailNextHeapAllocs(int n, int skip) {
  std::lock_guard<std::mutex> lock(gHostCountsLock);
  gFailHeap = n;
  gSkipHeap = skip;
}

void* WindowHeapAlloc(size_t size, size_t alignment, MemContext*, const uint32_t*) {
  if (alignment > kHeapFront) return nullptr;
  {
    std::lock_guard<std::mutex> lock(gHostCountsLock);
    if (gFailHeap > 0) {
      if (gSkipHeap > 0) {
        --gSkipHeap;
      } else {
        --gFailHeap;
        return nullptr;
      }
    }
  }
  uint8_t* block = nullptr;
  if (size <= (size_t{1} << kMaxSlotShift) - kHeapFront) {
    uint32_t c = 0;
    while ((size_t{1} << (kMinSlotShift + c)) < size + kHeapFront) ++c;
    block = TakeSlot(c, size);
  } else {
    auto* base = static_cast<uint8_t*>(win32::VirtualAlloc(nullptr, size + kHeapFront,
                                                           win32::MEM_COMMIT | win32::MEM_RESERVE,
                                                           win32::PAGE_READWRITE));
    if (base) {
      std::memcpy(base, &kOwnReservation, sizeof kOwnReservation);
      block = base + kHeapFront;
    }
  }
  if (!block) return nullptr;
  std::lock_guard<std::mutex> lock(gHostCountsLock);
  ++gHostCounts.heapAllocs;
  return block;
}

void WindowHeapFree(void* block) {
  if (!block) return;
  {
    std::lock_guard<std::mutex> lock(gHostCountsLock);
    ++gHostCounts.heapFrees;
  }
  uint8_t* front = static_cast<uint8_t*>(block) - kHeapFront;
  std::lock_guard<std::mutex> lock(gSlotsLock);
  Unpoison(front, 2 * sizeof(uint32_t));
  uint32_t c = 0, freed = 0;
  std::memcpy(&c, front, sizeof c);
  std::memcpy(&freed, front + sizeof c, sizeof freed);
  if (c == kOwnReservation) {
    win32::VirtualFree(front, 0, win32::MEM_RELEASE);
    return;
  }
  // A second free of a block is refused (as releasing a released
  // reservation was): its slot must not wait twice.
  if (c >= kClassCount || freed == kFreedMark) {
    Poison(front, 2 * sizeof(uint32_t));
    return;
  }
  // Cleared, so that pointers left in a waiting slot keep nothing alive
  // for the leak checker.
  const size_t slotBytes = size_t{1} << (kMinSlotShift + c);
  Unpoison(front, slotBytes);
  std::memset(front, 0, slotBytes);
  std::memcpy(front, &c, sizeof c);
  std::memcpy(front + sizeof c, &kFreedMark, sizeof kFreedMark);
  Poison(front, slotBytes);
  gSlots[c].freed.push_back(front);
}

void* WindowPageAlloc(MemContext*) {
  std::lock_guard<std::mutex> lock(gHostCountsLock);
  if (gFailPages > 0) {
    --gFailPages;
    return nullptr;
  }
  // A reservation starts on 64 KB, so pages up to 64 KB come aligned.
  void* page = win32::VirtualAlloc(nullptr, gHostPageSize, win32::MEM_COMMIT | win32::MEM_RESERVE,
                                   win32::PAGE_READWRITE);
  if (page) ++gHostCounts.pageAllocs;
  return page;
}

void WindowPageFree(void* page, MemContext*) {
  {
    std::lock_guard<std::mutex> lock(gHostCountsLock);
    ++gHostCounts.pageFrees;
  }
  win32::VirtualFree(page, 0, win32::MEM_RELEASE);
}

ScopedPlyxMemHost::ScopedPlyxMemHost(uint32_t pageSize) {
  PlyxLib::ResetSettingsForTesting();
  gHostCounts = MemHostCounts{};
  gFailPages = 0;
  gFailHeap = 0;
  gSkipHeap = 0;
  gHostPageSize = pageSize ? pageSize : 4096;
  PlyxLib::SetMemoryCallbacks(&WindowHeapAlloc, &WindowHeapFree);
  if (pageSize) PlyxLib::SetPageCallbacks(pageSize, &WindowPageAlloc, &WindowPageFree);
}

ScopedPlyxMemHost::~ScopedPlyxMemHost() {
  PlyxLib::ResetSettingsForTesting();
  // Free the bitmap with the callbacks that allocated it.
  PlyxLib::SetMemoryCallbacks(&WindowHeapAlloc, &WindowHeapFree);
  PlyxMem::ResetForTesting();
  PlyxLib::ResetSettingsForTesting();
  gFailPages = 0;
  gFailHeap = 0;
  gSkipHeap = 0;
}

}  // namespace plyx::testsupport
