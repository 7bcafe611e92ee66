/*
 * Routes the client's allocations through the QelServicesMemAlloc hook and its frees straight to
 * the engine allocator. memAlloc returns the hook's null on failure, while memFatal prints its
 * reason and ends the process.
 */
#include "qelservices/core/memory/memory.h"

#include <cstdio>
#include <cstdlib>

#include "kernel/mem/allocatorinterface.h"

namespace qelservices {

void* memAlloc(size_t size, size_t alignment, uint32_t category, const std::source_location& where) {
  return QelServicesMemAlloc(size, alignment, nullptr, kQelServicesChannel, category, "", where.file_name(),
                             where.line(), nullptr);
}

void memFree(void* block, uint32_t, const std::source_location&) {
  // The engine's free uses the block only.
  mem::FreeAligned(block);
}

void memFatal(const char* what) {
  std::fprintf(stderr, "QelServices: %s\n", what);
  std::abort();
}

}  // namespace qelservices
