// String pulling: the corridor becomes points by a funnel over the portals
// (shared edges) of each stretch between point links. Portals behind an
// edge link between meshes of different up directions are turned about the
// link's edge so that the funnel runs over one unfolded surface; every point
// keeps the unfolding in force where it lies.
#include <cmath>
#include <cstring>

#include "sextan/core/geometry.h"
#include "sextan/core/log.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/navlinks/navlink.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/pathfinding/pathfinder.h"

namespace Sextan {

namespace {

constexpr uint32_t CodeNavLinkNotFound = 0x4A000008;
constexpr float SideTolerance = 1e-6f;
// The float one step above 1e-6.
constexpr float ApexTolerance = 1.0000001e-6f;
constexpr float UnfoldMinimumAngle = 0.08726646f;  // 5 degrees

struct alignas(16) Portal {
  NavVector m_Left;
  NavVector m_Right;
  NavVector m_Normal;  // set by NormalOf, for the portals the funnel turns on
  bool m_HasNormal = false;
  NavVector m_LeftMesh;
  NavVector m_RightMesh;
  NavMatrix m_Unfolding;
  TriangleRef m_Triangle = InvalidRef;
  uint64_t m_NavLinkId = NoNavLink;
  uint32_t m_NavLinkExit = 0;
  int32_t m_PointIndex = -1;
};

struct FunnelSide {
  NavVector m_World;
  NavVector m_Mesh;
  uint32_t m_Portal = 0;
};

// Two funnel points further apart than the apex tolerance.
bool Apart(const NavVector& a, const NavVector& b) { return std::sqrt(LengthSq4(b - a)) > ApexTolerance; }

// A side that sits on the apex (a fan of portals around one vertex) is the
// corner already made there, or the stretch's start: no second point. The
// start is compared within the tolerance because it was projected onto the
// mesh: a start on a vertex differs from it by rounding.
bool IsNewCorner(const FunnelSide& side, const FunnelSide& apex, const NavVector& startWorld) {
  return Apart(side.m_World, startWorld) && Apart(side.m_World, apex.m_World);
}

bool IsIdentity(const NavMatrix& m) { return std::memcmp(&m, &g_IdentityMatrix, sizeof(NavMatrix)) == 0; }

// Only called while BuildPathPoints holds the manager's read lock.
NavMesh* MeshOfRef(TriangleRef ref) {
  return g_NavMeshManager && ref != InvalidRef ? g_NavMeshManager->GetNavMeshHeld(RefMeshIndex(ref)) : nullptr;
}

PathPoint MakePoint(const NavVector& position, TriangleRef triangle, uint64_t navLink) {
  PathPoint point;
  point.m_Position = position;
  point.m_Triangle = triangle;
  point.m_NavLinkId = navLink;
  return point;
}

NavVector WorldOf(const PathPoint& point) { return PathPointWorldPosition(point); }

// The same place: equal mesh-space positions on one mesh, equal world
// positions across meshes.
bool SamePlace(const PathPoint& point, const NavVector& position, TriangleRef triangle) {
  if (RefMeshIndex(point.m_Triangle) == RefMeshIndex(triangle)) return NearlyEqual(point.m_Position, position);
  return NearlyEqual(WorldOf(point), WorldOf(MakePoint(position, triangle, NoNavLink)));
}

// Where the candidate lies against the line from the apex through a side
// point, seen along the normal: positive on its counter-clockwise side.
float SideArea(const NavVector& n, const NavVector& apex, const NavVector& side, const NavVector& candidate) {
  return Dot4(n, Cross(side - apex, candidate - apex));
}

// FunnelSideTest's answer from the candidate's side areas against the left
// and the right side.
int SideTestOf(float leftArea, float rightArea) {
  if (Abs(leftArea) <= SideTolerance || leftArea < 0.0f) return 1;
  if (Abs(rightArea) <= SideTolerance || rightArea > 0.0f) return 2;
  return 0;
}

// Where a portal end lies against the funnel, each area, distance and
// product worked out once for all the tests of a funnel step. A side's
// line counts only when the side point is apart from the apex; its ray is
// the half beyond the apex; a candidate extends a side when it lies on the
// side's ray beyond the side point, so the side moves there without turning.
struct FunnelPlace {
  int m_Test = 0;  // FunnelSideTest's answer
  // Each pair: the left side, the right side.
  bool m_Apart[2] = {false, false};  // the side point lies apart from the apex
  bool m_OnLine[2] = {false, false};
  bool m_OnRay[2] = {false, false};
  bool m_Extends[2] = {false, false};
};

FunnelPlace PlaceInFunnel(const NavVector& n, const NavVector& apex, const NavVector& left, const NavVector& right,
                          const NavVector& candidate) {
  FunnelPlace place;
  const NavVector toCandidate = candidate - apex;
  const float reach = LengthSq4(toCandidate);
  const NavVector* sides[2] = {&left, &right};
  float areas[2];
  for (int k = 0; k < 2; ++k) {
    const NavVector& side = *sides[k];
    areas[k] = SideArea(n, apex, side, candidate);
    place.m_Apart[k] = Apart(apex, side);
    place.m_OnLine[k] = place.m_Apart[k] && Abs(areas[k]) <= SideTolerance;
    place.m_OnRay[k] = place.m_OnLine[k] && Dot3(side - apex, toCandidate) > 0.0f;
    place.m_Extends[k] = place.m_OnRay[k] && reach > LengthSq4(side - apex);
  }
  place.m_Test = SideTestOf(areas[0], areas[1]);
  return place;
}

template <class T>
void InsertPortalAt(NavArray<T>& array, uint32_t position, const T& value) {
  const uint32_t count = array.GetCount();
  if (!array.OpenGap(count + 1, position, false)) return;
  std::memcpy(static_cast<void*>(array.GetItems() + position), &value, sizeof(T));
  array.SetCount(count + 1);
}

class StringPuller {
 public:
  StringPuller(const PathResult& result, PathPointArray& points) : m_Result(result), m_Points(points) {}

  bool Run(float& length);

 private:
  const CorridorArray& Corridor() const { return m_Result.m_Corridor; }
  void Append(const PathPoint& point, const NavMatrix& frame) {
    const uint32_t count = m_Points.GetCount();
    m_Points.Append(point);
    if (m_Points.GetCount() != count) m_Frames.Append(frame);
  }
  // The mesh of a portal's triangle, looked up again only when the
  // corridor moves to another mesh.
  struct PortalMesh {
    MeshIndex m_Index = InvalidMeshIndex;
    const NavMesh* m_Mesh = nullptr;
    bool m_Transformed = false;
    NavMatrix m_World;
  };

  const PortalMesh& MeshOf(TriangleRef triangle);
  void SetPortal(Portal& portal, TriangleRef triangle, const NavVector& left, const NavVector& right);
  const NavVector& NormalOf(Portal& portal) const;
  void BuildPortals(uint32_t s, uint32_t e, const NavVector& start, const NavVector& target);
  void UnfoldPortals();
  void FunnelRun(const NavVector& startWorld, const NavVector& startMesh, const NavVector& target, uint32_t s,
                 uint32_t e, uint64_t navLink);
  void AddCorner(const FunnelSide& side);
  void InsertNavLinkPortalPoints();
  void AddNavLinkExitPoint(uint32_t i);

  const PathResult& m_Result;
  PathPointArray& m_Points;
  NavArray<NavMatrix> m_Frames{MemStackContainer};
  NavArray<Portal> m_Portals{MemStackContainer};
  PortalMesh m_PortalMesh;
};

const StringPuller::PortalMesh& StringPuller::MeshOf(TriangleRef triangle) {
  if (RefMeshIndex(triangle) == m_PortalMesh.m_Index && m_PortalMesh.m_Index != InvalidMeshIndex) return m_PortalMesh;
  m_PortalMesh.m_Index = RefMeshIndex(triangle);
  m_PortalMesh.m_Mesh = MeshOfRef(triangle);
  m_PortalMesh.m_Transformed = m_PortalMesh.m_Mesh && m_PortalMesh.m_Mesh->IsTransformed();
  if (m_PortalMesh.m_Transformed) m_PortalMesh.m_Mesh->GetWorldMatrix(m_PortalMesh.m_World);
  return m_PortalMesh;
}

void StringPuller::SetPortal(Portal& portal, TriangleRef triangle, const NavVector& left, const NavVector& right) {
  portal.m_Triangle = triangle;
  portal.m_LeftMesh = left;
  portal.m_RightMesh = right;
  portal.m_Left = left;
  portal.m_Right = right;
  portal.m_Unfolding = g_IdentityMatrix;
  const PortalMesh& mesh = MeshOf(triangle);
  if (!mesh.m_Transformed) return;
  portal.m_Left = TransformPoint(mesh.m_World, left);
  portal.m_Right = TransformPoint(mesh.m_World, right);
}

// The up direction of the portal's triangle in the world, unfolded with the
// portal.
const NavVector& StringPuller::NormalOf(Portal& portal) const {
  if (portal.m_HasNormal) return portal.m_Normal;
  portal.m_Normal = MakeVector(0, 0, 1);
  if (const NavMesh* mesh = MeshOfRef(portal.m_Triangle))
    mesh->GetWorldTriangleNormal(portal.m_Normal, RefElementIndex(portal.m_Triangle));
  if (!IsIdentity(portal.m_Unfolding)) portal.m_Normal = TransformDirection(portal.m_Unfolding, portal.m_Normal);
  portal.m_HasNormal = true;
  return portal.m_Normal;
}

void StringPuller::BuildPortals(uint32_t s, uint32_t e, const NavVector& start, const NavVector& target) {
  const CorridorArray& corridor = Corridor();
  m_Portals.SetCount(0);
  // One portal per corridor step and the two ends: made room for at once,
  // not grown (and copied) step by step.
  m_Portals.OpenGap(e - s + 2, 0, true);
  Portal first;
  SetPortal(first, corridor[s].m_Triangle, start, start);
  first.m_PointIndex = static_cast<int32_t>(m_Points.GetCount()) - 1;
  m_Portals.Append(first);
  for (uint32_t k = s; k < e; ++k) {
    const CorridorEntry& a = corridor[k];
    const CorridorEntry& b = corridor[k + 1];
    Portal portal;
    if (a.IsNavLink() || b.IsNavLink()) {
      const CorridorEntry& linkEntry = a.IsNavLink() ? a : b;
      const NavLink* link = g_NavMeshManager->FindNavLink(linkEntry.m_NavLinkId);
      if (!link) continue;
      const bool atSource = linkEntry.m_Triangle == link->m_Source.m_Triangle;
      if (a.IsNavLink()) {
        // Leaving an edge link at its other end.
        if (atSource) {
          SetPortal(portal, b.m_Triangle, link->m_Destination.m_PointA, link->m_Destination.m_PointB);
        } else {
          SetPortal(portal, b.m_Triangle, link->m_Source.m_PointB, link->m_Source.m_PointA);
        }
        portal.m_NavLinkExit = 1;
      } else {
        if (atSource) {
          SetPortal(portal, a.m_Triangle, link->m_Source.m_PointA, link->m_Source.m_PointB);
        } else {
          SetPortal(portal, a.m_Triangle, link->m_Destination.m_PointB, link->m_Destination.m_PointA);
        }
        portal.m_NavLinkId = link->m_Id;
      }
    } else {
      NavVector left, right;
      const NavMesh* mesh = MeshOf(a.m_Triangle).m_Mesh;
      if (!mesh || !mesh->GetSharedEdgePositions(RefElementIndex(a.m_Triangle), b.m_Triangle, left, right)) continue;
      SetPortal(portal, a.m_Triangle, left, right);
    }
    m_Portals.Append(portal);
  }
  Portal last;
  SetPortal(last, corridor[e].m_Triangle, target, target);
  m_Portals.Append(last);
}

void StringPuller::UnfoldPortals() {
  NavMatrix unfold = g_IdentityMatrix;
  auto apply = [&unfold](Portal& portal) {
    if (IsIdentity(unfold)) return;
    portal.m_Left = TransformPoint(unfold, portal.m_Left);
    portal.m_Right = TransformPoint(unfold, portal.m_Right);
    portal.m_Unfolding = unfold;
  };
  for (Portal& portal : m_Portals) {
    if (portal.m_NavLinkId == NoNavLink) {
      apply(portal);
      continue;
    }
    const NavMesh* entryMesh = MeshOfRef(portal.m_Triangle);
    const NavLink* link = entryMesh ? entryMesh->FindNavLink(portal.m_NavLinkId) : nullptr;
    if (!link) {
      apply(portal);
      continue;
    }
    // The path leaves by the end it did not enter at.
    const bool atSource = portal.m_Triangle == link->m_Source.m_Triangle;
    const NavMesh* exitMesh = MeshOfRef((atSource ? link->m_Destination : link->m_Source).m_Triangle);
    NavMatrix entryWorld;
    entryMesh->GetWorldMatrix(entryWorld);
    const float sign = ((link->m_Type >> 60) & 1) ? -1.0f : 1.0f;
    const NavVector axis = NormalizeIfNonZero(portal.m_Right - portal.m_Left) * sign;
    const NavVector pivot = portal.m_Right;
    apply(portal);
    if (!exitMesh || exitMesh == entryMesh || LengthSq4(axis) == 0.0f) continue;
    NavMatrix exitWorld;
    exitMesh->GetWorldMatrix(exitWorld);
    const NavVector& entryUp = entryWorld.row[2];
    const NavVector exitUp = exitWorld.row[2] - axis * Dot3(exitWorld.row[2], axis);
    // Rounding can push the cosine past 1; the angle must stay defined.
    float cosine = Dot3(entryUp, exitUp);
    cosine = cosine > 1.0f ? 1.0f : (cosine < -1.0f ? -1.0f : cosine);
    const float angle = std::acos(cosine);
    if (!(angle >= UnfoldMinimumAngle)) continue;
    const NavMatrix previous = unfold;
    Multiply(unfold, RotationAboutAxis(angle, axis));
    const NavVector correction = TransformPoint(previous, pivot) - TransformPoint(unfold, pivot);
    unfold.row[3].x += correction.x;
    unfold.row[3].y += correction.y;
    unfold.row[3].z += correction.z;
  }
}

void StringPuller::AddCorner(const FunnelSide& side) {
  Portal& portal = m_Portals[side.m_Portal];
  Append(MakePoint(side.m_Mesh, portal.m_Triangle, portal.m_NavLinkId), portal.m_Unfolding);
  portal.m_PointIndex = static_cast<int32_t>(m_Points.GetCount()) - 1;
}

void StringPuller::FunnelRun(const NavVector& startWorld, const NavVector& startMesh, const NavVector& target,
                             uint32_t s, uint32_t e, uint64_t navLink) {
  BuildPortals(s, e, startMesh, target);
  UnfoldPortals();
  const uint32_t n = m_Portals.GetCount();
  FunnelSide apex{m_Portals[0].m_Left, m_Portals[0].m_LeftMesh, 0};
  FunnelSide left = apex;
  FunnelSide right{m_Portals[0].m_Right, m_Portals[0].m_RightMesh, 0};
  auto sideAt = [this](uint32_t i, bool isLeft) {
    const Portal& p = m_Portals[i];
    return FunnelSide{isLeft ? p.m_Left : p.m_Right, isLeft ? p.m_LeftMesh : p.m_RightMesh, i};
  };
  // A point on a side's line is not a corner. A candidate that only touches
  // the other side's line has not crossed it: on that side's ray it narrows
  // the funnel to the ray, behind the apex it changes nothing; one further
  // along its own side's ray moves that side there. Taken strictly, the side
  // tests bent straight paths: a start on a triangle edge gives a funnel
  // whose two sides lie on one line, and the next portal's end on that line
  // turned an end of the edge (sometimes behind the start) into a corner; a
  // path along a hole's straight edge got a corner at every vertex of it.
  // Each restart moves the apex forward; the bound only guards against
  // degenerate portals.
  uint64_t budget = uint64_t{n} * n + 16;
  for (uint32_t i = 1; i < n && budget != 0; ++i, --budget) {
    const NavVector& normal = NormalOf(m_Portals[apex.m_Portal]);
    const Portal& portal = m_Portals[i];
    const FunnelPlace r = PlaceInFunnel(normal, apex.m_World, left.m_World, right.m_World, portal.m_Right);
    if (!r.m_Apart[1] || r.m_Test == 0 || r.m_Extends[1] || r.m_OnRay[0]) {
      right = sideAt(i, false);
    } else if (r.m_Test == 1 && !r.m_OnLine[0]) {
      // The right side crossed the left: the left point is a corner.
      if (IsNewCorner(left, apex, startWorld)) AddCorner(left);
      apex = right = left;
      i = left.m_Portal;
      continue;
    }
    const FunnelPlace l = PlaceInFunnel(normal, apex.m_World, left.m_World, right.m_World, portal.m_Left);
    if (!l.m_Apart[0] || l.m_Test == 0 || l.m_Extends[0] || l.m_OnRay[1]) {
      left = sideAt(i, true);
    } else if (l.m_Test == 2 && !l.m_OnLine[1]) {
      if (IsNewCorner(right, apex, startWorld)) AddCorner(right);
      apex = left = right;
      i = right.m_Portal;
      continue;
    }
  }

  // A target on the last corner is not added again, whichever triangle the
  // corner was made on (a goal on a mesh vertex is a corner of the funnel
  // too); the point then becomes the target on the last triangle.
  const TriangleRef last = Corridor()[e].m_Triangle;
  const uint32_t previousIndex = m_Points.GetCount() - 1;
  PathPoint& previous = m_Points[previousIndex];
  if (SamePlace(previous, target, last)) {
    if (previous.m_Triangle != last) m_Frames[previousIndex] = m_Portals[n - 1].m_Unfolding;
    if (previous.m_Triangle != last || previous.m_NavLinkId != navLink) previous = MakePoint(target, last, navLink);
  } else {
    Append(MakePoint(target, last, navLink), m_Portals[n - 1].m_Unfolding);
    m_Portals[n - 1].m_PointIndex = static_cast<int32_t>(m_Points.GetCount()) - 1;
  }
  InsertNavLinkPortalPoints();
}

void StringPuller::InsertNavLinkPortalPoints() {
  for (uint32_t p = 0; p < m_Portals.GetCount(); ++p) {
    Portal& portal = m_Portals[p];
    if ((portal.m_NavLinkId == NoNavLink && !portal.m_NavLinkExit) || portal.m_PointIndex >= 0) continue;
    int32_t a = -1;
    for (uint32_t q = p + 1; q-- > 0;) {
      if (m_Portals[q].m_PointIndex >= 0) {
        a = m_Portals[q].m_PointIndex;
        break;
      }
    }
    if (a < 0 || static_cast<uint32_t>(a) + 1 >= m_Points.GetCount()) continue;
    const NavVector pa = TransformPoint(m_Frames[a], WorldOf(m_Points[a]));
    const NavVector pb = TransformPoint(m_Frames[a + 1], WorldOf(m_Points[a + 1]));
    NavVector up = MakeVector(0, 0, 1);
    if (const NavMesh* mesh = MeshOfRef(portal.m_Triangle))
      mesh->GetWorldTriangleNormal(up, RefElementIndex(portal.m_Triangle));
    if (!IsIdentity(portal.m_Unfolding)) up = TransformDirection(portal.m_Unfolding, up);
    const NavVector planeNormal = NormalizeIfNonZero(Cross(up, pb - pa));
    float t = 0.0f;
    SegmentPlaneParam(portal.m_Left, portal.m_Right, pb, planeNormal, t);
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const NavVector point = portal.m_LeftMesh + (portal.m_RightMesh - portal.m_LeftMesh) * t;
    const uint32_t at = static_cast<uint32_t>(a) + 1;
    const uint32_t before = m_Points.GetCount();
    InsertPortalAt(m_Points, at, MakePoint(point, portal.m_Triangle, portal.m_NavLinkExit ? NoNavLink : portal.m_NavLinkId));
    if (m_Points.GetCount() == before) continue;
    InsertPortalAt(m_Frames, at, portal.m_Unfolding);
    for (Portal& other : m_Portals) {
      if (other.m_PointIndex >= static_cast<int32_t>(at)) ++other.m_PointIndex;
    }
    portal.m_PointIndex = static_cast<int32_t>(at);
  }
}

void StringPuller::AddNavLinkExitPoint(uint32_t i) {
  const CorridorEntry& entry = Corridor()[i];
  const NavLink* link = g_NavMeshManager->FindNavLink(entry.m_NavLinkId);
  if (!link) {
    Log(CodeNavLinkNotFound, "Navlink [0x%016llX] not found", static_cast<unsigned long long>(entry.m_NavLinkId));
    return;
  }
  const TriangleRef entered = i > 0 ? Corridor()[i - 1].m_Triangle : entry.m_Triangle;
  const NavLinkEnd& exit = entered == link->m_Source.m_Triangle ? link->m_Destination : link->m_Source;
  Append(MakePoint(exit.m_PointA, exit.m_Triangle, NoNavLink), g_IdentityMatrix);
}

bool StringPuller::Run(float& length) {
  const CorridorArray& corridor = Corridor();
  NavVector currentWorld = m_Result.m_StartWorldPoint;
  NavVector currentMesh = m_Result.m_StartMeshPoint;
  m_Frames.SetCount(0);
  m_Frames.Append(g_IdentityMatrix);
  uint32_t s = 0;
  for (uint32_t i = 0; i < corridor.GetCount();) {
    if (!corridor[i].IsNavLink()) {
      uint32_t e = corridor.GetCount() - 1;
      NavVector target = m_Result.m_DestinationMeshPoint;
      uint64_t navLink = NoNavLink;
      for (uint32_t j = i + 1; j < corridor.GetCount(); ++j) {
        if (!corridor[j].IsNavLink()) continue;
        const NavLink* link = g_NavMeshManager->FindNavLink(corridor[j].m_NavLinkId);
        if (!link) return false;
        if (link->m_Kind == NavLink::EdgeLink) continue;
        e = j - 1;
        target = corridor[e].m_Triangle == link->m_Source.m_Triangle ? link->m_Source.m_PointA
                                                                     : link->m_Destination.m_PointA;
        navLink = corridor[j].m_NavLinkId;
        break;
      }
      FunnelRun(currentWorld, currentMesh, target, s, e, navLink);
      i = e;
    } else {
      AddNavLinkExitPoint(i);
    }
    ++i;
    s = i;
    const PathPoint& last = m_Points[m_Points.GetCount() - 1];
    currentMesh = last.m_Position;
    currentWorld = WorldOf(last);
  }
  length = 0.0f;
  for (uint32_t k = 1; k < m_Points.GetCount(); ++k) {
    length += std::sqrt(LengthSq4(WorldOf(m_Points[k]) - WorldOf(m_Points[k - 1])));
  }
  return true;
}

}  // namespace

int FunnelSideTest(const NavVector& n, const NavVector& apex, const NavVector& left, const NavVector& right,
                   const NavVector& candidate) {
  return SideTestOf(SideArea(n, apex, left, candidate), SideArea(n, apex, right, candidate));
}

bool Pathfinder::BuildPathPoints(const PathResult& result, PathPointArray& points, float& length) {
  points.SetCount(0);
  length = 0.0f;
  if (result.m_Corridor.GetCount() == 0) return true;
  if (!g_NavMeshManager) return false;
  ReadLockGuard lock(&g_NavMeshManager->GetLock());
  points.Append(MakePoint(result.m_StartMeshPoint, result.m_Corridor[0].m_Triangle, NoNavLink));
  if (points.GetCount() == 0) return false;
  StringPuller puller(result, points);
  if (!puller.Run(length)) {
    points.SetCount(0);
    return false;
  }
  for (PathPoint& point : points) {
    const NavMesh* mesh = MeshOfRef(point.m_Triangle);
    if (mesh && mesh->m_PatchEdges.GetCount() != 0) point.m_EdgeIndex = FindPatchEdgeAt(*mesh, point.m_Position);
    if (!mesh || !mesh->IsTransformed()) continue;
    point.m_OwnerActor = mesh->GetOwnerActorId();
    point.m_SurfaceType = static_cast<uint32_t>(mesh->GetSurfaceType());
  }
  return true;
}

NavVector PathPointWorldPosition(const PathPoint& point) {
  const NavMesh* mesh = MeshOfRef(point.m_Triangle);
  if (!mesh || !mesh->IsTransformed()) return point.m_Position;
  NavMatrix world;
  mesh->GetWorldMatrix(world);
  return TransformPoint(world, point.m_Position);
}

}  // namespace Sextan
