// Bodies released inside others: the overlapped bodies stop colliding with
// them until a bounds query finds the two apart, so a body switched back
// on does not burst out of what it lies in.
#include "enginephysics/component.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "enginephysics/queryrecords.h"
#include "enginephysics/queryresult.h"

namespace physics {

namespace {

constexpr uint64_t kLayer12 = 0x1000;
constexpr uint64_t kLayer17 = 0x20000;
constexpr uint32_t kSeparationLimit = 20;

// The records a bounds query takes from the component's pools, given back
// when it ends.
struct BoundsQuery {
  explicit BoundsQuery(Component* c) : component(c) {
    if (!component) return;
    filter = component->NewQueryFilter();
    query = component->NewBoxOverlapQuery();
  }
  ~BoundsQuery() {
    if (!component) return;
    component->DestroyQueryResult(result);
    component->DestroyQueryFilter(filter);
    component->DestroyBoxOverlapQuery(query);
  }
  bool Prepare(const PhysicsBody& body) {
    if (!filter || !query) return false;
    body.PrepareBoundsQuery(*query, *filter);
    query->Finalise();
    filter->Prepare();
    return true;
  }
  uint32_t Count() const { return result ? result->GetResultCount() : 0; }

  Component* component;
  QueryFilter* filter = nullptr;
  BoxOverlapQuery* query = nullptr;
  QueryResult* result = nullptr;
};

}  // namespace

void PhysicsBody::PrepareBoundsQuery(BoxOverlapQuery& query, QueryFilter& filter) const {
  float b[6];
  GetBounds(b);
  mth::Matrix44 at = mth::Matrix44::Identity();
  at.SetRow3(3, mth::Vector3((b[0] + b[3]) * 0.5f, (b[1] + b[4]) * 0.5f, (b[2] + b[5]) * 0.5f));
  query.Set(at, mth::Vector3((b[3] - b[0]) * 0.5f, (b[4] - b[1]) * 0.5f, (b[5] - b[2]) * 0.5f));
  filter.mu64_Mask = kLayer12;
  for (const PhysicsShape* shape : m_Shapes) {
    const int32_t layer = shape ? shape->GetCollisionLayer() : -1;
    if (layer == 1 || layer == 12) {
      filter.mu64_Mask |= kLayer17;
      break;
    }
  }
}

void PhysicsBody::SeparateFromOverlaps() {
  PhysicsWorld* world = mp_Object ? mp_Object->GetWorld() : nullptr;
  Component* component = mp_Object ? mp_Object->GetComponent() : nullptr;
  if (!(mu32_Flags & kSeparateWhenReleased) || !world || !component) return;
  BoundsQuery q(component);
  if (!q.Prepare(*this)) return;
  q.result = component->OverlapBox(0, component->GetWorldByIndex(0), q.query, kSeparationLimit, q.filter);
  component->CompleteQueries(0);
  for (uint32_t i = 0; i < q.Count(); ++i)
    if (PhysicsBody* other = q.result->GetOverlap(i)->mp_Body; other && other != this) world->IgnorePair(this, other, true);
}

void PhysicsBody::CheckPairSeparated(PhysicsBody* other) {
  PhysicsWorld* world = mp_Object ? mp_Object->GetWorld() : nullptr;
  Component* component = mp_Object ? mp_Object->GetComponent() : nullptr;
  if (!other || !other->GetObject() || !world || !component) return;
  BoundsQuery q(component);
  if (!q.Prepare(*this)) return;
  PhysicsObjectList objects;
  objects.PushBack(other->GetObject());
  q.result = component->OverlapBox(0, objects, q.query, 1, q.filter);
  component->CompleteQueries(0);
  // A query that could not be made says nothing: the pair stays.
  if (q.result && q.Count() == 0) world->RestorePair(this, other, true);
}

}  // namespace physics
