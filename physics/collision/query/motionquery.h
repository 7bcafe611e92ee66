#pragma once
// The host's side of the scene queries: describe a query, queue it into one
// of the nine query contexts (0-8) and get a handle at once; execute the
// context later and read each query's hits through its handle. Queuing
// copies everything it needs; the host may drop its descriptions when the
// call returns.
#include <cstdint>

#include "collision/query/queryrecords.h"

namespace motion {
class CollisionWorld;
class PhysicsWorld;
class RigidBody;

// The host's description of the queried shape: its kind (0 sphere, 1 box,
// 2 capsule, 3 body part, 4 ray) and the fields of that kind. Casts and
// overlaps lay out their boxes differently (rotation first for casts, half
// extents first for overlaps). Queuing reads it and never keeps it.
class QueryShape {
 public:
  virtual ~QueryShape() = default;
  virtual uint32_t Kind() const = 0;
};

struct SphereCastShape final : QueryShape {
  uint32_t Kind() const override { return 0; }
  float centre[3] = {};
  float radius = 0;
  float direction[3] = {};
  float length = 0;
};

struct BoxCastShape final : QueryShape {
  uint32_t Kind() const override { return 1; }
  float rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float position[3] = {};
  float halfExtents[3] = {};
  float direction[3] = {};
  float length = 0;
};

struct CapsuleCastShape final : QueryShape {
  uint32_t Kind() const override { return 2; }
  float centre[3] = {};
  float axis[3] = {0, 1, 0};
  float halfHeight = 0;
  float radius = 0;
  float direction[3] = {};
  float length = 0;
};

struct BodyPartCastShape final : QueryShape {
  uint32_t Kind() const override { return 3; }
  RigidBody* body = nullptr;
  int32_t part = 0;
  float direction[3] = {};
  float length = 0;
};

struct RayCastShape final : QueryShape {
  uint32_t Kind() const override { return 4; }
  float origin[3] = {};
  float direction[3] = {};
  float length = 0;
};

struct SphereOverlapShape final : QueryShape {
  uint32_t Kind() const override { return 0; }
  float centre[3] = {};
  float radius = 0;
};

struct BoxOverlapShape final : QueryShape {
  uint32_t Kind() const override { return 1; }
  float halfExtents[3] = {};
  float rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float position[3] = {};
};

struct CapsuleOverlapShape final : QueryShape {
  uint32_t Kind() const override { return 2; }
  float centre[3] = {};
  float axis[3] = {0, 1, 0};
  float halfHeight = 0;
  float radius = 0;
};

struct BodyPartOverlapShape final : QueryShape {
  uint32_t Kind() const override { return 3; }
  RigidBody* body = nullptr;
  int32_t part = 0;
};

// The host's filter; the defaults accept everything.
struct QueryFilter {
  uint64_t rayCastAnyOf = ~uint64_t{0};
  uint64_t rayCastAllOf = 0;
  uint32_t materialAnyOf = ~0u;
  uint32_t materialAllOf = 0;
  uint32_t excludedCount = 0;                // whole-world queries only
  PhysicsWorld* const* excluded = nullptr;   // bodies of these worlds are skipped
  uint32_t flags = 0;                        // QueryOptions flags
  uint32_t dependency = 0;                   // handle of an earlier query of the same kind and context
};

}  // namespace motion

// Queue a cast (ray, sphere, capsule, box or body part) or an overlap
// (sphere, box, capsule or body part). 0: nothing was queued (unknown
// kind, a ray given to an overlap, a body part that is not a sphere, box
// or capsule, a context outside 0-8, no query manager or no world).
motion::QueryHandle MotionQueryCast(uint32_t context, motion::CollisionWorld* world, const motion::QueryShape* shape,
                         uint32_t maxHits, const motion::QueryFilter* filter);
motion::QueryHandle MotionQueryCastInWorlds(uint32_t context, motion::PhysicsWorld* const* worlds, uint32_t count,
                                 const motion::QueryShape* shape, uint32_t maxHits,
                                 const motion::QueryFilter* filter);
motion::QueryHandle MotionQueryOverlap(uint32_t context, motion::CollisionWorld* world, const motion::QueryShape* shape,
                            uint32_t maxHits, const motion::QueryFilter* filter);
motion::QueryHandle MotionQueryOverlapInWorlds(uint32_t context, motion::PhysicsWorld* const* worlds, uint32_t count,
                                    const motion::QueryShape* shape, uint32_t maxHits,
                                    const motion::QueryFilter* filter);
// Runs the context; updateBroadPhase brings each broad phase up to date.
void MotionQueryExecute(uint32_t context, uint8_t updateBroadPhase);
uint32_t MotionQueryGetResultCount(uint32_t context);
motion::QueryHandle MotionQueryGetResultHandle(uint32_t context, uint32_t i);
bool MotionQueryGetCastHits(motion::QueryHandle handle, const motion::CastHit** first, uint32_t* count);
bool MotionQueryGetOverlapHits(motion::QueryHandle handle, const motion::OverlapHit** first, uint32_t* count);
uint32_t MotionQueryGetKind(motion::QueryHandle handle);
bool MotionQueryIsComplete(motion::QueryHandle handle);
void* MotionQueryGetUserData(motion::QueryHandle handle);
void MotionQuerySetUserData(motion::QueryHandle handle, void* data);
