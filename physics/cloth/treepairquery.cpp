/*
 * Finds overlapping leaf pairs by a breadth-first descent of two trees. Run sets the two growth
 * vectors, which Passes reads in each box test, then fills one buffer with root pairs and lets the
 * descend overrides read one buffer while writing the other. When one tree runs out of levels, its
 * leaves stay put while the other goes on down.
 */
#include "cloth/treepairquery.h"

namespace motion {

TreePairQuery::TreePairQuery(const ClothBoundingTree& first, uint32_t firstLevels, uint32_t firstLeaves,
                             const ClothBoundingTree& second, uint32_t secondLevels, uint32_t secondLeaves,
                             uint32_t capacity)
    : m_first(first), m_second(second), m_firstLevels(firstLevels), m_secondLevels(secondLevels) {
  if (capacity == 0) {
    const uint32_t leaves = firstLeaves > secondLeaves ? firstLeaves : secondLeaves;
    capacity = 8 * leaves > 16 ? 8 * leaves : 16;
  }
  m_failed = !m_buffers[0].Resize(capacity) || !m_buffers[1].Resize(capacity);
}

bool TreePairQuery::Passes(const TreeNodeBox& a, const TreeNodeBox& b) const {
  // Touching boxes count as overlapping, and the mask 7 leaves the fourth lane out.
  const __m128 lo = _mm_sub_ps(a.min.v, m_lowerGrowth.v);
  const __m128 hi = _mm_add_ps(a.max.v, m_upperGrowth.v);
  return (_mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(lo, b.max.v), _mm_cmple_ps(b.min.v, hi))) & 7) == 7;
}

bool TreePairQuery::Room(ClothScratchArray<TreeLeafPair>& out, uint32_t used, uint32_t more) {
  if (used + more <= out.capacity) return true;
  return out.Resize(out.capacity * 2) && used + more <= out.capacity;
}

TreeLeafPairs TreePairQuery::Run(const PhysVector4& offset, const PhysVector4& margin) {
  if (m_failed || m_firstLevels == 0 || m_secondLevels == 0 || !m_first.IsValid() || !m_second.IsValid())
    return {nullptr, 0};
  // Subtracting margin - offset from the minimum is the same as shifting by offset and then
  // growing by margin.
  m_lowerGrowth.v = _mm_sub_ps(margin.v, offset.v);
  m_upperGrowth.v = _mm_add_ps(offset.v, margin.v);
  if (!Passes({m_first.rootMin, m_first.rootMax}, {m_second.rootMin, m_second.rootMax})) return {nullptr, 0};
  uint32_t current = 0;
  uint32_t count = RootPairs(m_buffers[0]);
  // With 4 and 2 levels, i = 2 and j = 0: one joint step, then the first tree descends alone
  // through levels 1 and 0.
  int i = static_cast<int>(m_firstLevels) - 2;
  int j = static_cast<int>(m_secondLevels) - 2;
  while ((i >= 0 || j >= 0) && count != 0) {
    const TreeLeafPairs in = {m_buffers[current].data, count};
    ClothScratchArray<TreeLeafPair>& out = m_buffers[current ^ 1];
    if (i >= 0 && j >= 0) {
      count = DescendBoth(in, static_cast<uint32_t>(i), static_cast<uint32_t>(j), out);
    } else if (i >= 0) {
      count = DescendFirst(in, static_cast<uint32_t>(i), out);
    } else {
      count = DescendSecond(in, static_cast<uint32_t>(j), out);
    }
    current ^= 1;
    --i;
    --j;
  }
  if (i >= 0 || j >= 0) return {nullptr, 0};  // nothing left before the leaves
  return {m_buffers[current].data, count};
}

}  // namespace motion
