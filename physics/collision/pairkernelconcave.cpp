/*
 * Tests a triangle mesh or height field (shape A) against one convex shape (shape B) by cutting
 * the pair down to single triangles. B's box, computed in A's frame, gathers candidate triangles
 * through a source object; a material or mask filter drops some, and the rest go one by one to the
 * routine for B's kind. The overlap path stops at the first hit. The contact path appends to the
 * caller's buffer until it is full, then may thin mesh contacts per face id. A source must have
 * Collect called before its triangles are read, since that call sets the list they come from.
 */
#include "collision/pairkernelconcave.h"

#include <cmath>
#include <cstring>

#include "collision/contactgeometry.h"
#include "collision/hullcontacts.h"
#include "collision/hullpolyhedra.h"
#include "collision/hullseparation.h"
#include "collision/pairkerneltriangle.h"
#include "collision/triangleoverlap.h"
#include "runtime/convexshape.h"
#include "runtime/heightfieldshape.h"
#include "runtime/physicsmaterial.h"
#include "runtime/primitiveshapes.h"
#include "runtime/trianglemesh.h"
#include "runtime/trianglemeshshape.h"
#include "runtime/vectorops.h"

namespace motion {

using V = PhysVector4;

bool MaterialsCollide(const PhysicsMaterial* a, const PhysicsMaterial* b) {
  if (a == nullptr || b == nullptr) return true;
  return CollisionFilter::Test(a->m_filter, b->m_filter, false, false);
}

// Wraps the triangle in a hull of its own so that the general polyhedron routine can do the work.
// The corners are already in world space, hence the identity transform for the second hull. A
// shape without hull data, or corners that MakeTriangleHull refuses, give no contacts.
uint32_t HullTriangleContacts(const ConvexShapeBase& hull, const PhysTransform& hullTransform, const PhysVector4& v0,
                              const PhysVector4& v1, const PhysVector4& v2, ContactPoint* out, uint32_t capacity,
                              uint8_t reduce, uint8_t edges) {
  const ConvexHull* polyhedron = static_cast<const ConvexShape&>(hull).m_hull;
  if (polyhedron == nullptr) return 0;
  TriangleHull triangle;
  if (!MakeTriangleHull(triangle, v0, v1, v2)) return 0;
  return PolyhedraContacts(out, capacity, hullTransform, *polyhedron, PhysTransform::Identity(), triangle.hull,
                           reduce != 0, edges != 0, PolyhedraFallback::kWhenNone);
}

// Both hulls get the identity transform because the corners arrive in the hull's own frame; the
// caller must convert them first.
bool HullTriangleOverlap(const ConvexShapeBase& hull, const PhysVector4& v0, const PhysVector4& v1,
                         const PhysVector4& v2) {
  const ConvexHull* polyhedron = static_cast<const ConvexShape&>(hull).m_hull;
  if (polyhedron == nullptr) return false;
  TriangleHull triangle;
  if (!MakeTriangleHull(triangle, v0, v1, v2)) return false;
  const PhysTransform identity = PhysTransform::Identity();
  HullHullSeparation separation;
  HullHullSeparatingAxes(separation, identity, *polyhedron, identity, triangle.hull, true);
  // Kind 3 is the result read as separated; the other kinds count as overlap.
  return separation.kind != 3;
}

namespace {

// Size of the candidate lists kept inside the source objects. A query that fills one is repeated
// into a heap block.
constexpr uint32_t kConcaveStackCandidates = 128;

// B's transform in A's frame.
PhysTransform Relative(const PhysTransform& a, const PhysTransform& b) {
  PhysMatrix33 rotation;
  for (int i = 0; i < 3; ++i) rotation.row[i] = a.row[i];
  const PhysMatrix33 inverse = PhysMatrix33::Inverse(rotation);
  PhysTransform r;
  for (int i = 0; i < 3; ++i) r.row[i] = V::ClearW(PhysMatrix33::Combine(inverse, b.row[i]));
  // The origins are subtracted before rotating, so the result is B's position as seen from A. With
  // A unrotated at (1,0,0) and B at (4,0,0) it is (3,0,0).
  r.row[3] = V::ClearW(PhysMatrix33::Combine(inverse, V::Sub(b.row[3], a.row[3])));
  return r;
}

// The triangles of a concave shape: candidates under a local box, their
// corners in the shape's frame, their materials and manifold keys.
class MeshSource {
 public:
  // The cast is unchecked: the functor's ConcaveKind must match the real type of the shape.
  explicit MeshSource(const Shape* shape) : m_shape(static_cast<const TriangleMeshShape*>(shape)) {}
  ~MeshSource() {
    if (m_heap != nullptr) PhysicsFree(m_heap);
  }
  // A copy would free m_heap twice, and its m_items could still point into the other object's
  // m_list.
  MeshSource(const MeshSource&) = delete;
  MeshSource& operator=(const MeshSource&) = delete;

  // Fills the candidate list from a box in the shape's frame and returns its length. Call it once
  // per object: m_items is null until then, and m_heap holds one block only.
  uint32_t Collect(const float box[6]) {
    const TriangleMesh* mesh = m_shape->m_mesh;
    if (mesh == nullptr) return 0;
    const uint32_t n = mesh->TriangleCount();
    if (n == 0) return 0;
    if (n == 1) {  // no tree node for a single triangle
      m_list[0] = 0;
      m_items = m_list;
      return 1;
    }
    // The tree is built on unscaled vertices: scale the box down instead.
    float local[6];
    // A negative scale swaps the two bounds, so they are put back in order: -1..3 under a scale of
    // -2 divides to 0.5 and -1.5 and is stored as -1.5..0.5. The scale must not be zero.
    for (int k = 0; k < 3; ++k) {
      const float a = box[k] / m_shape->m_scale[k];
      const float b = box[k + 3] / m_shape->m_scale[k];
      local[k] = a < b ? a : b;
      local[k + 3] = a < b ? b : a;
    }
    const uint32_t capacity = n < kConcaveStackCandidates ? n : kConcaveStackCandidates;
    uint32_t count = mesh->m_tree.QueryBox(local, m_list, capacity);
    m_items = m_list;
    // A full list may have been cut short, so the query runs again with room for every triangle. A
    // mesh of 100 triangles has capacity 100 and can't get here; one of 500 that yields 128 hits
    // is queried again with 500 entries.
    if (count == kConcaveStackCandidates) {
      m_heap = static_cast<uint16_t*>(PhysicsAlloc(sizeof(uint16_t) * n, 16));
      count = mesh->m_tree.QueryBox(local, m_heap, n);
      m_items = m_heap;
    }
    return count;
  }
  uint32_t Triangle(uint32_t i) const { return m_items[i]; }
  // Applies the scale that Collect divided out of the box, which puts the corners in the same
  // frame as f.relative.
  void Corners(uint32_t t, V out[3]) const {
    const TriangleMesh& mesh = *m_shape->m_mesh;
    for (int i = 0; i < 3; ++i) {
      const MeshPoint& p = mesh.m_vertices[mesh.m_triangles[t].v[i]];
      out[i] = V::Make(p.x * m_shape->m_scale[0], p.y * m_shape->m_scale[1], p.z * m_shape->m_scale[2], 0.0f);
    }
  }
  bool HasTriangleMaterials() const { return m_shape->m_triangleMaterials.count != 0; }
  const PhysicsMaterial* Material(uint32_t t) const { return m_shape->TriangleMaterial(t); }
  // The low half is the face id that FaceNormalFilter groups by, the high half the triangle.
  // Triangle 5 in face group 2 gives 0x00050002; without a group entry the triangle stands in for
  // its face and the key is 0x00050005.
  uint32_t Key(uint32_t t) const {
    const TriangleMesh& mesh = *m_shape->m_mesh;
    const uint32_t face = t < mesh.m_faceGroups.count ? mesh.m_faceGroups[t] : t;
    return (face & 0xFFFFu) | (t << 16);
  }
  static constexpr bool kFaceFilter = true;

 private:
  const TriangleMeshShape* m_shape;
  uint16_t m_list[kConcaveStackCandidates];
  uint16_t* m_heap = nullptr;
  const uint16_t* m_items = nullptr;
};

// Offers the same calls as MeshSource so that the run templates accept either. Indices are 32 bits
// wide here, and the box is passed on unchanged because the field itself does the lookup.
class HeightFieldSource {
 public:
  explicit HeightFieldSource(const Shape* shape) : m_field(static_cast<const HeightFieldShape*>(shape)) {}
  ~HeightFieldSource() {
    if (m_heap != nullptr) PhysicsFree(m_heap);
  }
  HeightFieldSource(const HeightFieldSource&) = delete;
  HeightFieldSource& operator=(const HeightFieldSource&) = delete;

  uint32_t Collect(const float box[6]) {
    const uint32_t n = m_field->TriangleCount();
    if (n == 0) return 0;
    const uint32_t capacity = n < kConcaveStackCandidates ? n : kConcaveStackCandidates;
    uint32_t count = m_field->CollectTriangles(box, box + 3, m_list, capacity);
    m_items = m_list;
    // As in MeshSource, a full list may be incomplete and is collected again with room for the
    // whole field.
    if (count == kConcaveStackCandidates) {
      m_heap = static_cast<uint32_t*>(PhysicsAlloc(sizeof(uint32_t) * n, 16));
      count = m_field->CollectTriangles(box, box + 3, m_heap, n);
      m_items = m_heap;
    }
    return count;
  }
  uint32_t Triangle(uint32_t i) const { return m_items[i]; }
  void Corners(uint32_t t, V out[3]) const { m_field->GetTriangle(t, out); }
  bool HasTriangleMaterials() const { return true; }
  const PhysicsMaterial* Material(uint32_t t) const { return m_field->TriangleMaterial(t); }
  uint32_t Key(uint32_t t) const { return t; }
  // The key is a bare triangle index, so its low 16 bits are no face id and grouping by them would
  // mix unrelated triangles.
  static constexpr bool kFaceFilter = false;

 private:
  const HeightFieldShape* m_field;
  uint32_t m_list[kConcaveStackCandidates];
  uint32_t* m_heap = nullptr;
  const uint32_t* m_items = nullptr;
};

template <ConcaveKind A>
using SourceOf = std::conditional_t<A == ConcaveKind::kMesh, MeshSource, HeightFieldSource>;

// Decides per triangle in one of two modes. Unfiltered, the triangle's material is tested against
// the convex shape's; filtered, only the two masks count and other is unused.
struct Filter {
  bool filtered;
  uint32_t anyMask;
  uint32_t allMask;
  const PhysicsMaterial* other;

  bool Passes(const PhysicsMaterial* material) const {
    if (!filtered) return MaterialsCollide(material, other);
    // A missing material fails the mask test, whereas the unfiltered mode lets it collide.
    if (material == nullptr) return false;
    const uint32_t flags = static_cast<uint32_t>(material->m_materialId);
    // At least one bit of anyMask and every bit of allMask must be set. Flags 6 pass with anyMask
    // 2 and allMask 4; an anyMask of 0 rejects every triangle, an allMask of 0 demands nothing.
    return (flags & anyMask) != 0 && (flags & allMask) == allMask;
  }
};

// Keeps, per face id, only the contacts whose normals agree with that
// face's deepest contact.
uint32_t FaceNormalFilter(ContactPoint* out, uint32_t count) {
  uint16_t inlineIds[64];
  uint16_t* ids = inlineIds;
  uint32_t idCount = 0, idCapacity = 64;
  // First pass: list the distinct face ids. This must finish before contacts are removed, because
  // the second pass reorders the array.
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t id = static_cast<uint16_t>(out[i].manifoldKey & 0xFFFFu);
    bool seen = false;
    for (uint32_t j = 0; j < idCount && !seen; ++j) seen = ids[j] == id;
    if (seen) continue;
    if (idCount == idCapacity) {
      auto* grown = static_cast<uint16_t*>(PhysicsAlloc(sizeof(uint16_t) * idCapacity * 2, 16));
      std::memcpy(grown, ids, sizeof(uint16_t) * idCount);
      // Only a block from an earlier growth is freed; the first list lives on the stack.
      if (ids != inlineIds) PhysicsFree(ids);
      ids = grown;
      idCapacity *= 2;
    }
    ids[idCount++] = id;
  }
  for (uint32_t j = 0; j < idCount; ++j) {
    const uint16_t id = ids[j];
    // The smallest separation is the deepest contact. The strict comparison lets the first of
    // equals supply the reference normal.
    float best = 3.4028235e38f;
    float normal[3] = {0, 0, 0};
    for (uint32_t i = 0; i < count; ++i)
      if ((out[i].manifoldKey & 0xFFFFu) == id && out[i].separation < best) {
        best = out[i].separation;
        std::memcpy(normal, out[i].normal, sizeof normal);
      }
    for (uint32_t i = 0; i < count;) {
      const ContactPoint& p = out[i];
      if ((p.manifoldKey & 0xFFFFu) == id &&
          (std::fabs(p.normal[0] - normal[0]) > 0.001f || std::fabs(p.normal[1] - normal[1]) > 0.001f ||
           std::fabs(p.normal[2] - normal[2]) > 0.001f)) {
        // The last contact fills the gap and i stays put, so the moved one is tested too. Contacts
        // therefore don't keep their order. Against a reference of (0,1,0), a normal with x =
        // 0.0005 stays and one with x = 0.01 goes.
        out[i] = out[count - 1];
        --count;
        continue;
      }
      ++i;
    }
  }
  if (ids != inlineIds) PhysicsFree(ids);
  return count;
}

// Per-pair data of the convex shape in A's frame and world.
struct ConvexInA {
  PhysTransform a;         // A's transform (cleared)
  PhysTransform b;         // B's transform (cleared)
  PhysTransform relative;  // B in A's frame
};

V PointToWorld(const PhysTransform& t, const V& p) { return V::ClearW(t.TransformPoint(p)); }
// Dotting with the rows undoes the rotation, which holds only while they are perpendicular unit
// vectors.
V IntoFrame(const PhysTransform& t, const V& world) {
  const V d = V::Sub(world, t.row[3]);
  return V::Make(V::Dot3(d, t.row[0]).X(), V::Dot3(d, t.row[1]).X(), V::Dot3(d, t.row[2]).X(), 0.0f);
}

// Spheres and capsules are tested in A's frame through f.relative. For boxes and hulls the corners
// travel from A's frame to world and on into B's, where the shape is axis-aligned or its hull data
// applies directly.
template <ConvexKind B>
bool TriangleOverlaps(const Shape* shape, const ConvexInA& f, const V t[3]) {
  if constexpr (B == ConvexKind::kSphere) {
    const float r = static_cast<const SphereShape*>(shape)->m_radius;
    V q;
    ClosestPointOnTriangle(q, f.relative.row[3], t[0], t[1], t[2]);
    const V d = V::Sub(f.relative.row[3], q);
    // Comparing squares avoids a root, and exact touching counts as overlap.
    return V::Dot3(d, d).X() <= r * r;
  } else if constexpr (B == ConvexKind::kBox) {
    const float* h = static_cast<const BoxShape*>(shape)->m_halfExtents;
    V local[3];
    for (int i = 0; i < 3; ++i) local[i] = IntoFrame(f.b, PointToWorld(f.a, t[i]));
    return TriangleOverlapsBox(local[0], local[1], local[2], V::Make(h[0], h[1], h[2], 0.0f));
  } else if constexpr (B == ConvexKind::kCapsule) {
    const auto* capsule = static_cast<const CapsuleShape*>(shape);
    const float h = capsule->m_halfHeight;
    const V axis = f.relative.row[1];
    // The capsule's axis is its local Y row. The segment starts half a height below the centre and
    // spans twice that: a half height of 1.5 runs from -1.5 to 1.5 along the axis.
    const V start = V::Sub(f.relative.row[3], V::Mul(axis, V::Splat(h)));
    const V d = V::Mul(axis, V::Splat(2.0f * h));
    const float len = std::sqrt(V::Dot3(d, d).X());
    // A capsule of zero half height has no segment direction, so the axis itself is used instead
    // of dividing by zero.
    const V unit = len > 0.0f ? V::Mul(d, V::Splat(1.0f / len)) : axis;
    return SegmentTriangleWithinRadius(t[0], t[1], t[2], start, d, unit, V::Splat(capsule->m_radius));
  } else {
    V local[3];
    for (int i = 0; i < 3; ++i) local[i] = IntoFrame(f.b, PointToWorld(f.a, t[i]));
    return HullTriangleOverlap(*static_cast<const ConvexShapeBase*>(shape), local[0], local[1], local[2]);
  }
}

// Contacts of one triangle with the mesh or field as A; returns the count.
template <ConvexKind B>
uint32_t SubPairTriangleContacts(const SubPairContext& context, const ConvexInA& f, const V t[3], ContactPoint* out,
                          uint32_t capacity, uint32_t key) {
  const Shape* shape = context.shapeB;
  if constexpr (B == ConvexKind::kSphere) {
    // The sphere routine takes no capacity, so a full buffer has to be caught here.
    if (capacity == 0) return 0;
    const float r = static_cast<const SphereShape*>(shape)->m_radius;
    return SphereTriangleContact(f.relative.row[3], V::Splat(r), V::Splat(r * r), t[0], t[1], t[2], f.a, out, key);
  } else if constexpr (B == ConvexKind::kCapsule) {
    if (capacity == 0) return 0;
    const auto* capsule = static_cast<const CapsuleShape*>(shape);
    const float h = capsule->m_halfHeight;
    const V axis = f.relative.row[1];
    const V p0 = V::Sub(f.relative.row[3], V::Mul(axis, V::Splat(h)));
    const V p1 = V::Add(p0, V::Mul(axis, V::Splat(2.0f * h)));
    const uint32_t n = CapsuleTriangleContacts(p0, p1, V::Splat(h), V::Splat(capsule->m_radius), t[0], t[1], t[2], f.a,
                                               out, capacity, key);
    for (uint32_t i = 0; i < n; ++i) out[i].manifoldKey = key;
    return n;
  } else {
    // The box and hull routines work in world space, unlike the sphere and capsule ones, which
    // take A's frame plus f.a.
    V world[3];
    for (int i = 0; i < 3; ++i) world[i] = PointToWorld(f.a, t[i]);
    uint32_t n;
    if constexpr (B == ConvexKind::kBox) {
      float w[3][3];
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) w[i][k] = world[i].Lane(k);
      n = BoxTriangleContacts(static_cast<const BoxShape*>(shape)->m_halfExtents, f.b, w[0], w[1], w[2], out, capacity,
                              context.reduceContacts, context.testEdgeAxes);
    } else {
      n = HullTriangleContacts(*static_cast<const ConvexShapeBase*>(shape), f.b, world[0], world[1], world[2], out,
                               capacity, context.reduceContacts, context.testEdgeAxes);
    }
    // Limits the count to the slots the caller owns before the steps below write through it.
    if (n > capacity) n = capacity;
    // These routines treat the convex shape as the first body and the triangle as the second;
    // flipping restores the mesh or field as A.
    FlipContactPoints(out, n);
    for (uint32_t i = 0; i < n; ++i) out[i].manifoldKey = key;
    return n;
  }
}

ConvexInA Frames(const SubPairContext& context) {
  ConvexInA f;
  f.a = Cleared(context.transformA);
  f.b = Cleared(context.transformB);
  f.relative = Relative(f.a, f.b);
  return f;
}

// Passing f.relative to ComputeAabb yields B's box in A's frame, which is what Collect expects.
template <ConcaveKind A, ConvexKind B>
bool RunOverlap(const SubPairContext& context, const Filter& filter) {
  const ConvexInA f = Frames(context);
  float box[6];
  context.shapeB->ComputeAabb(box, f.relative);
  SourceOf<A> source(context.shapeA);
  const uint32_t count = source.Collect(box);
  // When this is false no triangle goes through the filter, masks included.
  const bool checkMaterials = source.HasTriangleMaterials();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t t = source.Triangle(i);
    if (checkMaterials && !filter.Passes(source.Material(t))) continue;
    V corners[3];
    source.Corners(t, corners);
    if (TriangleOverlaps<B>(context.shapeB, f, corners)) return true;
  }
  return false;
}

// Same gathering and filtering as RunOverlap, but each triangle writes behind the contacts of the
// previous ones. With capacity 16 and 5 contacts written, the next triangle gets out + 5 and 11
// slots. Once the buffer is full the remaining candidates are skipped, so their order decides
// which triangles contribute.
template <ConcaveKind A, ConvexKind B>
uint32_t RunCollide(const SubPairContext& context, ContactPoint* out, uint32_t capacity, const Filter& filter) {
  const ConvexInA f = Frames(context);
  float box[6];
  context.shapeB->ComputeAabb(box, f.relative);
  SourceOf<A> source(context.shapeA);
  const uint32_t candidates = source.Collect(box);
  const bool checkMaterials = source.HasTriangleMaterials();
  uint32_t count = 0;
  for (uint32_t i = 0; i < candidates && count < capacity; ++i) {
    const uint32_t t = source.Triangle(i);
    if (checkMaterials && !filter.Passes(source.Material(t))) continue;
    V corners[3];
    source.Corners(t, corners);
    count += SubPairTriangleContacts<B>(context, f, corners, out + count, capacity - count, source.Key(t));
  }
  // Runs after all triangles are in, since the deepest contact of a face may come from any of its
  // triangles. Height fields skip it through kFaceFilter.
  if (SourceOf<A>::kFaceFilter && context.reduceContacts != 0 && count != 0) count = FaceNormalFilter(out, count);
  return count;
}

}  // namespace

template <ConcaveKind A, ConvexKind B>
bool ConcaveFunctor<A, B>::Overlap(const SubPairContext& context) const {
  return RunOverlap<A, B>(context, Filter{false, 0, 0, context.shapeB->m_material});
}
// No material is passed on because the mask mode of Filter::Passes never reads it.
template <ConcaveKind A, ConvexKind B>
bool ConcaveFunctor<A, B>::OverlapFiltered(const SubPairContext& context, uint32_t anyMask, uint32_t allMask) const {
  return RunOverlap<A, B>(context, Filter{true, anyMask, allMask, nullptr});
}
template <ConcaveKind A, ConvexKind B>
uint32_t ConcaveFunctor<A, B>::Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const {
  return RunCollide<A, B>(context, out, capacity, Filter{false, 0, 0, context.shapeB->m_material});
}
template <ConcaveKind A, ConvexKind B>
uint32_t ConcaveFunctor<A, B>::CollideFiltered(const SubPairContext& context, ContactPoint* out, uint32_t capacity,
                                               uint32_t anyMask, uint32_t allMask) const {
  return RunCollide<A, B>(context, out, capacity, Filter{true, anyMask, allMask, nullptr});
}

// The member templates are defined in this source file, so each pairing used elsewhere has to be
// instantiated here; a new kind needs its own lines.
template class ConcaveFunctor<ConcaveKind::kMesh, ConvexKind::kSphere>;
template class ConcaveFunctor<ConcaveKind::kMesh, ConvexKind::kBox>;
template class ConcaveFunctor<ConcaveKind::kMesh, ConvexKind::kCapsule>;
template class ConcaveFunctor<ConcaveKind::kMesh, ConvexKind::kHull>;
template class ConcaveFunctor<ConcaveKind::kHeightField, ConvexKind::kSphere>;
template class ConcaveFunctor<ConcaveKind::kHeightField, ConvexKind::kBox>;
template class ConcaveFunctor<ConcaveKind::kHeightField, ConvexKind::kCapsule>;
template class ConcaveFunctor<ConcaveKind::kHeightField, ConvexKind::kHull>;

}  // namespace motion
