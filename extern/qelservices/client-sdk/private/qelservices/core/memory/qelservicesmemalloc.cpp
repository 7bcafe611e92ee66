// The host side of the client's allocation hook: the engine allocator.
#include "kernel/mem/allocatorinterface.h"
#include "qelservices/core/memory/memory.h"

extern "C" void* QelServicesMemAlloc(size_t size, size_t alignment, void*, uint32_t, uint32_t, const char*,
                                     const char* source, uint32_t line, void*) {
  // Only power-of-two alignments up to 16 are served; the engine's blocks
  // are at least 8-aligned, so smaller requests get 8.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > qelservices::kMaxMemAlignment)
    return nullptr;
  if (alignment < 8) alignment = 8;
  return mem::AllocAligned(size, alignment, 0, 0, source, line, 0);
}
