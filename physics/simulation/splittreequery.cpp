// Box and swept-box queries on the split tree. Both start from the node
// where the last query's descent stopped, climb to the first node whose
// region holds the query, run the lists of every ancestor above it, descend
// as far as one child holds the query, and walk the subtree below without a
// stack. Queries read the tree without a lock.
#include <cmath>

#include "simulation/splittree.h"

namespace motion {

namespace {

constexpr float kPointExtent = 1e-7f;
constexpr float kAxisAlignedDirection = 1e-4f;
constexpr float kSegmentSlack = 0.0001f;

// A query descends into a region only when it lies strictly inside
// (`BoxFitsRegion`): one that reaches a region's face may touch proxies
// stored on the other side of it.

struct BoxQuery {
  const float* box;
  const float* containment;
  bool Touches(const float b[6]) const { return BoxesOverlap(box, b); }
};

struct SweptQuery {
  float m[3];
  float e[3];
  float h[3];
  bool point;
  const float* containment;
  bool Touches(const float b[6]) const {
    float lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      lo[k] = point ? b[k] : b[k] - h[k];
      hi[k] = point ? b[k + 3] : b[k + 3] + h[k];
    }
    return DynamicTreeBroadPhase::SegmentTouchesBox(m, e, lo, hi);
  }
};

}  // namespace

bool DynamicTreeBroadPhase::SegmentTouchesBox(const float m[3], const float e[3], const float lo[3],
                                              const float hi[3]) {
  float c[3], r[3], d[3], ae[3], t[3];
  for (int k = 0; k < 3; ++k) {
    ae[k] = std::fabs(e[k]);
    const float clippedHi = std::fmin(m[k] + ae[k] + kSegmentSlack, hi[k]);
    const float clippedLo = std::fmax(m[k] - ae[k] - kSegmentSlack, lo[k]);
    c[k] = (clippedLo + clippedHi) * 0.5f;
    r[k] = clippedHi - c[k];
    d[k] = m[k] - c[k];
    t[k] = r[k] * kSegmentSlack + ae[k];
    if (std::fabs(d[k]) > r[k] + ae[k]) return false;
  }
  const float cross[3] = {d[1] * e[2] - d[2] * e[1], d[2] * e[0] - d[0] * e[2], d[0] * e[1] - d[1] * e[0]};
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const int k = (i + 2) % 3;
    if (std::fabs(cross[i]) > t[j] * r[k] + t[k] * r[j]) return false;
  }
  return true;
}

int32_t DynamicTreeBroadPhase::ValidQueryStart() const {
  const int32_t start = m_queryStart.load(std::memory_order_relaxed);
  if (start <= 0 || static_cast<uint32_t>(start) >= m_nodes.count ||
      m_nodes.data[start].movableFree == kFreedNodeMark) {
    return kRoot;
  }
  return start;
}

template <typename Query>
void DynamicTreeBroadPhase::RunQuery(Query& query, PhysicsArray4<CollidableProxy*>& result) {
  const BroadPhaseQueryFilter& filter = *query.filter;
  // A node's list: filter first, in groups of up to eight, then the boxes.
  auto runList = [&](int32_t head) {
    CollidableProxy* group[8];
    for (int32_t l = head; l != 0;) {
      uint32_t n = 0;
      for (; l != 0 && n < 8; l = m_links.data[l].next) {
        CollidableProxy* proxy = m_links.data[l].proxy;
        if (filter.Accepts(*proxy)) group[n++] = proxy;
      }
      for (uint32_t i = 0; i < n; ++i) {
        if (query.Touches(group[i]->box)) result.Append(group[i]);
      }
    }
  };
  auto runLists = [&](int32_t nodeIndex) {
    const BroadPhaseNode& node = m_nodes.data[nodeIndex];
    runList(node.movableHead);
    if (node.boundsIndex == 0 || query.Touches(m_bounds[node.boundsIndex].box)) runList(node.nonMovableHead);
  };

  int32_t top = ValidQueryStart();
  while (top != kRoot && !BoxFitsRegion(query.containment, m_nodes.data[top].region)) top = m_nodes.data[top].parent;
  for (int32_t a = m_nodes.data[top].parent; a != 0; a = m_nodes.data[a].parent) runLists(a);

  int32_t start = top;
  for (;;) {
    const BroadPhaseNode& node = m_nodes.data[start];
    if (!node.HasChildren()) break;
    int32_t next = 0;
    if (BoxFitsRegion(query.containment, m_nodes.data[node.child0].region)) {
      next = node.child0;
    } else if (BoxFitsRegion(query.containment, m_nodes.data[node.child1].region)) {
      next = node.child1;
    }
    if (next == 0) break;
    runLists(start);
    start = next;
  }
  m_queryStart.store(start, std::memory_order_relaxed);

  // Depth first below the start node through the parent links.
  int32_t n = start;
  for (;;) {
    const BroadPhaseNode& node = m_nodes.data[n];
    if (query.Touches(node.region)) {
      runLists(n);
      if (node.HasChildren()) {
        n = node.child0;
        continue;
      }
    }
    while (n != start) {
      const int32_t parent = m_nodes.data[n].parent;
      if (m_nodes.data[parent].child0 == n) {
        n = m_nodes.data[parent].child1;
        break;
      }
      n = parent;
    }
    if (n == start) break;
  }
}

namespace {

struct FilteredBoxQuery : BoxQuery {
  const BroadPhaseQueryFilter* filter;
};
struct FilteredSweptQuery : SweptQuery {
  const BroadPhaseQueryFilter* filter;
};

}  // namespace

void DynamicTreeBroadPhase::QueryBox(const float box[6], const BroadPhaseQueryFilter& filter,
                                     PhysicsArray4<CollidableProxy*>& result) {
  FilteredBoxQuery query;
  query.box = box;
  query.containment = box;
  query.filter = &filter;
  RunQuery(query, result);
}

void DynamicTreeBroadPhase::CastBox(const float start[3], const float direction[3], float length,
                                    const BroadPhaseQueryFilter& filter, PhysicsArray4<CollidableProxy*>& result,
                                    const float box[6]) {
  FilteredSweptQuery query;
  query.filter = &filter;
  query.point = true;
  float end[3];
  float swept[6];
  uint32_t alignedAxes = 0;
  for (int k = 0; k < 3; ++k) {
    query.h[k] = (box[k + 3] - box[k]) * 0.5f;
    if (std::fabs(query.h[k]) > kPointExtent) query.point = false;
  }
  for (int k = 0; k < 3; ++k) {
    end[k] = start[k] + direction[k] * length;
    query.e[k] = (end[k] - start[k]) * 0.5f;
    query.m[k] = start[k] + query.e[k];
    swept[k] = std::fmin(start[k], end[k]) - query.h[k];
    swept[k + 3] = std::fmax(start[k], end[k]) + query.h[k];
    if (std::fabs(direction[k]) <= kAxisAlignedDirection) ++alignedAxes;
  }
  if (alignedAxes >= 2) {
    QueryBox(swept, filter, result);
    return;
  }
  query.containment = swept;
  RunQuery(query, result);
}

}  // namespace motion
