// Questions about places that span all meshes: candidate meshes from the
// organizer and the tile sets, then each candidate's own query; projection
// onto the nearest mesh; accessors by packed reference; open-edge floods.
#include <cfloat>
#include <type_traits>

#include "sextan/core/geometry.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/manager/organizer.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

// Layers wrap at 32. The mask keeps the shift below the width of the word, so layer 3 gives 8,
// while layer 33 gives 2, just as layer 1 does.
uint32_t LayerBit(uint8_t layer) { return 1u << (layer & 31); }

// Runs a mesh query on every candidate into the caller's list; true when the
// list holds anything afterwards.
template <class Query, class Result, class Call>
bool Broadcast(const NavMeshManager& manager, const Query& query, NavArray<Result>& out, Call call) {
  // Held until the last mesh has answered, so the candidate pointers stay valid through the calls.
  // The collectors below take the same lock again, so one thread must be able to nest read locks.
  ReadLockGuard lock(&manager.GetLock());
  NavArray<NavMesh*> candidates(MemStackContainer);
  bool found;
  if constexpr (std::is_same_v<Query, EndpointParams>) {
    found = manager.CollectSphereCandidates(query, candidates);
  } else {
    found = manager.CollectVolumeCandidates(query, candidates);
  }
  if (found) {
    // Candidates are not merged: a mesh listed by two tile cells is queried once for each listing.
    for (NavMesh* mesh : candidates) call(*mesh, query, out);
  }
  // The caller's list is not emptied first, so entries from before the call also make this true.
  return out.GetCount() != 0;
}

void CopyResult(const ProjectionResult& from, ProjectionResult& to) {
  to.m_Triangle = from.m_Triangle;
  to.m_MeshPoint = from.m_MeshPoint;
  to.m_WorldPoint = from.m_WorldPoint;
  to.m_Distance = from.m_Distance;
  to.m_Direct = from.m_Direct;
}

}  // namespace

bool NavMeshManager::CollectSphereCandidates(const EndpointParams& params, NavArray<NavMesh*>& out) const {
  ReadLockGuard lock(&m_Lock);
  if (!m_Organizer) return false;
  return m_Organizer->QueryMeshes(LayerBit(params.m_Layer), params, out);
}

// The result counts the whole list, so it tells about this query only when out comes in empty, as
// the callers here pass it.
bool NavMeshManager::CollectVolumeCandidates(const QueryVolume& volume, NavArray<NavMesh*>& out) const {
  ReadLockGuard lock(&m_Lock);
  if (!m_Organizer) return false;
  m_Organizer->QueryMeshesInVolume(volume, LayerBit(volume.m_Layer), out);
  m_Organizer->QueryTileMeshesInVolume(volume, LayerBit(volume.m_Layer), out);
  return out.GetCount() != 0;
}

// Unlike the Find and Collect queries that go through Broadcast, this replaces what the caller's
// list held; after a failure the list is empty.
bool NavMeshManager::CollectNavMeshesInSphere(const EndpointParams& params, NavArray<NavMesh*>& out) const {
  out.SetCount(0);
  NavArray<NavMesh*> candidates(MemStackContainer);
  if (!CollectSphereCandidates(params, candidates)) return false;
  out.AppendAll(candidates);
  return true;
}

bool NavMeshManager::CollectNavMeshesInVolume(const QueryVolume& volume, NavArray<NavMesh*>& out) const {
  out.SetCount(0);
  NavArray<NavMesh*> candidates(MemStackContainer);
  if (!CollectVolumeCandidates(volume, candidates)) return false;
  out.AppendAll(candidates);
  return true;
}

bool NavMeshManager::FindNavLinksInSphere(const EndpointParams& params, NavArray<NavLink*>& out) const {
  return Broadcast(*this, params, out,
                   [](NavMesh& m, const EndpointParams& q, NavArray<NavLink*>& o) { m.FindNavLinksInSphere(q, o); });
}

bool NavMeshManager::FindNavLinksInVolume(const QueryVolume& volume, NavArray<NavLink*>& out) const {
  return Broadcast(*this, volume, out,
                   [](NavMesh& m, const QueryVolume& q, NavArray<NavLink*>& o) { m.FindNavLinksInVolume(q, o); });
}

bool NavMeshManager::FindBordersInSphere(const EndpointParams& params, NavArray<BorderRef>& out) const {
  return Broadcast(*this, params, out,
                   [](NavMesh& m, const EndpointParams& q, NavArray<BorderRef>& o) { m.FindBordersInSphere(q, o); });
}

bool NavMeshManager::FindBordersInVolume(const QueryVolume& volume, NavArray<BorderRef>& out) const {
  return Broadcast(*this, volume, out,
                   [](NavMesh& m, const QueryVolume& q, NavArray<BorderRef>& o) { m.FindBordersInVolume(q, o); });
}

bool NavMeshManager::CollectOpenEdgesInSphere(const EndpointParams& params, NavArray<OpenEdge>& out) const {
  return Broadcast(*this, params, out, [](NavMesh& m, const EndpointParams& q, NavArray<OpenEdge>& o) {
    m.CollectOpenEdgesInSphere(q, o);
  });
}

bool NavMeshManager::CollectOpenEdgesInVolume(const QueryVolume& volume, NavArray<OpenEdge>& out) const {
  return Broadcast(*this, volume, out,
                   [](NavMesh& m, const QueryVolume& q, NavArray<OpenEdge>& o) { m.CollectOpenEdgesInVolume(q, o); });
}

bool NavMeshManager::FindTrianglesInVolume(const QueryVolume& volume, NavArray<TriangleRef>& out) const {
  return Broadcast(*this, volume, out,
                   [](NavMesh& m, const QueryVolume& q, NavArray<TriangleRef>& o) { m.FindTrianglesInVolume(q, o); });
}

// The sphere is turned into a query volume first, so the meshes' volume test decides which
// triangles are returned.
bool NavMeshManager::FindTrianglesInSphere(const EndpointParams& params, NavArray<TriangleRef>& out) const {
  return FindTrianglesInVolume(MakeQueryVolume(params), out);
}

// Tries the hint's mesh alone, then all candidates, keeping the best direct hit and the best
// nearest triangle apart until the end. When no candidate mesh is found, result is left untouched.
bool NavMeshManager::FindClosestLocation(const EndpointParams& params, ProjectionResult& result,
                                         bool acceptNearest) const {
  ReadLockGuard lock(&m_Lock);
  const MeshIndex hintIndex = RefMeshIndex(params.m_HintTriangle);
  const NavMesh* hint = hintIndex != InvalidMeshIndex ? LoadedMesh(hintIndex) : nullptr;
  if (hint) {
    ProjectionResult direct;
    // A direct hit on the hint's mesh ends the search without looking at other meshes, even if one
    // of them would be closer.
    if (hint->ProjectPoint(params, direct, false)) {
      CopyResult(direct, result);
      return true;
    }
  }

  ProjectionResult bestDirect, bestNearest, scratch;
  float directDistance = FLT_MAX, nearestDistance = FLT_MAX;
  NavArray<NavMesh*> candidates(MemStackContainer);
  candidates.OpenGap(m_Meshes.GetCount(), 0, true);
  if (!CollectSphereCandidates(params, candidates)) return false;

  // The hint mesh was tried alone; with acceptNearest it is searched once
  // more, last, for its nearest triangle. A hint listed more than once (tile
  // cells may list a mesh twice) is moved to the end only once.
  bool hintMoved = false, hintDone = false;
  for (uint32_t i = 0; i < candidates.GetCount(); ++i) {
    const NavMesh* mesh = candidates[i];
    // Every candidate starts from a clear direct flag, so that a nearest
    // triangle is never taken for a direct hit of an earlier candidate.
    scratch.m_Direct = 0;
    if (mesh == hint) {
      if (!acceptNearest || hintDone) continue;
      // The hint has to come last, so it is appended again and skipped until then. With hint H and
      // candidates H, A, H, the first H adds a fourth entry, A is searched, the third entry is
      // skipped and the fourth is searched.
      if (i + 1 != candidates.GetCount()) {
        if (!hintMoved) candidates.Append(candidates[i]);
        hintMoved = true;
        continue;
      }
      hintDone = true;
      // The hint's direct projection has already failed above, so whatever is found here competes
      // as a nearest triangle and its direct flag is cleared.
      if (!mesh->FindClosestLocation(params, scratch)) continue;
      const float d = LengthSq4(scratch.m_WorldPoint - params.m_Position);
      if (d < nearestDistance) {
        bestNearest = scratch;
        bestNearest.m_Direct = 0;
        nearestDistance = d;
      }
      continue;
    }
    if (!mesh->ProjectPoint(params, scratch, acceptNearest)) continue;
    // Distances are squared and measured in world space, which makes results from differently
    // placed meshes comparable.
    const float d = LengthSq4(scratch.m_WorldPoint - params.m_Position);
    if (scratch.m_Direct) {
      if (d < directDistance) {
        bestDirect = scratch;
        directDistance = d;
      }
    } else if (d < nearestDistance) {
      bestNearest = scratch;
      nearestDistance = d;
    }
  }
  // A direct hit wins ties, but not against a closer nearest triangle: squared distances 4 and 4
  // choose the direct hit, 4 and 1 the nearest triangle. Without acceptNearest only direct hits
  // count.
  const ProjectionResult& chosen = (!acceptNearest || directDistance <= nearestDistance) ? bestDirect : bestNearest;
  CopyResult(chosen, result);
  // When no candidate projected, the untouched bestDirect has been copied, so the answer relies on
  // a fresh ProjectionResult holding InvalidRef.
  return result.m_Triangle != InvalidRef;
}

// Turns the closest location into a mesh position: the point is the mesh-space one, to be read
// together with its owner actor. On failure out is not written.
bool NavMeshManager::LocateMeshPosition(const EndpointParams& params, MeshPosition& out, bool acceptNearest) const {
  ProjectionResult scratch;
  if (!FindClosestLocation(params, scratch, acceptNearest)) return false;
  ReadLockGuard lock(&m_Lock);
  const NavMesh* mesh = GetNavMeshOfTriangle(scratch.m_Triangle);
  out.m_Point = scratch.m_MeshPoint;
  out.m_Triangle = scratch.m_Triangle;
  out.m_Words[0] = out.m_Words[1] = -1;
  out.m_Word = 0;
  // The search gave up its lock before this one was taken, so the mesh can be gone by now. A
  // missing mesh gets the same values as one without a transform: no owner actor and surface type
  // 1.
  if (mesh && mesh->IsTransformed()) {
    out.m_OwnerActorId = mesh->GetOwnerActorId();
    out.m_SurfaceType = static_cast<uint32_t>(mesh->GetSurfaceType());
  } else {
    out.m_OwnerActorId = -1;
    out.m_SurfaceType = 1;
  }
  return true;
}

// The mesh supplies both the mesh index and the triangle index, so a neighbour across a mesh
// boundary is packed like one inside. An unloaded mesh and an edge without neighbour both give
// InvalidRef.
TriangleRef NavMeshManager::GetTriangleNeighbour(TriangleRef ref, uint32_t edge) const {
  ReadLockGuard lock(&m_Lock);
  const NavMesh* mesh = LoadedMesh(RefMeshIndex(ref));
  MeshIndex other;
  uint16_t triangle;
  if (!mesh || !mesh->GetNeighbour(RefElementIndex(ref), static_cast<int>(edge), other, triangle)) return InvalidRef;
  return MakeRef(other, triangle);
}

// The lock covers the lookup only, not later use of the returned pointer.
NavTriangle* NavMeshManager::GetTriangle(TriangleRef ref) const {
  ReadLockGuard lock(&m_Lock);
  NavMesh* mesh = LoadedMesh(RefMeshIndex(ref));
  return mesh ? mesh->GetTriangle(RefElementIndex(ref)) : nullptr;
}

bool NavMeshManager::GetEdgePositions(TriangleRef ref, uint32_t edge, NavVector& a, NavVector& b) const {
  ReadLockGuard lock(&m_Lock);
  return GetEdgePositionsHeld(ref, edge, a, b);
}

// The caller must hold the lock. Edge k runs from vertex k to vertex (k + 1) % 3, so edge 2 goes
// from vertex 2 back to vertex 0. Positions are read as the mesh stores them, with no transform
// applied here.
bool NavMeshManager::GetEdgePositionsHeld(TriangleRef ref, uint32_t edge, NavVector& a, NavVector& b) const {
  const NavMesh* mesh = LoadedMesh(RefMeshIndex(ref));
  const NavTriangle* t = mesh ? mesh->GetTriangle(RefElementIndex(ref)) : nullptr;
  if (!t || edge > 2) return false;
  a = mesh->GetVertices()[t->m_Vertices[edge]].m_Position;
  b = mesh->GetVertices()[t->m_Vertices[(edge + 1) % 3]].m_Position;
  return true;
}

bool NavMeshManager::GetSharedEdgePositions(TriangleRef ref, TriangleRef neighbour, NavVector& a, NavVector& b) const {
  ReadLockGuard lock(&m_Lock);
  const NavMesh* mesh = LoadedMesh(RefMeshIndex(ref));
  return mesh && mesh->GetSharedEdgePositions(RefElementIndex(ref), neighbour, a, b);
}

// A reference or edge number that cannot be resolved also gives false, and t and u are then left
// unwritten.
bool NavMeshManager::IntersectEdgeWithSegment(TriangleRef ref, uint32_t edge, const NavVector& p, const NavVector& q,
                                              float& t, float& u) const {
  NavVector a, b;
  if (!GetEdgePositions(ref, edge, a, b)) return false;
  return IntersectSegments2D(a, b, p, q, t, u);
}

NavMeshBorder* NavMeshManager::GetBorder(BorderRef ref) const {
  ReadLockGuard lock(&m_Lock);
  NavMesh* mesh = LoadedMesh(RefMeshIndex(ref));
  return mesh ? mesh->GetBorder(RefElementIndex(ref)) : nullptr;
}

bool NavMeshManager::SetBorderVisitorWords(BorderRef ref, const BorderVisitorWords& words) {
  NavMesh* mesh = GetNavMeshOfTriangle(ref);
  return mesh && mesh->SetBorderVisitorWords(RefElementIndex(ref), words.m_Words[0], words.m_Words[1]);
}

// An empty map returns before the write lock is asked for, so it never holds up readers.
void NavMeshManager::ApplyBorderVisitorWords(const Tollix::SacHashMap<uint32_t, BorderVisitorWords>& words) {
  if (words.GetCount() == 0) return;
  WriteLockGuard lock(&m_Lock);
  MeshIndex current = InvalidMeshIndex;
  NavMesh* mesh = nullptr;
  bool first = true;
  for (auto it = words.Begin(); !it.IsEnd(); words.Next(it)) {
    const MeshIndex index = RefMeshIndex(it.GetKey());
    // The mesh is looked up again only when the index changes between consecutive entries: indices
    // 4, 4, 7 cost two lookups. The first flag forces a lookup for the first entry, even if its
    // index equals the initial value of current.
    if (first || index != current) {
      mesh = GetNavMesh(index);
      current = index;
      first = false;
    }
    if (mesh)
      mesh->SetBorderVisitorWords(RefElementIndex(it.GetKey()), it.GetValue().m_Words[0], it.GetValue().m_Words[1]);
  }
}

// The visitor runs with the write lock held for the whole pass. Slots of m_Meshes may be empty and
// are skipped.
void NavMeshManager::VisitBorderContours(BorderVisitor& visitor) {
  WriteLockGuard lock(&m_Lock);
  for (uint32_t i = 0; i < m_Meshes.GetCount(); ++i) {
    if (m_Meshes[i]) m_Meshes[i]->VisitBorderContours(visitor);
  }
}

// --- open-edge floods ---

void NavMeshManager::FloodStep(const EndpointParams& filter, NavArray<TriangleRef>& queue,
                               NavArray<TriangleRef>& visited, bool first, const AxisBox& box,
                               NavArray<OpenEdge>& out) const {
  // The last entry is taken, so the queue works as a stack and the flood goes depth first. The
  // caller makes sure it is not empty.
  const TriangleRef ref = queue[queue.GetCount() - 1];
  queue.SetCount(queue.GetCount() - 1);
  // Marked before any test, so a triangle rejected below is not queued again by its other
  // neighbours.
  visited.Append(ref);

  // Locked for one step rather than by the flood as a whole, so each step looks its mesh up anew
  // and checks it again.
  ReadLockGuard lock(&m_Lock);
  const NavMesh* mesh = LoadedMesh(RefMeshIndex(ref));
  // Surfaces are bit masks and need one bit in common; the flood stops at meshes that fail the
  // filter, reporting no edges for them.
  if (!mesh || (mesh->GetSurfaceType() & filter.m_Surface) == 0 ||
      LayerBit(mesh->GetLayer()) != LayerBit(filter.m_Layer) ||
      (!filter.GetAcceptInactiveMesh() && !mesh->IsActive())) {
    return;
  }
  // A reference may outlive its triangle when a neighbouring mesh changed.
  const uint16_t tri = RefElementIndex(ref);
  const NavTriangle* t = mesh->GetTriangle(tri);
  if (!t || t->IsFree()) return;
  NavVector local[3];
  mesh->GetTriangleVertices(tri, local, false);
  NavVector world[3] = {local[0], local[1], local[2]};
  if (mesh->IsTransformed()) mesh->GetTriangleVertices(tri, world, true);
  // The first triangle is exempt from the box test: the one nearest to a point may lie wholly
  // outside the box, and the flood would end before it began.
  if (!first) {
    float lowX = world[0].x, highX = world[0].x, lowY = world[0].y, highY = world[0].y;
    for (const NavVector& p : world) {
      lowX = p.x < lowX ? p.x : lowX;
      highX = p.x > highX ? p.x : highX;
      lowY = p.y < lowY ? p.y : lowY;
      highY = p.y > highY ? p.y : highY;
    }
    // Only x and y are compared, so height never stops the flood; a triangle that just touches the
    // box is kept.
    if (highX < box.minimum.x || lowX > box.maximum.x || highY < box.minimum.y || lowY > box.maximum.y) return;
  }
  // The sign of z gives the winding seen from above. Open edges are written counter-clockwise
  // whatever the winding: for k = 2, a counter-clockwise triangle gives vertex 2 to 0, a clockwise
  // one 0 to 2. Their end points stay in mesh space, although the box test used world space.
  const NavVector turn = Cross(local[1] - local[0], local[2] - local[0]);
  for (int k : {2, 0, 1}) {
    const int next = (k + 1) % 3;
    if (t->m_Neighbours[k] == InvalidRef) {
      const bool ccw = turn.z > 0.0f;
      OpenEdge edge;
      edge.m_Triangle = ref;
      edge.m_Edge = k;
      edge.m_StartVertex = t->m_Vertices[ccw ? k : next];
      edge.m_EndVertex = t->m_Vertices[ccw ? next : k];
      edge.m_Start = ccw ? local[k] : local[next];
      edge.m_End = ccw ? local[next] : local[k];
      out.Append(edge);
      continue;
    }
    TriangleRef neighbour;
    if (t->IsExternal(k)) {
      MeshIndex other;
      uint16_t triangle;
      mesh->GetNeighbour(tri, k, other, triangle);
      neighbour = MakeRef(other, triangle);
    } else {
      // Inside the mesh only the element index of the stored link is used; the mesh index comes
      // from the mesh itself, so the reference compares equal to those in visited.
      neighbour = MakeRef(mesh->GetMeshIndex(), RefElementIndex(t->m_Neighbours[k]));
    }
    if (!visited.Contains(neighbour)) queue.AppendUnique(neighbour);
  }
}

void NavMeshManager::Flood(const EndpointParams& filter, NavArray<TriangleRef>& queue, const AxisBox& box,
                           NavArray<OpenEdge>& out) const {
  NavArray<TriangleRef> visited(MemStackContainer);
  visited.OpenGap(32, 0, true);
  bool first = true;
  // This ends because each step moves one reference into visited, and FloodStep queues none that
  // is already there.
  while (queue.GetCount() != 0) {
    if (visited.Contains(queue[queue.GetCount() - 1])) {
      queue.SetCount(queue.GetCount() - 1);  // a seed listed twice
      continue;
    }
    FloodStep(filter, queue, visited, first, box, out);
    first = false;
  }
}

// The nearest triangle is accepted as seed, so the point need not lie directly on a mesh. The
// seed's projection stays in result for the caller.
bool NavMeshManager::FloodOpenEdgesAroundPoint(const EndpointParams& params, ProjectionResult& result,
                                               NavArray<OpenEdge>& out) const {
  if (!FindClosestLocation(params, result, true)) return out.GetCount() != 0;
  AxisBox box;
  // The box is flat in z, which does no harm because FloodStep compares x and y only.
  box.Add(params.m_Position - MakeVector(params.m_Radius, params.m_Radius, 0));
  box.Add(params.m_Position + MakeVector(params.m_Radius, params.m_Radius, 0));
  NavArray<TriangleRef> queue(MemStackContainer);
  queue.OpenGap(32, 0, true);
  queue.Append(result.m_Triangle);
  Flood(params, queue, box, out);
  return out.GetCount() != 0;
}

bool NavMeshManager::FloodOpenEdgesInVolume(const QueryVolume& volume, NavArray<OpenEdge>& out) const {
  NavArray<TriangleRef> queue(MemStackContainer);
  queue.OpenGap(32, 0, true);
  if (!FindTrianglesInVolume(volume, queue)) return out.GetCount() == 0;
  // Every triangle found in the volume is a seed, so separate patches of mesh are all reached; the
  // last one listed is stepped first and skips the box test.
  Flood(MakeEndpointParams(volume), queue, volume.m_AxisBox, out);
  return out.GetCount() == 0;
}

}  // namespace Sextan
