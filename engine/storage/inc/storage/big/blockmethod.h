#pragma once
// Expansion of compressed-VazIzir blocks: the stored bytes of one block are
// turned into its uncompressed bytes by the block's method (1 stored, 2
// inverted bytes, 4 to 7 LZO1X, 8 LZMA: five properties bytes then the
// stream), directly into a slot of the archive's block cache.
#include <cstddef>
#include <cstdint>

namespace big {

class BlockCache;
struct BlockCacheSlot;
struct BlockRequest;

// The LZMA decoder's allocation hooks: blocks of the C runtime heap, with
// one block kept between calls so that steady decoding allocates nothing.
// One per decoding thread.
struct LzmaScratch {
  LzmaScratch() = default;
  LzmaScratch(const LzmaScratch&) = delete;
  LzmaScratch& operator=(const LzmaScratch&) = delete;
  ~LzmaScratch();

  void* mp_Reserve = nullptr;
  size_t m_ReserveSize = 0;
  bool mb_ReserveInUse = false;
  uint32_t mu32_HeapAllocations = 0;  // blocks taken from the heap so far
};

// Expands stored bytes into exactly size bytes at destination. False when
// the method is unknown, the decoder reports an error or the output is not
// exactly size bytes long (the destination may then hold part of a block).
bool ExpandBlock(uint32_t method, const uint8_t* stored, size_t storedSize, uint8_t* destination, size_t size,
                 LzmaScratch* scratch);

// Expands the request's block by the request's own method into a slot the
// expander took from the cache (state being filled), growing its buffer to
// the block's size. True when the slot holds the block's bytes; false when
// the block cannot be expanded, and the slot is then free again.
// Expands at least the first `needed` bytes of a block when the method can
// stop early (LZO1X, a little beyond the need so that the step crossing it
// fits), else the whole block. The bytes expanded, a prefix of the block,
// go to *expanded.
bool ExpandBlockPrefix(uint32_t method, const uint8_t* stored, size_t storedSize, uint8_t* destination, size_t size,
                       size_t needed, size_t* expanded);

bool BlockMethod(BlockCache* cache, BlockCacheSlot* slot, const BlockRequest& request, LzmaScratch* scratch);

}  // namespace big
