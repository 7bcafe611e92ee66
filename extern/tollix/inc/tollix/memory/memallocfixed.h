#pragma once
// Fixed-size block allocator: blocks of one size carved from large chunks of
// pages, freed blocks kept on a free list linked through their first word.
// Pages go back to the system only when the allocator is destroyed.
#include <cstddef>
#include <cstdint>

#include "tollix/memory/meminterface.h"
#include "tollix/memory/mempageinterface.h"
#include "tollix/thread/spinlock.h"

namespace Tollix {

class MemAllocFixed : public MemInterface {
 public:
  static constexpr uint32_t DEFAULT_PAGE_INCREMENT = 8;

  MemAllocFixed(size_t blockSize, size_t alignment, MemPageInterface& pageProvider);
  MemAllocFixed(size_t blockSize, size_t alignment, uint32_t pageIncrement, MemPageInterface& pageProvider);
  ~MemAllocFixed() override;

  void* Alloc(size_t size) override;
  void* AllocAligned(size_t size, size_t alignment) override;
  void* Realloc(void* block, size_t size) override;
  void* ReallocAligned(void* block, size_t size, size_t alignment) override;
  void Free(void* block) override;
  size_t GetLargestBlockSize() const override { return m_BlockSize; }
  size_t GetBlockSize(const void* block, size_t* overhead) const override;
  size_t GetAlignment() const override { return m_Alignment; }
  const char* GetName() const override { return "Tollix Fixed-Size Allocator"; }
  const char* GetVersion() const override { return "1.00"; }
  size_t GetBlockOverhead() const override { return 0; }
  size_t GetDirectBlockOverhead() const override { return 0; }
  uint32_t GetReservedValue() const override { return 0; }
  void Compact() override {}

  size_t GetChunkSize() const { return m_ChunkSize; }

 private:
  void Construct(size_t blockSize, size_t alignment, uint32_t pageIncrement);
  bool NewChunk();

  MemPageInterface& m_PageProvider;
  size_t m_BlockSize = 0;
  size_t m_ChunkSize = 0;
  mutable SpinLock m_Lock;
  uint8_t* m_pChunkPos = nullptr;
  size_t m_ChunkBytesLeft = 0;
  void* m_pFreeList = nullptr;
  size_t m_Alignment = 0;
};

}  // namespace Tollix
