/*
 * Stores triangle boxes in a loose quadtree and collects candidates near a box or point. Insert
 * walks down from the root to the deepest node whose enlarged cell still holds the box; Erase
 * retraces that path with the same box. Queries skip subtrees whose enlarged cells they cannot
 * reach. Nodes come from m_Pool, and m_Root may be null after pruning or release, which the walks
 * accept as an empty tree.
 */
#include "sextan/navmesh/trianglepartitioner.h"

#include <cmath>

#include "sextan/core/navmath.h"

namespace Sextan {

namespace {

// Bit 1 is the x side and bit 0 the y side; around centre (0, 0), the point (5, -3) gives 2. A
// point on a centre line goes to the low side, and InsertTriangle must place child centres by the
// same comparison.
int TriangleQuadrant(float x, float y, const TriangleNode& n) { return 2 * (x > n.m_Cx ? 1 : 0) + (y > n.m_Cy ? 1 : 0); }

}  // namespace

TrianglePartitioner::TrianglePartitioner(float cx, float cy, float size, int32_t depthLimit)
    : m_RootCx(cx), m_RootCy(cy), m_SizeX(size), m_SizeY(size), m_DepthLimit(depthLimit) {
  m_Root = m_Pool.AcquireNode();
  if (m_Root) {
    m_Root->m_Cx = cx;
    m_Root->m_Cy = cy;
  }
}

void TrianglePartitioner::Insert(float x, float y, float hx, float hy, uint16_t triangle) {
  // Pruning can have released the root, so it is made again at the kept centre. If that fails,
  // InsertTriangle gets null and stores nothing.
  if (!m_Root && (m_Root = m_Pool.AcquireNode()) != nullptr) {
    m_Root->m_Cx = m_RootCx;
    m_Root->m_Cy = m_RootCy;
  }
  InsertTriangle(x, y, hx, hy, triangle, m_Root);
}

bool TrianglePartitioner::Erase(float x, float y, float hx, float hy, uint16_t triangle) {
  return EraseTriangle(x, y, hx, hy, triangle, m_Root);
}

TrianglePartitioner::~TrianglePartitioner() = default;

// Takes the parent's depth: for size 1024 and depth 0 the children are 512 wide. LooseHalfSize
// takes the node's own depth instead.
float TrianglePartitioner::ChildSide(int32_t depth) const { return m_SizeX / std::ldexp(1.0f, depth + 1); }

float TrianglePartitioner::LooseHalfSize(int32_t depth) const {
  return m_Looseness * m_SizeX / std::ldexp(1.0f, depth + 1);
}

void TrianglePartitioner::InsertTriangle(float x, float y, float hx, float hy, uint16_t triangle,
                                         TriangleNode* node) {
  if (!node) return;
  while (node->m_Depth + 1 < m_DepthLimit) {
    const float s = ChildSide(node->m_Depth);
    const float l = m_Looseness * s / 2.0f;
    const float ccx = x > node->m_Cx ? node->m_Cx + s / 2.0f : node->m_Cx - s / 2.0f;
    const float ccy = y > node->m_Cy ? node->m_Cy + s / 2.0f : node->m_Cy - s / 2.0f;
    // With size 1024, looseness 2 and the root at 0, a box at x = 100 looks at the child centred
    // on 256, which reaches from -256 to 768. A half width of 300 fits; 400 starts at -300, so the
    // box stays in the parent.
    if (x - hx < ccx - l || ccx + l < x + hx || y - hy < ccy - l || ccy + l < y + hy) break;
    TriangleNode*& child = node->m_Children[TriangleQuadrant(x, y, *node)];
    if (!child) {
      child = m_Pool.AcquireNode();
      if (!child) break;  // no memory: the triangle stays in the parent
      child->m_Cx = ccx;
      child->m_Cy = ccy;
      child->m_Depth = node->m_Depth + 1;
      child->m_Parent = node;
    }
    node = child;
  }
  const uint32_t freeCount = node->m_FreeEntries.GetCount();
  if (freeCount != 0) {
    // Takes over the slot freed last, so the array grows only when no removed entry is left.
    TriangleEntry& entry = node->m_Entries[node->m_FreeEntries[freeCount - 1]];
    node->m_FreeEntries.SetCount(freeCount - 1);
    entry = TriangleEntry{triangle, 0, x, y, hx, hy};
    return;
  }
  node->m_Entries.Append(TriangleEntry{triangle, 0, x, y, hx, hy});
}

bool TrianglePartitioner::EraseTriangle(float x, float y, float hx, float hy, uint16_t triangle,
                                        TriangleNode* node) {
  if (!node) return false;
  if (TriangleNode* child = node->m_Children[TriangleQuadrant(x, y, *node)]) {
    const float l = LooseHalfSize(child->m_Depth);
    const bool inside = !(x - hx < child->m_Cx - l || child->m_Cx + l < x + hx || y - hy < child->m_Cy - l ||
                          child->m_Cy + l < y + hy);
    // A miss below is not final: the triangle may have stayed in this node when no child could be
    // allocated, so its own entries are searched next.
    if (inside && EraseTriangle(x, y, hx, hy, triangle, child)) return true;
  }
  for (uint32_t i = 0; i < node->m_Entries.GetCount(); ++i) {
    TriangleEntry& entry = node->m_Entries[i];
    if (entry.m_Triangle != triangle || entry.m_Removed) continue;
    // Marked, not taken out, because m_FreeEntries holds indices that would shift.
    entry.m_Removed = 1;
    node->m_FreeEntries.Append(static_cast<uint16_t>(i));
    return true;
  }
  return false;
}

template <class Keep>
void TrianglePartitioner::Collect(float qx, float qy, float hx, float hy, const TriangleNode* node, float margin,
                                  const Keep& keep, NavArray<uint16_t>& out) const {
  if (node && Abs(qx - node->m_Cx) <= hx + margin && Abs(qy - node->m_Cy) <= hy + margin) {
    for (const TriangleEntry& entry : node->m_Entries) {
      // Entry boxes are not tested here; without a stricter keep, the results are candidates from
      // the nodes reached.
      if (!entry.m_Removed && keep(entry)) out.Append(entry.m_Triangle);
    }
    for (const TriangleNode* child : node->m_Children) {
      // Halving follows LooseHalfSize, which halves with each level.
      if (child) Collect(qx, qy, hx, hy, child, margin / 2.0f, keep, out);
    }
  }
}

bool TrianglePartitioner::QueryBox(float qx, float qy, float hx, float hy, const TriangleNode* node, float margin,
                                   NavArray<uint16_t>& out) const {
  Collect(qx, qy, hx, hy, node, margin, [](const TriangleEntry&) { return true; }, out);
  // out is not cleared, so entries from before the call also make this true.
  return out.GetCount() != 0;
}

bool TrianglePartitioner::Query(float qx, float qy, float hx, float hy, NavArray<uint16_t>& out) const {
  return QueryBox(qx, qy, hx, hy, m_Root, LooseHalfSize(0), out);
}

bool TrianglePartitioner::QueryHolding(float px, float py, float hx, float hy, float slack,
                                       NavArray<uint16_t>& out) const {
  // hx and hy only choose the nodes. They should be at least slack, or a node whose entry matches
  // by slack alone can be skipped.
  auto holds = [px, py, slack](const TriangleEntry& e) {
    return Abs(px - e.m_X) <= e.m_Hx + slack && Abs(py - e.m_Y) <= e.m_Hy + slack;
  };
  Collect(px, py, hx, hy, m_Root, LooseHalfSize(0), holds, out);
  return out.GetCount() != 0;
}

TriangleNode* TrianglePartitioner::FindDeepestNode(float x, float y, float hx, float hy, TriangleNode* node) const {
  while (node && node->m_Depth + 1 < m_DepthLimit) {
    TriangleNode* child = node->m_Children[TriangleQuadrant(x, y, *node)];
    if (!child) return node;
    const float l = m_Looseness * m_SizeX / std::ldexp(1.0f, node->m_Depth + 1) / 2.0f;
    // Strict, unlike InsertTriangle: a box that just touches the loose border stops at the parent
    // here.
    const bool inside =
        child->m_Cx - l < x - hx && x + hx < child->m_Cx + l && child->m_Cy - l < y - hy && y + hy < child->m_Cy + l;
    if (!inside) return node;
    node = child;
  }
  return node;
}

bool TrianglePartitioner::PruneNode(TriangleNode* node) {
  for (TriangleNode*& child : node->m_Children) {
    if (child && PruneNode(child)) child = nullptr;
  }
  // Children go first, so a chain of empty nodes collapses in one call. Equal counts mean that all
  // entries here are removed ones.
  if (node->HasChild() || node->m_Entries.GetCount() != node->m_FreeEntries.GetCount()) return false;
  m_Pool.ReleaseSlot(node);
  if (node == m_Root) m_Root = nullptr;
  return true;
}

// Frees the subtree bottom up, whether or not it holds triangles. The parent's link to the node is
// not reset here; that is left to the caller.
void TrianglePartitioner::ReleaseNode(TriangleNode* node) {
  for (TriangleNode*& child : node->m_Children) {
    if (child) ReleaseNode(child);
  }
  if (m_Pool.ReleaseSlot(node) && node == m_Root) m_Root = nullptr;
}

}  // namespace Sextan
