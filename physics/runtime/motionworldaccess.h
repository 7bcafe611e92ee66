#pragma once
// Flat entry points of physics worlds and materials for the engine's
// physics integration: creation, destruction, enumeration and the
// material's values.
#include <cstdint>

namespace motion {
class Collidable;
class Joint;
class MotionObjectBase;
class PhysicsMaterial;
class PhysicsWorld;
}  // namespace motion

// Null in the handle when the world pool has no room.
void MotionWorldCreate(motion::PhysicsWorld** handle, const char* name);
// Leaves its collision world first when attached; clears the handle.
void MotionWorldDestroy(motion::PhysicsWorld** handle);
uint32_t MotionWorldGetBodyCount(const motion::PhysicsWorld* world);
uint32_t MotionWorldGetJointCount(const motion::PhysicsWorld* world);
// Null beyond the last body or joint.
void MotionWorldGetBody(motion::Collidable** out, const motion::PhysicsWorld* world, uint32_t index);
void MotionWorldGetJoint(motion::Joint** out, const motion::PhysicsWorld* world, uint32_t index);
bool MotionWorldIsAttached(const motion::PhysicsWorld* world);
// Physics and collision worlds keep the host's pointer in the same word.
motion::MotionObjectBase* MotionWorldSetUserData(motion::MotionObjectBase* world, uintptr_t data);

void MotionMaterialCreate(motion::PhysicsMaterial** out, const char* name, float friction, int32_t materialId,
                          float restitution);
// Created on first use; no reference added.
void MotionMaterialGetDefault(motion::PhysicsMaterial** out);
float MotionMaterialGetFriction(const motion::PhysicsMaterial* material);
motion::PhysicsMaterial* MotionMaterialSetFriction(motion::PhysicsMaterial* material, float friction);
float MotionMaterialGetRestitution(const motion::PhysicsMaterial* material);
motion::PhysicsMaterial* MotionMaterialSetRestitution(motion::PhysicsMaterial* material, float restitution);
motion::PhysicsMaterial* MotionMaterialSetId(motion::PhysicsMaterial* material, int32_t id);
