/*
 * Routes the library's own allocations and the core library's memory hook into the same Tollix
 * calls, so a block obtained through one path can be released through the other. AllocAligned and
 * FreeAligned handle size 0 and null; ReallocAligned falls back on them for its edge cases, and
 * the TollixMemInterface methods forward to these functions. No state is kept here, so nothing is
 * counted per category.
 */
#include "sextan/core/memory.h"

#include "tollix/memory/memalloc.h"

namespace Sextan {

namespace {

// Indexes 4 to 7 hold nothing in this program.
const char* const kCategoryNames[16] = {
    "Sextan::Undefined",     "Sextan::Managers",       "Sextan::NavMesh",  "Sextan::NavMeshManager",
    "Sextan::Reserved4",     "Sextan::Reserved5",      "Sextan::Reserved6", "Sextan::Reserved7",
    "Sextan::Container",     "Sextan::MemStack_Internal", "Sextan::PathFinding", "Sextan::StackContainer",
    "Sextan::Tollix",        "Sextan::Pool",           "Sextan::Links",    "Sextan::UseMemStack",
};

constexpr const char* kVersion = "3.18.01";

}  // namespace

const char* MemCategoryName(uint32_t tag) {
  // Tag 0xF000009 gives index 9, Sextan::MemStack_Internal. Indexes 16 to 18 pass
  // ContainerCategory but give null here, so a caller must check before printing the name.
  if (tag < MemCategoryBase || tag >= MemCategoryBase + 16) return nullptr;
  return kCategoryNames[tag - MemCategoryBase];
}

// The core library's aligned allocation through its default allocator,
// whose pages lie in the engine's address window like every engine heap.
// The category and the name only label the call site.
void* AllocAligned(size_t size, size_t alignment, uint32_t /*category*/, const char* /*name*/) {
  if (size == 0) return nullptr;
  return Tollix::MemAlloc(Tollix::MEM_RAW_ALLOC, size, alignment, nullptr);
}

void FreeAligned(void* block) {
  if (block) Tollix::MemFree(Tollix::MEM_RAW_FREE, block);
}

void* ReallocAligned(void* block, size_t size, size_t alignment) {
  if (size == 0) {
    FreeAligned(block);
    return nullptr;
  }
  // No category is passed in, so a block that starts here is labelled MemUndefined.
  if (!block) return AllocAligned(size, alignment, MemUndefined);
  return Tollix::MemRealloc(block, size, alignment);
}

void Free(void* block) {
  if (block) FreeAligned(block);
}

const char* LibraryMemInterface::GetVersion() { return kVersion; }
uint32_t LibraryMemInterface::GetUsedBytes() { return 0; }
uint32_t LibraryMemInterface::GetPeakBytes() { return 0; }
uint32_t LibraryMemInterface::GetAllocationCount() { return 0; }
void LibraryMemInterface::ResetStatistics() {}

void* TollixMemInterface::Alloc(size_t size) { return Sextan::AllocAligned(size, 1, MemTollix); }

void* TollixMemInterface::AllocAligned(size_t size, size_t alignment) {
  return Sextan::AllocAligned(size, alignment, MemTollix);
}

void* TollixMemInterface::Realloc(void* block, size_t size) { return ReallocAligned(block, size, 1); }

void* TollixMemInterface::ReallocAligned(void* block, size_t size, size_t alignment) {
  // The qualifier is needed: a plain ReallocAligned would name this method and call itself without
  // end.
  return Sextan::ReallocAligned(block, size, alignment);
}

void TollixMemInterface::Free(void* block) { Sextan::FreeAligned(block); }

}  // namespace Sextan
