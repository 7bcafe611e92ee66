#include "enginephysics/physicsobject.h"

#include <algorithm>
#include <cmath>

#include "enginephysics/component.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsworld.h"
#include "runtime/motioncollisionworld.h"
#include "runtime/motionworldaccess.h"
#include "runtime/physicsworld.h"

namespace physics {

PhysicsObject* PhysicsObject::Create(const char* name, uint32_t worldIndex) {
  Component* component = GetComponent();
  if (!component || !component->GetWorldByIndex(worldIndex)) return nullptr;
  motion::PhysicsWorld* engineObject = nullptr;
  MotionWorldCreate(&engineObject, name);
  if (!engineObject) return nullptr;
  PhysicsObject* object = new PhysicsObject(engineObject, worldIndex);
  object->SetActive(true);
  return object;
}

PhysicsObject::PhysicsObject(motion::PhysicsWorld* engineObject, uint32_t worldIndex)
    : mp_EngineObject(engineObject), mu32_WorldIndex(worldIndex) {
  MotionWorldSetUserData(engineObject, reinterpret_cast<uintptr_t>(this));
}

void PhysicsObject::Destroy(PhysicsObject* object) {
  if (!object) return;
  while (!object->m_Bodies.empty()) PhysicsBody::DestroyBody(object->m_Bodies.back());
  object->UpdateObjectLists(true);
  MotionPhysicsWorldRemove(object->mp_EngineObject);
  MotionWorldDestroy(&object->mp_EngineObject);
  delete object;
}

PhysicsWorld* PhysicsObject::GetWorld() const {
  Component* component = GetComponent();
  return component ? component->GetWorldByIndex(mu32_WorldIndex) : nullptr;
}

void PhysicsObject::SetActive(bool active) {
  if (active == IsActive()) return;
  PhysicsWorld* world = GetWorld();
  if (active) {
    if (!world) return;
    MotionCollisionWorldAddPhysicsWorld(world->GetEngineWorld(), mp_EngineObject, 0);
    mu32_Flags |= kActive;
  } else {
    MotionPhysicsWorldRemove(mp_EngineObject);
    mu32_Flags &= ~kActive;
  }
  RefreshWorldLists();
}

void PhysicsObject::SetFlag(uint32_t flag, bool on) {
  flag &= ~kActive;
  const uint32_t flags = on ? (mu32_Flags | flag) : (mu32_Flags & ~flag);
  if (flags == mu32_Flags) return;
  mu32_Flags = flags;
  UpdateObjectLists(false);
}

int32_t PhysicsObject::IndexOfBody(const PhysicsBody* body) const {
  auto it = std::find(m_Bodies.begin(), m_Bodies.end(), body);
  return it == m_Bodies.end() ? -1 : static_cast<int32_t>(it - m_Bodies.begin());
}

void PhysicsObject::UpdateObjectLists(bool removeAll) {
  PhysicsWorld* world = GetWorld();
  if (!world) return;
  const bool active = IsActive() && !removeAll;
  world->SetInList(PhysicsWorld::kPreStep, this, active && (mu32_Flags & kPreStep));
  world->SetInList(PhysicsWorld::kPostStep, this, active && (mu32_Flags & kPostStep));
  world->SetInList(PhysicsWorld::kContactState, this, active && (mu32_Flags & kContactState));
  world->SetInList(PhysicsWorld::kContactSound, this, active && (mu32_Flags & kContactSound));
  if (removeAll) world->SetInList(PhysicsWorld::kUnstick, this, false);
}

void PhysicsObject::RefreshWorldLists() {
  UpdateObjectLists(false);
  for (PhysicsBody* body : m_Bodies) body->UpdateWorldLists(false);
}

float PhysicsObject::GetMaxSpeed() const {
  float best = 0.0f;
  for (PhysicsBody* body : m_Bodies) {
    float v[3];
    body->GetLinearVelocity(v);
    const float speed2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (speed2 > best) best = speed2;
  }
  return best > 0.0f ? std::sqrt(best) : 0.0f;
}

void PhysicsObject::AddBody(PhysicsBody* body) { m_Bodies.push_back(body); }

void PhysicsObject::RemoveBody(PhysicsBody* body) {
  auto it = std::find(m_Bodies.begin(), m_Bodies.end(), body);
  if (it != m_Bodies.end()) m_Bodies.erase(it);
}

}  // namespace physics
