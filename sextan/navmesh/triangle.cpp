/*
 * Keeps a triangle's corners, centre, flags and vertex reference counts in step, and answers small
 * geometric questions about it. Corners are indices into a vertex array that the caller passes to
 * each method needing positions. The centre is stored, and HalfExtents2D and StepTowardCentre read
 * it as it is, so RecomputeCentre must run after a corner's position changes.
 */
#include "sextan/navmesh/triangle.h"

#include "sextan/core/geometry.h"

namespace Sextan {

void NavTriangle::ClearNeighbours() {
  for (TriangleRef& n : m_Neighbours) n = InvalidRef;
  m_Flags &= static_cast<uint8_t>(~FlagExternalEdges);
}

void NavTriangle::Init(Vertex* vertices, const int32_t indexes[3], uint8_t patchType, uint8_t areaType) {
  // Dropping FlagFree puts the slot in use. The patch flag goes too, so a reused slot does not
  // pass for one with an actor list.
  m_Flags &= static_cast<uint8_t>(~(FlagExternalEdges | FlagFree | FlagPatched));
  ClearNeighbours();
  m_PatchType = patchType;
  m_AreaType = areaType;
  for (int i = 0; i < 3; ++i) {
    m_Vertices[i] = indexes[i];
    // Counts only go up here; vertices that the record held before keep theirs.
    ++vertices[indexes[i]].m_RefCount;
  }
  RecomputeCentre(vertices);
}

// The reference moves along with the corner and the centre is renewed, but the neighbour links
// stay as they were.
uint32_t NavTriangle::ReplaceVertex(int corner, int32_t newIndex, Vertex* vertices) {
  const int32_t old = m_Vertices[corner];
  m_Vertices[corner] = newIndex;
  --vertices[old].m_RefCount;
  ++vertices[newIndex].m_RefCount;
  RecomputeCentre(vertices);
  return old < 0 ? 0xFFFFu : static_cast<uint32_t>(old);
}

void NavTriangle::RecomputeCentre(const Vertex* vertices) {
  const NavVector sum = vertices[m_Vertices[0]].m_Position + vertices[m_Vertices[1]].m_Position +
                        vertices[m_Vertices[2]].m_Position;
  m_Centre = sum * (1.0f / 3.0f);
}

// Corners (0, 0), (3, 0) and (0, 3) have centre (1, 1) and give (2, 2): the box is centred on the
// centroid, so it can reach past the corners on one side.
NavVector NavTriangle::HalfExtents2D(const Vertex* vertices) const {
  float hx = 0.0f, hy = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const NavVector& p = vertices[m_Vertices[i]].m_Position;
    const float dx = Abs(p.x - m_Centre.x), dy = Abs(p.y - m_Centre.y);
    if (dx > hx) hx = dx;
    if (dy > hy) hy = dy;
  }
  return MakeVector(hx, hy, 0.0f);
}

int NavTriangle::NearestVertex(const NavVector& point, const Vertex* vertices) const {
  int best = 0;
  float bestDistance = LengthSq4(vertices[m_Vertices[0]].m_Position - point);
  for (int i = 1; i < 3; ++i) {
    const float d = LengthSq4(vertices[m_Vertices[i]].m_Position - point);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

float NavTriangle::ClosestPointOnBorder(const NavVector& point, const Vertex* vertices, NavVector& out) const {
  // The largest finite float, so that an ordinary distance beats it. If no edge compares nearer,
  // out is left unwritten.
  float best = 3.4028235e38f;
  for (int e = 0; e < 3; ++e) {
    NavVector closest;
    float t = 0.0f;
    const float d = ClosestPointOnSegment(point, vertices[m_Vertices[e]].m_Position,
                                          vertices[m_Vertices[(e + 1) % 3]].m_Position, closest, t);
    if (d < best) {
      best = d;
      out = closest;
    }
  }
  return best;
}

bool NavTriangle::RayHits(const Vertex* vertices, const NavVector& origin, float& t, const NavVector& direction,
                          bool rejectBackface) const {
  const NavVector& p0 = vertices[m_Vertices[0]].m_Position;
  const NavVector& p1 = vertices[m_Vertices[1]].m_Position;
  const NavVector& p2 = vertices[m_Vertices[2]].m_Position;
  // Expects a direction of unit length: (0, 0, -1) takes this early rejection, while (0, 0, -2)
  // goes straight to the full test.
  if (Abs(Abs(direction.z) - 1.0f) <= 1e-6f) {
    const float minX = p0.x < p1.x ? (p0.x < p2.x ? p0.x : p2.x) : (p1.x < p2.x ? p1.x : p2.x);
    const float maxX = p0.x > p1.x ? (p0.x > p2.x ? p0.x : p2.x) : (p1.x > p2.x ? p1.x : p2.x);
    const float minY = p0.y < p1.y ? (p0.y < p2.y ? p0.y : p2.y) : (p1.y < p2.y ? p1.y : p2.y);
    const float maxY = p0.y > p1.y ? (p0.y > p2.y ? p0.y : p2.y) : (p1.y > p2.y ? p1.y : p2.y);
    if (origin.x < minX || origin.x > maxX || origin.y < minY || origin.y > maxY) return false;
  }
  // The normal follows the winding: corners running counter-clockwise in x-y give one that points
  // to +z.
  const NavVector normal = Normalize(Cross(p2 - p1, p0 - p1));
  return RayTriangle(origin, direction, p0, p1, p2, normal, t, rejectBackface);
}

void NavTriangle::StepTowardCentre(const NavVector& point, NavVector& out) const {
  const float cx = m_Centre.x - point.x, cy = m_Centre.y - point.y;
  // Within 0.02 of the centre (0.02 squared is 4e-4). This also keeps m below from being 0 when
  // the point lies on the centre.
  if (cx * cx + cy * cy < 4e-4f) {
    out = MakeVector(m_Centre.x, m_Centre.y, point.z);
    return;
  }
  // An offset of (4, 2) gives m = 4 and a step of (1, 0.5), so the direction is kept.
  const float m = Abs(cx) > Abs(cy) ? Abs(cx) : Abs(cy);
  out = MakeVector(point.x + cx / m, point.y + cy / m, point.z);
}

bool SegmentTriangleEdge(int i, const uint32_t triangle[3], const Vertex* vertices, const NavVector& p,
                         const NavVector& q, float& t, float& u) {
  return IntersectSegments2D(vertices[triangle[i]].m_Position, vertices[triangle[(i + 1) % 3]].m_Position, p, q, t,
                             u);
}

void TriangleCorners(const uint32_t triangle[3], const Vertex* vertices, NavVector corners[3]) {
  for (int i = 0; i < 3; ++i) corners[i] = vertices[triangle[i]].m_Position;
}

}  // namespace Sextan
