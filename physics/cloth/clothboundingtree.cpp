/*
 * Keeps trees of boxes over a cloth's particles or triangles and answers box and segment queries
 * with element ids. A leaf covers four neighbouring slots of elementOrder and an upper node four
 * nodes of the level below, so children are found by arithmetic, without pointers. The constructor
 * fixes the shape from the element count; Load, RemapElements or CopyTo may then change the order.
 * Queries prune by the stored boxes, so a refit has to come before them and again after particles
 * move. If construction fails, m_valid stays false and refits and queries do nothing.
 */
#include "cloth/clothboundingtree.h"

#include <cmath>
#include <cstring>

#include "cloth/clothrecords.h"

namespace motion {

TreeSegment TreeSegment::Make(const PhysVector4& start, const PhysVector4& direction, float length) {
  const __m128 mask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  TreeSegment s;
  // Midpoint and half vector are the form MayTouch needs: from the origin along x with length 10,
  // both are (5, 0, 0). The mask clears the w lanes, whatever the inputs carry there.
  s.half.v = _mm_and_ps(_mm_mul_ps(direction.v, _mm_set1_ps(length * 0.5f)), mask);
  s.centre.v = _mm_and_ps(_mm_add_ps(start.v, s.half.v), mask);
  return s;
}

bool TreeSegment::MayTouch(const TreeNodeBox& box) const {
  float c[3], e[3], d[3], h[3];
  for (int i = 0; i < 3; ++i) {
    c[i] = (box.min.Lane(i) + box.max.Lane(i)) * 0.5f;
    e[i] = box.max.Lane(i) - c[i];
    d[i] = centre.Lane(i) - c[i];
    h[i] = half.Lane(i);
    // First part of a separating-axis test: along a box axis, the distance between the centres is
    // compared with the sum of both half widths. Touching counts as a hit.
    if (std::fabs(d[i]) > e[i] + std::fabs(h[i])) return false;
  }
  // Cross axes: axis k with the other two axes i and j.
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3;
    const int j = (k + 2) % 3;
    const float cross = d[i] * h[j] - d[j] * h[i];
    // Catches segments that pass a corner or edge although their bounds overlap the box. For a box
    // of half size 1 at the origin and a segment from (3, 0, 0) to (0, 3, 0), d is (1.5, 1.5, 0)
    // and h is (-1.5, 1.5, 0); axis z gives 4.5 against about 3, a miss. The small last term leans
    // towards a hit when the segment runs nearly along axis k, where the other terms shrink to
    // nothing and rounding would decide.
    if (std::fabs(cross) > e[i] * std::fabs(h[j]) + e[j] * std::fabs(h[i]) + 2e-4f * e[i] * e[j]) return false;
  }
  return true;
}

TreeNodeBox TriangleBox(const PhysVector4* positions, uint32_t positionCount, uint32_t a, uint32_t b, uint32_t c) {
  TreeNodeBox box = treebox::Empty();
  const uint32_t v[3] = {a, b, c};
  for (uint32_t i : v) {
    // Indices beyond the positions are left out, so a triangle with no usable corner gives the
    // empty box.
    if (i < positionCount) treebox::Grow(box, positions[i]);
  }
  return box;
}

ClothBoundingTree::~ClothBoundingTree() { PhysicsFree(nodes); }

// Meant to run once per tree, as an earlier array is not freed. A count of 0 succeeds without an
// array.
bool ClothBoundingTree::AllocateNodes(uint32_t count) {
  nodeCapacity = count;
  if (count == 0) return true;
  nodes = static_cast<TreeNodeBox*>(PhysicsAlloc(sizeof(TreeNodeBox) * count, 16));
  if (nodes == nullptr) {
    // The capacity has to agree with the array, because CopyTo and GetMemorySize go by it.
    nodeCapacity = 0;
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) nodes[i] = {PhysVector4::Zero(), PhysVector4::Zero()};
  return true;
}

void ClothBoundingTree::SetRoot(const TreeNodeBox* top, uint32_t count) {
  TreeNodeBox root = treebox::Empty();
  for (uint32_t i = 0; i < count; ++i) treebox::Grow(root, top[i]);
  rootMin = root.min;
  rootMax = root.max;
}

bool ClothBoundingTree::CopyTo(ClothBoundingTree& target) const {
  // Trees are copied between equal shapes; on a mismatch the target stays untouched. The target
  // keeps its own node array and takes over just the boxes.
  if (target.GetKind() != GetKind() || target.nodeCapacity != nodeCapacity) return false;
  target.rootMin = rootMin;
  target.rootMax = rootMax;
  if (nodeCapacity != 0) std::memcpy(static_cast<void*>(target.nodes), nodes, sizeof(TreeNodeBox) * nodeCapacity);
  return true;
}

// ---------------------------------------------------------------------------

IndexListTree::IndexListTree(uint32_t count) : elementCount(count) {
  // Returning early here or below leaves m_valid false, which is how a failed construction shows.
  if (count == 0 || count > kMaxElements) return;
  elementOrder = static_cast<uint16_t*>(PhysicsAlloc(sizeof(uint16_t) * count, 16));
  if (elementOrder == nullptr) return;
  // Loads and copies replace it; a tree that gets neither still refits and
  // queries with a valid order.
  SetIdentityOrder();
  uint32_t counts[kMaxLevels];
  uint32_t total = 0;
  uint32_t levelNodes = (count + 3) / 4;
  counts[levelCount++] = levelNodes;
  total += levelNodes;
  // Levels are added until one has at most four nodes; the root box above it is kept apart in
  // rootMin and rootMax. For 100 elements the levels have 25, 7 and 2 nodes, 34 in total.
  while ((levelNodes + 3) / 4 > 1) {
    levelNodes = (levelNodes + 3) / 4;
    counts[levelCount++] = levelNodes;
    total += levelNodes;
  }
  if (!AllocateNodes(total)) return;
  uint32_t at = 0;
  for (uint32_t l = 0; l < levelCount; ++l) {
    // The levels share one array, leaves first, so a single copy of it moves the whole tree.
    levels[l] = {nodes + at, counts[l]};
    at += counts[l];
  }
  m_valid = true;
}

IndexListTree::~IndexListTree() { PhysicsFree(elementOrder); }

void IndexListTree::SetIdentityOrder() {
  for (uint32_t i = 0; elementOrder != nullptr && i < elementCount; ++i) elementOrder[i] = static_cast<uint16_t>(i);
}

bool IndexListTree::Load(MotionDataReader& reader) {
  if (!reader.FindCountedChunk(0x111E, elementCount, 2, 0, 1, true)) return false;
  if (!m_valid) {
    reader.SetError();
    return false;
  }
  // Every element exactly once: refits and queries index by these values.
  PhysicsArray<uint8_t> seen;
  seen.SetCapacity(elementCount);
  if (seen.data == nullptr) {
    reader.SetError();
    return false;
  }
  std::memset(seen.data, 0, elementCount);
  bool ok = true;
  for (uint32_t i = 0; i < elementCount; ++i) {
    const uint16_t e = reader.ReadU16();
    // Together with the loop over elementCount entries this proves a permutation: values in range,
    // none twice, so none missing. Entries are stored as they are checked, so after a false return
    // the order can be partly replaced.
    if (e >= elementCount || seen.data[e] != 0) {
      ok = false;
      break;
    }
    seen.data[e] = 1;
    elementOrder[i] = e;
  }
  seen.SetCapacity(0);
  if (!ok) reader.SetError();
  return ok;
}

void IndexListTree::RemapElements(const uint16_t* table) {
  // The table maps old ids to new ones and needs an entry for each element, without duplicates, to
  // keep the order a permutation. Slots and boxes stay as they are, which fits when the elements
  // were renumbered but not moved.
  for (uint32_t i = 0; i < elementCount; ++i) elementOrder[i] = table[elementOrder[i]];
}

bool IndexListTree::CopyTo(ClothBoundingTree& target) const {
  // The kind has to match before the cast below is valid.
  if (target.GetKind() != GetKind()) return false;
  auto* other = static_cast<IndexListTree*>(&target);
  if (other->elementCount != elementCount || !ClothBoundingTree::CopyTo(target)) return false;
  if (elementCount != 0) std::memcpy(other->elementOrder, elementOrder, sizeof(uint16_t) * elementCount);
  return true;
}

uint32_t IndexListTree::GetMemorySize() const {
  return static_cast<uint32_t>(sizeof(*this)) + 32u * nodeCapacity + 2u * elementCount;
}

uint32_t IndexListTree::NodeFirst(uint32_t level, uint32_t node) const {
  // A node on this level covers 4^(level + 1) slots. With 50 elements, node 3 of level 1 starts at
  // 16 * 3 = 48, and its end of 64 is cut to 50. The 64-bit product keeps large node numbers from
  // wrapping before the cut.
  const uint64_t span = uint64_t{1} << (2 * (level + 1));
  const uint64_t first = span * node;
  return first > elementCount ? elementCount : static_cast<uint32_t>(first);
}

uint32_t IndexListTree::NodeEnd(uint32_t level, uint32_t node) const { return NodeFirst(level, node + 1); }

void IndexListTree::RefitUpper() {
  // Goes from the bottom up, since a level is built from the boxes below it; the leaves must be
  // filled before the call. The last node of a level may have fewer than four children.
  for (uint32_t l = 1; l < levelCount; ++l) {
    const Level& below = levels[l - 1];
    for (uint32_t i = 0; i < levels[l].count; ++i) {
      TreeNodeBox box = treebox::Empty();
      for (uint32_t j = 4 * i; j < 4 * i + 4 && j < below.count; ++j) treebox::Grow(box, below.nodes[j]);
      levels[l].nodes[i] = box;
    }
  }
  SetRoot(levels[levelCount - 1].nodes, levels[levelCount - 1].count);
}

bool IndexListTree::Emit(uint32_t first, uint32_t end, uint16_t* out, uint32_t capacity, uint32_t& written) const {
  for (uint32_t i = first; i < end; ++i) {
    if (written == capacity) return false;
    out[written++] = elementOrder[i];
  }
  // False also when the last id exactly filled the buffer, so callers stop at once instead of
  // visiting further nodes.
  return written < capacity;
}

// ---------------------------------------------------------------------------

void IndexListParticleTree::RefitSwept(const PhysVector4* positions, uint32_t positionCount,
                                       const PhysVector4* previous, uint32_t previousCount) {
  if (!m_valid) return;
  for (uint32_t j = 0; j < levels[0].count; ++j) {
    TreeNodeBox box = treebox::Empty();
    for (uint32_t i = 4 * j; i < 4 * j + 4 && i < elementCount; ++i) {
      const uint16_t e = elementOrder[i];
      if (e < positionCount) treebox::Grow(box, positions[e]);
      // Covering the previous position too makes the leaf hold the particle's whole straight path
      // over the step. QuerySwept depends on this, as it would otherwise prune particles that
      // passed through the box.
      if (previous != nullptr && e < previousCount) treebox::Grow(box, previous[e]);
    }
    levels[0].nodes[j] = box;
  }
  RefitUpper();
}

void IndexListParticleTree::Refit(const PhysVector4* positions, uint32_t positionCount, const ClothTriangles*) {
  RefitSwept(positions, positionCount, nullptr, 0);
}

uint32_t IndexListParticleTree::QuerySwept(const PhysVector4* positions, uint32_t positionCount,
                                           const PhysVector4* previous, uint32_t previousCount, const ClothBox& box,
                                           uint16_t* out, uint32_t capacity) {
  return Query(positions, positionCount, previous, previousCount, box, out, capacity);
}

uint32_t IndexListParticleTree::QueryBox(const PhysVector4* positions, uint32_t positionCount, const ClothBox& box,
                                         uint16_t* out, uint32_t capacity, const ClothTriangles*) {
  return Query(positions, positionCount, nullptr, 0, box, out, capacity);
}

uint32_t IndexListParticleTree::Query(const PhysVector4* positions, uint32_t positionCount,
                                      const PhysVector4* previous, uint32_t previousCount, const ClothBox& query,
                                      uint16_t* out, uint32_t capacity) {
  // The leaf loop below writes before it compares written with capacity, so a capacity of 0 has to
  // be turned away here.
  if (!m_valid || capacity == 0) return 0;
  const TreeNodeBox box = treebox::ZeroW(query);
  uint32_t written = 0;
  // When the query encloses the whole tree, the ids are copied in stored order without visiting a
  // node.
  if (treebox::Inside4(RootBox(), box)) {
    Emit(0, elementCount, out, capacity, written);
    return written;
  }
  TreeElementList lists[2];
  TreeElementList* candidates = &lists[0];
  TreeElementList* next = &lists[1];
  // Nodes outside the query are dropped, nodes partly inside are kept for the next level, and a
  // node fully inside emits its whole slot range at once and needs no further descent. A full
  // buffer stops the walk. Ids of enclosed nodes therefore come before those found leaf by leaf,
  // and the output is not sorted.
  const bool complete = Descend(candidates, next, [&](uint32_t level, uint32_t j, const TreeNodeBox& node) {
    if (!treebox::Overlap4(node, box)) return Visit::kSkip;
    if (!treebox::Inside4(node, box)) return Visit::kKeep;
    return Emit(NodeFirst(level, j), NodeEnd(level, j), out, capacity, written) ? Visit::kSkip : Visit::kStop;
  });
  if (!complete) return written;
  for (uint32_t c = 0; c < candidates->Count(); ++c) {
    const uint32_t leaf = (*candidates)[c];
    for (uint32_t i = 4 * leaf; i < 4 * leaf + 4 && i < elementCount; ++i) {
      const uint16_t e = elementOrder[i];
      if (e >= positionCount) continue;
      bool hit;
      if (previous == nullptr) {
        hit = treebox::PointInside4(positions[e], box);
      } else {
        // The path is tested by the box around its two ends, so a diagonal move can be reported
        // although the line itself misses the query.
        TreeNodeBox swept = {positions[e], positions[e]};
        if (e < previousCount) treebox::Grow(swept, previous[e]);
        hit = treebox::Overlap4(swept, box);
      }
      if (!hit) continue;
      out[written++] = e;
      if (written == capacity) return written;
    }
  }
  return written;
}

// ---------------------------------------------------------------------------

void IndexListTriangleTree::Refit(const PhysVector4* positions, uint32_t positionCount,
                                  const ClothTriangles* triangles) {
  if (!m_valid || triangles == nullptr) return;
  for (uint32_t j = 0; j < levels[0].count; ++j) {
    TreeNodeBox box = treebox::Empty();
    for (uint32_t i = 4 * j; i < 4 * j + 4 && i < elementCount; ++i) {
      const uint16_t t = elementOrder[i];
      // An id without a triangle adds nothing to the box; its leaf is still built from the
      // remaining ones.
      if (t >= triangles->count) continue;
      const uint16_t* v = triangles->indices + 3u * t;
      treebox::Grow(box, TriangleBox(positions, positionCount, v[0], v[1], v[2]));
    }
    levels[0].nodes[j] = box;
  }
  RefitUpper();
}

uint32_t IndexListTriangleTree::QueryBox(const PhysVector4* positions, uint32_t positionCount, const ClothBox& query,
                                         uint16_t* out, uint32_t capacity, const ClothTriangles* triangles) {
  if (!m_valid || capacity == 0 || triangles == nullptr) return 0;
  const TreeNodeBox box = treebox::ZeroW(query);
  if (!treebox::Overlap3(RootBox(), box)) return 0;
  TreeElementList lists[2];
  TreeElementList* candidates = &lists[0];
  TreeElementList* next = &lists[1];
  Descend(candidates, next, [&](uint32_t, uint32_t, const TreeNodeBox& node) {
    return treebox::Overlap3(node, box) ? Visit::kKeep : Visit::kSkip;
  });
  uint32_t written = 0;
  for (uint32_t c = 0; c < candidates->Count() && written < capacity; ++c) {
    const uint32_t leaf = (*candidates)[c];
    const uint32_t first = 4 * leaf;
    uint32_t end = first + 4 < elementCount ? first + 4 : elementCount;
    if (end - first > capacity - written) end = first + (capacity - written);
    // A leaf lying fully inside the query needs no triangle boxes, since the leaf box encloses
    // them. This holds while the boxes match the positions of the last refit.
    const bool inside = treebox::Inside4(levels[0].nodes[leaf], box);
    for (uint32_t i = first; i < end; ++i) {
      const uint16_t t = elementOrder[i];
      if (!inside) {
        if (t >= triangles->count) continue;
        const uint16_t* v = triangles->indices + 3u * t;
        if (!treebox::Overlap4(TriangleBox(positions, positionCount, v[0], v[1], v[2]), box)) continue;
      }
      out[written++] = t;
    }
  }
  return written;
}

uint32_t IndexListTriangleTree::QuerySegment(const PhysVector4& start, const PhysVector4& direction, float length,
                                             uint16_t* out, uint32_t capacity) {
  if (!m_valid || capacity == 0) return 0;
  const TreeSegment segment = TreeSegment::Make(start, direction, length);
  if (!segment.MayTouch(RootBox())) return 0;
  TreeElementList lists[2];
  TreeElementList* candidates = &lists[0];
  TreeElementList* next = &lists[1];
  Descend(candidates, next, [&](uint32_t, uint32_t, const TreeNodeBox& node) {
    return segment.MayTouch(node) ? Visit::kKeep : Visit::kSkip;
  });
  uint32_t written = 0;
  for (uint32_t c = 0; c < candidates->Count(); ++c) {
    const uint32_t leaf = (*candidates)[c];
    // Leaves are reported whole: no vertices are passed in, so single triangles cannot be tested
    // here. A hit leaf brings up to four ids, some of which the segment may miss, and the caller
    // has to test them exactly.
    if (!Emit(4 * leaf, 4 * leaf + 4 < elementCount ? 4 * leaf + 4 : elementCount, out, capacity, written)) break;
  }
  return written;
}

}  // namespace motion
