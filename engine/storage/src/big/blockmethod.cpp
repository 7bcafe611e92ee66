/*
 * Turns a block's stored bytes into its expanded bytes, by plain copy, bit inversion, LZO or LZMA.
 * BlockMethod sizes a cache slot and expands into it, while ExpandBlockPrefix can stop early when
 * only the front of an LZO block is needed. LZMA's working memory comes from an LzmaScratch that
 * keeps one buffer from block to block, so a scratch must not serve two threads at once.
 */
#include "storage/big/blockmethod.h"

#include <cstdlib>
#include <cstring>

#include "lzopro/lzopro.h"
#include "storage/big/blockcache.h"
#include "storage/big/blockloader.h"

extern "C" {
#include "LzmaDec.h"
}

namespace big {

namespace {

// The hooks the decoder calls; the scratch travels with them.
struct ScratchAlloc {
  // Must stay the first member: the decoder hands back the address of m_Hooks, and the hooks cast
  // it to ScratchAlloc.
  ISzAlloc m_Hooks;
  LzmaScratch* mp_Scratch;
};

void* LzmaAlloc(void* p, size_t size) {
  if (size == 0) return nullptr;
  LzmaScratch* s = static_cast<ScratchAlloc*>(p)->mp_Scratch;
  // The reserve serves one allocation at a time; a second one made meanwhile goes to the heap.
  if (!s->mb_ReserveInUse) {
    if (s->m_ReserveSize < size) {
      std::free(s->mp_Reserve);
      s->mp_Reserve = std::malloc(size);
      // After a failed malloc the size drops to 0, so the next call tries again.
      s->m_ReserveSize = s->mp_Reserve ? size : 0;
      ++s->mu32_HeapAllocations;
    }
    if (s->mp_Reserve) {
      s->mb_ReserveInUse = true;
      return s->mp_Reserve;
    }
  }
  ++s->mu32_HeapAllocations;
  return std::malloc(size);
}

void LzmaFree(void* p, void* address) {
  if (!address) return;
  LzmaScratch* s = static_cast<ScratchAlloc*>(p)->mp_Scratch;
  if (address == s->mp_Reserve)
    s->mb_ReserveInUse = false;
  else
    std::free(address);
}

}  // namespace

LzmaScratch::~LzmaScratch() { std::free(mp_Reserve); }

bool ExpandBlock(uint32_t method, const uint8_t* stored, size_t storedSize, uint8_t* destination, size_t size,
                 LzmaScratch* scratch) {
  switch (method) {
    case kMethodStored:
      if (storedSize != size) return false;
      std::memcpy(destination, stored, size);
      return true;
    case kMethodInverted:
      if (storedSize != size) return false;
      for (size_t i = 0; i < size; ++i) destination[i] = static_cast<uint8_t>(~stored[i]);
      return true;
    case 4:
    case 5:
    case 6:
    case 7: {
      size_t written = size;
      const int status = lzopro::lzopro_lzo1x_decompress(stored, storedSize, destination, &written, nullptr);
      return status == lzopro::kLzoOk && written == size;
    }
    case kMethodLzma: {
      // The stored bytes open with the LZMA properties; a shorter block would wrap the subtraction
      // below.
      if (storedSize < LZMA_PROPS_SIZE || !scratch) return false;
      ScratchAlloc hooks{{LzmaAlloc, LzmaFree}, scratch};
      SizeT written = size;
      SizeT consumed = storedSize - LZMA_PROPS_SIZE;
      ELzmaStatus status;
      const SRes result = LzmaDecode(destination, &written, stored + LZMA_PROPS_SIZE, &consumed, stored,
                                     LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &hooks.m_Hooks);
      return result == SZ_OK && written == size;
    }
    default:
      return false;
  }
}

bool ExpandBlockPrefix(uint32_t method, const uint8_t* stored, size_t storedSize, uint8_t* destination, size_t size,
                       size_t needed, size_t* expanded) {
  // Past the need: a few microseconds of decoding, and a read a little
  // further on still finds its bytes.
  constexpr size_t kSlack = 4096;
  // With size 65536, needed 1000 decodes 5096 bytes, while needed 62000 takes the whole block.
  if (method >= 4 && method <= 7 && needed + kSlack < size) {
    size_t written = needed + kSlack;
    // The safe decoder stops before a step that would pass the end it is
    // given; everything it wrote before is the block's.
    const int status = lzopro::lzopro_lzo1x_decompress(stored, storedSize, destination, &written, nullptr);
    // Overrun is the expected result of a shortened output; any other status falls through to a
    // full decode from the start.
    if (status == lzopro::kLzoOutputOverrun && written >= needed) {
      *expanded = written;
      return true;
    }
  }
  *expanded = size;
  // Without a scratch, LZMA blocks fail here.
  return ExpandBlock(method, stored, storedSize, destination, size, nullptr);
}

bool BlockMethod(BlockCache* cache, BlockCacheSlot* slot, const BlockRequest& request, LzmaScratch* scratch) {
  const BlockRecord& block = request.m_Block;
  if (!cache->Reserve(slot, block.mu32_Size) ||
      !ExpandBlock(request.mu32_Method, request.mp_Raw, block.mu32_StoredSize, slot->mp_Data, block.mu32_Size,
                   scratch)) {
    cache->AbandonFill(slot);
    return false;
  }
  return true;
}

}  // namespace big
