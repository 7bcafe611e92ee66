/*
 * Finds what a moving or resting query primitive meets among the triangles of a height field or a
 * mesh. The entry points at the end gather candidate indices into a CandidateList and wrap the
 * target in FieldTriangles or MeshTriangles, so that both kinds of target share the same
 * templates. Sweeps then go through SweepCandidates, which sorts the candidates and runs
 * SweepTriangle on them; contact queries go through ContactCandidates, which keeps the gathering
 * order. No state outlives a call, and heap blocks taken for large candidate sets are released
 * before it returns.
 */
#include "collision/query/trianglesweep.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "collision/query/querycontacts.h"
#include "collision/query/queryrecords.h"
#include "runtime/heightfieldshape.h"
#include "runtime/physicsallocator.h"
#include "runtime/physicsmaterial.h"
#include "runtime/trianglemesh.h"
#include "runtime/trianglemeshshape.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

// Sizes the index list's stack array as well as the sort array in SweepCandidates, so a cast with
// at most 128 candidates sorts them without a heap block.
constexpr uint32_t kSweepStackCandidates = 128;

struct Bounds {
  float min[3];
  float max[3];
};

// The primitive's box at its start, margin and pad included.
Bounds StartBounds(const SweepPrimitive& q, float pad = 0.0f) {
  Bounds b;
  float centre[3], half[3];
  switch (q.kind) {
    case SweepPrimitive::kBox: {
      PhysVector4::StoreXyz(q.box.translation, centre);
      float rows[3][3], h[3];
      for (int i = 0; i < 3; ++i) PhysVector4::StoreXyz(q.box.row[i], rows[i]);
      PhysVector4::StoreXyz(q.box.halfExtents, h);
      for (int axis = 0; axis < 3; ++axis) {
        // Each box axis adds its half extent times the size of its component along this axis of
        // the target's frame. Half extents of 1 turned 45 degrees about z give 0.707 + 0.707 =
        // 1.414 in x and y, and still 1 in z.
        half[axis] = 0.0f;
        for (int i = 0; i < 3; ++i) half[axis] += std::fabs(rows[i][axis]) * h[i];
      }
      break;
    }
    case SweepPrimitive::kSphere:
      PhysVector4::StoreXyz(q.centre, centre);
      // A centre has no extent of its own; the radius enters below as the margin.
      for (float& h : half) h = 0.0f;
      break;
    default: {
      float p0[3], p1[3];
      PhysVector4::StoreXyz(q.segment.p0, p0);
      PhysVector4::StoreXyz(q.segment.p1, p1);
      for (int i = 0; i < 3; ++i) {
        centre[i] = 0.5f * (p0[i] + p1[i]);
        half[i] = 0.5f * std::fabs(p1[i] - p0[i]);
      }
      break;
    }
  }
  for (int i = 0; i < 3; ++i) {
    b.min[i] = centre[i] - half[i] - q.margin - pad;
    b.max[i] = centre[i] + half[i] + q.margin + pad;
  }
  return b;
}

// How far along d the primitive's leading surface starts.
float Front(const SweepPrimitive& q, const PhysVector4& d) {
  PhysVector4 s;
  switch (q.kind) {
    case SweepPrimitive::kBox:
      s = q.box.translation;
      for (int i = 0; i < 3; ++i) {
        // Choosing the sign per box axis sums up to the corner farthest along d. An unrotated box
        // at the origin with half extents 1, 2, 3 and d = (0, -1, 0) gives the corner (1, -2, 3),
        // whose projection on d is 2.
        const float sign = Dot(q.box.row[i], d) < 0.0f ? -1.0f : 1.0f;
        const float h = q.box.halfExtents.Lane(i);
        s = PhysVector4::Add(s, PhysVector4::Mul(q.box.row[i], PhysVector4::Splat(sign * h)));
      }
      break;
    case SweepPrimitive::kSphere:
      s = q.centre;
      break;
    default:
      // When the segment is perpendicular to d both ends project equally, so falling back to p0
      // changes nothing.
      s = Dot(PhysVector4::Sub(q.segment.p1, q.segment.p0), d) > 0.0f ? q.segment.p1 : q.segment.p0;
      break;
  }
  return Dot(s, d) + q.margin;
}

bool SweepTriangle(SweepHit& hit, const PhysVector4 corners[3], const SweepPrimitive& q, const PhysVector4& motion) {
  const GjkTriangleProxy triangle = {PhysVector4::ClearW(corners[0]), PhysVector4::ClearW(corners[1]),
                                     PhysVector4::ClearW(corners[2])};
  // The triangle stands still without a margin while the primitive carries its own margin and the
  // whole motion. That makes hit.fraction a share of the motion, which callers multiply by the
  // cast length to get a distance.
  const PhysVector4 still = PhysVector4::Zero();
  switch (q.kind) {
    case SweepPrimitive::kBox:
      return SweepConvexPair(&hit, triangle, 0.0f, still, q.box, q.margin, motion, true, kSweepIterationLimit);
    case SweepPrimitive::kSphere:
      return SweepConvexPair(&hit, triangle, 0.0f, still, q.centre, q.margin, motion, true, kSweepIterationLimit);
    default:
      return SweepConvexPair(&hit, triangle, 0.0f, still, q.segment, q.margin, motion, true, kSweepIterationLimit);
  }
}

struct Candidate {
  uint32_t triangle;
  float key;
};

// Candidate indices: the first gather goes to the stack; a gather that
// fills it is repeated into a heap block with room for every triangle.
template <typename Index>
class CandidateList {
 public:
  template <typename Gather>
  CandidateList(uint32_t triangleCount, const Gather& gather) {
    const uint32_t first = std::min(triangleCount, kSweepStackCandidates);
    m_count = gather(m_stack, first);
    m_items = m_stack;
    // A full stack array may mean the gather was cut short, so it runs again from the start and
    // the first results are dropped. If the target has exactly 128 triangles none can be lacking,
    // and the second run is skipped.
    if (m_count == kSweepStackCandidates && triangleCount > kSweepStackCandidates) {
      m_heap = static_cast<Index*>(PhysicsAlloc(sizeof(Index) * triangleCount, 16));
      if (m_heap == nullptr) return;  // keep the first 128 rather than nothing
      m_items = m_heap;
      m_count = gather(m_heap, triangleCount);
    }
  }
  ~CandidateList() {
    if (m_heap != nullptr) PhysicsFree(m_heap);
  }
  // A copy would keep m_items pointing into the other object's stack array, and two destructors
  // would free the same heap block.
  CandidateList(const CandidateList&) = delete;
  CandidateList& operator=(const CandidateList&) = delete;

  uint32_t Count() const { return m_count; }
  uint32_t operator[](uint32_t i) const { return m_items[i]; }

 private:
  Index m_stack[kSweepStackCandidates];
  Index* m_items = nullptr;
  Index* m_heap = nullptr;
  uint32_t m_count = 0;
};

// The triangles of either target, as the sweep passes see them.
struct FieldTriangles {
  const HeightFieldShape& field;
  // True when the target has per-triangle materials. Otherwise the passes skip the material test
  // altogether, and sweeps report the shape's own material with each hit.
  bool filtered;
  void Corners(uint32_t t, PhysVector4 out[3]) const { field.GetTriangle(t, out); }
  // A cell byte out of range reads as the shape's own material.
  PhysicsMaterial* Material(uint32_t t) const {
    PhysicsMaterial* m = field.TriangleMaterial(t);
    return m != nullptr ? m : field.m_material;
  }
  PhysicsMaterial* ShapeMaterial() const { return field.m_material; }
  int32_t Feature(uint32_t t) const { return static_cast<int32_t>(t); }
  uint32_t ContactFeature(uint32_t t) const { return t; }
};

struct MeshTriangles {
  const TriangleMesh& mesh;
  const TriangleMeshShape* shape;
  // Applied whenever Corners reads a vertex, because the mesh data itself stays unscaled. Code
  // that takes vertices straight from the mesh would be in a different space from the query.
  float scale[3];
  bool filtered;
  void Corners(uint32_t t, PhysVector4 out[3]) const {
    const MeshTriangle& tri = mesh.m_triangles[t];
    for (int i = 0; i < 3; ++i) {
      const MeshPoint& p = mesh.m_vertices[tri.v[i]];
      out[i] = PhysVector4::Make(p.x * scale[0], p.y * scale[1], p.z * scale[2], 0.0f);
    }
  }
  PhysicsMaterial* Material(uint32_t t) const {
    if (shape == nullptr) return nullptr;
    PhysicsMaterial* m = shape->TriangleMaterial(t);
    return m != nullptr ? m : shape->m_material;
  }
  PhysicsMaterial* ShapeMaterial() const { return shape != nullptr ? shape->m_material : nullptr; }
  int32_t Feature(uint32_t t) const {
    return t < mesh.m_sourceIndex.count ? static_cast<int32_t>(mesh.m_sourceIndex[t]) : static_cast<int32_t>(t);
  }
  // The current index in the high half, its face group in the low half.
  uint32_t ContactFeature(uint32_t t) const {
    // Mesh candidates are 16-bit indices, so the shift loses no bits. Triangle 5 in face group 3
    // gives 0x00050003; a triangle without a group entry gets 0 in the low half.
    return t << 16 | (t < mesh.m_faceGroups.count ? mesh.m_faceGroups[t] : 0u);
  }
};

// Whether a triangle's material passes the cast's selection: the
// collision-filter test when pairFilter, the material-id masks otherwise.
bool Accepts(const PhysicsMaterial* m, const SweepCast& cast, bool pairFilter) {
  // With neither a triangle material nor a shape material there is nothing to match against, so
  // the triangle is left out.
  if (m == nullptr) return false;
  if (pairFilter) return CollisionFilter::Test(cast.filter, m->m_filter, false, false);
  return !MaterialFilter{cast.materialAny, cast.materialAll}.Rejects(static_cast<uint32_t>(m->m_materialId));
}

void AppendSweepHit(RayHitList& list, const SweepHit& hit, float length, PhysicsMaterial* material, int32_t feature) {
  // The feature is written into the last record afterwards, which relies on AddSweepHit having put
  // the new hit at the end of the list.
  AddSweepHit(list, hit, length, material);
  list[list.Count() - 1].feature = feature;
}

// Both passes over the candidates ordered by their lower bound.
template <typename Triangles, typename Index>
bool SweepCandidates(const Triangles& triangles, const CandidateList<Index>& candidates, const SweepPrimitive& q,
                     const SweepCast& cast, bool pairFilter, RayHitList* list) {
  const uint32_t n = candidates.Count();
  if (n == 0) return false;
  const PhysVector4 d = PhysVector4::ClearW(cast.direction);
  // Distances below are compared with projections on d, so the direction has to be of unit length
  // for the early stops to hold.
  const PhysVector4 motion = PhysVector4::ClearW(PhysVector4::Mul(d, PhysVector4::Splat(cast.length)));
  Candidate stackOrder[kSweepStackCandidates];
  Candidate* order = stackOrder;
  if (n > kSweepStackCandidates) {
    order = static_cast<Candidate*>(PhysicsAlloc(sizeof(Candidate) * n, 16));
    if (order == nullptr) return false;
  }
  const float front = Front(q, d);
  for (uint32_t i = 0; i < n; ++i) {
    PhysVector4 c[3];
    triangles.Corners(candidates[i], c);
    // The nearest corner's projection minus the primitive's front is the least travel before the
    // two can touch. With a front at 2 and corners at 5, 6 and 9 the key is 3. It is negative when
    // the triangle starts level with or behind the front, which still allows a hit.
    order[i] = {candidates[i], std::min({Dot(c[0], d), Dot(c[1], d), Dot(c[2], d)}) - front};
  }
  // A stable sort keeps triangles with equal keys in gathering order, so ties come out the same
  // way for the same gather.
  std::stable_sort(order, order + n, [](const Candidate& a, const Candidate& b) { return a.key < b.key; });

  bool found = false;
  if ((cast.flags & QueryOptions::kAllTriangleHits) != 0) {
    // The top bit of hitLimit is not part of the count. A limit of 0 means no limit here: the stop
    // test in the loop is then never taken.
    const uint32_t limit = cast.hitLimit & 0x7FFFFFFFu;
    float far = limit != 0 ? -FLT_MAX : FLT_MAX;
    uint32_t hits = 0;
    for (uint32_t i = 0; i < n; ++i) {
      // Reaching the limit is not enough to stop, since a later triangle may still be hit sooner
      // than one already listed. With a limit of 2 and hits at 1 and 4, a key of 3 is still tested
      // and may add a third hit, while a key of 4.2 ends the pass. The list can therefore exceed
      // the limit, but it holds the nearest hits.
      if (limit != 0 && hits >= limit && order[i].key > far) break;
      const uint32_t t = order[i].triangle;
      PhysicsMaterial* material = triangles.filtered ? triangles.Material(t) : triangles.ShapeMaterial();
      if (triangles.filtered && !Accepts(material, cast, pairFilter)) continue;
      PhysVector4 c[3];
      triangles.Corners(t, c);
      SweepHit hit;
      if (!SweepTriangle(hit, c, q, motion)) continue;
      ++hits;
      found = true;
      // Without a list the first hit settles the answer, whichever triangle it belongs to.
      if (list == nullptr) break;
      AppendSweepHit(*list, hit, cast.length, material, triangles.Feature(t));
      far = std::max(far, hit.fraction * cast.length);
    }
  } else {
    // The best hit starts beyond the motion so that a hit at its very end
    // is reported with its own point, normal and triangle.
    SweepHit best{};
    best.fraction = FLT_MAX;
    float bestDistance = FLT_MAX;
    uint32_t bestTriangle = 0;
    PhysicsMaterial* bestMaterial = triangles.ShapeMaterial();
    for (uint32_t i = 0; i < n; ++i) {
      // Keys ascend, so once one exceeds the best distance all later ones do too, and the pass can
      // end instead of skipping just this triangle.
      if (order[i].key > bestDistance) break;
      const uint32_t t = order[i].triangle;
      PhysicsMaterial* material = triangles.filtered ? triangles.Material(t) : triangles.ShapeMaterial();
      if (triangles.filtered && !Accepts(material, cast, pairFilter)) continue;
      PhysVector4 c[3];
      triangles.Corners(t, c);
      // The corner order decides which way the normal points. Only the sign of its product with d
      // matters, so it is not normalised; a triangle met edge-on gives 0 and is kept.
      const PhysVector4 normal = PhysVector4::Cross3(PhysVector4::Sub(c[1], c[0]), PhysVector4::Sub(c[2], c[0]));
      if (Dot(d, normal) > 0.0f) continue;  // reached from behind
      SweepHit hit;
      if (!SweepTriangle(hit, c, q, motion)) continue;
      found = true;
      if (list == nullptr) break;
      // On equal fractions the earlier candidate stays, so the result depends on the sorted order.
      if (hit.fraction < best.fraction) {
        best = hit;
        bestDistance = hit.fraction * cast.length;
        bestTriangle = t;
        bestMaterial = material;
      }
    }
    if (found && list != nullptr) AppendSweepHit(*list, best, cast.length, bestMaterial, triangles.Feature(bestTriangle));
  }
  // Both passes leave their loops with break rather than return so that this release is always
  // reached.
  if (order != stackOrder) PhysicsFree(order);
  return found;
}

// The box the primitive covers over its whole motion.
Bounds SweptBounds(const SweepPrimitive& q, const SweepCast& cast) {
  Bounds b = StartBounds(q);
  float d[3];
  PhysVector4::StoreXyz(cast.direction, d);
  for (int i = 0; i < 3; ++i) {
    const float m = d[i] * cast.length;
    // Only the side facing the motion moves. A box from 0 to 1 with a motion of -3 becomes -3 to
    // 1.
    b.min[i] = std::min(b.min[i], b.min[i] + m);
    b.max[i] = std::max(b.max[i], b.max[i] + m);
  }
  return b;
}

// The contact pass: every candidate whose material the request's filter
// accepts, in gathering order, until the hit limit is reached.
template <typename Triangles, typename Index>
uint32_t ContactCandidates(const Triangles& triangles, const CandidateList<Index>& candidates,
                           const SweepPrimitive& q, const QueryContactRequest& request, ContactPoint* out) {
  // Unlike in the sweep, a limit of 0 here yields no contacts at all, because the loop condition
  // fails at once.
  const uint32_t limit = request.hitLimit & 0x7FFFFFFFu;
  uint32_t count = 0;
  for (uint32_t i = 0; i < candidates.Count() && count < limit; ++i) {
    const uint32_t t = candidates[i];
    if (triangles.filtered) {
      const PhysicsMaterial* m = triangles.Material(t);
      if (m == nullptr || !CollisionFilter::Test(request.filter, m->m_filter, false, false)) continue;
    }
    PhysVector4 corners[3];
    triangles.Corners(t, corners);
    // TriangleContacts advances count itself and may write several records for one triangle, so
    // the old value marks where this triangle's records begin.
    const uint32_t before = count;
    switch (q.kind) {
      case SweepPrimitive::kBox: TriangleContacts(corners, q.box, q.margin, out, count, limit); break;
      case SweepPrimitive::kSphere: TriangleContacts(corners, q.centre, q.margin, out, count, limit); break;
      default: TriangleContacts(corners, q.segment, q.margin, out, count, limit); break;
    }
    for (uint32_t k = before; k < count; ++k) {
      out[k].featureId = 0;
      out[k].manifoldKey = triangles.ContactFeature(t);
    }
  }
  return count;
}

// The mesh's candidates for the box the primitive covers along the cast
// (built in the caller's variable: the list points into itself).
CandidateList<uint16_t> GatherMeshCandidates(const TriangleMesh& mesh, const MeshTriangles& triangles,
                                             const SweepPrimitive& query, const PhysVector4& direction, float length,
                                             float pad = 0.0f) {
  // This is the box at rest: QuerySweep receives the direction and length and does the sweeping,
  // whereas the height field path hands over a box already stretched along the motion.
  const Bounds box = StartBounds(query, pad);
  float centre[3], half[3], d[3];
  for (int i = 0; i < 3; ++i) {
    centre[i] = 0.5f * (box.min[i] + box.max[i]);
    half[i] = box.max[i] - centre[i];
  }
  PhysVector4::StoreXyz(direction, d);
  // The callback refers to this function's locals, which is sound because the list's constructor
  // is the only place that calls it.
  return CandidateList<uint16_t>(mesh.TriangleCount(), [&](uint16_t* out, uint32_t capacity) {
    return mesh.m_tree.QuerySweep(centre, d, length, out, capacity, half, triangles.scale);
  });
}

MeshTriangles MeshTrianglesOf(const TriangleMesh& mesh, const TriangleMeshShape* shape) {
  // Without per-triangle materials filtered stays false, even if the shape has a material of its
  // own.
  MeshTriangles triangles{mesh, shape, {1.0f, 1.0f, 1.0f}, shape != nullptr && shape->m_triangleMaterials.count != 0};
  if (shape != nullptr)
    for (int i = 0; i < 3; ++i) triangles.scale[i] = shape->m_scale[i];
  return triangles;
}

}  // namespace

SweepPrimitive SweepPrimitive::Box(const GjkBoxProxy& box) {
  // Value initialisation zeroes the proxies this kind does not use; kind decides which one the
  // passes read.
  SweepPrimitive q{};
  q.kind = kBox;
  q.box = box;
  q.margin = 0.0f;
  return q;
}

SweepPrimitive SweepPrimitive::Sphere(const PhysVector4& centre, float radius) {
  SweepPrimitive q{};
  q.kind = kSphere;
  q.centre = PhysVector4::ClearW(centre);
  q.margin = radius;
  return q;
}

SweepPrimitive SweepPrimitive::Capsule(const GjkSegmentProxy& segment, float radius) {
  SweepPrimitive q{};
  q.kind = kCapsule;
  q.segment = {PhysVector4::ClearW(segment.p0), PhysVector4::ClearW(segment.p1)};
  q.margin = radius;
  return q;
}

bool SweepAgainstHeightField(const HeightFieldShape& field, const SweepPrimitive& query, const SweepCast& cast,
                             RayHitList* list) {
  const Bounds box = SweptBounds(query, cast);
  const CandidateList<uint32_t> candidates(field.TriangleCount(), [&](uint32_t* out, uint32_t capacity) {
    return field.CollectTriangles(box.min, box.max, out, capacity);
  });
  const FieldTriangles triangles{field, field.cellMaterials.count != 0};
  return SweepCandidates(triangles, candidates, query, cast, false, list);
}

bool SweepAgainstTriangleMesh(const TriangleMesh& mesh, const TriangleMeshShape* shape, const SweepPrimitive& query,
                              const SweepCast& cast, RayHitList* list) {
  const MeshTriangles triangles = MeshTrianglesOf(mesh, shape);
  const CandidateList<uint16_t> candidates = GatherMeshCandidates(mesh, triangles, query, cast.direction, cast.length);
  // Chooses between the two tests in Accepts, and matters only when the shape has per-triangle
  // materials.
  const bool pairFilter = (cast.flags & QueryOptions::kPairFilter) != 0;
  return SweepCandidates(triangles, candidates, query, cast, pairFilter, list);
}

uint32_t ContactsAgainstHeightField(const HeightFieldShape& field, const SweepPrimitive& query,
                                    const QueryContactRequest& request, ContactPoint* out, float pad) {
  const Bounds box = StartBounds(query, pad);
  const CandidateList<uint32_t> candidates(field.TriangleCount(), [&](uint32_t* list, uint32_t capacity) {
    return field.CollectTriangles(box.min, box.max, list, capacity);
  });
  const FieldTriangles triangles{field, field.cellMaterials.count != 0};
  return ContactCandidates(triangles, candidates, query, request, out);
}

uint32_t ContactsAgainstTriangleMesh(const TriangleMesh& mesh, const TriangleMeshShape* shape,
                                     const SweepPrimitive& query, const QueryContactRequest& request,
                                     ContactPoint* out, float pad) {
  const MeshTriangles triangles = MeshTrianglesOf(mesh, shape);
  const CandidateList<uint16_t> candidates =
      GatherMeshCandidates(mesh, triangles, query, PhysVector4::Make(0, 0, 1, 0), 0.0f, pad);
  return ContactCandidates(triangles, candidates, query, request, out);
}

}  // namespace motion
