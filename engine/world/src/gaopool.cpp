/*
 * Hands out fixed-size, 16-byte aligned memory slots for world objects from a chain of blocks.
 * Alloc takes the lowest free slot of the first block that has one and appends a new block when
 * all are full; Free finds the block by address range and gives the block back once its last slot
 * is free. Each block threads its free list through the free slots themselves. A mutex guards the
 * chain during these operations, and constructing or destroying the objects is left to the caller.
 */
#include "world/gaopool.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "world/gao.h"

namespace gaopool {
namespace {

// Rounds up to a multiple of 16 so that each slot keeps the block's alignment: a size of 100 would
// give 112.
constexpr size_t kSlotSize = (sizeof(Gao) + 15) & ~size_t(15);

struct Block {
  int32_t mi32_FirstFree;
  uint32_t mu32_Capacity;
  uint32_t mu32_Used;
  Block* mp_Next;
  uint8_t* Objects() { return reinterpret_cast<uint8_t*>(this) + HeaderSize(); }
  static constexpr size_t HeaderSize() { return (sizeof(Block) + 15) & ~size_t(15); }
  // Overlays the first four bytes of a slot, so it may be used only while that slot is free.
  int32_t& NextOf(uint32_t i) { return *reinterpret_cast<int32_t*>(Objects() + i * kSlotSize); }
};

std::mutex g_Mutex;
Block* g_Blocks = nullptr;
uint32_t g_BlockSize = 64;

Block* NewBlock() {
  const size_t bytes = Block::HeaderSize() + kSlotSize * g_BlockSize;
  void* memory = ::operator new(bytes, std::align_val_t(16), std::nothrow);
  if (memory == nullptr) return nullptr;
  Block* block = new (memory) Block{0, g_BlockSize, 0, nullptr};
  // Links each slot to the next and ends with -1: three slots hold 1, 2, -1.
  for (uint32_t i = 0; i < g_BlockSize; ++i) block->NextOf(i) = i + 1 < g_BlockSize ? int32_t(i + 1) : -1;
  return block;
}

void DeleteBlock(Block* block) { ::operator delete(block, std::align_val_t(16)); }

}  // namespace

void SetBlockSize(uint32_t objects) {
  std::lock_guard<std::mutex> lock(g_Mutex);
  // Affects only blocks made later, as each block records its own capacity. Zero becomes 1 so a
  // new block has a slot to give.
  g_BlockSize = objects == 0 ? 1 : objects;
}

uint32_t GetBlockSize() { return g_BlockSize; }

void* Alloc(size_t size) {
  if (size > kSlotSize) return nullptr;
  std::lock_guard<std::mutex> lock(g_Mutex);
  Block** tail = &g_Blocks;
  Block* block = g_Blocks;
  while (block != nullptr && block->mi32_FirstFree < 0) {
    tail = &block->mp_Next;
    block = block->mp_Next;
  }
  if (block == nullptr) {
    block = NewBlock();
    if (block == nullptr) return nullptr;
    *tail = block;
  }
  const uint32_t index = uint32_t(block->mi32_FirstFree);
  block->mi32_FirstFree = block->NextOf(index);
  ++block->mu32_Used;
  return block->Objects() + index * kSlotSize;
}

void Free(void* object) {
  if (object == nullptr) return;
  std::lock_guard<std::mutex> lock(g_Mutex);
  Block** link = &g_Blocks;
  for (Block* block = g_Blocks; block != nullptr; link = &block->mp_Next, block = block->mp_Next) {
    uint8_t* start = block->Objects();
    uint8_t* p = static_cast<uint8_t*>(object);
    if (p < start || p >= start + kSlotSize * block->mu32_Capacity) continue;
    const int32_t index = int32_t((p - start) / kSlotSize);
    // Keep the free list in ascending order.
    int32_t* prev = &block->mi32_FirstFree;
    while (*prev >= 0 && *prev < index) prev = &block->NextOf(uint32_t(*prev));
    block->NextOf(uint32_t(index)) = *prev;
    *prev = index;
    // The link to this block must be redirected before the memory goes, since the next pointer
    // lives inside it.
    if (--block->mu32_Used == 0) {
      *link = block->mp_Next;
      DeleteBlock(block);
    }
    return;
  }
}

// True only for the exact start of a slot; an address inside an object gives false.
bool Owns(const void* object) {
  std::lock_guard<std::mutex> lock(g_Mutex);
  const uint8_t* p = static_cast<const uint8_t*>(object);
  for (Block* block = g_Blocks; block != nullptr; block = block->mp_Next) {
    const uint8_t* start = block->Objects();
    if (p >= start && p < start + kSlotSize * block->mu32_Capacity) return (p - start) % kSlotSize == 0;
  }
  return false;
}

uint32_t GetBlockCount() {
  std::lock_guard<std::mutex> lock(g_Mutex);
  uint32_t n = 0;
  for (Block* b = g_Blocks; b != nullptr; b = b->mp_Next) ++n;
  return n;
}

void Reset() {
  std::lock_guard<std::mutex> lock(g_Mutex);
  // Frees blocks without running destructors, so objects still in them must no longer be used.
  while (g_Blocks != nullptr) {
    Block* next = g_Blocks->mp_Next;
    DeleteBlock(g_Blocks);
    g_Blocks = next;
  }
}

}  // namespace gaopool
