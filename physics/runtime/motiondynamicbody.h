#pragma once
// Flat entry points of the dynamic bodies. The body passed is a dynamic
// body unless stated; waking goes through the body's collision world and
// does nothing while its physics world is in none.
#include <cstdint>

#include "runtime/physvector.h"

namespace motion {
class Collidable;
class PhysicsWorld;
}  // namespace motion

// A new dynamic body in the physics world (the host hears of it); null
// when none could be made. The name is not kept.
motion::Collidable* MotionDynamicBodyCreate(const char* name, motion::PhysicsWorld* world);

// Applied when the body is awake or the wake flag is set; with the flag the
// body is also woken.
void MotionBodyApplyLinearImpulse(motion::Collidable* body, const float impulse[3], uint8_t wake);
void MotionBodyApplyAngularImpulse(motion::Collidable* body, const float impulse[3], uint8_t wake);
void MotionBodyApplyImpulseAtPoint(motion::Collidable* body, const float impulse[3], const float point[3], uint8_t wake);
void MotionBodyApplyLocalImpulseAtLocalPoint(motion::Collidable* body, const float impulse[3], const float point[3],
                                             uint8_t wake);
void MotionBodySetLinearVelocity(motion::Collidable* body, const float velocity[3], uint8_t wake);
void MotionBodySetAngularVelocity(motion::Collidable* body, const float velocity[3], uint8_t wake);
void MotionBodyGetLinearVelocity(motion::Collidable* body, float out[3]);
void MotionBodyGetAngularVelocity(motion::Collidable* body, float out[3]);

float MotionBodyGetMass(motion::Collidable* body);
void MotionBodySetMass(motion::Collidable* body, float mass);
void MotionBodyGetCenterOfMass(motion::Collidable* body, float out[3]);
void MotionBodySetCenterOfMass(motion::Collidable* body, const float point[3]);
void MotionBodyUpdateCenterOfMass(motion::Collidable* body);
// Three rows of three.
void MotionBodyGetInertiaTensor(motion::Collidable* body, float out[9]);
float MotionBodyGetVolume(motion::Collidable* body);

void MotionBodySetKinematic(motion::Collidable* body, uint8_t kinematic);
// False for a static body.
bool MotionBodyIsKinematic(motion::Collidable* body);

void MotionBodySetLinearDamping(motion::Collidable* body, float x, float y, float z);
void MotionBodySetUniformLinearDamping(motion::Collidable* body, float value);
void MotionBodySetAngularDamping(motion::Collidable* body, float value);
// -1 when the body has no threshold of its own.
float MotionBodyGetLinearSleepThreshold(motion::Collidable* body);
float MotionBodyGetAngularSleepThreshold(motion::Collidable* body);
float MotionBodyGetSleepTime(motion::Collidable* body);
void MotionBodySetLinearSleepThreshold(motion::Collidable* body, float value);
void MotionBodySetAngularSleepThreshold(motion::Collidable* body, float value);
void MotionBodySetSleepTime(motion::Collidable* body, float value);

// Deferred moves, run by the body's collision world in its next steps.
void MotionBodyMoveTo(motion::Collidable* body, const float position[3]);
void MotionBodyMoveToTransform(motion::Collidable* body, const motion::PhysTransform& transform);
