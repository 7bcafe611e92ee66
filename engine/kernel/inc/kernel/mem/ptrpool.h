#pragma once
// Pools of fixed-size blocks taken from the engine allocator in chunks.
//
// A chunk is one aligned allocation: a header (free head, block count, used
// count, the address of its first block), then its blocks. A free block
// holds in its first 32-bit word the index of the next free block of the
// same chunk (-1 ends the list); each chunk's free list stays in ascending
// order, so blocks are reused from the low end and an emptied chunk goes
// back to the allocator at once (the last chunk of the table takes its
// slot). The blocks a new chunk has not handed out yet form the tail of its
// list without being written: the pool reads and writes no block before its
// first use, so a fresh chunk costs no pass over its memory and the first
// write to a block is its owner's. The chunk table starts with room for 8 chunks and grows by a
// quarter (at least one).
//
// Beside the table, in the same allocation, the pool keeps the chunks in
// address order (a release finds its chunk by binary search, unless the
// chunk of the previous release owns the block: blocks tend to be released
// in runs from one chunk) and one bit per
// table slot telling whether that chunk has a free block (an allocation finds
// the first chunk with room without visiting the full ones). The chunk an
// allocation found is kept for the next one until it fills up, a release
// gives room to a chunk in a lower slot, or a chunk is removed: runs of
// allocations then touch one chunk header only. Each chunk's
// header records its slot in the table and is followed by one bit per block,
// set while the block is free, so a release checks for a double release and
// finds its place in the sorted free list without walking it.
//
// The pool takes no lock: its owner serialises its use.
#include <cstddef>
#include <cstdint>

namespace mem {

struct PtrPoolChunk {
  int32_t mi32_FreeHead;    // first free block, -1 when full
  uint32_t mu32_BlockCount;
  uint32_t mu32_UsedCount;  // blocks handed out
  uint32_t mu32_Slot;        // its index in the pool's chunk table
  uint8_t* mp_Data;         // the first block, behind the header
  // Blocks from this index on were never handed out: free, each followed
  // by the next; the last free block below it links to it.
  uint32_t mu32_FirstUnused;
};

class PtrPoolBase {
 public:
  // The block size is rounded up to the alignment (at least 4 bytes, for
  // the free-list word); chunks are at least 16-aligned.
  PtrPoolBase(size_t blockSize, size_t alignment, uint32_t blocksPerChunk);
  // Frees the chunks without running destructors (Clear runs them); after
  // the engine allocator is gone it leaves them to its teardown.
  ~PtrPoolBase();
  PtrPoolBase(const PtrPoolBase&) = delete;
  PtrPoolBase& operator=(const PtrPoolBase&) = delete;

  // A block (contents undefined), or null when no chunk could be made or
  // the chunk table could not grow.
  void* Allocate();
  // Gives a block back. A pointer that is not the start of a block of this
  // pool, or a block that is already free, changes nothing (false).
  bool Release(void* block);
  // Runs destroy (when given) on every block in use, in index order chunk
  // by chunk, then frees every chunk.
  void Clear(void (*destroy)(void*));
  // Room for one more chunk pointer; false (nothing changed) on failure.
  bool Grow();
  // Forgets the table and the chunks without freeing them: a process-wide
  // pool at exit leaves its memory to the allocator's teardown.
  void Abandon();
  // An empty pool gives its chunk table back (true); a pool with chunks
  // keeps it (false). For a pool whose allocator is about to be unbound.
  bool ReleaseTableIfEmpty();

  uint32_t GetChunkCount() const { return mu32_ChunkCount; }
  uint32_t GetChunkCapacity() const { return mu32_ChunkCapacity; }
  const PtrPoolChunk* GetChunk(uint32_t i) const { return i < mu32_ChunkCount ? mp_Chunks[i] : nullptr; }
  size_t GetBlockSize() const { return m_BlockSize; }
  uint32_t GetBlocksPerChunk() const { return mu32_BlocksPerChunk; }
  void* GetBlock(const PtrPoolChunk* chunk, uint32_t index) const { return chunk->mp_Data + index * m_BlockSize; }
  // The number of blocks handed out over all chunks.
  uint32_t GetUsedCount() const { return mu32_UsedCount; }

 private:
  PtrPoolChunk* NewChunk();
  static int32_t NextOf(const void* block);
  static void SetNext(void* block, int32_t next);
  bool IsFree(const PtrPoolChunk* chunk, int32_t index) const;
  // The block index of an offset into a chunk's blocks; false when the
  // offset is not at a block's start.
  bool BlockAt(uintptr_t offset, uint32_t* index) const;
  PtrPoolChunk* FindChunk(uintptr_t address) const;
  void SetRoom(uint32_t slot, bool room);
  void RemoveChunk(PtrPoolChunk* chunk);
  // The chunks in address order: a run inside the second table, which
  // opens or closes at whichever end moves fewer entries.
  PtrPoolChunk** SortedChunks() const { return mp_Chunks + mu32_ChunkCapacity + mu32_SortedStart; }
  void InsertSorted(PtrPoolChunk* chunk);
  void RemoveSorted(const PtrPoolChunk* chunk);
  uint64_t* RoomBits() const { return reinterpret_cast<uint64_t*>(mp_Chunks + 2 * size_t{mu32_ChunkCapacity}); }

  PtrPoolChunk** mp_Chunks = nullptr;  // the table, then the sorted chunks, then the room bits
  PtrPoolChunk* mp_LastReleased = nullptr;  // the chunk of the previous release, while it lives
  PtrPoolChunk* mp_Current = nullptr;       // the first chunk of the table with room, when known
  uint32_t mu32_UsedCount = 0;
  uint32_t mu32_RoomWordHint = 0;  // room-bit words below it are all zero
  uint32_t mu32_ChunkCount = 0;
  uint32_t mu32_ChunkCapacity = 0;
  uint32_t mu32_SortedStart = 0;  // where the sorted run begins in its table
  uint32_t mu32_BlocksPerChunk;
  size_t m_BlockSize;
  size_t m_Alignment;
  size_t m_HeaderSize;
  uint64_t m_DivMagic = 0;  // ceil(2^64 / block size) when a chunk's blocks span at most 4 GB, else 0
};

// The pool of one object kind. Objects are constructed in place by the
// caller; Clear runs the destructor of every object still in the pool.
template <class T>
class PtrPool : public PtrPoolBase {
 public:
  explicit PtrPool(uint32_t blocksPerChunk = 32) : PtrPoolBase(sizeof(T), alignof(T), blocksPerChunk) {}
  ~PtrPool() { Clear(); }
  PtrPool(const PtrPool&) = delete;
  PtrPool& operator=(const PtrPool&) = delete;
  void Clear() { PtrPoolBase::Clear([](void* p) { static_cast<T*>(p)->~T(); }); }
};

}  // namespace mem
