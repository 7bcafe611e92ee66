#pragma once
// Walks a cloth's particle tree and a collider's triangle tree down
// together, level by level, and lists the leaf pairs whose boxes come
// within a margin of each other. The collider's tree lives in the
// collider's frame: each particle-tree box is shifted by an offset and
// grown by the margin before the test, so the triangle tree is never
// transformed.
#include <cstdint>

#include "cloth/clothboundingtree.h"
#include "cloth/gridtree.h"
#include "cloth/clothscratch.h"

namespace motion {

// A leaf pair: the first tree's node id in the low 16 bits, the second's
// in the high 16 bits. Node ids are the index within the level for an
// index-list tree and (y << 8) + x for a grid tree.
using TreeLeafPair = uint32_t;

struct TreeLeafPairs {
  const TreeLeafPair* pairs;
  uint32_t count;
};

class TreePairQuery {
 public:
  virtual ~TreePairQuery() = default;
  TreePairQuery(const TreePairQuery&) = delete;
  TreePairQuery& operator=(const TreePairQuery&) = delete;

  // The leaf pairs whose first box, moved by `offset` and grown by `margin`
  // on every side, overlaps the second box in x, y and z. The pairs stay
  // valid until the query is destroyed; {null, 0} when the roots miss each
  // other or a buffer could not be had.
  TreeLeafPairs Run(const PhysVector4& offset, const PhysVector4& margin);
  uint32_t Capacity() const { return m_buffers[0].capacity; }

 protected:
  // capacity 0: max(16, 8 x the larger leaf count).
  TreePairQuery(const ClothBoundingTree& first, uint32_t firstLevels, uint32_t firstLeaves,
                const ClothBoundingTree& second, uint32_t secondLevels, uint32_t secondLeaves, uint32_t capacity);

  // Each writes the pairs that pass into `out` and returns their count.
  virtual uint32_t RootPairs(ClothScratchArray<TreeLeafPair>& out) = 0;
  virtual uint32_t DescendBoth(const TreeLeafPairs& in, uint32_t i, uint32_t j, ClothScratchArray<TreeLeafPair>& out) = 0;
  virtual uint32_t DescendFirst(const TreeLeafPairs& in, uint32_t i, ClothScratchArray<TreeLeafPair>& out) = 0;
  virtual uint32_t DescendSecond(const TreeLeafPairs& in, uint32_t j, ClothScratchArray<TreeLeafPair>& out) = 0;

  bool Passes(const TreeNodeBox& a, const TreeNodeBox& b) const;
  // Room for `more` pairs after `used`, doubling; false when refused.
  static bool Room(ClothScratchArray<TreeLeafPair>& out, uint32_t used, uint32_t more);

  PhysVector4 m_lowerGrowth = PhysVector4::Zero();
  PhysVector4 m_upperGrowth = PhysVector4::Zero();
  ClothScratchArray<TreeLeafPair> m_buffers[2];
  const ClothBoundingTree& m_first;
  const ClothBoundingTree& m_second;
  uint32_t m_firstLevels;
  uint32_t m_secondLevels;
  bool m_failed = false;
};

// The four pairings of index-list (List) and grid (Grid) trees, first the
// particle tree, then the triangle tree.
template <bool FirstGrid, bool SecondGrid>
class TreePairQueryOf;
using TreePairQueryListList = TreePairQueryOf<false, false>;
using TreePairQueryGridGrid = TreePairQueryOf<true, true>;
using TreePairQueryGridList = TreePairQueryOf<true, false>;
using TreePairQueryListGrid = TreePairQueryOf<false, true>;

namespace treepair {

// Levels and children of one tree kind.
template <bool Grid>
struct Side;

template <>
struct Side<false> {
  using Tree = IndexListTree;
  static uint32_t Levels(const Tree& t) { return t.levelCount; }
  static uint32_t Leaves(const Tree& t) { return t.levelCount == 0 ? 0 : t.levels[0].count; }
  static const TreeNodeBox& Box(const Tree& t, uint32_t level, uint32_t id) { return t.levels[level].nodes[id]; }
  template <typename F>
  static void Top(const Tree& t, F f) {
    for (uint32_t i = 0; i < t.levels[t.levelCount - 1].count; ++i) f(i);
  }
  template <typename F>
  static void Children(const Tree& t, uint32_t level, uint32_t parent, F f) {
    for (uint32_t i = 4 * parent; i < 4 * parent + 4 && i < t.levels[level].count; ++i) f(i);
  }
};

template <>
struct Side<true> {
  using Tree = GridTree;
  static uint32_t Levels(const Tree& t) { return t.levelCount; }
  static uint32_t Leaves(const Tree& t) { return t.levelCount == 0 ? 0 : t.levels[0].count; }
  static const TreeNodeBox& Box(const Tree& t, uint32_t level, uint32_t id) {
    const GridTreeLevel& l = t.levels[level];
    return l.nodes[(id >> 8) * l.nodesX + (id & 0xFFu)];
  }
  template <typename F>
  static void Top(const Tree& t, F f) {
    const GridTreeLevel& l = t.levels[t.levelCount - 1];
    for (uint32_t y = 0; y < l.nodesY; ++y) {
      for (uint32_t x = 0; x < l.nodesX; ++x) f(y << 8 | x);
    }
  }
  template <typename F>
  static void Children(const Tree& t, uint32_t level, uint32_t parent, F f) {
    const GridTreeLevel& l = t.levels[level];
    const uint32_t px = parent & 0xFFu, py = parent >> 8;
    for (uint32_t y = 2 * py; y < 2 * py + 2 && y < l.nodesY; ++y) {
      for (uint32_t x = 2 * px; x < 2 * px + 2 && x < l.nodesX; ++x) f(y << 8 | x);
    }
  }
};

}  // namespace treepair

template <bool FirstGrid, bool SecondGrid>
class TreePairQueryOf final : public TreePairQuery {
  using A = treepair::Side<FirstGrid>;
  using B = treepair::Side<SecondGrid>;

 public:
  TreePairQueryOf(const typename A::Tree& first, const typename B::Tree& second, uint32_t capacity = 0)
      : TreePairQuery(first, A::Levels(first), A::Leaves(first), second, B::Levels(second), B::Leaves(second),
                      capacity),
        m_a(first),
        m_b(second) {}

 private:
  uint32_t RootPairs(ClothScratchArray<TreeLeafPair>& out) override {
    uint32_t n = 0;
    const uint32_t la = m_firstLevels - 1, lb = m_secondLevels - 1;
    A::Top(m_a, [&](uint32_t a) {
      B::Top(m_b, [&](uint32_t b) {
        if (Passes(A::Box(m_a, la, a), B::Box(m_b, lb, b)) && Room(out, n, 1)) out.data[n++] = a | b << 16;
      });
    });
    return n;
  }
  uint32_t DescendBoth(const TreeLeafPairs& in, uint32_t i, uint32_t j, ClothScratchArray<TreeLeafPair>& out) override {
    uint32_t n = 0;
    for (uint32_t k = 0; k < in.count; ++k) {
      if (!Room(out, n, 16)) return n;
      A::Children(m_a, i, in.pairs[k] & 0xFFFFu, [&](uint32_t a) {
        B::Children(m_b, j, in.pairs[k] >> 16, [&](uint32_t b) {
          if (Passes(A::Box(m_a, i, a), B::Box(m_b, j, b))) out.data[n++] = a | b << 16;
        });
      });
    }
    return n;
  }
  uint32_t DescendFirst(const TreeLeafPairs& in, uint32_t i, ClothScratchArray<TreeLeafPair>& out) override {
    uint32_t n = 0;
    for (uint32_t k = 0; k < in.count; ++k) {
      if (!Room(out, n, 4)) return n;
      const uint32_t b = in.pairs[k] >> 16;
      A::Children(m_a, i, in.pairs[k] & 0xFFFFu, [&](uint32_t a) {
        if (Passes(A::Box(m_a, i, a), B::Box(m_b, 0, b))) out.data[n++] = a | b << 16;
      });
    }
    return n;
  }
  uint32_t DescendSecond(const TreeLeafPairs& in, uint32_t j, ClothScratchArray<TreeLeafPair>& out) override {
    uint32_t n = 0;
    for (uint32_t k = 0; k < in.count; ++k) {
      if (!Room(out, n, 4)) return n;
      const uint32_t a = in.pairs[k] & 0xFFFFu;
      B::Children(m_b, j, in.pairs[k] >> 16, [&](uint32_t b) {
        if (Passes(A::Box(m_a, 0, a), B::Box(m_b, j, b))) out.data[n++] = a | b << 16;
      });
    }
    return n;
  }

  const typename A::Tree& m_a;
  const typename B::Tree& m_b;
};

}  // namespace motion
