#pragma once
// Makes a footprint contour and the polygons of the triangles it is cut into
// agree before they are tessellated together: contour vertices on or very
// near a polygon are snapped onto it, contour edges that cross polygon edges
// get shared crossing vertices in both, and contour edges that run along a
// polygon edge are made to follow it exactly. Decisions are made in x-y;
// z is carried along. Vertices the reconciliation moves are moved in the
// mesh's vertex pool; vertices it makes come from the dynamic handler.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/core/navmath.h"

namespace Sextan {

class NavMeshDynamicHandler;
class VertexPool;
struct SeparatingEdge;

class ContourReconciler {
 public:
  static constexpr int32_t Succeeded = 1;
  static constexpr int32_t Failed = -1;

  // stepsPerEntry scales the walk's step limit (WalkStepLimit).
  explicit ContourReconciler(NavMeshDynamicHandler& handler, uint32_t stepsPerEntry = DefaultStepsPerEntry);
  ~ContourReconciler();
  ContourReconciler(const ContourReconciler&) = delete;
  ContourReconciler& operator=(const ContourReconciler&) = delete;

  // innerPoints/innerIds: one array per polygon. outerIds is the contour
  // ring, rewritten with outerPoints; vertices made at crossings are
  // appended to newVertexIds; ids still on a polygon at the end are removed
  // from keptIds. On failure (Failed) the caller's contour and polygons are
  // unchanged; vertices already moved or made in the pool stay.
  int32_t Reconcile(NavArray<NavArray<NavVector>>& innerPoints, NavArray<NavArray<int32_t>>& innerIds,
                    NavArray<NavVector>& outerPoints, NavArray<int32_t>& outerIds, NavArray<int32_t>& newVertexIds,
                    NavArray<int32_t>& keptIds);

  // Walk steps allowed for a ring and polygons of the given sizes: the
  // step-back and stop extension of the walk revisit edges, and a contour
  // that keeps them going must end in failure rather than loop.
  static constexpr uint32_t DefaultStepsPerEntry = 16;
  uint32_t WalkStepLimit(uint32_t ringSize, uint32_t innerPointCount) const {
    return m_StepsPerEntry * (ringSize + innerPointCount + 8u);
  }

 private:
  enum Flag : int32_t {
    Snapped = 1,
    OnInnerEdge = 2,
    Changed = 4,
    Follows = 8,
  };
  // Pending crossings only: the crossing is a vertex some polygon already has.
  static constexpr int32_t PolygonVertex = 16;
  enum Result : int32_t { Continue = 0, Fail = 1, Done = 2, InsertInner = 3 };

  struct Entry {
    int32_t id, ownId, flags;
  };
  struct Inner {
    NavArray<NavVector> points;
    NavArray<int32_t> ids;
    NavArray<int32_t> scratch;  // indices into ids that follow insertions
  };
  struct Crossing {
    int32_t id, ownId, flags;
    float t;
    int32_t edgeId0, edgeId1;
  };

  NavVector Position(int32_t id) const;
  void MoveVertex(int32_t id, const NavVector& to);
  void Clear();

  bool Advance();
  void InsertEntries(uint32_t at, uint32_t count);
  uint32_t Next(uint32_t i) const { return (i + 1) % m_Ring.GetCount(); }

  void Snap(uint32_t entry);
  int32_t FollowAlongInner();
  int32_t Slide(uint32_t x, uint32_t y, bool& changedFlag, int32_t& z);
  int32_t FollowInnerEdge(const NavVector& xPosition, uint32_t y, bool& changedFlag, const NavVector& dir,
                          const NavVector& h, uint32_t contour, int32_t from, int32_t to, int32_t& z);
  // Y moves onto an inner vertex it was already changed to reach: only when
  // every polygon holding Y's id has that vertex beside it.
  bool TakeInnerNeighbour(uint32_t y, int32_t idTo);
  uint32_t CollectCrossings(uint32_t a, uint32_t b, NavArray<int32_t>& newVertexIds);
  int32_t PutPending(const Crossing& crossing);
  int32_t SplitVertex(int32_t a, int32_t b, const NavVector& at);
  int32_t Reroute();

  void InsertIntoInner(uint32_t contour, int32_t after, int32_t id, const NavVector& point);
  void RemoveFromInner(uint32_t contour, uint32_t index);
  void RemoveIdFromAllInner(int32_t id);
  bool InnerContains(int32_t id) const;
  // Inserts id (at point) into the first polygon other than skip that has
  // the edge (a, b) in either order, after the edge's first index.
  void InsertIntoOtherHavingEdge(uint32_t skip, int32_t a, int32_t b, int32_t id, const NavVector& point);
  // Inserts between two neighbouring indices of one polygon.
  void InsertBetween(uint32_t contour, int32_t from, int32_t to, int32_t id, const NavVector& point);

  NavMeshDynamicHandler& m_Handler;
  VertexPool& m_Pool;
  NavArray<SeparatingEdge>& m_SplitMap;
  NavArray<Entry> m_Ring;
  NavArray<Inner> m_Inner;
  NavArray<Crossing> m_Pending;
  int32_t m_Current = -1, m_Stop = -1, m_Resume = -1;
  bool m_ExtendStop = false, m_StepBack = false, m_Started = false;
  uint32_t m_StepsPerEntry;
};

}  // namespace Sextan
