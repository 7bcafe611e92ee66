/*
 * Fills in job records and hands out fixed-size blocks from one array. Free blocks form a list of
 * indices, each link kept in the first four bytes of the free block itself, so a block must hold
 * at least four bytes and its contents are lost on Free. Blocks from m_HighWater up have not been
 * used since the last Reset and carry no link. The pool takes no lock, so callers must not use one
 * pool from two threads at once.
 */
#include <algorithm>
#include <cstring>

#include "kernel/job/jobrecord.h"
#include "kernel/mem/new.h"

// --- JobRecord --------------------------------------------------------------

void JobRecord::Init(JobEntry entry, uint32_t values, uint32_t inputs, uint32_t outputs, uint32_t constants,
                     uint32_t scratchBytes, uintptr_t userWord, uintptr_t /*spare*/) {
  m_Entry = entry;
  m_UserWord = userWord;
  m_ScratchBytes = scratchBytes;
  // Counts alternate with running ends, in the order inputs, constants, values, outputs. Two
  // inputs, one constant, three values and one output give 2, 2, 1, 3, 3, 6, 1, 7. Each is cut to
  // a byte, so the total must not pass 255.
  m_Groups[0] = static_cast<uint8_t>(inputs);
  m_Groups[1] = static_cast<uint8_t>(inputs);
  m_Groups[2] = static_cast<uint8_t>(constants);
  m_Groups[3] = static_cast<uint8_t>(inputs + constants);
  m_Groups[4] = static_cast<uint8_t>(values);
  m_Groups[5] = static_cast<uint8_t>(inputs + constants + values);
  m_Groups[6] = static_cast<uint8_t>(outputs);
  m_Groups[7] = static_cast<uint8_t>(inputs + constants + values + outputs);
}

void JobRecord::SetInput(uint32_t i, const void* pointer, uintptr_t size) {
  Input(i) = {reinterpret_cast<uintptr_t>(pointer), size};
  // The sum only grows, so setting one input twice counts both sizes.
  m_InputBytes += static_cast<uint32_t>(size);
}

void JobRecord::SetConstant(uint32_t i, uintptr_t value, uintptr_t size) { Constant(i) = {value, size}; }

void JobRecord::SetValue(uint32_t i, uintptr_t value, uintptr_t size) { Value(i) = {value, size}; }

void JobRecord::SetOutput(uint32_t i, void* pointer, uintptr_t size) {
  Output(i) = {reinterpret_cast<uintptr_t>(pointer), size};
  m_OutputBytes += static_cast<uint32_t>(size);
}

uint32_t JobRecord::LoadResult() const {
  // Pairs with the release in StoreResult: a thread that sees the result also sees what the job
  // wrote before it.
  return std::atomic_ref<const uint32_t>(m_ResultWord).load(std::memory_order_acquire);
}

void JobRecord::StoreResult(uint32_t result) {
  std::atomic_ref<uint32_t>(m_ResultWord).store(result, std::memory_order_release);
}

// --- JobPool ----------------------------------------------------------------

JobPool* JobPool::Create(uint32_t blockSize, uint32_t capacity, uint32_t alignment) {
  JobPool* pool = mem::New<JobPool>();
  if (!pool) return nullptr;
  void* blocks = mem::GetAllocator()->AllocAligned(static_cast<size_t>(blockSize) * capacity, alignment);
  if (!blocks) {
    mem::Delete(pool);
    return nullptr;
  }
  pool->InitOver(blocks, blockSize, capacity);
  // Must follow InitOver, which clears the flag.
  pool->m_OwnsBlocks = 1;
  return pool;
}

void JobPool::Destroy(JobPool* pool) {
  if (!pool) return;
  if (pool->m_OwnsBlocks) mem::GetAllocator()->FreeAligned(pool->m_pBlocks);
  mem::Delete(pool);
}

void JobPool::InitOver(void* blocks, uint32_t blockSize, uint32_t capacity) {
  m_pBlocks = static_cast<uint8_t*>(blocks);
  m_BlockSize = blockSize;
  m_Capacity = capacity;
  m_OwnsBlocks = 0;
  Reset();
}

uint32_t JobPool::NextOf(uint32_t index) const {
  uint32_t next;
  std::memcpy(&next, GetBlock(index), sizeof next);
  return next;
}

void JobPool::SetNext(uint32_t index, uint32_t next) { std::memcpy(GetBlock(index), &next, sizeof next); }

void* JobPool::Allocate() {
  if (m_Used == m_Capacity) return nullptr;
  uint32_t index;
  // A head equal to m_HighWater means an empty list. The mark grows only in that case, so the end
  // value stored in the last free block stays right.
  if (m_FreeHead < m_HighWater) {
    index = m_FreeHead;
    m_FreeHead = NextOf(index);
  } else {
    index = m_HighWater++;
    m_FreeHead = m_HighWater;
  }
  ++m_Used;
  return GetBlock(index);
}

void JobPool::Free(void* block) {
  const uint32_t index = IndexOf(block);
  // Freeing below the head keeps the list ascending; anything else breaks the order.
  if (index >= m_FreeHead) m_Sorted = 0;
  SetNext(index, m_FreeHead);
  m_FreeHead = index;
  --m_Used;
  // Keeping the list sorted keeps allocation at low indices.
  if ((m_HighWater - m_Used) % kSortPeriod == 0) Sort();
}

void JobPool::Reset() {
  m_FreeHead = 0;
  m_Used = 0;
  m_HighWater = 0;
  m_Sorted = 1;
}

void JobPool::Sort() {
  if (m_Sorted) return;
  const uint32_t count = m_HighWater - m_Used;
  if (count == 0) {
    m_Sorted = 1;
    return;
  }
  auto* indices = static_cast<uint16_t*>(mem::GetAllocator()->AllocTemp(count * sizeof(uint16_t)));
  // Without temporary memory the list stays unsorted but usable.
  if (!indices) return;
  uint32_t index = m_FreeHead;
  for (uint32_t k = 0; k < count; ++k) {
    indices[k] = static_cast<uint16_t>(index);
    index = NextOf(index);
  }
  std::sort(indices, indices + count);
  m_FreeHead = indices[0];
  for (uint32_t k = 0; k < count; ++k) SetNext(indices[k], k + 1 < count ? indices[k + 1] : m_HighWater);
  mem::GetAllocator()->FreeTemp(indices);
  m_Sorted = 1;
}
