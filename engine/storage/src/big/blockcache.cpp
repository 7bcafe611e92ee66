#include "storage/big/blockcache.h"

#include <atomic>
#include <mutex>
#include <new>

#include "kernel/mem/allocatorinterface.h"
#include "storage/big/growarray.h"

namespace big {

namespace {

// Rounds a thread spins for the cache lock before it sleeps.
constexpr uint32_t kCacheSpinCount = 4000;

}  // namespace

void BlockCacheSlot::Clear() {
  mu32_State = kSlotFree;
  mu32_Pins = 0;
  mp_Owner = nullptr;
  m_Block = BlockRecord{};
  mu32_RangeCount = 0;
  mu32_Consumed = 0;
}

BlockCache::BlockCache() { win32::InitializeCriticalSectionAndSpinCount(&m_Mutex, kCacheSpinCount); }

BlockCache::~BlockCache() {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  for (uint32_t i = 0; i < AllSlots(); ++i) {
    allocator->FreeAligned(mp_Slots[i].mp_Data);
    allocator->Free(mp_Slots[i].mp_Ranges);
  }
  allocator->Free(mp_Slots);
  win32::DeleteCriticalSection(&m_Mutex);
}

bool BlockCache::Fill(uint32_t slotCount, uint32_t method, uint32_t slotSize, uint32_t lentCount) {
  Lock();
  bool filled = false;
  if (mu32_SlotCount == 0 && slotCount != 0) {
    const uint32_t all = slotCount + lentCount;
    void* block = mem::GetAllocator()->Alloc(sizeof(BlockCacheSlot) * size_t{all});
    if (block) {
      mp_Slots = static_cast<BlockCacheSlot*>(block);
      for (uint32_t i = 0; i < all; ++i) new (&mp_Slots[i]) BlockCacheSlot{};
      for (uint32_t i = 0; i < all; ++i) {
        BlockCacheSlot& slot = mp_Slots[i];
        slot.mp_StampCounter = &mu32_StampCounter;
        // Room ahead of need; what cannot be had now grows on first use.
        // Lent slots get theirs when a streaming reader first needs them.
        if (slotSize && i < slotCount) Reserve(&slot, slotSize);
        GrowArray(slot.mp_Ranges, slot.mu32_RangeCapacity, 4);
      }
      mu32_SlotCount = slotCount;
      mu32_LentCount = lentCount;
      mu32_Method = method;
      filled = true;
    }
  }
  Unlock();
  return filled;
}

BlockCacheSlot* BlockCache::FindSlot(uint64_t position, const CompressedVazIzirArchive* archive) {
  for (uint32_t i = 0; i < AllSlots(); ++i)
    if (mp_Slots[i].mu32_State != kSlotFree && mp_Slots[i].Holds(archive, position)) return &mp_Slots[i];
  return nullptr;
}

BlockCacheSlot* BlockCache::FindReady(uint64_t position, const CompressedVazIzirArchive* archive) {
  Lock();
  // One block can sit in two slots, a prefix expanded for a random read
  // beside a whole fill still in progress: the first readable one answers,
  // wherever the other lies.
  BlockCacheSlot* slot = nullptr;
  for (uint32_t i = 0; i < AllSlots() && !slot; ++i) {
    BlockCacheSlot& s = mp_Slots[i];
    const bool readable = s.mu32_State == kSlotPinned || s.mu32_State == kSlotDemandReady || s.mu32_State == kSlotReady;
    if (readable && s.Holds(archive, position)) slot = &s;
  }
  if (slot) {
    slot->mu32_State = kSlotPinned;
    ++slot->mu32_Pins;
    Stamp(slot);
  }
  Unlock();
  return slot;
}

void BlockCache::Release(BlockCacheSlot* slot, uint64_t start, uint64_t end) {
  Lock();
  MarkConsumed(slot, start, end);
  if (slot->mu32_Pins > 0 && --slot->mu32_Pins == 0 && slot->mu32_State == kSlotPinned)
    slot->mu32_State = kSlotReady;
  Unlock();
}

uint32_t BlockCache::StateOf(const BlockRecord& block, const CompressedVazIzirArchive* archive) {
  Lock();
  uint32_t state = kSlotAbsent;
  for (uint32_t i = 0; i < AllSlots(); ++i) {
    const BlockCacheSlot& s = mp_Slots[i];
    if (s.mu32_State != kSlotFree && s.mp_Owner == archive && s.m_Block.SameRange(block)) {
      state = s.mu32_State;
      break;
    }
  }
  Unlock();
  return state;
}

bool BlockCache::HoldsPosition(uint64_t position, const CompressedVazIzirArchive* archive) {
  Lock();
  const bool held = FindSlot(position, archive) != nullptr;
  Unlock();
  return held;
}

void BlockCache::Touch(uint64_t position, const CompressedVazIzirArchive* archive) {
  Lock();
  for (uint32_t i = 0; i < AllSlots(); ++i) {
    BlockCacheSlot& s = mp_Slots[i];
    if (s.mu32_State == kSlotReady && s.Holds(archive, position)) {
      Stamp(&s);
      break;
    }
  }
  Unlock();
}

void BlockCache::ForgetOwner(const CompressedVazIzirArchive* archive) {
  Lock();
  for (uint32_t i = 0; i < AllSlots(); ++i)
    if (mp_Slots[i].mp_Owner == archive) mp_Slots[i].Clear();
  Unlock();
}

BlockCacheSlot* BlockCache::TakeSlot(bool streaming) { return ClaimSlot(nullptr, BlockRecord{}, streaming); }

BlockCacheSlot* BlockCache::ClaimSlot(const CompressedVazIzirArchive* owner, const BlockRecord& block,
                                      bool streaming) {
  Lock();
  BlockCacheSlot* chosen = nullptr;
  BlockCacheSlot* oldest = nullptr;
  const uint32_t usable = streaming ? AllSlots() : mu32_SlotCount;
  // A block read out completely is kept like any other: a reader coming
  // back to it (a file read twice, two files in one block) then hits.
  for (uint32_t i = 0; i < usable && !chosen; ++i) {
    BlockCacheSlot& s = mp_Slots[i];
    if (s.mu32_State == kSlotFree)
      chosen = &s;
    else if (s.mu32_State == kSlotReady && (!oldest || s.mu32_Stamp < oldest->mu32_Stamp))
      oldest = &s;
  }
  if (!chosen) chosen = oldest;
  if (chosen) {
    chosen->Clear();
    chosen->mu32_State = kSlotFilling;
    chosen->mp_Owner = owner;
    chosen->m_Block = block;
  }
  Unlock();
  return chosen;
}

bool BlockCache::Reserve(BlockCacheSlot* slot, uint32_t size) {
  if (slot->mu32_Capacity >= size) return true;
  void* data = mem::GetAllocator()->ReallocAligned(slot->mp_Data, size, 64);
  if (!data) return false;
  slot->mp_Data = static_cast<uint8_t*>(data);
  slot->mu32_Capacity = size;
  return true;
}

void BlockCache::FinishFill(BlockCacheSlot* slot, const CompressedVazIzirArchive* owner, const BlockRecord& block,
                            uint32_t state) {
  Lock();
  slot->mp_Owner = owner;
  slot->m_Block = block;
  slot->mu32_RangeCount = 0;
  slot->mu32_Consumed = 0;
  slot->mu32_Pins = state == kSlotPinned ? 1 : 0;
  slot->mu32_State = state;
  Stamp(slot);
  Unlock();
}

void BlockCache::AbandonFill(BlockCacheSlot* slot) {
  Lock();
  slot->Clear();
  Unlock();
}

bool BlockCache::MarkConsumed(BlockCacheSlot* slot, uint64_t start, uint64_t end) {
  Lock();
  bool merged = true;
  for (uint32_t i = 0; i < slot->mu32_RangeCount;) {
    ConsumedRange& r = slot->mp_Ranges[i];
    if (r.mu64_End < start || r.mu64_Start > end) {
      ++i;
      continue;
    }
    // Overlapping or touching: take it out and widen the new range.
    if (r.mu64_Start < start) start = r.mu64_Start;
    if (r.mu64_End > end) end = r.mu64_End;
    slot->mu32_Consumed -= static_cast<uint32_t>(r.mu64_End - r.mu64_Start);
    r = slot->mp_Ranges[--slot->mu32_RangeCount];
    i = 0;
  }
  GrowArray(slot->mp_Ranges, slot->mu32_RangeCapacity, slot->mu32_RangeCount + 1);
  if (slot->mu32_RangeCount < slot->mu32_RangeCapacity) {
    slot->mp_Ranges[slot->mu32_RangeCount++] = ConsumedRange{start, end};
    slot->mu32_Consumed += static_cast<uint32_t>(end - start);
  } else {
    merged = false;  // the merged ranges are gone from the list: the slot just looks less read
  }
  Unlock();
  return merged;
}

namespace {
// The table and its count of archives change together under the lock, so
// that an archive made on one thread never finds the table that the last
// archive on another is freeing.
std::mutex g_CacheTableMutex;
std::atomic<BlockCacheTable*> g_pCacheTable{nullptr};
uint32_t g_CacheTableUsers = 0;

BlockCacheTable* MakeTableLocked() {
  BlockCacheTable* table = g_pCacheTable.load(std::memory_order_acquire);
  if (table) return table;
  void* block = mem::GetAllocator()->Alloc(sizeof(BlockCacheTable));
  if (!block) return nullptr;
  table = new (block) BlockCacheTable();
  g_pCacheTable.store(table, std::memory_order_release);
  return table;
}

void FreeTableLocked() {
  BlockCacheTable* table = g_pCacheTable.exchange(nullptr, std::memory_order_acq_rel);
  if (!table) return;
  table->~BlockCacheTable();
  mem::GetAllocator()->Free(table);
}
}  // namespace

BlockCacheTable* BlockCacheTable::Peek() { return g_pCacheTable.load(std::memory_order_acquire); }

void BlockCacheTable::AddUser() {
  std::lock_guard<std::mutex> lock(g_CacheTableMutex);
  ++g_CacheTableUsers;
  MakeTableLocked();
}

void BlockCacheTable::RemoveUser() {
  std::lock_guard<std::mutex> lock(g_CacheTableMutex);
  if (g_CacheTableUsers > 0 && --g_CacheTableUsers == 0) FreeTableLocked();
}

BlockCacheTable* BlockCacheTable::Get() {
  std::lock_guard<std::mutex> lock(g_CacheTableMutex);
  return MakeTableLocked();
}

void BlockCacheTable::Reset() {
  std::lock_guard<std::mutex> lock(g_CacheTableMutex);
  FreeTableLocked();
}

}  // namespace big
