/*
 * Keeps a navigation mesh's own state and answers questions about its placement, triangles,
 * borders and nav links. Geometry is stored in mesh space, and the world variants carry it through
 * a matrix made from the owner actor and the surface type. Actors, tile sets, nav links and other
 * meshes are reached through the mesh services, which may be null, so callers get a fallback or a
 * failure then. Triangles are also filed by their x-y box in a partitioner, which has to be told
 * before and after a triangle's shape changes.
 */
#include "sextan/navmesh/navmesh.h"

#include <cmath>

#include "sextan/core/geometry.h"
#include "sextan/core/meshservices.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/navlinks/navlink.h"
#include "sextan/navmesh/borderpartitioner.h"
#include "sextan/navmesh/trianglepartitioner.h"

namespace Sextan {

// The vertex pool and the handler are made here, the partitioners only later, so methods that use
// the triangle partitioner test it for null.
NavMesh::NavMesh() {
  m_LocalMatrix = g_IdentityMatrix;
  m_VertexPool = New<VertexPool>(MemNavMesh, "VertexPool", MemNavMesh);
  m_DynamicHandler = New<NavMeshDynamicHandler>(MemNavMesh, "NavMeshDynamicHandler", this);
}

NavMesh::~NavMesh() {
  Delete(m_Partitioner);
  ClearStitchBorders();
  ClearTriangleBorders();
  Delete(m_VertexPool);
  Delete(m_DynamicHandler);
  Delete(m_BorderPartitioner);
}

void NavMesh::ClearStitchBorders() {
  // The map holds owning pointers, so each list is deleted before its entry is dropped.
  for (auto it = m_StitchBorders.Begin(); !it.IsEnd(); m_StitchBorders.Next(it)) Delete(it.GetValue());
  m_StitchBorders.Clear();
}

// Surface types 2 and 4 are those for which GetWorldMatrixFor applies m_LocalMatrix. The two tests
// must agree, or callers that skip the matrix for an untransformed mesh would miss that placement.
bool NavMesh::IsTransformed() const { return m_OwnerActorId != -1 || m_SurfaceType == 2 || m_SurfaceType == 4; }

// Takes the actor's matrix as an argument, so a placement can be worked out for a matrix other
// than the actor's present one. It is ignored when the mesh has no owner.
void NavMesh::GetWorldMatrixFor(const NavMatrix& actorMatrix, NavMatrix& out) const {
  const NavMatrix& base = m_OwnerActorId != -1 ? actorMatrix : g_IdentityMatrix;
  if (m_SurfaceType != 2 && m_SurfaceType != 4) {
    out = base;
    return;
  }
  out = base;
  Multiply(out, m_LocalMatrix);  // the local matrix first, then the owner's
}

void NavMesh::GetWorldMatrix(NavMatrix& out) const {
  NavMatrix actor = g_IdentityMatrix;
  MeshServices* services = GetMeshServices();
  // A failed lookup falls back to the identity, whatever the call may have left in actor.
  if (m_OwnerActorId != -1 && !(services && services->GetActorMatrix(m_OwnerActorId, actor))) actor = g_IdentityMatrix;
  GetWorldMatrixFor(actor, out);
}

Actor* NavMesh::GetOwnerActor() const {
  MeshServices* services = GetMeshServices();
  return m_OwnerActorId == -1 || !services ? nullptr : services->FindActor(m_OwnerActorId);
}

void NavMesh::GetWorldBounds(OrientedBox& out) const {
  out = m_LocalBounds;
  if (!IsTransformed()) return;
  NavMatrix world;
  GetWorldMatrix(world);
  out.Transform(world);
}

// An untransformed mesh returns the box cached by SetLocalBounds. Otherwise the oriented bounds
// are moved first and the axis box is taken from the result.
void NavMesh::GetWorldBox(AxisBox& out) const {
  if (!IsTransformed()) {
    out = m_LocalBox;
    return;
  }
  OrientedBox bounds;
  GetWorldBounds(bounds);
  out.FromOrientedBox(bounds);
}

bool NavMesh::HasPatches() const { return m_DynamicHandler && m_DynamicHandler->GetTriangleActors().GetCount() != 0; }

// Needs both a tile set and a tile index. True does not promise a valid cell: GetTileCell still
// succeeds then, but reports -1 for column and row.
bool NavMesh::GetTileGrid(TileGrid& grid, TileCell& cell) const {
  if (m_TileSetId == 0xFFFFFFFFu || m_TileIndex == -1) return false;
  MeshServices* services = GetMeshServices();
  const TileGrid* tileSet = services ? services->FindTileSet(m_TileSetId) : nullptr;
  if (!tileSet) return false;
  grid = *tileSet;
  cell = grid.CellOfIndex(static_cast<uint32_t>(m_TileIndex));
  return true;
}

bool NavMesh::GetTileCell(int32_t& column, int32_t& row) const {
  TileGrid grid;
  TileCell cell;
  if (!GetTileGrid(grid, cell)) return false;
  column = cell.IsValid() ? static_cast<int32_t>(cell.m_Column) : -1;
  row = cell.IsValid() ? static_cast<int32_t>(cell.m_Row) : -1;
  return true;
}

// Adds to ids without duplicates and returns the size of the whole list, including what the caller
// had put there before.
uint32_t NavMesh::CollectLinkedMeshIds(NavArray<MeshId>& ids) const {
  MeshServices* services = GetMeshServices();
  const uint32_t count = services ? GetNavLinkCount() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const NavLink* link = services->GetNavLink(m_MeshIndex, i);
    if (!link) continue;
    const MeshIndex upper = NavLinkSource(link->m_Id);
    // This mesh may be at either end of the link, so the end that differs from it is taken.
    const MeshIndex other = upper == m_MeshIndex ? NavLinkDestination(link->m_Id) : upper;
    const MeshId id = services->GetMeshId(other);
    if (id != InvalidMeshId) ids.AppendUnique(id);
  }
  return ids.GetCount();
}

// Rounds up to a whole number of steps and adds one more, so even an exact multiple grows. With a
// step of 0.25, a radius of 0.6 gives (3 + 1) * 0.25 = 1.0 and 0.5 gives 0.75. The step must not
// be zero.
float NavMesh::GetRoundedRadius() const { return (std::ceil(m_AgentRadius / m_RadiusStep) + 1.0f) * m_RadiusStep; }

// True says only that the triangle and the edge exist. For an open edge the outputs are the two
// parts of InvalidRef, so the caller has to check them.
bool NavMesh::GetNeighbour(uint16_t tri, int edge, MeshIndex& mesh, uint16_t& neighbour) const {
  const NavTriangle* t = GetTriangle(tri);
  if (!t || edge < 0 || edge > 2) return false;
  mesh = RefMeshIndex(t->m_Neighbours[edge]);
  neighbour = RefElementIndex(t->m_Neighbours[edge]);
  return true;
}

// Finds the first edge whose link equals neighbour and returns its ends in mesh space, in this
// triangle's direction. Edge e runs from corner e to the next one, so edge 2 ends at corner 0.
bool NavMesh::GetSharedEdgePositions(uint16_t tri, TriangleRef neighbour, NavVector& a, NavVector& b) const {
  const NavTriangle* t = GetTriangle(tri);
  if (!t) return false;
  for (int edge = 0; edge < 3; ++edge) {
    if (t->m_Neighbours[edge] != neighbour) continue;
    a = GetVertices()[t->m_Vertices[edge]].m_Position;
    b = GetVertices()[t->m_Vertices[edge == 2 ? 0 : edge + 1]].m_Position;
    return true;
  }
  return false;
}

void NavMesh::GetTriangleNormal(NavVector& out, uint16_t tri) const {
  const NavTriangle* t = GetTriangle(tri);
  if (!t) {
    out = NavVector{};
    return;
  }
  const Vertex* v = GetVertices();
  const NavVector& p0 = v[t->m_Vertices[0]].m_Position;
  const NavVector& p1 = v[t->m_Vertices[1]].m_Position;
  const NavVector& p2 = v[t->m_Vertices[2]].m_Position;
  // Both sides are taken from corner p1. For (0,0,0), (1,0,0), (0,1,0) this is (-1,1,0) x (-1,0,0)
  // = (0,0,1), so counterclockwise triangles seen from above face up.
  out = Normalize(Cross(p2 - p1, p0 - p1));
}

void NavMesh::GetWorldTriangleNormal(NavVector& out, uint16_t tri) const {
  GetTriangleNormal(out, tri);
  if (!IsTransformed()) return;
  NavMatrix world;
  GetWorldMatrix(world);
  out = TransformDirection(world, out);
}

// Leaves out untouched when the triangle does not exist, so callers must know that tri is valid or
// fill out beforehand.
void NavMesh::GetTriangleVertices(uint16_t tri, NavVector out[3], bool toWorld) const {
  const NavTriangle* t = GetTriangle(tri);
  if (!t) return;
  const Vertex* v = GetVertices();
  for (int i = 0; i < 3; ++i) out[i] = v[t->m_Vertices[i]].m_Position;
  if (!toWorld || !IsTransformed()) return;
  NavMatrix world;
  GetWorldMatrix(world);
  for (int i = 0; i < 3; ++i) out[i] = TransformPoint(world, out[i]);
}

uint8_t NavMesh::GetAreaType(uint16_t tri) const {
  const NavTriangle* t = GetTriangle(tri);
  return t ? t->m_AreaType : 0;
}

uint32_t NavMesh::GetNavLinkCount() const {
  MeshServices* services = GetMeshServices();
  return services ? services->GetNavLinkCount(m_MeshIndex) : 0;
}

NavLink* NavMesh::FindNavLink(uint64_t key) const {
  MeshServices* services = GetMeshServices();
  return services ? services->FindNavLink(key) : nullptr;
}

NavLink* NavMesh::GetNavLink(uint32_t i) const {
  MeshServices* services = GetMeshServices();
  // The index is checked against the count first, so a number past the end yields null without
  // asking the services for it.
  return services && i < GetNavLinkCount() ? services->GetNavLink(m_MeshIndex, i) : nullptr;
}

bool NavMesh::FindNavLinksInVolume(const QueryVolume& volume, NavArray<NavLink*>& out) const {
  MeshServices* services = GetMeshServices();
  return services && services->FindNavLinksInVolume(m_MeshIndex, volume, out);
}

bool NavMesh::FindNavLinksInSphere(const EndpointParams& query, NavArray<NavLink*>& out) const {
  MeshServices* services = GetMeshServices();
  return services && services->FindNavLinksInSphere(m_MeshIndex, query, out);
}

bool NavMesh::SetBorderVisitorWords(uint16_t border, int32_t first, int32_t second) {
  NavMeshBorder* b = GetBorder(border);
  if (!b) return false;
  b->m_VisitorWords[0] = first;
  b->m_VisitorWords[1] = second;
  return true;
}

// Appends to out, which may already hold entries; the result tells whether this call added any.
// Passing the same edge twice, as GetBordersOfEdge does, adds each border once, because the edge
// test is a single condition per border.
bool NavMesh::GetBordersOfEdges(uint16_t tri, uint32_t edgeA, uint32_t edgeB, NavArray<uint16_t>& out) const {
  IndexList** list = m_TriangleBorders.Find(tri);
  if (!list) return false;
  bool any = false;
  for (uint16_t border : **list) {
    // Numbers past the end of m_Borders are passed over instead of being used as an index.
    if (border >= m_Borders.GetCount()) continue;
    const uint32_t edge = m_Borders[border].m_Edge;
    if (edge != edgeA && edge != edgeB) continue;
    out.Append(border);
    any = true;
  }
  return any;
}

bool NavMesh::GetBordersOfEdge(uint16_t tri, uint32_t edge, NavArray<uint16_t>& out) const {
  return GetBordersOfEdges(tri, edge, edge, out);
}

bool NavMesh::GetBordersOfTriangle(uint16_t tri, NavArray<uint16_t>& out) const {
  IndexList** list = m_TriangleBorders.Find(tri);
  if (!list || (*list)->GetCount() == 0) return false;
  out.AppendAll(**list);
  return true;
}

namespace {

// The corner of tri at vertex, or -1.
int CornerOf(const NavTriangle& t, int32_t vertex) {
  for (int k = 0; k < 3; ++k) {
    if (t.m_Vertices[k] == vertex) return k;
  }
  return -1;
}

}  // namespace

bool NavMesh::IsVertexOnOpenEdge(int32_t vertex, uint16_t tri) const {
  const NavTriangle* t = GetTriangle(tri);
  const int k = t ? CornerOf(*t, vertex) : -1;
  if (k < 0) return false;
  // Corner k starts edge k and ends edge (k + 2) % 3, so these are the two edges that touch the
  // vertex. For corner 0 they are edges 0 and 2, for corner 1 edges 1 and 0.
  return t->m_Neighbours[k] == InvalidRef || t->m_Neighbours[(k + 2) % 3] == InvalidRef;
}

bool NavMesh::IsVertexOnExternalEdge(int32_t vertex, uint16_t tri) const {
  const NavTriangle* t = GetTriangle(tri);
  const int k = t ? CornerOf(*t, vertex) : -1;
  if (k < 0) return false;
  return t->IsExternal(k) || t->IsExternal((k + 2) % 3);
}

// Decides by the mesh index inside the link, where IsVertexOnExternalEdge asks the triangle's own
// IsExternal. Open edges are excluded first, since InvalidRef names no mesh.
bool NavMesh::IsVertexOnForeignEdge(int32_t vertex, uint16_t tri) const {
  const NavTriangle* t = GetTriangle(tri);
  const int k = t ? CornerOf(*t, vertex) : -1;
  if (k < 0) return false;
  for (int e : {k, (k + 2) % 3}) {
    const TriangleRef n = t->m_Neighbours[e];
    if (n != InvalidRef && RefMeshIndex(n) != m_MeshIndex) return true;
  }
  return false;
}

void NavMesh::GetEdgeVertices(uint16_t tri, uint32_t edge, int32_t out[2]) const {
  const NavTriangle* t = GetTriangle(tri);
  if (!t || edge > 2) {
    out[0] = out[1] = -1;
    return;
  }
  out[0] = t->m_Vertices[edge];
  out[1] = t->m_Vertices[(edge + 1) % 3];
}

// Tests the edges in order 0, 1, 2 and returns the first one crossed, so a segment through a
// corner reports the lower-numbered edge that the test accepts. The points p and q must be in mesh
// space like the vertices. Use t and u only when the result is not -1.
int NavMesh::CrossedEdge(uint16_t tri, const NavVector& p, const NavVector& q, float& t, float& u) const {
  const NavTriangle* triangle = GetTriangle(tri);
  if (!triangle) return -1;
  const uint32_t corners[3] = {static_cast<uint32_t>(triangle->m_Vertices[0]),
                               static_cast<uint32_t>(triangle->m_Vertices[1]),
                               static_cast<uint32_t>(triangle->m_Vertices[2])};
  for (int e = 0; e < 3; ++e) {
    if (SegmentTriangleEdge(e, corners, GetVertices(), p, q, t, u)) return e;
  }
  return -1;
}

// --- copies and bounds ---

bool NavMesh::CopyFrom(const NavMesh& source) {
  // On false the mesh may be left half copied, so a caller should discard it, as SaveCompactedCopy
  // does.
  m_Active = source.m_Active;
  m_BorderTracking = source.m_BorderTracking;
  m_UserFlag = source.m_UserFlag;
  m_ChangeBox = source.m_ChangeBox;
  m_MeshId = source.m_MeshId;
  m_TileSetId = source.m_TileSetId;
  m_TileIndex = source.m_TileIndex;
  m_MultiStateId = source.m_MultiStateId;
  m_MultiStateStage = source.m_MultiStateStage;
  m_OwnerActorId = source.m_OwnerActorId;
  m_UserValue = source.m_UserValue;
  m_SurfaceType = source.m_SurfaceType;
  m_LocalMatrix = source.m_LocalMatrix;
  m_LocalBounds = source.m_LocalBounds;
  m_LocalBox = source.m_LocalBox;
  m_PatchCleanup = source.m_PatchCleanup;
  m_AgentRadius = source.m_AgentRadius;
  m_HeightMargin = source.m_HeightMargin;
  m_RadiusStep = source.m_RadiusStep;
  m_UserFloat = source.m_UserFloat;
  m_Layer = source.m_Layer;
  m_Version = source.m_Version;
  // The copy is not registered with the services, so it must not carry the source's index and pass
  // for that mesh.
  m_MeshIndex = InvalidMeshIndex;

  // Same indices, free slots included; the new pool's free list starts empty.
  VertexPool* pool = New<VertexPool>(MemNavMesh, "VertexPool", MemNavMesh);
  // The old pool is deleted only once the new one exists, so a failed allocation leaves this mesh
  // with a pool.
  if (!pool) return false;
  Delete(m_VertexPool);
  m_VertexPool = pool;
  const VertexPool& from = *source.m_VertexPool;
  // Triangles and borders name vertices by number, so leaving out unused ones here would shift all
  // later vertices and break the records copied below.
  for (uint32_t i = 0; i < from.GetVertexCount(); ++i) {
    const Vertex& v = from.GetVertex(i);
    pool->AddVertex(v.m_Position, v.m_RefCount, v.IsFixed());
  }

  m_Triangles.Assign(source.m_Triangles);
  m_NewTriangles.Assign(source.m_NewTriangles);
  m_ReleasedBorders.Assign(source.m_ReleasedBorders);
  m_ChangedTriangles.Assign(source.m_ChangedTriangles);
  m_Borders.Assign(source.m_Borders);
  m_ContourVertices.Assign(source.m_ContourVertices);
  m_StitchedMeshIds.Assign(source.m_StitchedMeshIds);
  m_PatchActors.Assign(source.m_PatchActors);
  m_BorderTriangles.Assign(source.m_BorderTriangles);
  ClearStitchBorders();
  for (auto it = source.m_StitchBorders.Begin(); !it.IsEnd(); source.m_StitchBorders.Next(it)) {
    // Each mesh deletes its own segment lists, so the lists are copied; sharing the pointers would
    // delete them twice.
    StitchSegments* segments = New<StitchSegments>(MemNavMesh, "MultiStateStitchBorders", MemNavMesh);
    if (!segments) return false;
    segments->Assign(*it.GetValue());
    // A list the map did not take has no owner yet and is deleted here.
    if (!m_StitchBorders.Insert(it.GetKey(), segments)) {
      Delete(segments);
      return false;
    }
  }

  // A new handler with the source's free slots; actor lists are not copied.
  NavMeshDynamicHandler* handler = New<NavMeshDynamicHandler>(MemNavMesh, "NavMeshDynamicHandler", this);
  if (!handler) return false;
  Delete(m_DynamicHandler);
  m_DynamicHandler = handler;
  handler->GetFreeTriangleSlots().Assign(source.m_DynamicHandler->GetFreeTriangleSlots());

  Delete(m_Partitioner);
  // BuildPartitioner returns false while a partitioner is set, so the pointer is cleared after
  // deletion. The new tree then files the copied triangles.
  m_Partitioner = nullptr;
  if (!BuildPartitioner()) return false;
  InsertAllTriangles();
  BuildBorderPartitioner();
  return true;
}

// The pool gives full extents, which are halved and widened by the agent radius in x and y and by
// the height margin in z. Extents of 10, 4, 2 with radius 0.5 and margin 1 give half sizes 5.5,
// 2.5, 2. When the pool has no bounds the box is zero, without margins.
OrientedBox NavMesh::ComputeLocalBounds() const {
  OrientedBox bounds;
  NavVector centre, extents;
  if (!m_VertexPool->GetBounds(centre, extents)) {
    bounds.centre = NavVector{};
    bounds.half = NavVector{};
    return bounds;
  }
  bounds.centre = WithW(centre, 0.0f);
  bounds.half = MakeVector(extents.x / 2.0f + m_AgentRadius, extents.y / 2.0f + m_AgentRadius,
                           extents.z / 2.0f + m_HeightMargin);
  return bounds;
}

// Sets both forms of the bounds together; changing m_LocalBounds alone would leave GetWorldBox
// with an old box.
void NavMesh::SetLocalBounds(const OrientedBox& bounds) {
  m_LocalBounds = bounds;
  m_LocalBox.FromOrientedBox(bounds);
}

void NavMesh::SetOwnerActor(int32_t actorId) {
  MeshServices* services = GetMeshServices();
  if (!services) {
    m_OwnerActorId = actorId;
    return;
  }
  // The placement under the old owner has to be read before the id changes, because ReplaceMesh is
  // handed that earlier matrix.
  NavMatrix previous = g_IdentityMatrix;
  if (m_OwnerActorId != -1 && !services->GetActorMatrix(m_OwnerActorId, previous)) previous = g_IdentityMatrix;
  m_OwnerActorId = actorId;
  // Only the mesh registered at this index is replaced, not another object that carries the same
  // index.
  if (m_MeshIndex != InvalidMeshIndex && services->GetMesh(m_MeshIndex) == this) services->ReplaceMesh(*this, previous);
}

void NavMesh::LeaveMultiState() {
  MeshServices* services = GetMeshServices();
  // The services need the old state id and stage, so the fields are reset only after this call.
  if (IsInMultiState() && services) services->RemoveFromMultiState(m_MeshId, m_MultiStateId, m_MultiStateStage);
  m_MultiStateId = 0;
  m_MultiStateStage = 0xFFFF;
}

bool NavMesh::IsCurrentStage() const {
  MeshServices* services = GetMeshServices();
  return IsInMultiState() && services && services->GetCurrentStage(m_MultiStateId) == m_MultiStateStage;
}

// The box only grows, in mesh space, so call this before and after a change to cover both the old
// and the new shape.
void NavMesh::GrowChangeBox(const IndexList& triangles) {
  const Vertex* v = GetVertices();
  for (uint16_t tri : triangles) {
    if (tri >= m_Triangles.GetCount()) continue;
    for (int32_t vertex : m_Triangles[tri].m_Vertices) m_ChangeBox.Add(v[vertex].m_Position);
  }
}

// --- triangle partitioner ---

bool NavMesh::BuildPartitioner() {
  if (m_Partitioner) return false;
  NavVector centre, extents;
  m_VertexPool->GetBounds(centre, extents);
  // The tree is square, so the larger extent sets its size: 30 by 12 gives 30.
  const float size = extents.x > extents.y ? extents.x : extents.y;
  m_Partitioner = New<TrianglePartitioner>(MemNavMesh, "TrianglePartitioner", centre.x, centre.y, size,
                                           TrianglePartitioner::DepthLimit);
  if (m_DynamicHandler) m_DynamicHandler->SetOperationActive(false);
  return m_Partitioner != nullptr;
}

namespace {

// The centre comes from the triangle's stored m_Centre but the half sizes from its vertices, so
// m_Centre must be up to date whenever a triangle is filed or erased.
void TriangleBox(const NavTriangle& t, const Vertex* v, float& x, float& y, float& hx, float& hy) {
  const NavVector half = t.HalfExtents2D(v);
  x = t.m_Centre.x;
  y = t.m_Centre.y;
  hx = half.x;
  hy = half.y;
}

}  // namespace

void NavMesh::InsertAllTriangles() {
  if (!m_Partitioner) return;
  const Vertex* v = GetVertices();
  for (uint32_t i = 0; i < m_Triangles.GetCount(); ++i) {
    const NavTriangle& t = m_Triangles[i];
    // Free slots are left out of the tree but still counted, so the number filed stays the
    // triangle's index.
    if (t.IsFree()) continue;
    float x, y, hx, hy;
    TriangleBox(t, v, x, y, hx, hy);
    m_Partitioner->Insert(x, y, hx, hy, static_cast<uint16_t>(i));
  }
}

void NavMesh::PartitionTriangles(const IndexList& triangles) {
  if (!m_Partitioner) return;
  for (uint16_t tri : triangles) {
    if (tri >= m_Triangles.GetCount()) continue;
    float x, y, hx, hy;
    TriangleBox(m_Triangles[tri], GetVertices(), x, y, hx, hy);
    m_Partitioner->Insert(x, y, hx, hy, tri);
  }
}

// Erase is given the box computed from the present vertices, so call this before they move or the
// triangle is changed, and PartitionTriangles afterwards. Otherwise the box no longer matches the
// one used for filing.
void NavMesh::UnpartitionTriangles(const IndexList& triangles) {
  if (!m_Partitioner) return;
  for (uint16_t tri : triangles) {
    if (tri >= m_Triangles.GetCount()) continue;
    float x, y, hx, hy;
    TriangleBox(m_Triangles[tri], GetVertices(), x, y, hx, hy);
    m_Partitioner->Erase(x, y, hx, hy, tri);
  }
}

void NavMesh::PrunePartitioner() {
  if (m_Partitioner && m_Partitioner->GetRoot()) m_Partitioner->PruneNode(m_Partitioner->GetRoot());
}

namespace {
NavMesh* RegisteredMesh(MeshIndex index) {
  MeshServices* services = GetMeshServices();
  return services ? services->GetMesh(index) : nullptr;
}
}  // namespace

// A reference into this mesh is answered without the services; others are looked up there and may
// give null.
const NavMesh* NavMesh::MeshOf(uint32_t ref) const {
  const MeshIndex index = RefMeshIndex(ref);
  return index == m_MeshIndex ? this : RegisteredMesh(index);
}

NavMesh* NavMesh::MeshOf(uint32_t ref) {
  const MeshIndex index = RefMeshIndex(ref);
  return index == m_MeshIndex ? this : RegisteredMesh(index);
}

}  // namespace Sextan
