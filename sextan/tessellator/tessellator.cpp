/*
 * Feeds contours to tessellation runs and converts each finished run into the caller's triangle
 * and neighbour lists. All runs share one block pool, which BeginRun resets, so AppendTriangles
 * has to copy a run's results out before the next run starts. Region input is split into passes,
 * each with its own run over the outer contour and a group of inner ones; the first inner index of
 * a pass turns its contour bits back into contour indices.
 */
#include "sextan/tessellator/tessellator.h"

#include "sextan/core/memory.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/tessellator/tessrun.h"

namespace Sextan {

namespace {

VertexPool* PoolOf(NavMesh* navmesh) { return navmesh ? &navmesh->GetVertexPool() : nullptr; }

const float* PointsOf(const NavArray<NavVector>& contour) { return contour.GetCount() ? &contour[0].x : nullptr; }

// Index of the highest set bit, or -1 for 0. For 5 the shifts give 2, 1, 0, so index climbs from
// -1 to 2.
int32_t HighestBit(uint32_t value) {
  int32_t index = -1;
  while (value) {
    value >>= 1;
    ++index;
  }
  return index;
}

}  // namespace

Tessellator::Tessellator(uint32_t blockSize, uint32_t maxBlocks) {
  m_Pool = New<TessMemPool>(MemNavMesh, "TessMemPool", blockSize, maxBlocks);
  m_Allocator.pool = m_Pool;
  m_Allocator.extraVertexSlots = 16;
}

Tessellator::~Tessellator() { Delete(m_Pool); }

const TessAllocator& Tessellator::BeginRun() {
  if (m_Pool) m_Pool->Reset();
  return m_Allocator;
}

void Tessellator::OrientClockwise(NavArray<NavVector>& contour, NavArray<int32_t>& ids) {
  const uint32_t n = contour.GetCount();
  NavVector normal{};
  bool tinyTriangle = false;
  if (n == 3) {
    for (uint32_t i = 0; i < 3; ++i) {
      const NavVector d = contour[(i + 1) % 3] - contour[i];
      if (Dot3(d, d) < 0.001f) tinyTriangle = true;
    }
  }
  if (tinyTriangle) {
    normal = MakeVector(0.0f, 0.0f, 1.0f);
  } else {
    // The cross products add up to a vector whose z is twice the signed area: the unit square
    // (0,0), (1,0), (1,1), (0,1) gives 2, so it is counter-clockwise and gets reversed.
    for (uint32_t i = 0; i < n; ++i) normal += Cross(contour[i], contour[(i + 1) % n]);
  }
  if (-normal.z >= 1e-4f) return;
  for (uint32_t i = 0; i < n / 2; ++i) {
    const NavVector p = contour[i];
    contour[i] = contour[n - 1 - i];
    contour[n - 1 - i] = p;
    // Ids swap along with their points, so ids[i] still names contour[i].
    if (i < ids.GetCount() && n - 1 - i < ids.GetCount()) {
      const int32_t id = ids[i];
      ids[i] = ids[n - 1 - i];
      ids[n - 1 - i] = id;
    }
  }
}

bool Tessellator::AppendTriangles(const TessRun& run, bool tagWords, int32_t base, NavArray<int32_t>& triangles,
                          NavArray<int32_t>& neighbours) {
  const int32_t n = run.GetElementCount();
  if (n == 0) return true;
  const uint32_t first = triangles.GetCount() / 4;
  const uint32_t triangleInts = triangles.GetCount() + uint32_t(n) * 4;
  const uint32_t neighbourInts = neighbours.GetCount() + uint32_t(n) * 3;
  if (!triangles.OpenGap(triangleInts, triangles.GetCount(), false)) return false;
  if (!neighbours.OpenGap(neighbourInts, neighbours.GetCount(), false)) return false;
  const int32_t* elements = run.GetElements();
  const int32_t* ids = run.GetVertexIds();
  int32_t* tri = triangles.GetItems() + triangles.GetCount();
  int32_t* nbr = neighbours.GetItems() + neighbours.GetCount();
  // Elements are written last to first, so links are renumbered: with first 10 and n 3, element 0
  // lands at 12 and element 2 at 10.
  auto mapped = [&](int32_t element) { return element < 0 ? -1 : int32_t(first) + (n - 1 - element); };
  for (int32_t k = n - 1; k >= 0; --k) {
    const int32_t* element = elements + size_t(k) * 6;
    // Swapping the first two corners reverses the orientation, so two links trade places as well:
    // the new edge 1->2 is the old edge 2->0, whose neighbour is element[5], and the new 2->0
    // takes element[4].
    tri[0] = ids[element[1]];
    tri[1] = ids[element[0]];
    tri[2] = ids[element[2]];
    int32_t tag = 1;
    if (tagWords) {
      const uint32_t c = run.GetElementTags()[k];
      // Bit 0 stands for the outer contour, bit k for inner contour base + k - 1. With base 30 and
      // c 11, c >> 1 is 5, its highest bit is 2, d is 33 and the tag is 67.
      const int32_t d = c < 2 ? 0 : base + 1 + HighestBit(c >> 1);
      tag = 2 * d + int32_t(c & 1u);
    }
    tri[3] = tag;
    nbr[0] = mapped(element[3]);
    nbr[1] = mapped(element[5]);
    nbr[2] = mapped(element[4]);
    tri += 4;
    nbr += 3;
  }
  triangles.SetCount(triangleInts);
  neighbours.SetCount(neighbourInts);
  return true;
}

bool Tessellator::TessellateContour(NavArray<NavVector>& contour, const NavArray<int32_t>& ids,
                                    NavArray<int32_t>& triangles, NavArray<int32_t>& neighbours, NavMesh* navmesh) {
  if (contour.GetCount() < 3) {
    triangles.SetCount(0);
    neighbours.SetCount(0);
    return false;
  }
  if (!m_Pool || ids.GetCount() < contour.GetCount()) return false;
  TessRun run(BeginRun(), false, PoolOf(navmesh));
  if (!run.AddContour(PointsOf(contour), 4, ids.GetItems(), contour.GetCount())) return false;
  if (!run.Run()) return false;
  return AppendTriangles(run, false, 0, triangles, neighbours);
}

bool Tessellator::TessellateRegions(NavArray<NavArray<NavVector>>& innerContours,
                                    NavArray<NavArray<int32_t>>& innerIds, NavArray<NavVector>& outerContour,
                                    NavArray<int32_t>& outerIds, NavArray<int32_t>& triangles,
                                    NavArray<int32_t>& neighbours, NavMesh* navmesh) {
  const uint32_t innerCount = innerContours.GetCount();
  if (innerCount == 0) return true;
  // Every contour needs one id per point.
  if (!m_Pool || innerIds.GetCount() < innerCount || outerIds.GetCount() < outerContour.GetCount()) return false;
  for (uint32_t i = 0; i < innerCount; ++i) {
    if (innerIds[i].GetCount() < innerContours[i].GetCount()) return false;
  }
  uint32_t firstInner = 0;
  while (firstInner < innerCount) {
    TessRun run(BeginRun(), true, PoolOf(navmesh));
    OrientClockwise(outerContour, outerIds);
    bool added = run.AddContour(PointsOf(outerContour), 4, outerIds.GetItems(), outerContour.GetCount());
    uint32_t next = firstInner;
    // The outer contour takes bit 0 of the run, which leaves bits 1 to 30 for inner contours and
    // one spare that TessRun::Run uses as an end bound. 65 inner contours make passes of 30, 30
    // and 5.
    for (; added && next < innerCount && next - firstInner < InnerContoursPerPass; ++next) {
      OrientClockwise(innerContours[next], innerIds[next]);
      added = run.AddContour(PointsOf(innerContours[next]), 4, innerIds[next].GetItems(),
                             innerContours[next].GetCount());
    }
    if (!added || !run.Run()) return false;
    if (!AppendTriangles(run, true, int32_t(firstInner), triangles, neighbours)) return false;
    firstInner = next;
  }
  return true;
}

}  // namespace Sextan
