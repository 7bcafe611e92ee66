#pragma once
// HashMapU32: the open-addressing map of 32-bit keys behind the VazIzir key
// tables and the compressed archive's key map. A power-of-two slot count,
// linear probing from an integer mixing hash, an empty-key marker that is
// never stored, and growth to twice the slots when an insert would leave
// the table three quarters full. Slots come from the engine allocator.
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
    const uint32_t mask = m_SlotCount - 1;
    uint32_t hole = static_cast<uint32_t>(slot - m_pSlots);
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
  const Slot* GetSlots() const { return m_pSlots; }
  uint32_t GetEmptyKey() const { return m_EmptyKey; }

 private:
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
