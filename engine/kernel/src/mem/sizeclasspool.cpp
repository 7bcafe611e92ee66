#include <cstring>
#include <new>

#include "kernel/mem/allocator.h"
#include "kernel/mem/sanitizer.h"
#include "roundup.h"

namespace mem {

// --- SizeClassPool ----------------------------------------------------------

SizeClassPool* SizeClassPool::Create(void* buffer, size_t bytes, uint32_t classSize, uint32_t alignment) {
  if (!buffer || bytes < sizeof(SizeClassPool) || alignment == 0) return nullptr;
  auto* pool = new (buffer) SizeClassPool(static_cast<uint8_t*>(buffer), bytes, classSize, alignment);
  if (pool->m_TotalBlocks == 0) {
    pool->~SizeClassPool();
    return nullptr;
  }
  return pool;
}

SizeClassPool::SizeClassPool(uint8_t* buffer, size_t bytes, uint32_t classSize, uint32_t alignment)
    : m_Alignment(alignment) {
  // A free block holds the free-list link.
  const uint32_t size = classSize > sizeof(void*) ? classSize : static_cast<uint32_t>(sizeof(void*));
  m_BlockSize = static_cast<uint32_t>(RoundUp(size, alignment));
  m_pFirst = reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(buffer) + sizeof(SizeClassPool), alignment));
  const uint8_t* limit = buffer + bytes;
  m_TotalBlocks = limit > m_pFirst ? static_cast<uint32_t>((limit - m_pFirst) / m_BlockSize) : 0;
  m_pEnd = m_pFirst + size_t{m_TotalBlocks} * m_BlockSize;
  m_pNextUnused.store(m_pFirst, std::memory_order_relaxed);
  m_FreeBlocks.store(m_TotalBlocks, std::memory_order_relaxed);
  m_LowestFree = m_TotalBlocks;
  PoisonRange(m_pFirst, static_cast<size_t>(m_pEnd - m_pFirst));
}

bool SizeClassPool::Owns(const void* block) const {
  const auto* p = static_cast<const uint8_t*>(block);
  return p >= m_pFirst && p < m_pNextUnused.load(std::memory_order_relaxed) &&
         static_cast<size_t>(p - m_pFirst) % m_BlockSize == 0;
}

[[gnu::no_sanitize_address]] void* SizeClassPool::Alloc(size_t size) {
  if (size > m_BlockSize) return nullptr;
  void* block;
  if (m_pFreeHead) {
    block = m_pFreeHead;
    m_pFreeHead = *static_cast<void**>(block);
  } else if (m_FreeBlocks.load(std::memory_order_relaxed) == 0) {
    return nullptr;
  } else {
    block = m_pNextUnused.load(std::memory_order_relaxed);
    m_pNextUnused.store(static_cast<uint8_t*>(block) + m_BlockSize, std::memory_order_relaxed);
  }
  const uint32_t free = m_FreeBlocks.load(std::memory_order_relaxed) - 1;
  m_FreeBlocks.store(free, std::memory_order_relaxed);
  if (free < m_LowestFree) m_LowestFree = free;
  UnpoisonRange(block, size);
  return block;
}

[[gnu::no_sanitize_address]] void SizeClassPool::Free(void* block) {
  *static_cast<void**>(block) = m_pFreeHead;
  m_pFreeHead = block;
  m_FreeBlocks.store(m_FreeBlocks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  PoisonRange(block, m_BlockSize);
}

void* SizeClassPool::Realloc(void* block, size_t size) {
  if (size > m_BlockSize) return nullptr;
  PoisonRange(block, m_BlockSize);
  UnpoisonRange(block, size);
  return block;
}

void* SizeClassPool::AllocAligned(size_t size, size_t alignment) {
  if (alignment > m_BlockSize) return nullptr;
  return Alloc(size);
}

void* SizeClassPool::ReallocAligned(void* block, size_t size, size_t alignment) {
  if (size > m_BlockSize || alignment > m_BlockSize) return nullptr;
  return Realloc(block, size);
}

// --- TempStack --------------------------------------------------------------

void TempStack::Init(void* buffer, size_t bytes) {
  m_pBuffer = static_cast<uint8_t*>(buffer);
  // Heads sit 8 bytes below a 16-byte boundary, so payloads are 16-aligned.
  uintptr_t first = RoundUp(reinterpret_cast<uintptr_t>(buffer), 8);
  if (first % 16 != 8) first += 8;
  uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) & ~uintptr_t{7};
  if (end % 16 != 8) end -= 8;
  if (end < first) end = first;
  m_pFirst = reinterpret_cast<uint8_t*>(first);
  m_pEnd = reinterpret_cast<uint8_t*>(end);
  m_pTop = m_pFirst;
  PoisonRange(m_pFirst, end - first);
}

bool TempStack::Contains(const void* block) const {
  const auto* p = static_cast<const uint8_t*>(block);
  return p >= m_pFirst && p < m_pEnd;
}

[[gnu::no_sanitize_address]] void* TempStack::Alloc(size_t size) {
  const size_t room = m_pTop == m_pEnd ? 0 : static_cast<size_t>(m_pEnd - m_pTop) - 16;
  if (size > room) return nullptr;
  const size_t payload = (size + 15) & ~size_t{15};
  if (payload > room) return nullptr;
  uint8_t* head = m_pTop;
  *reinterpret_cast<size_t*>(head) = payload;
  *reinterpret_cast<size_t*>(head + 8 + payload) = payload;
  m_pTop = head + 16 + payload;
  UnpoisonRange(head + 8, size);
  return head + 8;
}

[[gnu::no_sanitize_address]] bool TempStack::Release(void* block) {
  if (!Contains(block)) return false;
  uint8_t* head = static_cast<uint8_t*>(block) - 8;
  const size_t payload = *reinterpret_cast<size_t*>(head) & ~size_t{1};
  uint8_t* foot = head + 8 + payload;
  *reinterpret_cast<size_t*>(head) |= 1;
  *reinterpret_cast<size_t*>(foot) |= 1;
  PoisonRange(block, payload);
  if (foot + 8 != m_pTop) return true;  // space below a live block stays until it goes
  // The topmost block: lower the top over it and every released block below.
  m_pTop = head;
  while (m_pTop > m_pFirst) {
    const size_t below = *reinterpret_cast<size_t*>(m_pTop - 8);
    if ((below & 1) == 0) break;
    m_pTop -= 16 + (below & ~size_t{1});
  }
  return true;
}

}  // namespace mem
