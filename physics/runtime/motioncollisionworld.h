#pragma once
// Flat entry points of collision worlds: create, step and release a world,
// add and remove physics worlds, read its lists and settings, and switch
// collision between two bodies off and on.
#include <cstdint>

namespace motion {
class Collidable;
class CollisionWorld;
class Joint;
class PhysicsWorld;
}  // namespace motion

// The two bodies of a pair in the order the broad phase keys them: a body
// that moves under the solver before one that does not, else the smaller
// serial first (the given order on equal serials). Without a second body
// the record is (a, null, a's serial, 0).
struct BodyPairKey {
  motion::Collidable* first;
  motion::Collidable* second;
  uint32_t firstKey;
  uint32_t secondKey;
};
BodyPairKey MakeBodyPairKey(motion::Collidable* a, motion::Collidable* b);

// Builds the broad phase, narrow phase, island manager and the world with
// default settings (the constraint solver on). The host hears of the new
// world.
motion::CollisionWorld** MotionCollisionWorldCreate(motion::CollisionWorld** out, const char* name);
// Destroys the world (the host hears of it) and clears the slot.
void MotionCollisionWorldRelease(motion::CollisionWorld** slot);
// Collide phase, solve phase, then the host's step report with the bodies
// that fell asleep and woke during the step; both lists are emptied.
void MotionCollisionWorldStep(motion::CollisionWorld* world, float dt);
// Adds the physics world with its bodies (asleep when flag is not 0) and
// joints; returns the host's answer to the physics-world event.
int MotionCollisionWorldAddPhysicsWorld(motion::CollisionWorld* world, motion::PhysicsWorld* physicsWorld,
                                        uint32_t flag);
// Takes the physics world out of its collision world (nothing when it is in
// none); returns 1 when it was in one.
int MotionPhysicsWorldRemove(motion::PhysicsWorld* physicsWorld);
uint32_t MotionCollisionWorldGetPhysicsWorldCount(motion::CollisionWorld* world);
// Null in the slot for an index past the list.
motion::PhysicsWorld** MotionCollisionWorldGetPhysicsWorld(motion::CollisionWorld* world, uint32_t index,
                                                           motion::PhysicsWorld** out);
uint32_t MotionCollisionWorldGetJointCount(motion::CollisionWorld* world);
motion::Joint** MotionCollisionWorldGetJoint(motion::CollisionWorld* world, uint32_t index, motion::Joint** out);
float MotionCollisionWorldGetGravity(motion::CollisionWorld* world, float out[3]);
void MotionCollisionWorldSetGravity(motion::CollisionWorld* world, const float gravity[3]);
void MotionCollisionWorldSetIterationCount(motion::CollisionWorld* world, uint16_t count);

// Pair exclusions in the broad phase of the collision world of a's physics
// world; each answers false when there is no such world. Enabling a pair
// that is not excluded changes nothing and answers false.
bool MotionPairDisableCollision(motion::Collidable* a, motion::Collidable* b);
bool MotionPairEnableCollision(motion::Collidable* a, motion::Collidable* b);
bool MotionPairIsCollisionDisabled(motion::Collidable* a, motion::Collidable* b);
