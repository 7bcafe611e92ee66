// The limb check of physics objects: a limb whose body got through world
// geometry (its line to its parent crosses a wall) is put back on the root
// body's centre together with everything hanging from it.
#include <cmath>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/component.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/queryrecords.h"
#include "enginephysics/queryresult.h"
#include "kernel/math/vector.h"

namespace physics {

namespace {

// The world rays see layer 1; rays towards a limb's own surface see the
// object's bodies through layer 17 with user word 2.
constexpr uint64_t kWorldRayMask = uint64_t{1} << 1;
constexpr uint64_t kOwnRayMask = uint64_t{1} << 17;
constexpr uint32_t kOwnRayUserWord = 2;
constexpr uint32_t kOwnRayLimit = 20;

mth::Vector3 BoundsCentre(const PhysicsBody& body) {
  float b[6];
  body.GetBounds(b);
  return {(b[0] + b[3]) * 0.5f, (b[1] + b[4]) * 0.5f, (b[2] + b[5]) * 0.5f};
}

float HalfDiagonal(const PhysicsBody& body) {
  float b[6];
  body.GetBounds(b);
  return 0.5f * mth::Vector3(b[3] - b[0], b[4] - b[1], b[5] - b[2]).Length();
}

// Casts one ray in batch 0 and completes it; calls use(result) with what
// it met (null when nothing could be queued).
template <class Use>
void CastNow(Component& component, const PhysicsObjectList* objects, const mth::Vector3& from,
             const mth::Vector3& vector, uint64_t mask, uint32_t userWord, uint32_t limit, Use use) {
  RayQuery* ray = component.NewRayQuery();
  QueryFilter* filter = component.NewQueryFilter();
  QueryResult* result = nullptr;
  if (ray && filter) {
    ray->Set(from, vector);
    ray->Finalise();
    filter->mu64_Mask = mask;
    filter->mu32_UserWord = userWord;
    filter->Prepare();
    result = objects ? component.CastRay(0, *objects, ray, limit, filter)
                     : component.CastRay(0, component.GetWorldByIndex(0), ray, limit, filter);
    component.CompleteQueries(0);
  }
  use(result);
  component.DestroyQueryResult(result);
  component.DestroyQueryFilter(filter);
  component.DestroyRayQuery(ray);
}

bool WorldRayHits(Component& component, const mth::Vector3& from, const mth::Vector3& to) {
  bool hit = false;
  CastNow(component, nullptr, from, to - from, kWorldRayMask, 0, 1,
          [&](QueryResult* r) { hit = r && r->GetResultCount() > 0; });
  return hit;
}

}  // namespace

void PhysicsObject::UnstickTick(float dt) {
  if (m_Bodies.empty() || m_Bodies[0]->GetImpulseScale() == 0.0f) return;
  mf_UnstickTimer += dt;
  if (mf_UnstickTimer <= mf_UnstickPeriod) return;
  mf_UnstickTimer = 0.0f;
  const float none[3] = {0, 0, 0};
  Unstick(0, true, none, 0.0f, true);
}

void PhysicsObject::UnstickNow() {
  const float none[3] = {0, 0, 0};
  Unstick(0, true, none, 0.5f, false);
}

void PhysicsObject::Unstick(uint32_t index, bool check, const float reference[3], float strength, bool twoWay,
                            uint32_t depth) {
  Component* component = mp_Component;
  PhysicsBody* body = GetBody(index);
  const BodyDescriptor* descriptor = body ? body->GetDescriptor() : nullptr;
  // Loads refuse cycles in the body tree; one made later still ends here.
  if (!component || !descriptor || depth > GetBodyCount()) return;
  const mth::Vector3 p0 = BoundsCentre(*body);
  const mth::Vector3 r = check ? p0 : mth::Vector3(reference[0], reference[1], reference[2]);
  const float rWords[3] = {r.x, r.y, r.z};
  PhysicsObjectList self;
  self.PushBack(this);
  for (uint32_t childIndex : descriptor->m_Children) {
    PhysicsBody* child = GetBody(childIndex);
    if (!child) continue;
    const mth::Vector3 c = BoundsCentre(*child);
    bool blocked = false;
    if (check && !child->IsStatic() && !child->IsKinematic() && (c - p0).LengthSquared() > 0.0f) {
      mth::Vector3 t = c;
      if (strength > 0.0f) {
        // Towards the limb's own surface, on the far side from its parent.
        const mth::Vector3 out = (c - p0).Normalized() * HalfDiagonal(*child);
        CastNow(*component, &self, c, out, kOwnRayMask, kOwnRayUserWord, kOwnRayLimit, [&](QueryResult* res) {
          for (uint32_t i = 0; res && i < res->GetResultCount(); ++i)
            if (const QueryHit* hit = res->GetHit(i); hit && hit->mp_Body == child) {
              const mth::Vector3 at(hit->mf_Point[0], hit->mf_Point[1], hit->mf_Point[2]);
              t = c + (at - c) * strength;
              break;
            }
        });
      }
      if ((t - p0).LengthSquared() > 0.0f) {
        const bool forward = WorldRayHits(*component, p0, t);
        blocked = twoWay ? forward != WorldRayHits(*component, t, p0) : forward;
      }
    }
    if (!check || blocked) {
      float at[3];
      child->GetPosition(at);
      const float moved[3] = {at[0] + r.x - c.x, at[1] + r.y - c.y, at[2] + r.z - c.z};
      child->SetPosition(moved);
    }
    Unstick(childIndex, check && !blocked, rWords, strength, twoWay, depth + 1);
  }
}

}  // namespace physics
