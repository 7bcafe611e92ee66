// The world ray cast's broadphase: a box per object, so a cast asks only the
// objects whose box the segment crosses.
#include <algorithm>
#include <cmath>
#include <vector>

#include "world/gao.h"
#include "world/modifier.h"
#include "world/worldmanager.h"

namespace {

// The union of the boxes of the object's modifiers; false when one of them
// cannot bound its casts (or none can).
bool ObjectRayBounds(Gao* object, mth::Vector3* lo, mth::Vector3* hi) {
  bool any = false;
  for (uint32_t i = 0; i < object->GetModifierCount(); ++i) {
    Modifier* m = object->GetModifierAt(i);
    if (m == nullptr) continue;
    mth::Vector3 a, b;
    if (!m->GetRayCastBounds(&a, &b)) return false;
    for (int axis = 0; axis < 3; ++axis) {
      (*lo)[axis] = any ? std::min((*lo)[axis], a[axis]) : a[axis];
      (*hi)[axis] = any ? std::max((*hi)[axis], b[axis]) : b[axis];
    }
    any = true;
  }
  return any;
}

// The slab test of the segment against a box. Node boxes are the exact
// min/max of their children's, and each step here is monotonic in the
// box's bounds, so a node box is crossed whenever a box inside it is.
[[gnu::always_inline]] inline bool SegmentCrossesBox(const WorldManager::RaySegment& s, const mth::Vector3& lo, const mth::Vector3& hi) {
  float enter = 0.0f, leave = 1.0f;
  for (int axis = 0; axis < 3; ++axis) {
    const float o = s.from[axis];
    if (s.flat[axis]) {
      if (o < lo[axis] || o > hi[axis]) return false;
      continue;
    }
    float t0 = (lo[axis] - o) * s.inverse[axis], t1 = (hi[axis] - o) * s.inverse[axis];
    if (t0 > t1) std::swap(t0, t1);
    enter = std::max(enter, t0);
    leave = std::min(leave, t1);
    if (enter > leave) return false;
  }
  return true;
}

constexpr uint32_t kRayLeafSize = 4;
// Median splits halve every range, so the depth stays below this for any
// 32-bit count.
constexpr uint32_t kRayTreeStack = 64;

}  // namespace

bool WorldManager::BuildRayTree() {
  m_RayTree.Clear();
  m_RayTreeItems.Clear();
  m_RayUnbounded.Clear();
  const uint32_t count = m_RayBroadphase.GetCount();
  for (uint32_t i = 0; i < count; ++i)
    if (!(m_RayBroadphase[i].mb_Bounded ? m_RayTreeItems.PushBack(i) : m_RayUnbounded.PushBack(i))) return false;
  const uint32_t items = m_RayTreeItems.GetCount();
  if (items == 0) return true;
  if (!m_RayTree.Reserve(2 * items)) return false;
  // Nodes are built breadth-first from a list of ranges to split.
  struct Range {
    uint32_t node, first, count;
  };
  std::vector<Range> open;
  open.reserve(items);
  m_RayTree.PushBack(RayTreeNode{{}, {}, 0, items});
  open.push_back({0, 0, items});
  while (!open.empty()) {
    const Range r = open.back();
    open.pop_back();
    uint32_t* first = m_RayTreeItems.GetData() + r.first;
    mth::Vector3 lo = m_RayBroadphase[first[0]].m_Min, hi = m_RayBroadphase[first[0]].m_Max;
    mth::Vector3 clo = (lo + hi) * 0.5f, chi = clo;
    for (uint32_t k = 1; k < r.count; ++k) {
      const RayBroadphaseEntry& e = m_RayBroadphase[first[k]];
      const mth::Vector3 c = (e.m_Min + e.m_Max) * 0.5f;
      for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = std::min(lo[axis], e.m_Min[axis]);
        hi[axis] = std::max(hi[axis], e.m_Max[axis]);
        clo[axis] = std::min(clo[axis], c[axis]);
        chi[axis] = std::max(chi[axis], c[axis]);
      }
    }
    RayTreeNode& node = m_RayTree[r.node];
    node.m_Min = lo;
    node.m_Max = hi;
    if (r.count <= kRayLeafSize) {
      node.mu32_First = r.first;
      node.mu32_Count = r.count;
      continue;
    }
    // Split at the median centre along the widest spread of centres.
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (chi[a] - clo[a] > chi[axis] - clo[axis]) axis = a;
    const uint32_t half = r.count / 2;
    std::nth_element(first, first + half, first + r.count, [&](uint32_t a, uint32_t b) {
      const RayBroadphaseEntry &ea = m_RayBroadphase[a], &eb = m_RayBroadphase[b];
      const float ca = ea.m_Min[axis] + ea.m_Max[axis], cb = eb.m_Min[axis] + eb.m_Max[axis];
      return ca < cb || (ca == cb && a < b);
    });
    const uint32_t left = m_RayTree.GetCount();
    node.mu32_First = left;
    node.mu32_Count = 0;
    m_RayTree.PushBack(RayTreeNode{{}, {}, 0, 0});
    m_RayTree.PushBack(RayTreeNode{{}, {}, 0, 0});
    open.push_back({left, r.first, half});
    open.push_back({left + 1, r.first + half, r.count - half});
  }
  return true;
}

bool WorldManager::CollectRayCandidates(const RaySegment& s, DynamicArray<uint32_t>* out) const {
  out->Clear();
  for (uint32_t i : m_RayUnbounded)
    if (!out->PushBack(i)) return false;
  if (!m_RayTree.IsEmpty()) {
    uint32_t stack[kRayTreeStack];
    uint32_t depth = 0;
    stack[depth++] = 0;
    while (depth != 0) {
      const RayTreeNode& node = m_RayTree[stack[--depth]];
      if (!SegmentCrossesBox(s, node.m_Min, node.m_Max)) continue;
      if (node.mu32_Count == 0) {
        stack[depth++] = node.mu32_First;
        stack[depth++] = node.mu32_First + 1;
        continue;
      }
      for (uint32_t k = 0; k < node.mu32_Count; ++k) {
        const uint32_t i = m_RayTreeItems[node.mu32_First + k];
        const RayBroadphaseEntry& e = m_RayBroadphase[i];
        if (SegmentCrossesBox(s, e.m_Min, e.m_Max) && !out->PushBack(i)) return false;
      }
    }
  }
  // List order: a stop-at-first-hit cast answers with the first object's hit.
  std::sort(out->begin(), out->end());
  return true;
}

bool WorldManager::RefreshRayBroadphase() {
  const uint32_t stamp = Gao::GetRayStamp();
  if (mb_RayBroadphaseBuilt && stamp == mu32_RayBroadphaseStamp && m_RayBroadphase.GetCount() == m_ObjectList.GetCount())
    return true;
  mb_RayBroadphaseBuilt = false;
  m_RayBroadphase.Clear();
  if (!m_RayBroadphase.Reserve(m_ObjectList.GetCount())) return false;
  for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i) {
    RayBroadphaseEntry e{m_ObjectList[i], {}, {}, false};
    if (e.mp_Object != nullptr) e.mb_Bounded = ObjectRayBounds(e.mp_Object, &e.m_Min, &e.m_Max);
    // A margin for the rounding of the modifiers' own tests.
    for (int axis = 0; axis < 3 && e.mb_Bounded; ++axis) {
      const float slack = (e.m_Max[axis] - e.m_Min[axis]) * 1e-4f + 1e-3f;
      e.m_Min[axis] -= slack;
      e.m_Max[axis] += slack;
    }
    m_RayBroadphase.PushBack(e);
  }
  if (!BuildRayTree()) {
    m_RayBroadphase.Clear();
    m_RayTree.Clear();
    return false;
  }
  // Reading transforms refreshes stale objects, which changes the stamp
  // without moving anything: the next cast builds again and then keeps it.
  mu32_RayBroadphaseStamp = stamp;
  mb_RayBroadphaseBuilt = Gao::GetRayStamp() == stamp;
  return true;
}

WorldManager::RaySegment::RaySegment(const mth::Vector3& origin, const mth::Vector3& delta) : from(origin) {
  for (int axis = 0; axis < 3; ++axis) {
    flat[axis] = std::fabs(delta[axis]) < 1e-20f;
    inverse[axis] = flat[axis] ? 0.0f : 1.0f / delta[axis];
  }
}

uint32_t WorldManager::NextRayCandidate(uint32_t i, const RaySegment& s) const {
  const uint32_t count = m_RayBroadphase.GetCount();
  for (; i < count; ++i) {
    const RayBroadphaseEntry& e = m_RayBroadphase[i];
    if (!e.mb_Bounded || SegmentCrossesBox(s, e.m_Min, e.m_Max)) return i;
  }
  return count;
}
