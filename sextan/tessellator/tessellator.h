#pragma once
// The polygon tessellator of dynamic patching. It turns contours of navmesh
// vertices into triangles with neighbour links, in the vertex ids of the
// navmesh's pool, ready to be stored as navmesh triangles. One object, owned
// by the dynamic-operation queue and used by one operation at a time; all of
// a run's memory comes from its private block pool.
//
// Inputs: contours of xyzw points, in order around the polygon, not closed,
// with one vertex id per point. Outputs are appended: 4 ints per triangle
// (three vertex ids counter-clockwise in x-y, then a tag word) and 3 ints per
// triangle (the triangle across edge 0->1, 1->2, 2->0 in the same list, or
// -1). Vertices made where two edges cross are added to the navmesh's pool
// (count 0, fixed) and appear by their new ids.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/core/navmath.h"
#include "sextan/tessellator/tessmempool.h"

namespace Sextan {

class NavMesh;
class TessRun;

class Tessellator {
 public:
  Tessellator(uint32_t blockSize = TessMemPool::DefaultBlockSize, uint32_t maxBlocks = TessMemPool::DefaultMaxBlocks);
  ~Tessellator();
  Tessellator(const Tessellator&) = delete;
  Tessellator& operator=(const Tessellator&) = delete;

  // False when the pool could not be made; every operation then fails.
  bool IsValid() const { return m_Pool != nullptr; }

  // One contour, which must run clockwise in x-y (a counter-clockwise one
  // encloses nothing and gives no triangle). Tag word 1 on every triangle.
  // Fewer than 3 points: both outputs emptied, false. A failed run appends
  // nothing and gives false.
  bool TessellateContour(NavArray<NavVector>& contour, const NavArray<int32_t>& ids, NavArray<int32_t>& triangles,
                         NavArray<int32_t>& neighbours, NavMesh* navmesh);
  // The outer contour with the inner contours, every contour first turned
  // clockwise in x-y (the caller's arrays are reversed in place). Tag word:
  // bit 0 set inside the outer contour; the rest, when not 0, is one more
  // than the index of the highest-numbered inner contour that contains the
  // triangle. Inner contours go 30 per pass; each pass covers the outer
  // contour again. No inner contour: nothing, true. A failed pass gives false
  // and leaves the triangles of earlier passes appended.
  bool TessellateRegions(NavArray<NavArray<NavVector>>& innerContours, NavArray<NavArray<int32_t>>& innerIds,
                         NavArray<NavVector>& outerContour, NavArray<int32_t>& outerIds, NavArray<int32_t>& triangles,
                         NavArray<int32_t>& neighbours, NavMesh* navmesh);

  static constexpr uint32_t InnerContoursPerPass = 30;

  // For callers that drive a run themselves (contours of both orientations,
  // holes): the allocation table of the run (the pool is reset first), and
  // the conversion of a finished run into the lists: its elements reversed,
  // counter-clockwise in x-y, with tag words decoded against base (the index
  // of the pass's first inner contour) when tagWords, else 1.
  const TessAllocator& BeginRun();
  static bool AppendTriangles(const TessRun& run, bool tagWords, int32_t base, NavArray<int32_t>& triangles,
                              NavArray<int32_t>& neighbours);

 private:
  static void OrientClockwise(NavArray<NavVector>& contour, NavArray<int32_t>& ids);

  TessMemPool* m_Pool = nullptr;
  TessAllocator m_Allocator;
};

}  // namespace Sextan
