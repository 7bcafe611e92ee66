// The sweep of a tessellation run: vertices are visited from small to large
// s; the edges crossing the sweep line are kept in the dictionary, each with
// the region below it; crossings become vertices and coincident vertices and
// edges merge, so that every face ends monotone in s with one winding
// number. Inside faces are then cut into triangles.
//
// Every failure (a failed allocation or mesh operation) returns false all the
// way up, and the run is abandoned.
#include "sextan/navmesh/vertexpool.h"
#include "sextan/tessellator/tessrun.h"

namespace Sextan {

namespace {

// The dictionary keeps regions from bottom to top, so the next node holds the region above. The
// node at the end of the list carries no region, which is why callers test some results for null.
TessRegion* RegionOver(const TessRegion* r) { return r->node->next->key; }
TessRegion* RegionUnder(const TessRegion* r) { return r->node->prev->key; }

}  // namespace

// Both upper edges run from right to left, so Dest() is the left end. The edges are ordered by
// their height at the current event, which makes the answer depend on m_Event: it must be set
// before a search or an insertion. TessTolerance lets two edges that nearly meet there count as
// before each other.
bool TessRun::RegionBefore(const TessRegion* reg1, const TessRegion* reg2) const {
  const TessVertex* event = m_Event;
  const TessHalfEdge* e1 = reg1->upperEdge;
  const TessHalfEdge* e2 = reg2->upperEdge;
  if (e1->Dest() == event) {
    if (e2->Dest() == event) {
      // Both edges start at the event, so their heights there tell nothing. The nearer right end
      // is tested against the other edge instead, which orders the two by slope.
      if (VertexBefore(e1->origin, e2->origin)) return EdgeSide(e2->Dest(), e1->origin, e2->origin) < TessTolerance;
      return EdgeSide(e1->Dest(), e2->origin, e1->origin) > -TessTolerance;
    }
    return EdgeSide(e2->Dest(), event, e2->origin) < TessTolerance;
  }
  if (e2->Dest() == event) return EdgeSide(e1->Dest(), event, e1->origin) > -TessTolerance;
  const float t1 = EdgeOffset(e1->Dest(), event, e1->origin);
  const float t2 = EdgeOffset(e2->Dest(), event, e2->origin);
  // The offsets say how far the event lies above an edge, so the larger offset belongs to the
  // lower edge. With the event 3 above the first and 1 above the second, the first region comes
  // before.
  return t1 > t2 - TessTolerance;
}

// The edge itself stays in the mesh. Its ownerRegion must be cleared because ProcessEvent takes a
// non-null one to mean that the edge is still in the dictionary. The region is freed here, so read
// its neighbours first.
void TessRun::DropRegion(TessRegion* region) {
  region->upperEdge->ownerRegion = nullptr;
  m_Dict->Delete(region->node);
  m_Allocator.Free(region);
}

// The inside flag moves from the region to the finished face, where TriangulateInsideFaces reads
// it later. Pointing firstEdge at this edge gives TriangulateFace its starting place on the loop.
void TessRun::CloseRegion(TessRegion* region) {
  TessHalfEdge* e = region->upperEdge;
  e->leftFace->inside = region->inside;
  e->leftFace->firstEdge = e;
  DropRegion(region);
}

// The region keeps its dictionary node, so the new edge must fit the same place in the order.
// Callers make the new edge before this call, while the old one is still there to connect from.
bool TessRun::ReplaceUpperEdge(TessRegion* region, TessHalfEdge* edge) {
  if (!MeshRemoveEdge(*m_Mesh, region->upperEdge)) return false;
  region->upperEdgeTemporary = false;
  region->upperEdge = edge;
  edge->ownerRegion = region;
  return true;
}

// The winding number and inside flag are not set here; the caller fills them once the region has
// its neighbours. The edge must be directed from right to left.
TessRegion* TessRun::InsertRegionUnder(TessRegion* above, TessHalfEdge* edge) {
  TessRegion* region = m_Allocator.New<TessRegion>();
  if (!region) return nullptr;
  region->upperEdge = edge;
  region->node = m_Dict->InsertBefore(above->node, region);
  if (!region->node) return nullptr;
  region->upperEdgeTemporary = false;
  region->sentinel = false;
  region->dirty = false;
  edge->ownerRegion = region;
  return region;
}

void TessRun::ComputeWinding(TessRegion* region) {
  // The walk crosses the upper edge downwards. Below a region of winding 0, an edge of winding +1
  // gives 1 and the region is inside; an edge of winding -1 gives -1 and it is not.
  region->windingNumber = RegionOver(region)->windingNumber + region->upperEdge->winding;
  region->inside = region->windingNumber > 0;
}

TessRegion* TessRun::TopLeftRegion(TessRegion* region) {
  TessVertex* origin = region->upperEdge->origin;
  // A shared origin is a shared right end, so the climb passes the edges that end at the same
  // vertex. It stops at the latest at the upper sentinel, whose right end is its own.
  do {
    region = RegionOver(region);
  } while (region->upperEdge->origin == origin);
  if (region->upperEdgeTemporary) {
    TessHalfEdge* e = MeshConnect(*m_Mesh, RegionUnder(region)->upperEdge->twin, region->upperEdge->leftNext);
    if (!e) return nullptr;
    if (!MeshRemoveEdge(*m_Mesh, region->upperEdge)) return nullptr;
    region->upperEdgeTemporary = false;
    region->upperEdge = e;
    e->ownerRegion = region;
  }
  return region;
}

// Climbs past the edges that share a left end, and so finds the region above the whole fan going
// right from that vertex.
TessRegion* TessRun::TopRightRegion(TessRegion* region) {
  TessVertex* dest = region->upperEdge->Dest();
  do {
    region = RegionOver(region);
  } while (region->upperEdge->Dest() == dest);
  return region;
}

// Walks down from first, closing the regions whose upper edges end on the right at the same
// vertex, and relinks the ring there to match the dictionary order. With last null it goes on
// until an edge with another right end. The result is the lowest edge of the fan, after which the
// right-going edges follow in the ring.
bool TessRun::CloseLeftRegions(TessRegion* first, TessRegion* last, TessHalfEdge** result) {
  TessRegion* prev = first;
  TessHalfEdge* prevEdge = first->upperEdge;
  while (prev != last) {
    // The vertex has now been reached, so an edge kept here is an ordinary edge from now on.
    prev->upperEdgeTemporary = false;
    TessRegion* reg = RegionUnder(prev);
    TessHalfEdge* e = reg->upperEdge;
    if (e->origin != prevEdge->origin) {
      if (!reg->upperEdgeTemporary) {
        CloseRegion(prev);
        break;
      }
      // A temporary edge just below gives way to a real connection to this vertex. The connection
      // is made first, since it needs the old edge's twin.
      e = MeshConnect(*m_Mesh, prevEdge->LeftPrev(), e->twin);
      if (!e || !ReplaceUpperEdge(reg, e)) return false;
    }
    // The first join takes e out of its place in the ring, the second puts it straight after
    // prevEdge. Without this the mesh and the dictionary would disagree on the order around the
    // vertex.
    if (prevEdge->originNext != e) {
      if (!MeshJoinRings(*m_Mesh, e->OriginPrev(), e)) return false;
      if (!MeshJoinRings(*m_Mesh, prevEdge, e)) return false;
    }
    CloseRegion(prev);
    prevEdge = reg->upperEdge;
    prev = reg;
  }
  if (result) *result = prevEdge;
  return true;
}

// Adds regions for the edges from firstOfChain up to but not including lastEdge, then walks the
// whole right-going fan downwards to set windings and merge edges. Passing the same edge twice
// takes in the full ring, because the end test comes after the first step. A null topLeftEdge
// means that the vertex has no left-going edge to start from.
bool TessRun::AttachRightGoingEdges(TessRegion* upperRegion, TessHalfEdge* firstOfChain, TessHalfEdge* lastEdge,
                                    TessHalfEdge* topLeftEdge, bool cleanUp) {
  TessHalfEdge* e = firstOfChain;
  do {
    if (!InsertRegionUnder(upperRegion, e->twin)) return false;
    e = e->originNext;
  } while (e != lastEdge);

  if (!topLeftEdge) topLeftEdge = RegionUnder(upperRegion)->upperEdge->RightPrev();
  TessRegion* prev = upperRegion;
  TessHalfEdge* prevEdge = topLeftEdge;
  bool firstTime = true;
  for (;;) {
    TessRegion* reg = RegionUnder(prev);
    e = reg->upperEdge->twin;
    // The fan ends at the first edge with another left end.
    if (e->origin != prevEdge->origin) break;
    if (e->originNext != prevEdge) {
      if (!MeshJoinRings(*m_Mesh, e->OriginPrev(), e)) return false;
      if (!MeshJoinRings(*m_Mesh, prevEdge->OriginPrev(), e)) return false;
    }
    // Here e is the twin of the upper edge, running left to right, so its winding is subtracted
    // where ComputeWinding adds that of the upper edge.
    reg->windingNumber = prev->windingNumber - e->winding;
    reg->inside = reg->windingNumber > 0;
    prev->dirty = true;
    // The first pass has no fan edge above it to compare with. From the second on, two edges of
    // equal slope are merged at once, before a crossing test can see them; the winding goes to the
    // lower edge before the upper one is removed.
    if (!firstTime) {
      bool joined = false;
      if (!RightJoinTest(prev, joined)) return false;
      if (joined) {
        AddEdgeWinding(e, prevEdge);
        DropRegion(prev);
        if (!MeshRemoveEdge(*m_Mesh, prevEdge)) return false;
      }
    }
    firstTime = false;
    prev = reg;
    prevEdge = e;
  }
  prev->dirty = true;
  // Without clean-up the regions stay marked dirty, and the caller has to run SettleDirtyRegions
  // itself.
  return cleanUp ? SettleDirtyRegions(prev) : true;
}

// An edge with an ownerRegion came in from the left, so finding none means that the vertex starts
// something new and goes to JoinLeftVertex. Otherwise the left fan is closed first, and what
// follows it in the ring decides the rest: right-going edges are attached, and a vertex without
// them goes to JoinRightVertex.
bool TessRun::ProcessEvent(TessVertex* v) {
  m_Event = v;
  TessHalfEdge* e = v->firstEdge;
  while (!e->ownerRegion) {
    e = e->originNext;
    if (e == v->firstEdge) return JoinLeftVertex(v);
  }
  TessRegion* upperRegion = TopLeftRegion(e->ownerRegion);
  if (!upperRegion) return false;
  TessRegion* reg = RegionUnder(upperRegion);
  TessHalfEdge* topLeftEdge = reg->upperEdge;
  TessHalfEdge* bottomLeftEdge = nullptr;
  if (!CloseLeftRegions(reg, nullptr, &bottomLeftEdge)) return false;
  // If the lowest left edge is followed directly by the highest one, the ring holds no right-going
  // edge.
  if (bottomLeftEdge->originNext == topLeftEdge) return JoinRightVertex(upperRegion, bottomLeftEdge);
  return AttachRightGoingEdges(upperRegion, bottomLeftEdge->originNext, topLeftEdge, topLeftEdge, true);
}

// Handles a vertex with no edge to its left. Inside a region it must be tied to something already
// swept, or the face around it would not be monotone; outside, its edges are simply attached.
bool TessRun::JoinLeftVertex(TessVertex* v) {
  TessRegion probe{};
  // The search reads nothing of the probe but its upper edge. That edge's left end is the event,
  // so the comparison comes down to the side on which the vertex lies.
  probe.upperEdge = v->firstEdge->twin;
  TessRegion* upperRegion = m_Dict->Search(&probe)->key;
  // The sentinels bound every vertex; a miss means the run went wrong.
  if (!upperRegion || !RegionUnder(upperRegion)) return false;
  TessRegion* lowerRegion = RegionUnder(upperRegion);
  TessHalfEdge* edgeAbove = upperRegion->upperEdge;
  TessHalfEdge* edgeBelow = lowerRegion->upperEdge;
  if (EdgeSide(edgeAbove->Dest(), v, edgeAbove->origin) == 0.0f) return JoinLeftCoincident(upperRegion, v);

  // Picks the edge whose left end was swept last. If the upper edge starts at s = 3 and the lower
  // at s = 1, the new edge goes to the vertex at 3.
  TessRegion* reg = VertexBefore(edgeBelow->Dest(), edgeAbove->Dest()) ? upperRegion : lowerRegion;
  if (upperRegion->inside || reg->upperEdgeTemporary) {
    TessHalfEdge* newEdge;
    if (reg == upperRegion) {
      newEdge = MeshConnect(*m_Mesh, v->firstEdge->twin, edgeAbove->leftNext);
    } else {
      TessHalfEdge* connected = MeshConnect(*m_Mesh, edgeBelow->DestNext(), v->firstEdge);
      // The connection is made towards v, so its twin is taken: an upper edge has to run from
      // right to left.
      newEdge = connected ? connected->twin : nullptr;
    }
    if (!newEdge) return false;
    if (reg->upperEdgeTemporary) {
      if (!ReplaceUpperEdge(reg, newEdge)) return false;
    } else {
      TessRegion* inserted = InsertRegionUnder(upperRegion, newEdge);
      if (!inserted) return false;
      ComputeWinding(inserted);
    }
    // The vertex now has an owned edge on its left, so this second call takes the other path and
    // does not come back here.
    return ProcessEvent(v);
  }
  return AttachRightGoingEdges(upperRegion, v->firstEdge, v->firstEdge, nullptr, true);
}

// The vertex lies on the edge above it. There are three cases: at the right end the two rings are
// merged and the work waits for that end's own event; at the left end, already swept, the new
// edges join the existing fan; in between, the edge is split at the vertex.
bool TessRun::JoinLeftCoincident(TessRegion* upperRegion, TessVertex* v) {
  TessHalfEdge* e = upperRegion->upperEdge;
  if (VertexSame(e->origin, v)) return MeshJoinRings(*m_Mesh, e, v->firstEdge);
  if (VertexSame(e->Dest(), v)) {
    upperRegion = TopRightRegion(upperRegion);
    TessRegion* reg = RegionUnder(upperRegion);
    TessHalfEdge* topRightEdge = reg->upperEdge->twin;
    TessHalfEdge* topLeftEdge = topRightEdge->originNext;
    TessHalfEdge* lastEdge = topLeftEdge;
    if (reg->upperEdgeTemporary) {
      DropRegion(reg);
      if (!MeshRemoveEdge(*m_Mesh, topRightEdge)) return false;
      topRightEdge = topLeftEdge->OriginPrev();
    }
    if (!MeshJoinRings(*m_Mesh, v->firstEdge, topRightEdge)) return false;
    if (!PointsLeft(topLeftEdge)) topLeftEdge = nullptr;
    return AttachRightGoingEdges(upperRegion, topRightEdge->originNext, lastEdge, topLeftEdge, true);
  }
  if (!MeshSplitEdge(*m_Mesh, e->twin)) return false;
  // After the split, e is the part left of the vertex. The part to the right of a temporary edge
  // serves no purpose and is removed.
  if (upperRegion->upperEdgeTemporary) {
    if (!MeshRemoveEdge(*m_Mesh, e->originNext)) return false;
    upperRegion->upperEdgeTemporary = false;
  }
  if (!MeshJoinRings(*m_Mesh, v->firstEdge, e)) return false;
  return ProcessEvent(v);
}

// Handles a vertex with no edge going right. The edges above and below are first tested for a
// crossing, which can bring one of them through the event; then the real edges that touch the
// event are attached. If neither touches it, a temporary edge carries the sweep on.
bool TessRun::JoinRightVertex(TessRegion* upperRegion, TessHalfEdge* bottomLeftEdge) {
  TessHalfEdge* topLeftEdge = bottomLeftEdge->originNext;
  TessRegion* lowerRegion = RegionUnder(upperRegion);
  TessHalfEdge* edgeAbove = upperRegion->upperEdge;
  TessHalfEdge* edgeBelow = lowerRegion->upperEdge;
  bool degenerate = false;
  if (edgeAbove->Dest() != edgeBelow->Dest()) {
    bool settled = false;
    if (!CrossingTest(upperRegion, settled)) return false;
  }
  if (VertexSame(edgeAbove->origin, m_Event)) {
    if (!MeshJoinRings(*m_Mesh, topLeftEdge->OriginPrev(), edgeAbove)) return false;
    upperRegion = TopLeftRegion(upperRegion);
    if (!upperRegion) return false;
    topLeftEdge = RegionUnder(upperRegion)->upperEdge;
    if (!CloseLeftRegions(RegionUnder(upperRegion), lowerRegion, nullptr)) return false;
    degenerate = true;
  }
  if (VertexSame(edgeBelow->origin, m_Event)) {
    if (!MeshJoinRings(*m_Mesh, bottomLeftEdge, edgeBelow->OriginPrev())) return false;
    if (!CloseLeftRegions(lowerRegion, nullptr, &bottomLeftEdge)) return false;
    degenerate = true;
  }
  if (degenerate) {
    return AttachRightGoingEdges(upperRegion, bottomLeftEdge->originNext, topLeftEdge, topLeftEdge, true);
  }
  // Connects to whichever right end comes first, so that the temporary edge reaches no further
  // than the next vertex bounding this region.
  TessHalfEdge* target = VertexBefore(edgeBelow->origin, edgeAbove->origin) ? edgeBelow->OriginPrev() : edgeAbove;
  TessHalfEdge* newEdge = MeshConnect(*m_Mesh, bottomLeftEdge->LeftPrev(), target);
  if (!newEdge) return false;
  // Clean-up is held back here: it could merge the new edge away before the next line marks its
  // region as temporary.
  if (!AttachRightGoingEdges(upperRegion, newEdge, newEdge->originNext, newEdge->originNext, false)) return false;
  newEdge->twin->ownerRegion->upperEdgeTemporary = true;
  return SettleDirtyRegions(upperRegion);
}

// A dirty region has had its upper or lower edge changed and needs its order checked again. The
// walk works from the lowest dirty region upwards; a test may mark neighbours again, so it goes on
// until none is found.
bool TessRun::SettleDirtyRegions(TessRegion* upperRegion) {
  TessRegion* lowerRegion = RegionUnder(upperRegion);
  for (;;) {
    while (lowerRegion->dirty) {
      upperRegion = lowerRegion;
      lowerRegion = RegionUnder(lowerRegion);
    }
    if (!upperRegion->dirty) {
      lowerRegion = upperRegion;
      upperRegion = RegionOver(upperRegion);
      if (!upperRegion || !upperRegion->dirty) return true;
    }
    upperRegion->dirty = false;
    TessHalfEdge* edgeAbove = upperRegion->upperEdge;
    TessHalfEdge* edgeBelow = lowerRegion->upperEdge;

    if (edgeAbove->Dest() != edgeBelow->Dest()) {
      bool joined = false;
      if (!LeftJoinTest(upperRegion, joined)) return false;
      if (joined) {
        // The join gave the temporary edge's vertex a real edge to the right, so the temporary one
        // is no longer needed. Region and edge are both read again, since the old ones are gone.
        if (lowerRegion->upperEdgeTemporary) {
          DropRegion(lowerRegion);
          if (!MeshRemoveEdge(*m_Mesh, edgeBelow)) return false;
          lowerRegion = RegionUnder(upperRegion);
          edgeBelow = lowerRegion->upperEdge;
        } else if (upperRegion->upperEdgeTemporary) {
          DropRegion(upperRegion);
          if (!MeshRemoveEdge(*m_Mesh, edgeAbove)) return false;
          upperRegion = RegionOver(lowerRegion);
          edgeAbove = upperRegion->upperEdge;
        }
      }
    }
    if (edgeAbove->origin != edgeBelow->origin) {
      // CrossingTest may fall back on the event as the crossing point. That needs the event at the
      // left end of one of the two edges, and neither edge temporary; other pairs get the simpler
      // test of their right ends.
      if (edgeAbove->Dest() != edgeBelow->Dest() && !upperRegion->upperEdgeTemporary &&
          !lowerRegion->upperEdgeTemporary && (edgeAbove->Dest() == m_Event || edgeBelow->Dest() == m_Event)) {
        bool settled = false;
        if (!CrossingTest(upperRegion, settled)) return false;
        // A settled crossing has already run this walk from within AttachRightGoingEdges, so the
        // region pointers held here may be dead.
        if (settled) return true;
      } else {
        bool joined = false;
        if (!RightJoinTest(upperRegion, joined)) return false;
      }
    }
    // Two edges with the same ends enclose nothing. The upper edge's winding is added to the lower
    // one before the removal, so the regions beyond keep their numbers.
    if (edgeAbove->origin == edgeBelow->origin && edgeAbove->Dest() == edgeBelow->Dest()) {
      AddEdgeWinding(edgeBelow, edgeAbove);
      DropRegion(upperRegion);
      if (!MeshRemoveEdge(*m_Mesh, edgeAbove)) return false;
      upperRegion = RegionOver(lowerRegion);
    }
  }
}

// Checks the order of the two edges at the nearer right end. If that vertex lies on or past the
// other edge, that edge is split there and the two are joined. The return value reports failure;
// joined says whether the mesh changed.
bool TessRun::RightJoinTest(TessRegion* upperRegion, bool& joined) {
  joined = false;
  TessRegion* lowerRegion = RegionUnder(upperRegion);
  TessHalfEdge* edgeAbove = upperRegion->upperEdge;
  TessHalfEdge* edgeBelow = lowerRegion->upperEdge;
  if (VertexBefore(edgeAbove->origin, edgeBelow->origin)) {
    if (EdgeSide(edgeBelow->Dest(), edgeAbove->origin, edgeBelow->origin) > 0.0f) return true;
    if (VertexSame(edgeAbove->origin, edgeBelow->origin)) {
      if (edgeAbove->origin != edgeBelow->origin) {
        // This vertex disappears in the join, so its queue entry has to go first; otherwise the
        // sweep would later be handed a dead vertex.
        m_Queue->Delete(edgeAbove->origin->queueHandle);
        if (!MeshJoinRings(*m_Mesh, edgeBelow->OriginPrev(), edgeAbove)) return false;
      }
    } else {
      if (!MeshSplitEdge(*m_Mesh, edgeBelow->twin)) return false;
      if (!MeshJoinRings(*m_Mesh, edgeAbove, edgeBelow->OriginPrev())) return false;
      // The lower edge was cut, and it bounds these two regions. In the other branch the upper
      // edge is cut, so the marks go to the region above it and to this one.
      upperRegion->dirty = lowerRegion->dirty = true;
    }
  } else {
    if (EdgeSide(edgeAbove->Dest(), edgeBelow->origin, edgeAbove->origin) < 0.0f) return true;
    RegionOver(upperRegion)->dirty = upperRegion->dirty = true;
    if (!MeshSplitEdge(*m_Mesh, edgeAbove->twin)) return false;
    if (!MeshJoinRings(*m_Mesh, edgeBelow->OriginPrev(), edgeAbove)) return false;
  }
  joined = true;
  return true;
}

// The same check at the left ends, using the one that was swept later. If it lies on or past the
// other edge, that edge is led through it.
bool TessRun::LeftJoinTest(TessRegion* upperRegion, bool& joined) {
  joined = false;
  TessRegion* lowerRegion = RegionUnder(upperRegion);
  TessHalfEdge* edgeAbove = upperRegion->upperEdge;
  TessHalfEdge* edgeBelow = lowerRegion->upperEdge;
  if (VertexBefore(edgeAbove->Dest(), edgeBelow->Dest())) {
    if (EdgeSide(edgeAbove->Dest(), edgeBelow->Dest(), edgeAbove->origin) < 0.0f) return true;
    RegionOver(upperRegion)->dirty = upperRegion->dirty = true;
    TessHalfEdge* e = MeshSplitEdge(*m_Mesh, edgeAbove);
    if (!e || !MeshJoinRings(*m_Mesh, edgeBelow->twin, e)) return false;
    // The join cuts off a face to the left of the vertex. No region will close it later, so the
    // flag is set here.
    e->leftFace->inside = upperRegion->inside;
  } else {
    if (EdgeSide(edgeBelow->Dest(), edgeAbove->Dest(), edgeBelow->origin) > 0.0f) return true;
    upperRegion->dirty = lowerRegion->dirty = true;
    TessHalfEdge* e = MeshSplitEdge(*m_Mesh, edgeBelow);
    if (!e || !MeshJoinRings(*m_Mesh, edgeAbove->leftNext, edgeBelow->twin)) return false;
    e->RightFace()->inside = upperRegion->inside;
  }
  joined = true;
  return true;
}

// Blends the position from the four edge ends, nearer ends counting more. With the origin at
// distance 1 and the destination at 3, the weights are 0.5 * 3 / 4 = 0.375 and 0.125; each edge
// contributes 0.5, so the four sum to 1.
void TessRun::CrossingData(TessVertex* v, TessVertex* aboveOrigin, TessVertex* aboveDest, TessVertex* belowOrigin,
                           TessVertex* belowDest) {
  float coords[3] = {0.0f, 0.0f, 0.0f};
  const TessVertex* ends[4] = {aboveOrigin, aboveDest, belowOrigin, belowDest};
  for (int pair = 0; pair < 2; ++pair) {
    const TessVertex* origin = ends[pair * 2];
    const TessVertex* dest = ends[pair * 2 + 1];
    const float t1 = L1Distance(origin, v);
    const float t2 = L1Distance(dest, v);
    // Coincident ends give equal weights instead of a division by zero.
    const float sum = t1 + t2;
    const float w0 = sum > 0.0f ? 0.5f * t2 / sum : 0.25f;
    const float w1 = sum > 0.0f ? 0.5f * t1 / sum : 0.25f;
    for (int k = 0; k < 3; ++k) coords[k] += origin->coords[k] * w0 + dest->coords[k] * w1;
  }
  for (int k = 0; k < 3; ++k) v->coords[k] = coords[k];
  if (m_NewVertices) {
    v->id = static_cast<int32_t>(m_NewVertices->AddVertex(MakeVector(coords[0], coords[1], coords[2]), 0, true));
  } else {
    v->id = -1;
  }
}

// A vertex split off at the event stands for it until the two merge: it
// takes the event's place, coordinates and id, so no made-up point can reach
// the output.
void TessRun::TakeEventPlace(TessVertex* v) const {
  v->s = m_Event->s;
  v->t = m_Event->t;
  for (int k = 0; k < 3; ++k) v->coords[k] = m_Event->coords[k];
  v->id = m_Event->id;
}

// Returns false on failure alone; finding no crossing is a success. settled is set where the
// regions were rebuilt and cleaned up here, after which the caller must not use its region
// pointers.
bool TessRun::CrossingTest(TessRegion* upperRegion, bool& settled) {
  settled = false;
  TessRegion* lowerRegion = RegionUnder(upperRegion);
  TessHalfEdge* edgeAbove = upperRegion->upperEdge;
  TessHalfEdge* edgeBelow = lowerRegion->upperEdge;
  TessVertex* aboveOrigin = edgeAbove->origin;
  TessVertex* belowOrigin = edgeBelow->origin;
  TessVertex* aboveDest = edgeAbove->Dest();
  TessVertex* belowDest = edgeBelow->Dest();
  if (aboveOrigin == belowOrigin) return true;
  // A cheap rejection: if the upper edge stays above t = 5 and the lower one below t = 3, they
  // cannot meet.
  const float aboveMin = aboveOrigin->t < aboveDest->t ? aboveOrigin->t : aboveDest->t;
  const float belowMax = belowOrigin->t > belowDest->t ? belowOrigin->t : belowDest->t;
  if (aboveMin > belowMax) return true;
  if (VertexBefore(aboveOrigin, belowOrigin)) {
    if (EdgeSide(belowDest, aboveOrigin, belowOrigin) > 0.0f) return true;
  } else {
    if (EdgeSide(aboveDest, belowOrigin, aboveOrigin) < 0.0f) return true;
  }

  TessVertex crossing{};
  EdgeCrossing(aboveDest, aboveOrigin, belowDest, belowOrigin, &crossing);
  // Rounding can put the crossing behind the sweep, where its event would come too late. With the
  // event at s = 5, a result of 4.9 is moved onto the event. The next step likewise keeps it from
  // passing the nearer right end.
  if (VertexBefore(&crossing, m_Event)) {
    crossing.s = m_Event->s;
    crossing.t = m_Event->t;
  }
  TessVertex* originMin = VertexBefore(aboveOrigin, belowOrigin) ? aboveOrigin : belowOrigin;
  if (VertexBefore(originMin, &crossing)) {
    crossing.s = originMin->s;
    crossing.t = originMin->t;
  }
  if (VertexSame(&crossing, aboveOrigin) || VertexSame(&crossing, belowOrigin)) {
    bool joined = false;
    return RightJoinTest(upperRegion, joined);
  }

  // An edge that starts at the event has it as an end point, so its side test would say nothing;
  // VertexSame leaves such an edge out.
  if ((!VertexSame(aboveDest, m_Event) && EdgeSide(aboveDest, m_Event, &crossing) >= 0.0f) ||
      (!VertexSame(belowDest, m_Event) && EdgeSide(belowDest, m_Event, &crossing) <= 0.0f)) {
    // The new edges would pass on the wrong side of the event.
    if (belowDest == m_Event) {
      // The event is the lower edge's left end and the upper edge passes on the wrong side of it.
      // The upper edge is split and led through the event, then the regions there are closed and
      // built again.
      if (!MeshSplitEdge(*m_Mesh, edgeAbove->twin)) return false;
      if (!MeshJoinRings(*m_Mesh, edgeBelow->twin, edgeAbove)) return false;
      upperRegion = TopLeftRegion(upperRegion);
      if (!upperRegion) return false;
      edgeAbove = RegionUnder(upperRegion)->upperEdge;
      if (!CloseLeftRegions(RegionUnder(upperRegion), lowerRegion, nullptr)) return false;
      settled = true;
      return AttachRightGoingEdges(upperRegion, edgeAbove->OriginPrev(), edgeAbove, edgeAbove, true);
    }
    if (aboveDest == m_Event) {
      // The mirror case: the event is the upper edge's left end, and the lower edge is led through
      // it.
      if (!MeshSplitEdge(*m_Mesh, edgeBelow->twin)) return false;
      if (!MeshJoinRings(*m_Mesh, edgeAbove->leftNext, edgeBelow->OriginPrev())) return false;
      lowerRegion = upperRegion;
      upperRegion = TopRightRegion(upperRegion);
      TessHalfEdge* e = RegionUnder(upperRegion)->upperEdge->RightPrev();
      lowerRegion->upperEdge = edgeBelow->OriginPrev();
      TessHalfEdge* closed = nullptr;
      if (!CloseLeftRegions(lowerRegion, nullptr, &closed)) return false;
      settled = true;
      return AttachRightGoingEdges(upperRegion, closed->originNext, edgeAbove->RightPrev(), e, true);
    }
    // Neither edge starts at the event, as happens when called from JoinRightVertex. The split
    // vertex is put on the event and not queued; JoinRightVertex then finds it with VertexSame and
    // merges it.
    if (EdgeSide(aboveDest, m_Event, &crossing) >= 0.0f) {
      RegionOver(upperRegion)->dirty = upperRegion->dirty = true;
      if (!MeshSplitEdge(*m_Mesh, edgeAbove->twin)) return false;
      TakeEventPlace(edgeAbove->origin);
    }
    if (EdgeSide(belowDest, m_Event, &crossing) <= 0.0f) {
      upperRegion->dirty = lowerRegion->dirty = true;
      if (!MeshSplitEdge(*m_Mesh, edgeBelow->twin)) return false;
      TakeEventPlace(edgeBelow->origin);
    }
    return true;
  }

  if (!MeshSplitEdge(*m_Mesh, edgeAbove->twin)) return false;
  if (!MeshSplitEdge(*m_Mesh, edgeBelow->twin)) return false;
  if (!MeshJoinRings(*m_Mesh, edgeBelow->OriginPrev(), edgeAbove)) return false;
  TessVertex* v = edgeAbove->origin;
  // The position must be set before the insertion, because the queue orders vertices by it.
  v->s = crossing.s;
  v->t = crossing.t;
  v->queueHandle = m_Queue->Insert(v);
  if (v->queueHandle == TessNoHandle) return false;
  CrossingData(v, aboveOrigin, aboveDest, belowOrigin, belowDest);
  // The two split edges bound three regions, and all three need checking again.
  RegionOver(upperRegion)->dirty = upperRegion->dirty = lowerRegion->dirty = true;
  return true;
}

// Removes edges of zero length and loops of one or two edges before the sweep, which relies on an
// edge having a left and a right end.
bool TessRun::DropDegenerateEdges() {
  TessHalfEdge* head = &m_Mesh->edgeHead.first;
  TessHalfEdge* next;
  for (TessHalfEdge* e = head->next; e != head; e = next) {
    next = e->next;
    TessHalfEdge* leftNext = e->leftNext;
    if (VertexSame(e->origin, e->Dest()) && e->leftNext->leftNext != e) {
      if (!MeshJoinRings(*m_Mesh, leftNext, e)) return false;
      if (!MeshRemoveEdge(*m_Mesh, e)) return false;
      e = leftNext;
      leftNext = e->leftNext;
    }
    if (leftNext->leftNext == e) {
      if (leftNext != e) {
        // next may be the edge about to be removed, or its twin, so it is moved on before the
        // removal.
        if (leftNext == next || leftNext == next->twin) next = next->next;
        if (!MeshRemoveEdge(*m_Mesh, leftNext)) return false;
      }
      if (e == next || e == next->twin) next = next->next;
      if (!MeshRemoveEdge(*m_Mesh, e)) return false;
    }
  }
  return true;
}

bool TessRun::AddSentinel(float smin, float smax, float t) {
  TessRegion* region = m_Allocator.New<TessRegion>();
  if (!region) return false;
  TessHalfEdge* e = MeshCreateEdge(*m_Mesh);
  if (!e) return false;
  e->origin->s = smax;
  e->origin->t = t;
  e->Dest()->s = smin;
  e->Dest()->t = t;
  // InsertBefore compares regions at the current event, so one is needed before the sweep has
  // started. The left end of the new edge serves.
  m_Event = e->Dest();
  region->upperEdge = e;
  region->windingNumber = 0;
  region->inside = false;
  region->upperEdgeTemporary = false;
  region->sentinel = true;
  region->dirty = false;
  region->node = m_Dict->InsertBefore(m_Dict->Head(), region);
  return region->node != nullptr;
}

bool TessRun::BuildInterior() {
  if (!DropDegenerateEdges()) return false;

  int32_t vertexCount = 0;
  for (TessVertex* v = m_Mesh->vertexHead.next; v != &m_Mesh->vertexHead; v = v->next) ++vertexCount;
  // Crossings add vertices during the sweep, so the queue is made larger than the mesh. With 100
  // vertices it gets at least 108 places.
  const int32_t spare = m_Allocator.extraVertexSlots > 8 ? m_Allocator.extraVertexSlots : 8;
  m_Queue = TessEventQueue::Create(m_Allocator, vertexCount + spare);
  if (!m_Queue) return false;
  for (TessVertex* v = m_Mesh->vertexHead.next; v != &m_Mesh->vertexHead; v = v->next) {
    v->queueHandle = m_Queue->Insert(v);
    if (v->queueHandle == TessNoHandle) return false;
  }
  if (!m_Queue->Initialise()) return false;

  m_Dict = TessDict::Create(m_Allocator, *this);
  if (!m_Dict) return false;
  const float w = m_MaxS - m_MinS;
  const float h = m_MaxT - m_MinT;
  if (!AddSentinel(m_MinS - w, m_MaxS + w, m_MinT - h)) return false;
  if (!AddSentinel(m_MinS - w, m_MaxS + w, m_MaxT + h)) return false;

  while (TessVertex* v = m_Queue->ExtractMinimum()) {
    // Vertices at the same place are merged before the event is handled, so that ProcessEvent sees
    // their edges as one ring. v is still used afterwards, so its ring is given first.
    for (;;) {
      TessVertex* other = m_Queue->Minimum();
      if (!other || !VertexSame(other, v)) break;
      other = m_Queue->ExtractMinimum();
      if (!MeshJoinRings(*m_Mesh, v->firstEdge, other->firstEdge)) return false;
    }
    if (!ProcessEvent(v)) return false;
  }

  while (TessDictNode* node = m_Dict->Minimum()) {
    if (!node->key) break;
    DropRegion(node->key);
  }
  m_Dict = nullptr;
  m_Queue = nullptr;
  return DropTwoEdgeFaces(*m_Mesh);
}

// Cuts a face that is monotone in s into triangles. up walks the upper chain and lo the lower one,
// both starting at the rightmost vertex and moving left.
bool TessRun::TriangulateFace(TessFace* face) {
  // The walks to the leftmost vertex are bounded by the loop's length, so a
  // face that is not monotone cannot make them cycle.
  int32_t loopLength = 0;
  TessHalfEdge* e = face->firstEdge;
  do {
    ++loopLength;
    e = e->leftNext;
  } while (e != face->firstEdge);
  TessHalfEdge* up = face->firstEdge;
  // The first walk goes back to an edge pointing right, the second forward to the first one
  // pointing left. The origin of that edge is the rightmost vertex.
  for (int32_t i = 0; i < loopLength && VertexBefore(up->Dest(), up->origin); ++i) up = up->LeftPrev();
  for (int32_t i = 0; i < loopLength && VertexBefore(up->origin, up->Dest()); ++i) up = up->leftNext;
  TessHalfEdge* lo = up->LeftPrev();
  while (up->leftNext != lo) {
    // The chain whose next vertex lies further right moves on. With up ending at s = 2 and lo
    // starting at s = 6, triangles are cut along lo.
    if (VertexBefore(up->Dest(), lo->origin)) {
      // A triangle is cut while the corner bends the right way. An edge pointing back is accepted
      // as well, which keeps the loop moving on a face that is not quite monotone.
      while (lo->leftNext != up &&
             (PointsLeft(lo->leftNext) || EdgeSide(lo->origin, lo->Dest(), lo->leftNext->Dest()) < TessTolerance)) {
        TessHalfEdge* e = MeshConnect(*m_Mesh, lo->leftNext, lo);
        if (!e) return false;
        lo = e->twin;
      }
      lo = lo->LeftPrev();
    } else {
      while (lo->leftNext != up &&
             (PointsRight(up->LeftPrev()) || EdgeSide(up->Dest(), up->origin, up->LeftPrev()->origin) > -TessTolerance)) {
        TessHalfEdge* e = MeshConnect(*m_Mesh, up, up->LeftPrev());
        if (!e) return false;
        up = e->twin;
      }
      up = up->leftNext;
    }
  }
  // The chains have met at the leftmost vertex, and the rest is cut as a fan from there. Five
  // remaining edges take two diagonals and give three triangles.
  while (lo->leftNext->leftNext != up) {
    TessHalfEdge* e = MeshConnect(*m_Mesh, lo->leftNext, lo);
    if (!e) return false;
    lo = e->twin;
  }
  return true;
}

bool TessRun::TriangulateInsideFaces() {
  TessFace* next;
  for (TessFace* f = m_Mesh->faceHead.next; f != &m_Mesh->faceHead; f = next) {
    // next is read before the cut, since TriangulateFace changes the mesh while the list is being
    // walked.
    next = f->next;
    if (f->inside && !TriangulateFace(f)) return false;
  }
  return true;
}

}  // namespace Sextan
