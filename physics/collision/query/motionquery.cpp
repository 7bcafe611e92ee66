/*
 * Turns the host's query descriptions into requests for the query manager and reads results back
 * by handle. Each submission goes through SubmitTo, which checks context and shape and fills a
 * Target saying where to look; SubmitCast or SubmitOverlap then picks the descriptor by shape
 * kind. Submitting only queues: hits are read after MotionQueryExecute has run the context. A
 * handle carries its own context, and 0 means nothing was queued.
 */
#include "collision/query/motionquery.h"

#include <cmath>

#include "collision/query/querymanager.h"
#include "runtime/physicsworld.h"
#include "runtime/primitiveshapes.h"
#include "runtime/rigidbody.h"
#include "simulation/collisionworld.h"

using namespace motion;

namespace {

// Where a query looks. The mode decides how objects is read: with kModeBroadPhase it lists worlds
// whose bodies are skipped, with kModeObjects the worlds to search. The pointers are borrowed, not
// owned.
struct Target {
  BroadPhase* broadPhase;
  const WorldSettings* settings;
  uint32_t mode;
  PhysicsWorld* const* objects;
  uint32_t objectCount;
};

// Without a filter the defaults of QueryFilter apply. The excluded worlds aren't handled here;
// WholeWorld puts them into the Target.
QueryOptions MakeOptions(const QueryFilter* f) {
  const QueryFilter plain;
  const QueryFilter& filter = f != nullptr ? *f : plain;
  QueryOptions o;
  // The entry points have no filter records to offer, so they always filter
  // by the plain masks.
  o.flags = filter.flags & ~QueryOptions::kPairFilter;
  o.dependency = filter.dependency;
  // Each 64-bit mask is split into its low half (A) and high half (B): 0x0000000500000003 becomes
  // 3 and 5.
  o.anyMaskA = static_cast<uint32_t>(filter.rayCastAnyOf);
  o.anyMaskB = static_cast<uint32_t>(filter.rayCastAnyOf >> 32);
  o.allMaskA = static_cast<uint32_t>(filter.rayCastAllOf);
  o.allMaskB = static_cast<uint32_t>(filter.rayCastAllOf >> 32);
  o.materialAny = filter.materialAnyOf;
  o.materialAll = filter.materialAllOf;
  return o;
}

bool WholeWorld(CollisionWorld* world, const QueryFilter* f, Target& t) {
  if (world == nullptr) return false;
  t = {world->GetBroadPhase(), &world->Settings(), kModeBroadPhase, nullptr, 0};
  // Count and pointer are taken only as a pair, so a count without a list, or a list without a
  // count, excludes nothing.
  if (f != nullptr && f->excludedCount != 0 && f->excluded != nullptr) {
    t.objects = f->excluded;
    t.objectCount = f->excludedCount;
  }
  return true;
}

bool ListedWorlds(PhysicsWorld* const* worlds, uint32_t count, Target& t) {
  // Only the first world is examined, and its collision world supplies the broad phase and
  // settings for the whole list.
  if (worlds == nullptr || count == 0 || worlds[0] == nullptr || worlds[0]->m_collisionWorld == nullptr) return false;
  CollisionWorldInterface* world = worlds[0]->m_collisionWorld;
  if (world->QueryBroadPhase() == nullptr) return false;
  t = {world->QueryBroadPhase(), world->QuerySettings(), kModeObjects, worlds, count};
  return true;
}

PhysTransform TransformOf(const float rotation[3][3], const float position[3]) {
  PhysTransform t;
  // Row i is the world direction of local axis i and row 3 the position, with W 0. Position (1, 2,
  // 3) gives a last row of (1, 2, 3, 0).
  for (int i = 0; i < 3; ++i) t.row[i] = PhysVector4::Make(rotation[i][0], rotation[i][1], rotation[i][2], 0);
  t.row[3] = PhysVector4::Make(position[0], position[1], position[2], 0);
  return t;
}

// A body part's world frame and shape, or null for a missing part.
const Shape* BodyPartOf(RigidBody* body, int32_t part, PhysTransform& world) {
  if (body == nullptr || part < 0 || static_cast<uint32_t>(part) >= body->PartCount()) return nullptr;
  const Shape* shape = body->Part(static_cast<uint32_t>(part)).shape;
  if (shape == nullptr) return nullptr;
  // Written only when a shape is returned, so callers must test the pointer before they read
  // world.
  body->GetPartWorldTransform(part, world);
  return shape;
}

// L is the manager's own kind number: 0 ray, 1 sphere, 2 capsule, 3 box, 4 overlap. It doesn't
// match QueryShape::Kind(), where 0 is a sphere and 4 a ray, so the two must not be mixed.
template <uint32_t L, typename Desc>
QueryHandle Submit(uint32_t context, const Target& t, const Desc& desc, uint32_t maxHits, const QueryFilter* f) {
  QueryManager* manager = GetQueryManager();
  if (manager == nullptr) return 0;
  return manager->Submit<L>(t.broadPhase, t.settings, desc, MakeOptions(f), maxHits, context, t.mode, t.objectCount,
                            t.objects);
}

// A body part's cast goes through the manager's sphere, capsule and box
// submissions; any other part shape queues nothing.
QueryHandle SubmitBodyPartCast(uint32_t context, const Target& t, const BodyPartCastShape& s, uint32_t maxHits,
                               const QueryFilter* f) {
  QueryManager* manager = GetQueryManager();
  PhysTransform world;
  const Shape* part = BodyPartOf(s.body, s.part, world);
  if (manager == nullptr || part == nullptr) return 0;
  float position[3];
  PhysVector4::StoreXyz(world.row[3], position);
  const QueryOptions options = MakeOptions(f);
  switch (part->ClassId()) {
    case kShapeSphere:
      return manager->SubmitSphereCast(
          t.broadPhase, t.settings,
          SphereCastDesc(position, static_cast<const SphereShape*>(part)->m_radius, s.direction, s.length), options,
          maxHits, context, t.mode, t.objectCount, t.objects);
    case kShapeBox:
      return manager->SubmitBoxCast(
          t.broadPhase, t.settings,
          BoxCastDesc(world, static_cast<const BoxShape*>(part)->m_halfExtents, s.direction, s.length), options,
          maxHits, context, t.mode, t.objectCount, t.objects);
    case kShapeCapsule: {
      const auto* c = static_cast<const CapsuleShape*>(part);
      float axis[3];
      // Row 1 is the part's local Y axis in the world, along which a capsule lies.
      PhysVector4::StoreXyz(world.row[1], axis);
      return manager->SubmitCapsuleCast(
          t.broadPhase, t.settings, CapsuleCastDesc(position, axis, c->m_halfHeight, c->m_radius, s.direction, s.length),
          options, maxHits, context, t.mode, t.objectCount, t.objects);
    }
    default:
      return 0;
  }
}

// Kind() alone selects the static_cast, so it must match the concrete type. Cast and overlap
// structs share kind numbers but not layout: kind 1 is read as BoxCastShape here and as
// BoxOverlapShape in SubmitOverlap, so an overlap struct must never reach this function.
QueryHandle SubmitCast(uint32_t context, const Target& t, const QueryShape* shape, uint32_t maxHits,
                       const QueryFilter* f) {
  switch (shape->Kind()) {
    case 0: {
      const auto& s = static_cast<const SphereCastShape&>(*shape);
      return Submit<1>(context, t, SphereCastDesc(s.centre, s.radius, s.direction, s.length), maxHits, f);
    }
    case 1: {
      const auto& s = static_cast<const BoxCastShape&>(*shape);
      return Submit<3>(context, t, BoxCastDesc(TransformOf(s.rotation, s.position), s.halfExtents, s.direction, s.length),
                       maxHits, f);
    }
    case 2: {
      const auto& s = static_cast<const CapsuleCastShape&>(*shape);
      return Submit<2>(context, t, CapsuleCastDesc(s.centre, s.axis, s.halfHeight, s.radius, s.direction, s.length),
                       maxHits, f);
    }
    case 3:
      return SubmitBodyPartCast(context, t, static_cast<const BodyPartCastShape&>(*shape), maxHits, f);
    case 4: {
      const auto& s = static_cast<const RayCastShape&>(*shape);
      return Submit<0>(context, t, RayCastDesc(s.origin, s.direction, s.length), maxHits, f);
    }
    default:
      return 0;
  }
}

// The supported kinds share the manager's overlap kind 4; the ShapeOverlapDesc constructor chosen
// by the arguments tells sphere, box and capsule apart. A ray falls to the default and queues
// nothing.
QueryHandle SubmitOverlap(uint32_t context, const Target& t, const QueryShape* shape, uint32_t maxHits,
                          const QueryFilter* f) {
  switch (shape->Kind()) {
    case 0: {
      const auto& s = static_cast<const SphereOverlapShape&>(*shape);
      return Submit<4>(context, t, ShapeOverlapDesc(s.centre, s.radius), maxHits, f);
    }
    case 1: {
      const auto& s = static_cast<const BoxOverlapShape&>(*shape);
      return Submit<4>(context, t, ShapeOverlapDesc(s.halfExtents, TransformOf(s.rotation, s.position)), maxHits, f);
    }
    case 2: {
      const auto& s = static_cast<const CapsuleOverlapShape&>(*shape);
      return Submit<4>(context, t, ShapeOverlapDesc(s.centre, s.axis, s.halfHeight, s.radius), maxHits, f);
    }
    case 3: {
      const auto& s = static_cast<const BodyPartOverlapShape&>(*shape);
      PhysTransform world;
      const Shape* part = BodyPartOf(s.body, s.part, world);
      // For a missing part world is unset, so this test has to come before SetFromBodyPart.
      if (part == nullptr) return 0;
      ShapeOverlapDesc d;
      // Hulls, meshes and height fields have no overlap test of their own:
      // nothing is queued, as for casts, rather than a request that can
      // only answer "nothing touched".
      if (!d.SetFromBodyPart(*part, world)) return 0;
      return Submit<4>(context, t, d, maxHits, f);
    }
    default:
      return 0;
  }
}

// Null for a context out of range, which also guards the contexts decoded from handles.
QueryManager* ManagerFor(uint32_t context) { return context < kQueryContextCount ? GetQueryManager() : nullptr; }

}  // namespace

namespace {

// Resolves where the query looks, then queues it as a cast or an overlap.
template <typename Resolve>
QueryHandle SubmitTo(uint32_t context, const QueryShape* shape, uint32_t maxHits, const QueryFilter* filter,
                bool overlap, Resolve resolve) {
  Target t;
  // The order matters: resolve runs only after context and shape pass, and t is filled only once
  // it returns true. Submit doesn't test the context again.
  if (ManagerFor(context) == nullptr || shape == nullptr || !resolve(t)) return 0;
  return overlap ? SubmitOverlap(context, t, shape, maxHits, filter) : SubmitCast(context, t, shape, maxHits, filter);
}

}  // namespace

QueryHandle MotionQueryCast(uint32_t context, CollisionWorld* world, const QueryShape* shape, uint32_t maxHits,
                         const QueryFilter* filter) {
  // The filter is used twice: here for its excluded worlds and later, in MakeOptions, for its
  // masks and flags.
  return SubmitTo(context, shape, maxHits, filter, false, [&](Target& t) { return WholeWorld(world, filter, t); });
}

QueryHandle MotionQueryCastInWorlds(uint32_t context, PhysicsWorld* const* worlds, uint32_t count,
                                 const QueryShape* shape, uint32_t maxHits, const QueryFilter* filter) {
  // ListedWorlds doesn't receive the filter, so its excluded worlds have no effect on this path.
  return SubmitTo(context, shape, maxHits, filter, false, [&](Target& t) { return ListedWorlds(worlds, count, t); });
}

QueryHandle MotionQueryOverlap(uint32_t context, CollisionWorld* world, const QueryShape* shape, uint32_t maxHits,
                            const QueryFilter* filter) {
  return SubmitTo(context, shape, maxHits, filter, true, [&](Target& t) { return WholeWorld(world, filter, t); });
}

QueryHandle MotionQueryOverlapInWorlds(uint32_t context, PhysicsWorld* const* worlds, uint32_t count,
                                    const QueryShape* shape, uint32_t maxHits, const QueryFilter* filter) {
  return SubmitTo(context, shape, maxHits, filter, true, [&](Target& t) { return ListedWorlds(worlds, count, t); });
}

void MotionQueryExecute(uint32_t context, uint8_t updateBroadPhase) {
  if (QueryManager* m = ManagerFor(context)) m->ExecuteAll(context, updateBroadPhase != 0);
}

uint32_t MotionQueryGetResultCount(uint32_t context) {
  QueryManager* m = ManagerFor(context);
  return m != nullptr ? m->GetResultCount(context) : 0;
}

QueryHandle MotionQueryGetResultHandle(uint32_t context, uint32_t i) {
  QueryManager* m = ManagerFor(context);
  return m != nullptr ? m->GetResultHandle(context, i) : 0;
}

// The outputs are cleared before the handle is looked up, so when no manager is found they
// describe an empty range; neither pointer may be null.
bool MotionQueryGetCastHits(QueryHandle handle, const CastHit** first, uint32_t* count) {
  *first = nullptr;
  *count = 0;
  QueryManager* m = ManagerFor(HandleContext(handle));
  return m != nullptr && m->GetCastHits(handle, first, count);
}

bool MotionQueryGetOverlapHits(QueryHandle handle, const OverlapHit** first, uint32_t* count) {
  *first = nullptr;
  *count = 0;
  QueryManager* m = ManagerFor(HandleContext(handle));
  return m != nullptr && m->GetOverlapHits(handle, first, count);
}

// Read from the handle alone, so it needs no manager.
uint32_t MotionQueryGetKind(QueryHandle handle) { return HandleKind(handle); }

// False also covers a handle whose context or manager can't be found, so a loop that waits for
// true might never end.
bool MotionQueryIsComplete(QueryHandle handle) {
  QueryManager* m = ManagerFor(HandleContext(handle));
  return m != nullptr && m->IsComplete(handle);
}

void* MotionQueryGetUserData(QueryHandle handle) {
  QueryManager* m = ManagerFor(HandleContext(handle));
  return m != nullptr ? m->GetUserData(handle) : nullptr;
}

// The pointer is dropped silently when no manager is found for the handle.
void MotionQuerySetUserData(QueryHandle handle, void* data) {
  if (QueryManager* m = ManagerFor(HandleContext(handle))) m->SetUserData(handle, data);
}
