#pragma once
// Host memory for the player's tests: page and heap callbacks backed by the
// engine's address window that count their calls, and a scope that installs
// them and restores the library's settings and the page bitmap afterwards.
#include <cstddef>
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx::testsupport {

struct MemHostCounts {
  int64_t heapAllocs = 0;
  int64_t heapFrees = 0;
  int64_t pageAllocs = 0;
  int64_t pageFrees = 0;
  int64_t LivePages() const { return pageAllocs - pageFrees; }
  int64_t LiveHeapBlocks() const { return heapAllocs - heapFrees; }
};

// The counts of the installed callbacks (shared by every scope in turn).
MemHostCounts& Counts();

void* WindowHeapAlloc(size_t size, size_t alignment, MemContext* context, const uint32_t* tag);
void WindowHeapFree(void* block);
void* WindowPageAlloc(MemContext* context);
void WindowPageFree(void* page, MemContext* context);
// The next n page requests fail (0: none).
void FailNextPages(int n);
// After skip further successful heap requests, the next n fail (0: none).
void FailNextHeapAllocs(int n, int skip = 0);

// Installs the heap callbacks and, with a page size, the page callbacks;
// on leaving frees the page bitmap and resets the library's settings.
class ScopedPlyxMemHost {
 public:
  explicit ScopedPlyxMemHost(uint32_t pageSize = 4096);
  ~ScopedPlyxMemHost();
  ScopedPlyxMemHost(const ScopedPlyxMemHost&) = delete;
  ScopedPlyxMemHost& operator=(const ScopedPlyxMemHost&) = delete;
};

}  // namespace plyx::testsupport
