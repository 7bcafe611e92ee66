#pragma once
// The engine's stand-in for the C run time's heap functions (malloc, realloc,
// free, _msize and the _aligned_ family), which back the allocator's
// bootstrap buffers and some heap kinds. Its blocks come from the core
// library's general heap, so they lie in the engine's address window like
// every other engine block. The core library must be started.
#include <cstddef>

namespace mem::crt {

void* Malloc(size_t size);
void* Realloc(void* block, size_t size);
void Free(void* block);
// Usable bytes of a block from Malloc or Realloc.
size_t MSize(const void* block);

// The underlying block's address is kept in the word below the pointer-
// aligned address beneath the returned block.
void* AlignedMalloc(size_t size, size_t alignment);
// A new aligned block, the smaller of the old usable size and size copied,
// the old block freed; null (the old block kept) when it cannot be had.
// Size 0 frees and gives null.
void* AlignedRealloc(void* block, size_t size, size_t alignment);
void AlignedFree(void* block);
// Usable bytes from an aligned block to the end of its underlying block,
// less one.
size_t AlignedMSize(const void* block);

}  // namespace mem::crt
