// Where on this mesh a point lies: projection of a probe (hint, its
// neighbours, then the partitioner), the nearest-triangle fallback, and the
// triangles and open edges inside a sphere or a volume. Queries change
// nothing in the mesh.
#include <cfloat>
#include <cmath>

#include "sextan/core/geometry.h"
#include "sextan/core/meshservices.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/navmesh/trianglepartitioner.h"

namespace Sextan {

namespace {

// cos 5 degrees: steeper probes are vertical.
constexpr float VerticalCosine = 0.9961947f;

// Takes the absolute value, so steep upward probes count as well. The direction must have unit
// length: one of length 2 with z = 1.2 would pass although it leans about 53 degrees from the
// vertical.
bool IsVertical(const EndpointParams& probe) { return Abs(probe.m_Direction.z) > VerticalCosine; }

}  // namespace

// The two masks work differently. A patched triangle needs all its patch bits in patchMask: type 3
// with mask 1 leaves bit 2 over and is refused. For the area one shared bit is enough, so an
// areaMask of 0 accepts nothing.
bool NavMesh::IsEligible(const NavTriangle& t, uint8_t patchMask, uint8_t areaMask) const {
  if (t.IsFree()) return false;
  if (t.IsPatched() && (t.m_PatchType & ~patchMask) != 0) return false;
  return (t.m_AreaType & areaMask) != 0;
}

// Turns the caller's probe into the form the searches expect: start at the back end, no back
// length, mesh space. The refusals come first, so a refused probe is left as it was. Lengths and
// radius are not rescaled, so they carry over only when the world matrix preserves length.
bool NavMesh::PrepareQuery(EndpointParams& q) const {
  if (!m_Active && !q.GetAcceptInactiveMesh()) return false;
  if ((m_SurfaceType & q.m_Surface) == 0 || m_Triangles.GetCount() == 0) return false;
  // With a back length of 1 and a length of 4 the start moves 1 back and the length becomes 5. The
  // sum must be taken before the back length is cleared, and clearing it keeps later code from
  // stepping back twice.
  q.m_Position = q.m_Position - q.m_Direction * q.m_BackLength;
  q.m_Length = q.m_BackLength + q.m_Length;
  q.m_BackLength = 0.0f;
  if (IsTransformed()) {
    NavMatrix world;
    GetWorldMatrix(world);
    const NavMatrix inverse = CopyInverse(world);
    q.m_Position = TransformPoint(inverse, q.m_Position);
    q.m_Direction = TransformDirection(inverse, q.m_Direction);
  }
  return true;
}

// Tries the ray first and falls back to the nearest triangle only if allowed. Both stages share
// the candidate list, so the fallback need not search the partitioner again. m_Direct is set to 1
// only after a ray hit and is otherwise left as it came in, so the caller should start with a
// cleared result.
bool NavMesh::ProjectPoint(EndpointParams query, ProjectionResult& result, bool allowFallback) const {
  if (!PrepareQuery(query)) return false;
  NavArray<uint16_t> candidates(MemStackContainer);
  candidates.OpenGap(256, 0, true);
  if (ProjectDirect(query, result, candidates)) {
    result.m_Direct = 1;
  } else if (!allowFallback || !NearestTriangle(query, &candidates, result)) {
    return false;
  }
  NavMatrix world;
  GetWorldMatrix(world);
  result.m_WorldPoint = TransformPoint(world, result.m_MeshPoint);
  return true;
}

// Skips the ray and passes no candidates, which makes NearestTriangle size its own search around
// the point. Only the triangle and the two points are written to the result; m_Distance and
// m_Direct are not.
bool NavMesh::FindClosestLocation(EndpointParams query, ProjectionResult& result) const {
  if (!PrepareQuery(query) || !NearestTriangle(query, nullptr, result)) return false;
  NavMatrix world;
  GetWorldMatrix(world);
  result.m_WorldPoint = TransformPoint(world, result.m_MeshPoint);
  return true;
}

// Expects a probe that went through PrepareQuery. The first hit among the hint and its neighbours
// wins without comparing distances; only the partitioner's candidates compete for the nearest. On
// a miss the candidates stay in the list for the fallback.
bool NavMesh::ProjectDirect(const EndpointParams& probe, ProjectionResult& result,
                            NavArray<uint16_t>& candidates) const {
  result.m_Triangle = InvalidRef;
  result.m_MeshPoint = NavVector{};
  result.m_Distance = FLT_MAX;
  // Neighbours tried in the hint stage are remembered by edge, so that the candidate loop does not
  // test them a second time.
  TriangleRef slots[3] = {InvalidRef, InvalidRef, InvalidRef};
  const NavVector& position = probe.m_Position;
  const NavVector& direction = probe.m_Direction;
  const bool reject = probe.GetRejectBackface();
  const float minHeight = probe.m_MinHeight;

  // The hint and its neighbours first.
  if (probe.m_HintTriangle != InvalidRef) {
    // Only the element part of the hint is used, so the hint must be a triangle of this mesh.
    const uint16_t hint = RefElementIndex(probe.m_HintTriangle);
    const NavTriangle* t = GetTriangle(hint);
    if (t && IsEligible(*t, probe.m_PatchType, probe.m_AreaType)) {
      float distance = 0.0f;
      if (t->RayHits(GetVertices(), position, distance, direction, reject) &&
          (minHeight < 1e-6f || Abs(position.z - t->m_Centre.z) < minHeight + 1e-6f)) {
        result.m_Triangle = MakeRef(m_MeshIndex, hint);
      } else {
        const uint8_t side = probe.GetHintTriSide();
        int order[3] = {0, 1, 2};
        // A given side is tried first and the others follow in rising order: side 1 gives 1, 0, 2.
        // A value of 3 or more states no preference and leaves 0, 1, 2.
        if (side < 3) {
          int n = 0;
          order[n++] = side;
          for (int e = 0; e < 3; ++e) {
            if (e != side) order[n++] = e;
          }
        }
        for (int e : order) {
          const TriangleRef neighbour = t->m_Neighbours[e];
          if (neighbour == InvalidRef) continue;
          const NavMesh* mesh = this;
          // An external neighbour's index counts in another mesh, so both the triangle and the
          // vertices for the ray test must come from there. Without services, or with that mesh
          // gone or inactive, the edge is passed over.
          if (t->IsExternal(e)) {
            MeshServices* services = GetMeshServices();
            mesh = services ? services->GetMesh(RefMeshIndex(neighbour)) : nullptr;
            if (!mesh || !mesh->IsActive()) continue;
          }
          const NavTriangle* n = mesh->GetTriangle(RefElementIndex(neighbour));
          if (!n || !IsEligible(*n, probe.m_PatchType, probe.m_AreaType)) continue;
          // Recorded before the ray test, so a miss counts as tried too. An internal link is
          // rebuilt with this mesh's index so that it equals the refs the candidate loop builds.
          slots[e] = t->IsExternal(e) ? neighbour : MakeRef(m_MeshIndex, RefElementIndex(neighbour));
          // Each call may overwrite distance, so the loop has to stop at the accepted hit: the hit
          // point below is worked out from the last value.
          if (n->RayHits(mesh->GetVertices(), position, distance, direction, reject) &&
              (minHeight <= 0.0f || Abs(position.z - n->m_Centre.z) <= minHeight)) {
            result.m_Triangle = slots[e];
            break;
          }
        }
      }
      if (result.m_Triangle != InvalidRef) {
        result.m_MeshPoint = position + direction * distance;
        result.m_Distance = distance;
        return true;
      }
    }
  }

  // Then the partitioner's candidates. A ray straight down can only hit (or
  // start on a corner of) a triangle whose x-y box holds its start, so for
  // one the partitioner lists only those, in the same order; the nearest-
  // triangle fallback gets the whole list after a miss.
  if (!m_Partitioner) return false;
  // |z| within 1e-6 of 1 lies beyond the vertical cosine: such a probe is vertical too.
  const bool straightDown = Abs(Abs(direction.z) - 1.0f) <= 1e-6f;
  bool holdingOnly = false;
  if (straightDown) {
    // The boxes were rounded when the triangles were inserted: a little slack keeps every corner inside.
    const float slack = 1e-5f * (1.0f + Abs(position.x) + Abs(position.y));
    m_Partitioner->QueryHolding(position.x, position.y, probe.m_Radius, probe.m_Radius, slack, candidates);
    holdingOnly = true;
  } else if (IsVertical(probe)) {
    m_Partitioner->Query(position.x, position.y, probe.m_Radius, probe.m_Radius, candidates);
  } else {
    // A slanted probe passes over a stretch of ground, so the search square comes from the box
    // around the whole probe and not from its start.
    const AxisBox& box = MakeQueryVolume(probe).m_AxisBox;
    const NavVector centre = (box.minimum + box.maximum) * 0.5f;
    const NavVector half = (box.maximum - box.minimum) * 0.5f;
    m_Partitioner->Query(centre.x, centre.y, half.x, half.y, candidates);
  }
  uint16_t best = 0xFFFF;
  for (uint16_t c : candidates) {
    const TriangleRef ref = MakeRef(m_MeshIndex, c);
    // These were already tested and missed. An unusable hint is skipped here as well, which
    // changes nothing because it would fail the same eligibility test.
    if (ref == probe.m_HintTriangle || ref == slots[0] || ref == slots[1] || ref == slots[2]) continue;
    const NavTriangle* t = GetTriangle(c);
    if (!t || !IsEligible(*t, probe.m_PatchType, probe.m_AreaType)) continue;
    const Vertex* v = GetVertices();
    bool onVertex = false;
    for (int32_t k : t->m_Vertices) {
      const NavVector& p = v[k].m_Position;
      onVertex = onVertex || (p.x == position.x && p.y == position.y && p.z == position.z && p.w == position.w);
    }
    // A start exactly on a corner counts as a hit at distance 0, since the ray test may miss
    // there. When several triangles share the corner, the last in the list wins, and a ray hit
    // could replace it only with a distance below -1e-4.
    if (onVertex) {
      best = c;
      result.m_Distance = 0.0f;
      continue;
    }
    float distance = 0.0f;
    // A later hit must be nearer by more than 1e-4, so near ties keep the earlier candidate. After
    // a hit at 2.0, one at 1.99995 is ignored and one at 1.9998 taken.
    if (t->RayHits(v, position, distance, direction, reject) && distance < probe.m_Length &&
        distance < result.m_Distance - 1e-4f) {
      best = c;
      result.m_Distance = distance;
    }
  }
  // The height limit is applied to the winner alone, measured to its centre; if it fails, no
  // farther candidate is tried. Testing for 0xFFFF first keeps that value from being used as an
  // index.
  if (best == 0xFFFF || (minHeight > 0.0f && Abs(m_Triangles[best].m_Centre.z - position.z) > minHeight)) {
    if (holdingOnly) {
      // The short list held only triangles over the start point, too few for a nearest search. It
      // is emptied before the full query so that no triangle is listed twice.
      candidates.SetCount(0);
      m_Partitioner->Query(position.x, position.y, probe.m_Radius, probe.m_Radius, candidates);
    }
    return false;
  }
  result.m_Triangle = MakeRef(m_MeshIndex, best);
  result.m_MeshPoint = position + direction * result.m_Distance;
  return true;
}

// Leaves chosen untouched when it returns false. On equal distances the earlier candidate stays.
bool NavMesh::ChooseNearest(const EndpointParams& probe, const NavArray<uint16_t>& candidates,
                            uint16_t& chosen) const {
  const Vertex* v = GetVertices();
  const NavVector& position = probe.m_Position;
  float best = FLT_MAX;
  bool found = false;
  for (uint16_t c : candidates) {
    const NavTriangle* t = GetTriangle(c);
    if (!t || !IsEligible(*t, probe.m_PatchType, probe.m_AreaType)) continue;
    const NavVector& p0 = v[t->m_Vertices[0]].m_Position;
    const NavVector& p1 = v[t->m_Vertices[1]].m_Position;
    const NavVector& p2 = v[t->m_Vertices[2]].m_Position;
    if (probe.m_MinHeight > 0.0f) {
      const float floor = position.z - probe.m_MinHeight;
      if (p0.z >= floor && p1.z >= floor && p2.z >= floor) continue;
    }
    const float d = SqDistPointTriangle(position, p0, p1, p2, true);
    // The sentinel is not a distance. Without this line a degenerate triangle at the head of the
    // list would be chosen, because the first value is accepted whatever it is.
    if (d == DegenerateTriangleDistance) continue;
    if (!found || d < best) {
      best = d;
      chosen = c;
      found = true;
    }
  }
  return found;
}

// With a candidate list it only picks from it; with null it first works out how wide to search.
// The result is written after the last test, so a refusal here leaves it as it was.
bool NavMesh::NearestTriangle(const EndpointParams& probe, const NavArray<uint16_t>* candidates,
                              ProjectionResult& result) const {
  if ((m_SurfaceType & probe.m_Surface) == 0) return false;
  const NavVector& position = probe.m_Position;
  const float radius = probe.m_Radius;
  uint16_t chosen = 0xFFFF;
  if (candidates) {
    if (!ChooseNearest(probe, *candidates, chosen)) return false;
  } else {
    if (!m_Partitioner || !m_Partitioner->GetRoot()) return false;
    const TrianglePartitioner& partitioner = *m_Partitioner;
    TriangleNode* root = partitioner.GetRoot();
    // Down to the deepest cell whose loose square holds the search square.
    TriangleNode* node = root;
    while (node->m_Depth + 1 < partitioner.GetDepthLimit()) {
      // The child number is 2 for x above the centre plus 1 for y above it: right and not above
      // gives 2, both give 3. A coordinate equal to the centre goes to the lower side.
      const int q = 2 * (position.x > node->m_Cx ? 1 : 0) + (position.y > node->m_Cy ? 1 : 0);
      TriangleNode* child = node->m_Children[q];
      if (!child) break;
      const float l = partitioner.LooseHalfSize(child->m_Depth);
      if (position.x - radius < child->m_Cx - l || child->m_Cx + l < position.x + radius ||
          position.y - radius < child->m_Cy - l || child->m_Cy + l < position.y + radius) {
        break;
      }
      node = child;
    }
    // Up from there (the root excluded) to a cell with an eligible triangle.
    const NavTriangle* seed = nullptr;
    // Any eligible triangle will do, as the seed only sets the size of the search and
    // ChooseNearest makes the real choice. Removed entries still sit in the cells and must be
    // skipped.
    for (const TriangleNode* n = node; n && n != root && !seed; n = n->m_Parent) {
      for (const TriangleEntry& entry : n->m_Entries) {
        const NavTriangle* t = GetTriangle(entry.m_Triangle);
        if (!entry.m_Removed && t && IsEligible(*t, probe.m_PatchType, probe.m_AreaType)) {
          seed = t;
          break;
        }
      }
    }
    float hx, hy;
    if (seed) {
      const NavVector& p = GetVertices()[seed->m_Vertices[seed->NearestVertex(position, GetVertices())]].m_Position;
      // The square is centred on the point and just reaches the seed's nearest corner: a point at
      // (10, 4) and a corner at (13, 3) give half sizes 3 and 1.
      hx = Abs(position.x - p.x);
      hy = Abs(position.y - p.y);
    } else {
      const float l = partitioner.LooseHalfSize(node->m_Depth);
      // With no seed the square covers the cell's loose square. A point at x = 10, a centre at 8
      // and a loose half size of 6 give 8, so the search runs from 2 to 18 over the cell's 2 to
      // 14.
      hx = Abs(position.x - node->m_Cx) + l;
      hy = Abs(position.y - node->m_Cy) + l;
    }
    // A radius of exactly -1 means no limit; any other value caps both half sizes.
    if (radius != -1.0f) {
      if (hx > radius) hx = radius;
      if (hy > radius) hy = radius;
    }
    NavArray<uint16_t> found(MemStackContainer);
    found.OpenGap(32, 0, true);
    partitioner.Query(position.x, position.y, hx, hy, found);
    if (!ChooseNearest(probe, found, chosen)) return false;
  }

  // The nearest edge point, moved a little into the triangle.
  const NavTriangle& t = m_Triangles[chosen];
  NavVector point;
  t.ClosestPointOnBorder(position, GetVertices(), point);
  const NavVector toCentre = t.m_Centre - point;
  const float distance = std::sqrt(Dot3(toCentre, toCentre));
  // The step inward is 0.02, or half the way if that is shorter: 0.1 from the centre it moves
  // 0.02, 0.03 from the centre it moves 0.015. Small distances take the first branch, which also
  // keeps a distance of 0 from being divided by.
  if (distance / 2.0f < 0.02f) {
    point = point + toCentre * 0.5f;
  } else {
    point = point + toCentre * (0.02f / distance);
  }
  // The radius is measured from the probe's whole segment, not just its start, so a point far
  // along the probe can still pass. A radius below 1e-6, -1 included, turns the test off.
  if (radius >= 1e-6f) {
    const NavVector end = position + probe.m_Direction * probe.m_Length;
    if (SqDistPointSegmentOnly(point, position, end) > radius * radius) return false;
  }
  result.m_Triangle = MakeRef(m_MeshIndex, chosen);
  result.m_MeshPoint = point;
  return true;
}

// Does not go through PrepareQuery, so neither the surface mask nor the active flag is looked at
// here. Only the centre is taken into mesh space; the radius is used as given.
bool NavMesh::FindTrianglesInSphere(const EndpointParams& query, NavArray<TriangleRef>& out) const {
  if (!m_Partitioner) return out.GetCount() != 0;
  NavVector position = query.m_Position;
  if (IsTransformed()) {
    NavMatrix world;
    GetWorldMatrix(world);
    position = TransformPoint(CopyInverse(world), position);
  }
  NavArray<uint16_t> candidates(MemStackContainer);
  candidates.OpenGap(32, 0, true);
  m_Partitioner->Query(position.x, position.y, query.m_Radius, query.m_Radius, candidates);
  const Vertex* v = GetVertices();
  // The margin lets touching triangles count, and lets a sphere of radius 0 find the triangle it
  // lies on: 0 < 1e-6 holds where 0 < 0 would not.
  const float limit = query.m_Radius * query.m_Radius + 1e-6f;
  for (uint16_t c : candidates) {
    const NavTriangle* t = GetTriangle(c);
    if (!t || !IsEligible(*t, query.m_PatchType, query.m_AreaType)) continue;
    const float d = SqDistPointTriangle(position, v[t->m_Vertices[0]].m_Position, v[t->m_Vertices[1]].m_Position,
                                        v[t->m_Vertices[2]].m_Position, false);
    if (d < limit) out.Append(MakeRef(m_MeshIndex, c));
  }
  return out.GetCount() != 0;
}


// Works in two spaces. The partitioner knows mesh space, so the volume's box is moved there to
// pick candidates; the exact test then uses world corners against the volume as given. In an
// untransformed mesh m_AxisBox picks the candidates even for an oriented volume, so it must
// enclose the oriented box.
bool NavMesh::FindTrianglesInVolume(const QueryVolume& volume, NavArray<TriangleRef>& out) const {
  if (!m_Partitioner) return out.GetCount() != 0;
  const bool transformed = IsTransformed();
  NavMatrix world = g_IdentityMatrix;
  AxisBox box = volume.m_AxisBox;
  if (transformed) {
    GetWorldMatrix(world);
    const NavMatrix inverse = CopyInverse(world);
    if (volume.m_Kind != 0) {
      OrientedBox oriented = volume.m_OrientedBox;
      oriented.Transform(inverse);
      box.FromOrientedBox(oriented);
    } else {
      box = VolumeInMeshSpace(volume, inverse).m_AxisBox;
    }
  }
  const NavVector centre = (box.minimum + box.maximum) * 0.5f;
  const NavVector half = (box.maximum - box.minimum) * 0.5f;
  NavArray<uint16_t> candidates(MemStackContainer);
  candidates.OpenGap(32, 0, true);
  m_Partitioner->Query(centre.x, centre.y, half.x, half.y, candidates);
  NavVector low, high;
  OrientedBoxCorners(volume.m_OrientedBox, low, high);
  for (uint16_t c : candidates) {
    const NavTriangle* t = GetTriangle(c);
    if (!t || !IsEligible(*t, volume.m_PatchType, volume.m_AreaType)) continue;
    NavVector p[3];
    GetTriangleVertices(c, p, true);
    const bool meets =
        volume.m_Kind != 0
            ? TriangleOverlapsOrientedBox(p[0], p[1], p[2], volume.m_OrientedBox.axis, volume.m_OrientedBox.half,
                                          low, high)
            : TriangleOverlapsAxisBox(p[0], p[1], p[2], volume.m_AxisBox.minimum, volume.m_AxisBox.maximum);
    if (meets) out.Append(MakeRef(m_MeshIndex, c));
  }
  return out.GetCount() != 0;
}

// Edge e runs from corner e to corner (e + 1) % 3, so edge 2 closes the triangle back to corner 0.
// The refs must belong to this mesh, as only their element index is used, and meets receives
// corners in mesh space.
template <class Meets>
void NavMesh::AppendOpenEdgesWhere(const NavArray<TriangleRef>& found, Meets meets, NavArray<OpenEdge>& out) const {
  const Vertex* v = GetVertices();
  for (TriangleRef ref : found) {
    const uint16_t tri = RefElementIndex(ref);
    const NavTriangle& t = m_Triangles[tri];
    for (int e = 0; e < 3; ++e) {
      if (t.m_Neighbours[e] != InvalidRef) continue;
      if (meets(v[t.m_Vertices[e]].m_Position, v[t.m_Vertices[(e + 1) % 3]].m_Position)) AppendOpenEdge(tri, e, out);
    }
  }
}

// Does not check that the edge is open; its callers do. The record holds the vertex indices and
// also copies of their positions, in mesh space.
void NavMesh::AppendOpenEdge(uint16_t tri, int edge, NavArray<OpenEdge>& out) const {
  const NavTriangle& t = m_Triangles[tri];
  OpenEdge record;
  record.m_StartVertex = t.m_Vertices[edge];
  record.m_EndVertex = t.m_Vertices[(edge + 1) % 3];
  record.m_Triangle = MakeRef(m_MeshIndex, tri);
  record.m_Edge = edge;
  record.m_Start = GetVertices()[record.m_StartVertex].m_Position;
  record.m_End = GetVertices()[record.m_EndVertex].m_Position;
  out.Append(record);
}

bool NavMesh::CollectOpenEdgesInVolume(const QueryVolume& volume, NavArray<OpenEdge>& out) const {
  NavArray<TriangleRef> found(MemStackContainer);
  FindTrianglesInVolume(volume, found);
  // A triangle can meet the volume while its open edge lies outside, so each edge is tested again.
  // That test reads pool positions, which are in mesh space, hence the moved copy of the volume.
  QueryVolume local = volume;
  if (IsTransformed()) {
    NavMatrix world;
    GetWorldMatrix(world);
    local = VolumeInMeshSpace(volume, CopyInverse(world));
  }
  AppendOpenEdgesWhere(
      found,
      [&local](const NavVector& a, const NavVector& b) {
        return local.m_Kind != 0 ? SegmentOverlapsOrientedBox(a, b, local.m_OrientedBox)
                                 : SegmentOverlapsAxisBox(a, b, local.m_AxisBox.minimum, local.m_AxisBox.maximum);
      },
      out);
  return out.GetCount() != 0;
}

bool NavMesh::CollectOpenEdgesInSphere(const EndpointParams& query, NavArray<OpenEdge>& out) const {
  NavArray<TriangleRef> found(MemStackContainer);
  FindTrianglesInSphere(query, found);
  NavVector position = query.m_Position;
  if (IsTransformed()) {
    NavMatrix world;
    GetWorldMatrix(world);
    position = TransformPoint(CopyInverse(world), position);
  }
  // No margin here, unlike in the triangle search: an edge exactly one radius away does not count.
  const float limit = query.m_Radius * query.m_Radius;
  AppendOpenEdgesWhere(
      found,
      [&position, limit](const NavVector& a, const NavVector& b) {
        return SqDistPointSegmentOnly(position, a, b) < limit;
      },
      out);
  return out.GetCount() != 0;
}

// Appends in rising triangle and edge order. Patched triangles are included whatever their patch
// type, because IsEligible is not used.
void NavMesh::CollectOpenEdges(uint8_t areaMask, NavArray<OpenEdge>& out) const {
  for (uint32_t i = 0; i < m_Triangles.GetCount(); ++i) {
    const NavTriangle& t = m_Triangles[i];
    if (t.IsFree() || (t.m_AreaType & areaMask) == 0) continue;
    for (int e = 0; e < 3; ++e) {
      if (t.m_Neighbours[e] == InvalidRef) AppendOpenEdge(static_cast<uint16_t>(i), e, out);
    }
  }
}

}  // namespace Sextan
