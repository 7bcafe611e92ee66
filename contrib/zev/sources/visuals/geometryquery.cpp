#include "visuals/geometryquery.h"

#include <algorithm>
#include <cstdlib>

#include "kernel/bounds/boundingvolume.h"
#include "kernel/geom/intersect.h"
#include "kernel/math/transform.h"
#include "visuals/geometricvisual.h"
#include "visuals/trianglecelltree.h"

namespace zev {

namespace {

// One cast in the visual's frame.
struct GeomRayCast {
  const Zev_geometric* visual;
  const Transform* frame;
  mth::Vector3 origin;     // local
  mth::Vector3 direction;  // local, unit (or zero)
  float reach;             // local distance still worth testing
  bool scaled;
  GeometryRay* ray;
  GeometryHint* hint;
  uint64_t* tested;  // one bit per triangle of the visual, or null
  uint32_t* elementBase;
  bool hit;
};

const mth::Matrix44& GeomQueryLinear(const Transform& t) { return t.HasScale() ? t.m_ScaledMatrix : t.m_RotationMatrix; }

// Tests triangle `index` of `element`; true when it became the kept hit.
bool GeomQueryTestTriangle(GeomRayCast& c, uint32_t element, uint32_t index) {
  const Zev_geometric& g = *c.visual;
  const GeomElement& e = g.m_Elements[element];
  if (!e.mp_Triangles || index >= e.mu32_TriangleCount || !g.m_Points) return false;
  const uint16_t* p = e.mp_Triangles[index].mu16_Points;
  if (p[0] >= g.m_PointCount || p[1] >= g.m_PointCount || p[2] >= g.m_PointCount) return false;
  const mth::Vector3& a = g.m_Points[p[0]];
  const mth::Vector3& b = g.m_Points[p[1]];
  const mth::Vector3& cc = g.m_Points[p[2]];
  const mth::Vector3 n = (b - a).Cross(cc - a);
  if (!(c.ray->mu8_Flags & GeometryRay::kBackFaces) && c.direction.Dot(n) > 0.0f) return false;
  const mth::Vector3 end = c.origin + c.direction * c.reach;
  for (int axis = 0; axis < 3; ++axis) {
    const float lo = std::min(c.origin[axis], end[axis]), hi = std::max(c.origin[axis], end[axis]);
    if (hi < std::min({a[axis], b[axis], cc[axis]}) || lo > std::max({a[axis], b[axis], cc[axis]})) return false;
  }
  float d = 0.0f;
  mth::Vector3 local;
  if (!mth::RayTriangleIntersect(c.origin, c.direction, a, b, cc, &d, &local) || !(d < c.reach)) return false;
  const Transform& f = *c.frame;
  const mth::Matrix44& linear = GeomQueryLinear(f);
  c.ray->m_Point = linear.TransformVector(local) + f.m_Translation;
  c.ray->m_Normal = linear.TransformVector(n).Normalized();
  c.hint->mi_Element = static_cast<int32_t>(element);
  c.hint->mi_Triangle = static_cast<int32_t>(index);
  c.hit = true;
  // Only closer triangles may follow: along one local direction local
  // distances order hits as world distances do. The result is in world units.
  c.reach = d;
  c.ray->mf_Distance = c.scaled ? linear.TransformVector(c.direction * d).Length() : d;
  return true;
}

// True when the walk must stop (first-hit mode and a hit).
bool GeomQueryVisitCell(GeomRayCast& c, const TriangleCellTree& tree, uint32_t index, uint32_t depth) {
  if (index >= tree.CellCount() || depth > 64) return false;
  BoxBounds box;
  tree.CellBox(index, box.t_Min, box.t_Max);
  box.t_Center = (box.t_Min + box.t_Max) * 0.5f;
  if (!mth::RayBoxIntersect(c.origin, c.direction, box, c.reach, nullptr, nullptr, 1)) return false;
  const TriangleCell& cell = tree.Cell(index);
  const bool firstHit = (c.ray->mu8_Flags & GeometryRay::kFirstHit) != 0;
  if (!cell.IsLeaf()) {
    for (uint32_t k = 0; k < cell.ChildCount(); ++k)
      if (GeomQueryVisitCell(c, tree, cell.FirstChild() + k, depth + 1)) return true;
    return false;
  }
  for (uint32_t l = 0; l < cell.ListCount(); ++l) {
    const TriangleList& list = cell.mp_Lists[l];
    if (list.mu16_Element >= c.visual->m_ElementCount || !list.mp_Triangles) continue;
    for (uint32_t t = 0; t < list.mu16_Count; ++t) {
      const uint32_t triangle = list.mp_Triangles[t];
      // A triangle several cells list is tested once per cast.
      if (c.tested) {
        const uint64_t bit = uint64_t{c.elementBase[list.mu16_Element]} + triangle;
        uint64_t& word = c.tested[bit >> 6];
        if (word & (uint64_t{1} << (bit & 63))) continue;
        word |= uint64_t{1} << (bit & 63);
      }
      if (GeomQueryTestTriangle(c, list.mu16_Element, triangle) && firstHit) return true;
    }
  }
  return false;
}

void GeomQueryWalkTree(GeomRayCast& c, const TriangleCellTree& tree) {
  const Zev_geometric& g = *c.visual;
  // Bit offsets of each element's triangles; without the scratch memory
  // shared triangles are simply tested again.
  uint64_t total = 0;
  c.elementBase = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * g.m_ElementCount));
  for (uint32_t e = 0; c.elementBase && e < g.m_ElementCount; ++e) {
    c.elementBase[e] = static_cast<uint32_t>(total);
    total += g.m_Elements[e].mu32_TriangleCount;
  }
  if (c.elementBase && total < (uint64_t{1} << 32))
    c.tested = static_cast<uint64_t*>(std::calloc(static_cast<size_t>(total / 64 + 1), sizeof(uint64_t)));
  GeomQueryVisitCell(c, tree, 0, 0);
  std::free(c.tested);
  std::free(c.elementBase);
  c.tested = nullptr;
  c.elementBase = nullptr;
}

}  // namespace

namespace GeometryQuery {

bool RayCast(const Zev_geometric& visual, const Transform& frame, const mth::Vector3& start,
             const mth::Vector3& direction, GeometryRay& ray, GeometryHint& hint) {
  if (!visual.bounds || !visual.m_Points || !visual.m_Elements) return false;
  Transform inverse;
  inverse.SetInverse(frame);
  GeomRayCast c{};
  c.visual = &visual;
  c.frame = &frame;
  c.ray = &ray;
  c.hint = &hint;
  c.scaled = frame.HasScale();
  c.origin = inverse.m_ScaledMatrix.TransformVector(start) + inverse.m_Translation;
  const mth::Vector3 along = inverse.m_ScaledMatrix.TransformVector(direction);
  c.direction = along.LengthSquared() > 0.0f ? along.Normalized() : mth::Vector3();
  c.reach = c.scaled ? inverse.m_ScaledMatrix.TransformVector(direction * ray.mf_Distance).Length() : ray.mf_Distance;
  if (!(c.reach >= 0.0f)) return false;

  BoxBounds box;
  visual.bounds->GetBounds(box);
  if (!mth::RayBoxIntersect(c.origin, c.direction, box, c.reach, nullptr, nullptr, 1)) return false;

  const bool firstHit = (ray.mu8_Flags & GeometryRay::kFirstHit) != 0;
  const GeometryHint previous = hint;
  if (previous.mi_Element >= 0 && previous.mi_Triangle >= 0 &&
      static_cast<uint32_t>(previous.mi_Element) < visual.m_ElementCount &&
      GeomQueryTestTriangle(c, static_cast<uint32_t>(previous.mi_Element), static_cast<uint32_t>(previous.mi_Triangle)) &&
      firstHit)
    return true;
  // The hinted triangle, when hit, is the one to beat; the walk only
  // replaces it with a closer one.
  if (!c.hit) hint = GeometryHint{};

  if (const TriangleCellTree* tree = visual.GetBoundsHelper(); tree && tree->CellCount()) {
    GeomQueryWalkTree(c, *tree);
    return c.hit;
  }
  for (uint32_t e = 0; e < visual.m_ElementCount; ++e)
    for (uint32_t t = 0; t < visual.m_Elements[e].mu32_TriangleCount; ++t)
      if (GeomQueryTestTriangle(c, e, t) && firstHit) return true;
  return c.hit;
}

uint16_t GetEntryWord(const Zev_geometric& visual, uint32_t selector, int32_t element, int32_t triangle) {
  if (selector > 1 || element < 0 || triangle < 0) return 0;
  const GeomSurfaceWords* words = visual.GetSurfaceWords(static_cast<uint32_t>(element));
  if (!words || static_cast<uint32_t>(triangle) >= words->mu32_Count) return 0;
  return words->mp_Pairs[2 * static_cast<size_t>(triangle) + selector];
}

}  // namespace GeometryQuery

}  // namespace zev
