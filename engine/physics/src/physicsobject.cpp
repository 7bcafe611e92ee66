#include "enginephysics/physicsobject.h"

#include <algorithm>
#include <cmath>

#include "enginephysics/component.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsjoint.h"
#include "enginephysics/physicsworld.h"
#include "runtime/motionbodyaccess.h"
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
  component->GetWorldByIndex(worldIndex)->AddOwnedObject(object);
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
  if (PhysicsWorld* world = object->GetWorld()) world->RemoveOwnedObject(object);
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

int32_t PhysicsObject::IndexOfBody(const PhysicsBody* body) const {
  auto it = std::find(m_Bodies.begin(), m_Bodies.end(), body);
  return it == m_Bodies.end() ? -1 : static_cast<int32_t>(it - m_Bodies.begin());
}

void PhysicsObject::UpdateObjectLists(bool removeAll) {
  PhysicsWorld* world = GetWorld();
  if (!world) return;
  bool hasKinematic = false;
  bool hasDynamic = false;
  bool motorDriven = false;
  for (PhysicsBody* body : m_Bodies) {
    if (body->IsStatic()) continue;
    if (body->IsKinematic()) {
      hasKinematic = true;
    } else {
      hasDynamic = true;
      if (body->GetParentJoint() && body->GetParentJoint()->IsMotorRunning()) motorDriven = true;
    }
  }
  const bool active = IsActive() && !removeAll;
  // Motor-driven bodies get their targets before the step, like kinematic ones.
  world->SetInList(PhysicsWorld::kPreStep, this, !removeAll && ((active && hasKinematic) || motorDriven));
  world->SetInList(PhysicsWorld::kPostStep, this, active && hasDynamic);
  const bool tracking = active && hasDynamic && mb_ContactStateEnabled;
  if (!tracking && world->IsInList(PhysicsWorld::kContactState, this)) ResetContactState();
  world->SetInList(PhysicsWorld::kContactState, this, tracking);
  world->SetInList(PhysicsWorld::kUnstick, this, active && hasDynamic && mf_UnstickPeriod >= 0.0f);
}

uint32_t PhysicsObject::GetJointCount() const { return MotionWorldGetJointCount(mp_EngineObject); }

PhysicsJoint* PhysicsObject::GetJoint(uint32_t index) const {
  if (index >= GetJointCount()) return nullptr;
  motion::Joint* joint = nullptr;
  MotionWorldGetJoint(&joint, mp_EngineObject, index);
  return PhysicsJoint::FromEngine(joint);
}

void PhysicsObject::DestroyJointAt(uint32_t index) { PhysicsJoint::Destroy(GetJoint(index)); }

void PhysicsObject::RefreshWorldLists() {
  UpdateObjectLists(false);
  for (PhysicsBody* body : m_Bodies) body->UpdateWorldLists(false);
}

void PhysicsObject::SetContactStateEnabled(bool on) {
  mb_ContactStateEnabled = on;
  UpdateObjectLists(false);
}

void PhysicsObject::SetTrackedBodies(const uint32_t* indices, uint32_t count) {
  m_TrackedBodies.assign(indices, indices + count);
}

void PhysicsObject::SetUnstickPeriod(float seconds) {
  mf_UnstickPeriod = seconds;
  UpdateObjectLists(false);
}

void PhysicsObject::ResetContactState() {
  for (int i = 0; i < 3; ++i) mf_PreviousVelocity[i] = mf_AverageVelocity[i] = 0.0f;
  mb_Moving = false;
  mf_HoldTimer = 0.0f;
  mu32_ContactState = kNoContact | kAtRest;
}

void PhysicsObject::UpdateContactState(float dt) {
  for (int i = 0; i < 3; ++i) {
    mf_PreviousVelocity[i] = mf_AverageVelocity[i];
    mf_AverageVelocity[i] = 0.0f;
  }
  bool contact = false;
  for (uint32_t index : m_TrackedBodies) {
    PhysicsBody* body = GetBody(index);
    if (!body || !(body->GetFlags() & PhysicsBody::kSimulated)) continue;
    // A body touching something reports at least one contact point.
    if (!contact && MotionBodyGetContactReports(body->GetEngineBody(), nullptr, 0) > 0) contact = true;
    float v[3];
    body->GetLinearVelocity(v);
    for (int i = 0; i < 3; ++i) mf_AverageVelocity[i] += v[i];
  }
  if (!m_TrackedBodies.empty())
    for (float& v : mf_AverageVelocity) v /= static_cast<float>(m_TrackedBodies.size());
  auto length = [](const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
  const float change[3] = {mf_AverageVelocity[0] - mf_PreviousVelocity[0],
                           mf_AverageVelocity[1] - mf_PreviousVelocity[1],
                           mf_AverageVelocity[2] - mf_PreviousVelocity[2]};
  const bool changed = contact && length(change) > mf_VelocityChangeThreshold;
  const float threshold =
      mb_Moving ? mf_MovingThreshold - mf_MovingHysteresis : mf_MovingThreshold + mf_MovingHysteresis;
  mb_Moving = length(mf_AverageVelocity) > threshold;
  // The last contact keeps being reported for the hold time.
  bool inContact = contact;
  if (contact) {
    mf_HoldTimer = mf_ContactHoldTime;
  } else if (mf_HoldTimer > 0.0f) {
    mf_HoldTimer = std::max(mf_HoldTimer - dt, 0.0f);
    inContact = true;
  }
  const uint32_t previous = mu32_ContactState;
  uint32_t state = 0;
  if (inContact)
    state |= (previous & (kContactBegan | kInContact)) ? kInContact : kContactBegan;
  else
    state |= (previous & (kContactEnded | kNoContact)) ? kNoContact : kContactEnded;
  if (mb_Moving)
    state |= (previous & (kStartedMoving | kMoving)) ? kMoving : kStartedMoving;
  else
    state |= (previous & (kStopped | kAtRest)) ? kAtRest : kStopped;
  if (changed) state |= kSharpChange;
  mu32_ContactState = state;
}

void PhysicsObject::AddBody(PhysicsBody* body) { m_Bodies.push_back(body); }

void PhysicsObject::RemoveBody(PhysicsBody* body) {
  auto it = std::find(m_Bodies.begin(), m_Bodies.end(), body);
  if (it != m_Bodies.end()) m_Bodies.erase(it);
}

}  // namespace physics
