// Taking an actor's footprint out of a mesh: each vertex its contour left
// inside a fan of one kind (once the actor is ignored) is removed by
// re-triangulating the polygon around it, then the actor leaves the
// triangles' actor lists.
#include "sextan/core/log.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/navmesh/vertexpool.h"
#include "sextan/tessellator/tessellator.h"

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

bool NavMeshDynamicHandler::RemoveFanVertex(int32_t actor, int32_t vertex, Tessellator& tessellator) {
  NavArray<NavTriangle>& triangles = m_Mesh->m_Triangles;
  uint16_t start = 0xFFFF;
  for (uint16_t t = 0; t < triangles.GetCount() && start == 0xFFFF; ++t) {
    if (!triangles[t].IsFree() && VertexPosition(triangles[t], vertex) >= 0) start = t;
  }
  if (start == 0xFFFF) {
    Log(0x46000001u, "NavMeshDynamicHandler::RemovePatchOfActorInNavmesh : StartTriNdx == -1\n");
    return false;
  }
  // Walk the fan around the vertex; only a closed fan of one kind goes.
  IndexList fan(MemStackContainer);
  NavArray<int32_t> ring(MemStackContainer);
  uint16_t current = start;
  for (;;) {
    const NavTriangle& tri = triangles[current];
    const int e = VertexPosition(tri, vertex);
    // A fan on a side linked into another mesh keeps its vertex: the links
    // across that side belong to the stitching of the two meshes.
    if (tri.IsExternal((e + 1) % 3)) return false;
    fan.Append(current);
    ring.Append(tri.m_Vertices[(e + 1) % 3]);
    const TriangleRef link = tri.m_Neighbours[e];
    if (link == InvalidRef || tri.IsExternal(e)) return false;
    const uint16_t next = static_cast<uint16_t>(link & 0xFFFFu);
    if (next == start) break;
    if (fan.Contains(next) || triangles[next].IsFree() || VertexPosition(triangles[next], vertex) < 0) return false;
    if (!SameKindWithout(next, start, actor)) return false;
    current = next;
  }
  if (fan.GetCount() < 3) return false;

  NavArray<NavVector> points(MemStackContainer);
  for (int32_t v : ring) points.Append(m_Mesh->GetVertexPool().GetVertex(static_cast<uint32_t>(v)).m_Position);
  NavArray<int32_t> result(MemStackContainer), adjacency(MemStackContainer);
  if (!tessellator.TessellateContour(points, ring, result, adjacency, m_Mesh)) return false;
  // A polygon that did not come out whole (a fan that is not star-shaped
  // seen from above) keeps its vertex rather than lose area.
  if (result.GetCount() / 4 != fan.GetCount() - 2) return false;

  ActorList actors(MemStackContainer);
  OtherActors(start, actor, actors);
  const uint8_t areaType = triangles[start].m_AreaType;
  RemoveTriangles(fan);
  IndexList created(MemStackContainer);
  for (uint32_t k = 0; k * 4 + 3 < result.GetCount(); ++k) {
    const int32_t v[3] = {result[k * 4], result[k * 4 + 1], result[k * 4 + 2]};
    created.Append(AddPatchTriangle(v, actors, areaType));
  }
  LinkNewTriangles(created, adjacency);
  return true;
}

void NavMeshDynamicHandler::RemovePatchOfActor(int32_t actor, Tessellator& tessellator) {
  m_OperationActive = 1;
  NavArray<int32_t> vertices(MemStackContainer);
  const Vertex* pool = m_Mesh->GetVertices();
  for (uint16_t t = 0; t < m_Mesh->GetTriangleCount(); ++t) {
    const NavTriangle& tri = *m_Mesh->GetTriangle(t);
    if (tri.IsFree()) continue;
    const bool covered = HasActor(t, actor);
    for (int32_t v : tri.m_Vertices) {
      if (v < 0) continue;
      bool paired = false;
      for (const ActorVertex& pair : m_ActorVertexPairs) paired = paired || (pair.actor == actor && pair.vertex == uint32_t(v));
      if ((covered && !pool[v].IsFixed()) || paired) vertices.AppendUnique(v);
    }
  }
  uint32_t kept = 0;
  for (const ActorVertex& pair : m_ActorVertexPairs) {
    if (pair.actor != actor) m_ActorVertexPairs[kept++] = pair;
  }
  m_ActorVertexPairs.SetCount(kept);

  for (int32_t v : vertices) {
    m_CandidateNeighbours.SetCount(0);
    RemoveFanVertex(actor, v, tessellator);
  }
  RemoveActorFromTriangles(actor);
  m_OperationActive = 0;
  m_CandidateNeighbours.SetCount(0);
  m_Mesh->GetVertexPool().FreeUnreferencedVertices();
}

}  // namespace Sextan
