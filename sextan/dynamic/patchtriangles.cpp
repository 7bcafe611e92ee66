// The triangle primitives of run-time patching: adding and removing patch
// triangles and linking new triangles to their neighbours.
#include "sextan/core/meshservices.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/navlinks/navlink.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/core/actor.h"

namespace Sextan {

namespace {

int32_t VertexOf(const NavTriangle& t, uint32_t corner) { return t.m_Vertices[corner]; }

// The edge of t running from a to b, or -1.
int EdgeFromTo(const NavTriangle& t, int32_t a, int32_t b) {
  for (int e = 0; e < 3; ++e) {
    if (t.m_Vertices[e] == a && t.m_Vertices[(e + 1) % 3] == b) return e;
  }
  return -1;
}

}  // namespace

// Fills a free slot, or a new one at the end of the array, and returns its index. The triangle
// comes out without neighbours; LinkNewTriangles connects it afterwards. An empty actor list gives
// an unpatched triangle.
uint16_t NavMeshDynamicHandler::AddPatchTriangle(const int32_t vertices[3], const ActorList& actors,
                                                 uint8_t areaType, bool keepIndices) {
  int32_t corners[3];
  // Without keepIndices any negative corner is stored as -1; with it the caller's own negative
  // values survive in the triangle.
  for (int i = 0; i < 3; ++i) corners[i] = (vertices[i] < 0 && !keepIndices) ? -1 : vertices[i];
  uint8_t patchType = 0;
  if (MeshServices* services = GetMeshServices()) {
    for (int32_t id : actors) {
      // The types of all actors found are merged bit by bit: 1 and 4 give 5. Ids without an actor
      // add nothing.
      if (Actor* actor = services->FindActor(id)) patchType = static_cast<uint8_t>(patchType | actor->GetPatchType());
    }
  }
  NavArray<NavTriangle>& triangles = m_Mesh->m_Triangles;
  uint16_t index;
  if (m_FreeTriangleSlots.GetCount() != 0) {
    index = m_FreeTriangleSlots[m_FreeTriangleSlots.GetCount() - 1];
    m_FreeTriangleSlots.SetCount(m_FreeTriangleSlots.GetCount() - 1);
  } else {
    index = static_cast<uint16_t>(triangles.GetCount());
    triangles.Append(NavTriangle{});
    triangles[index].m_Flags = 0;
  }
  // Taken after the Append above, which may move the array and would leave an earlier reference
  // dangling.
  NavTriangle& t = triangles[index];
  // Only real vertices are counted; a negative corner names none.
  Vertex* pool = m_Mesh->GetVertexPool().GetVertices();
  // A reused slot still carries the flags of its last triangle, FlagFree among them, so these bits
  // are cleared before it counts as live again.
  t.m_Flags &= static_cast<uint8_t>(~(NavTriangle::FlagExternalEdges | NavTriangle::FlagFree | NavTriangle::FlagPatched));
  t.ClearNeighbours();
  t.m_PatchType = patchType;
  t.m_AreaType = areaType;
  for (int i = 0; i < 3; ++i) {
    t.m_Vertices[i] = corners[i];
    // RemoveTriangle takes this count back; a vertex whose count falls to zero can be freed at the
    // end of RemovePatchOfActor.
    if (corners[i] >= 0) ++pool[corners[i]].m_RefCount;
  }
  if (corners[0] >= 0 && corners[1] >= 0 && corners[2] >= 0) t.RecomputeCentre(pool);
  m_Mesh->m_NewTriangles.AppendUnique(index);
  IndexList one(MemStackContainer);
  one.Append(index);
  m_Mesh->PartitionTriangles(one);
  if (actors.GetCount() != 0) {
    InsertActors(index, actors);
    // The flag goes together with the actor list: SameKindWithout treats a patched triangle
    // without a list as unlike its neighbours.
    t.m_Flags |= NavTriangle::FlagPatched;
  }
  return index;
}

// Frees the slot but leaves the array its length, so the indices of other triangles stay valid.
// The triangle must be live: a second call would count its vertices down again and list the slot
// twice. An index past the end changes nothing and still returns true.
bool NavMeshDynamicHandler::RemoveTriangle(uint16_t triangle) {
  NavArray<NavTriangle>& triangles = m_Mesh->m_Triangles;
  if (triangle >= triangles.GetCount()) return true;
  IndexList one(MemStackContainer);
  one.Append(triangle);
  m_Mesh->UnpartitionTriangles(one);

  const MeshIndex self = m_Mesh->GetMeshIndex();
  MeshServices* services = GetMeshServices();
  if (services && self != InvalidMeshIndex) {
    const TriangleRef ref = MakeRef(self, triangle);
    const uint32_t links = services->GetNavLinkCount(self);
    for (uint32_t i = 0; i < links; ++i) {
      const NavLink* link = services->GetNavLink(self, i);
      if (link && (link->m_Source.m_Triangle == ref || link->m_Destination.m_Triangle == ref)) {
        // Links that start or end on this triangle are noted by id here and not removed.
        m_TouchedNavLinks.AppendUnique(link->m_Id);
      }
    }
  }

  NavTriangle& t = triangles[triangle];
  for (uint32_t edge = 0; edge < 3; ++edge) {
    NavArray<uint16_t> borders(MemStackContainer);
    m_Mesh->GetBordersOfEdge(triangle, edge, borders);
    // The borders are noted before DropTriangleBorders below takes them off the triangle.
    for (uint16_t border : borders) m_Mesh->m_ReleasedBorders.AppendUnique(border);
    const TriangleRef link = t.m_Neighbours[edge];
    if (link == InvalidRef) continue;
    NavMesh* neighbourMesh = m_Mesh;
    if (t.IsExternal(static_cast<int>(edge))) {
      // Across an external edge the neighbour belongs to another mesh, which has to be looked up;
      // if it cannot be found there is no back link to cut.
      neighbourMesh = services ? services->GetMesh(RefMeshIndex(link)) : nullptr;
      if (!neighbourMesh) continue;
    }
    const uint16_t other = static_cast<uint16_t>(link & 0xFFFFu);
    NavTriangle* n = neighbourMesh->GetTriangle(other);
    if (!n) continue;
    for (uint32_t k = 0; k < 3; ++k) {
      // The neighbour's own edge number is not stored, so its three edges are searched for the one
      // that points back here.
      if (n->m_Neighbours[k] == MakeRef(self, triangle)) {
        neighbourMesh->LinkEdge(other, k, InvalidMeshIndex, 0xFFFF);
        break;
      }
    }
  }
  m_Mesh->DropTriangleBorders(triangle);
  EraseActors(triangle);
  Vertex* pool = m_Mesh->GetVertexPool().GetVertices();
  for (int32_t v : t.m_Vertices) {
    if (v >= 0) --pool[v].m_RefCount;
  }
  t.m_Flags = static_cast<uint8_t>((t.m_Flags & ~NavTriangle::FlagPatched) | NavTriangle::FlagFree);
  m_FreeTriangleSlots.Append(triangle);
  m_Mesh->m_BorderTriangles.RemoveAll(triangle);
  m_Mesh->m_ChangedTriangles.RemoveAll(triangle);
  return true;
}

// Removes the listed triangles and keeps their surviving neighbours as candidates, which is where
// LinkNewTriangles looks for the edges around the hole. For a list of 4 and 5, where 4 touches 5
// and 9, 9 becomes a candidate and 5 does not.
void NavMeshDynamicHandler::RemoveTriangles(const IndexList& list) {
  const NavArray<NavTriangle>& triangles = m_Mesh->m_Triangles;
  for (uint16_t triangle : list) {
    if (triangle >= triangles.GetCount()) continue;
    const NavTriangle& t = triangles[triangle];
    for (int edge = 0; edge < 3; ++edge) {
      const TriangleRef link = t.m_Neighbours[edge];
      if (link == InvalidRef || t.IsExternal(edge)) continue;
      const uint16_t other = static_cast<uint16_t>(link & 0xFFFFu);
      if (!list.Contains(other)) m_CandidateNeighbours.AppendUnique(other);
    }
    RemoveTriangle(triangle);
  }
}

// Links created triangles first to each other by adjacency, then their open edges to the mesh
// around them by shared vertices. Adjacency has three entries per triangle, each a position in
// created, not a mesh index, or negative for none: entry 5 is edge 2 of created[1], and the value
// 0 there means created[0].
void NavMeshDynamicHandler::LinkNewTriangles(const IndexList& created, const NavArray<int32_t>& adjacency) {
  NavArray<NavTriangle>& triangles = m_Mesh->m_Triangles;
  const MeshIndex self = m_Mesh->GetMeshIndex();
  const uint32_t count = created.GetCount();
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t index = created[i];
    if (index == 0xFFFF || index >= triangles.GetCount()) continue;
    bool linked[3] = {false, false, false};
    int linkedCount = 0;
    for (uint32_t k = 0; k < 3 && i * 3 + k < adjacency.GetCount(); ++k) {
      const int32_t at = adjacency[i * 3 + k];
      if (at < 0 || static_cast<uint32_t>(at) >= count || created[static_cast<uint32_t>(at)] == 0xFFFF) continue;
      // Sets this side alone; the other triangle gets its link from its own adjacency entry.
      m_Mesh->LinkEdge(index, k, self, created[static_cast<uint32_t>(at)]);
      linked[k] = true;
      ++linkedCount;
    }
    if (linkedCount == 3) continue;
    // During an operation without separating edges the neighbours can be looked for among the
    // candidates; otherwise the whole mesh is searched.
    const bool fromCandidates = m_OperationActive && m_SeparatingEdges.GetCount() == 0;
    const uint32_t searchCount = fromCandidates ? m_CandidateNeighbours.GetCount() : triangles.GetCount();
    for (uint32_t k : {2u, 0u, 1u}) {
      if (linked[k] || triangles[index].m_Neighbours[k] != InvalidRef) continue;
      const int32_t c = VertexOf(triangles[index], k), n = VertexOf(triangles[index], (k + 1) % 3);
      for (uint32_t s = 0; s < searchCount; ++s) {
        const uint16_t candidate = fromCandidates ? m_CandidateNeighbours[s] : static_cast<uint16_t>(s);
        if (candidate == index || candidate >= triangles.GetCount() || triangles[candidate].IsFree()) continue;
        // Neighbours wind the same way, so they run along a shared edge in opposite directions:
        // edge 3 to 7 here must be 7 to 3 in the candidate.
        const int e = EdgeFromTo(triangles[candidate], n, c);
        if (e < 0) continue;
        m_Mesh->LinkEdge(index, k, self, candidate);
        m_Mesh->LinkEdge(candidate, static_cast<uint32_t>(e), self, index);
        break;
      }
    }
    // Lets triangles later in created find this one, since the search count is read again for each
    // of them.
    if (fromCandidates) m_CandidateNeighbours.Append(index);
  }
}

// Adds the list to the candidates, then compares each pair of them and links both sides where they
// share an edge. It compares vertices alone and needs no adjacency.
void NavMeshDynamicHandler::RelinkCandidates(const IndexList& list) {
  for (uint16_t t : list) m_CandidateNeighbours.AppendUnique(t);
  NavArray<NavTriangle>& triangles = m_Mesh->m_Triangles;
  const MeshIndex self = m_Mesh->GetMeshIndex();
  const uint32_t count = m_CandidateNeighbours.GetCount();
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t a = m_CandidateNeighbours[i];
    if (a >= triangles.GetCount()) continue;
    for (uint32_t j = i + 1; j < count; ++j) {
      const uint16_t b = m_CandidateNeighbours[j];
      if (b >= triangles.GetCount()) continue;
      // The edges of a and of b that hold the two shared vertices.
      int shared = 0;
      int edgeA = -1, edgeB = -1;
      for (int ea = 0; ea < 3; ++ea) {
        const int32_t p = triangles[a].m_Vertices[ea], q = triangles[a].m_Vertices[(ea + 1) % 3];
        for (int eb = 0; eb < 3; ++eb) {
          const int32_t r = triangles[b].m_Vertices[eb], s = triangles[b].m_Vertices[(eb + 1) % 3];
          // Either direction is accepted here, unlike in EdgeFromTo.
          if ((p == r && q == s) || (p == s && q == r)) {
            edgeA = ea;
            edgeB = eb;
          }
        }
      }
      for (int32_t v : triangles[a].m_Vertices) {
        for (int32_t w : triangles[b].m_Vertices) shared += (v == w && v >= 0) ? 1 : 0;
      }
      // Exactly two common corners make a neighbour; three would mean two triangles over the same
      // corners, which are not linked. Negative corners do not count as shared.
      if (shared != 2 || edgeA < 0) continue;
      m_Mesh->LinkEdge(a, static_cast<uint32_t>(edgeA), self, b);
      m_Mesh->LinkEdge(b, static_cast<uint32_t>(edgeB), self, a);
    }
  }
}

// Both lists hold triangle indices, which no longer fit once triangles have moved. A slot kept
// from before could make AddPatchTriangle overwrite a live triangle.
void NavMeshDynamicHandler::ResetAfterCompaction() {
  m_FreeTriangleSlots.Release();
  m_CandidateNeighbours.SetCount(0);
}

void NavMeshDynamicHandler::CollectFreeSlots(NavArray<uint32_t>& out) const {
  for (uint16_t slot : m_FreeTriangleSlots) out.Append(MakeRef(m_Mesh->GetMeshIndex(), slot));
}

// Appends the triangles met when turning round corner number edge of the start triangle, beginning
// across that edge. The start itself is left out. The walk ends at an open or external edge, or on
// coming back to the start.
void NavMeshDynamicHandler::CollectFan(uint16_t triangle, uint32_t edge, IndexList& out) const {
  const NavArray<NavTriangle>& triangles = m_Mesh->m_Triangles;
  if (triangle >= triangles.GetCount() || edge > 2) return;
  uint16_t previous = triangle;
  TriangleRef link = triangles[triangle].m_Neighbours[edge];
  bool external = triangles[triangle].IsExternal(static_cast<int>(edge));
  // Every step enters a new triangle of this mesh, so the fan ends within
  // the triangle count even on damaged links.
  for (uint32_t steps = 0; steps <= triangles.GetCount(); ++steps) {
    if (link == InvalidRef || external) return;
    const uint16_t current = static_cast<uint16_t>(link & 0xFFFFu);
    if (current == triangle || current >= triangles.GetCount()) return;
    out.Append(current);
    const NavTriangle& t = triangles[current];
    int back = -1;
    for (int k = 0; k < 3; ++k) {
      if (!t.IsExternal(k) && t.m_Neighbours[k] != InvalidRef && (t.m_Neighbours[k] & 0xFFFFu) == previous) back = k;
    }
    if (back < 0) return;
    // The edge after the one entered by starts at the pivot. From (5, 6, 7) over edge 0 into (6,
    // 5, 9), the way back is edge 0, and edge 1, from 5 to 9, leads on round vertex 5.
    const int next = (back + 1) % 3;
    link = t.m_Neighbours[next];
    external = t.IsExternal(next);
    previous = current;
  }
}

void NavMeshDynamicHandler::RecomputeCentroids(const IndexList& list) {
  const Vertex* pool = m_Mesh->GetVertices();
  for (uint16_t t : list) {
    if (NavTriangle* tri = m_Mesh->GetTriangle(t)) tri->RecomputeCentre(pool);
  }
}

// Appends the triangle's actors except the given one, and nothing for an unpatched triangle.
// RemoveFanVertex gives this list to the new triangles, so they come out already without the actor
// being removed.
void NavMeshDynamicHandler::OtherActors(uint16_t triangle, int32_t actor, ActorList& out) const {
  const NavTriangle* t = m_Mesh->GetTriangle(triangle);
  if (!t || !t->IsPatched()) return;
  if (const ActorList* list = ActorsOf(triangle)) {
    for (int32_t id : *list) {
      if (id != actor) out.Append(id);
    }
  }
}

}  // namespace Sextan

namespace Sextan {

namespace {

// Twice the signed x-y area of the triangle over three points.
float Area2(const NavVector& a, const NavVector& b, const NavVector& c) {
  // Positive for counter-clockwise points: (0,0), (1,0), (0,1) give 1.
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Compares the squared sine of the angle at a with 1e-10, multiplied out so that the size of the
// triangle does not matter and nothing is divided. Two equal points make both sides 0, which
// counts as flat.
bool IsFlatTriangle(const NavVector& a, const NavVector& b, const NavVector& c) {
  const float ux = b.x - a.x, uy = b.y - a.y, vx = c.x - a.x, vy = c.y - a.y;
  const float cross = ux * vy - uy * vx;
  return cross * cross <= 1e-10f * (ux * ux + uy * uy) * (vx * vx + vy * vy);
}

// The corner lying between the other two on their line, or -1.
int MiddleCorner(const NavVector p[3]) {
  for (int i = 0; i < 3; ++i) {
    const NavVector& m = p[i];
    const NavVector& a = p[(i + 1) % 3];
    const NavVector& b = p[(i + 2) % 3];
    // The arms to the other two corners point opposite ways only at the middle one: for x values
    // 0, 10 and 4 on one line, the corner at 4 gives -4 * 6 = -24. Where two corners coincide no
    // product is negative.
    if ((a.x - m.x) * (b.x - m.x) + (a.y - m.y) * (b.y - m.y) < 0.0f) return i;
  }
  return -1;
}

}  // namespace

// Gets rid of a triangle without area by swapping the long edge it shares with its neighbour for
// the other diagonal of their quad. All checks come before the first change, so false means the
// mesh is as it was.
bool NavMeshDynamicHandler::FlipFlatTriangle(uint16_t t) {
  NavArray<NavTriangle>& triangles = m_Mesh->m_Triangles;
  if (t >= triangles.GetCount() || triangles[t].IsFree()) return false;
  const Vertex* pool = m_Mesh->GetVertices();
  NavVector p[3];
  for (int k = 0; k < 3; ++k) p[k] = pool[triangles[t].m_Vertices[k]].m_Position;
  if (!IsFlatTriangle(p[0], p[1], p[2])) return false;
  const int i = MiddleCorner(p);
  if (i < 0) return false;
  // T = (m, a, b) with m on the long edge a-b; N across a-b holds o.
  const int longEdge = (i + 1) % 3;
  const NavTriangle& tt = triangles[t];
  if (tt.IsExternal(longEdge) || tt.m_Neighbours[longEdge] == InvalidRef) return false;
  const uint16_t n = RefElementIndex(tt.m_Neighbours[longEdge]);
  // Both triangles keep their own actor list and area type while their ground changes, so these
  // must agree; -1 stands for no actor to ignore.
  if (n >= triangles.GetCount() || triangles[n].IsFree() || !SameKindWithout(t, n, -1)) return false;
  const NavTriangle& nt = triangles[n];
  const int32_t m = tt.m_Vertices[i], a = tt.m_Vertices[(i + 1) % 3], b = tt.m_Vertices[(i + 2) % 3];
  int k = -1;
  for (int j = 0; j < 3; ++j) {
    if (nt.m_Vertices[j] == b && nt.m_Vertices[(j + 1) % 3] == a) k = j;
  }
  if (k < 0) return false;
  const int32_t o = nt.m_Vertices[(k + 2) % 3];
  const NavVector& pm = pool[m].m_Position;
  const NavVector& pa = pool[a].m_Position;
  const NavVector& pb = pool[b].m_Position;
  const NavVector& po = pool[o].m_Position;
  // Both new triangles must wind counter-clockwise with real area, otherwise the swap would fold
  // one over the other.
  if (Area2(pa, po, pm) <= 0.0f || Area2(po, pb, pm) <= 0.0f) return false;
  // Neighbours around the quad: a-o and o-b of N, b-m and m-a of T.
  const TriangleRef ao = nt.m_Neighbours[(k + 1) % 3];
  const TriangleRef ob = nt.m_Neighbours[(k + 2) % 3];
  const TriangleRef bm = tt.m_Neighbours[(i + 2) % 3];
  const TriangleRef ma = tt.m_Neighbours[i];
  const uint8_t externalAo = nt.IsExternal((k + 1) % 3), externalOb = nt.IsExternal((k + 2) % 3);
  const uint8_t externalBm = tt.IsExternal((i + 2) % 3), externalMa = tt.IsExternal(i);

  IndexList both(MemStackContainer);
  both.Append(t);
  both.Append(n);
  // Taken out under their old corners and put back below under the new ones.
  m_Mesh->UnpartitionTriangles(both);
  Vertex* vertices = m_Mesh->GetVertexPool().GetVertices();
  // Before the swap a and b are used by both triangles and m and o by one each; afterwards it is
  // the other way round.
  --vertices[a].m_RefCount;
  --vertices[b].m_RefCount;
  ++vertices[m].m_RefCount;
  ++vertices[o].m_RefCount;
  const MeshIndex self = m_Mesh->GetMeshIndex();
  auto assign = [&](uint16_t index, int32_t v0, int32_t v1, int32_t v2, TriangleRef l0, uint8_t x0, TriangleRef l1,
                    uint8_t x1, TriangleRef l2, uint8_t x2) {
    NavTriangle& r = triangles[index];
    r.m_Vertices[0] = v0, r.m_Vertices[1] = v1, r.m_Vertices[2] = v2;
    r.m_Neighbours[0] = l0, r.m_Neighbours[1] = l1, r.m_Neighbours[2] = l2;
    // The three lowest flag bits mark edges 0 to 2 as external; the rest, such as the patched
    // flag, stays with the slot.
    r.m_Flags = static_cast<uint8_t>((r.m_Flags & ~NavTriangle::FlagExternalEdges) | (x0 ? 1 : 0) | (x1 ? 2 : 0) |
                                     (x2 ? 4 : 0));
    r.RecomputeCentre(vertices);
  };
  // T becomes (a, o, m), N becomes (o, b, m).
  assign(t, a, o, m, ao, externalAo, MakeRef(self, n), 0, ma, externalMa);
  // The new shared edge is o-m: edge 1 of T and edge 2 of N, each linked to the other.
  assign(n, o, b, m, ob, externalOb, bm, externalBm, MakeRef(self, t), 0);
  // The neighbours that changed sides point at their new triangle.
  auto repoint = [&](TriangleRef link, uint8_t external, uint16_t from, uint16_t to) {
    if (link == InvalidRef || external) return;
    NavTriangle* x = m_Mesh->GetTriangle(RefElementIndex(link));
    for (uint32_t e = 0; x && e < 3; ++e) {
      if (x->m_Neighbours[e] == MakeRef(self, from)) x->m_Neighbours[e] = MakeRef(self, to);
    }
  };
  // Only a-o and b-m change hands; o-b stays with N and m-a with T, so the links back from those
  // two still hold.
  repoint(ao, externalAo, n, t);
  repoint(bm, externalBm, t, n);
  m_Mesh->PartitionTriangles(both);
  m_Mesh->m_NewTriangles.AppendUnique(t);
  m_Mesh->m_NewTriangles.AppendUnique(n);
  return true;
}

// Goes over the new triangles until a pass flips none, since a flip reshapes the neighbour too and
// can make a flip possible that was refused before.
void NavMeshDynamicHandler::FlipFlatNewTriangles() {
  // Each flip leaves two proper triangles; the bound guards against a
  // pair that keeps flipping.
  for (uint32_t pass = 0; pass < 4; ++pass) {
    bool flipped = false;
    // The count is read each time because a flip may append the neighbour to this list, and the
    // flip stands left of the || so that it is tried even after one has succeeded.
    for (uint32_t i = 0; i < m_Mesh->m_NewTriangles.GetCount(); ++i) flipped = FlipFlatTriangle(m_Mesh->m_NewTriangles[i]) || flipped;
    if (!flipped) return;
  }
}

}  // namespace Sextan
