// The binned arena heap. Block records live inside the arena, which is
// poisoned for AddressSanitizer except for the payloads of live blocks, so
// the functions that walk records are not instrumented.
#include <cstring>

#include "kernel/mem/heapkinds.h"
#include "kernel/mem/sanitizer.h"
#include "win32/memory.h"

namespace mem {
namespace {

class ArenaLock {
 public:
  explicit ArenaLock(win32::CRITICAL_SECTION* cs) : m_pCs(cs) { win32::EnterCriticalSection(m_pCs); }
  ~ArenaLock() { win32::LeaveCriticalSection(m_pCs); }

 private:
  win32::CRITICAL_SECTION* m_pCs;
};

// Head words.
constexpr uint32_t kPrev = 4;
constexpr uint32_t kNext = 8;
constexpr uint32_t kAlignWord = 12;

}  // namespace

// If the arena cannot be had, m_pArena stays null and AllocLocked returns null for every request.
BinnedArenaHeap::BinnedArenaHeap(size_t arenaSize) {
  win32::InitializeCriticalSection(&m_Cs);
  for (uint32_t& bin : m_Bins) bin = kNil;
  std::memset(m_Bitmap, 0, sizeof m_Bitmap);
  // Offsets are 32-bit: the arena stays below 4 GB and a multiple of 16.
  const size_t size = (arenaSize < 0xFFFFFFF0u ? arenaSize : 0xFFFFFFF0u) & ~size_t{15};
  m_pArena = static_cast<uint8_t*>(
      win32::VirtualAlloc(nullptr, size, win32::MEM_RESERVE | win32::MEM_COMMIT, win32::PAGE_READWRITE));
  if (!m_pArena) return;
  m_ArenaSize = static_cast<uint32_t>(size);
  RegisterRootRange(m_pArena, size);
  PoisonRange(m_pArena, size);
}

BinnedArenaHeap::~BinnedArenaHeap() {
  if (m_pArena) {
    // Poison outlasts the mapping, and a later mapping at these addresses would inherit it.
    UnpoisonRange(m_pArena, m_ArenaSize);
    UnregisterRootRange(m_pArena, m_ArenaSize);
    win32::VirtualFree(m_pArena, 0, win32::MEM_RELEASE);
  }
  win32::DeleteCriticalSection(&m_Cs);
}

// Up to 512 bytes each bin spans 4 bytes; above that come 17 tiers of 128 bins, with a step of 8
// bytes in tier 1 that doubles per tier. Size 512 gives bin 127. Size 600 falls in tier 1, which
// starts at 513, and gives 128 + 87 / 8 = 138.
uint32_t BinnedArenaHeap::BinOf(uint32_t blockSize) {
  if (blockSize <= kSmallLimit) return blockSize ? (blockSize - 1) / 4 : 0;
  if (blockSize > kLargestBinned) return kBins - 1;
  uint32_t start = kSmallLimit + 1;
  for (uint32_t tier = 1; tier <= 17; ++tier) {
    const uint32_t step = 1u << (tier + 2);
    if (blockSize < start + 128 * step) return 128 * tier + (blockSize - start) / step;
    start += 128 * step;
  }
  return kBins - 1;
}

// Rounds the payload up to 16 and adds the overhead: a request of 100 needs 112 + kBlockOverhead.
// A result of 0 means that the sum would not fit in 32 bits.
uint32_t BinnedArenaHeap::BlockSizeOf(size_t request) {
  if (request > 0xFFFFFFFFu - kBlockOverhead - 15) return 0;
  return static_cast<uint32_t>(((request + 15) & ~size_t{15}) + kBlockOverhead);
}

[[gnu::no_sanitize_address]] uint32_t BinnedArenaHeap::Word(uint32_t offset) const {
  return *reinterpret_cast<const uint32_t*>(At(offset));
}

[[gnu::no_sanitize_address]] void BinnedArenaHeap::SetWord(uint32_t offset, uint32_t value) {
  *reinterpret_cast<uint32_t*>(At(offset)) = value;
}

// Size and flags share a word, so sizes must be multiples of 4. The copy in the last word lets
// FreeBlock find the start of the block below.
void BinnedArenaHeap::SetHeader(uint32_t block, uint32_t size, uint32_t flags) {
  SetWord(block, size | flags);
  SetWord(block + size - 4, size | flags);
}

// --- free lists -------------------------------------------------------------

void BinnedArenaHeap::LinkFront(uint32_t* head, uint32_t block) {
  SetWord(block + kPrev, kNil);
  SetWord(block + kNext, *head);
  if (*head != kNil) SetWord(*head + kPrev, block);
  *head = block;
}

void BinnedArenaHeap::Unlink(uint32_t* head, uint32_t block) {
  const uint32_t prev = Word(block + kPrev);
  const uint32_t next = Word(block + kNext);
  if (prev != kNil)
    SetWord(prev + kNext, next);
  else
    *head = next;
  if (next != kNil) SetWord(next + kPrev, prev);
}

void BinnedArenaHeap::InsertBin(uint32_t block) {
  const uint32_t size = SizeOf(block);
  const uint32_t bin = BinOf(size);
  SetHeader(block, size, kFreeBinned);
  // AllocBlock finds higher bins by this bit alone, so it must be set while the bin has a block;
  // Remove clears it with the last one.
  m_Bitmap[bin / 32] |= 1u << (bin % 32);
  if (size <= kSmallLimit) {  // small bins: last in, first out
    LinkFront(&m_Bins[bin], block);
    return;
  }
  // Larger bins stay in ascending size order, so the first fit is the best.
  uint32_t prev = kNil;
  uint32_t at = m_Bins[bin];
  while (at != kNil && SizeOf(at) < size) {
    prev = at;
    at = Word(at + kNext);
  }
  if (prev == kNil) {
    LinkFront(&m_Bins[bin], block);
    return;
  }
  SetWord(block + kPrev, prev);
  SetWord(block + kNext, at);
  SetWord(prev + kNext, block);
  if (at != kNil) SetWord(at + kPrev, block);
}

void BinnedArenaHeap::InsertUnsorted(uint32_t block) {
  SetHeader(block, SizeOf(block), kFreeUnsorted);
  LinkFront(&m_Unsorted, block);
}

// The flags tell which list holds the block and the size tells which bin, so the header must be
// unchanged since the block was filed.
void BinnedArenaHeap::Remove(uint32_t block) {
  if (FlagsOf(block) == kFreeUnsorted) {
    Unlink(&m_Unsorted, block);
    return;
  }
  const uint32_t bin = BinOf(SizeOf(block));
  Unlink(&m_Bins[bin], block);
  if (m_Bins[bin] == kNil) m_Bitmap[bin / 32] &= ~(1u << (bin % 32));
}

// A free block larger than 512 bytes waits on the unsorted list; a smaller
// one goes straight into its bin.
void BinnedArenaHeap::FileFree(uint32_t block, uint32_t size) {
  // The size goes into the header first, since both inserts read it back with SizeOf.
  SetHeader(block, size, kFreeBinned);
  if (size > kSmallLimit)
    InsertUnsorted(block);
  else
    InsertBin(block);
}

// Splits what is left over beyond need when it is worth a block.
void BinnedArenaHeap::SplitOff(uint32_t block, uint32_t need) {
  // need must not exceed the size, as the subtraction is unsigned. A remainder below kSplitMinimum
  // stays with the block, which can therefore be larger than need.
  const uint32_t size = SizeOf(block);
  if (size - need < kSplitMinimum) return;
  SetHeader(block, need, kInUse);
  FileFree(block + need, size - need);
}

uint32_t BinnedArenaHeap::Take(uint32_t block, uint32_t need) {
  Remove(block);
  SetHeader(block, SizeOf(block), kInUse);
  SplitOff(block, need);
  return block;
}

// Tries the exact small bin, the unsorted list, the request's own larger bin, the next higher bin
// with a block, and last the untouched top of the arena. kNil means that none could serve it.
uint32_t BinnedArenaHeap::AllocBlock(uint32_t need) {
  // Sizes are multiples of 4, so a small bin holds a single size and its head fits exactly.
  if (need <= kSmallLimit && m_Bins[BinOf(need)] != kNil) return Take(m_Bins[BinOf(need)], need);
  // Sort the unsorted list into the bins; an exact fit is taken at once.
  while (m_Unsorted != kNil) {
    const uint32_t block = m_Unsorted;
    Unlink(&m_Unsorted, block);
    if (SizeOf(block) == need) {
      SetHeader(block, need, kInUse);
      return block;
    }
    InsertBin(block);
  }
  const uint32_t own = BinOf(need);
  // A larger bin spans a range, so blocks in the request's own bin may be too small: bin 138 takes
  // 593 to 600.
  if (need > kSmallLimit)
    for (uint32_t at = m_Bins[own]; at != kNil; at = Word(at + kNext))
      if (SizeOf(at) >= need) return Take(at, need);
  for (uint32_t bin = own + 1; bin < kBins; ++bin) {
    // Every block in a higher bin is large enough, so the first set bit will do. From bin 139 the
    // word is shifted by 11; if bit 2 is then the lowest one set, the block comes from bin 141.
    const uint32_t word = m_Bitmap[bin / 32] >> (bin % 32);
    if (word == 0) {
      // Jumps to the last bin of the word, so that the loop's increment lands on the next word:
      // 139 becomes 159, then 160.
      bin |= 31;  // nothing more in this bitmap word
      continue;
    }
    bin += static_cast<uint32_t>(__builtin_ctz(word));
    return Take(m_Bins[bin], need);
  }
  // Written as a subtraction because m_Top + need could overflow 32 bits.
  if (need > m_ArenaSize - m_Top) return kNil;
  const uint32_t block = m_Top;
  m_Top += need;
  SetWord(block + kAlignWord, 0);
  SetHeader(block, need, kInUse);
  return block;
}

[[gnu::no_sanitize_address]] void BinnedArenaHeap::FreeBlock(uint32_t block) {
  uint32_t size = SizeOf(block);
  if (block > 0) {  // merge with a free block below
    // The word just below a block is the last word of its neighbour. If it gives a free size of
    // 64, a block at 256 has that neighbour at 192.
    const uint32_t below = Word(block - 4);
    if ((below & 3u) != kInUse) {
      const uint32_t lower = block - (below & ~3u);
      Remove(lower);
      size += SizeOf(lower);
      block = lower;
    }
  }
  const uint32_t upper = block + size;
  // There is no header at m_Top, so it must not be read as a block. Space freed at the end stays
  // on a free list, and m_Top does not move back.
  if (upper < m_Top && FlagsOf(upper) != kInUse) {  // never into the top
    Remove(upper);
    size += SizeOf(upper);
  }
  FileFree(block, size);
}

// --- interface --------------------------------------------------------------

void* BinnedArenaHeap::AllocLocked(size_t size) {
  const uint32_t need = BlockSizeOf(size);
  if (need == 0 || !m_pArena) return nullptr;
  const uint32_t block = AllocBlock(need);
  if (block == kNil) return nullptr;
  // A reused block may hold an old distance. With 0 here, a plain payload reads correctly in
  // FreeAligned and GetAlignedSize.
  SetWord(block + kAlignWord, 0);
  uint8_t* payload = At(block + kHeadSize);
  // Taken from the block, not the request, as an unsplit block can be larger than needed.
  // FreeLocked subtracts the same amount.
  const uint32_t usable = SizeOf(block) - kUsableOverhead;
  UnpoisonRange(payload, usable);
  m_Used += usable;
  if (m_Used > m_Peak) m_Peak = m_Used;
  return payload;
}

void BinnedArenaHeap::FreeLocked(void* payload) {
  const uint32_t block = OffsetOf(payload) - kHeadSize;
  const uint32_t size = SizeOf(block);
  m_Used -= size - kUsableOverhead;
  PoisonRange(At(block), size);
  FreeBlock(block);
}

// Returns false with the block untouched when neither its own size, the top nor a free block above
// can cover the need.
bool BinnedArenaHeap::ResizeInPlace(uint32_t block, uint32_t need) {
  const uint32_t size = SizeOf(block);
  if (need <= size) {  // shrink: a tail worth a block goes to the unsorted list
    if (size - need >= kSplitMinimum) {
      SetHeader(block, need, kInUse);
      SetHeader(block + need, size - need, kFreeBinned);
      InsertUnsorted(block + need);
    }
    return true;
  }
  if (block + size == m_Top) {  // grow into the top
    if (need - size > m_ArenaSize - m_Top) return false;
    m_Top = block + need;
    SetHeader(block, need, kInUse);
    return true;
  }
  const uint32_t upper = block + size;  // absorb a free block above
  if (upper < m_Top && FlagsOf(upper) != kInUse && size + SizeOf(upper) >= need) {
    const uint32_t total = size + SizeOf(upper);
    Remove(upper);
    SetHeader(block, total, kInUse);
    SplitOff(block, need);
    return true;
  }
  return false;
}

void* BinnedArenaHeap::ReallocLocked(void* payload, size_t size) {
  if (!payload) return AllocLocked(size);
  if (size == 0) {
    FreeLocked(payload);
    return nullptr;
  }
  const uint32_t need = BlockSizeOf(size);
  if (need == 0) return nullptr;
  const uint32_t block = OffsetOf(payload) - kHeadSize;
  const uint32_t before = SizeOf(block);
  if (ResizeInPlace(block, need)) {
    const uint32_t after = SizeOf(block);
    m_Used = m_Used - (before - kUsableOverhead) + (after - kUsableOverhead);
    if (m_Used > m_Peak) m_Peak = m_Used;
    // Poisons the larger of the two extents, then opens the new payload, so that a cut-off tail
    // and the block's last word end up closed.
    PoisonRange(At(block), before > after ? before : after);
    UnpoisonRange(payload, after - kUsableOverhead);
    return payload;
  }
  // The old block is freed only after the copy, so a failure leaves it valid. Both blocks count
  // towards the peak for that moment.
  void* moved = AllocLocked(size);
  if (!moved) return nullptr;
  const size_t old = before - kUsableOverhead;
  std::memcpy(moved, payload, old < size ? old : size);
  FreeLocked(payload);
  return moved;
}

void* BinnedArenaHeap::Alloc(size_t size) {
  ArenaLock lock(&m_Cs);
  return AllocLocked(size);
}

void* BinnedArenaHeap::Realloc(void* block, size_t size) {
  ArenaLock lock(&m_Cs);
  return ReallocLocked(block, size);
}

void BinnedArenaHeap::Free(void* block) {
  if (!block) return;
  ArenaLock lock(&m_Cs);
  FreeLocked(block);
}

size_t BinnedArenaHeap::GetSize(const void* block) {
  if (!block) return 0;
  ArenaLock lock(&m_Cs);
  return SizeOf(OffsetOf(block) - kHeadSize) - kUsableOverhead;
}

uint32_t BinnedArenaHeap::GetBlockSize(const void* payload) const { return SizeOf(OffsetOf(payload) - kHeadSize); }

[[gnu::no_sanitize_address]] void* BinnedArenaHeap::AllocAligned(size_t size, size_t alignment) {
  if (alignment < 1) alignment = 1;
  if (size > SIZE_MAX - alignment) return nullptr;
  ArenaLock lock(&m_Cs);
  // The spare bytes leave room to move the start up: with an alignment of 64, a payload at 0x1010
  // is handed out as 0x1040, and the distance 48 is stored at 0x103C. Rounding by division also
  // allows alignments that are not powers of two.
  auto* payload = static_cast<uint8_t*>(AllocLocked(size + alignment - 1));
  if (!payload) return nullptr;
  const uintptr_t address = reinterpret_cast<uintptr_t>(payload);
  auto* aligned = reinterpret_cast<uint8_t*>((address + alignment - 1) / alignment * alignment);
  // The distance sits in the word below the block: the head's alignment
  // word when it is 0.
  *reinterpret_cast<uint32_t*>(aligned - 4) = static_cast<uint32_t>(aligned - payload);
  return aligned;
}

[[gnu::no_sanitize_address]] void BinnedArenaHeap::FreeAligned(void* block) {
  if (!block) return;
  auto* aligned = static_cast<uint8_t*>(block);
  const uint32_t distance = *reinterpret_cast<const uint32_t*>(aligned - 4);
  ArenaLock lock(&m_Cs);
  FreeLocked(aligned - distance);
}

[[gnu::no_sanitize_address]] size_t BinnedArenaHeap::GetAlignedSize(const void* block) {
  if (!block) return 0;
  const auto* aligned = static_cast<const uint8_t*>(block);
  const uint32_t distance = *reinterpret_cast<const uint32_t*>(aligned - 4);
  ArenaLock lock(&m_Cs);
  return SizeOf(OffsetOf(aligned - distance) - kHeadSize) - kUsableOverhead - distance;
}

void* BinnedArenaHeap::ReallocAligned(void* block, size_t size, size_t alignment) {
  if (!block) return AllocAligned(size, alignment);
  if (size == 0) {
    FreeAligned(block);
    return nullptr;
  }
  // Always moves, even to shrink. Each step takes the lock by itself, and a failed allocation
  // leaves the old block valid.
  void* moved = AllocAligned(size, alignment);
  if (!moved) return nullptr;
  const size_t old = GetAlignedSize(block);
  std::memcpy(moved, block, old < size ? old : size);
  FreeAligned(block);
  return moved;
}

uint64_t BinnedArenaHeap::GetUsedBytes() {
  ArenaLock lock(&m_Cs);
  return m_Used;
}

uint64_t BinnedArenaHeap::GetPeakBytes() {
  ArenaLock lock(&m_Cs);
  return m_Peak;
}

uint32_t BinnedArenaHeap::CountFreeBlocks() {
  ArenaLock lock(&m_Cs);
  uint32_t count = 0;
  // Blocks lie end to end from offset 0 to m_Top, so adding each size lands on the next header.
  for (uint32_t block = 0; block < m_Top; block += SizeOf(block))
    if (FlagsOf(block) != kInUse) ++count;
  return count;
}

}  // namespace mem
