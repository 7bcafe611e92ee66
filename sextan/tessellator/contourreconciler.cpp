/*
 * Walks the contour ring one edge at a time and makes it agree with private copies of the
 * polygons. For each edge, both ends are snapped to nearby polygon vertices or edges, then the
 * edge is laid along a polygon edge it almost coincides with, and otherwise its crossings are
 * collected and inserted into ring and polygons alike. A step that changes an edge moves the
 * cursor back so that Advance offers the edge again. Ring cursors and scratch indices are shifted
 * on every insertion, so all of them must go through the insert and remove helpers. The caller's
 * arrays are written only after the whole walk has succeeded.
 */
#include "sextan/tessellator/contourreconciler.h"

#include "sextan/core/geometry.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/navmesh/vertexpool.h"

namespace Sextan {

namespace {

// Thresholds are squared, so no square root is needed: 0.009 is a distance of about 0.095, 1e-4 is
// 0.01 and 1e-6 is 0.001.
constexpr float SnapToPointSquared = 0.009f;
constexpr float SnapToEdgeSquared = 1e-4f;
constexpr float SamePointSquared = 1e-6f;
constexpr float OnEndSquared = 1e-4f;
// Squared cosine of about 5.7 degrees, to be compared with the result of SignedCos2.
constexpr float AlignedCos2 = 0.990135587f;
constexpr float RerouteMinSquared = 0.01f;
constexpr float FarSquared = 900.0f;

NavVector ContourFlat(const NavVector& v) { return MakeVector(v.x, v.y, 0.0f); }
float Dist2D(const NavVector& a, const NavVector& b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}
float Length2D(const NavVector& a) { return a.x * a.x + a.y * a.y; }

// Squared cosine of the angle in x-y, carrying the sign of the cosine so that opposite directions
// stay distinguishable. For (1, 0) and (-1, 1) the dot product is -1 and the result -1 / (1 * 2) =
// -0.5. A zero vector gives 0, which no alignment test accepts.
float SignedCos2(const NavVector& a, const NavVector& b) {
  const bool aZero = Abs(a.x) <= 1e-6f && Abs(a.y) <= 1e-6f;
  const bool bZero = Abs(b.x) <= 1e-6f && Abs(b.y) <= 1e-6f;
  if (aZero || bZero) return 0.0f;
  const float c = Dot2(a, b);
  const float sign = c < 0.0f ? -1.0f : (c > 0.0f ? 1.0f : 0.0f);
  return c * c * sign / (Dot2(a, a) * Dot2(b, b));
}

// The tolerance applies to the squared cosine: 0.25 accepts values from 0.75 up, which is within
// 30 degrees of exactly opposite. The early return also keeps zero vectors away from the division.
bool Opposite(const NavVector& a, const NavVector& b, float tolerance) {
  const float c = Dot2(a, b);
  if (c >= 0.0f) return false;
  return Abs(c * c / (Dot2(a, a) * Dot2(b, b)) - 1.0f) <= tolerance;
}

// Parameter of the 2D closest point of p on a-b; interior only when
// strictly between the ends.
bool InteriorClosest(const NavVector& p, const NavVector& a, const NavVector& b, float& t, float& distSquared) {
  // For p = (1, 2) and the edge (0, 0)-(4, 0), ee is 16 and k is 4, so t is 0.25 and distSquared
  // 4. Both outputs are written only when the result is true.
  const NavVector e = ContourFlat(b) - ContourFlat(a);
  const float ee = Dot2(e, e);
  if (ee <= 0.0f) return false;
  const float k = Dot2(ContourFlat(p) - ContourFlat(a), e);
  if (k <= 0.0f || k >= ee) return false;
  t = k / ee;
  const NavVector q = ContourFlat(a) + e * t;
  distSquared = Dist2D(q, p);
  return true;
}

// The remainder of a negative number is negative in C++, hence the second step: -1 with count 5
// gives (-1 + 5) % 5 = 4. The count must not be zero.
int32_t WrapIndex(int32_t i, uint32_t count) {
  const int32_t n = static_cast<int32_t>(count);
  return ((i % n) + n) % n;
}

}  // namespace

// Keeps references into the handler and its mesh, so both must outlive this object. Splits
// recorded by SplitVertex land in the handler's own list and stay there after a run, even a failed
// one.
ContourReconciler::ContourReconciler(NavMeshDynamicHandler& handler, uint32_t stepsPerEntry)
    : m_Handler(handler),
      m_Pool(handler.GetMesh()->GetVertexPool()),
      m_SplitMap(handler.GetSeparatingEdges()),
      m_Ring(MemContainer),
      m_Inner(MemContainer),
      m_Pending(MemContainer),
      m_StepsPerEntry(stepsPerEntry) {}

ContourReconciler::~ContourReconciler() { Clear(); }

void ContourReconciler::Clear() {
  m_Ring.SetCount(0);
  // The nested arrays are released first, while their owners can still be reached.
  for (Inner& inner : m_Inner) {
    inner.points.Release();
    inner.ids.Release();
    inner.scratch.Release();
  }
  m_Inner.Release();
  m_Pending.SetCount(0);
}

NavVector ContourReconciler::Position(int32_t id) const {
  if (id < 0 || static_cast<uint32_t>(id) >= m_Pool.GetVertexCount()) return NavVector{};
  return m_Pool.GetVertex(static_cast<uint32_t>(id)).m_Position;
}

// Changes the pool only. The polygons hold their own copies of the points, so a caller that puts
// the vertex into a polygon must pass the same position there.
void ContourReconciler::MoveVertex(int32_t id, const NavVector& to) {
  if (id < 0 || static_cast<uint32_t>(id) >= m_Pool.GetVertexCount()) return;
  m_Pool.GetVertex(static_cast<uint32_t>(id)).m_Position = WithW(to, 0.0f);
}

// ---- Ring and polygons ----

void ContourReconciler::InsertEntries(uint32_t at, uint32_t count) {
  const uint32_t size = m_Ring.GetCount();
  if (!m_Ring.OpenGap(size + count, at, false)) return;
  for (uint32_t i = 0; i < count; ++i) m_Ring[at + i] = Entry{-1, -1, 0};
  m_Ring.SetCount(size + count);
  // Cursors at or behind the gap move with their entries: a stop at 5 becomes 6 when one entry is
  // inserted at 3. The value -1 means unset and stays.
  for (int32_t* cursor : {&m_Current, &m_Stop, &m_Resume}) {
    if (*cursor >= 0 && static_cast<uint32_t>(*cursor) >= at) *cursor += static_cast<int32_t>(count);
  }
}

void ContourReconciler::InsertIntoInner(uint32_t contour, int32_t after, int32_t id, const NavVector& point) {
  Inner& inner = m_Inner[contour];
  const uint32_t count = inner.ids.GetCount();
  // Inserting after the last index wraps to the front: with 4 points and after = 3, the new one
  // goes to index 0, which is the same place in a closed polygon.
  const uint32_t at = count ? static_cast<uint32_t>(WrapIndex(after + 1, count)) : 0;
  if (!inner.ids.OpenGap(count + 1, at, false) || !inner.points.OpenGap(count + 1, at, false)) return;
  inner.ids[at] = id;
  inner.points[at] = point;
  inner.ids.SetCount(count + 1);
  inner.points.SetCount(count + 1);
  // Scratch slots keep naming the same vertices across the insertion, which lets FollowInnerEdge
  // and Reroute hold positions while polygons change.
  for (int32_t& s : inner.scratch) {
    if (s >= 0 && static_cast<uint32_t>(s) >= at) ++s;
  }
}

void ContourReconciler::RemoveFromInner(uint32_t contour, uint32_t index) {
  Inner& inner = m_Inner[contour];
  const uint32_t count = inner.ids.GetCount();
  for (uint32_t i = index; i + 1 < count; ++i) {
    inner.ids[i] = inner.ids[i + 1];
    inner.points[i] = inner.points[i + 1];
  }
  inner.ids.SetCount(count - 1);
  inner.points.SetCount(count - 1);
  // A slot that named the removed vertex now names the one before it, or becomes -1 if that vertex
  // was at index 0.
  for (int32_t& s : inner.scratch) {
    if (s >= 0 && static_cast<uint32_t>(s) >= index) --s;
  }
}

bool ContourReconciler::InnerContains(int32_t id) const {
  for (const Inner& inner : m_Inner) {
    if (inner.ids.Contains(id)) return true;
  }
  return false;
}

void ContourReconciler::RemoveIdFromAllInner(int32_t id) {
  for (uint32_t c = 0; c < m_Inner.GetCount(); ++c) {
    // Runs backwards so that a removal does not shift entries still to be tested.
    for (uint32_t j = m_Inner[c].ids.GetCount(); j-- > 0;) {
      if (m_Inner[c].ids[j] == id) RemoveFromInner(c, j);
    }
  }
}

void ContourReconciler::InsertIntoOtherHavingEdge(uint32_t skip, int32_t a, int32_t b, int32_t id,
                                                  const NavVector& point) {
  for (uint32_t c = 0; c < m_Inner.GetCount(); ++c) {
    if (c == skip) continue;
    const NavArray<int32_t>& ids = m_Inner[c].ids;
    const uint32_t count = ids.GetCount();
    for (uint32_t m = 0; m < count; ++m) {
      const int32_t p = ids[m], q = ids[(m + 1) % count];
      if ((p == a && q == b) || (p == b && q == a)) {
        InsertIntoInner(c, static_cast<int32_t>(m), id, point);
        return;
      }
    }
  }
}

void ContourReconciler::InsertBetween(uint32_t contour, int32_t from, int32_t to, int32_t id, const NavVector& point) {
  const uint32_t count = m_Inner[contour].ids.GetCount();
  // The new vertex must go behind whichever neighbour comes first in polygon order. From 2 to 1 it
  // is inserted after 1; from 4 to 0 in a polygon of 5 it is inserted after 4.
  const bool forward = WrapIndex(from + 1, count) == to;
  InsertIntoInner(contour, forward ? from : to, id, point);
}

// ---- Walk ----

bool ContourReconciler::Advance() {
  const int32_t n = static_cast<int32_t>(m_Ring.GetCount());
  m_Current = WrapIndex(m_Current + 1, static_cast<uint32_t>(n));
  if (m_Current == m_Stop) {
    // Moves the end of the walk two entries on, so edges whose ends have just changed are walked
    // again: a stop at 0 in a ring of 6 becomes 2, and edges 0 and 1 come round once more.
    if (m_ExtendStop) {
      m_Stop = WrapIndex(m_Stop + 2, static_cast<uint32_t>(n));
    } else if (!m_StepBack && m_Resume == -1) {
      return false;
    }
  }
  // The stop stays at -1 until the walk has left entry 0. Otherwise a repeat of the first edge
  // would look like a completed round.
  if (!m_Started && m_Current >= 1) {
    m_Started = true;
    m_Stop = 0;
  }
  // The start of the current edge has moved, so the edge before it is examined again if it was
  // already visited. m_Resume keeps the first place the walk turned back from, and the walk cannot
  // end before that place is reached again.
  if (m_StepBack) {
    const int32_t p = WrapIndex(m_Current - 1, static_cast<uint32_t>(n));
    if (m_Ring[static_cast<uint32_t>(p)].flags != 0) {
      if (m_Resume == -1) m_Resume = m_Current;
      m_Current = p;
    }
    m_StepBack = false;
  }
  if (m_Current == m_Resume) m_Resume = -1;
  // The request is valid only for the call right after it was raised.
  m_ExtendStop = false;
  return true;
}

void ContourReconciler::Snap(uint32_t index) {
  Entry& entry = m_Ring[index];
  // An entry is snapped at most once, and one that was already changed or inserted along a polygon
  // is left where it is.
  if (entry.flags != 0) return;
  entry.flags = Snapped;
  const NavVector p = Position(entry.id);

  int32_t nearest = -1;
  float best = 0.0f;
  for (const Inner& inner : m_Inner) {
    for (uint32_t j = 0; j < inner.ids.GetCount(); ++j) {
      if (inner.ids[j] == entry.id) continue;
      const float d = Dist2D(inner.points[j], p);
      if (nearest < 0 || d < best) {
        nearest = inner.ids[j];
        best = d;
      }
    }
  }
  // The entry takes over the polygon vertex's id while ownId keeps its own vertex, which
  // FollowInnerEdge can fall back on later.
  if (nearest >= 0 && best <= SnapToPointSquared) {
    entry.id = nearest;
    entry.flags = Snapped | OnInnerEdge;
    return;
  }

  int32_t bestContour = -1, bestIndex = -1;
  float bestT = 0.0f, bestDist = 0.0f;
  for (uint32_t c = 0; c < m_Inner.GetCount(); ++c) {
    const Inner& inner = m_Inner[c];
    const uint32_t count = inner.ids.GetCount();
    for (uint32_t j = 0; j < count; ++j) {
      float t, d;
      if (!InteriorClosest(p, inner.points[j], inner.points[(j + 1) % count], t, d)) continue;
      if (d >= SnapToEdgeSquared) continue;
      if (bestContour < 0 || d < bestDist) {
        bestContour = static_cast<int32_t>(c);
        bestIndex = static_cast<int32_t>(j);
        bestT = t;
        bestDist = d;
      }
    }
  }
  if (bestContour < 0) return;
  entry.flags = Snapped | OnInnerEdge;
  const uint32_t c = static_cast<uint32_t>(bestContour);
  const uint32_t count = m_Inner[c].ids.GetCount();
  const uint32_t j = static_cast<uint32_t>(bestIndex), k = (j + 1) % count;
  const NavVector pj = m_Inner[c].points[j], pk = m_Inner[c].points[k];
  // The parameter was found in x-y but is applied to the full vectors, so the height comes from
  // the edge: between z = 0 and z = 2, a parameter of 0.25 gives 0.5.
  const NavVector q = pj + (pk - pj) * bestT;
  if (Dist2D(q, pj) <= SamePointSquared) {
    entry.id = m_Inner[c].ids[j];
  } else if (Dist2D(q, pk) <= SamePointSquared) {
    entry.id = m_Inner[c].ids[k];
  } else {
    const int32_t id = entry.id;
    const int32_t idJ = m_Inner[c].ids[j], idK = m_Inner[c].ids[k];
    // The contour's own vertex moves onto the edge and joins both polygons that share it, so the
    // shared edge is split identically on either side.
    MoveVertex(id, q);
    InsertIntoOtherHavingEdge(c, idJ, idK, id, q);
    InsertIntoInner(c, static_cast<int32_t>(j), id, q);
  }
}

bool ContourReconciler::TakeInnerNeighbour(uint32_t y, int32_t idTo) {
  Entry& entry = m_Ring[y];
  if (!(entry.flags & Snapped)) return false;
  const int32_t yId = entry.id;
  for (uint32_t c = 0; c < m_Inner.GetCount(); ++c) {
    for (uint32_t j = m_Inner[c].ids.GetCount(); j-- > 0;) {
      const NavArray<int32_t>& ids = m_Inner[c].ids;
      const uint32_t count = ids.GetCount();
      if (ids[j] != yId) continue;
      // A false result may come after the id has left other polygons. That is acceptable because
      // callers turn it into Fail, and Reconcile then drops its working copies.
      if (ids[(j + 1) % count] != idTo && ids[(j + count - 1) % count] != idTo) return false;
      RemoveFromInner(c, j);
    }
  }
  m_Ring[y].id = idTo;
  return true;
}

// X lies on an inner contour and h is the inner edge leaving it; dir leads from X to Y. If the
// foot of Y on that edge falls before its end, Y moves to the foot. If Y reaches clearly past the
// end, InsertInner is returned with the end vertex in z, to be put into the ring by the caller.
// Otherwise Y takes the end vertex itself.
int32_t ContourReconciler::FollowInnerEdge(const NavVector& xPosition, uint32_t y, bool& changedFlag,
                                           const NavVector& dir, const NavVector& h, uint32_t contour, int32_t from,
                                           int32_t to, int32_t& z) {
  z = -1;
  NavArray<int32_t>& scratch = m_Inner[contour].scratch;
  // Scratch serves as a stack: the two indices are pushed above what Reroute keeps in slot 0 and
  // popped by done. Reading ids and points through it stays correct after insertions and removals.
  const uint32_t mark = scratch.GetCount();
  scratch.Append(from);
  scratch.Append(to);
  auto done = [&](int32_t result) {
    scratch.SetCount(mark);
    return result;
  };
  auto idAt = [&](uint32_t slot) { return m_Inner[contour].ids[static_cast<uint32_t>(scratch[mark + slot])]; };
  auto pointAt = [&](uint32_t slot) { return m_Inner[contour].points[static_cast<uint32_t>(scratch[mark + slot])]; };

  const NavVector proj = h * (Dot4(dir, h) / Dot4(h, h));
  const NavVector u = xPosition + proj;
  Entry entry = m_Ring[y];
  // Y leaves where it was for the inner contour. Changed earlier, it may
  // only go to the far end, and only when that is its polygon neighbour;
  // else, snapped onto an inner edge with its own vertex, it leaves the
  // polygons it was inserted into. False when it cannot go.
  bool settled = false;
  auto release = [&]() {
    // This is m_StepBack when Y comes before X in the ring and m_ExtendStop when it comes after,
    // so Advance knows which neighbouring edge is affected.
    changedFlag = true;
    if (entry.flags & Changed) {
      settled = true;
      return TakeInnerNeighbour(y, idAt(1));
    }
    // The vertex is about to leave its old edge; if it stayed in the polygons, they would keep a
    // corner that the contour no longer has.
    if ((entry.flags & OnInnerEdge) && entry.id == entry.ownId) RemoveIdFromAllInner(entry.id);
    return true;
  };
  if (Length2D(h) > Length2D(proj)) {
    // The foot of Y lies before the end of the inner edge.
    if (!release()) return Fail;
    if (settled) return done(Done);
    if (Dist2D(u, pointAt(1)) <= OnEndSquared) {
      m_Ring[y].id = idAt(1);
    } else {
      // Uses ownId because the current id may be a polygon vertex taken over in Snap, which must
      // not be moved.
      const int32_t id = entry.ownId;
      m_Ring[y].id = id;
      MoveVertex(id, u);
      InsertIntoOtherHavingEdge(contour, idAt(0), idAt(1), id, u);
      InsertBetween(contour, scratch[mark], scratch[mark + 1], id, u);
    }
    return done(Done);
  }
  const NavVector yPosition = Position(entry.id);
  const NavVector toPoint = pointAt(1);
  // Example: X = (0, 0), edge end (2, 0), Y = (5, 0.3). From the end, Y lies at (3, 0.3), nearly
  // along the edge, so the ring becomes X, end, Y. For edges no longer than 1 the direction is not
  // tested.
  if (Dist2D(toPoint, yPosition) > OnEndSquared &&
      (Length2D(h) <= 1.0f || Opposite(ContourFlat(yPosition) - ContourFlat(toPoint), ContourFlat(-h), 0.25f))) {
    z = idAt(1);
    return done(InsertInner);
  }
  if (Dist2D(yPosition, toPoint) > FarSquared) return Fail;
  if (!release()) return Fail;
  if (!settled) m_Ring[y].id = idAt(1);
  return done(Done);
}

// Picks the longest polygon edge that leaves X within about 5.7 degrees of the direction to Y. For
// direction (10, 0), an edge (3, 0.2) gives 0.9956 and qualifies, while (3, 0.4) gives 0.983 and
// does not. Edges already ending at Y are skipped, since nothing remains to be aligned.
int32_t ContourReconciler::Slide(uint32_t x, uint32_t y, bool& changedFlag, int32_t& z) {
  const int32_t xId = m_Ring[x].id, yId = m_Ring[y].id;
  const NavVector xPosition = Position(xId);
  const NavVector dir = Position(yId) - xPosition;
  float best = 0.0f;
  int32_t bestContour = -1, bestFrom = -1, bestTo = -1;
  NavVector bestEdge{};
  for (uint32_t c = 0; c < m_Inner.GetCount(); ++c) {
    const Inner& inner = m_Inner[c];
    const uint32_t count = inner.ids.GetCount();
    for (uint32_t j = 0; j < count; ++j) {
      if (inner.ids[j] != xId) continue;
      for (uint32_t nb : {(j + count - 1) % count, (j + 1) % count}) {
        if (inner.ids[nb] == yId) continue;
        const NavVector d = inner.points[nb] - inner.points[j];
        if (SignedCos2(dir, d) > AlignedCos2 && Length2D(d) > best) {
          best = Length2D(d);
          bestContour = static_cast<int32_t>(c);
          bestFrom = static_cast<int32_t>(j);
          bestTo = static_cast<int32_t>(nb);
          bestEdge = d;
        }
      }
    }
  }
  if (bestContour < 0) return Continue;
  return FollowInnerEdge(xPosition, y, changedFlag, dir, bestEdge, static_cast<uint32_t>(bestContour), bestFrom,
                         bestTo, z);
}

// Tries the edge from its start first, moving the end, and then from its end, moving the start.
// Done means that the ring has changed and the cursor was set back by one.
int32_t ContourReconciler::FollowAlongInner() {
  const uint32_t x = static_cast<uint32_t>(m_Current);
  const uint32_t y = Next(x);
  int32_t z = -1;
  if (m_Ring[x].flags > Snapped) {
    const int32_t r = Slide(x, y, m_ExtendStop, z);
    if (r == Fail) return Fail;
    if (r == Done || r == InsertInner) {
      // Follows marks the edge leaving this entry as settled, so the main loop passes over it.
      m_Ring[x].flags |= Changed | Follows;
      if (r == InsertInner) {
        InsertEntries(x + 1, 1);
        m_Ring[x + 1] = Entry{z, z, 0};
      }
      m_Ring[Next(x)].flags |= Changed;
      --m_Current;
      return Done;
    }
  }
  if (m_Ring[y].flags < OnInnerEdge) return Continue;
  const int32_t r = Slide(y, x, m_StepBack, z);
  if (r == Fail) return Fail;
  if (r == Continue) return Continue;
  // Must precede the insertion below, after which Next(x) would be the new entry instead of Y.
  m_Ring[Next(x)].flags |= Changed;
  if (r == InsertInner) {
    InsertEntries(x + 1, 1);
    // The settled piece runs from the new vertex to Y; the piece from X to the new vertex is still
    // to be walked.
    m_Ring[x + 1] = Entry{z, z, Changed | Follows};
  } else {
    m_Ring[x].flags |= Changed | Follows;
  }
  --m_Current;
  return Done;
}

// ---- Crossings ----

int32_t ContourReconciler::SplitVertex(int32_t a, int32_t b, const NavVector& at) {
  SeparatingEdge* record = nullptr;
  for (SeparatingEdge& edge : m_SplitMap) {
    if (edge.Joins(a, b)) {
      record = &edge;
      break;
    }
  }
  if (!record) return static_cast<int32_t>(m_Handler.AddPatchVertex(at));
  auto sameEdge = [&](const SeparatingEdge::Split& s) { return (s.id0 == a && s.id1 == b) || (s.id0 == b && s.id1 == a); };
  // An overlapping record already holds its split vertices, so the one for this edge is returned
  // and nothing is created.
  if (record->overlap) return sameEdge(record->first) ? record->first.vertex : record->second.vertex;
  const int32_t vertex = static_cast<int32_t>(m_Handler.AddPatchVertex(at));
  SeparatingEdge::Split& slot = record->first.vertex == -1 ? record->first : record->second;
  slot = {a, b, vertex};
  return vertex;
}

// Keeps the crossings sorted by t along the contour edge and returns the id to use. When two
// polygons share edge 7-8, the second reports it as 8-7; it matches its neighbour in the order and
// gets the first one's vertex, so both polygons are split by the same id.
int32_t ContourReconciler::PutPending(const Crossing& crossing) {
  auto sameEdge = [&](const Crossing& c) {
    return (c.edgeId0 == crossing.edgeId0 && c.edgeId1 == crossing.edgeId1) ||
           (c.edgeId0 == crossing.edgeId1 && c.edgeId1 == crossing.edgeId0);
  };
  const uint32_t size = m_Pending.GetCount();
  // Find-or-add gives one vertex for crossings at one place: the ring takes
  // it once.
  for (const Crossing& c : m_Pending) {
    if (c.id == crossing.id) return c.id;
  }
  uint32_t j = 0;
  while (j < size && m_Pending[j].t < crossing.t) ++j;
  if (j == size) {
    if (size > 0 && sameEdge(m_Pending[size - 1])) return m_Pending[size - 1].id;
    m_Pending.Append(crossing);
    return crossing.id;
  }
  if (sameEdge(m_Pending[j])) return m_Pending[j].id;
  if (j > 0 && sameEdge(m_Pending[j - 1])) return m_Pending[j - 1].id;
  if (m_Pending.OpenGap(size + 1, j, false)) {
    m_Pending[j] = crossing;
    m_Pending.SetCount(size + 1);
  }
  return crossing.id;
}

uint32_t ContourReconciler::CollectCrossings(uint32_t a, uint32_t b, NavArray<int32_t>& newVertexIds) {
  const int32_t aId = m_Ring[a].id, bId = m_Ring[b].id;
  if (aId == bId) return 0;
  const NavVector pa = Position(aId), pb = Position(bId);
  for (uint32_t c = 0; c < m_Inner.GetCount(); ++c) {
    for (uint32_t e = 0; e < m_Inner[c].ids.GetCount(); ++e) {
      const uint32_t count = m_Inner[c].ids.GetCount();
      const uint32_t d = (e + 1) % count;
      const int32_t eId = m_Inner[c].ids[e], dId = m_Inner[c].ids[d];
      // An edge that shares an end with the contour edge meets it at an existing vertex, so there
      // is nothing to split.
      if (eId == aId || eId == bId || dId == aId || dId == bId) continue;
      const NavVector pe = m_Inner[c].points[e], pd = m_Inner[c].points[d];
      float tA, tP;
      if (!IntersectSegments2D(ContourFlat(pa), ContourFlat(pb), ContourFlat(pe), ContourFlat(pd), tA, tP)) continue;
      // x and y come from the contour edge, the height from the polygon edge.
      const NavVector at = MakeVector(pa.x + (pb.x - pa.x) * tA, pa.y + (pb.y - pa.y) * tA, pe.z + (pd.z - pe.z) * tP);
      const int32_t made = SplitVertex(eId, dId, at);
      newVertexIds.Append(made);
      // A crossing at a polygon's own vertex (find-or-add gives that vertex
      // back) is not a new vertex: it stays where it is and a reroute must
      // not take it out of its polygons.
      const int32_t flags = InnerContains(made) ? PolygonVertex : 0;
      const int32_t id = PutPending(Crossing{made, made, flags, tA, eId, dId});
      if (id == eId || id == dId) continue;
      InsertIntoInner(c, static_cast<int32_t>(e), id, Position(id));
      ++e;  // past the two halves of the split edge
    }
  }
  return m_Pending.GetCount();
}

// Handles a contour edge that crosses a polygon edge at a very small angle. Instead of keeping the
// crossing, it leads the contour along the polygon edge: with both ends reaching past that edge,
// A, B becomes A, zA, zB, B, where zA and zB are the edge's ends.
int32_t ContourReconciler::Reroute() {
  const uint32_t a = static_cast<uint32_t>(m_Current);
  const uint32_t b = Next(a);
  const NavVector pa = Position(m_Ring[a].id), pb = Position(m_Ring[b].id);
  uint32_t contour = 0;
  int32_t e = -1;
  float cos2 = 0.0f;
  NavVector p{}, q{};
  for (const Crossing& crossing : m_Pending) {
    // Only a crossing made inside an inner edge has two inner neighbours
    // along that edge to follow.
    if (crossing.flags & PolygonVertex) continue;
    bool found = false;
    for (uint32_t c = 0; c < m_Inner.GetCount() && !found; ++c) {
      const int64_t index = m_Inner[c].ids.Find(crossing.id);
      if (index < 0) continue;
      found = true;
      const uint32_t count = m_Inner[c].ids.GetCount();
      const NavVector cp = Position(crossing.id);
      const NavVector cq = m_Inner[c].points[(static_cast<uint32_t>(index) + 1) % count];
      const float c2 = SignedCos2(pa - cp, cq - cp);
      // The polygon edge beyond the crossing must be at least 0.1 long for its direction to count.
      if (Dist2D(cp, cq) >= RerouteMinSquared && Abs(c2) > AlignedCos2) {
        contour = c;
        e = static_cast<int32_t>(index);
        cos2 = c2;
        p = cp;
        q = cq;
      }
    }
    if (e >= 0) break;
  }
  if (e < 0) return Continue;

  NavArray<int32_t>& scratch = m_Inner[contour].scratch;
  if (scratch.GetCount() == 0) {
    scratch.Append(e);
  } else {
    // Slot 0 follows the crossing through the changes made by the first FollowInnerEdge call, so
    // the neighbours for B are looked up afresh afterwards.
    scratch[0] = e;
  }
  auto count = [&]() { return m_Inner[contour].ids.GetCount(); };
  auto neighbour = [&](int32_t step) { return WrapIndex(m_Inner[contour].scratch[0] + step, count()); };
  auto pointAt = [&](int32_t index) { return m_Inner[contour].points[static_cast<uint32_t>(index)]; };
  // A follows the inner contour on the side that runs towards it, B the
  // other side.
  const int32_t towardsA = cos2 > 0.0f ? 1 : -1;
  int32_t zA = -1, zB = -1;
  int32_t r = FollowInnerEdge(p, a, m_StepBack, pa - p, (cos2 > 0.0f ? q : pointAt(neighbour(-1))) - p, contour,
                              neighbour(0), neighbour(towardsA), zA);
  if (r == Fail) return Fail;
  m_ExtendStop = false;
  const uint32_t bNow = Next(static_cast<uint32_t>(m_Current));
  const int32_t other = neighbour(-towardsA);
  r = FollowInnerEdge(p, bNow, m_ExtendStop, pb - p, pointAt(other) - p, contour, neighbour(0), other, zB);
  if (r == Fail) return Fail;

  const uint32_t aNow = static_cast<uint32_t>(m_Current);
  uint32_t insertion;
  if (zA == -1) {
    m_Ring[aNow].flags |= Changed | Follows;
    insertion = aNow + 1;
  } else {
    InsertEntries(aNow + 1, 1);
    m_Ring[aNow + 1] = Entry{zA, zA, Changed | Follows};
    insertion = aNow + 2;
  }
  if (zB != -1) {
    InsertEntries(insertion, 1);
    m_Ring[insertion] = Entry{zB, zB, 0};
  }
  // The remainder is needed when B is entry 0 and nothing was inserted at the end of the ring.
  m_Ring[insertion % m_Ring.GetCount()].flags |= Changed;
  --m_Current;
  // The contour no longer passes through these points, so the vertices made for them leave the
  // polygons again.
  for (const Crossing& crossing : m_Pending) {
    if (!(crossing.flags & PolygonVertex)) RemoveIdFromAllInner(crossing.id);
  }
  return Done;
}

// ---- Entry point ----

int32_t ContourReconciler::Reconcile(NavArray<NavArray<NavVector>>& innerPoints, NavArray<NavArray<int32_t>>& innerIds,
                                     NavArray<NavVector>& outerPoints, NavArray<int32_t>& outerIds,
                                     NavArray<int32_t>& newVertexIds, NavArray<int32_t>& keptIds) {
  Clear();
  m_Current = m_Stop = m_Resume = -1;
  m_ExtendStop = m_StepBack = m_Started = false;
  const uint32_t innerCount = innerPoints.GetCount() < innerIds.GetCount() ? innerPoints.GetCount() : innerIds.GetCount();
  if (outerIds.GetCount() < 2) return Failed;
  for (int32_t id : outerIds) m_Ring.Append(Entry{id, id, 0});
  m_Inner.Resize(innerCount);
  uint32_t innerPointCount = 0;
  for (uint32_t c = 0; c < innerCount; ++c) {
    // A polygon needs one id per point.
    if (innerIds[c].GetCount() != innerPoints[c].GetCount()) {
      Clear();
      return Failed;
    }
    m_Inner[c].points.Assign(innerPoints[c]);
    m_Inner[c].ids.Assign(innerIds[c]);
    // Reserves slot 0 for Reroute; -1 is untouched by index shifts.
    m_Inner[c].scratch.Append(-1);
    innerPointCount += innerPoints[c].GetCount();
  }

  NavArray<int32_t> madeHere(MemStackContainer);
  uint32_t steps = 0;
  while (Advance()) {
    // The limit grows with the ring. With the default factor, 4 entries and 3 polygon points allow
    // 16 * (4 + 3 + 8) = 240 steps.
    if (++steps > WalkStepLimit(m_Ring.GetCount(), innerPointCount)) {
      Clear();
      return Failed;
    }
    const uint32_t x = static_cast<uint32_t>(m_Current);
    if (m_Ring[x].flags & Follows) continue;
    Snap(x);
    Snap(Next(x));
    int32_t r = FollowAlongInner();
    if (r == Fail) {
      Clear();
      return Failed;
    }
    if (r == Done) continue;
    // CollectCrossings returns the size of this list, so leftovers from an earlier edge would be
    // counted as crossings.
    m_Pending.SetCount(0);
    const uint32_t k = CollectCrossings(x, Next(x), newVertexIds);
    if (k > 0) {
      r = Reroute();
      if (r == Fail) {
        Clear();
        return Failed;
      }
      if (r == Done) continue;
    }
    if (k > 0) {
      const uint32_t at = static_cast<uint32_t>(m_Current) + 1;
      InsertEntries(at, k);
      for (uint32_t i = 0; i < k; ++i) m_Ring[at + i] = Entry{m_Pending[i].id, m_Pending[i].id, 0};
      // Puts the cursor on the last crossing, so the pieces just made are not walked again: with x
      // = 2 and k = 2, the crossings take 3 and 4 and the walk goes on at 5, the old end of the
      // edge.
      m_Current += static_cast<int32_t>(k);
    }
  }

  outerIds.SetCount(0);
  outerPoints.SetCount(0);
  for (const Entry& entry : m_Ring) {
    outerIds.Append(entry.id);
    // Positions are read from the pool only now, so they include every move made during the walk.
    outerPoints.Append(Position(entry.id));
  }
  for (uint32_t c = 0; c < innerCount; ++c) {
    innerPoints[c].Assign(m_Inner[c].points);
    innerIds[c].Assign(m_Inner[c].ids);
    for (int32_t id : m_Inner[c].ids) keptIds.RemoveAll(id);
  }
  Clear();
  return Succeeded;
}

}  // namespace Sextan
