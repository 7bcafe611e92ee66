/*
 * Prepares a caller-owned result for a path search by finding where both ends lie on the meshes.
 * The query is validated first, and a rejected one leaves the result untouched. The start is then
 * projected before the destination, so a query whose two ends both fail reports the start's code.
 */
#include "sextan/pathfinding/pathresult.h"

#include "sextan/core/pathquery.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/pathfinding/queryvalidation.h"

namespace Sextan {

uint32_t LocateEndpoints(const PathQuery& query, PathResult& result, ProjectionResult& start,
                         ProjectionResult& destination) {
  if (!ValidateQuery(query)) return LocateStartFailed;
  result.m_Corridor.SetCount(0);
  result.m_Status = PathResult::StatusValid;
  NavMeshManager* manager = g_NavMeshManager;
  if (!manager) return LocateStartFailed;

  start.m_Triangle = query.m_Start.m_HintTriangle;
  start.m_MeshPoint = query.m_Start.m_Position;
  EndpointParams startParams(query.m_Start);
  // Sets every patch bit on the local copy only; the query keeps its own mask.
  if (query.m_LocateStartInAnyPatch) startParams.m_PatchType = 0xFF;
  if (!manager->FindClosestLocation(startParams, start, true)) return LocateStartFailed;
  if (query.m_TrianglesToAvoid.Contains(start.m_Triangle)) return LocateStartFailed;
  result.m_StartTriangle = start.m_Triangle;

  destination.m_Triangle = query.m_Destination.m_HintTriangle;
  destination.m_MeshPoint = query.m_Destination.m_Position;
  if (!manager->FindClosestLocation(query.m_Destination, destination, true)) return LocateDestinationFailed;
  if (query.m_TrianglesToAvoid.Contains(destination.m_Triangle)) return LocateDestinationFailed;
  result.m_DestinationTriangle = destination.m_Triangle;

  // Written only once both ends are located: after a destination failure the start triangle is new
  // but these points are not.
  result.m_StartMeshPoint = start.m_MeshPoint;
  result.m_DestinationMeshPoint = destination.m_MeshPoint;
  result.m_StartWorldPoint = start.m_WorldPoint;
  result.m_DestinationWorldPoint = destination.m_WorldPoint;
  return LocateOk;
}

}  // namespace Sextan
