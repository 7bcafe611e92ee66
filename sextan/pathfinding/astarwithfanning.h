#pragma once
// The A* search over triangles and navlinks of every loaded mesh. A node
// stands for a triangle (keyed by its TriangleRef) or a navlink (by its id)
// and carries a point: costs run to a point on the entry edge, chosen so
// that paths fan out around triangle corners (a vertex of the entry edge,
// the crossing of the straight line to the goal, or the parent's own point
// when that line passes through within one area type). The search runs to
// the end in one call or one node per Step.
#include <cstdint>

#include "sextan/core/navmath.h"
#include "sextan/core/navtypes.h"
#include "sextan/core/sachashmap.h"
#include "sextan/navmesh/meshrecords.h"
#include "sextan/pathfinding/astarcontainers.h"
#include "sextan/pathfinding/pathresult.h"

namespace Sextan {

struct PathQuery;
struct NavLink;
struct NavTriangle;
class NavMesh;

// The cost model of a search; callers may pass their own with a request.
class AStarGoalEvaluator {
 public:
  AStarGoalEvaluator() = default;
  virtual ~AStarGoalEvaluator() = default;

  virtual void SetGoal(TriangleRef goal) { m_Goal = goal; }
  virtual bool IsGoal(TriangleRef triangle) const { return triangle == m_Goal; }
  // Length of (to - from's mesh-space position) over all four lanes.
  virtual float GetCost(const AStarHashMapNode& from, const NavVector& to, const TriangleRef* fromTriangle,
                        const uint32_t* fromKey) const;
  // GetCost with the entry point standing in for a node.
  virtual float GetNavLinkCost(const NavVector& entry, const NavVector& exit, const NavLink& link) const;
  virtual float GetHeuristic(const NavVector& point, const NavVector& goal, const TriangleRef* pointTriangle,
                             const TriangleRef* destinationTriangle) const;

  TriangleRef GetGoal() const { return m_Goal; }

 protected:
  TriangleRef m_Goal = InvalidRef;
};

// Search codes.
inline constexpr uint32_t SearchGoesOn = 0;
inline constexpr uint32_t SearchFound = 1;
inline constexpr uint32_t SearchNoPath = 2;
inline constexpr uint32_t SearchAborted = 3;
inline constexpr uint32_t SearchNoCorridor = 4;

class AStarWithFanning {
 public:
  AStarWithFanning();
  ~AStarWithFanning();
  AStarWithFanning(const AStarWithFanning&) = delete;
  AStarWithFanning& operator=(const AStarWithFanning&) = delete;

  void SetGoalEvaluator(AStarGoalEvaluator* evaluator) { m_Evaluator = evaluator; }
  AStarGoalEvaluator* GetGoalEvaluator() const { return m_Evaluator; }

  // Checks, resets and expands the start node; 0 means go on with Step.
  // The caller holds the manager's lock in shared mode (or SearchPath does).
  uint32_t ComputeAStarPath(const PathQuery& query, const ProjectionResult& start, const ProjectionResult& destination,
                            PathResult& result);
  // Pops and expands one node.
  uint32_t Step(const PathQuery& query, PathResult& result);
  // The whole search under the manager's shared lock, with the partial
  // path when the open list runs empty.
  uint32_t SearchPath(const PathQuery& query, const ProjectionResult& start, const ProjectionResult& destination,
                      PathResult& result);

  bool BuildPath(PathResult& result, const AStarHashMapNode* last) const;
  bool BuildPartialPath(PathResult& result);
  // Either list may be null; both are emptied first.
  void CollectSearchNodes(CorridorArray* open, CorridorArray* closed) const;

  // Most nodes one search may hold before it gives up with SearchAborted
  // (see AStarNodeHashMap::SetMaxNodes for the range); returns the limit kept.
  uint32_t SetNodeLimit(uint32_t count) { return m_Data->m_Nodes->SetMaxNodes(count); }
  uint32_t GetNodeLimit() const { return m_Data->m_Nodes->GetMaxNodes(); }

  bool IsOpenListEmpty() const { return m_Data->m_Open->IsEmpty(); }
  const AStarNavMeshData& GetData() const { return *m_Data; }

 private:
  // The mesh a node is expanded on, with its matrices when it is transformed.
  struct MeshFrame {
    NavMesh* mesh = nullptr;
    MeshIndex index = InvalidMeshIndex;
    bool transformed = false;
    NavMatrix world;
    NavMatrix inverse;

    NavVector ToWorld(const NavVector& p) const { return transformed ? TransformPoint(world, p) : p; }
    // Through the mesh's own (not overridable) lookup.
    const NavTriangle* Triangle(uint16_t tri) const;
    NavVector ToMesh(const NavVector& p) const { return transformed ? TransformPoint(inverse, p) : p; }
  };

  bool BeginMesh(NavMesh* mesh, MeshFrame& frame) const;
  bool PassesFilter(const PathQuery& query, const MeshFrame& current, const NavTriangle& from, TriangleRef neighbour,
                    const AStarHashMapNode* parent) const;
  uint32_t ExpandStart(const PathQuery& query, AStarHashMapNode* start, const MeshFrame& frame, PathResult& result);
  // Starts fetching the triangles across the triangle's edges and where
  // their nodes would be found.
  void PrefetchNeighbours(const NavTriangle& triangle, const MeshFrame& frame) const;
  uint32_t ExpandTriangle(const PathQuery& query, AStarHashMapNode* node, const MeshFrame& frame, PathResult& result);
  // Expands the node across one edge of its triangle (the node's own).
  uint32_t ExpandEdge(const PathQuery& query, AStarHashMapNode* node, const NavTriangle& triangle,
                      const MeshFrame& frame, int edge);
  uint32_t ExpandNavLinks(const PathQuery& query, AStarHashMapNode* node, const MeshFrame& frame);
  uint32_t ExpandNavLink(AStarHashMapNode* node);
  void UpdateGoalInMeshSpace(const MeshFrame& frame);
  NavVector GoalInMeshOf(const NavMesh& mesh);
  bool KeepsExisting(const AStarHashMapNode* existing, float f, const AStarHashMapNode* node) const;

  AStarGoalEvaluator* m_Evaluator = nullptr;
  MeshIndex m_CachedMeshIndex = InvalidMeshIndex;
  Tollix::SacHashMap<uint16_t, NavVector> m_GoalCache{37, MemContainer};
  TriangleRef m_DestinationTriangle = InvalidRef;
  NavVector m_GoalMesh;
  NavVector m_GoalWorld;
  AStarNavMeshData* m_Data = nullptr;
  MeshFrame m_StepFrame;
};

}  // namespace Sextan
