#include "testsupport/plyx/plyxmemhost.h"

#include <mutex>

#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxmem.h"
#include "win32/memory.h"

namespace plyx::testsupport {

namespace {

MemHostCounts gHostCounts;
// Players on several threads call the callbacks at once.
std::mutex gHostCountsLock;
uint32_t gHostPageSize = 4096;
int gFailPages = 0;
int gFailHeap = 0;
int gSkipHeap = 0;

// Heap blocks: a reservation each, with the block's size in front so that
// the block is aligned to 16 and lies in the window.
constexpr size_t kHeapFront = 16;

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
  void* base = win32::VirtualAlloc(nullptr, size + kHeapFront, win32::MEM_COMMIT | win32::MEM_RESERVE,
                                   win32::PAGE_READWRITE);
  if (!base) return nullptr;
  std::lock_guard<std::mutex> lock(gHostCountsLock);
  ++gHostCounts.heapAllocs;
  return static_cast<uint8_t*>(base) + kHeapFront;
}

void WindowHeapFree(void* block) {
  if (!block) return;
  {
    std::lock_guard<std::mutex> lock(gHostCountsLock);
    ++gHostCounts.heapFrees;
  }
  win32::VirtualFree(static_cast<uint8_t*>(block) - kHeapFront, 0, win32::MEM_RELEASE);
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
