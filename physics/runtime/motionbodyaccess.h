#pragma once
// Flat read accessors of bodies and their parts for the engine's physics
// integration: placement, bounds, the used parts and their shapes. Part
// indices are slots of the body's part array; handles name a used part.
#include <cstdint>

namespace motion {
class RigidBody;
}

struct MotionPartHandle {
  motion::RigidBody* body;
  int32_t part;  // -1: none
};

void MotionBodyGetAabb(const motion::RigidBody* body, float out[6]);
void MotionBodyGetPosition(const motion::RigidBody* body, float out[3]);
// Rotation rows 0, 1, 2 (three floats each), then the position.
void MotionBodyGetTransform(const motion::RigidBody* body, float out[12]);
int32_t MotionBodyGetPartCount(const motion::RigidBody* body);
// The slot of the n-th used part (0-based), or part -1 when there is none.
void MotionBodyGetPartHandle(MotionPartHandle* out, motion::RigidBody* body, int32_t n);
// sphere 1, box 2, capsule 3, convex 4, triangle mesh 5, height field 6,
// 0 for anything else or an empty slot.
int32_t MotionBodyGetPartShapeType(const motion::RigidBody* body, int32_t index);
void MotionBodyGetPartWorldPosition(const motion::RigidBody* body, int32_t index, float out[3]);

// Setters, contact reports and the part accessors. Setters marked "wakes"
// ask the body's collision world to re-examine the body; without one they
// change only the body and answer 0.
namespace motion {
class Collidable;
class PhysicsMaterial;
class PhysicsWorld;
}

void MotionRigidBodyCreate(motion::RigidBody** out, const char* name, motion::PhysicsWorld* world);
// Removes the parts, tells the host, leaves the world, deletes the body.
void MotionBodyDestroy(motion::Collidable** handle);
motion::Collidable* MotionBodySetUserData(motion::Collidable* body, uintptr_t data);
void MotionBodySetPosition(motion::RigidBody* body, const float position[3]);  // wakes
void MotionBodySetTransform(motion::RigidBody* body, const float transform[12]);  // wakes
uint64_t MotionBodyGetRayCastFlags(const motion::Collidable* body);
bool MotionBodyIsEnabled(const motion::Collidable* body);
// Disabling a dynamic body also stops it.
void MotionBodySetEnabled(motion::Collidable* body, bool enabled);
bool MotionBodyIsStatic(const motion::Collidable* body);
bool MotionBodyIsAsleep(const motion::Collidable* body);
bool MotionBodyGetSleepEnabled(const motion::Collidable* body);
int MotionBodySetSleepEnabled(motion::Collidable* body, bool enabled);  // wakes
bool MotionBodyGetIgnoreGravity(const motion::Collidable* body);
// Returns the previous value.
bool MotionBodySetIgnoreGravity(motion::Collidable* body, bool ignore);

// Both velocities and the transform of one body as the solver last saw
// them (transform: rotation rows, then the position).
struct MotionContactSolverData {
  float linearVelocity[3];
  float angularVelocity[3];
  float transform[12];
};

// One contact point of the body, as seen from it (the body is always A).
struct MotionContactReport {
  motion::Collidable* bodyA;
  motion::Collidable* bodyB;
  motion::Collidable* bodyAAgain;
  int32_t partA;
  motion::Collidable* bodyBAgain;
  int32_t partB;
  int32_t triangleA;  // -1 unless A's part is a mesh or height field
  int32_t triangleB;
  float pointA[3];  // in A's body frame
  float pointB[3];  // in B's body frame
  float normal[3];  // from A towards B
  float triangleNormalA[3];  // world; zero unless A's side is a triangle
  float triangleNormalB[3];
  float worldPointA[3];
  float worldPointB[3];
  float separation;
  // Written only for a body that keeps solver data (body flag bit 7);
  // zero velocities and identity transforms while the pair has none yet.
  bool hasSolverData;
  MotionContactSolverData solverA;
  MotionContactSolverData solverB;
};
// Fills at most capacity reports; returns the number of contact points of
// all the body's contact pairs, those that did not fit included.
int32_t MotionBodyGetContactReports(motion::Collidable* body, MotionContactReport* out, int32_t capacity);

// One overlap pair of the body: {body, other body, state, sub-pair count}.
struct MotionPairReport {
  motion::Collidable* body;
  motion::Collidable* other;
  int32_t state;
  uint32_t status;
};
// Fills at most capacity entries; returns the number of overlap pairs.
int32_t MotionBodyGetPairs(motion::Collidable* body, MotionPairReport* out, int32_t capacity);

// Removes the named part and clears the handle.
void MotionBodyRemovePart(MotionPartHandle* handle);
float MotionBodyGetPartVolume(const motion::RigidBody* body, int32_t index);
void MotionBodyGetPartMaterial(motion::PhysicsMaterial** out, const motion::RigidBody* body, int32_t index);
// The new material applies to the whole part: a mesh's or height field's
// per-triangle materials are cleared.
void MotionBodySetPartMaterial(motion::RigidBody* body, int32_t index, motion::PhysicsMaterial* material);
// Sphere radius, box half extent x, capsule half height; 0 for other kinds
// (whose setter changes nothing).
float MotionBodyGetPartShapeParameter(const motion::RigidBody* body, int32_t index);
void MotionBodySetPartShapeParameter(motion::RigidBody* body, int32_t index, float value);
float MotionBodyGetPartMass(const motion::RigidBody* body, int32_t index);
// Dynamic bodies only: the body's mass properties follow; wakes.
void MotionBodySetPartMass(motion::RigidBody* body, int32_t index, float mass);
void MotionBodySetPartDensity(motion::RigidBody* body, int32_t index, float density);
void MotionBodyGetPartPosition(const motion::RigidBody* body, int32_t index, float out[3]);
void MotionBodyGetPartTransform(const motion::RigidBody* body, int32_t index, float out[12]);
void MotionBodySetPartPosition(motion::RigidBody* body, int32_t index, const float position[3], bool refresh);
void MotionBodySetPartTransform(motion::RigidBody* body, int32_t index, const float transform[12], bool refresh);

// Proxy flag bit 2: true drops the cached contacts of every contact pair of
// the body; false has every overlap pair of the body examined again.
void MotionBodySetContactsSuspended(motion::Collidable* body, bool suspended);
// A flag the host keeps on the body for its own use (body flag bit 6).
bool MotionBodyGetOption6(const motion::Collidable* body);
void MotionBodySetOption6(motion::Collidable* body, bool on);

// Part placement in world space. The setters keep the part in the body:
// they store the local transform that puts the part there, then wake.
void MotionBodyGetPartWorldTransform(const motion::RigidBody* body, int32_t index, float out[12]);
void MotionBodySetPartWorldPosition(motion::RigidBody* body, int32_t index, const float position[3], bool refresh);
void MotionBodySetPartWorldTransform(motion::RigidBody* body, int32_t index, const float transform[12],
                                     bool refresh);
// Whether a world point lies inside the part's shape; false for meshes and
// height fields, which enclose nothing.
bool MotionBodyPartContainsPoint(const motion::RigidBody* body, int32_t index, const float point[3]);

uintptr_t MotionBodyGetPartUserData(const motion::RigidBody* body, int32_t index);
void MotionBodySetPartUserData(motion::RigidBody* body, int32_t index, uintptr_t data);

// Part filters and flags. Ray-cast flags and the reports flag do not wake
// the body; every other setter does. Flags go in as two 32-bit halves.
uint64_t MotionBodyGetPartRayCastFlags(const motion::RigidBody* body, int32_t index);
void MotionBodySetPartRayCastFlags(motion::RigidBody* body, int32_t index, uint32_t low, uint32_t high);
uint64_t MotionBodyGetPartCollisionFlags(const motion::RigidBody* body, int32_t index);
void MotionBodySetPartCollisionFlags(motion::RigidBody* body, int32_t index, uint32_t low, uint32_t high);
uint64_t MotionBodyGetPartResponseFlags(const motion::RigidBody* body, int32_t index);
void MotionBodySetPartResponseFlags(motion::RigidBody* body, int32_t index, uint32_t low, uint32_t high);
uint32_t MotionBodyGetPartLocalCollisionFlags(const motion::RigidBody* body, int32_t index);
void MotionBodySetPartLocalCollisionFlags(motion::RigidBody* body, int32_t index, uint32_t flags);
uint32_t MotionBodyGetPartLocalResponseFlags(const motion::RigidBody* body, int32_t index);
void MotionBodySetPartLocalResponseFlags(motion::RigidBody* body, int32_t index, uint32_t flags);
// A part collides (or is hit by rays) while its switch is on and it is
// active in the body.
bool MotionBodyGetPartCollides(const motion::RigidBody* body, int32_t index);
// Switching collision off also drops what the pairs cached for the part.
void MotionBodySetPartCollides(motion::RigidBody* body, int32_t index, bool collides);
bool MotionBodyGetPartRayCastEnabled(const motion::RigidBody* body, int32_t index);
void MotionBodySetPartRayCastEnabled(motion::RigidBody* body, int32_t index, bool enabled);
bool MotionBodyGetPartReportsContacts(const motion::RigidBody* body, int32_t index);
// The body starts (event 4) or stops (event 5) reporting with its first or
// last reporting part.
void MotionBodySetPartReportsContacts(motion::RigidBody* body, int32_t index, bool reports);
