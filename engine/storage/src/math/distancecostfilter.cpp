/*
 * Computes a path cost as the distance between two points times the factors of all matching rules.
 * The constructor sorts raw entries by type into mask rules, flag factors and callbacks;
 * CostWithMask builds on CostWithFlags and adds the mask rules.
 */
#include "storage/math/distancecostfilter.h"

#include <cstring>

namespace mth {

namespace {
float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
}  // namespace

DistanceCostFilter::DistanceCostFilter(const CostFilterEntry* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const CostFilterEntry& e = entries[i];
    // The mask is sign-extended, so 0xFFFFFFFF sets all 64 bits, and required flags move to the
    // upper half: 3 becomes 0x30000. Unknown types and null callbacks are skipped.
    if (e.m_Type == 0)
      m_Rules.push_back(MaskRule{static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(e.m_Words[0]))),
                                 (e.m_Words[1] & 0xFFFFu) << 16, FloatOf(e.m_Words[2])});
    else if (e.m_Type == 1)
      m_Flags.push_back(FlagFactor{static_cast<uint8_t>(e.m_Words[0]), FloatOf(e.m_Words[1])});
    else if (e.m_Type == 2 && e.m_pCallback)
      m_Callbacks.push_back(e.m_pCallback);
  }
}

float DistanceCostFilter::CostWithFlags(const Vector3& from, const Vector3& to, uint8_t firstFlags,
                                        uint8_t secondFlags) {
  float cost = Distance(from, to);
  // A factor applies once even if both ends carry the flag: distance 10 with factor 2 costs 20.
  for (const FlagFactor& f : m_Flags)
    if ((firstFlags & f.m_Flag) != 0 || (secondFlags & f.m_Flag) != 0) cost *= f.m_Factor;
  for (CostCallback* callback : m_Callbacks) cost *= callback->GetFactor(from, to);
  return cost;
}

float DistanceCostFilter::CostWithMask(const Vector3& from, const Vector3& to, uint8_t firstFlags, uint8_t secondFlags,
                                       uint64_t areaMask, uint32_t queryFlags) {
  float cost = CostWithFlags(from, to, firstFlags, secondFlags);
  for (const MaskRule& rule : m_Rules)
    if ((rule.m_Mask & areaMask) != 0 && (queryFlags & rule.m_RequiredFlags) == rule.m_RequiredFlags)
      cost *= rule.m_Factor;
  return cost;
}

}  // namespace mth
