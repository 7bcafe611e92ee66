#pragma once
// Best-fit scratch allocator for the large temporary buffers of the
// collision and simulation code. It carves 128-byte-granular blocks out of a
// few big chunks from the library allocator and reuses idle chunks.
#include <cstdint>

#include "runtime/physicssingleton.h"

namespace motion {

class MemoryManager final : public PhysicsSingleton {
 public:
  static constexpr uint32_t kMaxChunks = 32;
  static constexpr uint32_t kMaxBlocks = 40;
  // Free ranges are separated by blocks or chunk ends, so there can never be
  // more of them than blocks plus chunks.
  static constexpr uint32_t kMaxFreeRanges = kMaxBlocks + kMaxChunks;
  static constexpr uint32_t kGranule = 128;
  static constexpr uint32_t kMinChunkSize = 32768;

  struct Chunk {
    char* base;
    uint32_t size;
    uint32_t liveBlocks;
  };
  struct Range {
    char* address;
    uint32_t size;
    uint32_t chunk;
  };

  MemoryManager();
  ~MemoryManager() override;

  // At least size bytes aligned to 128, or null when the tables are full or
  // the library allocator refuses a chunk.
  void* Allocate(uint32_t size);
  // Takes back a block from Allocate; other addresses are ignored.
  void Free(void* block);
  // Frees every chunk that has no live block.
  void ReleaseUnusedMemory() override;

  // Inspection.
  uint32_t ChunkCount() const { return m_chunkCount; }
  const Chunk& ChunkAt(uint32_t i) const { return m_chunks[i]; }
  uint32_t BlockCount() const { return m_blockCount; }
  const Range& BlockAt(uint32_t i) const { return m_blocks[i]; }
  uint32_t FreeRangeCount() const { return m_freeRangeCount; }
  const Range& FreeRangeAt(uint32_t i) const { return m_freeRanges[i]; }

 private:
  void RemoveFreeRange(uint32_t i);

  Chunk m_chunks[kMaxChunks];
  uint32_t m_chunkCount = 0;
  Range m_blocks[kMaxBlocks];
  uint32_t m_blockCount = 0;
  Range m_freeRanges[kMaxFreeRanges];
  uint32_t m_freeRangeCount = 0;
  win32::CRITICAL_SECTION m_lock;
};

}  // namespace motion
