// Taking an actor's footprint out of a mesh: each vertex its contour left
// inside a fan of one kind (once the actor is ignored) is removed by
// re-triangulating the polygon around it, then the actor leaves the
// triangles' actor lists.
#include "sextan/core/actor.h"
#include "sextan/core/log.h"
#include "sextan/core/meshservices.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/navmesh/vertexpool.h"
#include "sextan/tessellator/tessellator.h"
#include "sextan/tessellator/trianglecleanup.h"

namespace Sextan {

namespace {

int VertexPosition(const NavTriangle& tri, int32_t vertex) {
  for (int k = 0; k < 3; ++k) {
    if (tri.m_Vertices[k] == vertex) return k;
  }
  return -1;
}

}  // namespace

bool NavMeshDynamicHandler::SameKindWithout(uint16_t t, uint16_t s, int32_t actor) const {
  const NavTriangle* tt = m_Mesh->GetTriangle(t);
  const NavTriangle* ts = m_Mesh->GetTriangle(s);
  if (!tt || !ts || tt->m_AreaType != ts->m_AreaType) return false;
  const ActorList* lt = tt->IsPatched() ? ActorsOf(t) : nullptr;
  const ActorList* ls = ts->IsPatched() ? ActorsOf(s) : nullptr;
  auto onlyActor = [actor](const ActorList* list) { return list && list->GetCount() == 1 && (*list)[0] == actor; };
  if (tt->IsPatched() && ts->IsPatched()) {
    if (!lt || !ls) return false;
    const ActorList* longer = lt->GetCount() >= ls->GetCount() ? lt : ls;
    const ActorList* shorter = longer == lt ? ls : lt;
    const uint32_t difference = longer->GetCount() - shorter->GetCount();
    if (difference > 1) return false;
    for (int32_t a : *longer) {
      if (!shorter->Contains(a) && !(difference == 1 && a == actor)) return false;
    }
    return true;
  }
  if (tt->IsPatched()) return onlyActor(lt);
  if (ts->IsPatched()) return onlyActor(ls);
  return true;
}

namespace {

enum class FanWalk { Closed, Open, Failed };

constexpr float StraightTolerance = 0.0012f;

// True when v lies on the straight line from a to b, between them: the angle
// at v is within about 2 degrees of a straight angle.
bool Straight(const NavVector& a, const NavVector& v, const NavVector& b) {
  const NavVector va = a - v, vb = b - v;
  const float dot = Dot3(va, vb);
  const float la = Dot3(va, va), lb = Dot3(vb, vb);
  if (dot >= 0.0f || la <= 0.0f || lb <= 0.0f) return false;
  return Abs(dot * dot / (la * lb) - 1.0f) <= StraightTolerance;
}

// All points on the vertical or the horizontal line through the first one:
// such a polygon encloses nothing.
bool OnAxisLine(const NavArray<NavVector>& points) {
  if (points.GetCount() <= 2) return true;
  bool vertical = true, horizontal = true;
  for (uint32_t i = 1; i < points.GetCount(); ++i) {
    vertical = vertical && Abs(points[i].x - points[0].x) <= 1e-6f;
    horizontal = horizontal && Abs(points[i].y - points[0].y) <= 1e-6f;
  }
  return vertical || horizontal;
}

}  // namespace

bool NavMeshDynamicHandler::WalkFan(uint16_t start, int32_t vertex, bool clockwise, int32_t actor, int32_t walk,
                                    IndexList& touched, uint16_t& last) const {
  m_WalkFailed = false;
  const NavArray<NavTriangle>& triangles = m_Mesh->m_Triangles;
  uint16_t current = start;
  last = start;
  for (;;) {
    const NavTriangle& tri = triangles[current];
    const int j = VertexPosition(tri, vertex);
    // Clockwise crosses the edge that leaves the vertex, the other way the
    // edge that comes into it.
    const int edge = clockwise ? j : (j + 2) % 3;
    const TriangleRef link = tri.m_Neighbours[edge];
    if (link == InvalidRef || tri.IsExternal(edge)) return true;
    const uint16_t next = RefElementIndex(link);
    if (next == start) return false;
    if (next >= triangles.GetCount() || triangles[next].IsFree() || VertexPosition(triangles[next], vertex) < 0) {
      return true;
    }
    if (!SameKindWithout(next, start, actor)) return true;
    if (touched.Contains(next)) {
      Log(0x46000003u, "MakeContourPiece Error in call #%d\n", walk);
      m_WalkFailed = true;
      return false;
    }
    touched.Append(next);
    last = next;
    current = next;
  }
}

void NavMeshDynamicHandler::FanRing(const IndexList& ordered, int32_t vertex, NavArray<int32_t>& ring) const {
  for (uint32_t i = 0; i < ordered.GetCount(); ++i) {
    const NavTriangle& tri = m_Mesh->m_Triangles[ordered[i]];
    const int j = VertexPosition(tri, vertex);
    if (i == 0) ring.Append(tri.m_Vertices[(j + 1) % 3]);
    ring.Append(tri.m_Vertices[(j + 2) % 3]);
  }
}

bool NavMeshDynamicHandler::TessellateRing(const NavArray<int32_t>& ring, Tessellator& tessellator,
                                           NavArray<int32_t>& result, NavArray<int32_t>& adjacency) {
  const Vertex* pool = m_Mesh->GetVertices();
  NavArray<NavVector> all(MemStackContainer);
  for (int32_t v : ring) all.Append(pool[v].m_Position);
  if (OnAxisLine(all)) return true;
  // A triangle over three points of one line encloses nothing and overlaps
  // its neighbours: a ring with a straight run can come out that way from
  // one starting point and whole from another.
  auto flat = [&](const NavArray<int32_t>& tris) {
    for (uint32_t k = 0; k * 4 + 3 < tris.GetCount(); ++k) {
      const NavVector& a = pool[tris[k * 4]].m_Position;
      const NavVector& b = pool[tris[k * 4 + 1]].m_Position;
      const NavVector& c = pool[tris[k * 4 + 2]].m_Position;
      const float ux = b.x - a.x, uy = b.y - a.y, vx = c.x - a.x, vy = c.y - a.y;
      const float cross = ux * vy - uy * vx;
      if (cross * cross <= 1e-10f * (ux * ux + uy * uy) * (vx * vx + vy * vy)) return true;
    }
    return false;
  };
  const uint32_t n = ring.GetCount();
  for (uint32_t first = 0; first < n; ++first) {
    // The tessellator takes its contour clockwise.
    NavArray<NavVector> points(MemStackContainer);
    NavArray<int32_t> ids(MemStackContainer);
    for (uint32_t i = n; i-- > 0;) {
      const int32_t v = ring[(i + first) % n];
      ids.Append(v);
      points.Append(pool[v].m_Position);
    }
    NavArray<int32_t> tris(MemStackContainer), links(MemStackContainer);
    if (!tessellator.TessellateContour(points, ids, tris, links, m_Mesh)) continue;
    // A polygon that did not come out whole (not simple seen from above)
    // keeps its vertex rather than lose area.
    if (tris.GetCount() / 4 + 2 != n) continue;
    TriangleListCleanup cleanup(m_Mesh->GetVertexPool());
    cleanup.CollapseShortEdges(tris, links, ids);
    while (cleanup.FlipEdges(tris, links, m_Mesh->GetPatchCleanup())) {
      if (!cleanup.CollapseShortEdges(tris, links, ids)) break;
    }
    if (flat(tris)) continue;
    result.Assign(tris);
    adjacency.Assign(links);
    return true;
  }
  return false;
}

void NavMeshDynamicHandler::AddRingTriangles(const NavArray<int32_t>& result, const NavArray<int32_t>& adjacency,
                                             const ActorList& actors, uint8_t areaType) {
  IndexList created(MemStackContainer);
  for (uint32_t k = 0; k * 4 + 3 < result.GetCount(); ++k) {
    const int32_t v[3] = {result[k * 4], result[k * 4 + 1], result[k * 4 + 2]};
    created.Append(AddPatchTriangle(v, actors, areaType));
  }
  if (created.GetCount() != 0) LinkNewTriangles(created, adjacency);
}

void NavMeshDynamicHandler::ReportWalkFailure(int32_t actor, int32_t walk, const IndexList* const walks[3]) const {
  MeshServices* services = GetMeshServices();
  if (const Actor* removed = services ? services->FindActor(actor) : nullptr) {
    const NavVector& at = removed->GetTransform().row[3];
    Log(0x06000000u, "Actor being removed: %s, Location: %.2f, %.2f, %.2f\n", removed->GetName(), at.x, at.y, at.z);
  }
  for (int32_t w = 0; w <= walk && w < 3; ++w) {
    Log(0x06000000u, "  TrisTouched in call %d:\n", w);
    if (!walks[w]) continue;
    for (uint16_t t : *walks[w]) {
      Log(0x06000000u, "    Tri: %d", int{t});
      NavVector c[3];
      m_Mesh->GetTriangleVertices(t, c, false);
      for (int k = 0; k < 3; ++k) Log(0x06000000u, "      V%d: %.2f, %.2f, %.2f\n", k, c[k].x, c[k].y, c[k].z);
    }
  }
}

bool NavMeshDynamicHandler::FanUnbroken(const IndexList& ordered, int32_t vertex, bool closed) const {
  const NavArray<NavTriangle>& triangles = m_Mesh->m_Triangles;
  const uint32_t n = ordered.GetCount();
  for (uint32_t i = 0; i + (closed ? 0 : 1) < n; ++i) {
    const NavTriangle& tri = triangles[ordered[i]];
    const NavTriangle& next = triangles[ordered[(i + 1) % n]];
    if (tri.m_Vertices[(VertexPosition(tri, vertex) + 2) % 3] != next.m_Vertices[(VertexPosition(next, vertex) + 1) % 3]) {
      return false;
    }
  }
  return true;
}

bool NavMeshDynamicHandler::FanGoesRound(const IndexList& ordered, int32_t vertex) const {
  const NavArray<NavTriangle>& triangles = m_Mesh->m_Triangles;
  if (ordered.GetCount() < 3 || !FanUnbroken(ordered, vertex, true)) return false;
  for (uint16_t t = 0; t < triangles.GetCount(); ++t) {
    if (!triangles[t].IsFree() && VertexPosition(triangles[t], vertex) >= 0 && !ordered.Contains(t)) return false;
  }
  return true;
}

bool NavMeshDynamicHandler::RemoveFanVertex(int32_t actor, int32_t vertex, uint16_t startHint,
                                            Tessellator& tessellator) {
  NavArray<NavTriangle>& triangles = m_Mesh->m_Triangles;
  // The recorded start triangle is one the actor covered; another fan that
  // only shares the vertex must not be walked in its place.
  uint16_t start = 0xFFFF;
  if (startHint < triangles.GetCount() && !triangles[startHint].IsFree() &&
      VertexPosition(triangles[startHint], vertex) >= 0) {
    start = startHint;
  }
  for (uint16_t t = 0; t < triangles.GetCount() && start == 0xFFFF; ++t) {
    if (!triangles[t].IsFree() && VertexPosition(triangles[t], vertex) >= 0) start = t;
  }
  if (start == 0xFFFF) {
    Log(0x46000001u, "NavMeshDynamicHandler::RemovePatchOfActorInNavmesh : StartTriNdx == -1\n");
    return false;
  }
  // The fan clockwise from the start triangle.
  IndexList forward(MemStackContainer);
  forward.Append(start);
  uint16_t f = start;
  IndexList backward(MemStackContainer), far(MemStackContainer);
  const IndexList* const walks[3] = {&forward, &backward, &far};
  const bool open = WalkFan(start, vertex, true, actor, 0, forward, f);
  const bool failed = m_WalkFailed;
  ActorList actors(MemStackContainer);
  OtherActors(start, actor, actors);
  const uint8_t areaType = triangles[start].m_AreaType;
  NavArray<int32_t> result(MemStackContainer), adjacency(MemStackContainer);
  if (!open) {
    if (failed) ReportWalkFailure(actor, 0, walks);
    if (forward.GetCount() < 3) return false;
    // Counter-clockwise order for the ring.
    IndexList ordered(MemStackContainer);
    for (uint32_t i = forward.GetCount(); i-- > 0;) ordered.Append(forward[i]);
    // A walk that met a triangle twice (damaged links) is taken as a closed
    // fan of the triangles it met, but only when they go all the way round
    // the vertex: a polygon of part of a fan would leave out the rest of it,
    // and the vertex with it, and lose walkable area.
    if (failed && !FanGoesRound(ordered, vertex)) return false;
    if (!FanUnbroken(ordered, vertex, true)) return false;
    NavArray<int32_t> ring(MemStackContainer);
    FanRing(ordered, vertex, ring);
    ring.SetCount(ring.GetCount() - 1);  // the ring closes on its first vertex
    if (!TessellateRing(ring, tessellator, result, adjacency) || result.GetCount() == 0) return false;
    RemoveTriangles(forward);
    AddRingTriangles(result, adjacency, actors, areaType);
    return true;
  }

  // An open fan: the other way round from the start triangle too.
  uint16_t b = start;
  WalkFan(start, vertex, false, actor, 1, backward, b);
  if (m_WalkFailed) {
    ReportWalkFailure(actor, 1, walks);
    return false;
  }
  IndexList ordered(MemStackContainer);  // counter-clockwise, F first
  for (uint32_t i = forward.GetCount(); i-- > 0;) ordered.Append(forward[i]);
  ordered.AppendAll(backward);
  // The two walks must meet at the start triangle edge to edge: the ring
  // below is read off the triangles in this order.
  if (!FanUnbroken(ordered, vertex, false)) return false;
  NavArray<int32_t> ring(MemStackContainer);
  FanRing(ordered, vertex, ring);
  const Vertex* pool = m_Mesh->GetVertices();
  const int32_t a = ring[0], z = ring[ring.GetCount() - 1];
  if (!Straight(pool[a].m_Position, pool[vertex].m_Position, pool[z].m_Position)) return false;

  const NavTriangle& ft = triangles[f];
  const NavTriangle& bt = triangles[b];
  const int fj = VertexPosition(ft, vertex), bj = VertexPosition(bt, vertex);
  const TriangleRef aLink = ft.IsExternal(fj) ? InvalidRef : ft.m_Neighbours[fj];
  const TriangleRef cLink = bt.IsExternal((bj + 2) % 3) ? InvalidRef : bt.m_Neighbours[(bj + 2) % 3];
  if ((aLink == InvalidRef) != (cLink == InvalidRef)) return false;

  if (aLink == InvalidRef) {
    // On the mesh's outer border: the fan becomes the polygon closed by the
    // straight border from its last vertex back to its first.
    if (!TessellateRing(ring, tessellator, result, adjacency)) return false;
    RemoveTriangles(ordered);
    AddRingTriangles(result, adjacency, actors, areaType);
    return true;
  }

  // On a straight boundary between two kinds: the fan on the far side must
  // run from A round to C, and each side is re-triangulated on its own.
  const uint16_t aTri = RefElementIndex(aLink), cTri = RefElementIndex(cLink);
  if (aTri >= triangles.GetCount() || triangles[aTri].IsFree() || VertexPosition(triangles[aTri], vertex) < 0) {
    return false;
  }
  far.Append(aTri);
  uint16_t farLast = aTri;
  const bool farOpen = WalkFan(aTri, vertex, true, actor, 2, far, farLast);
  if (m_WalkFailed) ReportWalkFailure(actor, 2, walks);
  if (m_WalkFailed || !farOpen || farLast != cTri) return false;
  for (uint16_t t : far) {
    if (ordered.Contains(t)) return false;
  }
  IndexList farOrdered(MemStackContainer);
  for (uint32_t i = far.GetCount(); i-- > 0;) farOrdered.Append(far[i]);
  if (!FanUnbroken(farOrdered, vertex, false)) return false;
  NavArray<int32_t> farRing(MemStackContainer);
  FanRing(farOrdered, vertex, farRing);
  NavArray<int32_t> farResult(MemStackContainer), farAdjacency(MemStackContainer);
  NavArray<NavVector> nearPoints(MemStackContainer);
  for (int32_t v : ring) nearPoints.Append(pool[v].m_Position);
  const bool nearFlat = OnAxisLine(nearPoints);
  if (!TessellateRing(ring, tessellator, result, adjacency) ||
      !TessellateRing(farRing, tessellator, farResult, farAdjacency)) {
    return false;
  }
  if (nearFlat || farResult.GetCount() == 0) {
    Log(0x26000005u, "Colinear points in RemovePatchOfActor, might cause T-Junctions");
  }
  ActorList farActors(MemStackContainer);
  OtherActors(aTri, actor, farActors);
  const uint8_t farArea = triangles[aTri].m_AreaType;
  IndexList all(MemStackContainer);
  all.AppendAll(ordered);
  all.AppendAll(far);
  RemoveTriangles(all);
  AddRingTriangles(result, adjacency, actors, areaType);
  AddRingTriangles(farResult, farAdjacency, farActors, farArea);
  return true;
}

void NavMeshDynamicHandler::RecordRemovalVertex(int32_t vertex, uint16_t triangle, bool& startTaken) {
  for (uint32_t i = 0; i < m_RemovalVertices.GetCount(); ++i) {
    if (m_RemovalVertices[i] != vertex) continue;
    if (m_RemovalStartTriangles[i] == 0xFFFF && !startTaken) {
      m_RemovalStartTriangles[i] = triangle;
      startTaken = true;
    }
    return;
  }
  m_RemovalVertices.Append(vertex);
  m_RemovalStartTriangles.Append(startTaken ? uint16_t{0xFFFF} : triangle);
  startTaken = true;
}

void NavMeshDynamicHandler::CollectRemovalVertices(int32_t actor) {
  if (!m_RemovalCollected) {
    m_RemovalVertices.SetCount(0);
    m_RemovalStartTriangles.SetCount(0);
    m_RemovalNextVertex = 0;
    m_RemovalCollected = 1;
    const Vertex* pool = m_Mesh->GetVertices();
    const uint32_t vertexCount = m_Mesh->GetVertexPool().GetVertexCount();
    // A fixed vertex belongs to the mesh as it was built and never leaves
    // it, also when a contour point met it exactly.
    auto movable = [&](int32_t v) { return v >= 0 && uint32_t(v) < vertexCount && !pool[v].IsFixed(); };
    for (uint16_t t = 0; t < m_Mesh->GetTriangleCount(); ++t) {
      const NavTriangle& tri = *m_Mesh->GetTriangle(t);
      if (tri.IsFree()) continue;
      bool startTaken = false;
      if (HasActor(t, actor)) {
        for (int32_t v : tri.m_Vertices) {
          if (movable(v)) RecordRemovalVertex(v, t, startTaken);
        }
        continue;
      }
      if (m_ActorVertexPairs.GetCount() == 0) continue;
      for (int32_t v : tri.m_Vertices) {
        bool paired = false;
        for (const ActorVertex& pair : m_ActorVertexPairs) paired = paired || (pair.actor == actor && pair.vertex == uint32_t(v));
        if (paired && movable(v)) RecordRemovalVertex(v, t, startTaken);
      }
    }
  }
  uint32_t kept = 0;
  for (const ActorVertex& pair : m_ActorVertexPairs) {
    if (pair.actor != actor) m_ActorVertexPairs[kept++] = pair;
  }
  m_ActorVertexPairs.SetCount(kept);
}

void NavMeshDynamicHandler::RemovePatchOfActor(int32_t actor, Tessellator& tessellator) {
  if (!m_OperationActive) {
    m_OperationActive = 1;
    CollectRemovalVertices(actor);
  }
  const int32_t count = static_cast<int32_t>(m_RemovalVertices.GetCount());
  for (int32_t i = m_RemovalNextVertex < 0 ? 0 : m_RemovalNextVertex; i < count; ++i) {
    m_RemovalNextVertex = i;
    m_CandidateNeighbours.SetCount(0);
    RemoveFanVertex(actor, m_RemovalVertices[i], m_RemovalStartTriangles[i], tessellator);
  }
  m_RemovalNextVertex = count;
  FlipFlatNewTriangles();
  RemoveActorFromTriangles(actor);
  m_RemovalCollected = 0;
  m_OperationActive = 0;
  m_CandidateNeighbours.SetCount(0);
  m_Mesh->GetVertexPool().FreeUnreferencedVertices();
}

}  // namespace Sextan
