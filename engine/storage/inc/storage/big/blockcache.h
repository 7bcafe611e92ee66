#pragma once
// Block caches: small arrays of equal slots, each holding one expanded block
// of one compressed archive until readers have copied it out. A private
// cache belongs to one archive; ten shared caches serve the archives given
// the same cache index. The expander thread fills slots, readers pin and
// copy them, and use stamps choose the slot reused next (consumed ranges are
// kept for diagnostics and tests).
//
// A cache may also lend a bounded number of slots beyond its budget to the
// blocks read ahead of a reader streaming through one of its archives, so
// that every block thread has a slot to expand into (LentSlotsFor in
// blockloader.h sets how many). Lookups see every slot; only fills for a
// streaming reader take a lent one, and a lent slot gets its buffer when
// it is first taken, so a cache nobody streams through never grows.
//
// A slot is pinned by a count of readers: it stays pinned (state 1) until
// the last reader copying from it lets go, so a second reader's bytes can
// never be replaced under it.
#include <cstdint>

#include "storage/big/vazizirformat.h"
#include "win32/sync.h"

namespace big {

class CompressedVazIzirArchive;

enum BlockSlotState : uint32_t {
  kSlotFree = 0,
  kSlotPinned = 1,
  kSlotDemandReady = 2,  // expanded for a demand request, not yet taken
  kSlotFilling = 3,
  kSlotReady = 4,
  kSlotAbsent = 5,  // the answer of StateOf when no slot holds the block
};

struct ConsumedRange {
  uint64_t mu64_Start;
  uint64_t mu64_End;
};

struct BlockCacheSlot {
  uint32_t mu32_State = kSlotFree;
  uint32_t mu32_Pins = 0;  // readers copying from the slot
  const CompressedVazIzirArchive* mp_Owner = nullptr;
  BlockRecord m_Block{};
  uint32_t mu32_Capacity = 0;
  uint8_t* mp_Data = nullptr;
  uint32_t mu32_Stamp = 0;
  uint32_t* mp_StampCounter = nullptr;
  ConsumedRange* mp_Ranges = nullptr;
  uint32_t mu32_RangeCount = 0;
  uint32_t mu32_RangeCapacity = 0;
  uint32_t mu32_Consumed = 0;  // distinct bytes in the consumed ranges

  bool Holds(const CompressedVazIzirArchive* archive, uint64_t position) const {
    return mp_Owner == archive && position >= m_Block.mu64_Position && position < m_Block.End();
  }
  void Clear();
};

class BlockCache {
 public:
  BlockCache();
  ~BlockCache();
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // Gives an empty cache its slots and method, each slot with room for a
  // block of slotSize bytes (0: none yet), so that a warm cache never
  // allocates, and lentCount slots more for streaming readers (their room
  // comes on first use); false when it already has slots (a shared cache
  // keeps those of the first archive) or on failure.
  bool Fill(uint32_t slotCount, uint32_t method, uint32_t slotSize = 0, uint32_t lentCount = 0);

  // The archive's slot holding the position, when it is pinned, awaiting
  // pickup or ready: pinned once more, freshly stamped. Null otherwise.
  BlockCacheSlot* FindReady(uint64_t position, const CompressedVazIzirArchive* archive);
  // A reader is done with a pinned slot after copying [start, end) out of
  // it: the range is recorded as consumed and the last reader makes the
  // slot ready.
  void Release(BlockCacheSlot* slot, uint64_t start, uint64_t end);
  // The state of the archive's slot with the block's range; kSlotAbsent
  // when none holds it.
  uint32_t StateOf(const BlockRecord& block, const CompressedVazIzirArchive* archive);
  // True when a slot of the archive in any state but free holds the
  // position.
  bool HoldsPosition(uint64_t position, const CompressedVazIzirArchive* archive);
  // Freshly stamps the archive's ready slot holding the position.
  void Touch(uint64_t position, const CompressedVazIzirArchive* archive);
  // Every slot of the archive becomes free.
  void ForgetOwner(const CompressedVazIzirArchive* archive);

  // The expander's choice of slot: the first free one, else the least
  // recently used ready one; among the lent slots too when the block is
  // for a streaming reader.
  // It is then being filled. Null when every slot is pinned, awaiting
  // pickup or being filled.
  BlockCacheSlot* TakeSlot(bool streaming = false);
  // The same choice for a reader that fills the slot itself: the slot names
  // the archive and block while it is being filled, so that other readers
  // of the block wait for it instead of asking the loader for it again.
  BlockCacheSlot* ClaimSlot(const CompressedVazIzirArchive* owner, const BlockRecord& block, bool streaming = false);
  // Grows a slot being filled to hold size bytes; false when it cannot.
  bool Reserve(BlockCacheSlot* slot, uint32_t size);
  // Ends a fill: the owner and block are set, consumed ranges cleared and
  // the slot stamped; it becomes ready or awaits its demand reader, or
  // stays pinned by the one reader that filled it.
  void FinishFill(BlockCacheSlot* slot, const CompressedVazIzirArchive* owner, const BlockRecord& block,
                  uint32_t state);
  // Ends a fill whose expansion failed: the slot is free again.
  void AbandonFill(BlockCacheSlot* slot);

  // Records [start, end) as copied out of a slot, merged with what was.
  // False when the range list cannot grow (the total is then unchanged).
  bool MarkConsumed(BlockCacheSlot* slot, uint64_t start, uint64_t end);

  // The budget's slots; GetSlot(i) beyond them gives the lent ones.
  uint32_t GetSlotCount() const { return mu32_SlotCount; }
  uint32_t GetLentSlotCount() const { return mu32_LentCount; }
  // What a streaming reader may keep filled: the budget and the lent slots.
  uint32_t GetStreamingSlotCount() const { return mu32_SlotCount + mu32_LentCount; }
  uint32_t GetMethod() const { return mu32_Method; }
  BlockCacheSlot* GetSlot(uint32_t i) { return &mp_Slots[i]; }
  void Lock() { win32::EnterCriticalSection(&m_Mutex); }
  void Unlock() { win32::LeaveCriticalSection(&m_Mutex); }

 private:
  BlockCacheSlot* FindSlot(uint64_t position, const CompressedVazIzirArchive* archive);
  void Stamp(BlockCacheSlot* slot) { slot->mu32_Stamp = mu32_StampCounter++; }
  uint32_t AllSlots() const { return mu32_SlotCount + mu32_LentCount; }

  uint32_t mu32_SlotCount = 0;
  uint32_t mu32_LentCount = 0;
  BlockCacheSlot* mp_Slots = nullptr;
  uint32_t mu32_Method = 0;
  // A critical section, as the loader's list lock: readers and block
  // threads take it several times a block.
  win32::CRITICAL_SECTION m_Mutex;
  uint32_t mu32_StampCounter = 0;
};

// The ten shared caches, one per disk-access class; made empty by the first
// archive constructed and freed when the last archive is destroyed (blocks
// are cached per archive, so nothing of use is lost with them).
class BlockCacheTable {
 public:
  static constexpr int32_t kCount = 10;
  // The table, made on first use.
  static BlockCacheTable* Get();
  // The table if it exists; never makes it.
  static BlockCacheTable* Peek();
  // An archive starts or stops using the table; the last one to stop frees
  // it.
  static void AddUser();
  static void RemoveUser();
  // Frees the table and its caches; only when no archive uses them.
  static void Reset();
  BlockCache* At(int32_t index) { return index >= 0 && index < kCount ? &m_Caches[index] : nullptr; }

 private:
  BlockCache m_Caches[kCount];
};

}  // namespace big
