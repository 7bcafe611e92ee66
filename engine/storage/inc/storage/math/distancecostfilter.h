#pragma once
// The distance-cost filter of the navigation bridge: the cost of a step
// between two points is its length, scaled by factors of the areas it
// crosses and by the cost callbacks of the filter.
#include <cstdint>
#include <vector>

#include "kernel/math/vector.h"

namespace mth {

// An object that scales the cost of a segment.
class CostCallback {
 public:
  virtual ~CostCallback() = default;
  virtual float GetFactor(const Vector3& from, const Vector3& to) = 0;
};

// One entry of the list the filter is built from: an entry type and three
// words. Type 0: an area-mask rule {mask (sign-extended to 64 bits),
// required flags (the low 16 bits, moved to the high half), factor (float
// bits)}. Type 1: an area-flag factor {flag (low 8 bits), factor (float
// bits), unused}. Type 2: a cost callback (the object, since a word cannot
// hold a pointer here).
struct CostFilterEntry {
  uint32_t m_Type;
  uint32_t m_Words[3];
  CostCallback* m_pCallback = nullptr;
};

class DistanceCostFilter {
 public:
  // Entries of other types are ignored.
  DistanceCostFilter(const CostFilterEntry* entries, uint32_t count);
  virtual ~DistanceCostFilter() = default;

  virtual void SetUserWord(uint32_t word) { m_UserWord = word; }
  virtual bool IsUserWord(uint32_t word) const { return m_UserWord == word; }
  // |to - from|, times the factor of each area flag that the first area
  // holds (or else the second), times each callback's factor.
  virtual float CostWithFlags(const Vector3& from, const Vector3& to, uint8_t firstFlags, uint8_t secondFlags);
  // CostWithFlags, times the factor of each rule whose mask meets the
  // area's mask while the query holds all of the rule's required flags.
  virtual float CostWithMask(const Vector3& from, const Vector3& to, uint8_t firstFlags, uint8_t secondFlags,
                             uint64_t areaMask, uint32_t queryFlags);
  virtual float Distance(const Vector3& from, const Vector3& to) const { return (to - from).Length(); }

 private:
  struct MaskRule {
    uint64_t m_Mask;
    uint32_t m_RequiredFlags;
    float m_Factor;
  };
  struct FlagFactor {
    uint8_t m_Flag;
    float m_Factor;
  };
  std::vector<MaskRule> m_Rules;
  std::vector<FlagFactor> m_Flags;
  std::vector<CostCallback*> m_Callbacks;
  uint32_t m_UserWord = 0;
};

}  // namespace mth
