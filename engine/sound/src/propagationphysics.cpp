// Sound rays as scene queries of the physics library.
#include "sound/propagationphysics.h"

#include <cmath>

#include "collision/query/motionquery.h"
#include "kernel/mem/new.h"
#include "kernel/services/physics.h"

// The query and its ray shape. The query manager copies the shape when the
// ray is queued; the handle names the queued ray and, once its context has
// run, its hits (until the context runs again).
struct slib::PropagationRay {
  motion::RayCastShape shape;
  motion::QueryHandle handle = 0;
};

namespace sound {

com::ClassDescriptor g_PropagationPhysicsDescriptor = com::MakeDescriptor<PropagationPhysics>("sound::PropagationPhysics");

slib::PropagationRay* PropagationPhysics::CreateRayQuery() { return mem::New<slib::PropagationRay>(); }

void PropagationPhysics::DestroyRayQuery(slib::PropagationRay* query) { mem::Delete(query); }

void PropagationPhysics::LaunchRay(slib::PropagationRay* query, const mth::Vector3& origin,
                                   const mth::Vector3& vector) {
  if (!query) return;
  // The previous result is dropped whatever happens to this ray.
  query->handle = 0;
  const float length = vector.Length();
  physics::Interface* owner = physics::g_pInterface.Get();
  motion::CollisionWorld* world = owner ? owner->GetCollisionWorld() : nullptr;
  if (!world || !(length > 0.0f) || !std::isfinite(length)) return;
  query->shape = motion::RayCastShape();
  query->shape.origin[0] = origin.x;
  query->shape.origin[1] = origin.y;
  query->shape.origin[2] = origin.z;
  query->shape.direction[0] = vector.x / length;
  query->shape.direction[1] = vector.y / length;
  query->shape.direction[2] = vector.z / length;
  query->shape.length = length;
  const motion::QueryFilter everything;
  query->handle = MotionQueryCast(kQueryContext, world, &query->shape, kMaxHits, &everything);
}

void PropagationPhysics::ProcessPendingQueries() { MotionQueryExecute(kQueryContext, 1); }

uint32_t PropagationPhysics::GetResultCount(slib::PropagationRay* query) {
  // A ray whose context has not run yet (or has run again since) has no
  // hits of its own to read.
  if (!query || !query->handle || !MotionQueryIsComplete(query->handle)) return 0;
  const motion::CastHit* first = nullptr;
  uint32_t count = 0;
  return MotionQueryGetCastHits(query->handle, &first, &count) ? count : 0;
}

}  // namespace sound
