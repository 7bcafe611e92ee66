#include "kernel/mem/ptrpool.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"

namespace mem {

namespace {

size_t PtrPoolRoundUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

size_t RoomWords(uint32_t capacity) { return (size_t{capacity} + 63) / 64; }

// One bit per block of a chunk, set while the block is free; behind the
// header.
uint64_t* FreeBits(PtrPoolChunk* chunk) { return reinterpret_cast<uint64_t*>(chunk + 1); }
const uint64_t* FreeBits(const PtrPoolChunk* chunk) { return reinterpret_cast<const uint64_t*>(chunk + 1); }

// Chunks sort by their data, which lies the same header size behind each:
// their own addresses give the order without reading them.
bool ChunkBefore(const PtrPoolChunk* a, const PtrPoolChunk* b) {
  return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}

}  // namespace

PtrPoolBase::PtrPoolBase(size_t blockSize, size_t alignment, uint32_t blocksPerChunk)
    : mu32_BlocksPerChunk(blocksPerChunk ? blocksPerChunk : 1),
      m_BlockSize(PtrPoolRoundUp(blockSize < 4 ? 4 : blockSize, alignment ? alignment : 1)),
      m_Alignment(alignment < 16 ? 16 : alignment),
      m_HeaderSize(PtrPoolRoundUp(sizeof(PtrPoolChunk) + RoomWords(mu32_BlocksPerChunk) * sizeof(uint64_t),
                                  alignment < 16 ? 16 : alignment)) {
  const uint64_t dataBytes = uint64_t{mu32_BlocksPerChunk} * m_BlockSize;
  m_DivMagic = dataBytes <= (uint64_t{1} << 32) && m_BlockSize < (uint64_t{1} << 32) ? ~uint64_t{0} / m_BlockSize + 1 : 0;
}

PtrPoolBase::~PtrPoolBase() {
  // A pool that outlives the engine allocator (a process-wide pool at exit)
  // leaves its chunks to the allocator's teardown.
  if (!GetAllocatorIfBound()) return;
  Clear(nullptr);
  if (mp_Chunks) GetAllocator()->FreeAligned(mp_Chunks);
}

void PtrPoolBase::Abandon() {
  mp_Chunks = nullptr;
  mp_LastReleased = nullptr;
  mp_Current = nullptr;
  mu32_ChunkCount = 0;
  mu32_ChunkCapacity = 0;
  mu32_UsedCount = 0;
  mu32_RoomWordHint = 0;
  mu32_SortedStart = 0;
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

PtrPoolChunk* PtrPoolBase::FindChunk(uintptr_t address) const {
  // The last chunk whose data starts at or before the address. Every chunk's
  // data lies the header size behind the chunk, so the search compares the
  // sorted pointers themselves and reads no chunk header (with many chunks
  // those reads missed the cache).
  PtrPoolChunk** sorted = mp_Chunks ? SortedChunks() : nullptr;
  PtrPoolChunk** after = std::partition_point(sorted, sorted + mu32_ChunkCount, [this, address](const PtrPoolChunk* c) {
    return reinterpret_cast<uintptr_t>(c) + m_HeaderSize <= address;
  });
  return after == sorted ? nullptr : after[-1];
}

void PtrPoolBase::SetRoom(uint32_t slot, bool room) {
  uint64_t& word = RoomBits()[slot / 64];
  const uint64_t bit = uint64_t{1} << (slot % 64);
  if (room) {
    word |= bit;
    mu32_RoomWordHint = std::min(mu32_RoomWordHint, slot / 64);
  } else {
    word &= ~bit;
  }
}

// Chunks tend to come and go in address order (a batch of objects made,
// then released in the same order): the run moves its shorter side, so
// taking the first chunk or appending the last costs no move.
void PtrPoolBase::InsertSorted(PtrPoolChunk* chunk) {
  PtrPoolChunk** sorted = SortedChunks();
  const uint32_t count = mu32_ChunkCount;
  const uint32_t k = static_cast<uint32_t>(std::lower_bound(sorted, sorted + count, chunk, ChunkBefore) - sorted);
  const bool roomBehind = mu32_SortedStart + count < mu32_ChunkCapacity;
  if (roomBehind && (mu32_SortedStart == 0 || k >= count / 2)) {
    std::memmove(sorted + k + 1, sorted + k, size_t{count - k} * sizeof(PtrPoolChunk*));
    sorted[k] = chunk;
  } else {
    std::memmove(sorted - 1, sorted, size_t{k} * sizeof(PtrPoolChunk*));
    sorted[static_cast<ptrdiff_t>(k) - 1] = chunk;
    --mu32_SortedStart;
  }
}

void PtrPoolBase::RemoveSorted(const PtrPoolChunk* chunk) {
  PtrPoolChunk** sorted = SortedChunks();
  const uint32_t count = mu32_ChunkCount;
  const uint32_t k = static_cast<uint32_t>(std::lower_bound(sorted, sorted + count, chunk, ChunkBefore) - sorted);
  if (k < count / 2) {
    std::memmove(sorted + 1, sorted, size_t{k} * sizeof(PtrPoolChunk*));
    ++mu32_SortedStart;
  } else {
    std::memmove(sorted + k, sorted + k + 1, size_t{count - k - 1} * sizeof(PtrPoolChunk*));
  }
  if (count == 1) mu32_SortedStart = 0;
}

void PtrPoolBase::RemoveChunk(PtrPoolChunk* chunk) {
  RemoveSorted(chunk);
  // The last chunk of the table takes the slot.
  const uint32_t slot = chunk->mu32_Slot;
  const uint32_t last = mu32_ChunkCount - 1;
  if (slot != last) {
    PtrPoolChunk* moved = mp_Chunks[last];
    mp_Chunks[slot] = moved;
    moved->mu32_Slot = slot;
    // Its room bit moves with it: the moved chunk's header (often long
    // unused) is written, not read.
    SetRoom(slot, (RoomBits()[last / 64] >> (last % 64)) & 1);
  }
  SetRoom(last, false);
  mp_Chunks[last] = nullptr;
  mu32_ChunkCount = last;
  if (mp_LastReleased == chunk) mp_LastReleased = nullptr;
  // Slots moved: the next allocation looks again.
  mp_Current = nullptr;
  GetAllocator()->FreeAligned(chunk);
}

bool PtrPoolBase::Grow() {
  if (mp_Chunks && mu32_ChunkCount != mu32_ChunkCapacity) return true;
  uint32_t increment = mu32_ChunkCapacity == 0 ? 8 : mu32_ChunkCapacity * 25 / 100;
  if (increment == 0) increment = 1;
  const uint32_t capacity = mu32_ChunkCapacity + increment;
  // A new table, sorted chunks and room bits, the old ones copied over (the
  // old size is known, so no aligned reallocation is needed from the
  // allocator).
  const size_t bytes = 2 * size_t{capacity} * sizeof(PtrPoolChunk*) + RoomWords(capacity) * sizeof(uint64_t);
  void* memory = GetAllocator()->AllocAligned(bytes, 16);
  if (!memory) return false;
  std::memset(memory, 0, bytes);
  PtrPoolChunk** table = static_cast<PtrPoolChunk**>(memory);
  uint64_t* room = reinterpret_cast<uint64_t*>(table + 2 * size_t{capacity});
  if (mp_Chunks) {
    std::memcpy(table, mp_Chunks, size_t{mu32_ChunkCount} * sizeof(PtrPoolChunk*));
    std::memcpy(table + capacity, SortedChunks(), size_t{mu32_ChunkCount} * sizeof(PtrPoolChunk*));
    mu32_SortedStart = 0;
    std::memcpy(room, RoomBits(), RoomWords(mu32_ChunkCapacity) * sizeof(uint64_t));
    GetAllocator()->FreeAligned(mp_Chunks);
  }
  mp_Chunks = table;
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
  chunk->mu32_Slot = 0;
  chunk->mp_Data = static_cast<uint8_t*>(memory) + m_HeaderSize;
  chunk->mu32_FirstUnused = 0;
  uint64_t* free = FreeBits(chunk);
  for (uint32_t w = 0; w < RoomWords(mu32_BlocksPerChunk); ++w) {
    const uint32_t left = mu32_BlocksPerChunk - w * 64;
    free[w] = left >= 64 ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
  }
  return chunk;
}

void* PtrPoolBase::Allocate() {
  // The first chunk of the table with room.
  PtrPoolChunk* chunk = mp_Current;
  if (!chunk && mp_Chunks) {
    const uint32_t words = static_cast<uint32_t>(RoomWords(mu32_ChunkCount));
    const uint64_t* room = RoomBits();
    while (mu32_RoomWordHint < words && room[mu32_RoomWordHint] == 0) ++mu32_RoomWordHint;
    if (mu32_RoomWordHint < words)
      chunk = mp_Chunks[mu32_RoomWordHint * 64 + static_cast<uint32_t>(std::countr_zero(room[mu32_RoomWordHint]))];
  }
  if (!chunk) {
    chunk = NewChunk();
    if (!chunk) return nullptr;
    if (!Grow()) {
      // The new chunk is not kept.
      GetAllocator()->FreeAligned(chunk);
      return nullptr;
    }
    chunk->mu32_Slot = mu32_ChunkCount;
    mp_Chunks[mu32_ChunkCount] = chunk;
    InsertSorted(chunk);
    ++mu32_ChunkCount;
    SetRoom(chunk->mu32_Slot, true);
  }
  mp_Current = chunk;
  const uint32_t taken = static_cast<uint32_t>(chunk->mi32_FreeHead);
  void* block = GetBlock(chunk, taken);
  FreeBits(chunk)[taken / 64] &= ~(uint64_t{1} << (taken % 64));
  if (taken < chunk->mu32_FirstUnused) {
    chunk->mi32_FreeHead = NextOf(block);
  } else {
    // The lowest free block is the first unused one; its successor is implied.
    chunk->mu32_FirstUnused = taken + 1;
    chunk->mi32_FreeHead = taken + 1 < chunk->mu32_BlockCount ? static_cast<int32_t>(taken + 1) : -1;
  }
  ++chunk->mu32_UsedCount;
  ++mu32_UsedCount;
  if (chunk->mi32_FreeHead == -1) {
    SetRoom(chunk->mu32_Slot, false);
    mp_Current = nullptr;
  }
  return block;
}

bool PtrPoolBase::BlockAt(uintptr_t offset, uint32_t* index) const {
  if (m_DivMagic != 0) {
    // Offsets below 4 GB: the quotient and the divisibility from one
    // multiplication by a rounded-up reciprocal of the block size (exact for
    // 32-bit offsets and sizes), not a division on every release.
    const uint64_t low = m_DivMagic * offset;
    *index = static_cast<uint32_t>((static_cast<unsigned __int128>(m_DivMagic) * offset) >> 64);
    return low < m_DivMagic;
  }
  *index = static_cast<uint32_t>(offset / m_BlockSize);
  return offset % m_BlockSize == 0;
}

bool PtrPoolBase::IsFree(const PtrPoolChunk* chunk, int32_t index) const {
  const uint32_t i = static_cast<uint32_t>(index);
  return (FreeBits(chunk)[i / 64] >> (i % 64)) & 1;
}

bool PtrPoolBase::Release(void* block) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  PtrPoolChunk* chunk = mp_LastReleased;
  const size_t chunkBytes = chunk ? size_t{chunk->mu32_BlockCount} * m_BlockSize : 0;
  if (!chunk || address - reinterpret_cast<uintptr_t>(chunk->mp_Data) >= chunkBytes) chunk = FindChunk(address);
  if (!chunk) return false;
  const uintptr_t offset = address - reinterpret_cast<uintptr_t>(chunk->mp_Data);
  if (offset >= size_t{chunk->mu32_BlockCount} * m_BlockSize) return false;
  uint32_t index = 0;
  // Inside this chunk but not at a block's start, or already free: refused.
  if (!BlockAt(offset, &index) || IsFree(chunk, static_cast<int32_t>(index))) return false;
  const int32_t i = static_cast<int32_t>(index);
  if (chunk->mi32_FreeHead == -1) {
    SetRoom(chunk->mu32_Slot, true);
    // A full chunk below the kept one now comes first.
    if (mp_Current && chunk->mu32_Slot < mp_Current->mu32_Slot) mp_Current = chunk;
  }
  if (chunk->mi32_FreeHead == -1 || chunk->mi32_FreeHead > i) {
    SetNext(block, chunk->mi32_FreeHead);
    chunk->mi32_FreeHead = i;
  } else {
    // The free block just below, from the free bits.
    const uint64_t* free = FreeBits(chunk);
    uint32_t w = static_cast<uint32_t>(i) / 64;
    uint64_t below = free[w] & ((uint64_t{1} << (i % 64)) - 1);
    while (below == 0) below = free[--w];
    const uint32_t previous = w * 64 + 63 - static_cast<uint32_t>(std::countl_zero(below));
    void* before = GetBlock(chunk, previous);
    SetNext(block, NextOf(before));
    SetNext(before, i);
  }
  FreeBits(chunk)[static_cast<uint32_t>(i) / 64] |= uint64_t{1} << (i % 64);
  --mu32_UsedCount;
  mp_LastReleased = chunk;
  if (--chunk->mu32_UsedCount == 0) RemoveChunk(chunk);
  return true;
}

void PtrPoolBase::Clear(void (*destroy)(void*)) {
  // Chunk 0 first, then the others from the end of the table: the order in
  // which emptying the first slot again and again visits them.
  const uint32_t count = mu32_ChunkCount;
  for (uint32_t n = 0; n < count; ++n) {
    PtrPoolChunk* chunk = mp_Chunks[n == 0 ? 0 : count - n];
    if (!destroy || chunk->mu32_UsedCount == 0) continue;
    for (uint32_t i = 0; i < chunk->mu32_FirstUnused; ++i)
      if (!IsFree(chunk, static_cast<int32_t>(i))) destroy(GetBlock(chunk, i));
  }
  for (uint32_t n = 0; n < count; ++n) {
    GetAllocator()->FreeAligned(mp_Chunks[n]);
    mp_Chunks[n] = nullptr;
  }
  if (mp_Chunks) std::memset(RoomBits(), 0, RoomWords(mu32_ChunkCapacity) * sizeof(uint64_t));
  mu32_ChunkCount = 0;
  mu32_UsedCount = 0;
  mu32_RoomWordHint = 0;
  mu32_SortedStart = 0;
  mp_LastReleased = nullptr;
  mp_Current = nullptr;
}

}  // namespace mem
