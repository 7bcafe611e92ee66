/*
 * Wraps the Tollix allocator so that size zero gives null, freeing null does nothing and
 * reallocating null allocates.
 */
#include "sextan/core/coreservices.h"

#include "tollix/memory/memalloc.h"

namespace Sextan::CoreServices {

void* AllocAligned(size_t size, size_t alignment) {
  if (size == 0) return nullptr;
  return Tollix::MemAlloc(Tollix::MEM_RAW_ALLOC, size, alignment, nullptr);
}

void FreeAligned(void* block) {
  if (block) Tollix::MemFree(Tollix::MEM_RAW_FREE, block);
}

void* ReallocAligned(void* block, size_t size, size_t alignment) {
  // The old block is freed here, so its pointer is dead although null comes back.
  if (size == 0) {
    FreeAligned(block);
    return nullptr;
  }
  if (!block) return AllocAligned(size, alignment);
  return Tollix::MemRealloc(block, size, alignment);
}

}  // namespace Sextan::CoreServices
