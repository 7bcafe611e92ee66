#pragma once
// The apply counters of the world's 256 sectors, which scripts raise and
// lower. Each sector also lists up to 64 linked sectors that follow its
// changes.
#include <cstdint>

inline constexpr uint32_t kSectorCount = 256;
inline constexpr uint32_t kSectorLinkCount = 64;
// The sector number that means every sector.
inline constexpr uint32_t kAllSectors = 256;

struct SectorApplyState {
  uint8_t mb_Exists = 0;
  int32_t mi32_ApplyCount = 0;
  // Linked sector indices; 0 (no sector) and numbers beyond the table link
  // nothing.
  int32_t mai32_Links[kSectorLinkCount] = {};
};

struct SectorTable {
  SectorApplyState m_Sectors[kSectorCount];
};

// Sector 0 is no sector. Sector 256, amount 1: every existing sector + 1;
// another amount: only counters that are not 0 change. Any other sector:
// its counter and those of the existing sectors it links to. A sector
// number beyond the table changes nothing.
void WOR_SectorAddApply(SectorTable* table, uint32_t sector, int32_t amount);
