/*
 * Turns an engine pair report into a state and two physics bodies, and resolves a body to the
 * modifiers and world object behind it. The static lookups and the A and B getters walk from body
 * to physics object to owner, testing each pointer on the way. A broken chain gives null, or 0
 * from the two index lookups, so a partly filled pair can still be queried.
 */
#include "enginephysics/contactpair.h"

#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "runtime/motionbodyaccess.h"
#include "world/gao.h"
#include "world/modifier.h"

namespace physics {

void ContactPair::SetFromContact(const MotionPairReport* report) {
  if (!report) {
    *this = ContactPair{};
    return;
  }
  mi32_State = report->state;
  mp_BodyA = PhysicsBody::FromEngine(report->body);
  mp_BodyB = PhysicsBody::FromEngine(report->other);
}

Modifier* ContactPair::OwnerOf(const PhysicsBody* body) {
  return body && body->GetObject() ? body->GetObject()->GetOwner() : nullptr;
}

Gao* ContactPair::ObjectOf(const PhysicsBody* body) {
  Modifier* owner = OwnerOf(body);
  return owner ? owner->GetOwnerGao() : nullptr;
}

// A result of 0 has two meanings: no modifier was counted before this one, or the owner could not
// be found.
uint32_t ContactPair::ModifierIndexOf(const PhysicsBody* body) {
  Modifier* owner = OwnerOf(body);
  Gao* object = owner ? owner->GetOwnerGao() : nullptr;
  uint32_t sameKindBefore = 0;
  if (!object || object->IndexOfModifier(owner, &sameKindBefore) < 0) return 0;
  return sameKindBefore;
}

// No body and a negative index both fall back to 0, the same answer as for index 0.
uint32_t ContactPair::BodyIndexOf(const PhysicsBody* body) {
  const int32_t index = body ? body->GetIndexInObject() : -1;
  return index > 0 ? static_cast<uint32_t>(index) : 0;
}

Modifier* ContactPair::GetPhysicsModifierA() const {
  return mp_BodyA && mp_BodyA->GetObject() ? mp_BodyA->GetObject()->GetOwnerPhysicsModifier() : nullptr;
}

Modifier* ContactPair::GetZoneModifierA() const {
  return mp_BodyA && mp_BodyA->GetObject() ? mp_BodyA->GetObject()->GetOwnerModifierOfKind19() : nullptr;
}

Modifier* ContactPair::GetPhysicsModifierB() const {
  return mp_BodyB && mp_BodyB->GetObject() ? mp_BodyB->GetObject()->GetOwnerPhysicsModifier() : nullptr;
}

Modifier* ContactPair::GetZoneModifierB() const {
  return mp_BodyB && mp_BodyB->GetObject() ? mp_BodyB->GetObject()->GetOwnerModifierOfKind19() : nullptr;
}

}  // namespace physics
