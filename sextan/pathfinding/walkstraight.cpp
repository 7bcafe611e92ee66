// Straight-line walks: the segment between two endpoints is followed from
// triangle to triangle across shared edges, in the start mesh's space and
// the horizontal plane, until it reaches the destination's triangle or an
// edge it may not cross.
#include "sextan/pathfinding/walkstraight.h"

#include <cmath>

#include "sextan/core/geometry.h"
#include "sextan/core/log.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/pathfinding/pathfinder.h"
#include "sextan/pathfinding/queryvalidation.h"

namespace Sextan {

namespace {

constexpr uint32_t CodeInfiniteWalk = 0x4A000006;
constexpr uint32_t StepLimit = 655350;

// Moved means the walk is in a new triangle, Stopped that it found no edge to leave by, Blocked
// that it found one it may not cross.
enum class StepOutcome { Moved, Stopped, Blocked };

// Carries the walk between steps. The blocking edge stays -1 until a step is blocked, and
// lastCrossing is the fraction along the segment from a to b of the latest edge hit.
struct WalkState {
  TriangleRef current = InvalidRef;
  TriangleRef previous = InvalidRef;
  int32_t blockingEdge = -1;
  float lastCrossing = 0.0f;
};

// Looks for the edge through which the segment leaves the current triangle, then checks that the
// neighbour behind it exists, is not to be avoided and may be entered. The point is written only
// for a blocked step with hitPoints set.
StepOutcome StepWalk(const PathQuery& query, const NavVector& a, const NavVector& b, WalkState& state, NavVector& point,
                     bool hitPoints) {
  NavMeshManager& manager = *g_NavMeshManager;
  const NavMesh* mesh = manager.GetNavMesh(RefMeshIndex(state.current));
  const NavTriangle* tri = mesh ? mesh->GetTriangle(RefElementIndex(state.current)) : nullptr;
  if (!tri) return StepOutcome::Stopped;
  int exitEdge = -1;
  for (int i = 0; i < 3 && exitEdge < 0; ++i) {
    // Skips the edge the walk came in by; the segment crosses it too, and the walk would turn
    // back.
    if (tri->m_Neighbours[i] == state.previous) continue;
    float t = 0.0f, u = 0.0f;
    if (!manager.IntersectEdgeWithSegment(state.current, static_cast<uint32_t>(i), a, b, t, u)) continue;
    state.lastCrossing = u;
    if (Abs(u) > 1e-6f) {
      exitEdge = i;
      continue;
    }
    // The segment starts on this edge: leave through it only outwards.
    NavVector normal;
    mesh->GetTriangleNormal(normal, RefElementIndex(state.current));
    const Vertex* v = mesh->GetVertices();
    const NavVector along = v[tri->m_Vertices[i]].m_Position - v[tri->m_Vertices[(i + 1) % 3]].m_Position;
    // The edge vector runs backwards, so its cross product with the normal points out of a
    // counter-clockwise triangle. With normal (0,0,1) and an edge from (0,0,0) to (1,0,0), along
    // is (-1,0,0) and the product (0,-1,0): a segment heading to -y leaves here, one heading to +y
    // does not.
    if (Dot3(Cross(normal, along), b - a) >= 0.0f) exitEdge = i;
  }
  if (exitEdge < 0) return StepOutcome::Stopped;
  const TriangleRef next = tri->m_Neighbours[exitEdge];
  const NavMesh* nextMesh = IsValidRef(next) ? manager.GetNavMesh(RefMeshIndex(next)) : nullptr;
  const NavTriangle* to = nextMesh ? nextMesh->GetTriangle(RefElementIndex(next)) : nullptr;
  if (to && !query.m_TrianglesToAvoid.Contains(next) &&
      CanEnterTriangle(*tri, *to, query.m_Start.m_PatchType, query.m_Start.m_AreaType)) {
    state.previous = state.current;
    state.current = next;
    return StepOutcome::Moved;
  }
  // The caller reports the previous triangle on failure, so it must be the one whose edge blocked.
  state.previous = state.current;
  state.blockingEdge = exitEdge;
  if (hitPoints) {
    const Vertex* v = mesh->GetVertices();
    LinesIntersect2D(v[tri->m_Vertices[exitEdge]].m_Position, v[tri->m_Vertices[(exitEdge + 1) % 3]].m_Position, a, b,
                     point, 1.0f);
  }
  return StepOutcome::Blocked;
}

}  // namespace

// Patch bits outside the mask forbid entry: with mask 0x01, a patch type of 0x03 leaves 0x02 and
// is refused. The area rule works one way: once on a matching area the walk may not leave it, but
// from a non-matching area it may go on to either kind.
bool CanEnterTriangle(const NavTriangle& from, const NavTriangle& to, uint8_t patchMask, uint8_t areaMask) {
  if (to.IsFree()) return false;
  // An agent inside a forbidden patch may walk out of it.
  if (to.IsPatched() && (to.m_PatchType & ~patchMask) != 0 &&
      !(from.IsPatched() && (from.m_PatchType & ~patchMask) != 0)) {
    return false;
  }
  return !((from.m_AreaType & areaMask) != 0 && (to.m_AreaType & areaMask) == 0);
}

// Returns the first corner, 0 to 2, within the radius horizontally and the tolerance vertically,
// or -1. The radius is compared squared.
int IsNearVertex(const NavTriangle& tri, float squaredRadius, const Vertex* vertices, const NavVector& point,
                 float verticalTolerance) {
  for (int i = 0; i < 3; ++i) {
    const NavVector d = vertices[tri.m_Vertices[i]].m_Position - point;
    if (d.x * d.x + d.y * d.y < squaredRadius && Abs(d.z) <= verticalTolerance) return i;
  }
  return -1;
}

bool Pathfinder::Walk(const PathQuery& query, WalkResult& result, bool hitPoints) {
  // Validation takes the manager's read lock itself and releases it before the walk takes its own.
  if (!ValidateQuery(query) || !g_NavMeshManager) return false;
  NavMeshManager& manager = *g_NavMeshManager;
  ReadLockGuard lock(&manager.GetLock());
  ProjectionResult start;
  const bool located = manager.FindClosestLocation(query.m_Start, start, false);
  result.m_Point = start.m_MeshPoint;
  if (!located || !IsValidRef(start.m_Triangle) || query.m_TrianglesToAvoid.Contains(start.m_Triangle)) {
    result.m_Point = query.m_Start.m_Position;
    result.m_ReachedTriangle = InvalidRef;
    result.m_BlockingEdge = -1;
    return false;
  }
  result.m_StartTriangle = start.m_Triangle;
  ProjectionResult destination;
  // Only the triangle found here is used; the segment runs to the queried position, not to the
  // projected one.
  manager.FindClosestLocation(query.m_Destination, destination, false);
  result.m_DestinationTriangle = destination.m_Triangle;

  NavVector a = query.m_Start.m_Position;
  NavVector b = query.m_Destination.m_Position;
  const NavMesh* startMesh = manager.GetNavMesh(RefMeshIndex(start.m_Triangle));
  if (startMesh && startMesh->IsTransformed()) {
    NavMatrix world;
    startMesh->GetWorldMatrix(world);
    const NavMatrix inverse = CopyInverse(world);
    a = TransformPoint(inverse, a);
    b = TransformPoint(inverse, b);
  }

  WalkState state;
  // Starting with previous equal to current means no neighbour matches it, so the first step tests
  // all three edges.
  state.current = state.previous = start.m_Triangle;
  uint32_t steps = 0;
  bool blocked = false;
  if (state.current != destination.m_Triangle) {
    for (bool moved = true; moved && steps < StepLimit;) {
      const StepOutcome outcome = StepWalk(query, a, b, state, result.m_Point, hitPoints);
      if (outcome == StepOutcome::Blocked) {
        blocked = true;
        break;
      }
      moved = outcome == StepOutcome::Moved;
      ++steps;
      if (state.current == destination.m_Triangle) break;
    }
  }

  bool reached = false;
  if (!blocked) {
    if (steps < StepLimit && state.current == destination.m_Triangle) {
      if (hitPoints) result.m_Point = b;
      reached = true;
    } else if (steps < StepLimit) {
      // The walk ended in a triangle other than the destination's. The target is moved vertically
      // onto that triangle's plane to give the end point.
      state.previous = state.current;
      const NavMesh* mesh = manager.GetNavMesh(RefMeshIndex(state.current));
      if (mesh && mesh->GetTriangle(RefElementIndex(state.current))) {
        NavVector corners[3], normal;
        mesh->GetTriangleVertices(RefElementIndex(state.current), corners, false);
        mesh->GetTriangleNormal(normal, RefElementIndex(state.current));
        NavVector onPlane;
        if (RayPlane(b, MakeVector(0, 0, 1), corners[0], normal, onPlane)) result.m_Point = onPlane;
      }
    } else {
      Log(CodeInfiniteWalk,
          "Infinite loop detected. lastTri:(%d,%d) curTri:(%d,%d) source:%f %f %f dest:%f %f %f srcIdx:(%d,%d) "
          "dstIdx:(%d,%d)",
          RefMeshIndex(state.previous), RefElementIndex(state.previous), RefMeshIndex(state.current),
          RefElementIndex(state.current), a.x, a.y, a.z, b.x, b.y, b.z, RefMeshIndex(start.m_Triangle),
          RefElementIndex(start.m_Triangle), RefMeshIndex(destination.m_Triangle),
          RefElementIndex(destination.m_Triangle));
      state.previous = state.current;
      // Falls back to the last edge crossing, since no final triangle was settled.
      result.m_Point = a + (b - a) * state.lastCrossing;
    }
  }

  if (reached) {
    result.m_ReachedTriangle = destination.m_Triangle;
    result.m_BlockingEdge = -1;
    return true;
  }
  const NavMesh* mesh = manager.GetNavMesh(RefMeshIndex(state.current));
  const NavTriangle* tri = mesh ? mesh->GetTriangle(RefElementIndex(state.current)) : nullptr;
  // A segment ending at a vertex may finish in another triangle of the fan around it, or be
  // blocked there. A target within 0.1 horizontally (squared, 0.01) and 1.5 in height of a corner
  // therefore still counts as reached.
  if (tri && IsNearVertex(*tri, 0.01f, mesh->GetVertices(), b, 1.5f) >= 0) {
    NavVector stepped;
    tri->StepTowardCentre(result.m_Point, stepped);
    result.m_Point = stepped;
    result.m_ReachedTriangle = state.current;
    result.m_BlockingEdge = -1;
    return true;
  }
  // Each way of failing has set previous to the triangle the walk ended in; the edge is -1 unless
  // a step was blocked.
  result.m_ReachedTriangle = state.previous;
  result.m_BlockingEdge = state.blockingEdge;
  return false;
}

// Gives the same answer as WalkStraight for the same query: hitPoints affects only the point,
// which is dropped here.
bool Pathfinder::CanWalkStraight(const PathQuery& query) {
  WalkResult result;
  result.m_StartTriangle = result.m_DestinationTriangle = result.m_ReachedTriangle = InvalidRef;
  result.m_BlockingEdge = -1;
  return Walk(query, result, false);
}

bool Pathfinder::WalkStraight(const PathQuery& query, WalkResult& result) { return Walk(query, result, true); }

}  // namespace Sextan
