/*
 * Rebuilds a mesh's list of patch edges from nothing: it walks the triangles that the dynamic
 * handler lists with covering actors and records the edges that lead to a live, uncovered triangle
 * of the same mesh. An edge is recorded from its covered side, under the first actor of that
 * triangle's list. With a callback, the edge is also reported in world space and the answer is
 * stored with it.
 */
#include "sextan/dynamic/patchedgerebuild.h"

#include "sextan/core/actor.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/pathfinding/actormanager.h"

namespace Sextan {

namespace {

// The height is twice the half extent, so half.z 0.9 gives 1.8; without an actor manager or a
// matching actor it is 0.
float FootprintHeight(int32_t actorId) {
  ActorManager* actors = GetActorManager();
  const Actor* actor = actors ? actors->GetActor(static_cast<uint32_t>(actorId)) : nullptr;
  if (!actor) return 0.0f;
  OrientedBox box;
  actor->GetFootprintBox(box);
  return 2.0f * box.half.z;
}

}  // namespace

void RebuildPatchEdges(NavMesh& mesh, PatchEdgeCallback* callback) {
  // Emptied before the handler is looked up, so that a mesh without one ends with no patch edges
  // rather than old ones.
  mesh.m_PatchEdges.SetCount(0);
  const NavMeshDynamicHandler* handler = mesh.GetDynamicHandler();
  if (!handler) return;
  const Vertex* vertices = mesh.GetVertices();
  NavMatrix world;
  mesh.GetWorldMatrix(world);
  const auto& patched = handler->GetTriangleActors();
  for (auto it = patched.Begin(); !it.IsEnd(); patched.Next(it)) {
    const uint16_t index = it.GetKey();
    const NavMeshDynamicHandler::ActorList* actors = it.GetValue();
    const NavTriangle* triangle = mesh.GetTriangle(index);
    if (!triangle || triangle->IsFree() || !actors || actors->GetCount() == 0) continue;
    for (uint8_t e = 0; e < 3; ++e) {
      // Only edges towards an uncovered triangle of this mesh: the mesh's
      // own border under a footprint is no edge of the patch.
      const TriangleRef across = triangle->m_Neighbours[e];
      if (!IsValidRef(across) || triangle->IsExternal(e) || RefMeshIndex(across) != mesh.GetMeshIndex()) continue;
      const NavTriangle* other = mesh.GetTriangle(RefElementIndex(across));
      if (!other || other->IsFree() || other->IsPatched()) continue;
      PatchEdge edge;
      edge.m_Triangle = index;
      edge.m_Edge = e;
      edge.m_Actor = (*actors)[0];
      if (callback) {
        PatchEdgeReport report;
        report.m_A = TransformPoint(world, vertices[triangle->m_Vertices[e]].m_Position);
        report.m_B = TransformPoint(world, vertices[triangle->m_Vertices[(e + 1) % 3]].m_Position);
        report.m_Width = mesh.GetAgentRadius();
        report.m_Height = FootprintHeight(edge.m_Actor);
        edge.m_Answer = callback->OnPatchEdge(report);
      }
      mesh.m_PatchEdges.Append(edge);
    }
  }
}

}  // namespace Sextan
