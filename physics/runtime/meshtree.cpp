/*
 * Builds, loads, checks and queries a binary box tree over the triangles of a mesh. A node stores
 * its two child boxes as bytes relative to its own box, so a box is known only by decoding from
 * the root down, and builder and queries must agree on that decoding. Trees come from Build, which
 * hands the splitting to BuildNodes, or from Read, which keeps the nodes only if IsValid accepts
 * them. Box and sweep queries collect candidate triangles through Traverse, while WalkRayNearFirst
 * feeds a visitor that shortens the ray as it finds hits. A lone triangle has no nodes, just a
 * flag.
 */
#include "runtime/meshtree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "runtime/motiondatareader.h"
#include "runtime/physicsallocator.h"
#include "runtime/physicsarray.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

// Encode moves the planes outward by this much before quantizing them. It is added to coordinates
// directly, not scaled by the box.
constexpr float kHalfStep = 0.0019607844f;  // 0.5 / 255
constexpr float kInv255 = 1.0f / 255.0f;


// A list that keeps its first N entries inline and grows through the
// physics allocator.
template <typename T, uint32_t N>
struct InlineList {
  T inlineItems[N];
  T* items = inlineItems;
  uint32_t count = 0;
  uint32_t capacity = N;

  InlineList() = default;
  // A copied items pointer would still aim at the other list's inline array, or free its heap
  // block twice.
  InlineList(const InlineList&) = delete;
  InlineList& operator=(const InlineList&) = delete;
  ~InlineList() {
    if (items != inlineItems) PhysicsFree(items);
  }
  // Growing frees the old heap block before item is copied in, so item must not refer to an entry
  // of this list. Entries move by memcpy, so T must be trivially copyable, and pointers to entries
  // do not survive an Append.
  void Append(const T& item) {
    if (count == capacity) {
      T* grown = static_cast<T*>(PhysicsAlloc(sizeof(T) * capacity * 2, 16));
      std::memcpy(static_cast<void*>(grown), items, sizeof(T) * count);
      if (items != inlineItems) PhysicsFree(items);
      items = grown;
      capacity *= 2;
    }
    items[count++] = item;
  }
};

// q * (1 / 255) for every plane byte q, rounded as the product is.
struct PlaneSteps {
  float value[256] = {};
  constexpr PlaneSteps() {
    for (int q = 0; q < 256; ++q) value[q] = static_cast<float>(q) * kInv255;
  }
};
constexpr PlaneSteps kPlaneSteps;

// The two children's boxes of a node decoded inside (m, e).
inline void DecodeChildren(const MeshTreeNode& node, const float m[3], const float e[3], float a[6], float b[6]) {
  // On each side of each axis one child has the stored plane and the other shares the parent's
  // plane; the flag bit says whether the first child has the stored one. With m = 0, e = 10, lo =
  // 51 and hi = 102 the stored planes are 2 and 6. If only the low flag is set, the first child
  // spans 2 to 10 and the second 0 to 6.
  for (int k = 0; k < 3; ++k) {
    const float low = m[k] + kPlaneSteps.value[node.lo[k]] * e[k];
    const float high = (m[k] + e[k]) - kPlaneSteps.value[node.hi[k]] * e[k];
    const bool lowFirst = (node.flags & (4 << k)) != 0;
    const bool highFirst = (node.flags & (32 << k)) != 0;
    a[k] = lowFirst ? low : m[k];
    a[k + 3] = highFirst ? high : m[k] + e[k];
    b[k] = lowFirst ? m[k] : low;
    b[k + 3] = highFirst ? m[k] + e[k] : high;
  }
}

// Turns a plane into its distance from the parent's low or high side in steps of 1/255. The cast
// drops the fraction, which moves both kinds of plane outward: in a parent from 0 to 10, a low
// plane at 3 gives 76.5, stored as 76, and decodes to about 2.98; a high plane at 7 also gives 76
// and decodes to about 7.02.
uint8_t Quantize(float v, float pmin, float pmax, bool low) {
  if (pmin - v >= 0.0f) v = pmin;
  if (pmax - v < 0.0f) v = pmax;
  const float e = pmax - pmin;
  // A flat parent box would divide by zero; with no extent any byte decodes to the same plane.
  if (e == 0.0f) return 0;
  const float q = low ? (v - pmin) * 255.0f / e : (pmax - v) * 255.0f / e;
  // Rounding could push the quotient slightly past 255, and converting a float outside the range
  // of the byte is undefined.
  return static_cast<uint8_t>(std::clamp(q, 0.0f, 255.0f));
}

// Whether a child box touches the query box (touching counts).
inline bool BoxTouches(const float box[6], const float* child) {
  for (int k = 0; k < 3; ++k)
    if (child[k + 3] < box[k] || box[k + 3] < child[k]) return false;
  return true;
}

// Whether a child box touches the segment (centre, half vector, inflation):
// separating axes of the box and of the segment crossed with the box axes.
inline bool SegmentTouches(const float segment[9], const float* child) {
  const float* centre = segment;
  const float* half = segment + 3;
  const float* radius = segment + 6;
  float dd[3], e[3], g[3];
  for (int k = 0; k < 3; ++k) {
    dd[k] = centre[k] - (child[k + 3] + child[k]) * 0.5f;
    e[k] = (child[k + 3] - child[k]) * 0.5f + radius[k];
    // Box axes first: the segment reaches |half| from its centre along the axis and the inflated
    // box reaches e, so a larger distance separates them.
    if (std::fabs(dd[k]) > e[k] + std::fabs(half[k])) return false;
    // The small share of e keeps the cross tests from rejecting on rounding noise when the segment
    // runs almost parallel to a box axis and the cross product nearly vanishes.
    g[k] = std::fabs(half[k]) + 0.0001f * e[k];
  }
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const int l = (i + 2) % 3;
    if (std::fabs(dd[j] * half[l] - dd[l] * half[j]) > g[j] * e[l] + g[l] * e[j]) return false;
  }
  return true;
}

}  // namespace

// Maps a float to an unsigned key that sorts in the order of the values: -2 gives 0x40000000, -1
// gives 0x40800000, 0 gives 0x7FFFFFFF and 1 gives 0xBF7FFFFF. The two zeros get different keys,
// -0.0 coming one above +0.0.
uint32_t MeshTreeSortKey(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Negation in 64 bits: -0.0 has the bits of INT32_MIN.
  if (bits < 0) return static_cast<uint32_t>(-static_cast<int64_t>(bits));
  return static_cast<uint32_t>(bits) + 0x7FFFFFFFu;
}

// Packs child boxes l and r relative to the parent box p. On each side the plane lying further
// inside the parent is stored, and the other child falls back to the parent's plane, so six bytes
// describe two boxes. With low planes 2 for l and 0 for r, the byte holds 2 and the flag names the
// first child. On a tie the flag stays clear and the second child owns the byte. DecodeChildren,
// DecodeChildren4 and BuildNodes read this layout and must change with it.
void MeshTreeNode::Encode(const float l[6], const float r[6], const float p[6], uint8_t leafFlags, uint16_t firstChild,
                          uint16_t secondChild) {
  uint8_t f = 0;
  for (int k = 0; k < 3; ++k) {
    float v;
    if (l[k] > r[k]) {
      v = l[k];
      f |= static_cast<uint8_t>(4 << k);
    } else {
      v = r[k];
    }
    // The offset goes downward here and upward for the high plane below, so both boxes can only
    // grow before Quantize clamps them to the parent.
    lo[k] = Quantize(v - kHalfStep, p[k], p[k + 3], true);
    if (r[k + 3] > l[k + 3]) {
      v = l[k + 3];
      f |= static_cast<uint8_t>(32 << k);
    } else {
      v = r[k + 3];
    }
    hi[k] = Quantize(v + kHalfStep, p[k], p[k + 3], false);
  }
  // The plane flags take bits 2 to 4 for the low sides and 5 to 7 for the high sides, which leaves
  // bits 0 and 1 for the leaf flags.
  flags = static_cast<uint8_t>(f | leafFlags);
  pad = 0;
  first = firstChild;
  second = secondChild;
}

// Fills the box and centre of every item from its three vertices. The vertex indices must already
// be set and lie inside the vertex array; sorting and splitting rely on the results.
void MeshTreeBuildInput::ComputeItemBounds() {
  for (uint32_t i = 0; i < count; ++i) {
    MeshTreeBuildItem& item = items[i];
    for (int k = 0; k < 3; ++k) {
      const float a = vertices[item.vertex[0] * 3 + k];
      const float b = vertices[item.vertex[1] * 3 + k];
      const float c = vertices[item.vertex[2] * 3 + k];
      item.min[k] = std::min({a, b, c});
      item.max[k] = std::max({a, b, c});
      item.centre[k] = (item.min[k] + item.max[k]) * 0.5f;
    }
  }
}

// Union of the boxes of order[first] up to, but not including, order[end]. An empty range leaves
// the box inverted, with its minimum above its maximum, so Build handles a count of zero
// separately.
void MeshTreeBuildInput::GetRangeBounds(uint32_t first, uint32_t end, float box[6]) const {
  box[0] = box[1] = box[2] = 3.4e38f;
  box[3] = box[4] = box[5] = -3.4e38f;
  for (uint32_t i = first; i < end; ++i) {
    const MeshTreeBuildItem& item = items[order[i]];
    const float b[6] = {item.min[0], item.min[1], item.min[2], item.max[0], item.max[1], item.max[2]};
    BoxUnion(box, b);
  }
}

// Frees the item and order arrays. The vertices belong to the caller and are left alone.
void MeshTreeBuildInput::Release() {
  PhysicsFree(items);
  PhysicsFree(order);
  items = nullptr;
  order = nullptr;
  count = 0;
}

void MeshTree::Release() {
  if (m_nodeCount != 0 || m_nodes != nullptr) PhysicsFree(m_nodes);
  Clear();
}

// Sets up one item per triangle and builds the tree from them. Triangle numbers are 16 bits wide,
// so the mesh may have at most 65535 triangles; indices left over after the last full group of
// three are ignored.
void MeshTree::BuildFromTriangles(const float* vertices, const uint16_t* indices, uint32_t indexCount, bool fast) {
  MeshTreeBuildInput input;
  input.vertices = vertices;
  input.count = static_cast<uint16_t>(indexCount / 3);
  const uint32_t n = input.count;
  // The extra element keeps the request above zero bytes for an empty mesh.
  input.items = static_cast<MeshTreeBuildItem*>(PhysicsAlloc(sizeof(MeshTreeBuildItem) * (n + 1), 16));
  input.order = static_cast<uint16_t*>(PhysicsAlloc(sizeof(uint16_t) * (n + 1), 16));
  for (uint32_t i = 0; i < n; ++i) {
    input.items[i].triangle = static_cast<uint16_t>(i);
    for (int k = 0; k < 3; ++k) input.items[i].vertex[k] = indices[i * 3 + k];
    // Sorting permutes these 16-bit numbers while the larger items stay where they are.
    input.order[i] = static_cast<uint16_t>(i);
  }
  Build(input, fast);
  input.Release();
}

// Replaces the current tree. The items need their vertex and triangle numbers and order must list
// each item once; the boxes are computed here. The input's arrays stay with the caller, though
// order comes back rearranged.
void MeshTree::Build(MeshTreeBuildInput& input, bool fast) {
  Release();
  input.ComputeItemBounds();
  float root[6];
  input.GetRangeBounds(0, input.count, root);
  for (int k = 0; k < 3; ++k) {
    // With no items the range box is inverted, so the root becomes a point at the origin instead.
    m_min[k] = input.count != 0 ? root[k] : 0.0f;
    m_extent[k] = input.count != 0 ? (root[k + 3] - root[k]) * kExtentGrowth : 0.0f;
  }
  m_singleTriangle = input.count == 1;
  if (input.count > 1) {
    m_nodes = static_cast<MeshTreeNode*>(PhysicsAlloc(sizeof(MeshTreeNode) * input.count, 16));
    std::memset(static_cast<void*>(m_nodes), 0, sizeof(MeshTreeNode) * input.count);
    // Every leaf holds one triangle and lives in its parent's flags, so n triangles need n - 1
    // nodes: five triangles take four nodes. A single triangle needs none and is marked by
    // m_singleTriangle.
    m_nodeCount = input.count - 1u;
    BuildNodes(input, fast);
  }
}

namespace {

// A range of the order array still to be split, the box its node is encoded against, and the node
// index already reserved for it.
struct WorkEntry {
  uint32_t first;
  uint32_t end;
  float size[3];
  float min[3];
  uint32_t node;
};

// Stable sort of the order range by centre on one axis.
void SortByCentre(MeshTreeBuildInput& input, uint32_t first, uint32_t end, int axis) {
  // Items with equal centres keep the order left by the previous sort, so the three sorts in
  // BuildNodes depend on running in axis order, and the same input gives the same tree.
  std::stable_sort(input.order + first, input.order + end, [&](uint16_t a, uint16_t b) {
    return MeshTreeSortKey(input.items[a].centre[axis]) < MeshTreeSortKey(input.items[b].centre[axis]);
  });
}

// Split position and cost of a sorted range.
uint32_t FindSplit(const MeshTreeBuildInput& input, uint32_t first, uint32_t end, bool fast, float* c, float* d,
                   float* cost) {
  if (fast) {
    // The fast mode halves the range by count, the first half taking the odd item: 0 to 5 splits
    // at 3, and 0 to 2 at 1. Both halves are non-empty for two or more items.
    const uint32_t s = (first + end - 1) / 2 + 1;
    float l[6], r[6];
    input.GetRangeBounds(first, s, l);
    input.GetRangeBounds(s, end, r);
    *cost = std::max(BoxVolume(l), BoxVolume(r));
    return s;
  }
  // c[i - first], d[i - first] for i = first .. end - 2.
  float box[6];
  // Two sweeps give the cost of every split without recomputing unions: c holds the volume of
  // items first to i, d the volume of items i + 1 to end - 1, both for a cut just after i.
  input.GetItemBounds(first, box);
  for (uint32_t i = first; i + 1 < end; ++i) {
    if (i != first) {
      float b[6];
      input.GetItemBounds(i, b);
      BoxUnion(box, b);
    }
    c[i - first] = BoxVolume(box);
  }
  input.GetItemBounds(end - 1, box);
  // Runs from end - 2 down to first. The box already holds the last item on entry, so the first
  // pass adds nothing.
  for (uint32_t i = end - 1; i-- > first;) {
    if (i + 1 != end - 1) {
      float b[6];
      input.GetItemBounds(i + 1, b);
      BoxUnion(box, b);
    }
    d[i - first] = BoxVolume(box);
  }
  const uint32_t mid = (end + first - 2) / 2;
  // The middle cut gets a 5 percent discount and a rival has to win by another 1 percent. If the
  // middle costs 100, best starts at 95 and another cut must cost less than 94.05.
  float best = (c[mid - first] + d[mid - first]) * 0.95f;
  uint32_t j = mid;
  auto attempt = [&](uint32_t i) {
    const float sum = c[i - first] + d[i - first];
    // The first condition refuses lopsided cuts, where one volume is more than nine times the
    // other: 9 and 1 pass with 10 - 10 = 0, while 10 and 1 fail with 11 - 11.25. The middle cut is
    // exempt, so there is always a result.
    if (sum - 1.25f * std::fabs(c[i - first] - d[i - first]) >= 0.0f && sum < best * 0.99f) {
      j = i;
      best = sum;
    }
  };
  // Tries cuts outward from the middle, so among near-equal costs the more even one is met first
  // and kept.
  for (uint32_t k = 1; k <= mid - first; ++k) {
    attempt(mid - k);
    attempt(mid + k);
  }
  // With an odd count the middle lies left of centre and the paired steps miss the last cut. For 0
  // to 5 the middle is 1, the pair covers 0 and 2, and 3 is tried here.
  if (((end - first) & 1u) != 0) attempt(end - 2);
  *cost = std::max(c[j - first], d[j - first]);
  // j is the last item of the first half and at most end - 2, so neither half is empty.
  return j + 1;
}

}  // namespace

// Splits ranges breadth first, starting with all items at node 0. Each range is sorted and costed
// on the three axes, cut on the cheapest, and encoded into its reserved node. Every split makes
// one node, so the n - 1 nodes allocated by Build are used up exactly.
void MeshTree::BuildNodes(MeshTreeBuildInput& input, bool fast) {
  const uint32_t n = input.count;
  uint16_t* saved = static_cast<uint16_t*>(PhysicsAlloc(sizeof(uint16_t) * n, 16));
  float* c = static_cast<float*>(PhysicsAlloc(sizeof(float) * n, 16));
  float* d = static_cast<float*>(PhysicsAlloc(sizeof(float) * n, 16));
  InlineList<WorkEntry, 512> work;
  uint32_t nextNode = 1;
  uint32_t readPos = 0;
  WorkEntry cur{0, n, {m_extent[0], m_extent[1], m_extent[2]}, {m_min[0], m_min[1], m_min[2]}, 0};
  for (;;) {
    const uint32_t first = cur.first;
    const uint32_t end = cur.end;
    const float p[6] = {cur.min[0],
                        cur.min[1],
                        cur.min[2],
                        cur.min[0] + cur.size[0],
                        cur.min[1] + cur.size[1],
                        cur.min[2] + cur.size[2]};
    float cost[3];
    uint32_t split[3];
    for (int axis = 0; axis < 3; ++axis) {
      SortByCentre(input, first, end, axis);
      split[axis] = FindSplit(input, first, end, fast, c, d, &cost[axis]);
      // The sorts overwrite each other in input.order. saved holds the order of the better of axes
      // 0 and 1, while the order of axis 2 is simply still in place when the choice is made below.
      if (axis == 0 || (axis == 1 && !(cost[1] > cost[0])))
        std::memcpy(saved + first, input.order + first, sizeof(uint16_t) * (end - first));
    }
    uint32_t s;
    // Ties go to the later axis, matching what saved holds. Costs 3, 2, 4 restore the order of
    // axis 1; costs 2, 2, 2 keep that of axis 2.
    if (cost[1] > cost[0] && cost[2] > cost[0]) {
      s = split[0];
      std::memcpy(input.order + first, saved + first, sizeof(uint16_t) * (end - first));
    } else if (cost[2] > cost[1]) {
      s = split[1];
      std::memcpy(input.order + first, saved + first, sizeof(uint16_t) * (end - first));
    } else {
      s = split[2];
    }
    float l[6], r[6];
    input.GetRangeBounds(first, s, l);
    input.GetRangeBounds(s, end, r);
    uint8_t leaves = 0;
    const bool firstInternal = s - first != 1;
    const bool secondInternal = end - s != 1;
    uint16_t a;
    uint16_t b;
    if (firstInternal) {
      // Indices are given out as ranges are split, so a child's index is always above its
      // parent's, which is the order IsValid asks for. The second child takes its index after the
      // first.
      a = static_cast<uint16_t>(nextNode++);
    } else {
      leaves |= MeshTreeNode::kFirstLeaf;
      a = input.GetTriangleIndex(first);
    }
    if (secondInternal) {
      b = static_cast<uint16_t>(nextNode++);
    } else {
      leaves |= MeshTreeNode::kSecondLeaf;
      b = input.GetTriangleIndex(s);
    }
    MeshTreeNode& node = m_nodes[cur.node];
    node.Encode(l, r, p, leaves, a, b);

    // Children's boxes as the queries will decode them.
    float boxA[6], boxB[6];
    // The children are split against these decoded boxes, not their exact bounds, because a query
    // only knows the decoded ones; bytes measured from the exact bounds would decode to shifted
    // planes.
    for (int k = 0; k < 3; ++k) {
      const float m = p[k];
      const float e = cur.size[k];
      // hi counts steps down from the top, so 255 - hi measures the same plane from the bottom.
      const float low = m + static_cast<float>(node.lo[k]) / 255.0f * e;
      const float high = m + static_cast<float>(255 - node.hi[k]) / 255.0f * e;
      const bool lowFirst = (node.flags & (4 << k)) != 0;
      const bool highFirst = (node.flags & (32 << k)) != 0;
      boxA[k] = lowFirst ? low : m;
      boxA[k + 3] = highFirst ? high : m + e;
      boxB[k] = lowFirst ? m : low;
      boxB[k + 3] = highFirst ? m + e : high;
    }
    auto entry = [](uint32_t f, uint32_t en, const float box[6], uint32_t index) {
      WorkEntry w{f, en, {}, {}, index};
      for (int k = 0; k < 3; ++k) {
        w.min[k] = box[k];
        w.size[k] = (box[k + 3] - box[k]) * kExtentGrowth;
      }
      return w;
    };
    if (readPos == work.count) {
      // The last entry: carry on with a child directly.
      if (firstInternal) {
        // The second child is queued while the first is taken at once, which is the same order as
        // queueing both.
        if (secondInternal) work.Append(entry(s, end, boxB, b));
        cur = entry(first, s, boxA, a);
        continue;
      }
      if (secondInternal) {
        cur = entry(s, end, boxB, b);
        continue;
      }
    } else {
      if (firstInternal) work.Append(entry(first, s, boxA, a));
      if (secondInternal) work.Append(entry(s, end, boxB, b));
    }
    // Reached with an empty queue only when both children were leaves, so nothing is left to
    // split.
    if (readPos == work.count) break;
    cur = work.items[readPos++];
  }
  PhysicsFree(d);
  PhysicsFree(c);
  PhysicsFree(saved);
}

// Collects the triangles whose decoded leaf box passes test, going down only into boxes that pass.
// Boxes follow from rootMin and rootExtent, so a scaled root queries a scaled tree without
// touching the nodes. The order of the results follows the walk, not distance, and a result equal
// to capacity may mean that more triangles were left out.
template <typename Test>
uint32_t MeshTree::Traverse(const Test& test, uint16_t* out, uint32_t capacity, const float rootExtent[3],
                            const float rootMin[3]) const {
  // The limit is checked after a write, so a zero capacity has to leave before the first one.
  if (capacity == 0) return 0;
  // There is no node to decode, so the root box stands for the triangle, whose index is 0.
  if (m_singleTriangle) {
    const float root[6] = {rootMin[0], rootMin[1], rootMin[2], rootMin[0] + rootExtent[0], rootMin[1] + rootExtent[1],
                           rootMin[2] + rootExtent[2]};
    if (!test(root)) return 0;
    out[0] = 0;
    return 1;
  }
  if (m_nodeCount == 0 || m_nodes == nullptr) return 0;
  struct Pending {
    float size[4];
    float min[4];
    uint32_t node;
  };
  // Overflow queue, read from the front. Up to two nodes are handled per round from the slots, and
  // children reach the list only when both slots are taken.
  InlineList<Pending, 256> list;
  Pending slot[2];
  bool full[2] = {true, false};
  slot[0] = Pending{{rootExtent[0], rootExtent[1], rootExtent[2], 0}, {rootMin[0], rootMin[1], rootMin[2], 0}, 0};
  uint32_t readPos = 0;
  uint32_t written = 0;
  for (;;) {
    if (!full[0] && !full[1]) {
      if (readPos == list.count) break;
      slot[0] = list.items[readPos++];
      full[0] = true;
    }
    if (!full[1] && readPos < list.count) {
      slot[1] = list.items[readPos++];
      full[1] = true;
    }
    // The pair is copied out first because its children refill the slots while it is still being
    // processed.
    Pending current[2];
    uint32_t pending = 0;
    for (int i = 0; i < 2; ++i) {
      if (full[i]) current[pending++] = slot[i];
      full[i] = false;
    }
    for (uint32_t i = 0; i < pending; ++i) {
      const MeshTreeNode& node = m_nodes[current[i].node];
      float boxes[2][6];
      DecodeChildren(node, current[i].min, current[i].size, boxes[0], boxes[1]);
      for (int child = 0; child < 2; ++child) {
        const float* box = boxes[child];
        if (!test(box)) continue;
        const uint16_t index = child == 0 ? node.first : node.second;
        if ((node.flags & (child == 0 ? MeshTreeNode::kFirstLeaf : MeshTreeNode::kSecondLeaf)) != 0) {
          out[written++] = index;
          if (written == capacity) return written;
          continue;
        }
        // The child's decoded box becomes the frame in which its own two children are decoded.
        const Pending next{{box[3] - box[0], box[4] - box[1], box[5] - box[2], 0}, {box[0], box[1], box[2], 0}, index};
        if (!full[0]) {
          slot[0] = next;
          full[0] = true;
        } else if (!full[1]) {
          slot[1] = next;
          full[1] = true;
        } else {
          list.Append(next);
        }
      }
    }
  }
  return written;
}

uint32_t MeshTree::QueryBox(const float box[6], uint16_t* out, uint32_t capacity) const {
  return CollectInBox(box, out, capacity, m_extent, m_min);
}

uint32_t MeshTree::CollectInBox(const float box[6], uint16_t* out, uint32_t capacity, const float rootExtent[3],
                                const float rootMin[3]) const {
  auto test = [box](const float* child) { return BoxTouches(box, child); };
  return Traverse(test, out, capacity, rootExtent, rootMin);
}

uint32_t MeshTree::CollectAlongSegment(const float segment[9], uint16_t* out, uint32_t capacity,
                                       const float rootExtent[3], const float rootMin[3]) const {
  auto test = [segment](const float* child) { return SegmentTouches(segment, child); };
  return Traverse(test, out, capacity, rootExtent, rootMin);
}

// Turns a sweep into the scaled root box and both query shapes. The start and direction are given
// in scaled space. With scale -2, a tree from 1 to 4 really spans -8 to -2; mirrored, the root
// becomes 2 to 8 and a start at -5 becomes 5. The half extents are symmetric and need no
// mirroring.
MeshTree::SweepQuery MeshTree::PrepareSweep(const float start[3], const float direction[3], float length,
                                             const float halfExtents[3], const float scale[3]) const {
  // A negative scale mirrors the tree; mirror the query instead so that the
  // scaled root box keeps a positive size.
  SweepQuery q;
  float e[3];
  int small = 0;
  for (int k = 0; k < 3; ++k) {
    const float sign = scale[k] < 0.0f ? -1.0f : 1.0f;
    q.start[k] = start[k] * sign;
    q.direction[k] = direction[k] * sign;
    e[k] = q.start[k] + q.direction[k] * length;
    q.rootExtent[k] = m_extent[k] * scale[k] * sign;
    q.rootMin[k] = m_min[k] * scale[k] * sign;
    if (std::fabs(q.direction[k]) <= 0.0001f) ++small;
  }
  // A sweep that moves along one axis at most is filled almost completely by its own bounding box,
  // so the cheaper box test loses little. The threshold looks at the direction alone, without the
  // length.
  q.boxMode = small >= 2;
  for (int k = 0; k < 3; ++k) {
    q.box[k] = std::min(q.start[k], e[k]) - halfExtents[k];
    q.box[k + 3] = std::max(q.start[k], e[k]) + halfExtents[k];
    q.segment[k] = q.start[k] + q.direction[k] * length * 0.5f;
    q.segment[k + 3] = q.direction[k] * length * 0.5f;
    q.segment[k + 6] = halfExtents[k];
  }
  return q;
}

// Writes the triangles that the swept box may touch, as candidates for an exact test; the limits
// on capacity and order are those of Traverse.
uint32_t MeshTree::QuerySweep(const float start[3], const float direction[3], float length, uint16_t* out,
                              uint32_t capacity, const float halfExtents[3], const float scale[3]) const {
  const SweepQuery q = PrepareSweep(start, direction, length, halfExtents, scale);
  if (q.boxMode) return CollectInBox(q.box, out, capacity, q.rootExtent, q.rootMin);
  return CollectAlongSegment(q.segment, out, capacity, q.rootExtent, q.rootMin);
}

namespace {

// Four-lane helpers of the near-first walk. Each lane holds one axis (the
// fourth is padding); every lane runs the same operations, in the same
// order, as the scalar decode and touch tests above, so the boxes and the
// decisions are the same bit for bit.
inline __m128 Select(__m128 mask, __m128 yes, __m128 no) {
  // Picks lane by lane, so mask lanes must be all ones or all zeros.
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// Lane masks for the three flag bits of one plane side (bit k: axis k).
struct AxisMasks {
  // Indexed by three flag bits: 5 sets lanes 0 and 2. The fourth lane is always clear, so Select
  // takes its last argument there. The alignment is required by the aligned load.
  alignas(16) uint32_t lanes[8][4] = {};
  constexpr AxisMasks() {
    for (int bits = 0; bits < 8; ++bits)
      for (int k = 0; k < 3; ++k) lanes[bits][k] = (bits >> k) & 1 ? 0xFFFFFFFFu : 0u;
  }
  __m128 operator[](uint32_t bits) const { return _mm_load_ps(reinterpret_cast<const float*>(lanes[bits])); }
};
constexpr AxisMasks kAxisMasks;

// Result lanes 0 to 2 come from lanes A, B and C, and lane 3 stays: Lanes<1, 2, 0> turns x, y, z,
// w into y, z, x, w. The macro lists its lanes from high to low, hence the reversed arguments.
template <int A, int B, int C>
inline __m128 Lanes(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, C, B, A));
}

inline __m128 Abs4(__m128 v) { return PhysVector4::Abs({v}).v; }

// DecodeChildren on lanes.
inline void DecodeChildren4(const MeshTreeNode& node, __m128 m, __m128 e, __m128& aMin, __m128& aMax, __m128& bMin,
                            __m128& bMax) {
  const __m128 tlo = _mm_setr_ps(kPlaneSteps.value[node.lo[0]], kPlaneSteps.value[node.lo[1]],
                                 kPlaneSteps.value[node.lo[2]], 0.0f);
  const __m128 thi = _mm_setr_ps(kPlaneSteps.value[node.hi[0]], kPlaneSteps.value[node.hi[1]],
                                 kPlaneSteps.value[node.hi[2]], 0.0f);
  const __m128 low = _mm_add_ps(m, _mm_mul_ps(tlo, e));
  const __m128 top = _mm_add_ps(m, e);
  const __m128 high = _mm_sub_ps(top, _mm_mul_ps(thi, e));
  const __m128 lowFirst = kAxisMasks[(node.flags >> 2) & 7u];
  const __m128 highFirst = kAxisMasks[(node.flags >> 5) & 7u];
  aMin = Select(lowFirst, low, m);
  aMax = Select(highFirst, high, top);
  bMin = Select(lowFirst, m, low);
  bMax = Select(highFirst, top, high);
}

// BoxTouches on lanes (axes 0-2).
inline bool BoxTouches4(__m128 boxMin, __m128 boxMax, __m128 childMin, __m128 childMax) {
  const __m128 apart = _mm_or_ps(_mm_cmplt_ps(childMax, boxMin), _mm_cmplt_ps(boxMax, childMin));
  // The mask of 7 drops the padding lane from the decision.
  return (_mm_movemask_ps(apart) & 7) == 0;
}

// SegmentTouches on lanes: centre C, |H|, H and the inflation R.
inline bool SegmentTouches4(__m128 centre, __m128 half, __m128 absHalf, __m128 radius, __m128 childMin,
                            __m128 childMax) {
  const __m128 dd = _mm_sub_ps(centre, _mm_mul_ps(_mm_add_ps(childMax, childMin), _mm_set1_ps(0.5f)));
  const __m128 e = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(childMax, childMin), _mm_set1_ps(0.5f)), radius);
  if ((_mm_movemask_ps(_mm_cmpgt_ps(Abs4(dd), _mm_add_ps(e, absHalf))) & 7) != 0) return false;
  const __m128 g = _mm_add_ps(absHalf, _mm_mul_ps(_mm_set1_ps(0.0001f), e));
  // Lane i tests the axis crossed with box axis i: j = i + 1, l = i + 2.
  const __m128 lhs = Abs4(_mm_sub_ps(_mm_mul_ps(Lanes<1, 2, 0>(dd), Lanes<2, 0, 1>(half)),
                                     _mm_mul_ps(Lanes<2, 0, 1>(dd), Lanes<1, 2, 0>(half))));
  const __m128 rhs = _mm_add_ps(_mm_mul_ps(Lanes<1, 2, 0>(g), Lanes<2, 0, 1>(e)),
                                _mm_mul_ps(Lanes<2, 0, 1>(g), Lanes<1, 2, 0>(e)));
  return (_mm_movemask_ps(_mm_cmpgt_ps(lhs, rhs)) & 7) == 0;
}

// Folds lanes 1 and 2 into lane 0 and reads that; the padding lane never takes part.
inline float LaneMax3(__m128 v) {
  const __m128 b = _mm_max_ps(v, Lanes<1, 1, 1>(v));
  return _mm_cvtss_f32(_mm_max_ps(b, Lanes<2, 2, 2>(v)));
}
inline float LaneMin3(__m128 v) {
  const __m128 b = _mm_min_ps(v, Lanes<1, 1, 1>(v));
  return _mm_cvtss_f32(_mm_min_ps(b, Lanes<2, 2, 2>(v)));
}

}  // namespace

// Visits the leaf triangles along the ray, roughly nearest first. The visitor supplies the
// starting limit, and every Visit returns the new one, which prunes boxes entered beyond it. Inner
// nodes are followed depth first, nearer child first.
void MeshTree::WalkRayNearFirst(const float start[3], const float direction[3], float length, const float scale[3],
                                MeshTreeRayVisitor& visitor) const {
  // A tree of a single triangle has no nodes either, so the visitor gets no call for it.
  if (m_nodeCount == 0 || m_nodes == nullptr) return;
  const float zero[3] = {0, 0, 0};
  const SweepQuery q = PrepareSweep(start, direction, length, zero, scale);
  // The touch tests (the same as the candidate query's) decide which
  // triangles are tested; before them a plain slab test against the box
  // grown by a margin gives the entry distance, which orders the walk, and
  // drops boxes the ray misses or enters beyond the best hit. The margin
  // covers rounding and the triangle test's tolerance, so a dropped box
  // holds no hit that could count.
  float inverse[4] = {0, 0, 0, 0};
  // The padding lane counts as parallel, so it takes the neutral bounds zero and infinity.
  uint32_t parallelBits[4] = {0, 0, 0, 0xFFFFFFFFu};
  float reach = length;
  for (int k = 0; k < 3; ++k) {
    const bool parallel = q.direction[k] == 0.0f;
    parallelBits[k] = parallel ? 0xFFFFFFFFu : 0u;
    // A parallel axis gets zero in place of a division by zero; its slab distances are replaced by
    // the neutral bounds in enter.
    inverse[k] = parallel ? 0.0f : 1.0f / q.direction[k];
    reach += std::fabs(q.rootExtent[k]) + std::fabs(q.start[k]);
  }
  // The margin grows with the size of the numbers involved. Length 10, extents adding up to 12 and
  // start coordinates adding up to 6 give a reach of 28 and a margin of about 0.00112.
  const __m128 margin = _mm_set1_ps(4e-5f * reach);
  const __m128 origin = _mm_setr_ps(q.start[0], q.start[1], q.start[2], 0.0f);
  const __m128 inv = _mm_loadu_ps(inverse);
  __m128 parallel;
  std::memcpy(&parallel, parallelBits, sizeof parallel);
  const __m128 segCentre = _mm_setr_ps(q.segment[0], q.segment[1], q.segment[2], 0.0f);
  const __m128 segHalf = _mm_setr_ps(q.segment[3], q.segment[4], q.segment[5], 0.0f);
  const __m128 segAbsHalf = Abs4(segHalf);
  const __m128 segRadius = _mm_setr_ps(q.segment[6], q.segment[7], q.segment[8], 0.0f);
  const __m128 queryMin = _mm_setr_ps(q.box[0], q.box[1], q.box[2], 0.0f);
  const __m128 queryMax = _mm_setr_ps(q.box[3], q.box[4], q.box[5], 0.0f);
  const __m128 infinity = _mm_set1_ps(INFINITY);
  // Entry distance into the grown box, or a negative value when the ray
  // misses it within [0, limit]. An axis the ray runs parallel to only
  // asks that the start lies between the planes.
  auto enter = [&](__m128 boxMin, __m128 boxMax, float limit) {
    const __m128 lo = _mm_sub_ps(boxMin, margin);
    const __m128 hi = _mm_add_ps(boxMax, margin);
    const __m128 outside = _mm_and_ps(parallel, _mm_or_ps(_mm_cmplt_ps(origin, lo), _mm_cmpgt_ps(origin, hi)));
    if ((_mm_movemask_ps(outside) & 7) != 0) return -1.0f;
    const __m128 a = _mm_mul_ps(_mm_sub_ps(lo, origin), inv);
    const __m128 b = _mm_mul_ps(_mm_sub_ps(hi, origin), inv);
    // min(b, a) and max(b, a) pick as std::min(a, b) and std::max(a, b);
    // a lane that is not a number drops out of the running bounds as it
    // does in a scalar loop.
    const __m128 lanesNear = Select(parallel, _mm_setzero_ps(), _mm_min_ps(b, a));
    const __m128 lanesFar = Select(parallel, infinity, _mm_max_ps(b, a));
    // Clamping to zero gives a ray that starts inside the box an entry distance of 0, which keeps
    // -1 free to mean a miss. The constant must stay the second operand, since that is the one
    // returned when a lane is not a number.
    const float near = LaneMax3(_mm_max_ps(lanesNear, _mm_setzero_ps()));
    const float far = LaneMin3(_mm_min_ps(lanesFar, _mm_set1_ps(limit)));
    return near <= far ? near : -1.0f;
  };
  struct Pending {
    __m128 min;
    __m128 size;
    float entry;
    uint32_t node;
  };
  // Farther inner children wait here with their entry distance; the last one pushed is resumed
  // first.
  InlineList<Pending, 64> stack;
  Pending current{_mm_setr_ps(q.rootMin[0], q.rootMin[1], q.rootMin[2], 0.0f),
                  _mm_setr_ps(q.rootExtent[0], q.rootExtent[1], q.rootExtent[2], 0.0f), 0.0f, 0};
  float best = visitor.Limit();
  for (;;) {
    const MeshTreeNode& node = m_nodes[current.node];
    // The nodes lie in breadth-first order, so a child is far from its
    // parent: start fetching both while this one is tested.
    if ((node.flags & MeshTreeNode::kFirstLeaf) == 0) {
      __builtin_prefetch(&m_nodes[node.first]);
    } else {
      // Announced before the boxes are tested, so a triangle may be approached and never visited.
      visitor.Approach(node.first);
    }
    if ((node.flags & MeshTreeNode::kSecondLeaf) == 0) {
      __builtin_prefetch(&m_nodes[node.second]);
    } else {
      visitor.Approach(node.second);
    }
    __m128 boxMin[2], boxMax[2];
    DecodeChildren4(node, current.min, current.size, boxMin[0], boxMax[0], boxMin[1], boxMax[1]);
    float entry[2];
    bool live[2];
    for (int child = 0; child < 2; ++child) {
      // Both children are measured against the same limit, before either of them is visited.
      entry[child] = enter(boxMin[child], boxMax[child], best);
      live[child] = entry[child] >= 0.0f &&
                    (q.boxMode ? BoxTouches4(queryMin, queryMax, boxMin[child], boxMax[child])
                               : SegmentTouches4(segCentre, segHalf, segAbsHalf, segRadius, boxMin[child],
                                                 boxMax[child]));
    }
    // Leaves are tested now, nearer first; the nearer inner child goes on
    // next and the farther one waits on the stack.
    const int nearer = entry[1] < entry[0] ? 1 : 0;
    const int order[2] = {nearer, 1 - nearer};
    bool inner[2];
    for (int child : order) {
      inner[child] = (node.flags & (child == 0 ? MeshTreeNode::kFirstLeaf : MeshTreeNode::kSecondLeaf)) == 0;
      // A live leaf is visited even if its sibling has just lowered best below its entry, so the
      // visitor must cope with triangles beyond its current hit.
      if (live[child] && !inner[child]) best = visitor.Visit(child == 0 ? node.first : node.second);
    }
    bool haveNext = false;
    for (int child : order) {
      // best may have dropped through a leaf visited just above, so the entry is compared again.
      if (!live[child] || !inner[child] || entry[child] > best) continue;
      const Pending next{boxMin[child], _mm_sub_ps(boxMax[child], boxMin[child]), entry[child],
                         child == 0 ? node.first : node.second};
      if (!haveNext) {
        current = next;
        haveNext = true;
      } else {
        stack.Append(next);
      }
    }
    if (haveNext) continue;
    for (;;) {
      if (stack.count == 0) return;
      current = stack.items[--stack.count];
      // The limit may have shrunk since this entry was pushed; one that now starts beyond it is
      // dropped without decoding its node.
      if (current.entry <= best) break;
    }
  }
}

bool MeshTree::IsValid(uint32_t triangleCount) const {
  // One mark per node and per triangle: each node below the root has one
  // parent and each triangle is one leaf at most.
  PhysicsArray<uint8_t> seen;
  // Node marks come first, then triangle marks: with two nodes and three triangles, triangle 2
  // uses mark 4.
  const uint32_t marks = m_nodeCount + triangleCount;
  if (marks != 0) {
    seen.SetCapacity(marks);
    if (seen.capacity < marks) return false;
    std::memset(seen.data, 0, marks);
  }
  bool valid = true;
  for (uint32_t i = 0; valid && i < m_nodeCount; ++i) {
    const MeshTreeNode& node = m_nodes[i];
    const uint32_t children[2] = {node.first, node.second};
    for (int c = 0; valid && c < 2; ++c) {
      const bool leaf = (node.flags & (c == 0 ? MeshTreeNode::kFirstLeaf : MeshTreeNode::kSecondLeaf)) != 0;
      // An inner child must have a higher index than its parent, which rules out cycles and any
      // link back to the root.
      valid = leaf ? children[c] < triangleCount : children[c] > i && children[c] < m_nodeCount;
      // The old mark must be zero, so a second reference to the same node or triangle fails.
      // Triangles that no leaf names are accepted.
      if (valid) valid = seen[leaf ? m_nodeCount + children[c] : children[c]]++ == 0;
    }
  }
  seen.SetCapacity(0);
  return valid;
}

// Loads a tree from its header and node chunks. The old tree stays untouched until both chunks are
// found and the count is accepted. After that it is replaced, and a failure no longer brings it
// back.
void MeshTree::Read(MotionDataReader& reader, uint32_t triangleCount) {
  // The 28 bytes are six floats, extent before minimum, and the node count.
  if (!reader.FindChunk(kChunkHeader, 28, 3, false)) return;
  float extent[3], min[3];
  for (float& v : extent) v = reader.ReadF32();
  for (float& v : min) v = reader.ReadF32();
  const uint32_t count = reader.ReadU32();
  if (!reader.FindCountedChunk(kChunkNodes, count, 11, 0, 3, true)) return;
  // Child links are 16 bits wide, so larger counts are refused.
  if (count >= 0xFFFFu) {
    reader.SetError();
    return;
  }
  Release();
  std::memcpy(m_extent, extent, sizeof extent);
  std::memcpy(m_min, min, sizeof min);
  m_singleTriangle = count == 0 && triangleCount == 1;
  // Without nodes, queries find nothing unless the mesh has exactly one triangle.
  if (count == 0) return;
  m_nodes = static_cast<MeshTreeNode*>(PhysicsAlloc(sizeof(MeshTreeNode) * (count + 1), 16));
  if (m_nodes == nullptr) {
    reader.SetError();
    return;
  }
  std::memset(static_cast<void*>(m_nodes), 0, sizeof(MeshTreeNode) * (count + 1));
  m_nodeCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    MeshTreeNode& node = m_nodes[i];
    // A stored node takes 11 bytes: three low planes, three high planes, two 16-bit children and
    // the flags. It is read field by field, so the pad member is not in the data and keeps the
    // zero from the memset.
    for (uint8_t& v : node.lo) v = reader.ReadU8();
    for (uint8_t& v : node.hi) v = reader.ReadU8();
    node.first = reader.ReadU16();
    node.second = reader.ReadU16();
    node.flags = reader.ReadU8();
  }
  // Children must point forward and leaves at existing triangles, or a
  // query could loop or read past the mesh; a node or triangle reached
  // twice would be walked twice (a chain of shared nodes, exponentially
  // often).
  if (!IsValid(triangleCount)) {
    Release();
    reader.SetError();
  }
}

}  // namespace motion
