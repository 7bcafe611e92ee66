/*
 * Turns link requests into build items collected in the context. A point link projects its two
 * positions onto the mesh surface and becomes one item. An edge link gathers the triangles around
 * each of its two segments, clips the segments to them, and pairs the resulting source and
 * destination pieces as the edge mode says, so one request can yield many items. MakeLink then
 * orders the ends of each pair so that the band between them is not twisted, and AddItem refuses a
 * pair whose CRC is already listed. The manager's read lock is taken in separate short scopes,
 * never one inside another here.
 */
#include "sextan/navlinks/navlinkbuild.h"

#include <cfloat>
#include <cmath>

#include "sextan/core/geometry.h"
#include "sextan/core/log.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/manager/organizer.h"
#include "sextan/navlinks/navlinkidentity.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

constexpr uint32_t CodeEndNotFound = 0x2E00001D;
constexpr uint32_t CodeNoSourceTriangles = 0x2E00001E;
constexpr uint32_t CodeNoDestinationTriangles = 0x2E00001F;
constexpr uint32_t CodeProjectionOnActors = 0x2E000022;

constexpr float MinimumSqSegmentLength = 0.0009f;  // pieces shorter than 0.03 are dropped
constexpr float MaximumRadius = FLT_MAX;
constexpr float MinimumExtent = 0.05f;
constexpr float ParallelCosine = 0.99939084f;  // within 2 degrees
constexpr float AlongCosine = 0.8660254f;      // within 30 degrees
// A distance of 0.005, squared.
constexpr float OnLineSqDistance = 2.5e-5f;
constexpr float LinkPointTolerance = 1e-6f;
constexpr float UprightPlaneTolerance = 1e-4f;

long long LinkIdAsPrinted(uint64_t id) { return static_cast<long long>(id); }

NavVector Middle(const NavLinkCandidate& c) { return (c.m_PointA + c.m_PointB) * 0.5f; }

bool Same(const NavVector& a, const NavVector& b) { return NearlyEqual(a, b); }

// Seen along the piece's up, positive when p lies counter-clockwise of the
// piece's A to B; 0 when p lies (within rounding) in the upright plane
// through the piece, where the sign tells nothing.
float TurnOf(const NavVector& p, const NavLinkCandidate& piece) {
  // The value is p's signed distance from the upright plane times the length of across, so the
  // tolerance scaled by that length is a plain distance of 0.0001. With A (0,0,0), B (1,0,0) and
  // up Z, the point (0,1,0) gives +1.
  const float turn = Dot3(Cross(p - piece.m_PointA, p - piece.m_PointB), piece.m_Up);
  const NavVector across = Cross(piece.m_PointB - piece.m_PointA, piece.m_Up);
  return Abs(turn) <= UprightPlaneTolerance * std::sqrt(Dot3(across, across)) ? 0.0f : turn;
}

// Crossing of two segments lying in one plane, measured in the two axes
// the plane's normal leaves most room for; touching ends count.
bool IntersectInPlane(const NavVector& normal, const NavVector& p0, const NavVector& p1, const NavVector& q0,
                      const NavVector& q1, NavVector& out) {
  // Leaves out the axis where the normal is largest, since the plane seen along that axis is the
  // least flattened. A normal of (0.1, 0.2, 0.9) drops z and measures in x and y.
  int drop = 2;
  if (Abs(normal.x) >= Abs(normal.y) && Abs(normal.x) >= Abs(normal.z)) {
    drop = 0;
  } else if (Abs(normal.y) >= Abs(normal.z)) {
    drop = 1;
  }
  const int i = drop == 0 ? 1 : 0;
  const int j = drop == 2 ? 1 : 2;
  const float dx = p1[i] - p0[i], dy = p1[j] - p0[j];
  const float ex = q1[i] - q0[i], ey = q1[j] - q0[j];
  const float den = dx * ey - dy * ex;
  // Parallel segments, even those on one line, count as not crossing; ClipToTriangle handles edges
  // on the segment's own line before it calls this.
  if (Abs(den) < 1e-12f) return false;
  const float wx = q0[i] - p0[i], wy = q0[j] - p0[j];
  // For (0,0)-(2,0) against (1,-1)-(1,1), den is 4 and both s and t come to 0.5, so the crossing
  // is (1,0).
  const float s = (wx * ey - wy * ex) / den;
  const float t = (wx * dy - wy * dx) / den;
  if (s < -1e-6f || s > 1.0f + 1e-6f || t < -1e-6f || t > 1.0f + 1e-6f) return false;
  out = p0 + (p1 - p0) * s;
  return true;
}

float SqDistanceToLine(const NavVector& p, const NavVector& a, const NavVector& b) {
  const NavVector d = b - a;
  const float dd = Dot3(d, d);
  const NavVector w = p - a;
  if (dd <= 0.0f) return Dot3(w, w);
  const float k = Dot3(w, d);
  const float sq = Dot3(w, w) - k * k / dd;
  // Rounding can push the difference slightly below zero for a point on the line.
  return sq < 0.0f ? 0.0f : sq;
}

// The piece of p1-p2 (both in the triangle's plane) that lies on the
// triangle; false when there is none.
bool ClipToTriangle(const NavVector corners[3], const NavVector& normal, const NavTriangle& tri, const NavVector& p1,
                    const NavVector& p2, NavVector& a, NavVector& b) {
  const bool in1 = PointInTriangle(corners[0], corners[1], corners[2], p1, LinkPointTolerance);
  const bool in2 = PointInTriangle(corners[0], corners[1], corners[2], p2, LinkPointTolerance);
  if (in1 && in2) {
    a = p1;
    b = p2;
    return true;
  }
  NavVector found[2];
  int count = 0;
  // A line through a corner meets two edges at the same point. Counting it twice would fill both
  // slots and end the search with an empty piece.
  auto add = [&](const NavVector& p) {
    for (int k = 0; k < count; ++k) {
      if (Same(found[k], p)) return;
    }
    if (count < 2) found[count++] = p;
  };
  // An end inside the triangle bounds the piece as an edge crossing does.
  if (in1) add(p1);
  if (in2) add(p2);
  const NavVector along = NormalizeIfNonZero(p2 - p1);
  for (int e = 0; e < 3 && count < 2; ++e) {
    const NavVector& v0 = corners[e];
    const NavVector& v1 = corners[(e + 1) % 3];
    const NavVector edge = NormalizeIfNonZero(v1 - v0);
    // An edge on the segment's own line has no single crossing, so both segment ends are clamped
    // onto the edge and the stretch between them becomes the piece.
    if (Abs(Dot3(edge, along)) > ParallelCosine && SqDistanceToLine(p1, v0, v1) <= OnLineSqDistance) {
      add(ClosestPointOnSegment3(p1, v0, v1));
      add(ClosestPointOnSegment3(p2, v0, v1));
      continue;
    }
    NavVector hit;
    if (IntersectInPlane(normal, p1, p2, v0, v1, hit)) add(hit);
  }
  if (count == 2) {
    a = found[0];
    b = found[1];
    return true;
  }
  // Along an open edge of the triangle.
  for (int e = 0; e < 3; ++e) {
    // Reached when fewer than two distinct ends were found, for example by a segment running just
    // outside the mesh border. Only edges without a neighbour qualify, and the whole edge is
    // taken, not just the part beside the segment.
    if (tri.m_Neighbours[e] != InvalidRef) continue;
    const NavVector& v0 = corners[e];
    const NavVector& v1 = corners[(e + 1) % 3];
    if (Abs(Dot3(NormalizeIfNonZero(v1 - v0), along)) < AlongCosine) continue;
    if (!SegmentsOverlap(v0, v1, p1, p2)) continue;
    a = v0;
    b = v1;
    return true;
  }
  return false;
}

}  // namespace

// Projects each end onto the other segment and compares positions along it; the distance between
// the two lines plays no part. One end lying more than 0.02 inside the other segment is enough.
// Ends that fall on ends prove nothing singly and are collected for the loop below.
bool SegmentsOverlap(const NavVector& a0, const NavVector& a1, const NavVector& b0, const NavVector& b1) {
  NavVector touching[8];
  int touches = 0;
  auto test = [&](const NavVector& x, const NavVector& p, const NavVector& q) {
    const NavVector pq = q - p;
    const float e = Dot3(x - p, pq);
    const float f = Dot3(pq, pq);
    if (Abs(e) <= 1e-4f || (e >= 0.0f && e <= f && Abs(e - f) <= 1e-4f)) {
      touching[touches++] = x;
      return false;
    }
    if (e < 0.0f || e > f) return false;
    // A zero-length pq has e = 0 and has already returned as touching, so f is above zero here.
    // With f = 4 and e = 1, g is 0.25 and the point lies 0.5 from the nearer end.
    const float g = e / f;
    return (g < 1.0f - g ? g : 1.0f - g) * std::sqrt(f) > 0.02f;
  };
  if (test(a0, b0, b1) || test(a1, b0, b1) || test(b0, a0, a1) || test(b1, a0, a1)) return true;
  for (int i = 0; i < touches; ++i) {
    for (int j = i + 1; j < touches; ++j) {
      // Two identical segments touch at two different points and overlap, while two segments
      // joined end to end touch at one shared point and do not.
      if (!Same(touching[i], touching[j])) return true;
    }
  }
  return false;
}

NavLinkBuildContext::NavLinkBuildContext(NavMeshManager& manager, uint32_t reserve) : m_Manager(manager) {
  m_Items.OpenGap(reserve, 0, true);
}

uint32_t NavLinkBuildContext::ComputeCrc(const NavLinkBuildItem& item) const {
  CanonicalLinkRecord record = MakeCanonicalLinkRecord(item.m_Request, item.m_Source, item.m_Destination);
  return ComputeLinkCrc(record);
}

// The CRC is written into the caller's item even when the item is refused as a duplicate.
bool NavLinkBuildContext::AddItem(NavLinkBuildItem& item) {
  item.m_LinkCrc = ComputeCrc(item);
  for (const NavLinkBuildItem& listed : m_Items) {
    if (listed.m_LinkCrc == item.m_LinkCrc) return false;
  }
  const uint32_t count = m_Items.GetCount();
  m_Items.Append(item);
  // Whether the append took effect is read from the count.
  return m_Items.GetCount() != count;
}

bool NavLinkBuildContext::AddRequest(const NavLinkRequest& request, bool acceptNearest) {
  // acceptNearest matters to point links only.
  return request.m_Kind == NavLink::PointLink ? AddPointLink(request, acceptNearest) : AddEdgeLink(request);
}

bool NavLinkBuildContext::AddPointLink(const NavLinkRequest& request, bool acceptNearest) {
  NavLinkBuildItem item;
  item.m_Request = request;
  for (int k = 0; k < 2; ++k) {
    const EndpointParams& block = request.m_Blocks[k];
    EndpointParams probe(block);
    // The layer is replaced in the probe alone; BuildPointEnd below gets the request's own block
    // with its layer as given.
    probe.m_Layer = request.m_ClientMapIndex;
    ProjectionResult location;
    if (!m_Manager.FindClosestLocation(probe, location, acceptNearest)) {
      Log(CodeEndNotFound, "Navlink [0x%016llX] (%4.2f, %4.2f, %4.2f) %s not found", LinkIdAsPrinted(request.m_ClientId),
          block.m_Position.x, block.m_Position.y, block.m_Position.z, k == 0 ? "Source" : "Destination");
      // The item is still local, so a missing end leaves the list as it was, even if the source
      // was found.
      return false;
    }
    BuildPointEnd(k == 0 ? item.m_Source : item.m_Destination, location.m_Triangle, location.m_MeshPoint, block);
  }
  const uint32_t count = m_Items.GetCount();
  m_Items.Append(item);
  return m_Items.GetCount() != count;
}

void NavLinkBuildContext::CollectCandidates(const EndpointParams& first, const EndpointParams& second, float keepRadius,
                                            NavArray<NavLinkCandidate>& out) const {
  out.SetCount(0);
  const NavVector p1 = first.m_Position;
  const NavVector p2 = second.m_Position;
  const float length = std::sqrt(Dot3(p2 - p1, p2 - p1));
  // Without a length there is no direction to search along; the empty list makes AddEdgeLink fail.
  if (length <= LinkPointTolerance) return;
  const NavVector direction = (p2 - p1) / length;
  const float extent = length > MinimumExtent ? length : MinimumExtent;
  const float radius = first.m_Radius > MinimumExtent ? first.m_Radius : MinimumExtent;
  OrientedBox box;
  // The box starts at p1. A segment of length 2 with radius 0.5 gets half sizes 0.5, 1, 0.5, and
  // one of length 0.02 is searched over 0.05, slightly past p2.
  box.FromDirection(p1 + direction * (extent / 2.0f), direction, MakeVector(radius, extent / 2.0f, radius));
  QueryVolume volume;
  volume.m_Kind = 1;
  SetOrientedBox(volume, box);
  volume.m_Surface = first.m_Surface;
  volume.m_AreaType = first.m_AreaType;
  volume.m_AcceptInactiveMesh = first.GetAcceptInactiveMesh() ? 1 : 0;
  volume.m_PatchType = 0xFF;
  volume.m_Layer = first.m_Layer;
  NavArray<TriangleRef> triangles(MemStackContainer);
  m_Manager.FindTrianglesInVolume(volume, triangles);

  const NavVector middle = (p1 + p2) * 0.5f;
  // The lock is taken only after the volume query has returned, so each reference is looked up
  // again and skipped if it no longer leads to a triangle.
  ReadLockGuard lock(&m_Manager.GetLock());
  for (TriangleRef ref : triangles) {
    const NavMesh* mesh = m_Manager.GetNavMesh(RefMeshIndex(ref));
    const NavTriangle* tri = mesh ? mesh->GetTriangle(RefElementIndex(ref)) : nullptr;
    if (!tri) continue;
    NavLinkCandidate candidate;
    candidate.m_Triangle = ref;
    mesh->GetWorldTriangleNormal(candidate.m_Normal, RefElementIndex(ref));
    NavMatrix world;
    mesh->GetWorldMatrix(world);
    // The mesh's own Z axis in world space, so that TurnOf judges sides relative to a tilted mesh.
    candidate.m_Up = world.row[2];
    candidate.m_OnActor = mesh->GetOwnerActorId() != -1 ? 1 : 0;
    const NavVector& n = candidate.m_Normal;
    if (Abs(n.x) <= 1e-6f && Abs(n.y) <= 1e-6f && Abs(n.z) <= 1e-6f) continue;
    NavVector corners[3];
    mesh->GetTriangleVertices(RefElementIndex(ref), corners, true);
    // Drops both ends onto the triangle's plane along its normal: over a flat triangle at height
    // 1, an end at height 1.5 moves to 1.
    const NavVector q1 = p1 - n * Dot3(p1 - corners[0], n);
    const NavVector q2 = p2 - n * Dot3(p2 - corners[0], n);
    // A segment at right angles to the triangle shrinks to a point and leaves no piece.
    if (Same(q1, q2)) continue;
    candidate.m_Centre = (corners[0] + corners[1] + corners[2]) / 3.0f;
    if (!ClipToTriangle(corners, n, *tri, q1, q2, candidate.m_PointA, candidate.m_PointB)) continue;
    const NavVector piece = candidate.m_PointB - candidate.m_PointA;
    // Written as a negated comparison so that a NaN length is dropped as well.
    if (!(Dot3(piece, piece) > MinimumSqSegmentLength)) continue;
    // Measured to the piece's endless line, so a piece near one end of the segment is not counted
    // as farther away for its position along it.
    candidate.m_SqDistance = SqDistanceToLine(middle, candidate.m_PointA, candidate.m_PointB);
    if (candidate.m_SqDistance > keepRadius * keepRadius) continue;
    out.Append(candidate);
  }
  // A piece farther away than one that overlaps it is dropped.
  for (uint32_t i = 0; i < out.GetCount();) {
    bool dropped = false;
    for (uint32_t j = 0; j < out.GetCount() && !dropped; ++j) {
      // The 1e-6 margin keeps overlapping pieces that are equally far away; without it rounding
      // would choose between them.
      dropped = j != i && out[i].m_SqDistance > out[j].m_SqDistance + 1e-6f &&
                SegmentsOverlap(out[j].m_PointA, out[j].m_PointB, out[i].m_PointA, out[i].m_PointB);
    }
    if (!dropped) {
      ++i;
      continue;
    }
    // Closing the gap moves the next piece into slot i, which is why i stays put. A dropped piece
    // can no longer push out others.
    for (uint32_t k = i + 1; k < out.GetCount(); ++k) out[k - 1] = out[k];
    out.SetCount(out.GetCount() - 1);
  }
}

bool NavLinkBuildContext::MakeLink(const NavLinkRequest& request, const NavLinkCandidate& sourceIn,
                                   const NavLinkCandidate& destinationIn) {
  NavLinkCandidate source = sourceIn, destination = destinationIn;
  // Blocks 0 and 1 belong to the source's A and B, 2 and 3 to the destination's. They are copied
  // so that a block can be swapped along with its point.
  EndpointParams blocks[4] = {request.m_Blocks[0], request.m_Blocks[1], request.m_Blocks[2], request.m_Blocks[3]};
  // The band between the two segments must not be twisted: the destination
  // lies clockwise of the source's A to B, the source counter-clockwise of
  // the destination's. Where the other piece lies in the upright plane
  // through a piece (a wall rising from a floor's edge, or two pieces on one
  // line), the piece's own triangle, which lies on the side away from the
  // other piece, decides instead.
  float sourceTurn = TurnOf(Middle(destination), source);
  if (sourceTurn == 0.0f) sourceTurn = -TurnOf(source.m_Centre, source);
  // For a source from (0,0,0) to (1,0,0) with up Z and a destination around (0.5,1,0), the turn is
  // +1 and the source is swapped. A destination from (0,1,0) to (1,1,0) then has turn -1 and is
  // swapped too, so both A points end up at x = 1.
  if (sourceTurn > 0.0f) {
    const NavVector p = source.m_PointA;
    source.m_PointA = source.m_PointB;
    source.m_PointB = p;
    const EndpointParams b(blocks[0]);
    blocks[0] = blocks[1];
    blocks[1] = b;
  }
  // Swapping the source's ends did not move its middle, so this test does not depend on the one
  // above.
  float destinationTurn = TurnOf(Middle(source), destination);
  if (destinationTurn == 0.0f) destinationTurn = -TurnOf(destination.m_Centre, destination);
  if (destinationTurn < 0.0f) {
    const NavVector p = destination.m_PointA;
    destination.m_PointA = destination.m_PointB;
    destination.m_PointB = p;
    const EndpointParams b(blocks[2]);
    blocks[2] = blocks[3];
    blocks[3] = b;
  }
  NavLinkBuildItem item;
  // The item's request keeps its blocks in the order given; only the two ends carry the swaps.
  item.m_Request = request;
  BuildEdgeEnd(item.m_Source, source.m_Triangle, source.m_PointA, source.m_PointB, blocks[0], blocks[1]);
  BuildEdgeEnd(item.m_Destination, destination.m_Triangle, destination.m_PointA, destination.m_PointB, blocks[2],
               blocks[3]);
  return AddItem(item);
}

bool NavLinkBuildContext::AddEdgeLink(const NavLinkRequest& given) {
  NavLinkRequest request = given;
  // Radii no smaller than the agent radius of the meshes around the source.
  {
    // This scope releases the lock before CollectCandidates takes it again.
    ReadLockGuard lock(&m_Manager.GetLock());
    NavArray<NavMesh*> meshes(MemStackContainer);
    const EndpointParams& first = request.m_Blocks[0];
    // The mask keeps the shift within 32 bits, so layer 33 selects bit 1.
    if (m_Manager.GetOrganizer() && m_Manager.GetOrganizer()->QueryMeshes(1u << (first.m_Layer & 31), first, meshes) &&
        meshes.GetCount() != 0) {
      float low = meshes[0]->GetRoundedRadius();
      // A mesh without a radius step has no rounded radius.
      if (!std::isfinite(low)) low = 0.0f;
      for (EndpointParams& block : request.m_Blocks) {
        // With a mesh radius of 0.34, a request radius of 0.1 becomes 0.34, which widens the
        // search box and goes into the built items. An infinite radius is cut to FLT_MAX.
        if (block.m_Radius < low) block.m_Radius = low;
        if (block.m_Radius > MaximumRadius) block.m_Radius = MaximumRadius;
      }
    }
  }
  NavArray<NavLinkCandidate> sources(MemStackContainer), destinations(MemStackContainer);
  // Pieces are kept within the radius the request gave, not the clamped one.
  CollectCandidates(request.m_Blocks[0], request.m_Blocks[1], given.m_Blocks[0].m_Radius, sources);
  if (sources.GetCount() == 0) {
    const NavVector& p = given.m_Blocks[0].m_Position;
    Log(CodeNoSourceTriangles, "Navlink [0x%016llX] (%4.2f, %4.2f, %4.2f) source triangles not found",
        LinkIdAsPrinted(request.m_ClientId), p.x, p.y, p.z);
    return false;
  }
  CollectCandidates(request.m_Blocks[2], request.m_Blocks[3], given.m_Blocks[2].m_Radius, destinations);
  if (destinations.GetCount() == 0) {
    const NavVector& p = given.m_Blocks[2].m_Position;
    Log(CodeNoDestinationTriangles, "Navlink [0x%016llX] (%4.2f, %4.2f, %4.2f) destination triangles not found",
        LinkIdAsPrinted(request.m_ClientId), p.x, p.y, p.z);
    return false;
  }

  // Only this local copy falls back to closest fit below; the request handed to MakeLink keeps the
  // edge mode that was asked for.
  uint32_t mode = request.m_EdgeMode;
  if (m_CheckActors && mode == 2) {
    bool onActor = false;
    for (const NavLinkCandidate& c : sources) onActor = onActor || c.m_OnActor;
    for (const NavLinkCandidate& c : destinations) onActor = onActor || c.m_OnActor;
    if (onActor) {
      Log(CodeProjectionOnActors, "The edge mode [Projection] is not supported on actors, reverting to [ClosestFit]");
      mode = 1;
    }
  }

  // MakeLink's results are ignored below. The request succeeds if the list grew, so one whose
  // pairs are all listed already returns false.
  const uint32_t before = m_Items.GetCount();
  if (mode == 0) {
    for (const NavLinkCandidate& s : sources) {
      // Pairs every source piece with every destination piece: 3 and 2 pieces make up to 6 items.
      for (const NavLinkCandidate& d : destinations) MakeLink(request, s, d);
    }
  } else if (mode == 1) {
    // Each piece of the longer list goes to its nearest in the shorter one, then shorter pieces
    // nobody chose go to their nearest in the longer. With 3 sources that all pick the first of 2
    // destinations, a fourth link serves the second destination. Equal counts treat the
    // destinations as the shorter list.
    const bool sourcesShorter = sources.GetCount() < destinations.GetCount();
    NavArray<NavLinkCandidate>& shorter = sourcesShorter ? sources : destinations;
    NavArray<NavLinkCandidate>& longer = sourcesShorter ? destinations : sources;
    NavArray<uint8_t> used(MemStackContainer);
    used.Resize(shorter.GetCount());
    auto nearest = [](const NavLinkCandidate& from, const NavArray<NavLinkCandidate>& list) {
      uint32_t best = 0;
      float bestDistance = FLT_MAX;
      for (uint32_t i = 0; i < list.GetCount(); ++i) {
        const NavVector d = Middle(list[i]) - Middle(from);
        const float sq = Dot3(d, d);
        // The strict comparison gives ties to the earlier piece.
        if (sq < bestDistance) {
          bestDistance = sq;
          best = i;
        }
      }
      return best;
    };
    auto link = [&](const NavLinkCandidate& a, const NavLinkCandidate& b) {
      // a is from the longer list, b from the shorter one.
      if (sourcesShorter) {
        MakeLink(request, b, a);
      } else {
        MakeLink(request, a, b);
      }
    };
    for (const NavLinkCandidate& r : longer) {
      const uint32_t i = nearest(r, shorter);
      used[i] = 1;
      link(r, shorter[i]);
    }
    for (uint32_t i = 0; i < shorter.GetCount(); ++i) {
      if (!used[i]) link(longer[nearest(shorter[i], longer)], shorter[i]);
    }
  } else if (mode == 2) {
    for (const NavLinkCandidate& s : sources) {
      for (const NavLinkCandidate& d : destinations) {
        NavVector ds = s.m_PointB - s.m_PointA;
        const NavVector dd = d.m_PointB - d.m_PointA;
        // Both directions must point the same way before they are averaged, or opposite ones would
        // cancel out.
        if (Dot3(ds, dd) < 0.0f) ds = -ds;
        const NavVector unitS = NormalizeIfNonZero(static_cast<const NavVector&>(ds));
        const NavVector m = NormalizeIfNonZero(WithW(unitS + NormalizeIfNonZero(dd), 0.0f));
        NavVector cutS[4], cutD[4];
        int cuts = 0;
        for (const NavVector& end : {d.m_PointA, d.m_PointB}) {
          float t = 0.0f;
          // Planes across the mean direction through each end of one piece cut the other, which
          // finds the stretch where they face each other. With s from x = 0 to 4 and d from x = 1
          // to 6, both along x, d's end at 1 cuts s and, in the second pass, s's end at 4 cuts d,
          // leaving 1 to 4 on both.
          if (SegmentPlaneParam(s.m_PointA, s.m_PointB, end, m, t)) {
            cutS[cuts] = s.m_PointA + (s.m_PointB - s.m_PointA) * t;
            cutD[cuts++] = end;
          }
        }
        if (cuts < 2) {
          for (const NavVector& end : {s.m_PointA, s.m_PointB}) {
            float t = 0.0f;
            if (!SegmentPlaneParam(d.m_PointA, d.m_PointB, end, m, t)) continue;
            const NavVector onD = d.m_PointA + (d.m_PointB - d.m_PointA) * t;
            // Where two ends face each other exactly, both passes find the same cut; taking it
            // twice would leave a part without length.
            bool seen = false;
            for (int k = 0; k < cuts; ++k) seen = seen || Same(cutD[k], onD);
            if (seen) continue;
            cutS[cuts] = end;
            cutD[cuts++] = onD;
          }
        }
        if (cuts < 2) continue;
        const NavVector partS = cutS[1] - cutS[0];
        const NavVector partD = cutD[1] - cutD[0];
        const float sqS = Dot3(partS, partS), sqD = Dot3(partD, partD);
        const float fullS = Dot3(s.m_PointB - s.m_PointA, s.m_PointB - s.m_PointA);
        const float fullD = Dot3(dd, dd);
        // Short parts survive if they cover over 51% of both pieces: 0.028 out of 0.05 is under
        // the 0.03 limit but is kept.
        const bool longEnough = sqS > MinimumSqSegmentLength && sqD > MinimumSqSegmentLength;
        const bool mostOf = sqS > 0.51f * 0.51f * fullS && sqD > 0.51f * 0.51f * fullD;
        if (!longEnough && !mostOf) continue;
        // The copies keep the triangle, up direction and triangle centre that MakeLink needs; the
        // cuts may run either way, as MakeLink orders the ends.
        NavLinkCandidate partSource = s, partDestination = d;
        partSource.m_PointA = cutS[0];
        partSource.m_PointB = cutS[1];
        partDestination.m_PointA = cutD[0];
        partDestination.m_PointB = cutD[1];
        MakeLink(request, partSource, partDestination);
      }
    }
  }
  return m_Items.GetCount() != before;
}

}  // namespace Sextan
