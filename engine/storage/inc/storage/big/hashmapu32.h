#pragma once
// HashMapU32: the open-addressing map of 32-bit keys behind the VazIzir key
// tables and the compressed archive's key map. A power-of-two slot count,
// linear probing from an integer mixing hash, an empty-key marker that is
// never stored, and growth to twice the slots when an insert would leave
// the table three quarters full. Slots come from the engine allocator.
//
// Besides the self-growing form, the map offers index forms that never grow
// by themselves (FindIndex, InsertAt-style Insert with an out index,
// RemoveAt, Rehash): their callers rehash first, to twice the slots, when
// used x 4 >= slots x 3 before an insert (NeedsRehashForInsert).
#include <cstdint>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"

namespace big {

// The mixing hash of the key tables, in unsigned 32-bit arithmetic.
inline uint32_t HashKeyU32(uint32_t key) {
  uint32_t h = (key << 15) - key - 1;
  h ^= h >> 12;
  h *= 5;
  h ^= h >> 4;
  h *= 2057;
  h ^= h >> 16;
  return h;
}

template <class Value>
class HashMapU32 {
 public:
  struct Slot {
    Value m_Value;
    uint32_t m_Key;
  };

  HashMapU32() = default;
  HashMapU32(const HashMapU32&) = delete;
  HashMapU32& operator=(const HashMapU32&) = delete;
  ~HashMapU32() { Free(); }

  // Drops every entry and makes 2^log2Slots empty slots; false when the
  // slots cannot be allocated (the map is then empty with no slots).
  bool Reset(uint32_t log2Slots, uint32_t emptyKey) {
    Free();
    m_EmptyKey = emptyKey;
    return Allocate(uint32_t{1} << log2Slots);
  }

  // Inserts or overwrites; false when the key is the empty marker or the
  // table cannot grow.
  bool Insert(uint32_t key, const Value& value) {
    if (key == m_EmptyKey || !m_pSlots) return false;
    Slot* slot = Probe(key);
    if (slot->m_Key == key) {
      slot->m_Value = value;
      return true;
    }
    if ((m_Count + 1) * 4 >= m_SlotCount * 3) {
      if (!Grow()) return false;
      slot = Probe(key);
    }
    slot->m_Key = key;
    slot->m_Value = value;
    ++m_Count;
    return true;
  }

  // Index of the slot holding the key, or -1 when absent (the empty key is
  // always absent).
  int32_t FindIndex(uint32_t key) const {
    if (key == m_EmptyKey || !m_pSlots) return -1;
    const Slot* slot = Probe(key);
    return slot->m_Key == key ? static_cast<int32_t>(slot - m_pSlots) : -1;
  }

  // Inserts without growing: 1 for a new key, 0 when the key's value was
  // replaced, -1 when the key is the empty marker or no free slot is left.
  // The slot's index goes to outIndex (when given) on success.
  int Insert(uint32_t key, const Value& value, int32_t* outIndex) {
    if (key == m_EmptyKey || !m_pSlots) return -1;
    Slot* slot = Probe(key);
    const bool isNew = slot->m_Key != key;
    if (isNew) {
      if (m_Count >= m_SlotCount - 1) return -1;  // keep one empty slot so probes end
      slot->m_Key = key;
      ++m_Count;
    }
    slot->m_Value = value;
    if (outIndex) *outIndex = static_cast<int32_t>(slot - m_pSlots);
    return isNew ? 1 : 0;
  }

  // The caller's growth rule for the index forms: true when the next insert
  // of a new key must be preceded by Rehash(GetLog2SlotCount() + 1).
  bool NeedsRehashForInsert() const { return uint64_t{m_Count} * 4 >= uint64_t{m_SlotCount} * 3; }

  // Moves every key into a new table of 2^log2Slots slots; false (the map
  // unchanged) when the new table cannot be allocated or cannot hold the
  // keys.
  bool Rehash(uint32_t log2Slots) {
    if (log2Slots > 31) return false;
    const uint32_t slotCount = uint32_t{1} << log2Slots;
    if (slotCount <= m_Count) return false;
    Slot* old = m_pSlots;
    const uint32_t oldCount = m_SlotCount;
    const uint32_t used = m_Count;
    if (!Allocate(slotCount)) {
      m_pSlots = old;
      m_SlotCount = oldCount;
      m_Count = used;
      return false;
    }
    for (uint32_t i = 0; i < oldCount; ++i) {
      if (old[i].m_Key == m_EmptyKey) continue;
      Slot* slot = Probe(old[i].m_Key);
      *slot = old[i];
      ++m_Count;
    }
    if (old) mem::GetAllocator()->Free(old);
    return true;
  }

  // Empties the slot at index and moves later entries of its probe run
  // back; nothing for an index out of range or an empty slot.
  void RemoveAt(int32_t index) {
    if (index < 0 || static_cast<uint32_t>(index) >= m_SlotCount) return;
    if (m_pSlots[index].m_Key == m_EmptyKey) return;
    RemoveSlot(static_cast<uint32_t>(index));
  }

  // The value of the key, or null when absent.
  const Value* Find(uint32_t key) const {
    if (key == m_EmptyKey || !m_pSlots) return nullptr;
    const Slot* slot = Probe(key);
    return slot->m_Key == key ? &slot->m_Value : nullptr;
  }

  // Removes the key, moving later entries of its probe run back so that
  // every remaining key stays reachable; false when absent.
  bool Remove(uint32_t key) {
    if (key == m_EmptyKey || !m_pSlots) return false;
    Slot* slot = Probe(key);
    if (slot->m_Key != key) return false;
    RemoveSlot(static_cast<uint32_t>(slot - m_pSlots));
    return true;
  }

  void Free() {
    if (m_pSlots) mem::GetAllocator()->Free(m_pSlots);
    m_pSlots = nullptr;
    m_SlotCount = 0;
    m_Count = 0;
  }

  uint32_t GetCount() const { return m_Count; }
  uint32_t GetSlotCount() const { return m_SlotCount; }
  uint32_t GetLog2SlotCount() const {
    uint32_t log2 = 0;
    while (log2 < 31 && (uint32_t{1} << log2) < m_SlotCount) ++log2;
    return log2;
  }
  const Slot* GetSlots() const { return m_pSlots; }
  uint32_t GetEmptyKey() const { return m_EmptyKey; }

 private:
  void RemoveSlot(uint32_t hole) {
    const uint32_t mask = m_SlotCount - 1;
    for (uint32_t next = (hole + 1) & mask; m_pSlots[next].m_Key != m_EmptyKey; next = (next + 1) & mask) {
      const uint32_t home = HashKeyU32(m_pSlots[next].m_Key) & mask;
      // The entry may fill the hole when its home does not lie in (hole, next].
      const bool between = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
      if (between) continue;
      m_pSlots[hole] = m_pSlots[next];
      hole = next;
    }
    m_pSlots[hole].m_Key = m_EmptyKey;
    m_pSlots[hole].m_Value = Value{};
    --m_Count;
  }

  Slot* Probe(uint32_t key) const {
    const uint32_t mask = m_SlotCount - 1;
    uint32_t index = HashKeyU32(key) & mask;
    while (m_pSlots[index].m_Key != key && m_pSlots[index].m_Key != m_EmptyKey) index = (index + 1) & mask;
    return &m_pSlots[index];
  }

  bool Allocate(uint32_t slotCount) {
    m_pSlots = static_cast<Slot*>(mem::GetAllocator()->Alloc(sizeof(Slot) * size_t{slotCount}));
    if (!m_pSlots) return false;
    m_SlotCount = slotCount;
    m_Count = 0;
    for (uint32_t i = 0; i < slotCount; ++i) {
      m_pSlots[i].m_Key = m_EmptyKey;
      m_pSlots[i].m_Value = Value{};
    }
    return true;
  }

  bool Grow() {
    if (m_SlotCount >= 0x80000000u) return false;
    Slot* old = m_pSlots;
    const uint32_t oldCount = m_SlotCount;
    if (!Allocate(oldCount * 2)) {
      m_pSlots = old;  // keep the table as it was
      return false;
    }
    for (uint32_t i = 0; i < oldCount; ++i) {
      if (old[i].m_Key == m_EmptyKey) continue;
      Slot* slot = Probe(old[i].m_Key);
      *slot = old[i];
      ++m_Count;
    }
    mem::GetAllocator()->Free(old);
    return true;
  }

  Slot* m_pSlots = nullptr;
  uint32_t m_SlotCount = 0;
  uint32_t m_Count = 0;
  uint32_t m_EmptyKey = 0;
};

}  // namespace big
