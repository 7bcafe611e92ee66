/*
 * Gives the host flat functions to create, destroy and list physics worlds and to create and
 * adjust materials. Creation writes the slot first and then notifies the host, provided an object
 * was made. The material setters only store a value and return the same pointer.
 */
#include "runtime/motionworldaccess.h"

#include "runtime/hostcallbacks.h"
#include "runtime/motioncollisionworld.h"
#include "runtime/motionobject.h"
#include "runtime/physicsmaterial.h"
#include "runtime/physicsworld.h"

using namespace motion;

void MotionWorldCreate(PhysicsWorld** handle, const char*) {
  auto* world = new PhysicsWorld();
  *handle = world;
  // The slot may hold null at this point; the host then gets no event.
  if (world != nullptr) NotifyPhysicsWorldEvent(world, kHostEventCreated, world->m_hostUserData);
}

void MotionWorldDestroy(PhysicsWorld** handle) {
  PhysicsWorld* world = *handle;
  if (world == nullptr) return;
  // The world has to leave its collision world while it still exists, so this precedes the delete.
  if (world->IsAttached()) MotionPhysicsWorldRemove(world);
  delete world;
  *handle = nullptr;
}

uint32_t MotionWorldGetBodyCount(const PhysicsWorld* world) { return world->BodyCount(); }

// The index is unsigned, so one comparison covers the whole range: with 3 bodies, 0 to 2 give a
// body and 3 gives null.
void MotionWorldGetBody(Collidable** out, const PhysicsWorld* world, uint32_t index) {
  *out = index < world->BodyCount() ? world->Body(index) : nullptr;
}

uint32_t MotionWorldGetJointCount(const PhysicsWorld* world) { return world->JointCount(); }

void MotionWorldGetJoint(Joint** out, const PhysicsWorld* world, uint32_t index) {
  *out = index < world->JointCount() ? world->JointAt(index) : nullptr;
}

bool MotionWorldIsAttached(const PhysicsWorld* world) { return world->IsAttached(); }

// Works on the common base, so it needs no knowledge of the concrete class.
MotionObjectBase* MotionWorldSetUserData(MotionObjectBase* world, uintptr_t data) {
  world->m_hostUserData = data;
  return world;
}

void MotionMaterialCreate(PhysicsMaterial** out, const char* name, float friction, int32_t materialId,
                          float restitution) {
  auto* material = new PhysicsMaterial(name, friction, materialId, restitution);
  *out = material;
  if (material != nullptr) NotifyMaterialEvent(material, kHostEventCreated, material->m_hostUserData);
}

void MotionMaterialGetDefault(PhysicsMaterial** out) { *out = PhysicsMaterial::GetDefault(); }

float MotionMaterialGetFriction(const PhysicsMaterial* material) { return material->m_friction; }

PhysicsMaterial* MotionMaterialSetFriction(PhysicsMaterial* material, float friction) {
  // Just the field changes; no body or contact is refreshed from here.
  material->m_friction = friction;
  return material;
}

float MotionMaterialGetRestitution(const PhysicsMaterial* material) { return material->m_restitution; }

PhysicsMaterial* MotionMaterialSetRestitution(PhysicsMaterial* material, float restitution) {
  material->m_restitution = restitution;
  return material;
}

PhysicsMaterial* MotionMaterialSetId(PhysicsMaterial* material, int32_t id) {
  material->m_materialId = id;
  return material;
}
