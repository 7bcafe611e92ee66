#pragma once
// A sound bank's run-time table: item index -> descriptor. Another bank
// can be merged over it for a while (a level's or a character's sounds
// taking the place of the usual ones) and the merge undone, by hand or,
// unless it was persistent, when the owning world object is reset.
// Merges do not stack: a second one first undoes the first.
#include <cstdint>

namespace slib {

class SoundDescriptor;

class SoundBank {
 public:
  // Merge flags.
  static constexpr uint32_t kOverride = 0x1;
  static constexpr uint32_t kPersistent = 0x4;

  SoundBank() = default;
  ~SoundBank() { Clear(); }
  SoundBank(const SoundBank&) = delete;
  SoundBank& operator=(const SoundBank&) = delete;

  // A table of count empty entries; false when one exists already or
  // memory is short.
  bool Allocate(uint32_t count);
  // Stores the descriptor at index, taking over the caller's reference; an
  // entry there before is released. False for an index out of range.
  bool SetEntry(uint32_t index, SoundDescriptor* descriptor);
  SoundDescriptor* GetEntry(uint32_t index) const { return index < m_Count && m_ppEntries ? m_ppEntries[index] : nullptr; }
  // Where the preloader stores entry index when its descriptor loads;
  // null out of range.
  SoundDescriptor** GetEntrySlot(uint32_t index) { return index < m_Count && m_ppEntries ? &m_ppEntries[index] : nullptr; }
  uint32_t GetCount() const { return m_Count; }
  uint32_t GetMergeFlags() const { return m_MergeFlags; }
  bool IsMerged() const { return m_ppSaved != nullptr; }

  // 1 merged, 0 refused (the other bank is longer, or memory is short).
  uint32_t Merge(const SoundBank& other, uint32_t flags);
  void Unmerge();
  // The world object's reset: unmerges unless the merge is persistent.
  void UnmergeOnReset();
  // Undoes a merge, releases every entry and frees the table.
  void Clear();

 private:
  uint32_t m_Count = 0;
  SoundDescriptor** m_ppEntries = nullptr;
  SoundDescriptor** m_ppSaved = nullptr;
  uint32_t m_MergeFlags = 0;
};

// The merge flags of the script's bank merge: bit 0 override, bit 1
// persistent.
uint32_t BankMergeFlagsFromScript(uint32_t scriptFlags);

// Drops one preloader reference of a loaded bank; with the last one the
// bank is cleared and freed. Nothing for null.
void ReleaseBank(SoundBank* bank);

}  // namespace slib
