/*
 * Adds an amount to the apply count of one sector and its linked sectors, or of all existing
 * sectors.
 */
#include "kernel/game/sectorapply.h"

void WOR_SectorAddApply(SectorTable* table, uint32_t sector, int32_t amount) {
  // Sector numbers come from scripts: anything outside the table is no sector.
  if (!table || sector == 0 || sector > kAllSectors) return;
  SectorApplyState* sectors = table->m_Sectors;
  if (sector == kAllSectors) {
    for (SectorApplyState& s : table->m_Sectors) {
      if (!s.mb_Exists) continue;
      // An amount of 1 reaches each existing sector, other amounts only those with a nonzero
      // count: with -1, counts 0 and 2 become 0 and 1.
      if (amount == 1)
        s.mi32_ApplyCount += 1;
      else if (s.mi32_ApplyCount != 0)
        s.mi32_ApplyCount += amount;
    }
    return;
  }
  SectorApplyState& s = sectors[sector];
  s.mi32_ApplyCount += amount;
  // Links are followed one level deep.
  for (int32_t link : s.mai32_Links) {
    if (link <= 0 || link >= static_cast<int32_t>(kSectorCount) || !sectors[link].mb_Exists) continue;
    sectors[link].mi32_ApplyCount += amount;
  }
}
