/*
 * Maps keys to 32-bit values by open addressing with linear probing, where a reserved key marks
 * the free slots.
 */
#include "storage/big/keytable.h"

namespace big {

KeyTable::KeyTable(uint32_t slots, Key emptyKey) : m_EmptyKey(emptyKey) {
  // The count is rounded up to a power of two so that a mask can replace a division: 100 gives 128
  // slots and mask 127.
  uint32_t count = 1;
  while (count < slots) count <<= 1;
  m_Slots.assign(count, Slot{0, emptyKey});
  mu32_Mask = count - 1;
}

uint32_t KeyTable::Hash(Key key) {
  uint32_t h = (key << 15) - key - 1;
  h ^= h >> 12;
  h *= 5;
  h ^= h >> 4;
  h *= 2057;
  h ^= h >> 16;
  return h;
}

bool KeyTable::Insert(Key key, uint32_t value) {
  if (key == m_EmptyKey) return false;
  // Keeps a quarter of the slots free, so probing ends. With 8 slots the seventh key grows the
  // table, as 28 > 24.
  if ((mu32_Count + 1) * 4 > GetSlotCount() * 3) Grow();
  uint32_t i = Hash(key) & mu32_Mask;
  while (m_Slots[i].m_Key != m_EmptyKey && m_Slots[i].m_Key != key) i = (i + 1) & mu32_Mask;
  if (m_Slots[i].m_Key == m_EmptyKey) ++mu32_Count;
  m_Slots[i] = Slot{value, key};
  return true;
}

uint32_t KeyTable::Find(Key key) const {
  if (key == m_EmptyKey) return kNotFound;
  uint32_t i = Hash(key) & mu32_Mask;
  while (m_Slots[i].m_Key != m_EmptyKey) {
    if (m_Slots[i].m_Key == key) return m_Slots[i].mu32_Value;
    i = (i + 1) & mu32_Mask;
  }
  return kNotFound;
}

void KeyTable::Grow() {
  std::vector<Slot> old;
  old.swap(m_Slots);
  m_Slots.assign(old.size() * 2, Slot{0, m_EmptyKey});
  mu32_Mask = static_cast<uint32_t>(m_Slots.size()) - 1;
  // Insert counts the moved keys again.
  mu32_Count = 0;
  for (const Slot& s : old)
    if (s.m_Key != m_EmptyKey) Insert(s.m_Key, s.mu32_Value);
}

}  // namespace big
