/*
 * Finds the meshes near a sweep or volume, keeping those outside tile cells in an octree and
 * reading the rest from the manager's tile sets. A mesh goes into the deepest node whose octant
 * holds its whole box, and is taken out by following the middle of that box down the same path.
 * Meshes whose owning actor is not there yet wait in a deferred list until OnActorRegistered.
 * Queries gather rough candidates from nodes or cells, then filter them by surface, layer,
 * activity and bounds. Nodes live in pooled blocks that do not move, so tree pointers stay valid
 * as the pool grows.
 */
#include "sextan/manager/organizer.h"

#include <cmath>

#include "sextan/core/geometry.h"
#include "sextan/core/log.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/manager/tileset.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

constexpr uint32_t CodeOutsideWorld = 0x4E000013;
constexpr uint32_t FirstBlockSize = 20;

// Nodes are tested at twice their size: a half size of 100 reaches about 200 from the centre on
// each axis.
float LooseHalf(const NavMeshOrganizer::Node& node) { return 2.0f * node.m_HalfSize + 1e-6f; }

// Does centre c +- h meet the node's loose box on x, y and z?
bool MeetsLooseBox(const NavMeshOrganizer::Node& node, const NavVector& c, const NavVector& h) {
  const float loose = LooseHalf(node);
  for (int i = 0; i < 3; ++i) {
    if (node.m_Centre[i] - loose > c[i] + h[i] || c[i] - h[i] > node.m_Centre[i] + loose) return false;
  }
  return true;
}

// Bits 1, 2 and 4 mean the upper half in x, y and z, and a point on the dividing plane counts as
// upper: around (0, 0, 0), the point (5, -3, 0) gives 1 + 0 + 4 = 5. Insert and Remove must choose
// children the same way.
int ChildIndex(const NavMeshOrganizer::Node& node, const NavVector& p) {
  return (p.x >= node.m_Centre.x ? 1 : 0) + (p.y >= node.m_Centre.y ? 2 : 0) + (p.z >= node.m_Centre.z ? 4 : 0);
}

bool BoxesTouch(const AxisBox& a, const AxisBox& b) {
  for (int i = 0; i < 3; ++i) {
    if (a.minimum[i] > b.maximum[i] || b.minimum[i] > a.maximum[i]) return false;
  }
  return true;
}

bool PassesFilter(const NavMesh& mesh, int32_t surface, uint32_t layerBits, bool acceptInactive) {
  if ((surface & mesh.GetSurfaceType()) == 0) return false;
  // The layer is taken modulo 32, so layer 33 shares bit 1 with layer 1.
  if ((layerBits & (1u << (mesh.GetLayer() & 31))) == 0) return false;
  return acceptInactive || mesh.IsActive();
}

bool OverlapsOriented(const NavMesh& mesh, const OrientedBox& box) {
  OrientedBox bounds;
  mesh.GetWorldBounds(bounds);
  return OrientedBoxesOverlap(bounds, box);
}

bool OverlapsBox(const NavMesh& mesh, const AxisBox& box) {
  AxisBox bounds;
  mesh.GetWorldBox(bounds);
  return BoxesTouch(bounds, box);
}

// The box an organizer files a mesh under: around its world bounds as its
// owner's matrix places it.
AxisBox PlacementBox(const NavMesh& mesh, const NavMatrix& actorMatrix) {
  OrientedBox bounds;
  mesh.GetLocalBounds(bounds);
  if (mesh.IsTransformed()) {
    NavMatrix world;
    mesh.GetWorldMatrixFor(actorMatrix, world);
    bounds.Transform(world);
  }
  AxisBox box;
  box.FromOrientedBox(bounds);
  return box;
}

bool HasWaitingOwner(const NavMesh& mesh) { return mesh.GetOwnerActorId() != -1 && !mesh.GetOwnerActor(); }

// Stops at the first node holding the item, since one Insert files it in one node. Emptied nodes
// stay in the tree, unlike in Remove.
bool RemoveEverywhere(NavMeshOrganizer::Node* node, void* item) {
  if (node->m_Items.RemoveAll(item) != 0) return true;
  for (NavMeshOrganizer::Node* child : node->m_Children) {
    if (child && RemoveEverywhere(child, item)) return true;
  }
  return false;
}

// Tile cells (c0 +- n, r0 +- m) of one grid, columns outer and rows inner,
// clamped to the grid.
void CollectCells(const NavMeshTileSet& tileSet, const NavVector& centre, float radiusX, float radiusY,
                  NavArray<NavMesh*>& out) {
  const TileGrid& grid = tileSet.GetGrid();
  const float s = grid.m_CellSize;
  // The window is the point's cell widened by the radius rounded up to whole cells. With cells of
  // 10 and origin 0, x 25 and radius 12 give c0 = 2 and n = 2, so columns 0 to 4, which more than
  // covers 13 to 37.
  const double c0 = std::floor((static_cast<double>(centre.x) - grid.m_Origin.x) / s);
  const double r0 = std::floor((static_cast<double>(centre.y) - grid.m_Origin.y) / s);
  const double n = std::ceil(static_cast<double>(radiusX) / s);
  const double m = std::ceil(static_cast<double>(radiusY) / s);
  // A zero cell size or a NaN ends here, before the integer casts, which are undefined for such
  // values.
  if (!std::isfinite(c0) || !std::isfinite(r0) || !std::isfinite(n) || !std::isfinite(m)) return;
  // Clamping in double keeps a far-off point from overflowing the casts. A grid without columns
  // gets a high bound of -1 and returns below.
  const double colLow = std::fmax(c0 - n, 0.0), colHigh = std::fmin(c0 + n, double(grid.m_Columns) - 1.0);
  const double rowLow = std::fmax(r0 - m, 0.0), rowHigh = std::fmin(r0 + m, double(grid.m_Rows) - 1.0);
  if (colLow > colHigh || rowLow > rowHigh) return;
  NavMeshManager* manager = GetNavMeshManager();
  for (int64_t col = int64_t(colLow); col <= int64_t(colHigh); ++col) {
    for (int64_t row = int64_t(rowLow); row <= int64_t(rowHigh); ++row) {
      // Cells are numbered row by row: with 10 columns, column 3 of row 2 is 23.
      const NavArray<MeshId>* cell = tileSet.GetCell(static_cast<uint32_t>(col + int64_t{grid.m_Columns} * row));
      if (!cell) continue;
      for (MeshId id : *cell) {
        if (NavMesh* mesh = manager->GetNavMeshById(id)) out.Append(mesh);
      }
    }
  }
}

}  // namespace

// The root is a cube of the largest half extent: (100, 50, 20) gives 100 on each axis. If no node
// can be had, m_Root stays null and the tree acts as an empty one that refuses inserts.
NavMeshOrganizer::NavMeshOrganizer(const NavVector& centre, const NavVector& halfExtents) {
  AddBlock(FirstBlockSize);
  m_Root = TakeNode();
  if (!m_Root) return;
  m_Root->m_Depth = 1;
  m_Root->m_Centre = centre;
  float half = halfExtents.x;
  if (halfExtents.y > half) half = halfExtents.y;
  if (halfExtents.z > half) half = halfExtents.z;
  m_Root->m_HalfSize = half;
}

NavMeshOrganizer::~NavMeshOrganizer() {
  // Nodes are built in raw blocks and get no destructor call, so the item arrays still in use are
  // released by hand.
  for (const Slot& slot : m_Slots) {
    if (slot.inUse) slot.node->m_Items.Release();
  }
  for (Node* block : m_Blocks) FreeAligned(block);
}

bool NavMeshOrganizer::AddBlock(uint32_t count) {
  auto* block = static_cast<Node*>(AllocAligned(sizeof(Node) * count, alignof(Node), MemPool, "NavMeshOrganizer"));
  if (!block) return false;
  const uint32_t total = m_Slots.GetCount() + count;
  // Room in both arrays is asked for before a node is built, so a refusal only has to free the raw
  // block.
  if (!m_Slots.OpenGap(total, m_Slots.GetCount(), true) ||
      !m_Blocks.OpenGap(m_Blocks.GetCount() + 1, m_Blocks.GetCount(), true)) {
    FreeAligned(block);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    new (block + i) Node();
    m_Slots.Append(Slot{block + i, 0});
  }
  m_Blocks.Append(block);
  m_FreeCount += count;
  return true;
}

NavMeshOrganizer::Node* NavMeshOrganizer::TakeNode() {
  // The pool grows before the loop, since AddBlock appends to the m_Slots being walked.
  if (m_FreeCount == 0 && !AddBlock(m_GrowBy)) return nullptr;
  for (Slot& slot : m_Slots) {
    if (slot.inUse) continue;
    slot.inUse = 1;
    --m_FreeCount;
    Node* node = slot.node;
    node->m_Depth = 0;
    node->m_Centre = NavVector{};
    node->m_HalfSize = 0.0f;
    for (Node*& child : node->m_Children) child = nullptr;
    node->m_Items.Resize(0);
    return node;
  }
  return nullptr;
}

// Returns one node; its children and the parent's pointer to it are the caller's job. The inUse
// test keeps a second return from raising m_FreeCount again.
void NavMeshOrganizer::GiveNode(Node* node) {
  for (Slot& slot : m_Slots) {
    if (slot.node != node || !slot.inUse) continue;
    node->m_Items.Release();
    slot.inUse = 0;
    ++m_FreeCount;
    return;
  }
}

void NavMeshOrganizer::GiveSubtree(Node* node) {
  for (Node*& child : node->m_Children) {
    if (!child) continue;
    GiveSubtree(child);
    GiveNode(child);
    child = nullptr;
  }
}

// The root stays in use, and meshes waiting in m_Deferred are left there.
void NavMeshOrganizer::ClearItems() {
  if (!m_Root) return;
  GiveSubtree(m_Root);
  m_Root->m_Items.Resize(0);
}

// Goes down while one octant holds the whole box. In a root at 0 with half size 100, a box from 10
// to 20 on each axis passes half sizes 50 and 25 and stops at 12.5, if m_MaxDepth allows, because
// the next octant starts at 12.5. A box from -5 to 5 stays in the root.
bool NavMeshOrganizer::Insert(void* item, const NavVector& minimum, const NavVector& maximum) {
  if (!m_Root) return false;
  const NavVector c = (minimum + maximum) * 0.5f;
  const NavVector h = (maximum - minimum) * 0.5f;
  // A box that sticks out of the root's cube but meets its doubled bounds is still taken; it stays
  // in the root, as no octant holds it.
  if (!MeetsLooseBox(*m_Root, c, h)) return false;
  Node* node = m_Root;
  while (node->m_Depth < m_MaxDepth) {
    const int index = ChildIndex(*node, c);
    const float half = node->m_HalfSize;
    bool inside = true;
    NavVector octant = node->m_Centre;
    for (int i = 0; i < 3 && inside; ++i) {
      const bool upper = (index >> i) & 1;
      const float low = upper ? node->m_Centre[i] : node->m_Centre[i] - half;
      const float high = upper ? node->m_Centre[i] + half : node->m_Centre[i];
      inside = minimum[i] >= low && maximum[i] <= high;
      octant[i] = upper ? node->m_Centre[i] + half / 2.0f : node->m_Centre[i] - half / 2.0f;
    }
    if (!inside) break;
    Node*& child = node->m_Children[index];
    if (!child) {
      child = TakeNode();
      if (!child) break;  // no memory for a deeper node: keep the item here
      child->m_Depth = node->m_Depth + 1;
      child->m_Centre = WithW(octant, node->m_Centre.w);
      child->m_HalfSize = half / 2.0f;
    }
    node = child;
  }
  const uint32_t before = node->m_Items.GetCount();
  node->m_Items.Append(item);
  return node->m_Items.GetCount() != before;
}

// The point must be the middle of the box the item was inserted with, so that ChildIndex picks the
// same path. Deeper nodes on that path are searched before this one.
bool NavMeshOrganizer::Remove(Node* node, void* item, const NavVector& point) {
  if (!node) return false;
  const int index = ChildIndex(*node, point);
  Node* child = node->m_Children[index];
  if (child && Remove(child, item, point)) {
    // An emptied leaf is given back at each level on the way up, so a chain of empty nodes folds
    // away below the root.
    if (child->m_Items.GetCount() == 0) {
      bool leaf = true;
      for (Node* grandChild : child->m_Children) leaf = leaf && !grandChild;
      if (leaf) {
        GiveNode(child);
        node->m_Children[index] = nullptr;
      }
    }
    return true;
  }
  NavArray<void*>& items = node->m_Items;
  for (uint32_t i = 0; i < items.GetCount(); ++i) {
    if (items[i] != item) continue;
    // The last item fills the gap, so the order within a node is not kept.
    items[i] = items[items.GetCount() - 1];
    items.SetCount(items.GetCount() - 1);
    return true;
  }
  return false;
}

bool NavMeshOrganizer::RemoveAnywhere(void* item) { return m_Root && RemoveEverywhere(m_Root, item); }

// Collects the items of each node met without testing their own boxes, so callers must filter. The
// result says whether this node was met, not whether anything was found.
bool NavMeshOrganizer::Query(const Node* node, const NavVector& centre, const NavVector& halfExtents,
                             NavArray<void*>& out) const {
  if (!node || !MeetsLooseBox(*node, centre, halfExtents)) return false;
  for (void* item : node->m_Items) out.Append(item);
  for (const Node* child : node->m_Children) {
    if (child) Query(child, centre, halfExtents, out);
  }
  return true;
}

bool NavMeshOrganizer::PlaceMesh(NavMesh& mesh) {
  OrientedBox bounds;
  mesh.GetWorldBounds(bounds);
  AxisBox box;
  box.FromOrientedBox(bounds);
  if (Insert(&mesh, box.minimum, box.maximum)) return true;
  Log(CodeOutsideWorld,
      "The Navmesh is outside the partionner. Please increase the world size in Sextan::NavMeshManager::Init.");
  return false;
}

// A deferred mesh counts as added, so its registration succeeds before the owner appears.
bool NavMeshOrganizer::AddMesh(NavMesh& mesh) {
  if (HasWaitingOwner(mesh)) {
    m_Deferred.Append(&mesh);
    return true;
  }
  return PlaceMesh(mesh);
}

void NavMeshOrganizer::RemoveMesh(NavMesh& mesh, const NavMatrix& actorMatrix) {
  if (HasWaitingOwner(mesh)) {
    // The owner may have left after the mesh was placed in the tree.
    if (m_Deferred.RemoveAll(&mesh) == 0) RemoveAnywhere(&mesh);
    return;
  }
  // Just the middle of this box is used, to steer Remove down the path Insert took.
  const AxisBox box = PlacementBox(mesh, actorMatrix);
  // A mesh must never stay filed once it is gone, even when the matrix the
  // caller passed is not the one it was placed with.
  if (!Remove(m_Root, &mesh, (box.minimum + box.maximum) * 0.5f)) RemoveAnywhere(&mesh);
}

void NavMeshOrganizer::OnActorRegistered(int32_t actorId) {
  // Walking backwards lets an entry be removed without skipping the next one to check. The actor
  // must already be reachable through GetOwnerActor, or its meshes keep waiting.
  for (uint32_t i = m_Deferred.GetCount(); i-- > 0;) {
    NavMesh* mesh = m_Deferred[i];
    if (mesh->GetOwnerActorId() != actorId || !mesh->GetOwnerActor()) continue;
    for (uint32_t k = i; k + 1 < m_Deferred.GetCount(); ++k) m_Deferred[k] = m_Deferred[k + 1];
    m_Deferred.SetCount(m_Deferred.GetCount() - 1);
    PlaceMesh(*mesh);
  }
}

bool NavMeshOrganizer::QueryMeshes(uint32_t layerBits, const EndpointParams& params, NavArray<NavMesh*>& out) const {
  EndpointParams p(params);
  // The start moves back and the length grows to match: with a unit direction, length 10 and back
  // length 2 become a sweep of 12 from 2 behind the position.
  p.m_Position = p.m_Position - p.m_Direction * p.m_BackLength;
  p.m_Length = p.m_Length + p.m_BackLength;
  const NavVector direction = NormalizeIfNonZero(static_cast<const NavVector&>(p.m_Direction));
  const float r = p.m_Radius;
  OrientedBox bounds;
  bounds.FromDirection(p.m_Position + direction * (p.m_Length / 2.0f), direction, MakeVector(r, p.m_Length / 2.0f, r));
  const bool acceptInactive = p.GetAcceptInactiveMesh();

  const NavVector q = p.m_Direction * (p.m_Length / 2.0f);
  NavVector half;
  // For a sweep straight down, 10 long with radius 1, q is (0, 0, -5) and the half extents become
  // (1, 1, 5).
  for (int i = 0; i < 3; ++i) half[i] = Abs(q[i]) > r ? Abs(q[i]) : r;
  NavArray<void*> found(MemStackContainer);
  Query(m_Root, p.m_Position + q, half, found);
  for (void* item : found) {
    NavMesh& mesh = *static_cast<NavMesh*>(item);
    if (PassesFilter(mesh, p.m_Surface, layerBits, acceptInactive) && OverlapsOriented(mesh, bounds)) {
      out.Append(&mesh);
    }
  }

  NavArray<NavMesh*> tiles(MemStackContainer);
  CollectTileMeshesNearPoint(p.m_Position, r, tiles);
  const NavVector down = MakeVector(0, 0, -1);
  const bool vertical = Abs(p.m_Direction.x - down.x) <= 2e-6f && Abs(p.m_Direction.y - down.y) <= 2e-6f &&
                        Abs(p.m_Direction.z - down.z) <= 2e-6f && Abs(p.m_Direction.w - down.w) <= 2e-6f;
  AxisBox column;
  column.Add(MakeVector(p.m_Position.x - r, p.m_Position.y - r, p.m_Position.z - p.m_Length));
  column.Add(MakeVector(p.m_Position.x + r, p.m_Position.y + r, p.m_Position.z));
  for (NavMesh* mesh : tiles) {
    if (!PassesFilter(*mesh, p.m_Surface, layerBits, acceptInactive)) continue;
    if (vertical ? OverlapsBox(*mesh, column) : OverlapsOriented(*mesh, bounds)) out.Append(mesh);
  }
  return out.GetCount() != 0;
}

namespace {

void FilterByVolume(const NavArray<NavMesh*>& candidates, const QueryVolume& volume, uint32_t layerBits,
                    NavArray<NavMesh*>& out) {
  for (NavMesh* mesh : candidates) {
    if (!PassesFilter(*mesh, volume.m_Surface, layerBits, volume.m_AcceptInactiveMesh != 0)) continue;
    const bool overlaps =
        volume.m_Kind != 0 ? OverlapsOriented(*mesh, volume.m_OrientedBox) : OverlapsBox(*mesh, volume.m_AxisBox);
    if (overlaps) out.Append(mesh);
  }
}

}  // namespace

// The tree is searched with m_AxisBox whatever m_Kind says, so for an oriented volume that box
// must enclose the oriented one.
void NavMeshOrganizer::QueryMeshesInVolume(const QueryVolume& volume, uint32_t layerBits,
                                           NavArray<NavMesh*>& out) const {
  const AxisBox& box = volume.m_AxisBox;
  NavArray<void*> found(MemStackContainer);
  Query(m_Root, (box.minimum + box.maximum) * 0.5f, (box.maximum - box.minimum) * 0.5f, found);
  NavArray<NavMesh*> candidates(MemStackContainer);
  for (void* item : found) candidates.Append(static_cast<NavMesh*>(item));
  FilterByVolume(candidates, volume, layerBits, out);
}

void NavMeshOrganizer::QueryTileMeshesInVolume(const QueryVolume& volume, uint32_t layerBits,
                                               NavArray<NavMesh*>& out) const {
  NavArray<NavMesh*> candidates(MemStackContainer);
  // Cells are chosen by x and y alone; height is tested in FilterByVolume.
  CollectTileMeshesInBox(volume.m_AxisBox, candidates);
  FilterByVolume(candidates, volume, layerBits, out);
}

// The tile sets are read without taking the manager's lock here, so the caller has to hold it.
void CollectTileMeshesNearPoint(const NavVector& point, float radius, NavArray<NavMesh*>& out) {
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager) return;
  const auto& tileSets = manager->GetTileSets();
  for (auto it = tileSets.Begin(); !it.IsEnd(); tileSets.Next(it)) {
    if (it.GetValue()) CollectCells(*it.GetValue(), point, radius, radius, out);
  }
}

void CollectTileMeshesInBox(const AxisBox& box, NavArray<NavMesh*>& out) {
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager) return;
  const NavVector centre = (box.minimum + box.maximum) * 0.5f;
  const NavVector half = (box.maximum - box.minimum) * 0.5f;
  const auto& tileSets = manager->GetTileSets();
  for (auto it = tileSets.Begin(); !it.IsEnd(); tileSets.Next(it)) {
    if (it.GetValue()) CollectCells(*it.GetValue(), centre, half.x, half.y, out);
  }
}

}  // namespace Sextan
