/*
 * Groups bodies under one runtime physics object and keeps it registered with the enclosing
 * PhysicsWorld. Changes to activity, contact tracking, sounds or the unstick period end in
 * UpdateObjectLists, which decides in which of the world's step lists the object stands. From
 * those lists the world calls UpdateContactState after stepping, then UpdateContactSounds, which
 * reads the state and velocities the first one left behind. The runtime object carries a pointer
 * back to this one as its user data.
 */
#include "enginephysics/physicsobject.h"

#include <algorithm>
#include <cmath>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/component.h"
#include "enginephysics/modifier_phy.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsjoint.h"
#include "enginephysics/physicsworld.h"
#include "runtime/motionbodyaccess.h"
#include "runtime/motioncollisionworld.h"
#include "runtime/motionworldaccess.h"
#include "runtime/physicsworld.h"
#include "slib/ai.h"
#include "world/modifier.h"

namespace physics {

PhysicsObject* PhysicsObject::Create(const char* name, uint32_t worldIndex) {
  Interface* physics = g_pInterface.Get();
  PhysicsWorld* world = physics ? physics->GetWorldByIndex(worldIndex) : nullptr;
  Component* component = world ? world->GetComponent() : nullptr;
  if (!component) return nullptr;
  motion::PhysicsWorld* engineObject = nullptr;
  MotionWorldCreate(&engineObject, name);
  if (!engineObject) return nullptr;
  PhysicsObject* object = new PhysicsObject(*component, engineObject, worldIndex);
  // The step count taken here starts the quiet period that UpdateContactSounds checks. Ownership
  // is recorded before activation, so the world can destroy the object even if it never becomes
  // active.
  object->mu32_ActivationStep = component->GetStepCount();
  world->AddOwnedObject(object);
  object->SetActive(true);
  return object;
}

PhysicsObject::PhysicsObject(Component& component, motion::PhysicsWorld* engineObject, uint32_t worldIndex)
    : mp_Component(&component), mp_EngineObject(engineObject), mu32_WorldIndex(worldIndex) {
  MotionWorldSetUserData(engineObject, reinterpret_cast<uintptr_t>(this));
}

// DestroyBody has to take the body out of m_Bodies, or the loop would not end. StopSounds is
// called on its own because UpdateObjectLists returns early without a world, and otherwise stops
// sounds only for an object in the sound list. The runtime object leaves the collision world
// before it is destroyed.
void PhysicsObject::Destroy(PhysicsObject* object) {
  if (!object) return;
  while (!object->m_Bodies.empty()) PhysicsBody::DestroyBody(object->m_Bodies.back());
  object->UpdateObjectLists(true);
  object->StopSounds();
  if (PhysicsWorld* world = object->GetWorld()) world->RemoveOwnedObject(object);
  MotionPhysicsWorldRemove(object->mp_EngineObject);
  MotionWorldDestroy(&object->mp_EngineObject);
  delete object;
}

// Reads back the pointer the constructor stored, so the runtime object must have been made through
// Create.
PhysicsObject* PhysicsObject::FromEngine(const motion::PhysicsWorld* engineObject) {
  return engineObject ? reinterpret_cast<PhysicsObject*>(engineObject->m_hostUserData) : nullptr;
}

void PhysicsObject::NotifyOwnerItems(uint32_t selector, float value) const {
  if (auto* phy = Modifier::As<Modifier_PHY>(GetOwnerPhysicsModifier())) phy->NotifyItems(selector, value);
}

// Gives the owner only if its kind word matches; no owner, or one of another kind, yields null.
Modifier* PhysicsObject::GetOwnerPhysicsModifier() const {
  return mp_Owner && mp_Owner->GetKindWord() == kPhysicsModifierKind ? mp_Owner : nullptr;
}

Modifier* PhysicsObject::GetOwnerModifierOfKind19() const {
  return mp_Owner && mp_Owner->GetKindWord() == kEventZoneModifierKind ? mp_Owner : nullptr;
}

PhysicsWorld* PhysicsObject::GetWorld() const { return mp_Component->GetWorldByIndex(mu32_WorldIndex); }

// Only a real change does work, so the runtime object is not added to the collision world twice.
// Activation without a world leaves the object inactive. When deactivating, the bodies detach from
// their partners while the object is still in the world, and the flag changes before
// RefreshWorldLists, because the lists depend on it.
void PhysicsObject::SetActive(bool active) {
  if (active == IsActive()) return;
  PhysicsWorld* world = GetWorld();
  if (active) {
    if (!world) return;
    MotionCollisionWorldAddPhysicsWorld(world->GetEngineWorld(), mp_EngineObject, 0);
    mu32_Flags |= kActive;
  } else {
    for (PhysicsBody* body : m_Bodies) body->DetachFromPartners();
    MotionPhysicsWorldRemove(mp_EngineObject);
    mu32_Flags &= ~kActive;
  }
  RefreshWorldLists();
}

int32_t PhysicsObject::IndexOfBody(const PhysicsBody* body) const {
  auto it = std::find(m_Bodies.begin(), m_Bodies.end(), body);
  return it == m_Bodies.end() ? -1 : static_cast<int32_t>(it - m_Bodies.begin());
}

// Works out each membership afresh, so it can be called after any change. Static bodies count for
// nothing. With removeAll every condition is false, which takes the object out of all five lists.
void PhysicsObject::UpdateObjectLists(bool removeAll) {
  PhysicsWorld* world = GetWorld();
  if (!world) return;
  bool hasKinematic = false;
  bool hasDynamic = false;
  // A kinematic body blending towards its pose is written back after the
  // step like a dynamic one: its object or bone goes where the blend takes
  // it.
  bool hasBlendingKinematic = false;
  bool motorDriven = false;
  for (PhysicsBody* body : m_Bodies) {
    if (body->IsStatic()) continue;
    if (body->IsKinematic()) {
      hasKinematic = true;
      const BodyDescriptor* descriptor = body->GetDescriptor();
      if (descriptor && descriptor->mi32_DriveMode == BodyDescriptor::kBlend) hasBlendingKinematic = true;
    } else {
      hasDynamic = true;
      if (body->GetParentJoint() && body->GetParentJoint()->IsMotorRunning()) motorDriven = true;
    }
  }
  const bool active = IsActive() && !removeAll;
  // Motor-driven bodies get their targets before the step, like kinematic ones.
  world->SetInList(PhysicsWorld::kPreStep, this, !removeAll && ((active && hasKinematic) || motorDriven));
  world->SetInList(PhysicsWorld::kPostStep, this, active && (hasDynamic || hasBlendingKinematic));
  const bool tracking = active && hasDynamic && mb_ContactStateEnabled;
  // The old membership is what shows that tracking is ending, so it must be read before SetInList
  // clears it. The reset then happens once, on leaving the list.
  if (!tracking && world->IsInList(PhysicsWorld::kContactState, this)) ResetContactState();
  world->SetInList(PhysicsWorld::kContactState, this, tracking);
  // Sounds are driven by the contact state, so they need tracking too; turning tracking off also
  // silences the object.
  const bool sounding = tracking && mb_SoundsEnabled;
  if (!sounding && world->IsInList(PhysicsWorld::kContactSound, this)) StopSounds();
  world->SetInList(PhysicsWorld::kContactSound, this, sounding);
  // A negative period keeps the object off the list, while zero still counts as on.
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
  // The two idle flags are needed: from a zero state, the next step without contact would report
  // kContactEnded, and one at rest kStopped.
  mu32_ContactState = kNoContact | kAtRest;
  m_RememberedContact.Clear();
  m_CurrentContact.Clear();
}

void PhysicsObject::OnActionApplied(int32_t actionId) {
  mi32_LastAppliedAction = actionId;
  ++mu32_AppliedActionCount;
  for (PhysicsBody* body : m_Bodies) body->SetSuspended(false);
}

// The touched body may belong to another object, so PhysicsWorld::ForgetBody asks all owned
// objects to drop contacts that name it.
void PhysicsObject::ForgetBody(const PhysicsBody* body) {
  if (m_RememberedContact.Names(body)) m_RememberedContact.Clear();
  if (m_CurrentContact.Names(body)) m_CurrentContact.Clear();
}

// Turns the velocities and contacts of the tracked bodies into one flag word. m_RememberedContact
// is the contact reported for this step, while m_CurrentContact keeps the last real one for the
// hold time. It must run once per step, since the last average becomes the previous velocity.
void PhysicsObject::UpdateContactState(float dt) {
  for (int i = 0; i < 3; ++i) {
    mf_PreviousVelocity[i] = mf_AverageVelocity[i];
    mf_AverageVelocity[i] = 0.0f;
  }
  m_RememberedContact.Clear();
  bool contact = false;
  for (uint32_t index : m_TrackedBodies) {
    PhysicsBody* body = GetBody(index);
    // A skipped body adds no velocity but still counts in the divisor below: one body at speed 4
    // and one skipped give an average of 2.
    if (!body || !(body->GetFlags() & PhysicsBody::kSimulated)) continue;
    // The first tracked body touching something gives its first contact.
    if (!contact) {
      MotionContactReport report;
      if (MotionBodyGetContactReports(body->GetEngineBody(), &report, 1) > 0) {
        m_RememberedContact.Fill(report);
        contact = true;
      }
    }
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
  // The change is the plain difference between two steps, not divided by dt. It counts only with a
  // real contact in this step, not with a held one.
  const bool changed = contact && length(change) > mf_VelocityChangeThreshold;
  // Hysteresis keeps the flag from flickering: with a threshold of 0.5 and a hysteresis of 0.1,
  // movement starts above 0.6 and ends at 0.4 or below.
  const float threshold =
      mb_Moving ? mf_MovingThreshold - mf_MovingHysteresis : mf_MovingThreshold + mf_MovingHysteresis;
  mb_Moving = length(mf_AverageVelocity) > threshold;
  // The last contact keeps being reported for the hold time.
  bool inContact = contact;
  if (contact) {
    mf_HoldTimer = mf_ContactHoldTime;
    m_CurrentContact = m_RememberedContact;
  } else if (mf_HoldTimer > 0.0f) {
    // With a hold time of 0.1 and dt 0.04 the timer goes to 0.06, 0.02 and 0, so three steps
    // without a touch still count as contact and the fourth does not.
    mf_HoldTimer = std::max(mf_HoldTimer - dt, 0.0f);
    m_RememberedContact = m_CurrentContact;
    inContact = true;
  }
  // The edge flags last one step: a lasting contact gives kContactBegan, then kInContact, and its
  // loss gives kContactEnded, then kNoContact. Movement goes through its four flags in the same
  // way.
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

void PhysicsObject::SetSoundsEnabled(bool on) {
  mb_SoundsEnabled = on;
  UpdateObjectLists(false);
}

void PhysicsObject::SetContactSoundKeys(uint32_t impactKey, uint32_t loopKey) {
  mu32_ImpactKey = impactKey;
  mu32_LoopKey = loopKey;
}

void PhysicsObject::StopSounds() {
  slib::ai* ai = slib::g_pAi.Get();
  if (ai) {
    if (mu32_ImpactSound) ai->InstanceStop(mu32_ImpactSound);
    if (mu32_LoopSound) ai->InstanceStop(mu32_LoopSound);
  }
  mu32_ImpactSound = 0;
  mu32_LoopSound = 0;
}

// Returns 0 when nothing plays: no sound system, key 0, or a sound that is not loaded. The surface
// switch is set before Play so that it applies to this instance.
uint32_t PhysicsObject::PlayContactSound(uint32_t key, uint32_t surface) {
  slib::ai* ai = slib::g_pAi.Get();
  if (!ai || key == 0) return 0;
  slib::SoundDescriptor* sound = ai->FindLoadedSound(key);
  if (!sound) return 0;
  // The sound picks its variant by the surface it touches.
  const int32_t variable = ai->GetChoiceSwitchVariable(sound);
  if (variable >= 0 && ai->SwitchVariableIsValid(static_cast<uint32_t>(variable)))
    ai->SwitchSetValue(mp_WorldObject, static_cast<uint32_t>(variable), surface);
  // The lookup used the key unchanged, but Play gets it with bits 2 to 6 cleared and the two
  // lowest set: 0x1234 becomes 0x1203.
  const uint32_t handle = ai->Play(sound, (key & ~0x7Cu) | 3u, nullptr, nullptr, mp_WorldObject);
  if (handle && mp_WorldObject) ai->InstanceSetOwner(handle, mp_WorldObject, true, true, -1);
  return handle;
}

// A new contact or a sharp change starts the impact sound, and moving in contact starts the loop.
// Each starts only when its previous instance is free, so neither overlaps itself.
void PhysicsObject::UpdateContactSounds() {
  slib::ai* ai = slib::g_pAi.Get();
  if (!ai) return;
  constexpr uint32_t kFreeStatus = 1;
  constexpr uint32_t kSpeedParam = slib::kInstanceParamFirst + 15;
  auto isFree = [ai](uint32_t handle) { return handle == 0 || ai->InstanceGetStatus(handle) == kFreeStatus; };
  auto length = [](const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
  const uint32_t steps = mp_Component->GetStepCount();
  // A freshly placed object settles quietly.
  const bool ready = steps >= mu32_ActivationStep && steps - mu32_ActivationStep >= kSoundQuietSteps;
  const uint32_t state = mu32_ContactState;
  const bool inContact = (state & (kContactBegan | kInContact)) != 0;
  const bool moving = (state & (kStartedMoving | kMoving)) != 0;
  const bool inContactMoving = inContact && moving;

  if ((state & (kContactBegan | kSharpChange)) && isFree(mu32_ImpactSound) && ready) {
    const uint32_t surface = m_RememberedContact.GetSurfaceAlongNormal(1.0f, 1, 0);
    mu32_ImpactSound = PlayContactSound(mu32_ImpactKey, surface);
    if (mu32_ImpactSound) {
      const float change[3] = {mf_AverageVelocity[0] - mf_PreviousVelocity[0],
                               mf_AverageVelocity[1] - mf_PreviousVelocity[1],
                               mf_AverageVelocity[2] - mf_PreviousVelocity[2]};
      ai->InstanceSetParam(mu32_ImpactSound, kSpeedParam, length(change));
    }
  }
  // Evaluated after the impact may have started, so with mb_WaitForImpactSound the loop waits for
  // that very sound, and a loop already running is stopped below.
  const bool impactHolds = mb_WaitForImpactSound && !isFree(mu32_ImpactSound);
  if (inContactMoving && !impactHolds && isFree(mu32_LoopSound) && ready) {
    const uint32_t surface = m_RememberedContact.GetSurfaceAlongNormal(1.0f, 1, 0);
    mu32_LoopSound = PlayContactSound(mu32_LoopKey, surface);
  }
  if (!isFree(mu32_LoopSound)) ai->InstanceSetParam(mu32_LoopSound, kSpeedParam, length(mf_AverageVelocity));
  // A running loop also survives the step in which a contact or a movement begins, even if the
  // other condition is missing.
  const bool keepLoop = inContactMoving || (state & (kContactBegan | kStartedMoving)) != 0;
  if (mu32_LoopSound && (!keepLoop || impactHolds)) {
    ai->InstanceStop(mu32_LoopSound);
    mu32_LoopSound = 0;
  }
}

void PhysicsObject::AddBody(PhysicsBody* body) { m_Bodies.push_back(body); }

// erase keeps the order of the rest, so the bodies after it move down by one index.
void PhysicsObject::RemoveBody(PhysicsBody* body) {
  auto it = std::find(m_Bodies.begin(), m_Bodies.end(), body);
  if (it != m_Bodies.end()) m_Bodies.erase(it);
}

}  // namespace physics
