// Links between triangles of different meshes: stitching and unstitching,
// the list of border triangles and stitched mesh ids, and the tests that
// place an edge on a tile-cell side or a stitch-border segment.
#include "sextan/core/geometry.h"
#include "sextan/core/meshservices.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

// Height is dropped before a vertex is compared with a tile-cell side, so only x and y decide.
NavVector EdgeFlat(NavVector v) {
  v.z = 0.0f;
  return v;
}

// Counts the low three flag bits, one per edge, and ignores the rest: flags of 5 (binary 101) give
// 2.
int ExternalCount(const NavTriangle& t) {
  return (t.m_Flags & 1) + ((t.m_Flags >> 1) & 1) + ((t.m_Flags >> 2) & 1);
}

// Squared distance of a point to the segment, 0.01 units as the tolerance.
bool OnSide(const NavVector& p, const NavVector side[2]) { return SqDistPointSegmentOnly(p, side[0], side[1]) <= 1e-4f; }

// Each component is tested on its own, w included, so this is a box test and not a distance.
bool Within(const NavVector& a, const NavVector& b, float tolerance) {
  return Abs(a.x - b.x) <= tolerance && Abs(a.y - b.y) <= tolerance && Abs(a.z - b.z) <= tolerance &&
         Abs(a.w - b.w) <= tolerance;
}

}  // namespace

// Sets one direction only; the triangle on the other side needs its own call. The flag bit and
// m_BorderTriangles are kept in step, so external links should be changed through here.
// InvalidMeshIndex with 0xFFFF clears the edge.
void NavMesh::LinkEdge(uint16_t tri, uint32_t edge, MeshIndex otherMesh, uint16_t otherTri) {
  if (tri >= m_Triangles.GetCount() || edge > 2) return;
  NavTriangle& t = m_Triangles[tri];
  const bool external = otherMesh != InvalidMeshIndex && otherMesh != m_MeshIndex;
  // The count and the old state of the edge must be read before the flags change, as they decide
  // whether the triangle enters or leaves the list.
  const int before = ExternalCount(t);
  const bool wasExternal = t.IsExternal(static_cast<int>(edge));
  t.m_Neighbours[edge] = MakeRef(otherMesh, otherTri);
  const uint8_t bit = static_cast<uint8_t>(1u << edge);
  t.m_Flags = static_cast<uint8_t>(external ? (t.m_Flags | bit) : (t.m_Flags & ~bit));
  // A triangle is listed once however many external edges it has: going from 0 to 1 adds it, 1 to
  // 2 does not. It leaves only when its last external edge goes.
  if (external && before == 0) {
    m_BorderTriangles.Append(tri);
  } else if (!external && wasExternal && before == 1) {
    m_BorderTriangles.RemoveAll(tri);
  }
}

// Links this mesh's side only, so the other mesh needs a matching call. Entries pair up by
// position, and surplus ones in the longer list are ignored.
void NavMesh::StitchWith(const NavMesh& other, const NavArray<uint32_t>& edges, const IndexList& otherTriangles) {
  const uint32_t count = edges.GetCount() < otherTriangles.GetCount() ? edges.GetCount() : otherTriangles.GetCount();
  for (uint32_t i = 0; i < count; ++i) {
    // Undoes EdgeKey: triangle 12 with edge 2 is packed as 786434, whose upper half is 12 and
    // lower half 2.
    LinkEdge(static_cast<uint16_t>(edges[i] >> 16), edges[i] & 0xFFFFu, other.m_MeshIndex, otherTriangles[i]);
  }
  m_StitchedMeshIds.AppendUnique(other.m_MeshId);
}

// Clears this mesh's side only. The search covers just m_BorderTriangles, so it relies on LinkEdge
// having listed each triangle with an external edge.
void NavMesh::UnstitchFrom(const NavMesh& other) {
  // Collected first: unlinking changes the border-triangle list.
  NavArray<uint32_t> linked(MemStackContainer);
  for (uint16_t tri : m_BorderTriangles) {
    if (tri >= m_Triangles.GetCount()) continue;
    for (uint32_t e = 0; e < 3; ++e) {
      if (RefMeshIndex(m_Triangles[tri].m_Neighbours[e]) == other.m_MeshIndex) linked.Append(EdgeKey(tri, e));
    }
  }
  for (uint32_t key : linked) LinkEdge(static_cast<uint16_t>(key >> 16), key & 0xFFFFu, InvalidMeshIndex, 0xFFFF);
  m_StitchedMeshIds.RemoveAll(other.m_MeshId);
}

uint16_t NavMesh::SplitTriangleEdge(uint16_t tri, uint32_t edge, const NavVector& point, int32_t actorId) {
  if (!m_DynamicHandler || edge > 2 || tri >= m_Triangles.GetCount() || m_Triangles[tri].IsFree()) return 0xFFFF;
  // Corner edge is A, e1 is B and e2 is C. For edge 2 that makes e1 0 and e2 1, so A, B and C are
  // corners 2, 0 and 1.
  const uint32_t e1 = (edge + 1) % 3, e2 = (edge + 2) % 3;
  const uint32_t n = m_DynamicHandler->AddPatchVertex(point);
  m_DynamicHandler->GetActorVertexPairs().Append({actorId, n});
  m_PatchActors.AppendUnique(actorId);

  // Saved now because linking tri to the new triangle across e1 overwrites it.
  const TriangleRef farNeighbour = m_Triangles[tri].m_Neighbours[e1];
  IndexList one(MemStackContainer);
  one.Append(tri);
  // The triangle leaves the partitioner while it still has its old shape and goes back in after
  // the vertex change, so its cells match its new outline.
  UnpartitionTriangles(one);
  const int32_t b = m_Triangles[tri].m_Vertices[e1];
  m_Triangles[tri].ReplaceVertex(static_cast<int>(e1), static_cast<int32_t>(n), m_VertexPool->GetVertices());
  PartitionTriangles(one);

  // The corners keep the slots they had in tri, which preserves the winding and the edge numbers:
  // edge is P-B, e1 is B-C and e2 is C-P.
  int32_t corners[3];
  corners[edge] = static_cast<int32_t>(n);
  corners[e1] = b;
  corners[e2] = m_Triangles[tri].m_Vertices[e2];
  NavMeshDynamicHandler::ActorList actors(MemStackContainer);
  // The actors are copied because the pointer leads into the handler, which the next call changes.
  if (const NavMeshDynamicHandler::ActorList* list = m_DynamicHandler->ActorsOf(tri)) actors.AppendAll(*list);
  const uint16_t added = m_DynamicHandler->AddPatchTriangle(corners, actors, m_Triangles[tri].m_AreaType, true);
  if (added >= m_Triangles.GetCount()) return 0xFFFF;
  // Both triangles are reached by index, not through a reference held from earlier, since adding a
  // triangle can move the array.
  m_Triangles[added].m_AreaType = m_Triangles[tri].m_AreaType;
  m_Triangles[added].m_PatchType = m_Triangles[tri].m_PatchType;

  // The new inner edge P-C is e1 of tri and e2 of the added triangle, so it is linked from both
  // sides. Links across the split edge itself are not set here.
  LinkEdge(tri, e1, m_MeshIndex, added);
  LinkEdge(added, e2, m_MeshIndex, tri);
  if (RefElementIndex(farNeighbour) != 0xFFFF) {
    LinkEdge(added, e1, RefMeshIndex(farNeighbour), RefElementIndex(farNeighbour));
    NavMesh* other = MeshOf(farNeighbour);
    NavTriangle* t = other ? other->GetTriangle(RefElementIndex(farNeighbour)) : nullptr;
    for (uint32_t k = 0; t && k < 3; ++k) {
      // The far neighbour still refers to tri, though B-C now belongs to the added triangle. Its
      // back link is moved, even when it lies in another mesh.
      if (t->m_Neighbours[k] != MakeRef(m_MeshIndex, tri)) continue;
      other->LinkEdge(RefElementIndex(farNeighbour), k, m_MeshIndex, added);
      break;
    }
  }

  // These borders describe the edges as they were before the split. They are only queued here, for
  // ReleaseBorders to free, and taken off tri's list so that it no longer counts them as its own.
  IndexList borders(MemStackContainer);
  GetBordersOfEdges(tri, edge, e1, borders);
  for (uint16_t border : borders) {
    m_ReleasedBorders.AppendUnique(border);
    RemoveTriangleBorder(border, tri);
  }
  return added;
}

// Rewrites the mesh half of the internal links after m_MeshIndex has been set. With index 7, a
// link to triangle 12 becomes (7, 12). External links keep their mesh, and an element of 0xFFFF
// stays as no neighbour.
void NavMesh::AssignMeshIndex() {
  for (NavTriangle& t : m_Triangles) {
    if (t.IsFree()) continue;
    for (int e = 0; e < 3; ++e) {
      const uint16_t element = RefElementIndex(t.m_Neighbours[e]);
      if (!t.IsExternal(e) && element != 0xFFFF) t.m_Neighbours[e] = MakeRef(m_MeshIndex, element);
    }
  }
}

bool NavMesh::IsEdgeOnTileBorder(uint16_t tri, uint32_t edge, TileCell* neighbourCell) const {
  if (neighbourCell) *neighbourCell = InvalidTileCell;
  const NavTriangle* t = GetTriangle(tri);
  if (!t || edge > 2 || m_TileIndex == -1) return false;
  const TriangleRef neighbour = t->m_Neighbours[edge];
  // A neighbour in the same mesh makes the edge an inner one; an unlinked edge or one leading to
  // another mesh can lie on the cell's outline.
  if (neighbour != InvalidRef && RefMeshIndex(neighbour) == m_MeshIndex) return false;
  TileGrid grid;
  TileCell cell;
  if (!GetTileGrid(grid, cell)) return false;
  const NavVector a = EdgeFlat(GetVertices()[t->m_Vertices[edge]].m_Position);
  const NavVector b = EdgeFlat(GetVertices()[t->m_Vertices[(edge + 1) % 3]].m_Position);
  for (uint32_t side = 0; side < 4; ++side) {
    NavVector segment[2];
    grid.CellSide(cell, side, segment);
    // Both ends must lie on the same side, so an edge that cuts across a corner from one side to
    // the next does not count.
    if (OnSide(a, segment) && OnSide(b, segment)) {
      if (neighbourCell) *neighbourCell = TileGrid::NeighbourCell(cell, side);
      return true;
    }
  }
  return false;
}

bool NavMesh::IsEdgeOnStitchBorder(uint16_t tri, uint32_t edge) const {
  const NavTriangle* t = GetTriangle(tri);
  if (!t || edge > 2 || m_StitchBorders.GetCount() == 0) return false;
  const TriangleRef neighbour = t->m_Neighbours[edge];
  if (neighbour != InvalidRef && RefMeshIndex(neighbour) == m_MeshIndex) return false;
  const NavVector& a = GetVertices()[t->m_Vertices[edge]].m_Position;
  const NavVector& b = GetVertices()[t->m_Vertices[(edge + 1) % 3]].m_Position;
  for (auto it = m_StitchBorders.Begin(); !it.IsEnd(); m_StitchBorders.Next(it)) {
    for (const StitchSegment& segment : *it.GetValue()) {
      // Direction and height both count: a segment stored from b to a does not match, and neither
      // does one at another z.
      if (Within(segment.m_Start, a, 2e-6f) && Within(segment.m_End, b, 2e-6f)) return true;
    }
  }
  return false;
}

bool NavMesh::CollectTileBorderVertices(NavArray<int32_t>& out) const {
  out.Resize(0);
  TileGrid grid;
  TileCell cell;
  if (!GetTileGrid(grid, cell)) return false;
  NavVector sides[4][2];
  for (uint32_t side = 0; side < 4; ++side) grid.CellSide(cell, side, sides[side]);
  const Vertex* v = GetVertices();
  for (const NavTriangle& t : m_Triangles) {
    if (t.IsFree()) continue;
    for (int e : {2, 0, 1}) {
      if (!t.IsExternal(e) && t.m_Neighbours[e] != InvalidRef) continue;
      const int32_t va = t.m_Vertices[e], vb = t.m_Vertices[(e + 1) % 3];
      const NavVector a = EdgeFlat(v[va].m_Position), b = EdgeFlat(v[vb].m_Position);
      // Edges whose ends nearly coincide once flattened are skipped. One rising from (10, 4, 0) to
      // (10, 4, 3) shrinks to a point, which would pass the side test without running along the
      // side.
      if (Within(a, b, 2e-4f)) continue;
      for (const auto& side : sides) {
        if (!OnSide(a, side) || !OnSide(b, side)) continue;
        if (v[va].IsFixed()) out.AppendUnique(va);
        if (v[vb].IsFixed()) out.AppendUnique(vb);
        // One matching side is enough, as the others could only offer the same two vertices again.
        break;
      }
    }
  }
  return out.GetCount() != 0;
}

// One side within tolerance is enough, so a vertex at a cell corner counts. The vertex must also
// be on an open edge of tri.
bool NavMesh::IsVertexOnTileBorder(int32_t vertex, uint16_t tri) const {
  TileGrid grid;
  TileCell cell;
  if (!GetTileGrid(grid, cell) || !IsVertexOnOpenEdge(vertex, tri)) return false;
  const NavVector p = EdgeFlat(GetVertices()[vertex].m_Position);
  for (uint32_t side = 0; side < 4; ++side) {
    NavVector segment[2];
    grid.CellSide(cell, side, segment);
    if (OnSide(p, segment)) return true;
  }
  return false;
}

bool NavMesh::CollectStitchCandidates(NavArray<MeshId>& out) const {
  MeshServices* services = GetMeshServices();
  if (!services) return false;
  // The caller's list may already hold ids, so the result tells whether this call added to it, not
  // whether it is empty.
  const uint32_t before = out.GetCount();
  TileGrid grid;
  TileCell cell;
  if (GetTileGrid(grid, cell) && cell.IsValid()) {
    for (uint32_t direction = 0; direction < 8; ++direction) {
      if (const NavArray<MeshId>* ids = services->GetNeighbourCell(m_TileSetId, cell.m_Column, cell.m_Row, direction)) {
        out.AppendAll(*ids);
      }
    }
  }
  // Stitch borders are a second source, used even when the mesh is in no tile cell.
  if (m_StitchBorders.GetCount() != 0) services->CollectMultiStateStitchCandidates(*this, out);
  return out.GetCount() != before;
}

}  // namespace Sextan
