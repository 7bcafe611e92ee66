// The event zone's volume in the physics zone world: a trigger body owned
// by the zone, its one shape, its place, its activity, and what its
// overlap pairs report.
#include <algorithm>

#include "enginephysics/component.h"
#include "enginephysics/contactpair.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "kernel/hooks/usermanager.h"
#include "modifiers/modifier_zde.h"
#include "world/gao.h"
#include "world/group.h"
#include "world/worldmanager.h"

namespace {

using mth::Vector3;

// The translation goes into the fourth row of the matrix, as in SyncTransform, before
// RowsFromMatrix turns it into the 12 floats physics takes.
void TranslationRows(const Vector3& at, float rows[12]) {
  mth::Matrix44 m = mth::Matrix44::Identity();
  m.m[3][0] = at.x;
  m.m[3][1] = at.y;
  m.m[3][2] = at.z;
  physics::RowsFromMatrix(m, rows);
}

}  // namespace

// The volume is switched off first because SetVolumeOn finds the container through its owner. Once
// the owner is cleared, that lookup fails and the zone could no longer be unregistered from the
// user manager.
Modifier_ZDE::~Modifier_ZDE() {
  SetVolumeOn(false);
  if (physics::PhysicsObject* container = GetContainer()) {
    container->SetOwner(nullptr);
    physics::PhysicsObject::Destroy(container);
  }
}

// Looked up rather than kept: the component destroys its worlds' objects
// when it stops, and a zone may outlive that.
physics::PhysicsObject* Modifier_ZDE::GetContainer() const {
  // Null when physics, its zone world or the zone's object is absent; callers treat that as a zone
  // without a volume.
  physics::Interface* physics = physics::g_pInterface.Get();
  physics::PhysicsWorld* world = physics != nullptr ? physics->GetWorldByIndex(kZoneWorld) : nullptr;
  return world != nullptr ? world->FindObjectOwnedBy(this) : nullptr;
}

physics::PhysicsBody* Modifier_ZDE::GetBody() const {
  physics::PhysicsObject* container = GetContainer();
  return container != nullptr ? container->GetBody(0) : nullptr;
}

// Live means that the container is active and the body has at least one shape. GetBody asks for
// neither, as setup code needs the body before both are true.
physics::PhysicsBody* Modifier_ZDE::GetLiveBody() const {
  physics::PhysicsObject* container = GetContainer();
  physics::PhysicsBody* body = container != nullptr ? container->GetBody(0) : nullptr;
  return body != nullptr && container->IsActive() && body->GetShapeCount() != 0 ? body : nullptr;
}

// Any earlier container is removed first, so that the lookup by owner has a single object to find.
// The new one gets its owner before MakeVolume and ApplyActivity run, because both reach the body
// through that lookup.
void Modifier_ZDE::CreateBody() {
  if (physics::PhysicsObject* old = GetContainer()) {
    old->SetOwner(nullptr);
    physics::PhysicsObject::Destroy(old);
  }
  physics::PhysicsObject* container = physics::PhysicsObject::Create("", kZoneWorld);
  if (container == nullptr) return;
  container->SetOwner(this);
  // A container without a body is of no use, so it is released again and the zone stays without a
  // volume.
  if (physics::PhysicsBody::CreateTriggerBody("", container) == nullptr) {
    container->SetOwner(nullptr);
    physics::PhysicsObject::Destroy(container);
    return;
  }
  // Out of the world until the zone is on; the shape comes with the type.
  container->SetActive(false);
  // The new body has not been placed yet, so the record of the last applied transform starts over;
  // otherwise SyncTransform could take the zone for unmoved and skip placing the body.
  m_AppliedTransform = Transform();
  if (IsShape(mu8_AppliedShapeType)) MakeVolume();
  ApplyActivity();
}

// Old shapes are deleted first, and the loop relies on a deleted shape leaving the body, as it
// asks for shape 0 again each time. An early return after that leaves the body without a shape, so
// GetLiveBody answers null and overlap queries find nothing.
void Modifier_ZDE::MakeVolume() {
  physics::PhysicsBody* body = GetBody();
  if (body == nullptr) return;
  while (physics::PhysicsShape* old = body->GetShape(0)) delete old;
  float rows[12];
  physics::PhysicsShape* shape = nullptr;
  // A zone without extent (a radius or a side of 0 or less, or not a
  // number, as a damaged file may give) has no volume.
  if (mu8_AppliedShapeType == kSphere) {
    // Written as a negated comparison because a NaN fails every ordering test: radius <= 0 would
    // let it through.
    if (!(m_AppliedShape.t_Min.x > 0.0f)) return;
    TranslationRows(m_AppliedShape.t_Center, rows);
    shape = physics::PhysicsSphereShape::Create(m_AppliedShape.t_Min.x, rows, body);
  } else if (IsShape(mu8_AppliedShapeType)) {
    const Vector3 half = (m_AppliedShape.t_Max - m_AppliedShape.t_Min) * 0.5f;
    if (!(half.x > 0.0f && half.y > 0.0f && half.z > 0.0f)) return;
    // Physics wants a midpoint and half sides, while the zone stores two offsets from its centre.
    // With centre 10 and offsets -1 and 3 on one axis, half is 2 and the midpoint is 10 - 1 + 2 =
    // 11.
    TranslationRows(m_AppliedShape.t_Center + m_AppliedShape.t_Min + half, rows);
    const float extents[3] = {half.x, half.y, half.z};
    shape = physics::PhysicsBoxShape::Create(extents, rows, body);
  }
  // With an applied layer of 0 the shape keeps the collision layer it was created with.
  if (shape != nullptr && mu8_AppliedLayer != 0) shape->SetCollisionLayer(mu32_CollisionGroup, true);
}

void Modifier_ZDE::ApplyActivity() { SetVolumeOn(IsOn()); }

void Modifier_ZDE::SetVolumeOn(bool on) {
  physics::PhysicsObject* container = GetContainer();
  if (container == nullptr) return;
  // The body is placed before it becomes active, so it does not enter the world at an outdated
  // position.
  if (on) SyncTransform();
  container->SetActive(on);
  // While on, the zone is registered for the hook at the end of the object update; switching it
  // off takes it out again. This is skipped when there is no user manager.
  if (TarskUserManagerImplementation* users = g_pTarskUserManager.Get()) {
    if (on)
      users->Register(this, hook::kUpdateObjectsEnd);
    else
      users->Unregister(this);
  }
}

// Compares rotation and position with what was last applied and leaves the body alone when both
// are equal, so a change of scale alone causes no update. Calling GetTransform also brings
// m_ZoneTransform up to date with the owner.
void Modifier_ZDE::SyncTransform() {
  physics::PhysicsBody* body = GetBody();
  if (body == nullptr) return;
  const Transform& t = GetTransform();
  if (t.m_RotationMatrix == m_AppliedTransform.m_RotationMatrix && t.m_Translation == m_AppliedTransform.m_Translation)
    return;
  // Bodies take no scale: the volume turns and moves with the zone.
  mth::Matrix44 m = t.m_RotationMatrix;
  m.m[3][0] = t.m_Translation.x;
  m.m[3][1] = t.m_Translation.y;
  m.m[3][2] = t.m_Translation.z;
  float rows[12];
  physics::RowsFromMatrix(m, rows);
  body->SetTransform(rows);
  // Recorded after the body has been moved, so the record describes the body's real placement.
  m_AppliedTransform = t;
}

// Answers a fixed cube from -1 to 1, whatever the zone's shape or size; GetWorldBoundingBox gives
// the real extent.
bool Modifier_ZDE::GetBoundingBox(void* out) {
  auto* box = static_cast<BoundingBox*>(out);
  if (box == nullptr) return false;
  box->m_Center = Vector3();
  box->m_Min = Vector3(-1, -1, -1);
  box->m_Max = Vector3(1, 1, 1);
  return true;
}

// Just option 0 is answered, and a body is required, though not an active one. The first three
// bounds are the minimum and the last three the maximum; the centre stays at its default because
// both corners are already in world space.
bool Modifier_ZDE::GetWorldBoundingBox(void* out, uint32_t option) {
  auto* box = static_cast<BoundingBox*>(out);
  physics::PhysicsBody* body = GetBody();
  if (box == nullptr || option != 0 || body == nullptr) return false;
  float bounds[6];
  body->GetBounds(bounds);
  box->m_Center = Vector3();
  box->m_Min = Vector3(bounds[0], bounds[1], bounds[2]);
  box->m_Max = Vector3(bounds[3], bounds[4], bounds[5]);
  return true;
}

// Collects the partners of the body's current contact pairs into out and returns how many were
// written, at most n. Both an object and a modifier are required of a pair, even though just one
// of them is reported.
int32_t Modifier_ZDE::OverlapGetAll(void** out, int32_t n, bool positionTest, bool wantModifiers) {
  // The count is the script's word: nothing is written for none or less.
  if (out == nullptr || n <= 0) return 0;
  physics::PhysicsBody* body = GetLiveBody();
  if (body == nullptr) return 0;
  WorldManager* world = WorldManager::Get();
  int32_t count = 0;
  for (const physics::ContactPair& pair : body->GetContactPairs()) {
    // A pair whose partner has been removed can still be listed, so it is skipped before its
    // object and modifier are fetched.
    if (pair.mi32_State == physics::ContactPair::kPartnerRemoved) continue;
    Gao* object = pair.GetObjectB();
    Modifier* modifier = pair.GetModifierB();
    if (object == nullptr || modifier == nullptr) continue;
    // Activation is refreshed before the filters are asked. With no world manager, pairs pass
    // unfiltered.
    if (world != nullptr && (!world->RefreshObjectActivation(object) || !world->FilterAcceptsObject(object, nullptr) ||
                             !world->FilterAcceptsModifier(modifier, nullptr)))
      continue;
    if (positionTest && !OverlapBvPos(object->GetGlobalMatrix().m_Translation)) continue;
    void* candidate = wantModifiers ? static_cast<void*>(modifier) : static_cast<void*>(object);
    // Several pairs can lead to the same object, one for each of its modifiers. An object with two
    // overlapping modifiers gives one entry in an object query and two in a modifier query. The
    // search is linear over the entries written so far.
    if (std::find(out, out + count, candidate) != out + count) continue;
    out[count++] = candidate;
    if (count == n) break;
  }
  return count;
}
