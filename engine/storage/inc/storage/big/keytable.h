#pragma once
// KeyTable: an open-addressing map from VazIzir keys to a 32-bit value
// (the index of the VazIzir that holds the key), linear probing over a
// power-of-two slot count. The empty key marks a free slot and is never
// stored. The table doubles before it would be more than three quarters full.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"

namespace big {

class KeyTable {
 public:
  static constexpr uint32_t kNotFound = 0xFFFFFFFFu;

  explicit KeyTable(uint32_t slots = 4, Key emptyKey = InvalidKey);

  // Inserts or overwrites; the empty key is refused.
  bool Insert(Key key, uint32_t value);
  // The value of the key, or kNotFound.
  uint32_t Find(Key key) const;
  uint32_t GetCount() const { return mu32_Count; }
  uint32_t GetSlotCount() const { return static_cast<uint32_t>(m_Slots.size()); }

  // The slot index of a key before probing.
  static uint32_t Hash(Key key);

 private:
  struct Slot {
    uint32_t mu32_Value;
    Key m_Key;
  };
  void Grow();

  std::vector<Slot> m_Slots;
  uint32_t mu32_Mask = 0;
  uint32_t mu32_Count = 0;
  Key m_EmptyKey;
};

}  // namespace big
