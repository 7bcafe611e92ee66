#include "cloth/clothscratch.h"

#include "runtime/memorymanager.h"
#include "runtime/motionglobals.h"
#include "runtime/physicsallocator.h"

namespace motion {

namespace {

// A 16-byte header in front of every block: where it came from.
constexpr uint32_t kFromManager = 0x4D4D4353u;
constexpr uint32_t kFromLibrary = 0x4C4C4353u;
constexpr uint64_t kHeader = 16;

}  // namespace

void* ClothScratchAllocate(uint64_t bytes) {
  if (bytes > 0xFFFFFFFFull - 2 * kHeader) return nullptr;
  const uint64_t total = bytes + kHeader;
  char* block = nullptr;
  uint32_t from = kFromManager;
  if (MemoryManager* manager = g_memoryManager) block = static_cast<char*>(manager->Allocate(static_cast<uint32_t>(total)));
  if (block == nullptr) {
    block = static_cast<char*>(PhysicsAlloc(total, 16));
    from = kFromLibrary;
  }
  if (block == nullptr) return nullptr;
  std::memcpy(block, &from, sizeof from);
  return block + kHeader;
}

void ClothScratchFree(void* block) {
  if (block == nullptr) return;
  char* base = static_cast<char*>(block) - kHeader;
  uint32_t from = 0;
  std::memcpy(&from, base, sizeof from);
  if (from == kFromLibrary) {
    PhysicsFree(base);
  } else if (MemoryManager* manager = g_memoryManager) {
    // A manager that stopped in between took its chunks with it.
    manager->Free(base);
  }
}

}  // namespace motion
