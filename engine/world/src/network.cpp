// The network modifier's graph, its grid and its framework operations.
#include "world/network.h"

#include <cmath>
#include <new>

#include "kernel/big/preloader.h"
#include "world/gao.h"
#include "world/group.h"
#include "world/worldfilters.h"

// Both masks are static, so they apply to the links of every network, and Reinit on one network
// resets them for all. All ones here means that no bit is required.
uint32_t Modifier_NET::s_RequiredMask = 0xFFFFFFFF;
uint32_t Modifier_NET::s_ExcludedMask = 0;
float Modifier_NET::s_MinCellEdge = Modifier_NET::kMinimumCellEdge;

namespace {

bool Overlaps(const BoundingBox& b, const mth::Vector3& lo, const mth::Vector3& hi) {
  for (int i = 0; i < 3; ++i)
    if (b.m_Max[i] < lo[i] || b.m_Min[i] > hi[i]) return false;
  return true;
}

bool NetworkContains(const BoundingBox& b, const mth::Vector3& p) {
  for (int i = 0; i < 3; ++i)
    if (p[i] < b.m_Min[i] || p[i] > b.m_Max[i]) return false;
  return true;
}

BoundingBox WorldBoxOf(Gao* object) {
  BoundingBox box;
  box.SetEmpty();
  if (object) object->GetWorldBoundingBox(&box, 0);
  return box;
}

}  // namespace

Modifier* Modifier_NET::Create(void* owner, Modifier* existing) {
  Modifier* instance = existing ? existing : new (std::nothrow) Modifier_NET;
  if (instance) instance->mp_Owner = owner;
  return instance;
}

// Finds the object's node or appends a new one. Indices stay fixed until Clear, because links
// store them as targets. Appending may move the node array, so callers should hold indices rather
// than references.
uint32_t Modifier_NET::NodeOf(Gao* object) {
  auto it = m_NodeIndex.find(object);
  if (it != m_NodeIndex.end()) return it->second;
  const uint32_t index = static_cast<uint32_t>(m_Nodes.size());
  NetworkNode node;
  node.mp_Object = object;
  m_Nodes.push_back(std::move(node));
  m_NodeIndex.emplace(object, index);
  mu8_Dirty = 1;
  return index;
}

int32_t Modifier_NET::NodeIndex(Gao* object) const {
  auto it = m_NodeIndex.find(object);
  return it == m_NodeIndex.end() ? -1 : static_cast<int32_t>(it->second);
}

NetworkLink* Modifier_NET::AppendLink(uint32_t node) {
  if (node >= m_Nodes.size()) return nullptr;
  mu8_Dirty = 1;
  return &m_Nodes[node].m_Links.emplace_back();
}

NetworkLink* Modifier_NET::FindLinkByIndex(uint32_t a, uint32_t b) {
  if (a >= m_Nodes.size() || b >= m_Nodes.size()) return nullptr;
  // Targets are compared by object rather than by index, so a link to another node holding the
  // same object also counts. Such twins can arise when ReplaceObject puts in an object that
  // already has a node.
  for (NetworkLink& link : m_Nodes[a].m_Links)
    if (link.mu32_Target < m_Nodes.size() && m_Nodes[link.mu32_Target].mp_Object == m_Nodes[b].mp_Object) return &link;
  return nullptr;
}

NetworkLink* Modifier_NET::FindLink(Gao* a, Gao* b) {
  int32_t na = -1, nb = -1;
  for (size_t i = 0; i < m_Nodes.size(); ++i) {
    if (na < 0 && m_Nodes[i].mp_Object == a) na = static_cast<int32_t>(i);
    if (nb < 0 && m_Nodes[i].mp_Object == b) nb = static_cast<int32_t>(i);
  }
  return na >= 0 && nb >= 0 ? FindLinkByIndex(static_cast<uint32_t>(na), static_cast<uint32_t>(nb)) : nullptr;
}

void Modifier_NET::AddPath(Gao* const* objects, uint32_t count, uint32_t typeMask) {
  // Links run one way: A, B, C gives A to B and B to C. Writing i + 1 < count makes counts 0 and 1
  // do nothing, without unsigned wrap. A link already present keeps its masks.
  for (uint32_t i = 0; i + 1 < count; ++i) {
    const uint32_t p = NodeOf(objects[i]);
    const uint32_t q = NodeOf(objects[i + 1]);
    if (FindLinkByIndex(p, q)) continue;
    NetworkLink* link = AppendLink(p);
    link->mu32_Target = q;
    link->mu32_TypeMask = link->mu32_InitialTypeMask = typeMask;
  }
}

void Modifier_NET::AddLink(Gao* a, Gao* b, uint32_t typeMask) {
  Gao* const pair[2] = {a, b};
  AddPath(pair, 2, typeMask);
}

void Modifier_NET::Clear() {
  m_Nodes.clear();
  m_NodeIndex.clear();
  mu8_Dirty = 1;
}

void Modifier_NET::ClearGrid() {
  m_Leaves.clear();
  m_Cells.clear();
}

void Modifier_NET::BuildGrid() {
  ClearGrid();
  if (m_Nodes.empty()) return;
  std::vector<BoundingBox> boxes;
  boxes.reserve(m_Nodes.size());
  BoundingBox all;
  all.SetEmpty();
  bool any = false;
  for (const NetworkNode& node : m_Nodes) {
    // A box is stored even for a null object, so that boxes[i] stays matched to m_Nodes[i]; only
    // the merge skips it.
    boxes.push_back(WorldBoxOf(node.mp_Object));
    if (node.mp_Object) {
      all.Merge(boxes.back());
      any = true;
    }
  }
  if (!any) return;
  // Subdivide stops only when an extent falls below s_MinCellEdge. A NaN or infinite extent never
  // does, so such a box must be turned away before the root is made.
  const mth::Vector3 extent = all.m_Max - all.m_Min;
  // A box that is not finite has no grid.
  if (!std::isfinite(extent.x) || !std::isfinite(extent.y) || !std::isfinite(extent.z)) return;
  // Cube root of a thousandth of the volume: 100 by 100 by 100 gives 10. For 100 by 100 by 1 it is
  // about 2.15, more than the z extent, so the root itself becomes the only leaf.
  const float edge = std::cbrt(std::fabs(extent.x) * std::fabs(extent.y) * std::fabs(extent.z) * 0.001f);
  s_MinCellEdge = edge > kMinimumCellEdge ? edge : kMinimumCellEdge;
  NetworkCell root;
  root.m_Min = all.m_Min;
  root.m_Max = all.m_Max;
  m_Cells.push_back(root);
  Subdivide(0, boxes);
}

// Halves x and y while z keeps its full height. Depth follows from the extents, not from where the
// nodes are: for a 100-unit cube and an edge of 10, sides go 50, 25, 12.5, 6.25 and stop.
void Modifier_NET::Subdivide(uint32_t cell, const std::vector<BoundingBox>& boxes) {
  for (;;) {
    // Copied by value, and cells are addressed by index, because the push_back calls further down
    // may move m_Cells.
    const mth::Vector3 lo = m_Cells[cell].m_Min, hi = m_Cells[cell].m_Max;
    const mth::Vector3 extent = hi - lo;
    if (extent.x < s_MinCellEdge || extent.y < s_MinCellEdge || extent.z < s_MinCellEdge) {
      std::vector<uint32_t> leaf;
      for (uint32_t i = 0; i < boxes.size(); ++i)
        if (m_Nodes[i].mp_Object && Overlaps(boxes[i], lo, hi)) leaf.push_back(i);
      if (!leaf.empty()) {
        m_Cells[cell].mi32_Leaf = static_cast<int32_t>(m_Leaves.size());
        m_Leaves.push_back(std::move(leaf));
      }
      return;
    }
    const float mx = (lo.x + hi.x) * 0.5f, my = (lo.y + hi.y) * 0.5f;
    const mth::Vector3 mins[4] = {{lo.x, lo.y, lo.z}, {mx, lo.y, lo.z}, {lo.x, my, lo.z}, {mx, my, lo.z}};
    const mth::Vector3 maxs[4] = {{mx, my, hi.z}, {hi.x, my, hi.z}, {mx, hi.y, hi.z}, {hi.x, hi.y, hi.z}};
    uint32_t children[4];
    for (int c = 0; c < 4; ++c) {
      NetworkCell child;
      child.m_Min = mins[c];
      child.m_Max = maxs[c];
      children[c] = static_cast<uint32_t>(m_Cells.size());
      m_Cells.push_back(child);
      m_Cells[cell].mai32_Children[c] = static_cast<int32_t>(children[c]);
    }
    for (int c = 0; c < 3; ++c) Subdivide(children[c], boxes);
    cell = children[3];
  }
}

int32_t Modifier_NET::FindNodeAt(const mth::Vector3& position, int32_t cell) const {
  if (cell < 0 || static_cast<size_t>(cell) >= m_Cells.size()) return -1;
  const NetworkCell& c = m_Cells[static_cast<size_t>(cell)];
  if (c.mi32_Leaf < 0) {
    BoundingBox box;
    box.m_Min = c.m_Min;
    box.m_Max = c.m_Max;
    if (!NetworkContains(box, position)) return -1;
    for (int32_t child : c.mai32_Children) {
      const int32_t found = FindNodeAt(position, child);
      if (found != -1) return found;
    }
    return -1;
  }
  // Leaves were filled from the boxes at build time, but this test uses each object's current box.
  // An object that has moved into another leaf's area is not found there until BuildGrid runs
  // again.
  for (uint32_t node : m_Leaves[static_cast<size_t>(c.mi32_Leaf)])
    if (NetworkContains(WorldBoxOf(m_Nodes[node].mp_Object), position)) return static_cast<int32_t>(node);
  return -1;
}

bool Modifier_NET::LinkAccepted(const NetworkLink& link) const {
  // A link mask of 0 passes the required test. With s_RequiredMask 2, masks 3 and 0 pass and 4
  // fails. Exclusion comes next and wins: with s_ExcludedMask 1, mask 3 is refused.
  if (link.mu32_TypeMask != 0 && s_RequiredMask != 0xFFFFFFFF && !(link.mu32_TypeMask & s_RequiredMask)) return false;
  if (link.mu32_TypeMask & s_ExcludedMask) return false;
  if (link.mu32_Target >= m_Nodes.size()) return false;
  WorldFilters* w = WorldFilters::Get();
  return !w || w->FilterAcceptsObject(m_Nodes[link.mu32_Target].mp_Object, nullptr);
}

void Modifier_NET::Reinit() {
  Modifier::Reinit();
  mu32_Value1 = mu32_Value2;
  m_PathList.clear();
  s_RequiredMask = 0xFFFFFFFF;
  s_ExcludedMask = 0;
  for (NetworkNode& node : m_Nodes) {
    node.mf_Pound = 0.0f;
    for (NetworkLink& link : node.m_Links) {
      link.mu32_TypeMask = link.mu32_InitialTypeMask;
      link.mu32_State &= 1;
      for (mth::Vector3& v : link.ma_UserVector) v = mth::Vector3();
    }
  }
  mu8_Dirty = 1;
  BuildGrid();
}

Modifier* Modifier_NET::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  auto* copy = static_cast<Modifier_NET*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  copy->mu32_Value2 = mu32_Value2;
  copy->mu32_MergeId = mu32_MergeId;
  // Link targets are copied as plain indices, so the copy must start with no nodes for them to
  // line up. Objects are shared with the source, not duplicated. The grid and path list are not
  // copied.
  for (const NetworkNode& node : m_Nodes) {
    NetworkNode n;
    n.mp_Object = node.mp_Object;
    n.m_Links = node.m_Links;
    copy->m_NodeIndex.emplace(node.mp_Object, static_cast<uint32_t>(copy->m_Nodes.size()));
    copy->m_Nodes.push_back(std::move(n));
  }
  copy->mu8_Dirty = 1;
  CopyBaseTo(newOwner, copy);
  return copy;
}

void Modifier_NET::ReplaceObject(Gao* old, Gao* replacement) {
  for (NetworkNode& node : m_Nodes)
    if (node.mp_Object == old) node.mp_Object = replacement;
  auto it = m_NodeIndex.find(old);
  if (it != m_NodeIndex.end()) {
    const uint32_t index = it->second;
    m_NodeIndex.erase(it);
    // The index is unchanged, so links to this node stay valid. If the replacement already has an
    // entry, emplace leaves it alone and the map keeps leading to that earlier node.
    m_NodeIndex.emplace(replacement, index);
  }
}

void Modifier_NET::Unregister(bool destroy) {
  // A refused Release leaves the graph and grid in place. Otherwise the base call comes last, and
  // no member is touched after it.
  if (loa::g_pInterface && !loa::g_pInterface->Release(this)) return;
  m_PathList.clear();
  Clear();
  ClearGrid();
  Modifier::Unregister(destroy);
}
