#pragma once
// Clean-up of tessellated triangle lists before they become navmesh
// triangles: vertices a few millimetres apart are merged (triangles that
// collapse are dropped and their neighbours joined), nearly flat triangles
// are re-cut by flipping an edge, and edges are optionally flipped towards a
// Delaunay triangulation.
//
// Lists: triangles hold 4 ints each (three vertex ids, counter-clockwise in
// x-y, then the tag word); neighbours hold 3 ints each (the triangle across
// edge 0->1, 1->2, 2->0, or -1). Positions come from the vertex pool.
// Callers alternate: CollapseShortEdges (stop when its first call changed
// nothing), then FlipEdges, again while FlipEdges changed something.
#include <cstdint>

#include "sextan/core/navarray.h"

namespace Sextan {

class VertexPool;

class TriangleListCleanup {
 public:
  explicit TriangleListCleanup(VertexPool& pool) : m_Pool(pool) {}

  // Merges vertices closer than 0.005 in x and y and 0.001 in z. The vertex
  // with fewer references goes (a fixed vertex never goes), its references
  // move to the one kept, its slot is freed, and every occurrence in idList
  // is renamed. True when some vertex was merged.
  bool CollapseShortEdges(NavArray<int32_t>& triangles, NavArray<int32_t>& neighbours, NavArray<int32_t>& idList);
  // At most three passes. A nearly flat triangle (a corner of about 179
  // degrees) is marked by complementing its tag word and has the edge
  // opposite that corner flipped when the neighbour allows; with circleTest,
  // an edge whose opposite corner lies inside the circumcircle is flipped
  // between triangles of one tag class. True when some edge was flipped.
  bool FlipEdges(NavArray<int32_t>& triangles, NavArray<int32_t>& neighbours, bool circleTest);

 private:
  void Merge(int32_t removed, int32_t kept, NavArray<int32_t>& idList);
  // Renames removed into kept in every triangle; a triangle that holds both
  // collapses and is dropped. walk is the outer walk's position; it moves
  // back by one for every dropped triangle at or before it.
  void ReplaceInTriangles(int32_t removed, int32_t kept, NavArray<int32_t>& triangles, NavArray<int32_t>& neighbours,
                          int64_t& walk);
  bool FlipFlatCorner(NavArray<int32_t>& triangles, NavArray<int32_t>& neighbours, uint32_t t, bool& flipped);
  bool FlipForCircle(NavArray<int32_t>& triangles, NavArray<int32_t>& neighbours, uint32_t t);
  void Flip(NavArray<int32_t>& triangles, NavArray<int32_t>& neighbours, uint32_t t, uint32_t edge);

  VertexPool& m_Pool;
};

}  // namespace Sextan
