/*
 * Owns a runtime collision world with its physics objects and moves them forward in time. Step
 * works out a number of sub-steps from the step mode, runs PreStepPass once, then the sub-steps,
 * then PostStepPass once. The lists filled through SetInList tell the passes which objects and
 * bodies to visit. Contact points and pairs are gathered in the sub-steps and evaluated in the
 * post pass. Pairs that must not collide are switched off in the runtime, and the remembered ones
 * are checked after stepping.
 */
#include "enginephysics/physicsworld.h"

#include <algorithm>
#include <cmath>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/modifier_phy.h"
#include "enginephysics/physicsaction.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "runtime/motioncollisionworld.h"
#include "runtime/motionworldaccess.h"
#include "runtime/physicsworld.h"
#include "simulation/collisionworld.h"

namespace physics {

namespace {

// Adds an item at most once, or removes it by moving the last item into its place. Removal
// therefore changes the order, and a list that may shrink while it is walked is walked backwards:
// the item moved in was visited already.
template <class T>
void SetMember(std::vector<T*>& list, T* item, bool member) {
  auto it = std::find(list.begin(), list.end(), item);
  if (member) {
    if (it == list.end()) list.push_back(item);
  } else if (it != list.end()) {
    *it = list.back();
    list.pop_back();
  }
}

}  // namespace

PhysicsWorld* PhysicsWorld::Create(Component& owner, const char* name) {
  motion::CollisionWorld* engineWorld = nullptr;
  MotionCollisionWorldCreate(&engineWorld, name);
  if (!engineWorld) return nullptr;
  PhysicsWorld* world = new PhysicsWorld(engineWorld);
  // PhysicsObject::Create asks the world for its component and gives up without one, so this must
  // be set before objects are made.
  world->mp_Component = &owner;
  return world;
}

PhysicsWorld::PhysicsWorld(motion::CollisionWorld* engineWorld) : mp_EngineWorld(engineWorld) {
  MotionWorldSetUserData(reinterpret_cast<motion::MotionObjectBase*>(engineWorld), reinterpret_cast<uintptr_t>(this));
  // A new world pulls with 20 towards negative z until SetGravity is called again.
  const float gravity[3] = {0.0f, 0.0f, -20.0f};
  SetGravity(gravity);
}

// The loop ends because PhysicsObject::Destroy takes the object out of m_OwnedObjects, for which
// the component must still find this world by its index. The runtime world goes last, since the
// objects leave it while they are destroyed.
PhysicsWorld::~PhysicsWorld() {
  // The objects (in the world or taken out of it) take their bodies with
  // them.
  while (!m_OwnedObjects.empty()) PhysicsObject::Destroy(m_OwnedObjects.back());
  if (mp_EngineWorld) MotionCollisionWorldRelease(&mp_EngineWorld);
}

uint32_t PhysicsWorld::GetObjectCount() const { return MotionCollisionWorldGetPhysicsWorldCount(mp_EngineWorld); }

// The index counts objects in the runtime world, which inactive ones have left; m_OwnedObjects
// holds both kinds.
PhysicsObject* PhysicsWorld::GetObject(uint32_t index) const {
  motion::PhysicsWorld* engineObject = nullptr;
  MotionCollisionWorldGetPhysicsWorld(mp_EngineWorld, index, &engineObject);
  return engineObject ? reinterpret_cast<PhysicsObject*>(engineObject->m_hostUserData) : nullptr;
}

void PhysicsWorld::AddOwnedObject(PhysicsObject* object) { SetMember(m_OwnedObjects, object, true); }

void PhysicsWorld::RemoveOwnedObject(PhysicsObject* object) { SetMember(m_OwnedObjects, object, false); }

PhysicsObject* PhysicsWorld::FindObjectOwnedBy(const Modifier* owner) const {
  if (!owner) return nullptr;
  for (PhysicsObject* object : m_OwnedObjects)
    if (object->GetOwner() == owner) return object;
  return nullptr;
}

uint32_t PhysicsWorld::GetJointCount() const { return MotionCollisionWorldGetJointCount(mp_EngineWorld); }

void PhysicsWorld::SetGravity(const float gravity[3]) { MotionCollisionWorldSetGravity(mp_EngineWorld, gravity); }

void PhysicsWorld::GetGravity(float out[3]) const { MotionCollisionWorldGetGravity(mp_EngineWorld, out); }

void PhysicsWorld::SetSolverIterations(uint16_t count) { MotionCollisionWorldSetIterationCount(mp_EngineWorld, count); }

void PhysicsWorld::IgnoreObjectPairs(PhysicsObject* a, PhysicsObject* b, bool remember) {
  if (!a || !b) return;
  for (uint32_t i = 0; i < a->GetBodyCount(); ++i)
    for (uint32_t k = 0; k < b->GetBodyCount(); ++k) IgnorePair(a->GetBody(i), b->GetBody(k), remember);
}

void PhysicsWorld::IgnoreBodyObjectPairs(PhysicsBody* body, PhysicsObject* object, bool remember) {
  if (!body || !object) return;
  for (uint32_t k = 0; k < object->GetBodyCount(); ++k) IgnorePair(body, object->GetBody(k), remember);
}

// Acts only if both objects are in the runtime world and both bodies have a colliding shape. A
// pair already ignored returns before the remember part, so a lasting ignore does not become one
// that PostStepPass checks and ends.
void PhysicsWorld::IgnorePair(PhysicsBody* a, PhysicsBody* b, bool remember) {
  if (!a || !b || a == b) return;
  const bool simulated = MotionWorldIsAttached(a->GetObject()->GetEngineObject()) &&
                         MotionWorldIsAttached(b->GetObject()->GetEngineObject());
  if (!simulated || !a->HasCollidingShape() || !b->HasCollidingShape()) return;
  if (IsPairIgnored(a, b)) return;
  MotionPairDisableCollision(a->GetEngineBody(), b->GetEngineBody());
  // The runtime is asked again, so that only a pair it really ignores is remembered.
  if (!remember || !IsPairIgnored(a, b)) return;
  for (const BodyPair& p : m_IgnoredPairs)
    if ((p.a == a && p.b == b) || (p.a == b && p.b == a)) return;
  m_IgnoredPairs.push_back({a, b});
}

// The result depends on forget: without it, whether the runtime restored the pair; with it,
// whether the pair stood in m_IgnoredPairs. Pairs match in either order.
bool PhysicsWorld::RestorePair(PhysicsBody* a, PhysicsBody* b, bool forget) {
  if (!a || !b) return false;
  const bool restored = MotionPairEnableCollision(a->GetEngineBody(), b->GetEngineBody());
  if (!forget) return restored;
  for (BodyPair& p : m_IgnoredPairs) {
    if ((p.a == a && p.b == b) || (p.a == b && p.b == a)) {
      p = m_IgnoredPairs.back();
      m_IgnoredPairs.pop_back();
      return true;
    }
  }
  return false;
}

bool PhysicsWorld::IsPairIgnored(PhysicsBody* a, PhysicsBody* b) const {
  return a && b && MotionPairIsCollisionDisabled(a->GetEngineBody(), b->GetEngineBody());
}

void PhysicsWorld::ForgetBody(const PhysicsBody* body) {
  for (PhysicsObject* object : m_OwnedObjects) object->ForgetBody(body);
}

// Walked from the back, so the pair moved into a gap has been checked already.
bool PhysicsWorld::RemovePairsOf(PhysicsBody* body) {
  bool removed = false;
  for (size_t i = m_IgnoredPairs.size(); i-- > 0;) {
    if (m_IgnoredPairs[i].a == body || m_IgnoredPairs[i].b == body) {
      m_IgnoredPairs[i] = m_IgnoredPairs.back();
      m_IgnoredPairs.pop_back();
      removed = true;
    }
  }
  return removed;
}

void PhysicsWorld::SetInList(ObjectList list, PhysicsObject* object, bool member) {
  if (list < kObjectListCount) SetMember(m_ObjectLists[list], object, member);
}

void PhysicsWorld::SetInList(BodyList list, PhysicsBody* body, bool member) {
  if (list < kBodyListCount) SetMember(m_BodyLists[list], body, member);
}

bool PhysicsWorld::IsInList(ObjectList list, const PhysicsObject* object) const {
  return list < kObjectListCount &&
         std::find(m_ObjectLists[list].begin(), m_ObjectLists[list].end(), object) != m_ObjectLists[list].end();
}

bool PhysicsWorld::IsInList(BodyList list, const PhysicsBody* body) const {
  return list < kBodyListCount &&
         std::find(m_BodyLists[list].begin(), m_BodyLists[list].end(), body) != m_BodyLists[list].end();
}

void PhysicsWorld::StepEngine(float dt) { MotionCollisionWorldStep(mp_EngineWorld, dt); }

// Buoyancy is applied before the runtime step so that the step can act on it, while running
// actions update after it. Contacts are gathered in each sub-step, so one that exists only partway
// through a step can still be seen.
void PhysicsWorld::SubStep(float dt) {
  mf_SubStep = dt;
  for (PhysicsBody* body : m_BodyLists[kImmersed]) body->ApplyBuoyancy(dt);
  StepEngine(dt);
  // An action that ends leaves the list while it is walked.
  for (size_t i = m_DynamicsItems.size(); i-- > 0;)
    if (i < m_DynamicsItems.size()) m_DynamicsItems[i]->Update(dt);
  for (PhysicsBody* body : m_BodyLists[kContactRecord]) body->GatherContactPoints();
  for (PhysicsBody* body : m_BodyLists[kContactList]) body->GatherPairs();
}

void PhysicsWorld::SetDriven(BodyDescriptor* descriptor, bool driven) {
  SetMember(m_DescriptorItems, descriptor, driven);
}

bool PhysicsWorld::IsDriven(const BodyDescriptor* descriptor) const {
  return std::find(m_DescriptorItems.begin(), m_DescriptorItems.end(), descriptor) != m_DescriptorItems.end();
}

bool PhysicsWorld::AddRunningAction(PhysicsAction* action) {
  if (!action || IsRunningAction(action)) return false;
  m_DynamicsItems.push_back(action);
  return true;
}

// erase keeps the remaining actions in the order they were added, unlike SetMember.
void PhysicsWorld::RemoveRunningAction(PhysicsAction* action) {
  auto it = std::find(m_DynamicsItems.begin(), m_DynamicsItems.end(), action);
  if (it != m_DynamicsItems.end()) m_DynamicsItems.erase(it);
}

void PhysicsWorld::RemoveRunningActionsOf(const Modifier_PHY* owner) {
  std::erase_if(m_DynamicsItems, [owner](const PhysicsAction* a) { return a->GetOwner() == owner; });
}

bool PhysicsWorld::IsRunningAction(const PhysicsAction* action) const {
  return std::find(m_DynamicsItems.begin(), m_DynamicsItems.end(), action) != m_DynamicsItems.end();
}

// dt is the time of all coming sub-steps together, not of a single one.
void PhysicsWorld::PreStepPass(float dt) {
  // Kinematic bodies of physics modifiers follow their objects.
  for (PhysicsObject* object : m_ObjectLists[kPreStep])
    if (Modifier_PHY* phy = dynamic_cast<Modifier_PHY*>(object->GetOwner())) phy->SyncBeforeStep(dt);
  // A drive that ends leaves the list while it is walked: walk backwards.
  for (size_t i = m_DescriptorItems.size(); i-- > 0;)
    if (i < m_DescriptorItems.size()) m_DescriptorItems[i]->DriveStep(dt);
}

void PhysicsWorld::PostStepPass(float dt) {
  // Objects of physics modifiers follow their moving bodies.
  for (PhysicsObject* object : m_ObjectLists[kPostStep])
    if (Modifier_PHY* phy = dynamic_cast<Modifier_PHY*>(object->GetOwner())) phy->SyncAfterStep();
  for (PhysicsBody* body : m_BodyLists[kContactRecord]) body->BuildContactRecords();
  for (PhysicsBody* body : m_BodyLists[kContactList]) body->ProcessPairs();
  // Immersing and releasing changes the immersed list, never this one.
  for (PhysicsBody* volume : m_BodyLists[kVolume]) volume->UpdateVolumeContacts();
  // The contact state must be brought up to date before the sounds, which read its flags and
  // velocities.
  for (PhysicsObject* object : m_ObjectLists[kContactState]) object->UpdateContactState(dt);
  for (PhysicsObject* object : m_ObjectLists[kContactSound]) object->UpdateContactSounds();
  for (PhysicsBody* body : m_BodyLists[kInteraction]) body->ApplyInteraction(dt);
  for (PhysicsBody* body : m_BodyLists[kRotationInteraction]) body->ApplyRotationInteraction(dt);
  // Remembered pairs whose bodies no longer overlap collide again.
  for (size_t i = m_IgnoredPairs.size(); i-- > 0;) {
    if (i >= m_IgnoredPairs.size()) continue;
    // Copied, because removing the pair during the call would put another one into slot i.
    const BodyPair pair = m_IgnoredPairs[i];
    pair.a->CheckPairSeparated(pair.b);
  }
  // Limb checks last, walked backwards: a check may change the list.
  std::vector<PhysicsObject*>& unstick = m_ObjectLists[kUnstick];
  for (size_t i = unstick.size(); i-- > 0;)
    if (i < unstick.size()) unstick[i]->UnstickTick(dt);
}

// When the world is disabled, dt is 0 or mu32_MaxSubSteps is 0, neither the passes nor a sub-step
// run.
void PhysicsWorld::Step(float dt) {
  if (!(mu32_Flags & kEnabled) || dt == 0.0f) return;
  uint32_t n = 0;
  float passTime = dt;
  switch (mu32_StepMode) {
    case kFixedCount: {
      // The count is the maximum whatever dt is: 0.03 with a count of 3 gives sub-steps of 0.01.
      n = mu32_MaxSubSteps;
      if (n == 0) return;
      mu32_LastSubStepCount = n;
      PreStepPass(passTime);
      for (uint32_t i = 0; i < n; ++i) SubStep(dt / static_cast<float>(n));
      break;
    }
    case kAccumulated: {
      mf_Accumulator += dt;
      const float quotient = std::floor(mf_Accumulator / mf_FixedStep);
      n = quotient < 1.0f ? 1u : static_cast<uint32_t>(quotient);
      if (n > mu32_MaxSubSteps) n = mu32_MaxSubSteps;
      if (n == 0) return;
      mu32_LastSubStepCount = n;
      // In this mode the simulated time can differ from dt, and the passes must match what the
      // sub-steps cover.
      passTime = static_cast<float>(n) * mf_FixedStep;
      PreStepPass(passTime);
      for (uint32_t i = 0; i < n; ++i) SubStep(mf_FixedStep);
      // At most one fixed step of leftover time is kept. With 0.11 gathered, a step of 0.02 and a
      // cap of 3, 0.06 is simulated, and of the remaining 0.05 only 0.02 stays, so a long frame
      // does not build up a backlog.
      mf_Accumulator = std::min(mf_Accumulator - passTime, mf_FixedStep);
      break;
    }
    case kVariable: {
      // Splits dt evenly into sub-steps no longer than mf_FixedStep: 0.05 with 0.02 gives 2 + 1 =
      // 3 of about 0.0167. Once the cap applies, they grow longer instead.
      n = static_cast<uint32_t>(dt / mf_FixedStep) + 1;
      if (n > mu32_MaxSubSteps) n = mu32_MaxSubSteps;
      if (n == 0) return;
      mu32_LastSubStepCount = n;
      PreStepPass(passTime);
      for (uint32_t i = 0; i < n; ++i) SubStep(dt / static_cast<float>(n));
      break;
    }
    case kFixedWithRemainder: {
      const float quotient = std::ceil(dt / mf_FixedStep);
      n = quotient < 1.0f ? 1u : static_cast<uint32_t>(quotient);
      if (n > mu32_MaxSubSteps) n = mu32_MaxSubSteps;
      if (n == 0) return;
      mu32_LastSubStepCount = n;
      PreStepPass(passTime);
      if (n == 1) {
        SubStep(dt);
      } else {
        // Takes fixed steps and then the rest: 0.05 with 0.02 gives two of 0.02 and one of 0.01.
        // If the cap cuts n to 2, the last one covers the whole remaining 0.03.
        float taken = 0.0f;
        for (uint32_t i = 0; i + 1 < n; ++i) {
          SubStep(mf_FixedStep);
          taken += mf_FixedStep;
        }
        // Summing the steps can leave a rest of rounding size or below zero, which must not be
        // stepped.
        if (dt - taken > 1e-7f) SubStep(dt - taken);
      }
      break;
    }
    default: return;
  }
  PostStepPass(passTime);
}

}  // namespace physics
