#include "collision/query/querykernels.h"

#include <new>

#include "collision/functor.h"
#include "collision/query/convexsweep.h"
#include "collision/query/querycontacts.h"
#include "collision/query/queryproxies.h"
#include "collision/query/trianglesweep.h"
#include "runtime/heightfieldshape.h"
#include "runtime/trianglemeshshape.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

ShapeRay MakeShapeRay(const RayCastDesc& d, const QueryOptions& o) {
  ShapeRay r;
  r.flags = o.flags;
  r.materialAnyOf = o.materialAny;
  r.materialAllOf = o.materialAll;
  for (int i = 0; i < 3; ++i) {
    r.origin[i] = d.origin[i];
    r.direction[i] = d.direction[i];
  }
  r.length = d.length;
  return r;
}

template <typename Desc>
SweepCast MakeCast(const Desc& d, const QueryOptions& o, uint32_t hitLimit = 0) {
  SweepCast cast{Load(d.direction), d.length, o.flags};
  cast.hitLimit = hitLimit;
  cast.materialAny = o.materialAny;
  cast.materialAll = o.materialAll;
  cast.filter = o.materialFilter;
  return cast;
}

GjkSegmentProxy SegmentProxyOf(const CapsuleCastDesc& d) {
  const PhysVector4 c = Load(d.centre);
  const PhysVector4 a = PhysVector4::Mul(Load(d.axis), PhysVector4::Splat(d.halfHeight));
  return {PhysVector4::Sub(c, a), PhysVector4::Add(c, a)};
}

GjkBoxProxy BoxProxyOf(const BoxCastDesc& d) {
  GjkBoxProxy b;
  for (int i = 0; i < 3; ++i) b.row[i] = PhysVector4::ClearW(d.transform.row[i]);
  b.translation = PhysVector4::ClearW(d.transform.row[3]);
  b.halfExtents = Load(d.halfExtents);
  return b;
}

// Passes every hit of the kernel's list into the item's bounded list.
bool Record(bool hit, const RayHitList& list, const QueryBodyShape& s, QueryHitArea& area) {
  if (!hit) return false;
  for (int32_t i = 0; i < list.Count(); ++i) InsertQueryHit(list[i], s.body, s.index, *s.world, area);
  return true;
}

SubPairContext MakeContext(const ShapeOverlapDesc& d, const Shape& query, const QueryOptions& o,
                           const QueryBodyShape& s) {
  SubPairContext context;
  context.transformA = d.transform;
  for (PhysVector4& row : context.transformA.row) row = PhysVector4::ClearW(row);
  context.transformB = *s.world;
  context.shapeA = &query;
  context.shapeB = s.shape;
  context.reduceContacts = (o.flags & QueryOptions::kKeepAllMeshContacts) == 0 ? 1 : 0;
  context.testEdgeAxes = 0;
  return context;
}

// The query primitives' own contacts against one shape.
uint32_t PrimitiveContacts(const Shape& shape, const PhysVector4& centre, float radius,
                           const QueryContactRequest& request, ContactPoint* out) {
  return ContactsSphereAgainstShape(shape, centre, radius, request, out);
}
uint32_t PrimitiveContacts(const Shape& shape, const GjkSegmentProxy& segment, float radius,
                           const QueryContactRequest& request, ContactPoint* out) {
  return ContactsCapsuleAgainstShape(shape, segment, radius, request, out);
}
uint32_t PrimitiveContacts(const Shape& shape, const GjkBoxProxy& box, float radius,
                           const QueryContactRequest& request, ContactPoint* out) {
  return ContactsBoxAgainstShape(shape, box, radius, request, out);
}

SweepPrimitive PrimitiveOf(const PhysVector4& centre, float radius) { return SweepPrimitive::Sphere(centre, radius); }
SweepPrimitive PrimitiveOf(const GjkSegmentProxy& segment, float radius) {
  return SweepPrimitive::Capsule(segment, radius);
}
SweepPrimitive PrimitiveOf(const GjkBoxProxy& box, float) { return SweepPrimitive::Box(box); }

// How far around the meeting place triangles are gathered: the sweep stops
// a millimetre short of touching, or shorter when it runs out of steps.
constexpr float kMeetingPad = 0.02f;

// The contacts where the swept primitive first meets the shape, carried
// back to the primitive's start: every point of the meeting face (a box's
// corners, a capsule's ends) and of the triangles around it, not only the
// sweep's witness, so that a body meeting a face broadside is held flat
// instead of being turned about one point. Each contact's gap is its gap at
// the meeting place plus what the motion closes along its normal on the
// way there; contacts the motion does not approach are dropped. 0 when the
// meeting place gives no contact (a sphere beside a box's face meets an
// edge or a corner).
template <typename Query>
uint32_t ContactsWhereFirstMet(const Shape& shape, const Query& query, float margin, const PhysVector4& u,
                               float first, const QueryOptions& o, uint32_t room, ContactPoint* out) {
  if (room == 0) return 0;
  const PhysVector4 travel = PhysVector4::Mul(u, PhysVector4::Splat(first));
  Query moved = query;
  queryproxy::Move(moved, travel);
  QueryContactRequest request{room};
  request.filter = o.materialFilter;
  uint32_t n = 0;
  if (shape.ClassId() == kShapeHeightField) {
    n = ContactsAgainstHeightField(static_cast<const HeightFieldShape&>(shape), PrimitiveOf(moved, margin), request,
                                   out, kMeetingPad);
  } else if (shape.ClassId() == kShapeTriangleMesh) {
    const auto& mesh = static_cast<const TriangleMeshShape&>(shape);
    if (mesh.m_mesh != nullptr) {
      n = ContactsAgainstTriangleMesh(*mesh.m_mesh, &mesh, PrimitiveOf(moved, margin), request, out, kMeetingPad);
    }
  } else {
    n = PrimitiveContacts(shape, moved, margin, request, out);
  }
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    ContactPoint c = out[i];
    const float closing = PhysVector4::Dot3(u, Load(c.normal)).X();
    if (!(closing > 0.0f)) continue;
    const float gap = c.separation + first * closing;
    c.separation = gap > 0.0f ? gap : 0.0f;
    PhysVector4::StoreXyz(PhysVector4::Sub(Load(c.pointA), travel), c.pointA);
    c.featureId = 0;  // the manifold key still names a mesh's or field's triangle
    out[kept++] = c;
  }
  return kept;
}

// Turns the cast hits of one swept primitive (in the shape's frame) into
// world-space contacts. The gap along the normal is the cast distance
// projected on it: a contact joint holding that separation lets the two
// bodies close the gap within the step and no more. The contacts of the
// whole meeting place when it gives any; else one contact per cast hit.
template <typename Desc, typename Query>
bool RecordSweepContacts(bool hit, const RayHitList& list, const Desc& d, const QueryOptions& o, const Query& query,
                         float margin, const QueryBodyShape& s, OverlapHit* hits, uint32_t& count, uint32_t limit,
                         const ContactBuffer& buffer) {
  if (!hit || count >= limit) return false;
  // Of a mesh or height field only the triangles met first count: the
  // primitive cannot reach the others without passing through those, and
  // it meets the later ones at their edges with tilted normals.
  float first = list[0].distance;
  for (int32_t i = 1; i < list.Count(); ++i) first = list[i].distance < first ? list[i].distance : first;
  const uint32_t room = limit - count < buffer.capacity ? limit - count : buffer.capacity;
  const PhysVector4 u = Load(d.direction);
  const PhysTransform& world = *s.world;
  const uint32_t met = ContactsWhereFirstMet(*s.shape, query, margin, u, first, o, room, buffer.points);
  if (met != 0) {
    for (uint32_t i = 0; i < met; ++i) {
      ContactPoint& c = buffer.points[i];
      PhysVector4::StoreXyz(world.RotateVector(Load(c.normal)), c.normal);
      PhysVector4::StoreXyz(world.TransformPoint(Load(c.pointA)), c.pointA);
      PhysVector4::StoreXyz(world.TransformPoint(Load(c.pointB)), c.pointB);
      SetContactHitFromContact(hits[count++], c, s.body, s.index, *s.shape);
    }
    return true;
  }
  const float reach = first + 1e-4f * (1.0f + d.length);
  uint32_t k = 0;
  for (int32_t i = 0; i < list.Count() && k < room; ++i) {
    const RayHit& r = list[i];
    if (r.distance > reach) continue;
    const PhysVector4 normal = PhysVector4::Negate(Load(r.normal));  // from the swept primitive to the shape
    float gap = r.distance * PhysVector4::Dot3(u, normal).X();
    if (!(gap > 0.0f)) gap = 0.0f;
    const PhysVector4 onShape = Load(r.point);
    const PhysVector4 onQuery = PhysVector4::Sub(onShape, PhysVector4::Mul(normal, PhysVector4::Splat(gap)));
    ContactPoint& c = buffer.points[k++];
    PhysVector4::StoreXyz(world.RotateVector(normal), c.normal);
    c.separation = gap;
    PhysVector4::StoreXyz(world.TransformPoint(onQuery), c.pointA);
    PhysVector4::StoreXyz(world.TransformPoint(onShape), c.pointB);
    c.featureId = 0;
    c.manifoldKey = 0;
    OverlapHit& h = hits[count++];
    SetContactHitFromContact(h, c, s.body, s.index, *s.shape);
    // The cast already resolved the triangle's material and source index.
    if (r.feature >= 0) {
      h.feature = r.feature;
      h.validMask = OverlapHit::kAllValid;
      if (r.material != nullptr) h.material = r.material;
    }
  }
  return k != 0;
}

}  // namespace

bool CollectContacts(const SphereCastDesc& d, const QueryOptions& o, const QueryBodyShape& s, OverlapHit* hits,
                     uint32_t& count, uint32_t limit, const ContactBuffer& buffer) {
  RayHitList list;
  const SweepCast cast = MakeCast(d, o, limit - count);
  const PhysVector4 centre = Load(d.centre);
  const bool hit = SweepSphereAgainstShape(*s.shape, centre, d.radius, cast, &list);
  return RecordSweepContacts(hit, list, d, o, centre, d.radius, s, hits, count, limit, buffer);
}

bool CollectContacts(const CapsuleCastDesc& d, const QueryOptions& o, const QueryBodyShape& s,
                     OverlapHit* hits, uint32_t& count, uint32_t limit, const ContactBuffer& buffer) {
  RayHitList list;
  const SweepCast cast = MakeCast(d, o, limit - count);
  const GjkSegmentProxy segment = SegmentProxyOf(d);
  const bool hit = SweepCapsuleAgainstShape(*s.shape, segment, d.radius, cast, &list);
  return RecordSweepContacts(hit, list, d, o, segment, d.radius, s, hits, count, limit, buffer);
}

bool CollectContacts(const BoxCastDesc& d, const QueryOptions& o, const QueryBodyShape& s, OverlapHit* hits,
                     uint32_t& count, uint32_t limit, const ContactBuffer& buffer) {
  RayHitList list;
  const SweepCast cast = MakeCast(d, o, limit - count);
  const GjkBoxProxy box = BoxProxyOf(d);
  const bool hit = SweepBoxAgainstShape(*s.shape, box, cast, &list);
  return RecordSweepContacts(hit, list, d, o, box, 0.0f, s, hits, count, limit, buffer);
}

bool CollectHits(const RayCastDesc& d, const QueryOptions& o, const QueryBodyShape& s, QueryHitArea& area) {
  RayHitList list;
  return Record(s.shape->RayCastAll(MakeShapeRay(d, o), list), list, s, area);
}

bool CollectHits(const SphereCastDesc& d, const QueryOptions& o, const QueryBodyShape& s, QueryHitArea& area) {
  RayHitList list;
  const SweepCast cast = MakeCast(d, o, area.limit);
  return Record(SweepSphereAgainstShape(*s.shape, Load(d.centre), d.radius, cast, &list), list, s, area);
}

bool CollectHits(const CapsuleCastDesc& d, const QueryOptions& o, const QueryBodyShape& s, QueryHitArea& area) {
  RayHitList list;
  const SweepCast cast = MakeCast(d, o, area.limit);
  return Record(SweepCapsuleAgainstShape(*s.shape, SegmentProxyOf(d), d.radius, cast, &list), list, s, area);
}

bool CollectHits(const BoxCastDesc& d, const QueryOptions& o, const QueryBodyShape& s, QueryHitArea& area) {
  RayHitList list;
  const SweepCast cast = MakeCast(d, o, area.limit);
  return Record(SweepBoxAgainstShape(*s.shape, BoxProxyOf(d), cast, &list), list, s, area);
}

bool AnyHit(const RayCastDesc& d, const QueryOptions& o, const Shape& shape) {
  return shape.RayCastAny(MakeShapeRay(d, o));
}

bool AnyHit(const SphereCastDesc& d, const QueryOptions& o, const Shape& shape) {
  return SweepSphereAgainstShape(shape, Load(d.centre), d.radius, MakeCast(d, o), nullptr);
}

bool AnyHit(const CapsuleCastDesc& d, const QueryOptions& o, const Shape& shape) {
  return SweepCapsuleAgainstShape(shape, SegmentProxyOf(d), d.radius, MakeCast(d, o), nullptr);
}

bool AnyHit(const BoxCastDesc& d, const QueryOptions& o, const Shape& shape) {
  return SweepBoxAgainstShape(shape, BoxProxyOf(d), MakeCast(d, o), nullptr);
}

namespace {

// The functor between the selected primitive and the body shape, or null
// (nothing selected, no table, no functor for the pair).
const CollisionFunctor* OverlapFunctor(const ShapeOverlapDesc& d, const CollisionFunctorTable* functors,
                                       const QueryBodyShape& s) {
  const Shape* query = d.SelectedShape();
  return query != nullptr && functors != nullptr ? functors->GetFunctor(*query, *s.shape) : nullptr;
}

}  // namespace

bool CollectContacts(const ShapeOverlapDesc& d, const QueryOptions& o, const CollisionFunctorTable* functors,
                     const QueryBodyShape& s, OverlapHit* hits, uint32_t& count, uint32_t limit,
                     const ContactBuffer& buffer) {
  const CollisionFunctor* functor = OverlapFunctor(d, functors, s);
  if (functor == nullptr) return false;
  const SubPairContext context = MakeContext(d, *d.SelectedShape(), o, s);
  if ((o.flags & QueryOptions::kWantContacts) != 0) {
    const uint32_t remaining = limit - count;
    uint32_t budget = s.shape->ClassId() == kShapeTriangleMesh ? remaining : (remaining > 2 ? remaining : 2);
    if (budget > buffer.capacity) budget = buffer.capacity;
    const uint32_t n = functor->CollideFiltered(context, buffer.points, budget, o.materialAny, o.materialAll);
    bool recorded = false;
    for (uint32_t i = 0; i < n && count < limit; ++i) {
      SetContactHitFromContact(hits[count++], buffer.points[i], s.body, s.index, *s.shape);
      recorded = true;
    }
    return recorded;
  }
  if (functor->OverlapFiltered(context, o.materialAny, o.materialAll) && count != limit) {
    SetContactTestHit(hits[count++], s.body, s.index, s.shape);
    return true;
  }
  return false;
}

bool Overlaps(const ShapeOverlapDesc& d, const QueryOptions& o, const CollisionFunctorTable* functors,
              const QueryBodyShape& s) {
  const CollisionFunctor* functor = OverlapFunctor(d, functors, s);
  return functor != nullptr &&
         functor->OverlapFiltered(MakeContext(d, *d.SelectedShape(), o, s), o.materialAny, o.materialAll);
}

}  // namespace motion
