#include "kernel/mem/ptrpool.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"

namespace mem {

namespace {

size_t PtrPoolRoundUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

}  // namespace

PtrPoolBase::PtrPoolBase(size_t blockSize, size_t alignment, uint32_t blocksPerChunk)
    : mu32_BlocksPerChunk(blocksPerChunk ? blocksPerChunk : 1),
      m_BlockSize(PtrPoolRoundUp(blockSize < 4 ? 4 : blockSize, alignment ? alignment : 1)),
      m_Alignment(alignment < 16 ? 16 : alignment),
      m_HeaderSize(PtrPoolRoundUp(sizeof(PtrPoolChunk), alignment < 16 ? 16 : alignment)) {}

PtrPoolBase::~PtrPoolBase() {
  // A pool that outlives the engine allocator (a process-wide pool at exit)
  // leaves its chunks to the allocator's teardown.
  if (!GetAllocatorIfBound()) return;
  Clear(nullptr);
  if (mp_Chunks) GetAllocator()->FreeAligned(mp_Chunks);
}

void PtrPoolBase::Abandon() {
  mp_Chunks = nullptr;
  mu32_ChunkCount = 0;
  mu32_ChunkCapacity = 0;
}

bool PtrPoolBase::ReleaseTableIfEmpty() {
  if (mu32_ChunkCount != 0) return false;
  if (mp_Chunks) GetAllocator()->FreeAligned(mp_Chunks);
  Abandon();
  return true;
}

int32_t PtrPoolBase::NextOf(const void* block) {
  int32_t v;
  std::memcpy(&v, block, 4);
  return v;
}

void PtrPoolBase::SetNext(void* block, int32_t next) { std::memcpy(block, &next, 4); }

uint32_t PtrPoolBase::GetUsedCount() const {
  uint32_t used = 0;
  for (uint32_t i = 0; i < mu32_ChunkCount; ++i) used += mp_Chunks[i]->mu32_UsedCount;
  return used;
}

bool PtrPoolBase::Grow() {
  if (mp_Chunks && mu32_ChunkCount != mu32_ChunkCapacity) return true;
  uint32_t increment = mu32_ChunkCapacity == 0 ? 8 : mu32_ChunkCapacity * 25 / 100;
  if (increment == 0) increment = 1;
  const uint32_t capacity = mu32_ChunkCapacity + increment;
  // A new table, the chunk pointers copied over (the old size is known, so
  // no aligned reallocation is needed from the allocator).
  void* table = GetAllocator()->AllocAligned(size_t{capacity} * sizeof(PtrPoolChunk*), 16);
  if (!table) return false;
  if (mp_Chunks) {
    std::memcpy(table, mp_Chunks, size_t{mu32_ChunkCount} * sizeof(PtrPoolChunk*));
    GetAllocator()->FreeAligned(mp_Chunks);
  }
  mp_Chunks = static_cast<PtrPoolChunk**>(table);
  for (uint32_t i = mu32_ChunkCount; i < capacity; ++i) mp_Chunks[i] = nullptr;
  mu32_ChunkCapacity = capacity;
  return true;
}

PtrPoolChunk* PtrPoolBase::NewChunk() {
  void* memory = GetAllocator()->AllocAligned(m_HeaderSize + size_t{mu32_BlocksPerChunk} * m_BlockSize, m_Alignment);
  if (!memory) return nullptr;
  PtrPoolChunk* chunk = static_cast<PtrPoolChunk*>(memory);
  chunk->mi32_FreeHead = 0;
  chunk->mu32_BlockCount = mu32_BlocksPerChunk;
  chunk->mu32_UsedCount = 0;
  chunk->mu32_Pad = 0;
  chunk->mp_Data = static_cast<uint8_t*>(memory) + m_HeaderSize;
  for (uint32_t i = 0; i < mu32_BlocksPerChunk; ++i)
    SetNext(GetBlock(chunk, i), i + 1 < mu32_BlocksPerChunk ? static_cast<int32_t>(i + 1) : -1);
  return chunk;
}

void* PtrPoolBase::Allocate() {
  PtrPoolChunk* chunk = nullptr;
  for (uint32_t i = 0; i < mu32_ChunkCount && !chunk; ++i)
    if (mp_Chunks[i]->mi32_FreeHead != -1) chunk = mp_Chunks[i];
  if (!chunk) {
    chunk = NewChunk();
    if (!chunk) return nullptr;
    if (!Grow()) {
      // The new chunk is not kept.
      GetAllocator()->FreeAligned(chunk);
      return nullptr;
    }
    mp_Chunks[mu32_ChunkCount++] = chunk;
  }
  void* block = GetBlock(chunk, static_cast<uint32_t>(chunk->mi32_FreeHead));
  chunk->mi32_FreeHead = NextOf(block);
  ++chunk->mu32_UsedCount;
  return block;
}

bool PtrPoolBase::IsFree(const PtrPoolChunk* chunk, int32_t index) const {
  for (int32_t i = chunk->mi32_FreeHead; i != -1 && i <= index; i = NextOf(GetBlock(chunk, static_cast<uint32_t>(i))))
    if (i == index) return true;
  return false;
}

bool PtrPoolBase::Release(void* block) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  for (uint32_t c = 0; c < mu32_ChunkCount; ++c) {
    PtrPoolChunk* chunk = mp_Chunks[c];
    const uintptr_t offset = address - reinterpret_cast<uintptr_t>(chunk->mp_Data);
    const uintptr_t index = offset / m_BlockSize;
    if (index >= chunk->mu32_BlockCount) continue;
    // Inside this chunk but not at a block's start, or already free: refused.
    if (offset % m_BlockSize != 0 || IsFree(chunk, static_cast<int32_t>(index))) return false;
    const int32_t i = static_cast<int32_t>(index);
    if (chunk->mi32_FreeHead == -1 || chunk->mi32_FreeHead > i) {
      SetNext(block, chunk->mi32_FreeHead);
      chunk->mi32_FreeHead = i;
    } else {
      int32_t previous = chunk->mi32_FreeHead;
      for (int32_t next = NextOf(GetBlock(chunk, static_cast<uint32_t>(previous))); next != -1 && next < i;
           next = NextOf(GetBlock(chunk, static_cast<uint32_t>(next))))
        previous = next;
      void* before = GetBlock(chunk, static_cast<uint32_t>(previous));
      SetNext(block, NextOf(before));
      SetNext(before, i);
    }
    if (--chunk->mu32_UsedCount == 0) {
      GetAllocator()->FreeAligned(chunk);
      mp_Chunks[c] = mp_Chunks[--mu32_ChunkCount];
      mp_Chunks[mu32_ChunkCount] = nullptr;
    }
    return true;
  }
  return false;
}

void PtrPoolBase::Clear(void (*destroy)(void*)) {
  while (mu32_ChunkCount != 0) {
    PtrPoolChunk* chunk = mp_Chunks[0];
    if (destroy && chunk->mu32_UsedCount != 0) {
      int32_t free = chunk->mi32_FreeHead;
      for (uint32_t i = 0; i < chunk->mu32_BlockCount; ++i) {
        if (static_cast<int32_t>(i) == free) {
          free = NextOf(GetBlock(chunk, i));
          continue;
        }
        destroy(GetBlock(chunk, i));
      }
    }
    GetAllocator()->FreeAligned(chunk);
    mp_Chunks[0] = mp_Chunks[--mu32_ChunkCount];
    mp_Chunks[mu32_ChunkCount] = nullptr;
  }
}

}  // namespace mem
