/*
 * Gives flat access to dynamic rigid bodies: creation, impulses, velocities, mass data, damping,
 * sleep limits and queued moves. Impulse and velocity changes share one helper that decides
 * whether a sleeping body may be changed and wakes it afterwards. Mass, centre of mass and
 * kinematic setters wake the body without asking, while damping and sleep setters leave its sleep
 * state alone. Moves are not applied here but handed as commands to the collision world.
 */
#include "runtime/motiondynamicbody.h"

#include "runtime/dynamicrigidbody.h"
#include "runtime/hostcallbacks.h"
#include "runtime/movecommand.h"
#include "runtime/physicsworld.h"
#include "runtime/vectorops.h"

using namespace motion;

namespace {

// An unchecked cast: the caller must pass a body that really is a DynamicRigidBody, since another
// kind would be read with the wrong layout.
DynamicRigidBody* Dynamic(Collidable* body) { return static_cast<DynamicRigidBody*>(body); }

// Wakes the body through its collision world; nothing while it is in none.
void WakeBodyThroughWorld(Collidable* body) {
  if (CollisionWorldInterface* world = CollisionWorldOf(body)) world->WakeBody(body);
}

// The change applies to an awake body, or to any body when it is woken.
bool MayChange(const Collidable* body, uint8_t wake) { return wake != 0 || !body->IsAsleep(); }

// With wake 0, a sleeping body drops the change entirely and an awake one takes it. With any other
// value the change is made first and the wake follows, so the body wakes with its new state. In no
// collision world the change still applies and only the wake is skipped.
template <typename F>
void ChangeAndWake(Collidable* body, uint8_t wake, F change) {
  if (!MayChange(body, wake)) return;
  change(Dynamic(body));
  if (wake != 0) WakeBodyThroughWorld(body);
}

}  // namespace

Collidable* MotionDynamicBodyCreate(const char*, PhysicsWorld* world) {
  DynamicRigidBody* body = DynamicRigidBody::Create();
  if (body == nullptr) return nullptr;
  // Added before the host is told, so a callback already finds the body handed to its physics
  // world. The world must not be null; the name is ignored.
  world->AddBody(body);
  NotifyBodyEvent(body, kHostEventCreated, body->m_hostUserData);
  return body;
}

void MotionBodyApplyLinearImpulse(Collidable* body, const float impulse[3], uint8_t wake) {
  // The lambda may capture by reference because it runs before this call returns. The array is
  // read only if the change is applied.
  ChangeAndWake(body, wake, [&](DynamicRigidBody* b) { b->ApplyLinearImpulse(Load(impulse)); });
}

void MotionBodyApplyAngularImpulse(Collidable* body, const float impulse[3], uint8_t wake) {
  ChangeAndWake(body, wake, [&](DynamicRigidBody* b) { b->ApplyAngularImpulse(Load(impulse)); });
}

void MotionBodyApplyImpulseAtPoint(Collidable* body, const float impulse[3], const float point[3], uint8_t wake) {
  ChangeAndWake(body, wake, [&](DynamicRigidBody* b) { b->ApplyImpulseAtPoint(Load(impulse), Load(point)); });
}

void MotionBodyApplyLocalImpulseAtLocalPoint(Collidable* body, const float impulse[3], const float point[3],
                                             uint8_t wake) {
  ChangeAndWake(body, wake,
                [&](DynamicRigidBody* b) { b->ApplyLocalImpulseAtLocalPoint(Load(impulse), Load(point)); });
}

void MotionBodySetLinearVelocity(Collidable* body, const float velocity[3], uint8_t wake) {
  // Replaces the velocity, where the impulse calls leave the effect to the body's own methods.
  ChangeAndWake(body, wake, [&](DynamicRigidBody* b) { b->m_linearVelocity = Load(velocity); });
}

void MotionBodySetAngularVelocity(Collidable* body, const float velocity[3], uint8_t wake) {
  ChangeAndWake(body, wake, [&](DynamicRigidBody* b) { b->m_angularVelocity = Load(velocity); });
}

void MotionBodyGetLinearVelocity(Collidable* body, float out[3]) { Store(Dynamic(body)->m_linearVelocity, out); }

void MotionBodyGetAngularVelocity(Collidable* body, float out[3]) { Store(Dynamic(body)->m_angularVelocity, out); }

float MotionBodyGetMass(Collidable* body) { return Dynamic(body)->m_mass; }

void MotionBodySetMass(Collidable* body, float mass) {
  Dynamic(body)->SetMass(mass);
  // There is no wake argument here: the mass is set even on a sleeping body, which is then woken.
  WakeBodyThroughWorld(body);
}

void MotionBodyGetCenterOfMass(Collidable* body, float out[3]) { Store(Dynamic(body)->CenterOfMass(), out); }

void MotionBodySetCenterOfMass(Collidable* body, const float point[3]) {
  Dynamic(body)->m_centerOfMass = Load(point);
  WakeBodyThroughWorld(body);
}

void MotionBodyUpdateCenterOfMass(Collidable* body) {
  Dynamic(body)->ComputeCenterOfMass();
  WakeBodyThroughWorld(body);
}

void MotionBodyGetInertiaTensor(Collidable* body, float out[9]) {
  const PhysMatrix33 inertia = Dynamic(body)->InertiaTensor();
  // Rows are stored one after another, so row 1 fills out[3] to out[5] and the element at row 2,
  // column 0 lands in out[6].
  for (int i = 0; i < 3; ++i) Store(inertia.row[i], out + 3 * i);
}

float MotionBodyGetVolume(Collidable* body) { return Dynamic(body)->Volume(); }

void MotionBodySetKinematic(Collidable* body, uint8_t kinematic) {
  body->SetKinematic(kinematic != 0);
  WakeBodyThroughWorld(body);
}

// The kind is tested first, so unlike most getters here this accepts other kinds of body and
// answers false for them.
bool MotionBodyIsKinematic(Collidable* body) { return body->IsKind(kKindDynamicRigidBody) && body->IsKinematic(); }

void MotionBodySetLinearDamping(Collidable* body, float x, float y, float z) {
  Dynamic(body)->SetLinearDamping(x, y, z);
}

void MotionBodySetUniformLinearDamping(Collidable* body, float value) {
  Dynamic(body)->SetLinearDamping(value, value, value);
}

void MotionBodySetAngularDamping(Collidable* body, float value) { Dynamic(body)->SetAngularDamping(value); }

float MotionBodyGetLinearSleepThreshold(Collidable* body) { return Dynamic(body)->LinearSleepThreshold(); }

float MotionBodyGetAngularSleepThreshold(Collidable* body) { return Dynamic(body)->AngularSleepThreshold(); }

float MotionBodyGetSleepTime(Collidable* body) { return Dynamic(body)->SleepTime(); }

void MotionBodySetLinearSleepThreshold(Collidable* body, float value) {
  Dynamic(body)->SetLinearSleepThreshold(value);
}

void MotionBodySetAngularSleepThreshold(Collidable* body, float value) {
  Dynamic(body)->SetAngularSleepThreshold(value);
}

void MotionBodySetSleepTime(Collidable* body, float value) { Dynamic(body)->SetSleepTime(value); }

namespace {

// Hands the command to the body's collision world; without one there is
// no step to run it, so it is dropped.
void Queue(Collidable* body, MoveCommand* command) {
  if (command == nullptr) return;
  CollisionWorldInterface* world = CollisionWorldOf(body);
  // Ownership turns on this result: a refused command is still ours and is deleted, while an
  // accepted one belongs to the world and must not be touched again. Only then is the body woken,
  // so a dropped move does not disturb its sleep.
  if (world == nullptr || !world->QueueCommand(command)) {
    delete command;
    return;
  }
  WakeBodyThroughWorld(body);
}

}  // namespace

void MotionBodyMoveTo(Collidable* body, const float position[3]) {
  // Checked before the command is allocated, so a body outside a collision world costs nothing;
  // Queue still handles a refusal by the world.
  if (CollisionWorldOf(body) == nullptr) return;
  Queue(body, new PositionMoveCommand(Dynamic(body), Load(position)));
}

void MotionBodyMoveToTransform(Collidable* body, const PhysTransform& transform) {
  if (CollisionWorldOf(body) == nullptr) return;
  Queue(body, new TransformMoveCommand(Dynamic(body), transform));
}
