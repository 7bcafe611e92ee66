// Cutting one actor's footprint into one mesh: the footprint's convex hull,
// inflated by the agent radius, becomes a contour of mesh vertices, and every
// group of touched triangles under it is cut along it.
#include <algorithm>
#include <cmath>

#include "sextan/core/actor.h"
#include "sextan/core/geometry.h"
#include "sextan/core/log.h"
#include "sextan/core/meshservices.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/navmesh/tilegrid.h"
#include "sextan/navmesh/trianglepartitioner.h"
#include "sextan/navmesh/vertexpool.h"
#include "sextan/tessellator/tessellator.h"

namespace Sextan {

namespace {

// One tolerance serves several measures: squared distance when points are merged (0.01 apart),
// coordinate difference in the sort, doubled area in the turn and winding tests.
constexpr float HullEpsilon = 1e-4f;

// Twice the signed area of the triangle o, a, b, positive when b lies left of the line from o to
// a.
float Cross2(const NavVector& o, const NavVector& a, const NavVector& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// One monotone chain over points in the given order: a point stays only
// while the turn it makes is strictly convex (collinear points are dropped).
void Chain(const NavVector* points, uint32_t count, NavArray<NavVector>& out) {
  const uint32_t base = out.GetCount();
  for (uint32_t i = 0; i < count; ++i) {
    // Only points from base onward may be popped, so a second chain leaves the first alone. With
    // (0, 0) and (1, 0) kept, a new (1, 1) gives 1 and both stay; a new (2, 0) gives 0 and (1, 0)
    // goes.
    while (out.GetCount() >= base + 2 &&
           Cross2(out[out.GetCount() - 1], points[i], out[out.GetCount() - 2]) < HullEpsilon) {
      out.SetCount(out.GetCount() - 1);
    }
    out.Append(points[i]);
  }
}

// The convex hull of the points, clockwise seen from +z.
void ConvexHull(NavArray<NavVector>& points) {
  // Points closer than 0.01 in x and y to one already kept are dropped, whatever their height.
  // This keeps the length that ApplyPatchOfActor divides by above zero.
  NavArray<NavVector> unique(MemStackContainer);
  for (const NavVector& p : points) {
    bool near = false;
    for (const NavVector& q : unique) {
      const float dx = p.x - q.x, dy = p.y - q.y;
      near = near || dx * dx + dy * dy < HullEpsilon;
    }
    if (!near) unique.Append(p);
  }
  auto before = [](const NavVector& a, const NavVector& b) {
    if (std::fabs(a.x - b.x) > HullEpsilon) return a.x < b.x;
    return std::fabs(a.y - b.y) > HullEpsilon && a.y > b.y;
  };
  std::sort(unique.begin(), unique.end(), before);
  NavArray<NavVector> hull(MemStackContainer);
  if (unique.GetCount() < 3) {
    hull.AppendAll(unique);
  } else {
    Chain(unique.GetItems(), unique.GetCount(), hull);
    // A chain ends on the point where the next one starts, so its last point is dropped. Collinear
    // points (0, 0), (1, 0), (2, 0) leave (0, 0) from the first chain and (2, 0) from the second:
    // a hull of two.
    hull.SetCount(hull.GetCount() - 1);
    std::reverse(unique.begin(), unique.end());
    Chain(unique.GetItems(), unique.GetCount(), hull);
    hull.SetCount(hull.GetCount() - 1);
  }
  // Twice the signed area. The chains run counter-clockwise, so a unit square gives 2 and is
  // reversed; Inflate needs clockwise order, as it drops corners that turn the other way.
  float normal = 0.0f;
  for (uint32_t i = 0; i < hull.GetCount(); ++i) {
    const NavVector& a = hull[i];
    const NavVector& b = hull[(i + 1) % hull.GetCount()];
    normal += a.x * b.y - a.y * b.x;
  }
  if (normal > -HullEpsilon) std::reverse(hull.begin(), hull.end());
  points.Assign(hull);
}

// Each corner moves outward along its bisector by radius over the sine of
// its half angle; nearly straight corners are dropped.
void Inflate(NavArray<NavVector>& points, float radius, float top) {
  NavArray<NavVector> out(MemStackContainer);
  const uint32_t n = points.GetCount();
  for (uint32_t i = 0; i < n; ++i) {
    const NavVector& p = points[i];
    const NavVector& a = points[(i + n - 1) % n];
    const NavVector& b = points[(i + 1) % n];
    const NavVector pa = MakeVector(a.x - p.x, a.y - p.y, a.z - p.z);
    const NavVector pb = MakeVector(b.x - p.x, b.y - p.y, b.z - p.z);
    const float la = std::sqrt(Dot3(pa, pa)), lb = std::sqrt(Dot3(pb, pb));
    if (la <= 0.0f || lb <= 0.0f) continue;
    // u points inward along the bisector and is twice the cosine of the half angle long; 0.1 or
    // less means within about 6 degrees of straight.
    const NavVector u = pa * (1.0f / la) + pb * (1.0f / lb);
    const float uu = Dot3(u, u);
    if (uu <= 0.01f) continue;
    // The length of c is lb * lu times the sine of the half angle, so shift reduces to radius over
    // that sine. Corner (0, 0) with a = (1, 0) and b = (0, 1) has u = (1, 1); radius 0.5 gives a
    // shift of 0.707 and q = (-0.5, -0.5).
    const NavVector c = Cross(pb, u);
    const float cc = Dot3(c, c);
    if (c.z > 0.0f || cc <= 0.01f) continue;
    const float lu = std::sqrt(uu);
    const float shift = lb * radius * lu / std::sqrt(cc);
    NavVector q = p - u * (shift / lu);
    q.z = top;
    q.w = p.w;
    out.Append(q);
  }
  points.Assign(out);
}

// Inserts a contour point wherever a contour edge crosses the segment, so
// that the cut has a vertex on a tile side or a stitch border. Crossings at
// the start of an edge are left out; with awayFromEnds, also those within
// 0.01 of either end. A crossing at an edge's end point is the point itself
// and is not inserted twice.
void InsertCrossings(NavArray<NavVector>& points, const NavVector& s0, const NavVector& s1, bool awayFromEnds) {
  // An edge runs from the previous point to the current one, so i = 0 is the closing edge. Each
  // edge takes at most one crossing per call.
  for (uint32_t i = 0; i < points.GetCount() && points.GetCount() > 1; ++i) {
    const uint32_t n = points.GetCount();
    const NavVector previous = points[(i + n - 1) % n];
    const NavVector current = points[i];
    float t = 0.0f, u = 0.0f;
    if (!IntersectSegments2D(previous, current, s0, s1, t, u)) continue;
    const NavVector d = current - previous;
    if (awayFromEnds) {
      const float away = std::min(t, 1.0f - t) * std::sqrt(Dot3(d, d));
      if (away * away <= 1e-4f) continue;
    } else if (t <= 1e-4f) {
      continue;
    }
    NavVector crossing = previous + d * t;
    crossing.w = current.w;
    const float dx = crossing.x - current.x, dy = crossing.y - current.y;
    if (dx * dx + dy * dy <= 1e-8f) continue;
    points.Append(crossing);
    for (uint32_t k = points.GetCount() - 1; k > i; --k) points[k] = points[k - 1];
    points[i] = crossing;
    ++i;  // the edge's own end point follows the crossing
  }
}

// The crossing rule: a ray from the point toward +x crosses an odd number
// of the triangle's edges.
bool ContainsByCrossing(const NavVector c[3], const NavVector& p) {
  bool inside = false;
  for (int k = 0; k < 3; ++k) {
    const NavVector& a = c[k];
    const NavVector& b = c[(k + 1) % 3];
    // Edges with both ends on one side of p.y are skipped, among them horizontal ones, which would
    // divide by zero below. For (0, 0), (4, 0), (0, 4) and p = (1, 1) only the second edge passes
    // to the right, at x = 3: inside.
    if ((a.y < p.y) == (b.y < p.y)) continue;
    const float x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
    if (x > p.x) inside = !inside;
  }
  return inside;
}

}  // namespace

// Uses the sides of the mesh's own tile cell, then its stitch borders; without a grid or a valid
// cell, the borders alone. Each segment sees the points inserted for earlier ones.
void NavMeshDynamicHandler::AddBorderCrossings(NavArray<NavVector>& points) const {
  int32_t column = -1, row = -1;
  MeshServices* services = GetMeshServices();
  const TileGrid* grid = services ? services->FindTileSet(m_Mesh->m_TileSetId) : nullptr;
  if (grid && m_Mesh->GetTileCell(column, row) && column >= 0 && row >= 0) {
    const TileCell cell{static_cast<uint32_t>(column), static_cast<uint32_t>(row)};
    for (uint32_t side = 0; side < 4; ++side) {
      NavVector segment[2];
      grid->CellSide(cell, side, segment);
      InsertCrossings(points, segment[0], segment[1], false);
    }
  }
  const auto& borders = m_Mesh->m_StitchBorders;
  for (auto it = borders.Begin(); !it.IsEnd(); borders.Next(it)) {
    if (!it.GetValue()) continue;
    for (const StitchSegment& segment : *it.GetValue()) InsertCrossings(points, segment.m_Start, segment.m_End, true);
  }
}

// Builds the contour in mesh space and passes it to CutFootprint; false when the actor has no
// footprint or no group was cut. Inflation comes before the border crossings because these must
// lie on the final outline.
bool NavMeshDynamicHandler::ApplyPatchOfActor(const Actor& actor, Tessellator& tessellator) {
  m_PatchVertices.SetCount(0);
  NavArray<NavVector> points(MemStackContainer);
  if (!actor.AppendFootprint(points)) return false;

  NavMatrix toMesh;
  m_Mesh->GetWorldMatrix(toMesh);
  Inverse(toMesh);
  float top = -INFINITY, bottom = INFINITY;
  for (NavVector& p : points) {
    // TransformPoint returns w = 0, so the footprint's own w is put back.
    const float w = p.w;
    p = TransformPoint(toMesh, p);
    p.w = w;
    top = std::max(top, p.z);
    bottom = std::min(bottom, p.z);
  }

  ConvexHull(points);
  for (NavVector& p : points) p.z = top;
  // A hull of two points becomes a strip 2 units wide before inflation. For (0, 0) and (2, 0) n is
  // (0, -1), giving (0, -1), (0, 1), (2, 1), (2, -1): clockwise, as Inflate expects.
  if (points.GetCount() == 2) {
    const NavVector p0 = points[0], p1 = points[1];
    const float dx = p1.x - p0.x, dy = p1.y - p0.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    const NavVector n = MakeVector(dy / len, -dx / len, 0.0f);
    points.SetCount(0);
    points.Append(p0 + n);
    points.Append(p0 - n);
    points.Append(p1 - n);
    points.Append(p1 + n);
  }
  Inflate(points, m_Mesh->GetAgentRadius(), top);
  AddBorderCrossings(points);

  m_Mesh->m_ContourVertices.SetCount(0);
  for (const NavVector& p : points) m_Mesh->m_ContourVertices.Append(static_cast<int32_t>(AddPatchVertex(p)));
  return CutFootprint(static_cast<int32_t>(actor.GetId()), bottom, top, tessellator);
}

bool NavMeshDynamicHandler::TouchesFootprint(uint16_t triangle, const NavVector& boxMin, const NavVector& boxMax) const {
  return TriangleTouchesBox(*m_Mesh, triangle, boxMin, boxMax);
}

// Compares bounds in x and y only, touching included. The test is coarse: triangle (0, 0), (4, 0),
// (0, 4) overlaps a box from (3, 3) to (4, 4) that it never enters.
bool NavMeshDynamicHandler::TriangleOverlapsBox(const NavMesh& mesh, uint16_t t, const NavVector& boxMin,
                                                const NavVector& boxMax) {
  const NavTriangle* tri = mesh.GetTriangle(t);
  if (!tri || tri->IsFree()) return false;
  NavVector c[3];
  mesh.GetTriangleVertices(t, c, false);
  const float x0 = std::min({c[0].x, c[1].x, c[2].x}), x1 = std::max({c[0].x, c[1].x, c[2].x});
  const float y0 = std::min({c[0].y, c[1].y, c[2].y}), y1 = std::max({c[0].y, c[1].y, c[2].y});
  return x0 <= boxMax.x && x1 >= boxMin.x && y0 <= boxMax.y && y1 >= boxMin.y;
}

// Tests height, then whether the triangle's plane meets the box. Position in x and y is left to
// the callers, which first pick triangles by plan bounds or containment.
bool NavMeshDynamicHandler::TriangleTouchesBox(const NavMesh& mesh, uint16_t triangle, const NavVector& boxMin,
                                               const NavVector& boxMax) {
  NavVector c[3];
  mesh.GetTriangleVertices(triangle, c, false);
  const float low = std::min({c[0].z, c[1].z, c[2].z});
  const float high = std::max({c[0].z, c[1].z, c[2].z});
  const float bottom = boxMin.z - mesh.GetHeightMargin();
  if (bottom > high || low > boxMax.z) return false;
  if (high - low <= 0.1f) return true;
  NavVector normal = Cross(c[1] - c[0], c[2] - c[0]);
  float first = 0.0f;
  for (uint32_t k = 0; k < 8; ++k) {
    // The bits of k choose the corner: 5 is maximum x, minimum y, maximum z. The plane meets the
    // box once a corner lies on it or on the other side from corner 0.
    const NavVector corner =
        MakeVector((k & 1) ? boxMax.x : boxMin.x, (k & 2) ? boxMax.y : boxMin.y, (k & 4) ? boxMax.z : bottom);
    const float d = Dot3(normal, corner - c[0]);
    if (k == 0) {
      first = d;
      if (d == 0.0f) return true;
    } else if (d == 0.0f || (d > 0.0f) != (first > 0.0f)) {
      return true;
    }
  }
  return false;
}

bool NavMeshDynamicHandler::ForeignTouches(TriangleRef neighbour, const NavVector& boxMin,
                                            const NavVector& boxMax) const {
  // The footprint may touch this group only through a neighbouring mesh (a
  // tile or stage mesh beyond a stitched side): the group is cut then too.
  const NavMesh* other = m_Mesh->MeshOf(neighbour);
  const uint16_t tri = RefElementIndex(neighbour);
  if (!other || other == m_Mesh || !TriangleOverlapsBox(*other, tri, boxMin, boxMax)) return false;
  if (TriangleTouchesBox(*other, tri, boxMin, boxMax)) return true;
  // One step further, into third meshes.
  const NavTriangle& t = *other->GetTriangle(tri);
  // Only links from the neighbour into a mesh other than this one are followed, and no further
  // than that one step.
  for (int e = 0; e < 3; ++e) {
    const TriangleRef link = t.m_Neighbours[e];
    if (link == InvalidRef || !t.IsExternal(e) || RefMeshIndex(link) == m_Mesh->GetMeshIndex()) continue;
    const NavMesh* third = other->MeshOf(link);
    if (!third || !TriangleOverlapsBox(*third, RefElementIndex(link), boxMin, boxMax)) continue;
    if (TriangleTouchesBox(*third, RefElementIndex(link), boxMin, boxMax)) return true;
  }
  return false;
}

void NavMeshDynamicHandler::FindTouchedTriangles(const NavVector& boxMin, const NavVector& boxMax,
                                                 IndexList& out) const {
  auto overlaps = [&](uint16_t t) { return TriangleOverlapsBox(*m_Mesh, t, boxMin, boxMax); };
  const TrianglePartitioner* partitioner = m_Mesh->GetPartitioner();
  if (!partitioner) {
    for (uint16_t t = 0; t < m_Mesh->GetTriangleCount(); ++t) {
      if (overlaps(t)) out.Append(t);
    }
    return;
  }
  IndexList found(MemStackContainer);
  // The query takes a centre and half extents: x from 2 to 6 becomes 4 and 2. Its hits still pass
  // the exact bounds test.
  const float cx = 0.5f * (boxMin.x + boxMax.x), cy = 0.5f * (boxMin.y + boxMax.y);
  partitioner->Query(cx, cy, 0.5f * (boxMax.x - boxMin.x), 0.5f * (boxMax.y - boxMin.y), found);
  for (uint16_t t : found) {
    if (overlaps(t)) out.AppendUnique(t);
  }
}

// Collects the triangles under the contour, splits them into groups joined inside this mesh and
// cuts each group that the footprint also meets in height, directly or across a mesh border. The
// clean-up at the end runs even when the contour is invalid.
bool NavMeshDynamicHandler::CutFootprint(int32_t actor, float bottom, float top, Tessellator& tessellator) {
  NavArray<int32_t>& contour = m_Mesh->m_ContourVertices;
  bool changed = false;
  if (contour.GetCount() < 2) {
    Log(0x46000002u, "   \nINVALID CONTOUR DETECTED!!!!!!\n   \n");
    contour.SetCount(0);
  } else {
    // The contour is also kept by value, because its vertices are added again for each further
    // group.
    NavArray<NavVector> points(MemStackContainer);
    const Vertex* pool = m_Mesh->GetVertices();
    NavVector boxMin = MakeVector(INFINITY, INFINITY, bottom - 0.01f);
    NavVector boxMax = MakeVector(-INFINITY, -INFINITY, top + 0.01f);
    for (int32_t v : contour) {
      const NavVector& p = pool[v].m_Position;
      points.Append(p);
      boxMin.x = std::min(boxMin.x, p.x);
      boxMin.y = std::min(boxMin.y, p.y);
      boxMax.x = std::max(boxMax.x, p.x);
      boxMax.y = std::max(boxMax.y, p.y);
    }

    IndexList touched(MemStackContainer);
    FindTouchedTriangles(boxMin, boxMax, touched);
    if (touched.GetCount() == 0) {
      // A contour inside one triangle overlaps no triangle's bounds only
      // when it lies beyond them all; the triangle holding its first point
      // within the height band is the one to cut.
      for (uint16_t t = 0; t < m_Mesh->GetTriangleCount() && touched.GetCount() == 0; ++t) {
        if (m_Mesh->GetTriangle(t)->IsFree()) continue;
        NavVector c[3];
        m_Mesh->GetTriangleVertices(t, c, false);
        bool inBand = false;
        for (const NavVector& v : c) inBand = inBand || (v.z > boxMin.z && v.z < boxMax.z);
        if (inBand && ContainsByCrossing(c, points[0])) touched.Append(t);
      }
    }

    while (touched.GetCount() != 0) {
      // One group of touched triangles joined inside this mesh.
      IndexList component(MemStackContainer);
      IndexList stack(MemStackContainer);
      bool touches = TouchesFootprint(touched[0], boxMin, boxMax);
      stack.Append(touched[0]);
      while (stack.GetCount() != 0) {
        const uint16_t t = stack[stack.GetCount() - 1];
        stack.SetCount(stack.GetCount() - 1);
        component.Append(t);
        // A triangle leaves touched when visited, not when stacked, hence the second test on stack
        // below. It also makes the outer loop end.
        touched.RemoveAll(t);
        const NavTriangle& tri = *m_Mesh->GetTriangle(t);
        for (uint32_t e = 0; e < 3; ++e) {
          // A link into another mesh never widens the group; it can only show that the footprint
          // reaches it.
          if (tri.m_Neighbours[e] != InvalidRef && tri.IsExternal(static_cast<int>(e)) && !touches) {
            touches = ForeignTouches(tri.m_Neighbours[e], boxMin, boxMax);
          }
          if (tri.m_Neighbours[e] == InvalidRef || tri.IsExternal(static_cast<int>(e))) continue;
          const uint16_t n = static_cast<uint16_t>(tri.m_Neighbours[e] & 0xFFFFu);
          if (!touched.Contains(n) || stack.Contains(n)) continue;
          stack.Append(n);
          if (!touches) touches = TouchesFootprint(n, boxMin, boxMax);
        }
      }
      // This group lies under the contour in plan but not in height, as another storey would, and
      // stays uncut.
      if (!touches) continue;
      changed = true;
      CutComponent(actor, component, points, tessellator);
      if (touched.GetCount() != 0) {
        contour.SetCount(0);
        for (const NavVector& p : points) contour.Append(static_cast<int32_t>(AddPatchVertex(p)));
      }
    }
  }
  m_SeparatingEdges.SetCount(0);
  // Flips run only after a cut, before unreferenced vertices are freed and while the operation is
  // still marked active.
  if (changed) FlipFlatNewTriangles();
  m_Mesh->GetVertexPool().FreeUnreferencedVertices();
  m_CandidateNeighbours.SetCount(0);
  m_OperationActive = 0;
  return changed;
}

}  // namespace Sextan
