/*
 * Files zone entries in one fixed array through per-channel counts; a reset zeroes the counts and
 * leaves the old entries in place.
 */
#include "core/base/globalzonetable.h"

namespace zev {

bool GlobalZoneTable::Add(uint32_t channel, const Entry& entry) {
  if (channel >= kChannels) return false;
  const uint32_t index = channel == 0 ? mau32_Counts[0] : channel;
  if (index >= kChannels) return false;
  ma_Entries[index] = entry;
  ++mau32_Counts[channel];
  return true;
}

void GlobalZoneTable::Reset() {
  for (uint32_t& count : mau32_Counts) count = 0;
}

}  // namespace zev
