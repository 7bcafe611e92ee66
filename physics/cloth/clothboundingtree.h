#pragma once
// Bounding-box trees over the particles or triangles of a deforming cloth.
// Their shape is fixed by the element count (or the grid size) when they
// are built; every step only the boxes are refitted bottom-up. The base
// holds the node boxes and the root box; the index-list trees here cover
// runs of four entries of an element order, the grid trees (gridtree.h)
// cover rectangles of a particle grid.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/physicsallocator.h"
#include "runtime/physvector.h"

namespace motion {

class MotionDataReader;

struct TreeNodeBox {
  PhysVector4 min;
  PhysVector4 max;
};

static_assert(sizeof(TreeNodeBox) == 32);

// A query box; its fourth components are ignored (queries use 0 .. 0).
using ClothBox = TreeNodeBox;

// Triangles given to a refit or a query: three 16-bit indices each.
struct ClothTriangles {
  const uint16_t* indices;
  uint32_t count;
};

// 32-bit words, N in place, doubling on the library heap beyond.
template <uint32_t N>
class ClothWordList {
 public:
  ClothWordList() = default;
  ~ClothWordList() { Release(); }
  ClothWordList(const ClothWordList&) = delete;
  ClothWordList& operator=(const ClothWordList&) = delete;

  // False when the list could not grow (the word is dropped).
  bool Append(uint32_t word) {
    if (m_count == m_capacity) {
      const uint32_t grown = m_capacity * 2;
      auto* items = static_cast<uint32_t*>(PhysicsAlloc(sizeof(uint32_t) * size_t{grown}, 16));
      if (items == nullptr) return false;
      std::memcpy(items, m_items, sizeof(uint32_t) * size_t{m_count});
      if (m_items != m_inPlace) PhysicsFree(m_items);
      m_items = items;
      m_capacity = grown;
    }
    m_items[m_count++] = word;
    return true;
  }
  void Clear() { m_count = 0; }
  uint32_t Count() const { return m_count; }
  uint32_t operator[](uint32_t i) const { return m_items[i]; }
  // Empty, back to the room in place.
  void Release() {
    if (m_items != m_inPlace) PhysicsFree(m_items);
    m_items = m_inPlace;
    m_capacity = N;
    m_count = 0;
  }

 private:
  uint32_t m_inPlace[N];
  uint32_t* m_items = m_inPlace;
  uint32_t m_count = 0;
  uint32_t m_capacity = N;
};

// Candidate node ids of a descent.
using TreeElementList = ClothWordList<256>;

// Box helpers shared by the trees (all SIMD, four lanes).
namespace treebox {
inline bool Overlap4(const TreeNodeBox& a, const TreeNodeBox& b) {
  return _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(a.min.v, b.max.v), _mm_cmple_ps(b.min.v, a.max.v))) == 0xF;
}
inline bool Overlap3(const TreeNodeBox& a, const TreeNodeBox& b) {
  return (_mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(a.min.v, b.max.v), _mm_cmple_ps(b.min.v, a.max.v))) & 7) == 7;
}
// inner lies inside outer in all four components.
inline bool Inside4(const TreeNodeBox& inner, const TreeNodeBox& outer) {
  return _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(outer.min.v, inner.min.v), _mm_cmple_ps(inner.max.v, outer.max.v))) ==
         0xF;
}
inline bool PointInside4(const PhysVector4& p, const TreeNodeBox& box) {
  return _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(box.min.v, p.v), _mm_cmple_ps(p.v, box.max.v))) == 0xF;
}
inline TreeNodeBox Empty() {
  return {PhysVector4::Splat(3.4028235e38f), PhysVector4::Splat(-3.4028235e38f)};
}
inline void Grow(TreeNodeBox& box, const PhysVector4& p) {
  box.min.v = _mm_min_ps(box.min.v, p.v);
  box.max.v = _mm_max_ps(box.max.v, p.v);
}
inline void Grow(TreeNodeBox& box, const TreeNodeBox& other) {
  box.min.v = _mm_min_ps(box.min.v, other.min.v);
  box.max.v = _mm_max_ps(box.max.v, other.max.v);
}
// The query form: fourth components 0.
inline TreeNodeBox ZeroW(const TreeNodeBox& box) {
  const __m128 mask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  return {{_mm_and_ps(box.min.v, mask)}, {_mm_and_ps(box.max.v, mask)}};
}
}  // namespace treebox

// A segment without thickness, as the segment queries test it.
struct TreeSegment {
  PhysVector4 centre;
  PhysVector4 half;
  static TreeSegment Make(const PhysVector4& start, const PhysVector4& direction, float length);
  // False when a separating axis proves that the segment misses the box.
  bool MayTouch(const TreeNodeBox& box) const;
};

class ClothBoundingTree : public PhysicsHeapObject {
 public:
  virtual ~ClothBoundingTree();
  ClothBoundingTree(const ClothBoundingTree&) = delete;
  ClothBoundingTree& operator=(const ClothBoundingTree&) = delete;

  virtual void RefitSwept(const PhysVector4* positions, uint32_t positionCount, const PhysVector4* previous,
                          uint32_t previousCount) = 0;
  virtual void Refit(const PhysVector4* positions, uint32_t positionCount, const ClothTriangles* triangles) = 0;
  virtual uint32_t QuerySwept(const PhysVector4* positions, uint32_t positionCount, const PhysVector4* previous,
                              uint32_t previousCount, const ClothBox& box, uint16_t* out, uint32_t capacity) = 0;
  virtual uint32_t QueryBox(const PhysVector4* positions, uint32_t positionCount, const ClothBox& box, uint16_t* out,
                            uint32_t capacity, const ClothTriangles* triangles) = 0;
  virtual uint32_t QuerySegment(const PhysVector4& start, const PhysVector4& direction, float length, uint16_t* out,
                                uint32_t capacity) = 0;
  virtual void RemapElements(const uint16_t* table) = 0;
  virtual uint32_t GetMemorySize() const = 0;
  // Root box and node boxes into a tree of the same shape; false otherwise.
  virtual bool CopyTo(ClothBoundingTree& target) const;

  enum class Kind : uint8_t { kIndexListParticle, kIndexListTriangle, kGridParticle, kGridTriangle };
  virtual Kind GetKind() const = 0;
  bool IsValid() const { return m_valid; }
  uint32_t NodeCapacity() const { return nodeCapacity; }

  // What a descent does with a child node: leave it, keep it for the next
  // level, or end the whole query.
  enum class Visit : uint8_t { kSkip, kKeep, kStop };

  PhysVector4 rootMin = PhysVector4::Zero();
  PhysVector4 rootMax = PhysVector4::Zero();
  TreeNodeBox* nodes = nullptr;
  uint32_t nodeCapacity = 0;

 protected:
  ClothBoundingTree() = default;
  bool AllocateNodes(uint32_t count);
  // Root box = union of the given nodes.
  void SetRoot(const TreeNodeBox* top, uint32_t count);
  TreeNodeBox RootBox() const { return {rootMin, rootMax}; }

  bool m_valid = false;  // false when construction could not allocate
};

// Leaves are runs of four entries of the element order.
class IndexListTree : public ClothBoundingTree {
 public:
  static constexpr uint32_t kMaxLevels = 7;
  static constexpr uint32_t kMaxElements = 65536;

  ~IndexListTree() override;
  // Reads the element order from chunk 0x111E, which must be the very next
  // chunk. Refuses (error flag) an order that is not a permutation of the
  // elements.
  bool Load(MotionDataReader& reader);
  void RemapElements(const uint16_t* table) override;
  bool CopyTo(ClothBoundingTree& target) const override;
  uint32_t GetMemorySize() const override;
  // Fills the element order with 0 .. n-1.
  void SetIdentityOrder();

  struct Level {
    TreeNodeBox* nodes;
    uint32_t count;
  };
  Level levels[kMaxLevels] = {};
  uint32_t levelCount = 0;
  uint16_t* elementOrder = nullptr;
  uint32_t elementCount = 0;

 protected:
  explicit IndexListTree(uint32_t elementCount);
  // Entries [first, end) of the element order a node of level L covers.
  uint32_t NodeFirst(uint32_t level, uint32_t node) const;
  uint32_t NodeEnd(uint32_t level, uint32_t node) const;
  // Parent levels and the root from the leaves.
  void RefitUpper();
  // Walks from the top level down to the leaves; candidates then holds the
  // leaves kept. visit(level, node index, box) decides for each child.
  // False when a visit ended the query.
  template <typename VisitChild>
  bool Descend(TreeElementList*& candidates, TreeElementList*& next, VisitChild visit) const {
    for (uint32_t i = 0; i < levels[levelCount - 1].count; ++i) candidates->Append(i);
    for (int l = static_cast<int>(levelCount) - 2; l >= 0; --l) {
      next->Clear();
      const Level& level = levels[l];
      for (uint32_t c = 0; c < candidates->Count(); ++c) {
        const uint32_t parent = (*candidates)[c];
        for (uint32_t j = 4 * parent; j < 4 * parent + 4 && j < level.count; ++j) {
          const Visit v = visit(static_cast<uint32_t>(l), j, level.nodes[j]);
          if (v == Visit::kStop) return false;
          if (v == Visit::kKeep) next->Append(j);
        }
      }
      TreeElementList* t = candidates;
      candidates = next;
      next = t;
    }
    return true;
  }
  // Writes entries [first, end) while room is left; false when full.
  bool Emit(uint32_t first, uint32_t end, uint16_t* out, uint32_t capacity, uint32_t& written) const;
};

class IndexListParticleTree final : public IndexListTree {
 public:
  explicit IndexListParticleTree(uint32_t particleCount) : IndexListTree(particleCount) {}
  Kind GetKind() const override { return Kind::kIndexListParticle; }
  void RefitSwept(const PhysVector4* positions, uint32_t positionCount, const PhysVector4* previous,
                  uint32_t previousCount) override;
  void Refit(const PhysVector4* positions, uint32_t positionCount, const ClothTriangles* triangles) override;
  uint32_t QuerySwept(const PhysVector4* positions, uint32_t positionCount, const PhysVector4* previous,
                      uint32_t previousCount, const ClothBox& box, uint16_t* out, uint32_t capacity) override;
  uint32_t QueryBox(const PhysVector4* positions, uint32_t positionCount, const ClothBox& box, uint16_t* out,
                    uint32_t capacity, const ClothTriangles* triangles = nullptr) override;
  uint32_t QuerySegment(const PhysVector4&, const PhysVector4&, float, uint16_t*, uint32_t) override { return 0; }

 private:
  uint32_t Query(const PhysVector4* positions, uint32_t positionCount, const PhysVector4* previous,
                 uint32_t previousCount, const ClothBox& box, uint16_t* out, uint32_t capacity);
};

class IndexListTriangleTree final : public IndexListTree {
 public:
  explicit IndexListTriangleTree(uint32_t triangleCount) : IndexListTree(triangleCount) {}
  Kind GetKind() const override { return Kind::kIndexListTriangle; }
  void RefitSwept(const PhysVector4*, uint32_t, const PhysVector4*, uint32_t) override {}
  void Refit(const PhysVector4* positions, uint32_t positionCount, const ClothTriangles* triangles) override;
  uint32_t QuerySwept(const PhysVector4*, uint32_t, const PhysVector4*, uint32_t, const ClothBox&, uint16_t*,
                      uint32_t) override {
    return 0;
  }
  uint32_t QueryBox(const PhysVector4* positions, uint32_t positionCount, const ClothBox& box, uint16_t* out,
                    uint32_t capacity, const ClothTriangles* triangles) override;
  uint32_t QuerySegment(const PhysVector4& start, const PhysVector4& direction, float length, uint16_t* out,
                        uint32_t capacity) override;
};

// Box of the element boxes of a triangle (three vertex positions); an index
// outside the positions contributes nothing.
TreeNodeBox TriangleBox(const PhysVector4* positions, uint32_t positionCount, uint32_t a, uint32_t b, uint32_t c);

}  // namespace motion
