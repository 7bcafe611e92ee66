// Corners with clearance: every interior point of a pulled path gets two
// side points along its bisector, as far as an agent of the given radius can
// stand off the corner without leaving the mesh, pulled back where a mesh
// vertex would block the way to the neighbouring corners.
#include "sextan/core/geometry.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/pathfinding/pathfinder.h"
#include "sextan/pathfinding/walkstraight.h"

namespace Sextan {

namespace {

// Points closer than this count as one, and a vector this short counts as zero; the tests in this
// file share it.
constexpr float CornerTolerance = 2e-6f;

bool IsZero(const NavVector& v) { return Near(v, NavVector{}, CornerTolerance); }

}  // namespace

// Corners are built strictly in order. ComputeCornerPoints for corner k - 1's successor reads the
// side points already settled there, so the previous record must be finished first. With four
// points, records 1 and 2 get side points while records 0 and 3 keep both sides on the point
// itself. The returned length is that of the pulled path, not of a route through the side points.
float Pathfinder::BuildPathWithCorners(const PathResult& result, CornerArray& corners, float radius) {
  corners.SetCount(0);
  PathPointArray points(MemStackContainer);
  float length = 0.0f;
  BuildPathPoints(result, points, length);
  const uint32_t count = points.GetCount();
  for (uint32_t k = 0; k < count; ++k) {
    CornerRecord record;
    record.m_Point = points[k];
    record.m_SidePlus = record.m_SideMinus = points[k].m_Position;
    corners.Append(record);
    // An append that did not grow the array ends the loop, since corners[k] would not exist.
    if (corners.GetCount() != k + 1) break;
    if (k > 0 && k + 1 < count) ComputeCornerPoints(corners[k - 1], corners[k], &points[k + 1], radius, 0xFF);
  }
  return length;
}

// Works out both side points and writes them together at the end, so each early return leaves the
// corner's sides as the caller set them. Points on a navlink are such a case, on either neighbour
// or on the corner itself.
void Pathfinder::ComputeCornerPoints(const CornerRecord& previous, CornerRecord& corner, const PathPoint* next,
                                     float radius, uint8_t areaMask) {
  if (previous.m_Point.m_NavLinkId != NoNavLink || corner.m_Point.m_NavLinkId != NoNavLink ||
      (next && next->m_NavLinkId != NoNavLink)) {
    return;
  }
  const TriangleRef triangle = corner.m_Point.m_Triangle;
  const NavMesh* mesh =
      IsValidRef(triangle) && g_NavMeshManager ? g_NavMeshManager->GetNavMesh(RefMeshIndex(triangle)) : nullptr;
  if (!mesh || !mesh->GetTriangle(RefElementIndex(triangle))) return;

  NavVector normal;
  mesh->GetTriangleNormal(normal, RefElementIndex(triangle));
  const NavVector& position = corner.m_Point.m_Position;
  const NavVector in = position - previous.m_Point.m_Position;
  NavVector side;
  bool fallback = true;
  if (next) {
    const NavVector out = next->m_Position - position;
    // The sum of two unit perpendiculars points along the bisector. With normal (0, 0, 1), in (1,
    // 0, 0) and out (0, 1, 0) it is (1, 0, 0) + (0, -1, 0) = (1, -1, 0), the outer side of the
    // turn.
    side = NormalizeIfNonZero(Cross(out, normal)) + NormalizeIfNonZero(Cross(in, normal));
    fallback = IsZero(side);
  }
  // A reversal has no bisector: the incoming perpendicular stands in.
  if (fallback) side = Cross(in, normal);
  if (IsZero(side)) return;

  NavMatrix world = g_IdentityMatrix;
  if (mesh->IsTransformed()) mesh->GetWorldMatrix(world);
  const NavMatrix inverse = CopyInverse(world);
  side = TransformDirection(world, Normalize(side));

  PathQuery walk;
  walk.m_Start.m_Position = TransformPoint(world, position);
  walk.m_Start.m_AreaType = areaMask;
  walk.m_Destination.m_AreaType = areaMask;
  walk.m_Start.m_Direction = TransformDirection(world, -normal);
  walk.m_Start.m_HintTriangle = triangle;
  const NavVector start = walk.m_Start.m_Position;
  NavVector sides[2];
  for (int k = 0; k < 2; ++k) {
    walk.m_Destination.m_Position = k == 0 ? start + side * radius : start - side * radius;
    WalkResult hit;
    WalkStraight(walk, hit);
    NavVector s = TransformPoint(inverse, hit.m_Point);
    // The way to the next point is a single target, so b repeats a and an invalid second triangle
    // switches the segment case off. The shortened s then goes into the check against both side
    // points of the previous corner.
    if (next) s = RefineSidePoint(walk, s, next->m_Position, next->m_Triangle, next->m_Position, InvalidRef, areaMask);
    s = RefineSidePoint(walk, s, previous.m_SidePlus, previous.m_Point.m_Triangle, previous.m_SideMinus,
                        previous.m_Point.m_Triangle, areaMask);
    sides[k] = s;
  }
  corner.m_SidePlus = sides[0];
  corner.m_SideMinus = sides[1];
}

// Floods the mesh from triangleA through the area spanned by c, s and a (and b, when it differs)
// and shortens s towards c for each blocking vertex inside.
NavVector Pathfinder::RefineSidePoint(const PathQuery& walk, const NavVector& side, const NavVector& a,
                                      TriangleRef triangleA, const NavVector& b, TriangleRef triangleB,
                                      uint8_t areaMask) const {
  const NavVector c = walk.m_Start.m_Position;
  NavVector s = side;
  if (!IsValidRef(triangleA) || Near(s, c, CornerTolerance) || !g_NavMeshManager) return s;
  const bool segment = IsValidRef(triangleB) && !Near(b, a, CornerTolerance);

  NavArray<TriangleRef> stack(MemStackContainer);
  NavArray<TriangleRef> visited(MemStackContainer);
  stack.Append(triangleA);
  while (stack.GetCount() != 0) {
    const TriangleRef ref = stack[stack.GetCount() - 1];
    stack.SetCount(stack.GetCount() - 1);
    visited.Append(ref);
    const NavMesh* mesh = g_NavMeshManager->GetNavMesh(RefMeshIndex(ref));
    const NavTriangle* tri = mesh ? mesh->GetTriangle(RefElementIndex(ref)) : nullptr;
    if (!tri) continue;
    const Vertex* vertices = mesh->GetVertices();
    const uint32_t corners[3] = {static_cast<uint32_t>(tri->m_Vertices[0]), static_cast<uint32_t>(tri->m_Vertices[1]),
                                 static_cast<uint32_t>(tri->m_Vertices[2])};
    // Whether the flood may go on across an edge of this triangle.
    auto open = [&](int edge, TriangleRef& next) {
      next = tri->m_Neighbours[edge];
      if (!IsValidRef(next)) return false;
      const NavMesh* other = g_NavMeshManager->GetNavMesh(RefMeshIndex(next));
      const NavTriangle* to = other ? other->GetTriangle(RefElementIndex(next)) : nullptr;
      return to && CanEnterTriangle(*tri, *to, 0xFF, areaMask);
    };
    auto offer = [&](TriangleRef next) {
      // Checking both lists lets each triangle be handled once, which is what ends the flood.
      if (!visited.Contains(next) && !stack.Contains(next)) stack.Append(next);
    };
    for (int i = 0; i < 3; ++i) {
      const NavVector& v = vertices[corners[i]].m_Position;
      // The two edges that meet at vertex i: 0 and 2 for vertex 0, 1 and 0 for vertex 1, 2 and 1
      // for vertex 2.
      const int edges[2] = {i, (i + 2) % 3};
      const bool atA = Near(v, a, CornerTolerance);
      const bool inA = atA || PointInTriangle(c, s, a, v, 0.0f);
      const bool inside = inA || (segment && PointInTriangle(c, s, b, v, 0.0f));
      if (inside) {
        bool blocked = false;
        for (int edge : edges) {
          TriangleRef next;
          if (open(edge, next)) {
            offer(next);
          } else {
            blocked = true;
          }
        }
        if (!atA && blocked) {
          NavVector pulled;
          // With c (0, 0), s (2, 0), a (0, 4) and a blocking vertex at (0.5, 2), the line from a
          // through the vertex meets c-s at (1, 0), halfway back. Later vertices are tested
          // against the narrowed area.
          if (LinesIntersect2D(c, s, inA ? a : b, v, pulled, 0.95f)) s = pulled;
        }
        continue;
      }
      // A triangle can lie across the area without a vertex in it, so the flood also follows edges
      // that the lines from s to a or b cross.
      for (int edge : edges) {
        float t = 0.0f, u = 0.0f;
        if (!SegmentTriangleEdge(edge, corners, vertices, s, a, t, u) &&
            !SegmentTriangleEdge(edge, corners, vertices, s, b, t, u)) {
          continue;
        }
        TriangleRef next;
        if (open(edge, next)) offer(next);
      }
    }
  }
  return s;
}

}  // namespace Sextan
