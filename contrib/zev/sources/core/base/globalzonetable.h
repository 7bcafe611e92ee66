#pragma once
// The global zone table: shapes the world hands the renderer each frame
// (zone modifiers, and spheres and capsules scripts add) for effects to
// react to. Entries of 25 words with one entry count per channel. Channel 0
// collects a list: an entry goes to the entry its count numbers. Any other
// channel n owns entry n and overwrites it; its count says how often it was
// written. The renderer empties the table at the start of each engine frame.
#include <cstdint>

#include "kernel/services/renderer/frame.h"

namespace zev {

class GlobalZoneTable {
 public:
  using Entry = renderer::FrameInterface::GlobalZoneEntry;
  static constexpr uint32_t kChannels = 16;

  // False, and nothing written, for a channel past the table or when
  // channel 0's list is full.
  bool Add(uint32_t channel, const Entry& entry);
  // 0 for a channel past the table.
  uint32_t GetCount(uint32_t channel) const { return channel < kChannels ? mau32_Counts[channel] : 0u; }
  const Entry& GetEntry(uint32_t index) const { return ma_Entries[index < kChannels ? index : 0u]; }
  void Reset();

 private:
  Entry ma_Entries[kChannels];
  uint32_t mau32_Counts[kChannels] = {};
};

static_assert(sizeof(GlobalZoneTable::Entry) == 25 * sizeof(uint32_t), "a zone entry is 25 words");

}  // namespace zev
