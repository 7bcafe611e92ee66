#include "zev/geometryquery.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <new>

#include "kernel/bounds/boundingvolume.h"
#include "kernel/geom/intersect.h"
#include "kernel/math/transform.h"
#include "visuals/geometricvisual.h"
#include "visuals/trianglecelltree.h"

namespace zev {

namespace {

constexpr uint32_t kGeomSurfaceCacheSize = 64;
constexpr float kGeomBoundsMargin = 0.001f;

// The surface verdicts one cast has had from its filter.
struct GeomSurfaceCache {
  uint16_t accepted[kGeomSurfaceCacheSize];
  uint16_t rejected[kGeomSurfaceCacheSize];
  uint32_t acceptedCount = 0;
  uint32_t rejectedCount = 0;
  bool hasLast = false;
  uint16_t last = 0;
  bool lastVerdict = false;
};

// The triangles one walk has tested, so that a triangle several cells
// list is tested once. A cast meets few triangles: they go into a small
// table on the stack, and only a cast that fills it moves on to one bit
// per triangle of the visual (without that memory, triangles are simply
// tested again).
class GeomTestedSet {
 public:
  explicit GeomTestedSet(uint64_t total) : mu64_Total(total) {}
  ~GeomTestedSet() { std::free(mp_Bits); }
  GeomTestedSet(const GeomTestedSet&) = delete;
  GeomTestedSet& operator=(const GeomTestedSet&) = delete;

  // True the first time a triangle number is offered.
  bool Insert(uint32_t id) {
    if (mp_Bits) return SetBit(id);
    if (mb_Overflow) return true;
    // Most casts offer no triangle at all: the table is cleared on first use.
    if (!mb_Cleared) {
      std::fill(std::begin(m_Slots), std::end(m_Slots), kEmpty);
      mb_Cleared = true;
    }
    for (uint32_t i = 0, at = (id * 2654435761u) >> (32 - kBits);; ++i, at = (at + 1) & (kSlots - 1)) {
      if (m_Slots[at] == id) return false;
      if (m_Slots[at] == kEmpty) {
        if (mu32_Count + 1 < kSlots * 3 / 4) {
          m_Slots[at] = id;
          ++mu32_Count;
          return true;
        }
        return Spill(id);
      }
    }
  }

 private:
  static constexpr uint32_t kBits = 7, kSlots = 1u << kBits, kEmpty = 0xFFFFFFFFu;

  bool SetBit(uint32_t id) {
    uint64_t& word = mp_Bits[id >> 6];
    const uint64_t bit = uint64_t{1} << (id & 63);
    if (word & bit) return false;
    word |= bit;
    return true;
  }
  bool Spill(uint32_t id) {
    if (mu64_Total < (uint64_t{1} << 32))
      mp_Bits = static_cast<uint64_t*>(std::calloc(static_cast<size_t>(mu64_Total / 64 + 1), sizeof(uint64_t)));
    if (!mp_Bits) {
      mb_Overflow = true;
      return true;
    }
    for (uint32_t slot : m_Slots)
      if (slot != kEmpty) SetBit(slot);
    return SetBit(id);
  }

  uint32_t m_Slots[kSlots];
  uint32_t mu32_Count = 0;
  uint64_t mu64_Total;
  uint64_t* mp_Bits = nullptr;
  bool mb_Overflow = false;
  bool mb_Cleared = false;
};

// One cast in the visual's frame.
struct GeomRayCast {
  const Zev_geometric* visual;
  const Transform* frame;
  mth::Vector3 origin;     // local
  mth::Vector3 direction;  // local, unit (or zero)
  float reach;             // local distance still worth testing
  // The box of the segment over the reach, kept with it.
  mth::Vector3 segmentLo, segmentHi;
  bool scaled;
  bool firstHit;
  GeometryRay* ray;
  GeometryHint* hint;
  GeomTestedSet* tested;
  uint32_t* elementBase;
  bool hit;
  GeometryFilter* filter;
  GeomSurfaceCache* surfaces;
};

void GeomQuerySetReach(GeomRayCast& c, float reach) {
  c.reach = reach;
  const mth::Vector3 end = c.origin + c.direction * reach;
  for (int axis = 0; axis < 3; ++axis) {
    c.segmentLo[axis] = std::min(c.origin[axis], end[axis]);
    c.segmentHi[axis] = std::max(c.origin[axis], end[axis]);
  }
}

bool GeomQueryElementAccepted(GeomRayCast& c, uint32_t element) {
  return !c.filter || c.filter->AcceptElement(c.visual->m_Elements[element].mu16_Material);
}

bool GeomQuerySurfaceAccepted(GeomRayCast& c, uint32_t element, uint32_t triangle) {
  if (!c.filter) return true;
  GeomSurfaceCache& cache = *c.surfaces;
  const uint16_t value =
      GeometryQuery::GetEntryWord(*c.visual, 0, static_cast<int32_t>(element), static_cast<int32_t>(triangle));
  if (cache.hasLast && cache.last == value) return cache.lastVerdict;
  bool verdict = false;
  bool known = false;
  for (uint32_t i = 0; !known && i < cache.acceptedCount; ++i) known = verdict = cache.accepted[i] == value;
  for (uint32_t i = 0; !known && i < cache.rejectedCount; ++i) known = cache.rejected[i] == value;
  if (!known) {
    verdict = c.filter->AcceptSurface(value);
    if (verdict && cache.acceptedCount < kGeomSurfaceCacheSize) cache.accepted[cache.acceptedCount++] = value;
    if (!verdict && cache.rejectedCount < kGeomSurfaceCacheSize) cache.rejected[cache.rejectedCount++] = value;
  }
  cache.hasLast = true;
  cache.last = value;
  cache.lastVerdict = verdict;
  return verdict;
}

const mth::Matrix44& GeomQueryLinear(const Transform& t) { return t.HasScale() ? t.m_ScaledMatrix : t.m_RotationMatrix; }

// Slack of the quick crossing test, relative to the determinant: far wider
// than the rounding of the exact test's divisions.
constexpr float kGeomCrossSlack = 1e-5f;
constexpr float kGeomParallel = 1e-7f;  // as the exact test's

// The exact test's barycentric and distance conditions on the numerators,
// with no division: false only where the exact test surely refuses the
// triangle, so that the exact test (three divisions) runs only for the few
// triangles the ray nearly meets and its answers stay what they were.
bool GeomQueryMayCross(const GeomRayCast& c, const mth::Vector3& a, const mth::Vector3& b, const mth::Vector3& cc) {
  const mth::Vector3 e1 = b - a, e2 = cc - a;
  const mth::Vector3 p = c.direction.Cross(e2);
  const float det = e1.Dot(p);
  const float size = std::fabs(det);
  if (size < kGeomParallel) return false;
  const float sign = det < 0.0f ? -1.0f : 1.0f;
  const float slack = size * kGeomCrossSlack;
  const mth::Vector3 s = c.origin - a;
  const float u = s.Dot(p) * sign;
  if (u < -slack || u > size + slack) return false;
  const mth::Vector3 q = s.Cross(e1);
  const float v = c.direction.Dot(q) * sign;
  if (v < -slack || u + v > size + slack) return false;
  const float t = e2.Dot(q) * sign;
  return !(t < -slack) && !(t > (c.reach + c.reach * kGeomCrossSlack) * size);
}

// Tests a triangle near the segment exactly; true when it became the kept
// hit.
bool GeomQueryKeepCrossing(GeomRayCast& c, uint32_t element, uint32_t index, const mth::Vector3& a,
                           const mth::Vector3& b, const mth::Vector3& cc) {
  if (!GeomQueryMayCross(c, a, b, cc)) return false;
  const mth::Vector3 n = (b - a).Cross(cc - a);
  if (!(c.ray->mu8_Flags & GeometryRay::kBackFaces) && c.direction.Dot(n) > 0.0f) return false;
  float d = 0.0f;
  mth::Vector3 local;
  if (!mth::RayTriangleIntersect(c.origin, c.direction, a, b, cc, &d, &local) || !(d < c.reach)) return false;
  const Transform& f = *c.frame;
  const mth::Matrix44& linear = GeomQueryLinear(f);
  c.ray->m_Point = linear.TransformVector(local) + f.m_Translation;
  c.ray->m_Normal = linear.TransformVector(n).Normalized();
  c.hint->mi_Element = static_cast<int32_t>(element);
  c.hint->mi_Triangle = static_cast<int32_t>(index);
  c.ray->mi32_Word = -1;
  c.hit = true;
  // Only closer triangles may follow: along one local direction local
  // distances order hits as world distances do. The result is in world units.
  GeomQuerySetReach(c, d);
  c.ray->mf_Distance = c.scaled ? linear.TransformVector(c.direction * d).Length() : d;
  return true;
}

// Tests triangle `index` of `element`; true when it became the kept hit.
// With `once`, a triangle near the segment is tested at most once per cast
// (several cells may list it); one the segment's box misses never needs
// testing again, as the reach only shrinks. Most triangles a walk offers
// end at the box test, so that part is inlined into the loops.
[[gnu::always_inline]] inline bool GeomQueryTestTriangle(GeomRayCast& c, uint32_t element, uint32_t index, bool once) {
  const Zev_geometric& g = *c.visual;
  const GeomElement& e = g.m_Elements[element];
  if (!e.mp_Triangles || index >= e.mu32_TriangleCount || !g.m_Points) return false;
  const uint16_t* p = e.mp_Triangles[index].mu16_Points;
  if (p[0] >= g.m_PointCount || p[1] >= g.m_PointCount || p[2] >= g.m_PointCount) return false;
  const mth::Vector3& a = g.m_Points[p[0]];
  const mth::Vector3& b = g.m_Points[p[1]];
  const mth::Vector3& cc = g.m_Points[p[2]];
  for (int axis = 0; axis < 3; ++axis)
    if (c.segmentHi[axis] < std::min({a[axis], b[axis], cc[axis]}) ||
        c.segmentLo[axis] > std::max({a[axis], b[axis], cc[axis]}))
      return false;
  if (once && !c.tested->Insert(c.elementBase[element] + index)) return false;
  return GeomQueryKeepCrossing(c, element, index, a, b, cc);
}

// The ray against the tree's cells, set up once per walk. A cell's box is
// the tree's minimum plus its 8-bit corners times a step per axis, so the
// distance at which the ray meets a box plane is corner * scale + offset.
// Every distance is widened by a slack far above its rounding, so a cell
// holding a hit is never skipped.
struct GeomCellRay {
  float scale[3];
  float offset[3];
  float slack[3];
  // Axes the ray does not move along: where the origin lies in corner units.
  bool parallel[3];
  float corner[3];
  bool never;  // parallel to a flat axis and off its plane
};

constexpr float kGeomCellSlack = 1e-5f;
constexpr float kGeomCornerSlack = 0.01f;  // corner units, for parallel axes
constexpr float kGeomTinyDirection = 1e-20f;

GeomCellRay GeomQueryCellRay(const GeomRayCast& c, const TriangleCellTree& tree) {
  GeomCellRay r{};
  for (int a = 0; a < 3; ++a) {
    const float step = (tree.m_Max[a] - tree.m_Min[a]) * (1.0f / 255.0f);
    const float along = c.direction[a];
    if (std::fabs(along) < kGeomTinyDirection) {
      r.parallel[a] = true;
      if (step > 0.0f) r.corner[a] = (c.origin[a] - tree.m_Min[a]) / step;
      else r.never = r.never || std::fabs(c.origin[a] - tree.m_Min[a]) > kGeomCellSlack * (1.0f + std::fabs(c.origin[a]));
      continue;
    }
    const float inverse = 1.0f / along;
    r.scale[a] = step * inverse;
    r.offset[a] = (tree.m_Min[a] - c.origin[a]) * inverse;
    r.slack[a] = kGeomCellSlack * (std::fabs(r.offset[a]) + 255.0f * std::fabs(r.scale[a])) + 1e-6f;
  }
  return r;
}

// Whether the ray meets a cell within the reach, and at which distance
// (0 from inside).
inline bool GeomQueryCellEntry(const GeomCellRay& r, const TriangleCell& cell, float reach, float* at) {
  float enter = 0.0f, exit = reach;
  for (int a = 0; a < 3; ++a) {
    const float lo = cell.mu8_BoxMin[a], hi = cell.mu8_BoxMax[a];
    if (r.parallel[a]) {
      if (r.corner[a] < lo - kGeomCornerSlack || r.corner[a] > hi + kGeomCornerSlack) return false;
      continue;
    }
    const float tLo = lo * r.scale[a] + r.offset[a], tHi = hi * r.scale[a] + r.offset[a];
    enter = std::max(enter, std::min(tLo, tHi) - r.slack[a]);
    exit = std::min(exit, std::max(tLo, tHi) + r.slack[a]);
  }
  *at = enter;
  return enter <= exit;
}

// True when the walk must stop (first-hit mode and a hit).
bool GeomQueryVisitCell(GeomRayCast& c, const GeomCellRay& r, const TriangleCellTree& tree, uint32_t index,
                        uint32_t depth) {
  if (index >= tree.CellCount() || depth > 64) return false;
  const TriangleCell& cell = tree.Cell(index);
  if (!cell.IsLeaf()) {
    // Children the ray enters, nearest entry first: a hit found early
    // shortens the reach, and farther children are then skipped.
    uint32_t order[8];
    float entry[8];
    uint32_t count = 0;
    const uint32_t first = cell.FirstChild();
    const uint32_t end = std::min(first + cell.ChildCount(), tree.CellCount());
    for (uint32_t child = first; child < end; ++child) {
      float at = 0.0f;
      if (!GeomQueryCellEntry(r, tree.Cell(child), c.reach, &at)) continue;
      uint32_t i = count++;
      for (; i > 0 && entry[i - 1] > at; --i) {
        entry[i] = entry[i - 1];
        order[i] = order[i - 1];
      }
      entry[i] = at;
      order[i] = child;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (!(entry[i] <= c.reach)) break;
      if (GeomQueryVisitCell(c, r, tree, order[i], depth + 1)) return true;
    }
    return false;
  }
  const bool once = c.elementBase != nullptr;
  for (uint32_t l = 0; l < cell.ListCount(); ++l) {
    const TriangleList& list = cell.mp_Lists[l];
    if (list.mu16_Element >= c.visual->m_ElementCount || !list.mp_Triangles) continue;
    if (!GeomQueryElementAccepted(c, list.mu16_Element)) continue;
    for (uint32_t t = 0; t < list.mu16_Count; ++t) {
      const uint32_t triangle = list.mp_Triangles[t];
      if (!GeomQuerySurfaceAccepted(c, list.mu16_Element, triangle)) continue;
      if (GeomQueryTestTriangle(c, list.mu16_Element, triangle, once) && c.firstHit) return true;
    }
  }
  return false;
}

void GeomQueryWalkTree(GeomRayCast& c, const TriangleCellTree& tree) {
  const GeomCellRay r = GeomQueryCellRay(c, tree);
  float at = 0.0f;
  if (r.never || !GeomQueryCellEntry(r, tree.Cell(0), c.reach, &at)) return;
  const Zev_geometric& g = *c.visual;
  // Bit offsets of each element's triangles; without the scratch memory
  // shared triangles are simply tested again.
  uint64_t total = 0;
  uint32_t localBase[8];
  uint32_t* base = g.m_ElementCount <= 8 ? localBase
                                         : static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * g.m_ElementCount));
  for (uint32_t e = 0; base && e < g.m_ElementCount; ++e) {
    base[e] = static_cast<uint32_t>(total);
    total += g.m_Elements[e].mu32_TriangleCount;
  }
  GeomTestedSet tested(total);
  c.elementBase = total < (uint64_t{1} << 32) ? base : nullptr;
  c.tested = &tested;
  GeomQueryVisitCell(c, r, tree, 0, 0);
  if (base != localBase) std::free(base);
  c.tested = nullptr;
  c.elementBase = nullptr;
}

}  // namespace

namespace GeometryQuery {

bool RayCast(const Zev_geometric& visual, const Transform& frame, const mth::Vector3& start,
             const mth::Vector3& direction, GeometryRay& ray, GeometryHint& hint, GeometryFilter* filter) {
  if (!visual.bounds || !visual.m_Points || !visual.m_Elements) return false;
  GeomSurfaceCache surfaces;
  Transform inverse;
  inverse.SetInverse(frame);
  GeomRayCast c{};
  c.visual = &visual;
  c.frame = &frame;
  c.ray = &ray;
  c.hint = &hint;
  c.filter = filter;
  c.surfaces = &surfaces;
  c.scaled = frame.HasScale();
  c.origin = inverse.m_ScaledMatrix.TransformVector(start) + inverse.m_Translation;
  const mth::Vector3 along = inverse.m_ScaledMatrix.TransformVector(direction);
  c.direction = along.LengthSquared() > 0.0f ? along.Normalized() : mth::Vector3();
  c.firstHit = (ray.mu8_Flags & GeometryRay::kFirstHit) != 0;
  GeomQuerySetReach(c, c.scaled ? inverse.m_ScaledMatrix.TransformVector(direction * ray.mf_Distance).Length()
                                : ray.mf_Distance);
  if (!(c.reach >= 0.0f)) return false;

  BoxBounds box;
  visual.bounds->GetBounds(box);
  if (!mth::RayBoxIntersect(c.origin, c.direction, box, c.reach, nullptr, nullptr, 1)) return false;

  const GeometryHint previous = hint;
  if (previous.mi_Element >= 0 && previous.mi_Triangle >= 0 &&
      static_cast<uint32_t>(previous.mi_Element) < visual.m_ElementCount &&
      GeomQueryTestTriangle(c, static_cast<uint32_t>(previous.mi_Element), static_cast<uint32_t>(previous.mi_Triangle),
                            false) &&
      c.firstHit)
    return true;
  // The hinted triangle, when hit, is the one to beat; the walk only
  // replaces it with a closer one.
  if (!c.hit) hint = GeometryHint{};

  if (const TriangleCellTree* tree = visual.GetBoundsHelper(); tree && tree->CellCount()) {
    GeomQueryWalkTree(c, *tree);
    return c.hit;
  }
  for (uint32_t e = 0; e < visual.m_ElementCount; ++e) {
    if (!GeomQueryElementAccepted(c, e)) continue;
    for (uint32_t t = 0; t < visual.m_Elements[e].mu32_TriangleCount; ++t) {
      if (!GeomQuerySurfaceAccepted(c, e, t)) continue;
      if (GeomQueryTestTriangle(c, e, t, false) && c.firstHit) return true;
    }
  }
  return c.hit;
}

bool GetBounds(const Zev_geometric& visual, const Transform& frame, mth::Vector3& localMin, mth::Vector3& localMax,
               mth::Vector3& worldMin, mth::Vector3& worldMax) {
  if (!visual.m_Points || !visual.m_PointCount) return false;
  const mth::Matrix44& linear = GeomQueryLinear(frame);
  mth::Vector3 lo = visual.m_Points[0], hi = lo;
  const mth::Vector3 first = linear.TransformVector(lo) + frame.m_Translation;
  mth::Vector3 wlo = first, whi = first;
  for (uint32_t i = 1; i < visual.m_PointCount; ++i) {
    const mth::Vector3& p = visual.m_Points[i];
    const mth::Vector3 w = linear.TransformVector(p) + frame.m_Translation;
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = std::min(lo[axis], p[axis]);
      hi[axis] = std::max(hi[axis], p[axis]);
      wlo[axis] = std::min(wlo[axis], w[axis]);
      whi[axis] = std::max(whi[axis], w[axis]);
    }
  }
  const mth::Vector3 margin(kGeomBoundsMargin, kGeomBoundsMargin, kGeomBoundsMargin);
  localMin = lo - margin;
  localMax = hi + margin;
  worldMin = wlo - margin;
  worldMax = whi + margin;
  return true;
}

uint16_t GetEntryWord(const Zev_geometric& visual, uint32_t selector, int32_t element, int32_t triangle) {
  if (selector > 1 || element < 0 || triangle < 0) return 0;
  const GeomSurfaceWords* words = visual.GetSurfaceWords(static_cast<uint32_t>(element));
  if (!words || static_cast<uint32_t>(triangle) >= words->mu32_Count) return 0;
  return words->mp_Pairs[2 * static_cast<size_t>(triangle) + selector];
}

GeometryView View(const Zev_geometric& visual) {
  GeometryView view;
  view.mp_Elements = visual.m_Elements;
  view.mu32_ElementCount = visual.m_ElementCount;
  view.mp_Points = visual.m_Points;
  view.mu32_PointCount = visual.m_PointCount;
  return view;
}

const ElementAdjacency* GetAdjacency(const Zev_geometric& visual) { return visual.GetAdjacency(); }

bool BuildAdjacency(Zev_geometric& visual) { return visual.BuildAdjacency(); }

uint32_t CellCount(const Zev_geometric& visual) {
  const TriangleCellTree* tree = visual.GetBoundsHelper();
  return tree ? tree->CellCount() : 0;
}

void CellBox(const Zev_geometric& visual, uint32_t cell, mth::Vector3& boxMin, mth::Vector3& boxMax) {
  visual.GetBoundsHelper()->CellBox(cell, boxMin, boxMax);
}

const TriangleCell& Cell(const Zev_geometric& visual, uint32_t cell) { return visual.GetBoundsHelper()->Cell(cell); }

const BoundingVolume* GetBoundingVolume(const Zev_geometric& visual) { return visual.bounds; }

void* GetCollisionMesh(Zev_geometric& visual, bool create) { return visual.GetCollisionMesh(create); }

Zev_geometric* CreateCollisionGeometry(const CollisionGeometryDesc& desc) {
  const bool tree = (desc.mu32_Flags & CollisionGeometryDesc::kTriangleTree) != 0;
  auto* geometry = new (std::nothrow) Zev_geometric();
  if (!geometry) return nullptr;
  if (!geometry->Create(desc.mu32_PointCount, 0, 0, desc.mu32_ElementCount, 0, 0, 0, 0,
                        tree ? Zev_geometric::kKeepSource : 0, false, false)) {
    geometry->Release();
    return nullptr;
  }
  for (uint32_t i = 0; i < desc.mu32_PointCount && desc.mp_Points; ++i)
    geometry->SetPoint(i, desc.mp_Points[i].x, desc.mp_Points[i].y, desc.mp_Points[i].z);
  for (uint32_t e = 0; e < desc.mu32_ElementCount; ++e) {
    const CollisionElementDesc& element = desc.mp_Elements[e];
    if (!geometry->SetElement(e, element.mu32_TriangleCount, element.mu16_Material, element.mu16_SecondMaterial,
                              false)) {
      geometry->Release();
      return nullptr;
    }
    for (uint32_t t = 0; t < element.mu32_TriangleCount && element.mp_Points; ++t) {
      GeomTriangle triangle{};
      for (uint32_t k = 0; k < 3; ++k) triangle.mu16_Points[k] = element.mp_Points[3 * t + k];
      geometry->SetTriangle(e, t, triangle);
    }
    if (element.mp_SurfaceWords &&
        !geometry->SetSurfaceWords(e, element.mu32_TriangleCount, element.mp_SurfaceWords)) {
      geometry->Release();
      return nullptr;
    }
  }
  if (desc.mu32_Flags & (CollisionGeometryDesc::kBounds | CollisionGeometryDesc::kTriangleTree))
    geometry->UpdateBounds(tree, false);
  return geometry;
}

void Release(Zev_geometric* visual) {
  if (visual) visual->Release();
}

}  // namespace GeometryQuery

}  // namespace zev
