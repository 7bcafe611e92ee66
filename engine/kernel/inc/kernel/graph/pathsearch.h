#pragma once
// A* search on a static graph of points with integer coordinates, for the
// path-finding graph queries of the script library. The working tables live
// for one call only.
#include <cstdint>

namespace graph {

// A node: its position and the range of its edges in the edge table.
struct Node {
  int16_t m_X;
  int16_t m_Y;
  int16_t m_Z;
  uint16_t m_FirstEdge;
  uint16_t m_EdgeCount;
};
static_assert(sizeof(Node) == 10, "stored as five 16-bit values");

struct Edge {
  uint16_t m_Target;
  uint16_t m_Cost;
};
static_assert(sizeof(Edge) == 4);

struct Graph {
  const Node* m_pNodes;
  uint32_t m_NodeCount;  // at most 0xFFFF
  const Edge* m_pEdges;
  uint32_t m_EdgeCount;
};

// The outcome of a search: m_Done is set to 0 when the search has ended;
// m_Length is 0 when there is no path, else the path's nodes from the goal
// back to the start fill m_pNodes (room for m_Capacity nodes).
struct PathResult {
  uint32_t m_Done;
  uint32_t m_Length;
  uint32_t* m_pNodes;
  uint32_t m_Capacity;
};

// Manhattan distance of the two nodes' coordinates.
uint32_t Heuristic(const Node& a, const Node& b);

// A cheapest path from start to goal. Edges that leave the edge table or
// name a node outside the graph are ignored. False when the search could
// not run (bad node index, no memory) or found no path that fits the result.
bool FindPath(const Graph& graph, uint32_t start, uint32_t goal, PathResult& result);

}  // namespace graph
