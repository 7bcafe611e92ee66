/*
 * Keeps, for one mesh, which actors cover each patched triangle, and saves and restores that with
 * the list of free triangle slots. Each triangle index maps to a heap-allocated actor list that
 * the map owns, so lists are made in InsertActors and freed in EraseActors or ClearActors. Reading
 * a record empties both containers first and then rebuilds the lists through InsertActors.
 * AddPatchVertex works on the mesh's vertex pool instead, and RemoveActorFromTriangles edits the
 * lists together with the mesh's border and change lists.
 */
#include "sextan/dynamic/dynamichandler.h"

#include "sextan/core/memstream.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/navmesh/vertexpool.h"

namespace Sextan {

NavMeshDynamicHandler::~NavMeshDynamicHandler() { ClearActors(); }

void NavMeshDynamicHandler::ClearActors() {
  // The map stores plain pointers, so clearing it alone would leak the lists.
  for (auto it = m_TriangleActors.Begin(); !it.IsEnd(); m_TriangleActors.Next(it)) Delete(it.GetValue());
  m_TriangleActors.Clear();
}

uint32_t NavMeshDynamicHandler::AddPatchVertex(const NavVector& point) {
  VertexPool& pool = m_Mesh->GetVertexPool();
  const uint32_t count = pool.GetVertexCount();
  // Scans from index 0, so the lowest matching vertex wins, and w plays no part. With float
  // comparison -0.0 matches 0.0, while a NaN coordinate matches nothing and leads to a new vertex.
  for (uint32_t i = 0; i < count; ++i) {
    const Vertex& v = pool.GetVertex(i);
    if (!v.IsFree() && v.m_Position.x == point.x && v.m_Position.y == point.y && v.m_Position.z == point.z) {
      m_PatchVertices.AppendUnique(i);
      return i;
    }
  }
  const uint32_t index = pool.AddVertex(WithW(point, 0.0f), 0, false);
  m_PatchVertices.AppendUnique(index);
  return index;
}

NavMeshDynamicHandler::ActorList* NavMeshDynamicHandler::ActorsOf(uint16_t triangle) const {
  ActorList** list = m_TriangleActors.Find(triangle);
  return list ? *list : nullptr;
}

bool NavMeshDynamicHandler::HasActor(uint16_t triangle, int32_t actor) const {
  const ActorList* list = ActorsOf(triangle);
  return list && list->Contains(actor);
}

bool NavMeshDynamicHandler::InsertActors(uint16_t triangle, const ActorList& actors) {
  if (ActorList* existing = ActorsOf(triangle)) {
    existing->Assign(actors);
    return existing->GetCount() == actors.GetCount();
  }
  ActorList* list = New<ActorList>(MemContainer, "NavArray", MemContainer);
  if (!list) return false;
  list->Assign(actors);
  if (!m_TriangleActors.Insert(triangle, list)) {
    // The map did not take the list, so it is still owned here and must be freed.
    Delete(list);
    return false;
  }
  return list->GetCount() == actors.GetCount();
}

void NavMeshDynamicHandler::EraseActors(uint16_t triangle) {
  ActorList* list = ActorsOf(triangle);
  if (!list) return;
  m_TriangleActors.Erase(triangle);
  Delete(list);
}

bool NavMeshDynamicHandler::Serialize(Tollix::SerializerInterface& s, uint32_t triangleCount) {
  if (s.IsWriting()) {
    uint32_t count = m_FreeTriangleSlots.GetCount();
    s.SetLabel("Size");
    s.Serialize(count);
    for (uint16_t& slot : m_FreeTriangleSlots) s.Serialize(slot);
    // The same variable now carries the number of map entries. Reading follows this exact order:
    // slots, entries, then per entry the triangle, its actor count and the ids.
    count = m_TriangleActors.GetCount();
    s.SetLabel("Size");
    s.Serialize(count);
    for (auto it = m_TriangleActors.Begin(); !it.IsEnd(); m_TriangleActors.Next(it)) {
      uint16_t triangle = it.GetKey();
      s.Serialize(triangle);
      ActorList& actors = *it.GetValue();
      uint32_t actorCount = actors.GetCount();
      s.SetLabel("Size");
      s.Serialize(actorCount);
      for (int32_t& actor : actors) s.Serialize(actor);
    }
    return true;
  }

  m_FreeTriangleSlots.Resize(0);
  ClearActors();
  uint32_t count = 0;
  s.SetLabel("Size");
  s.Serialize(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t slot = 0;
    s.Serialize(slot);
    // Checked before the append, so a failed read or an index past the mesh never enters the list.
    // With triangleCount 10, slot 9 passes and slot 10 is refused.
    if (HasReadFailed(s) || slot >= triangleCount) return false;
    const uint32_t before = m_FreeTriangleSlots.GetCount();
    m_FreeTriangleSlots.Append(slot);
    if (m_FreeTriangleSlots.GetCount() == before) return false;
  }
  s.SetLabel("Size");
  s.Serialize(count);
  ActorList actors(MemStackContainer);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t triangle = 0;
    s.Serialize(triangle);
    uint32_t actorCount = 0;
    s.SetLabel("Size");
    s.Serialize(actorCount);
    if (HasReadFailed(s) || triangle >= triangleCount) return false;
    actors.Resize(0);
    for (uint32_t k = 0; k < actorCount; ++k) {
      int32_t actor = 0;
      s.Serialize(actor);
      if (HasReadFailed(s)) return false;
      const uint32_t before = actors.GetCount();
      actors.Append(actor);
      if (actors.GetCount() == before) return false;
    }
    if (!InsertActors(triangle, actors)) return false;
  }
  return !HasReadFailed(s);
}

}  // namespace Sextan

namespace Sextan {

void NavMeshDynamicHandler::RemoveActorFromTriangles(int32_t actor) {
  IndexList emptied(MemStackContainer);
  for (auto it = m_TriangleActors.Begin(); !it.IsEnd(); m_TriangleActors.Next(it)) {
    const uint16_t t = it.GetKey();
    NavTriangle* tri = m_Mesh->GetTriangle(t);
    ActorList* list = it.GetValue();
    if (!tri || tri->IsFree() || !list->Contains(actor)) continue;
    list->RemoveAll(actor);
    IndexList one(MemStackContainer);
    IndexList borders(MemStackContainer);
    one.Append(t);
    m_Mesh->CollectTriangleBorders(one, borders);
    for (uint16_t border : borders) m_Mesh->m_ReleasedBorders.AppendUnique(border);
    m_Mesh->DropTriangleBorders(t);
    m_Mesh->m_ChangedTriangles.AppendUnique(t);
    // Only the last actor to leave ends the patched state: with actors 4 and 9, removing 4 keeps
    // the flag, and removing 9 afterwards clears it and queues the list for erasing.
    if (list->GetCount() == 0) {
      tri->m_Flags = static_cast<uint8_t>(tri->m_Flags & ~NavTriangle::FlagPatched);
      emptied.Append(t);
    }
  }
  // Erased after the walk, so the iteration never sees a changed map.
  for (uint16_t t : emptied) EraseActors(t);
}

}  // namespace Sextan
