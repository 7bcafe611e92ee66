/*
 * Hands out blocks cut from large chunks and merges them again when they are freed. Live blocks
 * and free ranges sit in two unordered tables, and each entry names its chunk by index, so any
 * change to the chunk table has to be carried into both. Allocate tries the free ranges first,
 * then an idle chunk, then a new one. Free leaves an emptied chunk in place; ReleaseUnusedMemory
 * gives such chunks back. These three take the lock themselves.
 */
#include "runtime/memorymanager.h"

namespace motion {

MemoryManager::MemoryManager() { win32::InitializeCriticalSection(&m_lock); }

MemoryManager::~MemoryManager() {
  ReleaseUnusedMemory();
  // Chunks that still hold blocks belong to callers that never gave them
  // back; the memory goes with the manager all the same.
  for (uint32_t i = 0; i < m_chunkCount; ++i) PhysicsFree(m_chunks[i].base);
  m_chunkCount = 0;
  win32::DeleteCriticalSection(&m_lock);
}

// Moves the last range into slot i. The order changes, so a loop that removes at i must look at i
// again before going on. The caller holds the lock.
void MemoryManager::RemoveFreeRange(uint32_t i) { m_freeRanges[i] = m_freeRanges[--m_freeRangeCount]; }

void* MemoryManager::Allocate(uint32_t size) {
  PhysicsLock lock(&m_lock);
  // Keeps the rounding below and the doubling of the chunk size within 32 bits.
  if (size > 0x80000000u) return nullptr;
  // A zero-byte request still gets its own granule, so no two live blocks
  // share an address.
  const uint32_t rounded = size == 0 ? kGranule : (size + kGranule - 1) & ~(kGranule - 1);
  if (m_blockCount == kMaxBlocks) return nullptr;

  // Best fit; on equal sizes the first range found wins.
  int32_t best = -1;
  for (uint32_t i = 0; i < m_freeRangeCount; ++i) {
    const uint32_t s = m_freeRanges[i].size;
    if (s >= rounded && (best < 0 || s < m_freeRanges[best].size)) best = static_cast<int32_t>(i);
  }
  // The slot just past the live blocks; it counts only once m_blockCount is raised, so the failure
  // returns below need no undo.
  Range& block = m_blocks[m_blockCount];
  if (best >= 0) {
    Range& range = m_freeRanges[best];
    block = {range.address, rounded, range.chunk};
    ++m_chunks[range.chunk].liveBlocks;
    if (range.size == rounded) {
      RemoveFreeRange(static_cast<uint32_t>(best));
    } else {
      // The block comes off the front: 256 bytes from a 1024-byte range leave 768, starting 256
      // further on.
      range.address += rounded;
      range.size -= rounded;
    }
    ++m_blockCount;
    return block.address;
  }

  // A request of five minimum chunks gets a chunk of eight.
  uint32_t chunkSize = kMinChunkSize;
  while (chunkSize < rounded) chunkSize *= 2;

  // Reuse an idle chunk by reallocating it, else add one.
  uint32_t index = m_chunkCount;
  for (uint32_t i = 0; i < m_chunkCount; ++i) {
    if (m_chunks[i].liveBlocks == 0) {
      index = i;
      break;
    }
  }
  if (index < m_chunkCount) {
    // An idle chunk holds no data worth keeping. The tables change only after success, so a
    // failure leaves them as they were.
    char* base = static_cast<char*>(PhysicsRealloc(m_chunks[index].base, chunkSize, 128));
    if (base == nullptr) return nullptr;
    // These ranges still point into the chunk's old memory.
    for (uint32_t i = 0; i < m_freeRangeCount;) {
      if (m_freeRanges[i].chunk == index) {
        RemoveFreeRange(i);
      } else {
        ++i;
      }
    }
    m_chunks[index].base = base;
  } else {
    if (m_chunkCount == kMaxChunks) return nullptr;
    char* base = static_cast<char*>(PhysicsAlloc(chunkSize, 128));
    if (base == nullptr) return nullptr;
    m_chunks[index].base = base;
    ++m_chunkCount;
  }
  Chunk& chunk = m_chunks[index];
  chunk.size = chunkSize;
  chunk.liveBlocks = 1;
  block = {chunk.base, rounded, index};
  ++m_blockCount;
  // An exact fit adds nothing, so no empty range enters the table.
  if (rounded < chunkSize) m_freeRanges[m_freeRangeCount++] = {chunk.base + rounded, chunkSize - rounded, index};
  return block.address;
}

void MemoryManager::Free(void* pointer) {
  if (pointer == nullptr) return;
  PhysicsLock lock(&m_lock);
  uint32_t b = 0;
  while (b < m_blockCount && m_blocks[b].address != pointer) ++b;
  // A pointer that is not the start of a live block is ignored.
  if (b == m_blockCount) return;
  const Range block = m_blocks[b];

  int32_t before = -1;
  int32_t after = -1;
  for (uint32_t i = 0; i < m_freeRangeCount; ++i) {
    const Range& r = m_freeRanges[i];
    // Ranges of two chunks may happen to touch in memory, but must not merge across separate
    // allocations.
    if (r.chunk != block.chunk) continue;
    if (r.address + r.size == block.address) before = static_cast<int32_t>(i);
    if (r.address == block.address + block.size) after = static_cast<int32_t>(i);
  }
  if (before >= 0 && after >= 0) {
    // Free ranges of 64 and 128 around a 32-byte block become one of 224.
    m_freeRanges[before].size += block.size + m_freeRanges[after].size;
    RemoveFreeRange(static_cast<uint32_t>(after));
  } else if (before >= 0) {
    m_freeRanges[before].size += block.size;
  } else if (after >= 0) {
    m_freeRanges[after].address = block.address;
    m_freeRanges[after].size += block.size;
  } else {
    m_freeRanges[m_freeRangeCount++] = block;
  }
  --m_chunks[block.chunk].liveBlocks;
  m_blocks[b] = m_blocks[--m_blockCount];
}

void MemoryManager::ReleaseUnusedMemory() {
  PhysicsLock lock(&m_lock);
  for (uint32_t c = 0; c < m_chunkCount;) {
    if (m_chunks[c].liveBlocks != 0) {
      ++c;
      continue;
    }
    for (uint32_t i = 0; i < m_freeRangeCount;) {
      if (m_freeRanges[i].chunk == c) {
        RemoveFreeRange(i);
      } else {
        ++i;
      }
    }
    // Later chunks move down one place, so their indices follow: when chunk 1 goes, 2 becomes 1
    // and 3 becomes 2. The ranges of chunk c itself are already gone.
    for (uint32_t i = 0; i < m_freeRangeCount; ++i) {
      if (m_freeRanges[i].chunk > c) --m_freeRanges[i].chunk;
    }
    for (uint32_t i = 0; i < m_blockCount; ++i) {
      if (m_blocks[i].chunk > c) --m_blocks[i].chunk;
    }
    PhysicsFree(m_chunks[c].base);
    // The next chunk now sits at c, so c is not advanced.
    for (uint32_t i = c + 1; i < m_chunkCount; ++i) m_chunks[i - 1] = m_chunks[i];
    --m_chunkCount;
  }
}

}  // namespace motion
