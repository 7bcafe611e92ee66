#include "collision/query/motionquery.h"

#include <cmath>

#include "collision/query/querymanager.h"
#include "runtime/physicsworld.h"
#include "runtime/primitiveshapes.h"
#include "runtime/rigidbody.h"
#include "simulation/collisionworld.h"

using namespace motion;

namespace {

struct Target {
  BroadPhase* broadPhase;
  const WorldSettings* settings;
  uint32_t mode;
  PhysicsWorld* const* objects;
  uint32_t objectCount;
};

QueryOptions MakeOptions(const MotionQueryFilter* f) {
  const MotionQueryFilter plain;
  const MotionQueryFilter& filter = f != nullptr ? *f : plain;
  QueryOptions o;
  // The entry points have no filter records to offer, so they always filter
  // by the plain masks.
  o.flags = filter.flags & ~QueryOptions::kPairFilter;
  o.dependency = filter.dependency;
  o.anyMaskA = static_cast<uint32_t>(filter.rayCastAnyOf);
  o.anyMaskB = static_cast<uint32_t>(filter.rayCastAnyOf >> 32);
  o.allMaskA = static_cast<uint32_t>(filter.rayCastAllOf);
  o.allMaskB = static_cast<uint32_t>(filter.rayCastAllOf >> 32);
  o.materialAny = filter.materialAnyOf;
  o.materialAll = filter.materialAllOf;
  return o;
}

bool WholeWorld(CollisionWorld* world, const MotionQueryFilter* f, Target& t) {
  if (world == nullptr) return false;
  t = {world->GetBroadPhase(), &world->Settings(), kModeBroadPhase, nullptr, 0};
  if (f != nullptr && f->excludedCount != 0 && f->excluded != nullptr) {
    t.objects = f->excluded;
    t.objectCount = f->excludedCount;
  }
  return true;
}

bool ListedWorlds(PhysicsWorld* const* worlds, uint32_t count, Target& t) {
  if (worlds == nullptr || count == 0 || worlds[0] == nullptr || worlds[0]->m_collisionWorld == nullptr) return false;
  CollisionWorldInterface* world = worlds[0]->m_collisionWorld;
  if (world->QueryBroadPhase() == nullptr) return false;
  t = {world->QueryBroadPhase(), world->QuerySettings(), kModeObjects, worlds, count};
  return true;
}

PhysTransform TransformOf(const float rotation[3][3], const float position[3]) {
  PhysTransform t;
  for (int i = 0; i < 3; ++i) t.row[i] = PhysVector4::Make(rotation[i][0], rotation[i][1], rotation[i][2], 0);
  t.row[3] = PhysVector4::Make(position[0], position[1], position[2], 0);
  return t;
}

// A body part's world frame and shape, or null for a missing part.
const Shape* BodyPartOf(RigidBody* body, int32_t part, PhysTransform& world) {
  if (body == nullptr || part < 0 || static_cast<uint32_t>(part) >= body->PartCount()) return nullptr;
  const Shape* shape = body->Part(static_cast<uint32_t>(part)).shape;
  if (shape == nullptr) return nullptr;
  body->GetPartWorldTransform(part, world);
  return shape;
}

template <uint32_t L, typename Desc>
uint32_t Queue(uint32_t context, const Target& t, const Desc& desc, uint32_t maxHits, const MotionQueryFilter* f) {
  QueryManager* manager = GetQueryManager();
  if (manager == nullptr) return 0;
  return manager->Queue<L>(context, t.broadPhase, t.settings, desc, MakeOptions(f), maxHits, t.mode, t.objects,
                           t.objectCount);
}

uint32_t QueueCast(uint32_t context, const Target& t, const MotionQueryShape* shape, uint32_t maxHits,
                   const MotionQueryFilter* f) {
  switch (shape->Kind()) {
    case 0: {
      const auto& s = static_cast<const MotionCastSphere&>(*shape);
      return Queue<1>(context, t, MakeSphereCast(s.centre, s.radius, s.direction, s.length), maxHits, f);
    }
    case 1: {
      const auto& s = static_cast<const MotionCastBox&>(*shape);
      return Queue<3>(context, t, MakeBoxCast(TransformOf(s.rotation, s.position), s.halfExtents, s.direction, s.length),
                      maxHits, f);
    }
    case 2: {
      const auto& s = static_cast<const MotionCastCapsule&>(*shape);
      return Queue<2>(context, t, MakeCapsuleCast(s.centre, s.axis, s.halfHeight, s.radius, s.direction, s.length),
                      maxHits, f);
    }
    case 3: {
      const auto& s = static_cast<const MotionCastBodyPart&>(*shape);
      PhysTransform world;
      const Shape* part = BodyPartOf(s.body, s.part, world);
      if (part == nullptr) return 0;
      float position[3];
      PhysVector4::StoreXyz(world.row[3], position);
      switch (part->ClassId()) {
        case kShapeSphere:
          return Queue<1>(context, t,
                          MakeSphereCast(position, static_cast<const SphereShape*>(part)->m_radius, s.direction, s.length),
                          maxHits, f);
        case kShapeBox:
          return Queue<3>(context, t,
                          MakeBoxCast(world, static_cast<const BoxShape*>(part)->m_halfExtents, s.direction, s.length),
                          maxHits, f);
        case kShapeCapsule: {
          const auto* c = static_cast<const CapsuleShape*>(part);
          float axis[3];
          PhysVector4::StoreXyz(world.row[1], axis);
          return Queue<2>(context, t, MakeCapsuleCast(position, axis, c->m_halfHeight, c->m_radius, s.direction, s.length),
                          maxHits, f);
        }
        default:
          return 0;
      }
    }
    case 4: {
      const auto& s = static_cast<const MotionCastRay&>(*shape);
      return Queue<0>(context, t, MakeRay(s.origin, s.direction, s.length), maxHits, f);
    }
    default:
      return 0;
  }
}

uint32_t QueueOverlap(uint32_t context, const Target& t, const MotionQueryShape* shape, uint32_t maxHits,
                      const MotionQueryFilter* f) {
  switch (shape->Kind()) {
    case 0: {
      const auto& s = static_cast<const MotionOverlapSphere&>(*shape);
      return Queue<4>(context, t, MakeSphereContact(s.centre, s.radius), maxHits, f);
    }
    case 1: {
      const auto& s = static_cast<const MotionOverlapBox&>(*shape);
      return Queue<4>(context, t, MakeBoxContact(TransformOf(s.rotation, s.position), s.halfExtents), maxHits, f);
    }
    case 2: {
      const auto& s = static_cast<const MotionOverlapCapsule&>(*shape);
      return Queue<4>(context, t, MakeCapsuleContact(s.centre, s.axis, s.halfHeight, s.radius), maxHits, f);
    }
    case 3: {
      const auto& s = static_cast<const MotionOverlapBodyPart&>(*shape);
      PhysTransform world;
      const Shape* part = BodyPartOf(s.body, s.part, world);
      if (part == nullptr) return 0;
      QueryShapeContact d;
      switch (part->ClassId()) {
        case kShapeSphere: {
          float centre[3];
          PhysVector4::StoreXyz(world.row[3], centre);
          d = MakeSphereContact(centre, static_cast<const SphereShape*>(part)->m_radius);
          break;
        }
        case kShapeBox:
          d = MakeBoxContact(world, static_cast<const BoxShape*>(part)->m_halfExtents);
          break;
        case kShapeCapsule: {
          const auto* c = static_cast<const CapsuleShape*>(part);
          d = MakeCapsuleContactAt(world, c->m_halfHeight, c->m_radius);
          break;
        }
        default:
          // Hulls, meshes and height fields have no contact query of their
          // own: nothing is queued, as for casts.
          return 0;
      }
      return Queue<4>(context, t, d, maxHits, f);
    }
    default:
      return 0;
  }
}

QueryManager* ManagerFor(uint32_t context) { return context < kQueryContextCount ? GetQueryManager() : nullptr; }

}  // namespace

namespace {

// Resolves where the query looks, then queues it as a cast or an overlap.
template <typename Resolve>
uint32_t Submit(uint32_t context, const MotionQueryShape* shape, uint32_t maxHits, const MotionQueryFilter* filter,
                bool overlap, Resolve resolve) {
  Target t;
  if (ManagerFor(context) == nullptr || shape == nullptr || !resolve(t)) return 0;
  return overlap ? QueueOverlap(context, t, shape, maxHits, filter) : QueueCast(context, t, shape, maxHits, filter);
}

}  // namespace

uint32_t MotionQueryCast(uint32_t context, CollisionWorld* world, const MotionQueryShape* shape, uint32_t maxHits,
                         const MotionQueryFilter* filter) {
  return Submit(context, shape, maxHits, filter, false, [&](Target& t) { return WholeWorld(world, filter, t); });
}

uint32_t MotionQueryCastInWorlds(uint32_t context, PhysicsWorld* const* worlds, uint32_t count,
                                 const MotionQueryShape* shape, uint32_t maxHits, const MotionQueryFilter* filter) {
  return Submit(context, shape, maxHits, filter, false, [&](Target& t) { return ListedWorlds(worlds, count, t); });
}

uint32_t MotionQueryOverlap(uint32_t context, CollisionWorld* world, const MotionQueryShape* shape, uint32_t maxHits,
                            const MotionQueryFilter* filter) {
  return Submit(context, shape, maxHits, filter, true, [&](Target& t) { return WholeWorld(world, filter, t); });
}

uint32_t MotionQueryOverlapInWorlds(uint32_t context, PhysicsWorld* const* worlds, uint32_t count,
                                    const MotionQueryShape* shape, uint32_t maxHits, const MotionQueryFilter* filter) {
  return Submit(context, shape, maxHits, filter, true, [&](Target& t) { return ListedWorlds(worlds, count, t); });
}

void MotionQueryExecute(uint32_t context, uint8_t updateBroadPhase) {
  if (QueryManager* m = ManagerFor(context)) m->ExecuteAll(context, updateBroadPhase != 0);
}

uint32_t MotionQueryGetResultCount(uint32_t context) {
  QueryManager* m = ManagerFor(context);
  return m != nullptr ? m->CountExecuted(context) : 0;
}

uint32_t MotionQueryGetResultHandle(uint32_t context, uint32_t i) {
  QueryManager* m = ManagerFor(context);
  return m != nullptr ? m->HandleByOrdinal(context, i) : 0;
}

bool MotionQueryGetCastHits(uint32_t handle, const QueryHit** first, uint32_t* count) {
  *first = nullptr;
  *count = 0;
  QueryManager* m = ManagerFor(HandleContext(handle));
  return m != nullptr && m->GetCastHits(handle, count, first);
}

bool MotionQueryGetOverlapHits(uint32_t handle, const QueryContactHit** first, uint32_t* count) {
  *first = nullptr;
  *count = 0;
  QueryManager* m = ManagerFor(HandleContext(handle));
  return m != nullptr && m->GetShapeContactHits(handle, count, first);
}

uint32_t MotionQueryGetKind(uint32_t handle) { return HandleClass(handle); }

bool MotionQueryIsComplete(uint32_t handle) {
  QueryManager* m = ManagerFor(HandleContext(handle));
  return m != nullptr && m->IsReady(handle);
}

void* MotionQueryGetUserData(uint32_t handle) {
  QueryManager* m = ManagerFor(HandleContext(handle));
  return m != nullptr ? m->GetUserData(handle) : nullptr;
}

void MotionQuerySetUserData(uint32_t handle, void* data) {
  if (QueryManager* m = ManagerFor(HandleContext(handle))) m->SetUserData(handle, data);
}
