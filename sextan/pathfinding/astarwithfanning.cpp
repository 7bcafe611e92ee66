/*
 * Runs an A* search over navmesh triangles and hands back a corridor of triangles and nav links. A
 * node stands for one triangle or one link and also carries a point, so costs follow the bends of
 * a path rather than triangle centres. ComputeAStarPath clears the shared node map and open list
 * and expands the start; Step then pops one node at a time until the goal is popped or nothing is
 * open, and the parent pointers give the corridor. SearchPath does all this under the read lock,
 * while a caller that steps by itself must hold that lock and begin with ComputeAStarPath. Edge
 * tests need m_GoalMesh in the space of the mesh being expanded, so it is refreshed before the
 * edges of a triangle are tried.
 */
#include "sextan/pathfinding/astarwithfanning.h"

#include <cmath>

#include "sextan/core/geometry.h"
#include "sextan/core/log.h"
#include "sextan/core/pathquery.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/navlinks/globalnavlinksmanager.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

constexpr uint32_t CodeNoManager = 0x4A000001;
constexpr uint32_t CodeStartSurface = 0x4A000002;
constexpr uint32_t CodeDestinationSurface = 0x4A000003;

// Two costs this close count as equal, and KeepsExisting then decides by depth.
constexpr float TieTolerance = 0.001f;
// How near two vertices of different meshes must lie to pass as one. Vertex numbers are counted
// per mesh and cannot be compared across meshes.
constexpr float SharedVertexTolerance = 1e-4f;

// The search runs under the manager's read lock (SearchPath takes it, the
// asynchronous steps are run under it), so the lookup does not take it again.
NavMesh* MeshAt(MeshIndex index) {
  // Gives null without a manager as well as for an invalid index, so callers have one test to
  // make.
  return g_NavMeshManager && index != InvalidMeshIndex ? g_NavMeshManager->GetNavMeshHeld(index) : nullptr;
}

const NavTriangle* TriangleAt(TriangleRef ref) {
  const NavMesh* mesh = MeshAt(RefMeshIndex(ref));
  return mesh ? mesh->GetTriangle(RefElementIndex(ref)) : nullptr;
}

// The corner after k, going round a triangle.
int NextCorner(int k) { return k == 2 ? 0 : k + 1; }

// The point, vertex and link state a pass-through node takes from its parent.
void CopyPlacement(AStarHashMapNode& target, const AStarHashMapNode& source) {
  target.m_MeshPosition = source.m_MeshPosition;
  target.m_WorldPosition = source.m_WorldPosition;
  target.m_VertexRef = source.m_VertexRef;
  target.m_PositionTriangle = source.m_PositionTriangle;
  target.m_ArrivalNavLinkId = source.m_ArrivalNavLinkId;
  // Only the link bit comes from the source; the target's other flag bits stay as they were.
  target.m_Flags = static_cast<uint8_t>((target.m_Flags & ~AStarHashMapNode::FlagFixedByLink) |
                                        (source.m_Flags & AStarHashMapNode::FlagFixedByLink));
}

void Adopt(AStarHashMapNode& target, AStarHashMapNode& parent) {
  target.m_Parent = &parent;
  // Depth counts the nodes from the start, which has 1. KeepsExisting relies on it to break ties.
  target.m_Depth = static_cast<uint16_t>(parent.m_Depth + 1);
}

// A node standing at a point, for the cost calls that measure from a point.
AStarHashMapNode PointNode(const NavVector& point) {
  AStarHashMapNode node;
  node.m_MeshPosition = point;
  return node;
}

}  // namespace

// --- default cost model ---

float AStarGoalEvaluator::GetCost(const AStarHashMapNode& from, const NavVector& to, const TriangleRef*,
                                  const uint32_t*) const {
  // Plain distance from the node's point. The triangle and link arguments are ignored, so this
  // model charges the same on every area type.
  return std::sqrt(LengthSq4(to - from.m_MeshPosition));
}

// Charges a link like a straight walk between its two ends, whatever the link is.
float AStarGoalEvaluator::GetNavLinkCost(const NavVector& entry, const NavVector& exit, const NavLink&) const {
  const AStarHashMapNode node = PointNode(entry);
  return GetCost(node, exit, &node.m_PositionTriangle, &node.m_Key);
}

// Measures the same straight distance as GetCost, so under this model the estimate does not exceed
// the cost of a real way to the goal.
float AStarGoalEvaluator::GetHeuristic(const NavVector& point, const NavVector& goal, const TriangleRef*,
                                       const TriangleRef*) const {
  return std::sqrt(LengthSq4(point - goal));
}

// --- search object ---

const NavTriangle* AStarWithFanning::MeshFrame::Triangle(uint16_t tri) const {
  return static_cast<const NavMesh*>(mesh)->GetTriangle(tri);
}

// The node map and open list live in m_Data, which this object owns from here until its
// destructor.
AStarWithFanning::AStarWithFanning() {
  m_Data = New<AStarNavMeshData>(MemPathFinding, "AStarNavMeshData<AStarSearchNodeType>");
}

AStarWithFanning::~AStarWithFanning() {
  Delete(m_Data);
  m_GoalCache.Clear();
}

// Fills the matrices for a transformed mesh only. In a reused frame they may still belong to an
// earlier mesh, so test frame.transformed before reading them. A null mesh leaves the frame
// untouched.
bool AStarWithFanning::BeginMesh(NavMesh* mesh, MeshFrame& frame) const {
  if (!mesh) return false;
  frame.mesh = mesh;
  frame.index = mesh->GetMeshIndex();
  frame.transformed = mesh->IsTransformed();
  if (frame.transformed) {
    mesh->GetWorldMatrix(frame.world);
    frame.inverse = CopyInverse(frame.world);
  }
  return true;
}

// Decides whether a node already found stands against a new way to it through the given node.
// Within the tolerance the new way wins only if it is shorter in nodes: with equal costs and an
// existing depth of 5, a parent of depth 4 would give 5 again and is refused, one of depth 3 gives
// 4 and is taken. Without this, triangles round a vertex, which pass one cost on unchanged, could
// replace each other in a ring and close a loop of parents.
bool AStarWithFanning::KeepsExisting(const AStarHashMapNode* existing, float f, const AStarHashMapNode* node) const {
  if (existing->m_F < f) return true;
  return Abs(f - existing->m_F) <= TieTolerance && int{node->m_Depth} >= int{existing->m_Depth} - 1;
}

[[gnu::always_inline]] inline bool AStarWithFanning::PassesFilter(const PathQuery& query, const MeshFrame& current, const NavTriangle& from,
                                    TriangleRef neighbour, const AStarHashMapNode* parent) const {
  if (!IsValidRef(neighbour)) return false;
  // Most steps stay in one mesh, so the manager is asked only when the edge leads to another. A
  // mesh it does not find is refused below, with or without inactive meshes accepted.
  const NavMesh* mesh = RefMeshIndex(neighbour) == current.index ? current.mesh : MeshAt(RefMeshIndex(neighbour));
  if (mesh != current.mesh && !query.m_Destination.GetAcceptInactiveMesh() && (!mesh || !mesh->IsActive())) {
    return false;
  }
  if (query.m_TrianglesToAvoid.Contains(neighbour)) return false;
  const NavTriangle* to = mesh ? mesh->GetTriangle(RefElementIndex(neighbour)) : nullptr;
  if (!to || to->IsFree()) return false;
  // An agent inside a forbidden patch may walk out of it.
  const uint8_t patchMask = query.m_Start.m_PatchType;
  // Only patch bits outside the agent's mask forbid a triangle. With mask 1, a patch type of 3
  // leaves bit 2 and blocks, unless the agent already stands on a patch with such a bit.
  if (to->IsPatched() && (to->m_PatchType & ~patchMask) != 0 &&
      !(from.IsPatched() && (from.m_PatchType & ~patchMask) != 0)) {
    return false;
  }
  const uint8_t area = query.m_Start.m_AreaType;
  // An agent on an area it asked for may not leave it, but one that stands outside may cross other
  // areas to get there.
  if ((from.m_AreaType & area) != 0 && (to->m_AreaType & area) == 0) return false;
  // Going straight back to the parent triangle cannot help. After a link the parent is a link
  // node, so no triangle is compared.
  return !(parent && !parent->IsNavLink() && parent->m_Key == neighbour);
}

// Validates the request and expands the start triangle. SearchGoesOn means that the open list
// holds work for Step; any other code is final, also SearchFound when the start already lies in
// the goal triangle.
uint32_t AStarWithFanning::ComputeAStarPath(const PathQuery& query, const ProjectionResult& start,
                                            const ProjectionResult& destination, PathResult& result) {
  // Reset first, so that a refused search leaves no nodes of an earlier one
  // for the partial path or the node lists.
  m_Data->m_Nodes->Reset();
  m_Data->m_Open->Reset();
  if (!g_NavMeshManager) {
    Log(CodeNoManager, "Error: Calling ComputeAStarPath with a NULL NavMeshManager! %d", 0);
    return SearchNoPath;
  }
  if (query.m_Start.m_Surface == 0) {
    Log(CodeStartSurface, "Error: Requested path with source position on non-navigable surface.");
    return SearchNoPath;
  }
  // Surfaces are bit sets and must share a bit: 2 and 4 are refused, 6 and 4 go through.
  if ((query.m_Start.m_Surface & query.m_Destination.m_Surface) == 0) {
    Log(CodeDestinationSurface, "Error: Requested path with dest position on non-navigable surface.");
    return SearchNoPath;
  }
  if (!m_Evaluator) return SearchAborted;

  m_DestinationTriangle = destination.m_Triangle;
  m_GoalWorld = destination.m_WorldPoint;
  // World space is right for an untransformed start mesh; the branch below replaces it for a
  // transformed one.
  m_GoalMesh = m_GoalWorld;
  m_GoalCache.Clear();
  MeshFrame frame;
  if (!BeginMesh(MeshAt(RefMeshIndex(start.m_Triangle)), frame)) return SearchAborted;
  if (frame.transformed) {
    m_CachedMeshIndex = frame.index;
    m_GoalMesh = TransformPoint(frame.inverse, m_GoalWorld);
    m_GoalCache.Insert(frame.index, m_GoalMesh);
  } else {
    // InvalidMeshIndex records that m_GoalMesh holds the world position, which serves all
    // untransformed meshes alike.
    m_CachedMeshIndex = InvalidMeshIndex;
  }

  // The start node is expanded directly by ExpandStart and is not put into the open list here.
  AStarHashMapNode* node = m_Data->m_Nodes->AllocTriangleNode(start.m_Triangle);
  if (!node) return SearchAborted;
  node->m_G = 0.0f;
  node->m_Depth = 1;
  node->m_F = m_Evaluator->GetHeuristic(start.m_MeshPoint, m_GoalMesh, &start.m_Triangle, &m_DestinationTriangle);
  node->m_MeshPosition = start.m_MeshPoint;
  node->m_WorldPosition = start.m_WorldPoint;
  node->m_PositionTriangle = start.m_Triangle;
  const uint32_t code = ExpandStart(query, node, frame, result);
  if (code != SearchGoesOn) return code;
  return m_Data->m_Open->IsEmpty() ? SearchNoPath : SearchGoesOn;
}

// Differs from ExpandTriangle in that the start point lies inside the triangle and not on an edge.
// One edge at most is crossed by the line to the goal, and the points on the other edges are
// chosen from it.
uint32_t AStarWithFanning::ExpandStart(const PathQuery& query, AStarHashMapNode* start, const MeshFrame& frame,
                                       PathResult& result) {
  if (m_Evaluator->IsGoal(start->m_Key)) {
    // m_F is reported, not m_G, because it adds the estimate for the last stretch from the node's
    // point to the goal.
    result.m_Cost = start->m_F;
    return BuildPath(result, start) ? SearchFound : SearchNoCorridor;
  }
  const uint16_t tri = RefElementIndex(start->m_Key);
  const NavTriangle* current = frame.Triangle(tri);
  if (!current) return SearchAborted;
  const Vertex* vertices = frame.mesh->GetVertices();
  float t = 0.0f, u = 0.0f;
  // A negative result means that the line to the goal leaves through no edge. Otherwise u is the
  // fraction of the way from the start point to the goal at which the edge is crossed.
  const int exitEdge = frame.mesh->CrossedEdge(tri, start->m_MeshPosition, m_GoalMesh, t, u);
  int32_t exitVertices[2] = {-1, -1};
  if (exitEdge >= 0) {
    exitVertices[0] = current->m_Vertices[exitEdge];
    exitVertices[1] = current->m_Vertices[NextCorner(exitEdge)];
  }
  AStarNodeHashMap& nodes = *m_Data->m_Nodes;
  AStarOpenList& open = *m_Data->m_Open;
  for (int m = 0; m < 3; ++m) {
    TriangleRef neighbour = current->m_Neighbours[m];
    if (!PassesFilter(query, frame, *current, neighbour, nullptr)) continue;
    AStarHashMapNode* node = nodes.AllocTriangleNode(neighbour);
    if (!node) return SearchAborted;
    Adopt(*node, *start);
    const NavTriangle* next = TriangleAt(neighbour);
    // The straight line goes on in the same area type, so there is no bend to record. The
    // neighbour keeps the start's point and costs, and later costs are measured from there in one
    // piece.
    if (m == exitEdge && next && next->m_AreaType == current->m_AreaType) {
      node->m_F = start->m_F;
      node->m_G = start->m_G;
      CopyPlacement(*node, *start);
      open.EnsureOpen(node);
      continue;
    }
    NavVector point;
    uint32_t vertexRef;
    if (m == exitEdge) {
      point = start->m_MeshPosition + (m_GoalMesh - start->m_MeshPosition) * u;
      // The upper 16 bits hold the mesh index and the lower 16 the vertex, with 0xFFFF for a point
      // on no vertex. Vertex 10 of mesh 3 gives 0x0003000A.
      vertexRef = (uint32_t{frame.index} << 16) | 0xFFFFu;
    } else {
      const int32_t i = current->m_Vertices[m];
      const int32_t j = current->m_Vertices[NextCorner(m)];
      int32_t chosen;
      // With no exit edge the corner nearer the goal is taken, comparing squared 2D distances.
      if (exitEdge < 0) {
        const NavVector di = vertices[i].m_Position - m_GoalMesh;
        const NavVector dj = vertices[j].m_Position - m_GoalMesh;
        chosen = Dot2(di, di) < Dot2(dj, dj) ? i : j;
      } else {
        // Any other edge shares just one corner with the exit edge, and the path bends there. With
        // exit edge 0 (corners 0 and 1), edge 1 takes corner 1, and edge 2, running from 2 to 0,
        // takes corner 0.
        chosen = (i == exitVertices[0] || i == exitVertices[1]) ? i : j;
      }
      point = vertices[chosen].m_Position;
      vertexRef = (uint32_t{frame.index} << 16) | (chosen < 0 ? 0xFFFFu : (static_cast<uint32_t>(chosen) & 0xFFFFu));
    }
    node->m_MeshPosition = point;
    node->m_WorldPosition = frame.ToWorld(point);
    node->m_G = m_Evaluator->GetCost(*start, point, &start->m_PositionTriangle, &start->m_Key);
    node->m_F = node->m_G + m_Evaluator->GetHeuristic(point, m_GoalMesh, &neighbour, &m_DestinationTriangle);
    node->m_VertexRef = vertexRef;
    node->m_PositionTriangle = neighbour;
    // All bits set marks a point that was not reached over a link.
    node->m_ArrivalNavLinkId = ~uint64_t{0};
    open.InsertSorted(node);
  }
  return ExpandNavLinks(query, start, frame);
}

// Pops one node and expands it. SearchGoesOn asks for another call, and an empty list ends the
// search with SearchNoPath.
uint32_t AStarWithFanning::Step(const PathQuery& query, PathResult& result) {
  AStarHashMapNode* node = m_Data->m_Open->PopFirst();
  if (!node) return SearchNoPath;
  // A link node has no triangle of its own, so its mesh is that of the nearest triangle node up
  // the parent chain, where the link was entered.
  const AStarHashMapNode* carrier = node;
  while (carrier && carrier->IsNavLink()) carrier = carrier->m_Parent;
  NavMesh* mesh = carrier ? MeshAt(RefMeshIndex(carrier->m_Key)) : nullptr;
  if (!mesh) return SearchAborted;
  if (node->IsNavLink()) return ExpandNavLink(node);
  // Filled afresh for every node; kept in the search object so that a step
  // does not clear two matrices it only reads on a transformed mesh.
  BeginMesh(mesh, m_StepFrame);
  return ExpandTriangle(query, node, m_StepFrame, result);
}

// These are only hints to the cache and do not change the search. Neighbours in other meshes are
// left out, since finding their triangles would need a manager lookup first.
void AStarWithFanning::PrefetchNeighbours(const NavTriangle& triangle, const MeshFrame& frame) const {
  for (const TriangleRef neighbour : triangle.m_Neighbours) {
    if (!IsValidRef(neighbour) || RefMeshIndex(neighbour) != frame.index) continue;
    __builtin_prefetch(frame.Triangle(RefElementIndex(neighbour)));
    m_Data->m_Nodes->PrefetchTriangleNode(neighbour);
  }
}

uint32_t AStarWithFanning::ExpandTriangle(const PathQuery& query, AStarHashMapNode* node, const MeshFrame& frame,
                                          PathResult& result) {
  // The goal is tested when a node is popped, not when it is first reached, so a cheaper way into
  // the goal triangle found meanwhile still counts.
  if (m_Evaluator->IsGoal(node->m_Key)) {
    result.m_Cost = node->m_F;
    return BuildPath(result, node) ? SearchFound : SearchNoCorridor;
  }
  // Has to come before the edges, which intersect the line to m_GoalMesh with vertices in this
  // mesh's space.
  UpdateGoalInMeshSpace(frame);
  // The three neighbours' triangles and node lookups lie anywhere in
  // memory: fetch them together rather than one edge after the other.
  const NavTriangle* current = frame.Triangle(RefElementIndex(node->m_Key));
  if (!current) return SearchAborted;
  PrefetchNeighbours(*current, frame);
  for (int edge = 0; edge < 3; ++edge) {
    const uint32_t code = ExpandEdge(query, node, *current, frame, edge);
    if (code != SearchGoesOn) return code;
  }
  return ExpandNavLinks(query, node, frame);
}

// Inlined into the loop over a triangle's three edges.
[[gnu::always_inline]] inline uint32_t AStarWithFanning::ExpandEdge(const PathQuery& query, AStarHashMapNode* node,
                                                                    const NavTriangle& triangle,
                                                                    const MeshFrame& frame, int edge) {
  // Three cases are tried in order: the node's point is a corner of this edge, the line to the
  // goal crosses the edge, or the path must bend at one of the two corners. Each compares with the
  // neighbour's existing node first, and a better way overwrites that node in place instead of
  // adding a second one.
  const NavTriangle* current = &triangle;
  TriangleRef neighbour = current->m_Neighbours[edge];
  if (!PassesFilter(query, frame, *current, neighbour, node->m_Parent)) return SearchGoesOn;
  const Vertex* vertices = frame.mesh->GetVertices();
  const int32_t c = current->m_Vertices[edge];
  const int32_t e = current->m_Vertices[NextCorner(edge)];
  const NavVector& cp = vertices[c].m_Position;
  const NavVector& ep = vertices[e].m_Position;
  AStarNodeHashMap& nodes = *m_Data->m_Nodes;
  AStarOpenList& open = *m_Data->m_Open;
  AStarHashMapNode* existing = nodes.FindNode(AStarNodeHashMap::TriangleNode, neighbour, 0, 0);
  const NavTriangle* next = RefMeshIndex(neighbour) == frame.index ? frame.Triangle(RefElementIndex(neighbour))
                                                                   : TriangleAt(neighbour);
  // The neighbour may well be the next node expanded: its own neighbours'
  // triangles and nodes are fetched while this one goes on.
  if (next) PrefetchNeighbours(*next, frame);

  // A node on a vertex of this edge passes through unchanged.
  bool onEdge = false;
  const uint32_t vertex = node->m_VertexRef & 0xFFFFu;
  // After a link the low half of m_VertexRef holds a link end, 0 or 1, which would be misread here
  // as a vertex number.
  if (!node->IsFixedByLink() && vertex != 0xFFFFu) {
    const MeshIndex vertexMesh = static_cast<MeshIndex>(node->m_VertexRef >> 16);
    if (vertexMesh == frame.index) {
      onEdge = vertex == static_cast<uint32_t>(c) || vertex == static_cast<uint32_t>(e);
    } else if (NavMesh* other = MeshAt(vertexMesh); other && vertex < other->GetVertexCount()) {
      const NavVector& p = other->GetVertex(vertex).m_Position;
      onEdge = Near(p, cp, SharedVertexTolerance) || Near(p, ep, SharedVertexTolerance);
    }
  }
  if (onEdge) {
    float candidate = node->m_F;
    if (existing && existing->m_VertexRef != node->m_VertexRef) {
      const AStarHashMapNode from = PointNode(node->m_WorldPosition);
      // The two nodes stand at different points, so their costs are compared at the existing one's
      // point: its estimate, plus this node's cost, plus the way between them. With an existing G
      // of 4 and F of 10, a node G of 3 and a distance of 2 give 6 + 3 + 2 = 11, and the existing
      // node stays.
      candidate = existing->m_F - existing->m_G + node->m_G +
                  m_Evaluator->GetCost(from, existing->m_WorldPosition, &node->m_PositionTriangle, &node->m_Key);
    }
    if (existing && KeepsExisting(existing, candidate, node)) return SearchGoesOn;
    AStarHashMapNode* target = existing ? existing : nodes.AllocTriangleNode(neighbour);
    if (!target) return SearchAborted;
    Adopt(*target, *node);
    target->m_G = node->m_G;
    target->m_F = node->m_F;
    CopyPlacement(*target, *node);
    open.EnsureOpen(target);
    return SearchGoesOn;
  }

  float t = 0.0f, u = 0.0f;
  if (IntersectSegments2D(cp, ep, node->m_MeshPosition, m_GoalMesh, t, u)) {
    if (existing && KeepsExisting(existing, node->m_F, node)) return SearchGoesOn;
    if (next && next->m_AreaType == current->m_AreaType) {
      // On the straight line to the goal within one area type.
      AStarHashMapNode* target = existing ? existing : nodes.AllocTriangleNode(neighbour);
      if (!target) return SearchAborted;
      Adopt(*target, *node);
      target->m_G = node->m_G;
      target->m_F = node->m_F;
      CopyPlacement(*target, *node);
      open.EnsureOpen(target);
      return SearchGoesOn;
    }
    // The area type changes at this edge, so a point is set on the border: the stretch up to it is
    // costed from the old triangle, the next from the new one. With u = 0.4, a node at 0 and a
    // goal at 10 give a point at 4.
    const NavVector point = node->m_MeshPosition + (m_GoalMesh - node->m_MeshPosition) * u;
    const float cost = m_Evaluator->GetCost(*node, point, &node->m_PositionTriangle, &node->m_Key);
    const float h = m_Evaluator->GetHeuristic(point, m_GoalMesh, &neighbour, &m_DestinationTriangle);
    AStarHashMapNode* target = existing ? existing : nodes.AllocTriangleNode(neighbour);
    if (!target) return SearchAborted;
    Adopt(*target, *node);
    target->m_G = node->m_G + cost;
    target->m_F = cost + node->m_G + h;
    target->m_MeshPosition = point;
    target->m_WorldPosition = frame.ToWorld(point);
    target->m_VertexRef = (uint32_t{frame.index} << 16) | 0xFFFFu;
    target->m_PositionTriangle = neighbour;
    target->m_ArrivalNavLinkId = ~uint64_t{0};
    // A reused node may have been reached over a link before. Were the bit left set, the vertex
    // test would be skipped when this node is expanded.
    target->m_Flags &= static_cast<uint8_t>(~AStarHashMapNode::FlagFixedByLink);
    open.InsertSorted(target);
    return SearchGoesOn;
  }

  // Fanning to the cheaper corner of the edge.
  const float costC = m_Evaluator->GetCost(*node, cp, &node->m_PositionTriangle, &node->m_Key);
  const float hC = m_Evaluator->GetHeuristic(cp, m_GoalMesh, &neighbour, &m_DestinationTriangle);
  const float costE = m_Evaluator->GetCost(*node, ep, &node->m_PositionTriangle, &node->m_Key);
  const float hE = m_Evaluator->GetHeuristic(ep, m_GoalMesh, &neighbour, &m_DestinationTriangle);
  // Compares each corner's cost plus estimate; m_G is common to both and can be left out. On a tie
  // the edge's second corner wins.
  const bool takeE = hE + costE <= hC + costC;
  const int32_t chosen = takeE ? e : c;
  const float g = node->m_G + (takeE ? costE : costC);
  const float f = g + (takeE ? hE : hC);
  if (existing && KeepsExisting(existing, f, node)) return SearchGoesOn;
  AStarHashMapNode* target = existing ? existing : nodes.AllocTriangleNode(neighbour);
  if (!target) return SearchAborted;
  Adopt(*target, *node);
  target->m_G = g;
  target->m_F = f;
  target->m_MeshPosition = vertices[chosen].m_Position;
  target->m_WorldPosition = frame.ToWorld(target->m_MeshPosition);
  target->m_VertexRef =
      (uint32_t{frame.index} << 16) | (chosen < 0 ? 0xFFFFu : (static_cast<uint32_t>(chosen) & 0xFFFFu));
  target->m_PositionTriangle = neighbour;
  target->m_ArrivalNavLinkId = ~uint64_t{0};
  target->m_Flags &= static_cast<uint8_t>(~AStarHashMapNode::FlagFixedByLink);
  open.InsertSorted(target);
  return SearchGoesOn;
}

// Adds a node for each usable link that touches this triangle. The node stands at the link's entry
// point, and ExpandNavLink crosses to the other side once it is popped.
uint32_t AStarWithFanning::ExpandNavLinks(const PathQuery& query, AStarHashMapNode* node, const MeshFrame& frame) {
  if (!g_GlobalNavLinksManager) return SearchGoesOn;
  const TriangleRef here = node->m_Key;
  const NavLinkList* links = g_GlobalNavLinksManager->GetOutgoingLinks(frame.index, RefElementIndex(here));
  if (!links) return SearchGoesOn;
  const uint64_t type = static_cast<uint64_t>(query.m_Start.m_NavlinkType);
  const uint32_t state = query.m_Start.m_NavlinkState;
  const int32_t surface = query.m_Start.m_Surface;
  const bool acceptInactive = query.m_Destination.GetAcceptInactiveMesh();
  AStarNodeHashMap& nodes = *m_Data->m_Nodes;
  for (const NavLink* link : *links) {
    // One common type bit is enough, but the link must have all the state bits asked for: state 5
    // accepts a link with 7 and refuses one with 4. A wanted state of 0 accepts any.
    if (!link || !link->IsEnabled() || (type & link->m_Type) == 0 || (link->m_State & state) != state) continue;
    if (query.m_NavLinksToAvoid.Contains(link->m_Id)) continue;
    uint32_t entryEnd;
    if (link->m_Source.m_Triangle == here) {
      entryEnd = 0;
    } else if (link->m_Destination.m_Triangle == here && !link->IsOneWay()) {
      entryEnd = 1;
    } else {
      continue;
    }
    const NavLinkEnd& in = entryEnd == 0 ? link->m_Source : link->m_Destination;
    const NavLinkEnd& out = entryEnd == 0 ? link->m_Destination : link->m_Source;
    TriangleRef exitTriangle = out.m_Triangle;
    const NavMesh* exitMesh = MeshAt(RefMeshIndex(exitTriangle));
    if (!exitMesh || (surface & exitMesh->GetSurfaceType()) == 0) continue;
    if (!exitMesh->IsActive() && !acceptInactive) continue;
    if (query.m_TrianglesToAvoid.Contains(exitTriangle)) continue;

    NavVector entryMesh, entryWorld, exitWorld;
    // An edge link can be used anywhere along its two segments: it is entered at the point nearest
    // the node and left at the point nearest the goal. Other links have one fixed point at each
    // end.
    if (link->m_Kind == NavLink::EdgeLink) {
      float t = 0.0f;
      ClosestPointOnSegment(node->m_WorldPosition, NavLink::GetWorldPoint(in, 0), NavLink::GetWorldPoint(in, 1),
                            entryWorld, t);
      ClosestPointOnSegment(m_GoalWorld, NavLink::GetWorldPoint(out, 0), NavLink::GetWorldPoint(out, 1), exitWorld, t);
      entryMesh = frame.ToMesh(entryWorld);
    } else {
      entryMesh = in.m_PointA;
      entryWorld = NavLink::GetWorldPoint(in, 0);
      exitWorld = NavLink::GetWorldPoint(out, 0);
    }
    const float cost = m_Evaluator->GetCost(*node, entryMesh, &node->m_PositionTriangle, &node->m_Key);
    const float traversal = m_Evaluator->GetNavLinkCost(entryWorld, exitWorld, *link);
    const float h = m_Evaluator->GetHeuristic(exitWorld, m_GoalWorld, &exitTriangle, &m_DestinationTriangle);
    // The traversal goes into m_F but not yet into m_G, as the node still stands at the entry.
    // With m_G 5, cost 2, traversal 3 and estimate 10 the link node gets G 7 and F 20;
    // ExpandNavLink then adds the 3, giving G 10 and the same F.
    const float g = node->m_G + cost;
    const float f = g + traversal + h;
    const uint32_t low = static_cast<uint32_t>(link->m_Id);
    const uint32_t high = static_cast<uint32_t>(link->m_Id >> 32);
    // Link nodes are found by link id alone, so both directions of a link share one node and the
    // cheaper one stays.
    AStarHashMapNode* existing = nodes.FindNode(AStarNodeHashMap::NavLinkNode, 0, low, high);
    if (existing && KeepsExisting(existing, f, node)) continue;
    AStarHashMapNode* target = existing ? existing : nodes.AllocNavLinkNode(low, high);
    if (!target) return SearchAborted;
    Adopt(*target, *node);
    target->m_G = g;
    target->m_F = f;
    target->m_MeshPosition = entryMesh;
    target->m_WorldPosition = entryWorld;
    // For a link node the low half names the end it was entered by, 0 for the source and 1 for the
    // destination. FlagFixedByLink tells this meaning from a vertex number.
    target->m_VertexRef = (uint32_t{frame.index} << 16) | entryEnd;
    target->m_PositionTriangle = here;
    target->m_ArrivalNavLinkId = link->m_Id;
    target->m_Flags |= AStarHashMapNode::FlagFixedByLink;
    m_Data->m_Open->InsertSorted(target);
  }
  return SearchGoesOn;
}

uint32_t AStarWithFanning::ExpandNavLink(AStarHashMapNode* node) {
  const NavLink* link = g_GlobalNavLinksManager ? g_GlobalNavLinksManager->FindLink(node->m_NavLinkId) : nullptr;
  // A link id that no longer resolves stops the whole search, whereas an exit mesh that cannot be
  // found below merely drops this link.
  if (!link || !node->IsFixedByLink()) return SearchAborted;
  // The exit is the end opposite to the one stored on entry.
  const uint32_t exitEnd = (node->m_VertexRef & 0xFFFFu) == 0 ? 1 : 0;
  const NavLinkEnd& out = exitEnd == 0 ? link->m_Source : link->m_Destination;
  TriangleRef exitTriangle = out.m_Triangle;
  MeshFrame frame;
  if (!BeginMesh(MeshAt(RefMeshIndex(exitTriangle)), frame)) return SearchGoesOn;
  AStarNodeHashMap& nodes = *m_Data->m_Nodes;
  AStarHashMapNode* existing = nodes.FindNode(AStarNodeHashMap::TriangleNode, exitTriangle, 0, 0);
  if (existing && KeepsExisting(existing, node->m_F, node)) return SearchGoesOn;
  NavVector exitMesh, exitWorld;
  if (link->m_Kind == NavLink::EdgeLink) {
    float t = 0.0f;
    // Must pick the exit point by the same rule as ExpandNavLinks, so that the cost charged here
    // matches the one already counted in the link node's m_F.
    ClosestPointOnSegment(m_GoalWorld, NavLink::GetWorldPoint(out, 0), NavLink::GetWorldPoint(out, 1), exitWorld, t);
    exitMesh = frame.ToMesh(exitWorld);
  } else {
    exitMesh = out.m_PointA;
    exitWorld = NavLink::GetWorldPoint(out, 0);
  }
  const float traversal = m_Evaluator->GetNavLinkCost(node->m_WorldPosition, exitWorld, *link);
  AStarHashMapNode* target = existing ? existing : nodes.AllocTriangleNode(exitTriangle);
  if (!target) return SearchAborted;
  Adopt(*target, *node);
  target->m_G = node->m_G + traversal;
  target->m_F = target->m_G + m_Evaluator->GetHeuristic(exitWorld, m_GoalWorld, &exitTriangle, &m_DestinationTriangle);
  target->m_MeshPosition = exitMesh;
  target->m_WorldPosition = exitWorld;
  // The low half now names the exit end, so the link flag has to be set along with it to keep
  // ExpandEdge from taking it for a vertex.
  target->m_VertexRef = (uint32_t{frame.index} << 16) | exitEnd;
  target->m_PositionTriangle = exitTriangle;
  target->m_ArrivalNavLinkId = link->m_Id;
  target->m_Flags |= AStarHashMapNode::FlagFixedByLink;
  m_Data->m_Open->InsertSorted(target);
  return SearchGoesOn;
}

// Brings m_GoalMesh into the frame's space. A run of nodes in one mesh costs one comparison, and a
// mesh met again takes its goal from m_GoalCache, so the goal is transformed once per mesh and
// search.
void AStarWithFanning::UpdateGoalInMeshSpace(const MeshFrame& frame) {
  if (!frame.transformed) {
    if (m_CachedMeshIndex != InvalidMeshIndex) {
      m_GoalMesh = m_GoalWorld;
      m_CachedMeshIndex = InvalidMeshIndex;
    }
    return;
  }
  if (frame.index == m_CachedMeshIndex) return;
  m_CachedMeshIndex = frame.index;
  if (const NavVector* cached = m_GoalCache.Find(frame.index)) {
    m_GoalMesh = *cached;
    return;
  }
  m_GoalMesh = TransformPoint(frame.inverse, m_GoalWorld);
  m_GoalCache.Insert(frame.index, m_GoalMesh);
}

// Answers for any mesh without touching m_GoalMesh or m_CachedMeshIndex, so meshes can be asked
// for in any order. It shares m_GoalCache with the search.
NavVector AStarWithFanning::GoalInMeshOf(const NavMesh& mesh) {
  if (!mesh.IsTransformed()) return m_GoalWorld;
  if (const NavVector* cached = m_GoalCache.Find(mesh.GetMeshIndex())) return *cached;
  NavMatrix world;
  mesh.GetWorldMatrix(world);
  const NavVector goal = TransformPoint(CopyInverse(world), m_GoalWorld);
  m_GoalCache.Insert(mesh.GetMeshIndex(), goal);
  return goal;
}

uint32_t AStarWithFanning::SearchPath(const PathQuery& query, const ProjectionResult& start,
                                      const ProjectionResult& destination, PathResult& result) {
  NavMeshManager* manager = g_NavMeshManager;
  if (manager) manager->GetLock().LockRead();
  uint32_t code = ComputeAStarPath(query, start, destination, result);
  while (code == SearchGoesOn && !m_Data->m_Open->IsEmpty()) code = Step(query, result);
  // The open list ran empty: the partial path reads the meshes too, so it
  // stays under the lock.
  if (code == SearchGoesOn || code == SearchNoPath) {
    code = SearchNoPath;
    // A partial path does not turn the code into a success: it remains SearchNoPath, with the
    // corridor filled in. Only a corridor that cannot be built changes it.
    if (query.m_PartialPath && !BuildPartialPath(result)) code = SearchNoCorridor;
  }
  if (manager) manager->GetLock().UnlockRead();
  return code;
}

// Walks the parents twice, first to count them and then to fill the corridor from its end, so that
// the start comes first. On failure the corridor is left empty; a null last node releases it and
// counts as success.
bool AStarWithFanning::BuildPath(PathResult& result, const AStarHashMapNode* last) const {
  CorridorArray& corridor = result.m_Corridor;
  if (!last) {
    corridor.Release();
    return true;
  }
  uint32_t count = 0;
  for (const AStarHashMapNode* node = last; node; node = node->m_Parent) {
    // A chain longer than the number of nodes in use must pass some node twice, so this ends a
    // walk round a loop of parents.
    if (++count > m_Data->m_Nodes->GetInUseCount()) {
      corridor.SetCount(0);
      return false;
    }
  }
  corridor.SetCount(0);
  corridor.Resize(count);
  // The resize may fall short, and filling from the back would then write past the end.
  if (corridor.GetCount() != count) {
    corridor.SetCount(0);
    return false;
  }
  uint32_t at = count;
  for (const AStarHashMapNode* node = last; node; node = node->m_Parent) {
    CorridorEntry entry;
    if (node->IsNavLink()) {
      // A link entry names the triangle the link is entered from, so that triangle appears twice
      // in a row: once for itself and once with the link.
      entry.m_Triangle = node->m_Parent ? node->m_Parent->m_Key : InvalidRef;
      entry.m_NavLinkId = node->m_NavLinkId;
      entry.m_Kind = CorridorEntry::KindNavLink;
    } else {
      entry.m_Triangle = node->m_Key;
    }
    corridor[--at] = entry;
  }
  return true;
}

// Takes the triangle whose centre lies nearest the goal among all triangle nodes, expanded or
// still open, and builds the corridor to it. It reads the nodes and goal of the last search, so it
// has to run before the next reset.
bool AStarWithFanning::BuildPartialPath(PathResult& result) {
  const AStarHashMapNode* best = nullptr;
  float bestDistance = 0.0f;
  NavVector bestCentre;
  const AStarNodeHashMap& nodes = *m_Data->m_Nodes;
  for (uint32_t b = 0; b < AStarNodeHashMap::BucketCount; ++b) {
    for (const AStarHashMapNode* node = nodes.GetBucket(b); node; node = node->m_Next) {
      if (node->IsNavLink() || !IsValidRef(node->m_Key)) continue;
      const NavMesh* mesh = MeshAt(RefMeshIndex(node->m_Key));
      const NavTriangle* tri = mesh ? mesh->GetTriangle(RefElementIndex(node->m_Key)) : nullptr;
      if (!tri) continue;
      // Centre and goal are both in the triangle's own mesh space. Squared distances are enough to
      // find the smallest.
      const float d = LengthSq4(tri->m_Centre - GoalInMeshOf(*mesh));
      if (!best || d < bestDistance) {
        best = node;
        bestDistance = d;
        bestCentre = tri->m_Centre;
      }
    }
  }
  // With no triangle node to choose from, this is no failure and the result is left as it was.
  if (!best) return true;
  result.m_DestinationMeshPoint = bestCentre;
  return BuildPath(result, best);
}

// Sorts the nodes of the last search into those still open and all others. Either array may be
// null to skip that half, and entries come in the order of the hash buckets, not in that of the
// search.
void AStarWithFanning::CollectSearchNodes(CorridorArray* open, CorridorArray* closed) const {
  if (!open && !closed) return;
  if (open) open->SetCount(0);
  if (closed) closed->SetCount(0);
  const AStarNodeHashMap& nodes = *m_Data->m_Nodes;
  for (uint32_t b = 0; b < AStarNodeHashMap::BucketCount; ++b) {
    for (const AStarHashMapNode* node = nodes.GetBucket(b); node; node = node->m_Next) {
      CorridorArray* out = node->IsOpen() ? open : closed;
      if (!out) continue;
      CorridorEntry entry;
      if (node->IsNavLink()) {
        entry.m_Triangle = node->m_Parent ? node->m_Parent->m_Key : InvalidRef;
        entry.m_NavLinkId = node->m_NavLinkId;
        entry.m_Kind = CorridorEntry::KindNavLink;
      } else {
        entry.m_Triangle = node->m_Key;
      }
      out->Append(entry);
    }
  }
}

}  // namespace Sextan
