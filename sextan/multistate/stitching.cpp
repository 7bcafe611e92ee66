/*
 * Links triangles across the borders of separate meshes and undoes those links. StitchMeshes is
 * the core: it collects the open edges of both meshes along their common border, pairs edges that
 * run in opposite directions between the same points, and links the pairs both ways. Exact pairing
 * leaves the triangles alone; pairing for an actor splits longer edges so that the sides agree.
 * StitchMeshList drives this for a list of ids: it stitches or unstitches each mesh with its
 * candidates and, when stitching, connects tile cells and relinks the border chains last.
 */
#include "sextan/multistate/stitching.h"

#include "sextan/core/geometry.h"
#include "sextan/core/log.h"
#include "sextan/core/meshservices.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/manager/tileset.h"
#include "sextan/navmesh/borderlinks.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

constexpr uint32_t CodeNoSegments = 0x48000001;
constexpr float PointTolerance = 1e-4f;
// PairBySplitting applies it to squared lengths: edges of 2 and 2.00002 units differ by about
// 0.00008 there and count as equal.
constexpr float DistanceTolerance = 1e-4f;
constexpr float DegenerateTolerance = 2e-4f;

// The tolerance holds for each of the four components on its own, not for the distance.
bool SamePoint(const NavVector& a, const NavVector& b, float tolerance) {
  for (int i = 0; i < 4; ++i) {
    if (Abs(a[i] - b[i]) > tolerance) return false;
  }
  return true;
}

NavVector StitchFlat(NavVector v) {
  v.z = 0.0f;
  return v;
}

// Edge e runs from corner e to the next one, so edge 2 runs from corner 2 back to corner 0.
void EdgePoints(const NavMesh& mesh, const BorderEdgeRef& edge, NavVector& start, NavVector& end) {
  const NavTriangle& t = mesh.m_Triangles[edge.m_Triangle];
  start = mesh.GetVertices()[t.m_Vertices[edge.m_Edge]].m_Position;
  end = mesh.GetVertices()[t.m_Vertices[(edge.m_Edge + 1) % 3]].m_Position;
}

// Exact pairing: each edge of a finds the first unmatched edge of b that runs
// the other way between the same points.
void PairExactly(const NavMesh& a, const NavMesh& b, const NavArray<BorderEdgeRef>& edgesA,
                 NavArray<BorderEdgeRef>& edgesB, NavArray<BorderEdgeRef>& matchedA,
                 NavArray<BorderEdgeRef>& matchedB) {
  for (const BorderEdgeRef& ea : edgesA) {
    NavVector a0, a1;
    EdgePoints(a, ea, a0, a1);
    for (uint32_t k = 0; k < edgesB.GetCount(); ++k) {
      NavVector b0, b1;
      EdgePoints(b, edgesB[k], b0, b1);
      if (!SamePoint(a0, b1, PointTolerance) || !SamePoint(a1, b0, PointTolerance)) continue;
      matchedA.Append(ea);
      matchedB.Append(edgesB[k]);
      for (uint32_t i = k; i + 1 < edgesB.GetCount(); ++i) edgesB[i] = edgesB[i + 1];
      edgesB.SetCount(edgesB.GetCount() - 1);
      break;
    }
  }
}

void RemoveAt(NavArray<BorderEdgeRef>& list, uint32_t at) {
  for (uint32_t i = at; i + 1 < list.GetCount(); ++i) list[i] = list[i + 1];
  list.SetCount(list.GetCount() - 1);
}

// Inserting E at 0 into A, B gives A, B, E, then A, A, B, then E, A, B. The edge must not be a
// reference into the same list, as the shift could overwrite it.
void InsertAt(NavArray<BorderEdgeRef>& list, uint32_t at, const BorderEdgeRef& edge) {
  list.Append(edge);
  for (uint32_t i = list.GetCount() - 1; i > at; --i) list[i] = list[i - 1];
  list[at] = edge;
}

float SqDistance(const NavVector& a, const NavVector& b) {
  const NavVector d = a - b;
  return d.x * d.x + d.y * d.y + d.z * d.z + d.w * d.w;
}

// The edge made by splitting: it runs from the split point to the old end.
// The split triangle's next edge moves to the new triangle with it, so
// references to that edge in the work lists follow.
BorderEdgeRef SplitEdge(NavMesh& mesh, const BorderEdgeRef& edge, const NavVector& point, int32_t actorId,
                        NavArray<BorderEdgeRef>& unmatched, NavArray<BorderEdgeRef>& matched) {
  const uint16_t added = mesh.SplitTriangleEdge(edge.m_Triangle, edge.m_Edge, point, actorId);
  // 0xFFFF means that no split took place. It is passed on as the triangle for the caller to test,
  // and the work lists stay as they are.
  if (added == 0xFFFF) return BorderEdgeRef{added, edge.m_Edge};
  // Splitting edge 1 moves edge 2, and splitting edge 2 moves edge 0. A waiting reference that did
  // not follow would name the cut between the two triangles instead of the border.
  const uint8_t moved = static_cast<uint8_t>((edge.m_Edge + 1) % 3);
  for (NavArray<BorderEdgeRef>* list : {&unmatched, &matched}) {
    for (BorderEdgeRef& ref : *list) {
      if (ref.m_Triangle == edge.m_Triangle && ref.m_Edge == moved) ref.m_Triangle = added;
    }
  }
  return BorderEdgeRef{added, edge.m_Edge};
}

// One pass of pairing edges that meet at one end but differ in length: the
// longer edge is split where the shorter one ends, so both sides end up with
// the same subdivision. True when a pass changed what the next one sees.
bool PairBySplitting(NavMesh& a, NavMesh& b, int32_t actorId, NavArray<BorderEdgeRef>& edgesA,
                     NavArray<BorderEdgeRef>& edgesB, NavArray<BorderEdgeRef>& matchedA,
                     NavArray<BorderEdgeRef>& matchedB) {
  bool changed = false;
  uint32_t i = 0;
  // Each turn either takes an edge off one of the lists or moves i on, so the loop ends. Index i
  // stays put after a pairing, since the next edge or a remainder now stands there.
  while (i < edgesA.GetCount() && edgesB.GetCount() != 0) {
    NavVector a0, a1;
    EdgePoints(a, edgesA[i], a0, a1);
    const NavVector d = a1 - a0;
    const float la = Dot4(d, d);
    int32_t startK = -1, endK = -1;
    float startM = 0.0f, endM = 0.0f;
    for (uint32_t k = 0; k < edgesB.GetCount(); ++k) {
      NavVector b0, b1;
      EdgePoints(b, edgesB[k], b0, b1);
      // The two borders run in opposite directions, so the end of b's edge is matched with the
      // start of a's. The dot product drops edges that lead away from a's edge.
      if (SamePoint(b1, a0, PointTolerance)) {
        if (Dot4(b0 - a0, d) <= 0.0f) continue;
        const float m = SamePoint(b0, a1, PointTolerance) ? la : SqDistance(b0, a0);
        if (startK < 0 || m < startM) startK = static_cast<int32_t>(k), startM = m;
      } else if (SamePoint(b0, a1, PointTolerance) && Dot4(b1 - a1, a0 - a1) > 0.0f) {
        const float m = SqDistance(b1, a1);
        if (endK < 0 || m < endM) endK = static_cast<int32_t>(k), endM = m;
      }
    }
    // With candidates at both ends the shorter one is taken; equal lengths go to the end of a's
    // edge.
    const bool startAnchored = startK >= 0 && (endK < 0 || startM < endM);
    if (startK < 0 && endK < 0) {
      ++i;
      continue;
    }
    const uint32_t k = static_cast<uint32_t>(startAnchored ? startK : endK);
    const float lb = startAnchored ? startM : endM;
    NavVector b0, b1;
    EdgePoints(b, edgesB[k], b0, b1);
    if (Abs(lb - la) <= DistanceTolerance) {
      matchedA.Append(edgesA[i]);
      matchedB.Append(edgesB[k]);
      RemoveAt(edgesA, i);
      RemoveAt(edgesB, k);
    } else if (lb > la + DistanceTolerance) {
      // B's edge is longer: it is split where A's edge ends.
      const BorderEdgeRef longer = edgesB[k];
      // Say a's edge runs 0 to 2 and b's runs 3 to 0: la is 4, lb is 9, and b is split at 2. The
      // new piece from 2 to 0 pairs with a, while the old reference, now 3 to 2, waits at k.
      const BorderEdgeRef added = SplitEdge(b, longer, startAnchored ? a1 : a0, actorId, edgesB, matchedB);
      if (added.m_Triangle == 0xFFFF) {
        ++i;
        continue;
      }
      matchedA.Append(edgesA[i]);
      if (startAnchored) {
        matchedB.Append(added);
      } else {
        matchedB.Append(longer);
        // Here the old reference is the paired piece. The rest goes to the end of the list, where
        // it may fit an edge of a that this pass has left behind, so another pass is asked for.
        RemoveAt(edgesB, k);
        edgesB.Append(added);
        changed = true;
      }
      RemoveAt(edgesA, i);
    } else if (lb > DistanceTolerance && lb < la - DistanceTolerance) {
      // A's edge is longer: it is split where B's edge ends.
      const BorderEdgeRef longer = edgesA[i];
      // Say a's edge runs 0 to 3. If b's runs 1 to 0, the first piece pairs and the rest, 1 to 3,
      // takes place i; if b's runs 3 to 2, the new piece pairs and the old reference, now 0 to 2,
      // stays at i.
      const BorderEdgeRef added = SplitEdge(a, longer, startAnchored ? b0 : b1, actorId, edgesA, matchedA);
      if (added.m_Triangle == 0xFFFF) {
        ++i;
        continue;
      }
      if (startAnchored) {
        matchedA.Append(longer);
        matchedB.Append(edgesB[k]);
        RemoveAt(edgesA, i);
        InsertAt(edgesA, i, added);
        changed = true;
      } else {
        matchedA.Append(added);
        matchedB.Append(edgesB[k]);
      }
      RemoveAt(edgesB, k);
    } else {
      ++i;
    }
  }
  return changed;
}

// Both lists run in step: partners[i] is the edge that edges[i] was paired with. Only the
// partner's triangle is passed on, not its edge.
void Link(NavMesh& from, const NavMesh& to, const NavArray<BorderEdgeRef>& edges,
          const NavArray<BorderEdgeRef>& partners) {
  NavArray<uint32_t> keys(MemStackContainer);
  NavArray<uint16_t> triangles(MemStackContainer);
  for (uint32_t i = 0; i < edges.GetCount(); ++i) {
    keys.Append(NavMesh::EdgeKey(edges[i].m_Triangle, edges[i].m_Edge));
    triangles.Append(partners[i].m_Triangle);
  }
  from.StitchWith(to, keys, triangles);
}

}  // namespace

void CollectTileBorderEdges(const NavMesh& a, const NavMesh& b, NavArray<BorderEdgeRef>& out) {
  NavMeshManager* manager = GetNavMeshManager();
  const NavMeshTileSet* tileSet = manager ? manager->FindTileSet(a.m_TileSetId) : nullptr;
  if (!tileSet) return;
  const TileGrid& grid = tileSet->GetGrid();
  const TileCell cellA = grid.CellOfIndex(static_cast<uint32_t>(a.m_TileIndex));
  const TileCell cellB = grid.CellOfIndex(static_cast<uint32_t>(b.m_TileIndex));
  if (!cellA.IsValid()) return;
  uint32_t side;
  // With a in column 2 and b in column 3 of one row, a's side is 2; the call with the meshes
  // swapped gives side 0 for b.
  if (cellA.m_Column == cellB.m_Column) {
    side = cellA.m_Row < cellB.m_Row ? 1 : 3;
  } else {
    side = cellA.m_Column < cellB.m_Column ? 2 : 0;
  }
  NavVector segment[2];
  grid.CellSide(cellA, side, segment);
  const Vertex* v = a.GetVertices();
  for (uint32_t tri = 0; tri < a.m_Triangles.GetCount(); ++tri) {
    const NavTriangle& t = a.m_Triangles[tri];
    if (t.IsFree()) continue;
    for (int e : {2, 0, 1}) {
      if (RefElementIndex(t.m_Neighbours[e]) != 0xFFFF) continue;
      // Height is left out when deciding whether an edge lies on the cell side; it counts later,
      // when the edges are paired by their full positions.
      const NavVector p = StitchFlat(v[t.m_Vertices[e]].m_Position);
      const NavVector q = StitchFlat(v[t.m_Vertices[(e + 1) % 3]].m_Position);
      if (SqDistPointSegmentOnly(p, segment[0], segment[1]) > DistanceTolerance ||
          SqDistPointSegmentOnly(q, segment[0], segment[1]) > DistanceTolerance ||
          SamePoint(p, q, DegenerateTolerance)) {
        continue;
      }
      out.Append(BorderEdgeRef{static_cast<uint16_t>(tri), static_cast<uint8_t>(e)});
    }
  }
}

void CollectSegmentBorderEdges(const NavMesh& a, const NavMesh& b, NavArray<BorderEdgeRef>& out) {
  const uint16_t key = b.IsInMultiState() ? b.m_MultiStateId : 0;
  StitchSegments** segments = a.m_StitchBorders.Find(key);
  if (!segments || !*segments) {
    Log(CodeNoSegments,
        "Stitch multistate meshes failure: Navmesh 0x%08x does not have list of border segments to stitch to "
        "Navmesh 0x%08x.",
        static_cast<uint32_t>(a.GetMeshId()), static_cast<uint32_t>(b.GetMeshId()));
    return;
  }
  NavArray<OpenEdge> edges(MemStackContainer);
  a.CollectOpenEdges(0xFF, edges);
  for (const OpenEdge& edge : edges) {
    for (const StitchSegment& s : **segments) {
      const bool equal =
          SamePoint(edge.m_Start, s.m_Start, PointTolerance) && SamePoint(edge.m_End, s.m_End, PointTolerance);
      // Accepts an edge that covers only part of a segment: with a segment from 0 to 4, an edge
      // from 1 to 2 counts. The break below keeps an edge that fits several segments from being
      // listed twice.
      const bool along = SqDistPointSegmentOnly(edge.m_Start, s.m_Start, s.m_End) <= DistanceTolerance &&
                         SqDistPointSegmentOnly(edge.m_End, s.m_Start, s.m_End) <= DistanceTolerance;
      if (!equal && !along) continue;
      out.Append(BorderEdgeRef{RefElementIndex(edge.m_Triangle), static_cast<uint8_t>(edge.m_Edge)});
      break;
    }
  }
}

void StitchMeshes(NavMesh& a, NavMesh& b, int32_t actorId) {
  NavArray<BorderEdgeRef> edgesA(MemStackContainer), edgesB(MemStackContainer);
  // Meshes in different cells are matched along the cell side, even if one is in a multistate;
  // segments serve the other multistate meshes. When neither case applies, both lists stay empty
  // and nothing is linked.
  if (a.IsInTileCell() && b.IsInTileCell() && a.m_TileIndex != b.m_TileIndex) {
    CollectTileBorderEdges(a, b, edgesA);
    CollectTileBorderEdges(b, a, edgesB);
  } else if (a.IsInMultiState() || b.IsInMultiState()) {
    CollectSegmentBorderEdges(a, b, edgesA);
    CollectSegmentBorderEdges(b, a, edgesB);
  }
  if (edgesA.GetCount() == 0 || edgesB.GetCount() == 0) return;
  NavArray<BorderEdgeRef> matchedA(MemStackContainer), matchedB(MemStackContainer);
  if (actorId == -1) {
    PairExactly(a, b, edgesA, edgesB, matchedA, matchedB);
  } else {
    // A footprint cut one side of the border: the sides are paired by
    // splitting the longer of two edges that meet.
    for (NavMesh* mesh : {&a, &b}) {
      if (mesh->m_BorderTracking) mesh->ReleaseBorders();
    }
    // A pass that reports a change has also used up an edge, so the repetition ends.
    while (PairBySplitting(a, b, actorId, edgesA, edgesB, matchedA, matchedB) && edgesA.GetCount() != 0 &&
           edgesB.GetCount() != 0) {
    }
  }
  if (matchedA.GetCount() == 0) return;
  Link(a, b, matchedA, matchedB);
  Link(b, a, matchedB, matchedA);
}

bool FindStitchCandidates(const NavMesh& mesh, NavArray<NavMesh*>& out) {
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager) return false;
  NavArray<MeshId> ids(MemStackContainer);
  if (MeshServices* services = GetMeshServices()) services->CollectMultiStateStitchCandidates(mesh, ids);
  const uint32_t before = out.GetCount();
  for (MeshId id : ids) {
    NavMesh* other = manager->GetNavMeshById(id);
    // Candidates share the mesh's tile index, so StitchMeshes goes by the border segments for
    // them; links across cells are left to ConnectCell.
    if (!other || other->GetLayer() != mesh.GetLayer() || other->GetOwnerActorId() != mesh.GetOwnerActorId() ||
        other->m_TileIndex != mesh.m_TileIndex) {
      continue;
    }
    out.Append(other);
  }
  return out.GetCount() != before;
}

void StitchMesh(NavMesh& mesh) {
  NavArray<NavMesh*> candidates(MemStackContainer);
  FindStitchCandidates(mesh, candidates);
  // With -1 the edges are only paired exactly and no triangle is split.
  for (NavMesh* other : candidates) StitchMeshes(mesh, *other, -1);
}

void UnstitchMesh(NavMesh& mesh) {
  NavArray<NavMesh*> candidates(MemStackContainer);
  FindStitchCandidates(mesh, candidates);
  for (NavMesh* other : candidates) {
    // The links were made in both directions, so both sides are taken apart.
    mesh.UnstitchFrom(*other);
    other->UnstitchFrom(mesh);
  }
}

void RelinkStitchedBorders(const NavArray<NavMesh*>& meshes) {
  NavMeshManager* manager = GetNavMeshManager();
  NavArray<NavMesh*> tracked(MemStackContainer), around(MemStackContainer);
  for (NavMesh* mesh : meshes) {
    if (!mesh || !mesh->m_BorderTracking) continue;
    tracked.AppendUnique(mesh);
    around.AppendUnique(mesh);
    for (MeshId id : mesh->m_StitchedMeshIds) {
      NavMesh* neighbour = manager ? manager->GetNavMeshById(id) : nullptr;
      if (neighbour && neighbour->IsActive()) around.AppendUnique(neighbour);
    }
  }
  if (tracked.GetCount() == 0) return;
  // The stitched sides' external edges, built afresh for every kept mesh.
  NavMeshBorderUpdater updater;
  for (NavMesh* mesh : meshes) updater.EdgesOf(*mesh);
  // A chain that ended at a stitch border runs on into the mesh now
  // stitched there, and one that ran into a mesh of the stage before
  // (stitched no longer) must find its new continuation: the links across
  // meshes are dropped on both sides of the new stitches and made again.
  DropForeignLinks(around);
  // Runs only after the links of all meshes around were dropped, as a later drop would take away
  // links just made.
  for (NavMesh* mesh : tracked) RelinkMesh(updater, *mesh);
}

void StitchMeshList(const NavArray<MeshId>& ids, bool stitch) {
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager) return;
  NavArray<NavMesh*> meshes(MemStackContainer);
  for (MeshId id : ids) {
    if (NavMesh* mesh = manager->GetNavMeshById(id)) meshes.Append(mesh);
  }
  for (NavMesh* mesh : meshes) {
    if (!stitch) {
      UnstitchMesh(*mesh);
      continue;
    }
    StitchMesh(*mesh);
    // Only meshes filed in a tile set go on to ConnectCell. Connecting unlinks before it stitches,
    // so two meshes of the list in one cell can both ask for it.
    if (mesh->m_TileSetId == 0xFFFFFFFFu || mesh->m_TileIndex == -1) continue;
    NavMeshTileSet* tileSet = manager->FindTileSet(mesh->m_TileSetId);
    if (!tileSet) continue;
    const TileCell cell = tileSet->GetGrid().CellOfIndex(static_cast<uint32_t>(mesh->m_TileIndex));
    if (cell.IsValid()) tileSet->ConnectCell(mesh->GetLayer(), cell);
  }
  if (stitch) RelinkStitchedBorders(meshes);
}

}  // namespace Sextan
