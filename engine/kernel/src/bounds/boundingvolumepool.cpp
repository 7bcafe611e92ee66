#include "kernel/bounds/boundingvolumepool.h"

#include <cstring>

#include "kernel/bounds/boundingvolume.h"
#include "kernel/mem/allocatorinterface.h"
#include "win32/sync.h"

namespace {

uint32_t RoundUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

}  // namespace

BoundingVolumePool::BoundingVolumePool(uint32_t slotSize, uint32_t alignment, uint32_t blockCapacity)
    : m_BlockCapacity(blockCapacity), m_SlotSize(RoundUp(slotSize, alignment)), m_Alignment(alignment) {
  m_Mutex = win32::CreateMutexA(nullptr, 0, nullptr);
}

BoundingVolumePool::~BoundingVolumePool() {
  // Blocks still in use at exit stay with the allocator's teardown.
  if (m_Mutex != win32::INVALID_HANDLE_VALUE && m_Mutex != nullptr) {
    win32::ReleaseMutex(m_Mutex);
    win32::CloseHandle(m_Mutex);
  }
  m_Mutex = win32::INVALID_HANDLE_VALUE;
}

void BoundingVolumePool::Lock() { win32::WaitForSingleObject(m_Mutex, win32::INFINITE); }

void BoundingVolumePool::Unlock() { win32::ReleaseMutex(m_Mutex); }

void* BoundingVolumePool::GetSlot(const Block* block, uint32_t index) const {
  return const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(block)) + kBlockHeader + size_t{index} * m_SlotSize;
}

BoundingVolumePool::Block* BoundingVolumePool::NewBlock() {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (m_BlockCount == m_BlockArrayCapacity) {
    // Room for 8 blocks at first, then a quarter more (at least one).
    const uint32_t step = m_BlockArrayCapacity / 4 ? m_BlockArrayCapacity / 4 : 1;
    const uint32_t capacity = m_BlockArrayCapacity ? m_BlockArrayCapacity + step : 8;
    void* blocks = allocator->Realloc(m_pBlocks, capacity * sizeof(Block*));
    if (!blocks) return nullptr;
    m_pBlocks = static_cast<Block**>(blocks);
    std::memset(m_pBlocks + m_BlockArrayCapacity, 0, (capacity - m_BlockArrayCapacity) * sizeof(Block*));
    m_BlockArrayCapacity = capacity;
  }
  Block* block = static_cast<Block*>(
      allocator->AllocAligned(kBlockHeader + size_t{m_BlockCapacity} * m_SlotSize, m_Alignment < 16 ? 16 : m_Alignment));
  if (!block) return nullptr;
  block->mi32_FirstFree = 0;
  block->mu32_Capacity = m_BlockCapacity;
  block->mu32_InUse = 0;
  block->mu32_Pad = 0;
  for (uint32_t i = 0; i < m_BlockCapacity; ++i) {
    const int32_t next = i + 1 < m_BlockCapacity ? static_cast<int32_t>(i + 1) : -1;
    std::memcpy(GetSlot(block, i), &next, 4);
  }
  m_pBlocks[m_BlockCount++] = block;
  return block;
}

void* BoundingVolumePool::Alloc() {
  Block* block = nullptr;
  for (uint32_t i = 0; i < m_BlockCount && !block; ++i)
    if (m_pBlocks[i]->mi32_FirstFree >= 0) block = m_pBlocks[i];
  if (!block && !(block = NewBlock())) return nullptr;
  void* slot = GetSlot(block, static_cast<uint32_t>(block->mi32_FirstFree));
  std::memcpy(&block->mi32_FirstFree, slot, 4);
  ++block->mu32_InUse;
  return slot;
}

bool BoundingVolumePool::Free(void* slot) {
  for (uint32_t b = 0; b < m_BlockCount; ++b) {
    Block* block = m_pBlocks[b];
    const uintptr_t first = reinterpret_cast<uintptr_t>(GetSlot(block, 0));
    const uintptr_t index = (reinterpret_cast<uintptr_t>(slot) - first) / m_SlotSize;
    if (reinterpret_cast<uintptr_t>(slot) < first || index >= block->mu32_Capacity) continue;
    const int32_t i = static_cast<int32_t>(index);
    // Insert into the ascending free list.
    if (block->mi32_FirstFree < 0 || i < block->mi32_FirstFree) {
      std::memcpy(slot, &block->mi32_FirstFree, 4);
      block->mi32_FirstFree = i;
    } else {
      int32_t previous = block->mi32_FirstFree;
      for (;;) {
        if (previous == i) return false;  // already free
        int32_t next;
        std::memcpy(&next, GetSlot(block, static_cast<uint32_t>(previous)), 4);
        if (next < 0 || next >= i) {
          if (next == i) return false;
          std::memcpy(slot, &next, 4);
          std::memcpy(GetSlot(block, static_cast<uint32_t>(previous)), &i, 4);
          break;
        }
        previous = next;
      }
    }
    if (--block->mu32_InUse == 0) {
      mem::GetAllocator()->FreeAligned(block);
      m_pBlocks[b] = m_pBlocks[--m_BlockCount];
    }
    return true;
  }
  return false;
}

BoundingVolumePool* BoundingVolumePool::ForKind(uint32_t kind) {
  // Created before the program starts; each with its own mutex.
  static BoundingVolumePool s_Spheres(sizeof(Sphere), alignof(Sphere), 8);
  static BoundingVolumePool s_OOBoxes(sizeof(OOBox), 16, 32);
  static BoundingVolumePool s_AABoxes(sizeof(AABox), alignof(AABox), 32);
  static BoundingVolumePool s_Infinites(sizeof(Infinite), alignof(Infinite), 8);
  static BoundingVolumePool s_Spots(sizeof(Spot), alignof(Spot), 8);
  switch (kind) {
    case BoundingVolume::kSphere: return &s_Spheres;
    case BoundingVolume::kOOBox: return &s_OOBoxes;
    case BoundingVolume::kAABox: return &s_AABoxes;
    case BoundingVolume::kInfinite: return &s_Infinites;
    case BoundingVolume::kSpot: return &s_Spots;
    default: return nullptr;
  }
}

namespace {
// The pools and their mutexes exist from program start.
[[maybe_unused]] const bool g_PoolsCreated = BoundingVolumePool::ForKind(BoundingVolume::kSphere) != nullptr;
}  // namespace
