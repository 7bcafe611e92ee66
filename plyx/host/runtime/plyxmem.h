#pragma once
// The player's allocator. Blocks of up to 160 bytes come from size-class
// pools of the caller's memory context; everything else goes to the host's
// heap callbacks. Pools carve 4 KB blocks out of host pages; a page bitmap
// over the engine's address window tells from an address alone whether a
// block is a pool element, so elements carry no header.
#include <cstddef>
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

inline constexpr uint32_t kPlyxBlockSize = 4096;
inline constexpr uint32_t kPlyxSmallClassCount = 11;
inline constexpr size_t kPlyxLargestPooled = 160;

// Header at the start of every 4 KB block. Links are offsets from the
// address window's base (0 is null).
struct PlyxBlockHeader {
  uint32_t pool;              // owning pool; 0 while the block is free in the set
  uint32_t freeList;          // first free element; a free element's first word links on
  uint32_t freeElements;
  uint32_t freeBlocksInPage;  // kept in the first block of each page only
  uint32_t next;
  uint32_t prev;
};
static_assert(sizeof(PlyxBlockHeader) == 24, "the block header is six words");

struct PlyxPool {
  PlyxPoolSet* set = nullptr;
  uint32_t elementSize = 0;
  uint32_t headerSize = 0;
  uint32_t elementsPerBlock = 0;
  uint8_t* bump = nullptr;        // into the newest block
  PlyxBlockHeader* partialHead = nullptr;
  PlyxBlockHeader* partialTail = nullptr;
  PlyxBlockHeader* fullHead = nullptr;
  PlyxBlockHeader* fullTail = nullptr;
  const char* name = nullptr;
  uint32_t nominalSize = 0;
};

struct PlyxPoolSet {
  MemContext* owner = nullptr;
  uint32_t blocksPerPage = 0;
  PlyxBlockHeader* freeHead = nullptr;
  PlyxBlockHeader* freeTail = nullptr;
  PlyxPool** pools = nullptr;   // entries 0-10: size classes; 11 on: named pools
  uint32_t poolCount = 0;
  uint32_t poolCapacity = 0;
  void** pages = nullptr;       // pages this set holds, returned when it is destroyed
  uint32_t pageCount = 0;
  uint32_t pageCapacity = 0;
};

namespace PlyxMem {

// Size class of a request of 1 to 160 bytes.
constexpr uint32_t ClassOf(size_t n) { return n <= 8 ? 0u : static_cast<uint32_t>(((n - 1) >> 4) + 1); }

void* Alloc(size_t n, size_t alignment, MemContext* context, uint32_t tag1 = 0, uint32_t tag2 = 0);
void Free(void* block);
void FreeEntry(void* block);
// holder: an object whose first word is its MemContext (or null).
void* AllocFromPool(MemContext* const* holder, PlyxPool* pool, size_t n, uint32_t tag1 = 0, uint32_t tag2 = 0);
// The block when it is a pool element whose pool's nominal size is at least
// n, else null.
void* FitsInPlace(const void* block, size_t n);
void* FitsInPlaceEntry(const void* block, size_t n);
// The name the core's growing buffers use.
inline void* FitsInBlock(const void* block, size_t n) { return FitsInPlace(block, n); }

// Builds the pool set of a context (context->pools); false when its record
// cannot be allocated.
bool CreatePoolSet(MemContext* context);
// Frees the set's pools and hands every page it still holds back to the
// host; live elements become invalid.
void DestroyPoolSet(MemContext* context);
// The named pool of the set (by name pointer), created on first request;
// null when pools are disabled.
PlyxPool* GetNamedPool(MemContext* context, const char* name, uint32_t size, uint32_t alignment);

// A text taken from the player, freed at the end of the scope.
struct OwnedText {
  char* text;
  explicit OwnedText(char* t) : text(t) {}
  ~OwnedText() {
    if (text) FreeEntry(text);
  }
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;
  const char* Get() const { return text ? text : ""; }
};

// Frees the page bitmap (no pool page may be live).
void ResetForTesting();
// Whether the bitmap marks the page holding p.
bool PageMarkedForTesting(const void* p);

}  // namespace PlyxMem
}  // namespace plyx
