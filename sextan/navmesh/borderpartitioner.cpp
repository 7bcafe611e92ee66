/*
 * Keeps border indices in a loose quadtree over x and y, to find the borders near a point or
 * inside a volume. An edge is placed by its midpoint and half length, and removal computes that
 * placement again to follow the same path, so an edge must be removed before its record or
 * vertices change. Queries first collect candidates from nodes whose enlarged squares meet the
 * search box, then test each segment exactly. If the root could not be allocated, insertions,
 * removals and queries return false.
 */
#include "sextan/navmesh/borderpartitioner.h"

#include <cmath>

#include "sextan/core/geometry.h"

namespace Sextan {

namespace {

// Bit 0 is the x half and bit 1 the y half, so (5, -1) around centre (0, 0) gives 1. A point on
// the centre line goes to the upper half, which must match how InsertAt places child centres.
int Quadrant(const NavVector& p, const BorderNode& n) {
  return (p.x >= n.m_Centre.x ? 1 : 0) + 2 * (p.y >= n.m_Centre.y ? 1 : 0);
}

// An edge moves into a node when its radius is below the node's half size h. With its midpoint
// inside the square it therefore reaches less than 2h from the centre: for h = 4, a midpoint 4
// away and radius 3 reach 7.
float BorderLooseHalf(const BorderNode& n) { return 2.0f * n.m_Half + 1e-6f; }

}  // namespace

NavMeshBorderPartioner::NavMeshBorderPartioner(const VertexPool& vertices, const NavArray<NavMeshBorder>& borders,
                                               const OrientedBox& bounds)
    : m_Vertices(vertices), m_Borders(borders) {
  m_Root = m_Pool.AcquireNode();
  if (m_Root) {
    m_Root->m_Depth = 1;
    m_Root->m_Centre = bounds.centre;
    // The root is a square, so the larger of the x and y half sizes is taken.
    m_Root->m_Half = bounds.half.x > bounds.half.y ? bounds.half.x : bounds.half.y;
  }
}

NavMeshBorderPartioner::~NavMeshBorderPartioner() = default;

bool NavMeshBorderPartioner::EdgePoints(uint16_t border, NavVector& a, NavVector& b) const {
  if (border >= m_Borders.GetCount()) return false;
  const NavMeshBorder& record = m_Borders[border];
  const uint32_t count = m_Vertices.GetVertexCount();
  // Free slots of older records may hold no vertices.
  if (record.m_VertexA < 0 || record.m_VertexB < 0 || static_cast<uint32_t>(record.m_VertexA) >= count ||
      static_cast<uint32_t>(record.m_VertexB) >= count) {
    return false;
  }
  a = m_Vertices.GetVertex(static_cast<uint32_t>(record.m_VertexA)).m_Position;
  b = m_Vertices.GetVertex(static_cast<uint32_t>(record.m_VertexB)).m_Position;
  return true;
}

bool NavMeshBorderPartioner::EdgePlacement(uint16_t border, NavVector& midpoint, float& radius) const {
  NavVector a, b;
  if (!EdgePoints(border, a, b)) return false;
  // Height is left out of the radius: an edge from (0, 0) to (6, 8) has its midpoint at (3, 4) and
  // radius 5.
  const NavVector half = (b - a) / 2.0f;
  midpoint = a + half;
  radius = std::sqrt(half.x * half.x + half.y * half.y);
  return true;
}

bool NavMeshBorderPartioner::InsertEdge(uint16_t border) {
  NavVector midpoint;
  float radius = 0.0f;
  return EdgePlacement(border, midpoint, radius) && InsertAt(midpoint, radius, border);
}

bool NavMeshBorderPartioner::InsertAt(const NavVector& m, float r, uint16_t border) {
  BorderNode* node = m_Root;
  if (!node) return false;
  const float l = BorderLooseHalf(*node);
  // An edge is refused when it lies wholly outside the root's enlarged square; touching it is
  // enough to be accepted.
  if (m.x + r < node->m_Centre.x - l || node->m_Centre.x + l < m.x - r || m.y + r < node->m_Centre.y - l ||
      node->m_Centre.y + l < m.y - r) {
    return false;
  }
  // Goes down while the edge fits the next size. From a root of half 16, radius 3 passes 8 and 4
  // but not 2, and so stays at half 4 if DepthLimit allows that depth.
  while (node->m_Depth < DepthLimit && r < node->m_Half / 2.0f) {
    BorderNode*& child = node->m_Children[Quadrant(m, *node)];
    if (!child) {
      child = m_Pool.AcquireNode();
      if (!child) break;  // no memory: the edge stays in the parent
      const float h = node->m_Half / 2.0f;
      child->m_Depth = node->m_Depth + 1;
      child->m_Half = h;
      child->m_Centre = node->m_Centre;
      child->m_Centre.x += m.x < node->m_Centre.x ? -h : h;
      child->m_Centre.y += m.y < node->m_Centre.y ? -h : h;
    }
    node = child;
  }
  const uint32_t before = node->m_Edges.GetCount();
  node->m_Edges.Append(border);
  // The count shows whether the append succeeded, so a failed one is reported as false.
  return node->m_Edges.GetCount() != before;
}

bool NavMeshBorderPartioner::RemoveEdge(uint16_t border) {
  NavVector midpoint;
  float radius = 0.0f;
  return m_Root && EdgePlacement(border, midpoint, radius) && RemoveEdge(m_Root, border, midpoint, radius);
}

bool NavMeshBorderPartioner::RemoveEdge(BorderNode* node, uint16_t border, const NavVector& m, float r) {
  if (r < node->m_Half / 2.0f) {
    BorderNode*& child = node->m_Children[Quadrant(m, *node)];
    // The child is tried first, but the search falls back to this node's own list, since an edge
    // stays in the parent when a child could not be allocated.
    if (child && RemoveEdge(child, border, m, r)) {
      // Emptied leaves are released on the way back up, so a whole branch can vanish with its last
      // edge. The root has no parent here and stays.
      if (child->m_Edges.GetCount() == 0 && !child->HasChild()) {
        m_Pool.ReleaseSlot(child);
        child = nullptr;
      }
      return true;
    }
  }
  NavArray<uint16_t>& edges = node->m_Edges;
  for (uint32_t i = 0; i < edges.GetCount(); ++i) {
    if (edges[i] != border) continue;
    // The last entry fills the gap, so the order of a node's edges is not kept.
    edges[i] = edges[edges.GetCount() - 1];
    edges.SetCount(edges.GetCount() - 1);
    return true;
  }
  return false;
}

bool NavMeshBorderPartioner::BoxCandidates(const NavVector& q, const NavVector& e, const BorderNode* node,
                                           NavArray<uint16_t>& out) const {
  const float l = BorderLooseHalf(*node);
  // Rejecting a node drops its whole subtree, because a child's enlarged square lies within its
  // parent's: for half 8, a child reaches 4 + 8 = 12 of the parent's 16.
  if (!(node->m_Centre.x - l <= q.x + e.x && q.x - e.x <= node->m_Centre.x + l && node->m_Centre.y - l <= q.y + e.y &&
        q.y - e.y <= node->m_Centre.y + l)) {
    return false;
  }
  bool appended = node->m_Edges.GetCount() != 0;
  out.AppendAll(node->m_Edges);
  for (const BorderNode* child : node->m_Children) {
    if (child && BoxCandidates(q, e, child, out)) appended = true;
  }
  return appended;
}

bool NavMeshBorderPartioner::QueryPoint(const NavVector& p, float r, NavArray<uint16_t>& out) const {
  if (!m_Root) return false;
  NavArray<uint16_t> candidates(MemStackContainer);
  BoxCandidates(p, MakeVector(r, r, 0.0f), m_Root, candidates);
  const uint32_t before = out.GetCount();
  for (uint16_t border : candidates) {
    NavVector a, b;
    if (!EdgePoints(border, a, b)) continue;
    // A border at exactly distance r is not reported. Results are appended, so entries already in
    // the output stay.
    if (SqDistPointSegmentOnly(p, a, b) < r * r) out.Append(border);
  }
  return out.GetCount() != before;
}

bool NavMeshBorderPartioner::QueryInVolume(const QueryVolume& volume, NavArray<uint16_t>& out) const {
  if (!m_Root) return false;
  // The axis box narrows the search for both kinds, so it must enclose the oriented box or borders
  // inside that one are missed.
  const AxisBox& box = volume.m_AxisBox;
  const NavVector centre = (box.minimum + box.maximum) * 0.5f;
  const NavVector half = (box.maximum - box.minimum) * 0.5f;
  NavArray<uint16_t> candidates(MemStackContainer);
  BoxCandidates(centre, half, m_Root, candidates);
  const uint32_t before = out.GetCount();
  for (uint16_t border : candidates) {
    NavVector a, b;
    if (!EdgePoints(border, a, b)) continue;
    const bool meets = volume.m_Kind != 0 ? SegmentOverlapsOrientedBox(a, b, volume.m_OrientedBox)
                                          : SegmentOverlapsAxisBox(a, b, box.minimum, box.maximum);
    if (meets) out.Append(border);
  }
  return out.GetCount() != before;
}

void NavMeshBorderPartioner::ReleaseNode(BorderNode* node) {
  // Children go first, while the node still holds their pointers. The caller must clear its own
  // pointer to the node.
  for (BorderNode*& child : node->m_Children) {
    if (child) ReleaseNode(child);
    child = nullptr;
  }
  m_Pool.ReleaseSlot(node);
}

void NavMeshBorderPartioner::ClearEdges() {
  if (!m_Root) return;
  for (BorderNode*& child : m_Root->m_Children) {
    if (child) ReleaseNode(child);
    child = nullptr;
  }
  // The root node itself is kept, so edges can be inserted again right away.
  m_Root->m_Edges.Release();
}

}  // namespace Sextan
