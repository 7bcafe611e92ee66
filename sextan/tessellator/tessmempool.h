#pragma once
// The tessellator's private memory: a bump pool of a few large blocks. A
// run never releases single records; every operation starts with a reset
// that hands all blocks back, so a run costs no allocator traffic once the
// blocks exist.
#include <cstddef>
#include <cstdint>
#include <new>

namespace Sextan {

class TessMemPool {
 public:
  // 64-bit records are about twice the size of the 32-bit ones the budget
  // was set for, so the blocks are twice as large: 4 x 128 KB per run.
  static constexpr uint32_t DefaultBlockSize = 128u * 1024u;
  static constexpr uint32_t DefaultMaxBlocks = 4;
  static constexpr size_t Alignment = 16;

  // Makes one free block; when that fails the pool starts with none.
  explicit TessMemPool(uint32_t blockSize = DefaultBlockSize, uint32_t maxBlocks = DefaultMaxBlocks);
  ~TessMemPool();
  TessMemPool(const TessMemPool&) = delete;
  TessMemPool& operator=(const TessMemPool&) = delete;

  // Null when the request is larger than a block, or when a new block is
  // needed and the block limit is reached or the allocation fails.
  void* Alloc(size_t size);
  // Every used block becomes free again, with nothing handed out.
  void Reset();

  uint32_t GetUsedCount() const { return m_UsedCount; }
  uint32_t GetFreeCount() const { return m_FreeCount; }
  uint32_t GetBlockSize() const { return m_BlockSize; }

 private:
  struct Block {
    uint8_t* data;
    uint32_t used;
    Block* next;
  };
  static void ReleaseList(Block* block);

  Block* m_UsedBlocks = nullptr;
  Block* m_FreeBlocks = nullptr;
  uint32_t m_BlockSize;
  uint32_t m_MaxBlocks;
  uint32_t m_UsedCount = 0;
  uint32_t m_FreeCount = 0;
};

// What a run allocates through: the pool, with no growth of an allocation
// and no single release (both are meaningless for a bump pool), and the
// spare event-queue slots kept for vertices made at edge crossings.
struct TessAllocator {
  TessMemPool* pool = nullptr;
  int32_t extraVertexSlots = 16;

  void* Alloc(size_t size) const { return pool ? pool->Alloc(size) : nullptr; }
  template <class T>
  T* AllocArray(size_t count) const {
    return static_cast<T*>(Alloc(count * sizeof(T)));
  }
  template <class T>
  T* New() const {
    void* block = Alloc(sizeof(T));
    return block ? new (block) T{} : nullptr;
  }
  void Free(const void*) const {}
};

}  // namespace Sextan
