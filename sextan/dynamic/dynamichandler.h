#pragma once
// The run-time patcher of one mesh. This is its persistent part, the state a
// mesh record carries: the free triangle slots (reused last first) and, per
// patched triangle, the ids of the actors whose footprints cover it.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/core/navtypes.h"
#include "sextan/core/sachashmap.h"
#include "tollix/serialization/serializerinterface.h"

namespace Sextan {

class Actor;
class NavMesh;
class Tessellator;
struct NavVector;

// An edge between triangles of one cut that overlap in the horizontal plane,
// with the vertices the contour reconciliation made on it (at most two), so
// that a later crossing of the same edge reuses them.
struct SeparatingEdge {
  struct Split {
    int32_t id0 = -1, id1 = -1;
    int32_t vertex = -1;
  };
  int32_t a = -1, b = -1;
  uint8_t overlap = 0;  // the cut that recorded the edge met an overlap
  Split first, second;

  bool Joins(int32_t u, int32_t v) const { return (a == u && b == v) || (a == v && b == u); }
};

class NavMeshDynamicHandler {
 public:
  using ActorList = NavArray<int32_t>;

  explicit NavMeshDynamicHandler(NavMesh* mesh) : m_Mesh(mesh) {}
  ~NavMeshDynamicHandler();
  NavMeshDynamicHandler(const NavMeshDynamicHandler&) = delete;
  NavMeshDynamicHandler& operator=(const NavMeshDynamicHandler&) = delete;

  NavMesh* GetMesh() const { return m_Mesh; }
  NavArray<uint16_t>& GetFreeTriangleSlots() { return m_FreeTriangleSlots; }
  const NavArray<uint16_t>& GetFreeTriangleSlots() const { return m_FreeTriangleSlots; }
  const Tollix::SacHashMap<uint16_t, ActorList*>& GetTriangleActors() const { return m_TriangleActors; }
  void SetOperationActive(bool active) { m_OperationActive = active ? 1 : 0; }
  bool IsOperationActive() const { return m_OperationActive != 0; }

  // The actor list of a triangle, or null.
  ActorList* ActorsOf(uint16_t triangle) const;
  bool HasActor(uint16_t triangle, int32_t actor) const;
  // Replaces the triangle's list (a new entry goes to the head of its bucket).
  bool InsertActors(uint16_t triangle, const ActorList& actors);
  void EraseActors(uint16_t triangle);

  using IndexList = NavArray<uint16_t>;

  // --- patch triangles ---
  // A new triangle over three vertices (negative indices stored as -1) with
  // the covering actors (their patch types ORed; unknown actors give none)
  // and an area type. Takes the last free slot, else appends; joins the
  // mesh's new triangles and its quadtree; raises the vertex counts. Edge
  // splitting keeps the indices exactly as given (keepIndices).
  uint16_t AddPatchTriangle(const int32_t vertices[3], const ActorList& actors, uint8_t areaType,
                            bool keepIndices = false);
  // Takes a triangle out: quadtree, navlinks (into the touched list),
  // borders (into the released list), links from its neighbours, its actor
  // list and vertex counts; the slot becomes free. Always true.
  bool RemoveTriangle(uint16_t triangle);
  // Removes each; their surviving internal neighbours become candidates.
  void RemoveTriangles(const IndexList& triangles);
  // Links one tessellation result: newTriangles holds the slot of each
  // result triangle (0xFFFF when none was made), adjacency three positions
  // in that list per triangle (or -1). Edges left open are linked by search
  // among the candidates (during an operation) or the whole mesh.
  void LinkNewTriangles(const IndexList& newTriangles, const NavArray<int32_t>& adjacency);
  // Adds the triangles to the candidates and links every pair of them that
  // shares two vertices.
  void RelinkCandidates(const IndexList& triangles);
  // Appends (mesh index, slot) of every free slot.
  void CollectFreeSlots(NavArray<uint32_t>& out) const;
  // The triangles around the vertex where edge starts, walked through links
  // from the neighbour across edge.
  void CollectFan(uint16_t triangle, uint32_t edge, IndexList& out) const;
  void RecomputeCentroids(const IndexList& triangles);
  // The actors of a patched triangle other than actor.
  void OtherActors(uint16_t triangle, int32_t actor, ActorList& out) const;

  // --- cutting along a footprint ---
  // Re-triangulates a component of touched triangles (emptied by the call)
  // along the footprint contour: the mesh's contour vertex list with its
  // points. The component is split into regions that do not overlap
  // themselves horizontally; each region's triangles are merged into
  // polygons of one kind, tessellated with the contour, and replaced by the
  // result, the triangles inside the contour gaining the actor. A region
  // the contour does not reach inside a polygon is restored unchanged.
  void CutComponent(int32_t actor, IndexList& component, NavArray<NavVector>& contourPoints, Tessellator& tessellator);

  // Cuts the actor's footprint into the mesh: its convex hull (a segment
  // widened to 2 m), inflated by the agent radius, becomes the contour, and
  // every group of triangles under it that the footprint's height band
  // touches is cut. True when some group was cut; a degenerate footprint
  // changes nothing.
  bool ApplyPatchOfActor(const Actor& actor, Tessellator& tessellator);
  // Inserts contour points where the contour crosses the sides of the mesh's tile
  // cell (anywhere past an edge's start) and its stitch-border segments
  // (more than 0.01 from both ends of the contour edge).
  void AddBorderCrossings(NavArray<NavVector>& points) const;
  // Cuts the mesh along its contour vertex list within the height band.
  bool CutFootprint(int32_t actor, float bottom, float top, Tessellator& tessellator);
  // Takes the actor out of every triangle's actor list: the triangle's
  // borders are released, it joins the changed triangles, and it is no
  // longer patched once its list is empty.
  void RemoveActorFromTriangles(int32_t actor);
  // Takes the actor's footprint out: every patch vertex inside a closed fan
  // of one kind (ignoring the actor), on a straight stretch of the mesh's
  // outer border or on a straight boundary between two kinds is removed and
  // its fan re-triangulated, then the actor leaves the actor lists. The
  // vertices are collected once per removal, each with a start triangle
  // covered by the actor; the index of the vertex being worked on is kept,
  // so a removal whose list is already collected carries on from there.
  void RemovePatchOfActor(int32_t actor, Tessellator& tessellator);
  const NavArray<int32_t>& GetRemovalVertices() const { return m_RemovalVertices; }
  const IndexList& GetRemovalStartTriangles() const { return m_RemovalStartTriangles; }
  int32_t GetRemovalNextVertex() const { return m_RemovalNextVertex; }

  struct ActorVertex {
    int32_t actor;
    uint32_t vertex;
  };
  // Contour vertices an actor's patch left in a region where no triangle
  // became covered by it.
  NavArray<ActorVertex>& GetActorVertexPairs() { return m_ActorVertexPairs; }

  IndexList& GetCandidateNeighbours() { return m_CandidateNeighbours; }
  // After compaction: no free slot and no patch bookkeeping is left.
  void ResetAfterCompaction();
  NavArray<uint64_t>& GetTouchedNavLinks() { return m_TouchedNavLinks; }

  // Find-or-add of a point in the mesh's vertex pool (an exact match of a
  // vertex in use, else a new movable vertex with no reference); the index
  // is recorded among the patch vertices of the running patch.
  uint32_t AddPatchVertex(const NavVector& point);
  NavArray<uint32_t>& GetPatchVertices() { return m_PatchVertices; }
  NavArray<SeparatingEdge>& GetSeparatingEdges() { return m_SeparatingEdges; }

  // Free slots and actor lists of the navmesh record. Reading refuses (false)
  // a triangle index at or past triangleCount and a stream that failed; the
  // lists then hold what was read so far, freed with the handler.
  bool Serialize(Tollix::SerializerInterface& serializer, uint32_t triangleCount);

 private:
  struct Polygon;
  void ClearActors();
  void CutRegion(int32_t actor, IndexList& region, bool external, NavArray<NavVector>& points, Tessellator& tessellator);
  bool SameKind(uint16_t a, uint16_t b) const;
  void MergePolygons(IndexList& region, const IndexList& full, NavArray<Polygon>& polygons);
  void CreateResult(int32_t actor, const NavArray<int32_t>& triangles, const NavArray<int32_t>& adjacency,
                    const NavArray<Polygon>& polygons, const NavArray<int32_t>& outside);
  void SliverCheck(IndexList& marked);
  bool IsOpenEdge(uint16_t triangle, uint32_t edge) const;
  bool SameKindWithout(uint16_t t, uint16_t s, int32_t actor) const;
  // The contour vertices of the actor with their start triangles (each
  // triangle starts at most one vertex); the actor's vertex pairs go.
  void CollectRemovalVertices(int32_t actor);
  void RecordRemovalVertex(int32_t vertex, uint16_t triangle, bool& startTaken);
  bool RemoveFanVertex(int32_t actor, int32_t vertex, uint16_t startHint, Tessellator& tessellator);
  // The triangles a failed walk met, listed counter-clockwise, make one
  // unbroken fan that holds every live triangle around the vertex.
  bool FanGoesRound(const IndexList& ordered, int32_t vertex) const;
  // Each fan triangle listed counter-clockwise shares its edge with the next
  // one (and the last with the first when closed).
  bool FanUnbroken(const IndexList& ordered, int32_t vertex, bool closed) const;
  // Walks the fan around vertex from start (clockwise or not) through
  // triangles of start's kind; touched gets each triangle met, last the
  // last one. True when the walk ended at a border (open fan), false when it
  // came back to start or met a triangle twice (m_WalkFailed, logged with
  // the walk's number).
  bool WalkFan(uint16_t start, int32_t vertex, bool clockwise, int32_t actor, int32_t walk, IndexList& touched,
               uint16_t& last) const;
  // The vertices around vertex of fan triangles listed counter-clockwise.
  void FanRing(const IndexList& ordered, int32_t vertex, NavArray<int32_t>& ring) const;
  // Tessellates and cleans up a ring; a ring on one axis line gives no
  // triangle. False when the ring could not be tessellated whole.
  bool TessellateRing(const NavArray<int32_t>& ring, Tessellator& tessellator, NavArray<int32_t>& result,
                      NavArray<int32_t>& adjacency);
  void AddRingTriangles(const NavArray<int32_t>& result, const NavArray<int32_t>& adjacency, const ActorList& actors,
                        uint8_t areaType);
  mutable bool m_WalkFailed = false;
  // Logs the removed actor and the triangles each walk up to this one met.
  void ReportWalkFailure(int32_t actor, int32_t walk, const IndexList* const walks[3]) const;
  // A new triangle over three points of one line (it encloses nothing and
  // overlaps its neighbour) swaps its long edge with the neighbour across
  // it when both are of one kind. True when it was flipped.
  bool FlipFlatTriangle(uint16_t triangle);
  void FlipFlatNewTriangles();
  bool TouchesFootprint(uint16_t triangle, const NavVector& boxMin, const NavVector& boxMax) const;
  static bool TriangleOverlapsBox(const NavMesh& mesh, uint16_t triangle, const NavVector& boxMin,
                                  const NavVector& boxMax);
  static bool TriangleTouchesBox(const NavMesh& mesh, uint16_t triangle, const NavVector& boxMin,
                                 const NavVector& boxMax);
  // The triangle across an external edge (or one of its own neighbours in a
  // third mesh) overlaps the box and touches the footprint.
  bool ForeignTouches(TriangleRef neighbour, const NavVector& boxMin, const NavVector& boxMax) const;
  // The live triangles whose x-y bounds overlap the box (through the
  // triangle quadtree when there is one).
  void FindTouchedTriangles(const NavVector& boxMin, const NavVector& boxMax, IndexList& out) const;

  NavMesh* m_Mesh;
  uint8_t m_OperationActive = 0;
  NavArray<uint16_t> m_FreeTriangleSlots;
  NavArray<uint32_t> m_PatchVertices;
  IndexList m_CandidateNeighbours;
  NavArray<ActorVertex> m_ActorVertexPairs;
  NavArray<uint64_t> m_TouchedNavLinks;
  NavArray<SeparatingEdge> m_SeparatingEdges;
  // The running removal: its vertices, one start triangle each (0xFFFF
  // when none), whether they are collected, and the entry being worked on.
  NavArray<int32_t> m_RemovalVertices;
  IndexList m_RemovalStartTriangles;
  uint8_t m_RemovalCollected = 0;
  int32_t m_RemovalNextVertex = -1;
  Tollix::SacHashMap<uint16_t, ActorList*> m_TriangleActors{37, MemContainer};
};

}  // namespace Sextan
