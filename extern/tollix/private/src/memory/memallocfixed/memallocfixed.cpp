/*
 * Hands out blocks of one fixed size, carved in order from page chunks and recycled through a free
 * list kept inside the freed blocks. Alloc takes the newest freed block first, then cuts the
 * current chunk, and calls NewChunk when the rest is too short. Construct must register the
 * allocator before a chunk is requested, because AllocPages refuses an owner without an id. Alloc
 * and Free share the list and the chunk position under m_Lock.
 */
#include "tollix/memory/memallocfixed.h"

#include "memory/memretire.h"
#include "memory/memsanitizer.h"
#include "tollix/core/assert.h"
#include "tollix/memory/memalloc.h"
#include "tollix/memory/mempagemarker.h"

namespace Tollix {

MemAllocFixed::MemAllocFixed(size_t blockSize, size_t alignment, MemPageInterface& pageProvider)
    : m_PageProvider(pageProvider) {
  Construct(blockSize, alignment, DEFAULT_PAGE_INCREMENT);
}

MemAllocFixed::MemAllocFixed(size_t blockSize, size_t alignment, uint32_t PageIncrement,
                             MemPageInterface& pageProvider)
    : m_PageProvider(pageProvider) {
  TOLLIX_ASSERT(PageIncrement >= 1);
  Construct(blockSize, alignment, PageIncrement >= 1 ? PageIncrement : 1);
}

void MemAllocFixed::Construct(size_t BlockSize, size_t alignment, uint32_t pageIncrement) {
  // A freed block holds the free-list link in its first word.
  TOLLIX_ASSERT_TEXT(BlockSize >= sizeof(void*), "BlockSize >= sizeof(Address)", "");
  if (BlockSize < sizeof(void*)) BlockSize = sizeof(void*);
  if (alignment < 1 || (alignment & (alignment - 1)) != 0) alignment = sizeof(void*);
  // The link word needs its natural alignment.
  m_Alignment = alignment < alignof(void*) ? alignof(void*) : alignment;
  // Rounding the size up to the alignment keeps each block in a chunk aligned: 20 bytes at
  // alignment 8 become 24.
  m_BlockSize = (BlockSize + m_Alignment - 1) & ~(m_Alignment - 1);
  const size_t P = m_PageProvider.GetPageSize();
  // Blocks larger than a page get enough pages for pageIncrement of them. With 65536-byte pages, a
  // 100000-byte block and increment 4 give 4 * (1 + 1) = 8 pages.
  const size_t chunkPages = m_BlockSize <= P ? pageIncrement : pageIncrement * (m_BlockSize / P + 1);
  m_ChunkSize = chunkPages * P;
  TOLLIX_GOBJ(MemPageMarker).RegisterAllocator(*this);
}

MemAllocFixed::~MemAllocFixed() {
  m_pChunkPos = nullptr;
  m_ChunkBytesLeft = 0;
  m_pFreeList = nullptr;
  // Leads to m_ReadyToDestroy being set, by way of the hook chain if there is one; the base
  // destructor asserts on it.
  NotifyDestruction();
  RetireAllocatorPages(*this, m_Lock, m_PageProvider);
}

bool MemAllocFixed::NewChunk() {
  MemPageMarker& marker = TOLLIX_GOBJ(MemPageMarker);
  const uint32_t flags = MemPageInterface::PAGE_COMMIT | MemPageInterface::PAGE_TOP_DOWN;
  void* chunk = marker.AllocPages(nullptr, m_ChunkSize, flags, this, m_PageProvider);
  if (!chunk && m_ChunkSize > m_PageProvider.GetPageSize() && m_BlockSize <= m_PageProvider.GetPageSize()) {
    // Short of memory: go on with single pages from now on.
    m_ChunkSize = m_PageProvider.GetPageSize();
    chunk = marker.AllocPages(nullptr, m_ChunkSize, flags, this, m_PageProvider);
  }
  if (!chunk) return false;
  m_pChunkPos = static_cast<uint8_t*>(chunk);
  m_ChunkBytesLeft = m_ChunkSize;
  MemSanitizer::Poison(chunk, m_ChunkSize);
  return true;
}

// Address checking is off here because the free-list link is read while the block is still
// poisoned.
TOLLIX_NO_ASAN void* MemAllocFixed::Alloc(size_t Size) {
  if (!TOLLIX_ASSERT(Size <= m_BlockSize)) return nullptr;  // never a block smaller than asked
  if (Size == 0) return nullptr;
  ScopedLock<SpinLock> lock(m_Lock);
  void* block = m_pFreeList;
  if (block) {
    m_pFreeList = *static_cast<void**>(block);
  } else {
    // A tail shorter than one block is given up: 24-byte blocks leave 16 bytes of a 65536-byte
    // chunk unused.
    if (m_ChunkBytesLeft < m_BlockSize && !NewChunk()) return nullptr;
    block = m_pChunkPos;
    m_pChunkPos += m_BlockSize;
    m_ChunkBytesLeft -= m_BlockSize;
  }
  MemSanitizer::Unpoison(block, m_BlockSize);
  return block;
}

void* MemAllocFixed::AllocAligned(size_t size, size_t Alignment) {
  if (size == 0 || Alignment > m_Alignment) return nullptr;
  void* pReturn = Alloc(size);
  if (pReturn) TOLLIX_ASSERT(TOLLIX_PTR_ALIGNED(pReturn, Alignment));
  return pReturn;
}

// A live block never moves: a size up to m_BlockSize fits in place, so the same pointer comes back
// with its contents.
void* MemAllocFixed::Realloc(void* block, size_t Size) {
  if (!block) return Alloc(Size);
  if (Size == 0) {
    Free(block);
    return nullptr;
  }
  if (!TOLLIX_ASSERT(Size <= m_BlockSize)) return nullptr;  // the block stays valid
  return block;
}

void* MemAllocFixed::ReallocAligned(void* block, size_t size, size_t alignment) {
  if (!block) return AllocAligned(size, alignment);
  return Realloc(block, size);
}

TOLLIX_NO_ASAN void MemAllocFixed::Free(void* block) {
  if (!block) return;
  ScopedLock<SpinLock> lock(m_Lock);
  MemSanitizer::Poison(block, m_BlockSize);
  *static_cast<void**>(block) = m_pFreeList;
  m_pFreeList = block;
}

size_t MemAllocFixed::GetBlockSize(const void*, size_t* overhead) const {
  if (overhead) *overhead = 0;
  return m_BlockSize;
}

}  // namespace Tollix
