/*
 * Hands out memory by advancing an offset in the newest used block, and takes a free or a new
 * block when the request does not fit there. Blocks move between a used and a free list, and the
 * destructor releases both.
 */
#include "sextan/tessellator/tessmempool.h"

#include <new>

#include "sextan/core/memory.h"

namespace Sextan {

TessMemPool::TessMemPool(uint32_t blockSize, uint32_t maxBlocks) : m_BlockSize(blockSize), m_MaxBlocks(maxBlocks) {
  Block* block = New<Block>(MemNavMesh, "Block");
  if (!block) return;
  block->data = static_cast<uint8_t*>(AllocAligned(m_BlockSize, Alignment, MemNavMesh));
  if (!block->data) {
    Delete(block);
    return;
  }
  block->used = 0;
  block->next = nullptr;
  m_FreeBlocks = block;
  m_FreeCount = 1;
}

TessMemPool::~TessMemPool() {
  ReleaseList(m_UsedBlocks);
  ReleaseList(m_FreeBlocks);
}

void TessMemPool::ReleaseList(Block* block) {
  while (block) {
    Block* next = block->next;
    FreeAligned(block->data);
    Delete(block);
    block = next;
  }
}

void* TessMemPool::Alloc(size_t size) {
  // Rounds up to a multiple of 16, so 20 becomes 32 and each result stays aligned. A size of 0, or
  // one so large that the sum wraps, gives 0 and is refused.
  const size_t rounded = (size + Alignment - 1) & ~(Alignment - 1);
  if (rounded == 0 || rounded > m_BlockSize) return nullptr;
  // Only the newest block is tried; the tail of an older one stays unused until Reset.
  if (!m_UsedBlocks || rounded > m_BlockSize - m_UsedBlocks->used) {
    Block* block = m_FreeBlocks;
    if (block) {
      m_FreeBlocks = block->next;
      --m_FreeCount;
    } else {
      if (m_UsedCount + m_FreeCount >= m_MaxBlocks) return nullptr;
      block = New<Block>(MemNavMesh, "Block");
      if (!block) return nullptr;
      block->data = static_cast<uint8_t*>(AllocAligned(m_BlockSize, Alignment, MemNavMesh));
      if (!block->data) {
        Delete(block);
        return nullptr;
      }
    }
    block->used = 0;
    block->next = m_UsedBlocks;
    m_UsedBlocks = block;
    ++m_UsedCount;
  }
  void* result = m_UsedBlocks->data + m_UsedBlocks->used;
  m_UsedBlocks->used += static_cast<uint32_t>(rounded);
  return result;
}

void TessMemPool::Reset() {
  while (m_UsedBlocks) {
    Block* block = m_UsedBlocks;
    m_UsedBlocks = block->next;
    block->used = 0;
    block->next = m_FreeBlocks;
    m_FreeBlocks = block;
    --m_UsedCount;
    ++m_FreeCount;
  }
}

}  // namespace Sextan
