#pragma once
// physics::PhysicsObject: the engine-side owner of one physics world of the
// physics library (motion::PhysicsWorld, a set of bodies and joints placed
// in a collision world) and of the physics::PhysicsBody wrappers of its
// bodies; it keeps itself in its world's object work lists while its flags
// ask for them.
#include <cstdint>
#include <vector>

#include "enginephysics/contactrecord.h"

class Gao;
class Modifier;

namespace motion {
class PhysicsWorld;
}

namespace physics {

class Component;
class PhysicsBody;
class PhysicsWorld;

// The modifier kinds that own physics objects: the physics modifier and the
// event zone.
inline constexpr uint16_t kPhysicsModifierKind = 68;
inline constexpr uint16_t kEventZoneModifierKind = 19;

class PhysicsObject {
 public:
  static constexpr uint32_t kActive = 0x1;  // in its world

  // Contact state bits: contact began / in contact / ended / none, stopped /
  // at rest, started moving / moving, and a sharp change of velocity.
  static constexpr uint32_t kContactEnded = 0x1;
  static constexpr uint32_t kNoContact = 0x2;
  static constexpr uint32_t kContactBegan = 0x4;
  static constexpr uint32_t kInContact = 0x8;
  static constexpr uint32_t kStopped = 0x10;
  static constexpr uint32_t kAtRest = 0x20;
  static constexpr uint32_t kStartedMoving = 0x40;
  static constexpr uint32_t kMoving = 0x80;
  static constexpr uint32_t kSharpChange = 0x100;

  // A new object in the bound component's world of that index (not yet
  // placed in it); null when the world does not exist or the library
  // refuses.
  static PhysicsObject* Create(const char* name, uint32_t worldIndex);
  // Destroys the bodies, leaves the world and destroys the library object.
  static void Destroy(PhysicsObject* object);

  motion::PhysicsWorld* GetEngineObject() const { return mp_EngineObject; }
  // The physics object of a library object, or null.
  static PhysicsObject* FromEngine(const motion::PhysicsWorld* engineObject);

  // The modifier that made the object (set by its owner), and the same
  // only when it is of the physics or the event-zone kind.
  void SetOwner(Modifier* owner) { mp_Owner = owner; }
  Modifier* GetOwner() const { return mp_Owner; }
  Modifier* GetOwnerPhysicsModifier() const;
  // Hands the notification to the owning physics modifier's actions
  // (nothing without one).
  void NotifyOwnerItems(uint32_t selector, float value) const;
  // Told by an action of the owner that asks to be heard once it applied
  // its settings: the object remembers the last one and how many did, and
  // wakes its bodies so the new settings show at the next step.
  void OnActionApplied(int32_t actionId);
  int32_t GetLastAppliedAction() const { return mi32_LastAppliedAction; }
  uint32_t GetAppliedActionCount() const { return mu32_AppliedActionCount; }
  Modifier* GetOwnerModifierOfKind19() const;
  uint32_t GetWorldIndex() const { return mu32_WorldIndex; }
  // The world of the object's index, or null.
  PhysicsWorld* GetWorld() const;
  // The component whose world the object was made for.
  Component* GetComponent() const { return mp_Component; }

  // Puts the library object into its collision world (or takes it out).
  void SetActive(bool active);
  bool IsActive() const { return (mu32_Flags & kActive) != 0; }
  uint32_t GetFlags() const { return mu32_Flags; }

  uint32_t GetBodyCount() const { return static_cast<uint32_t>(m_Bodies.size()); }
  PhysicsBody* GetBody(uint32_t i) const { return i < m_Bodies.size() ? m_Bodies[i] : nullptr; }
  // The joints between bodies of this object (joints to other objects
  // live in the world).
  uint32_t GetJointCount() const;
  class PhysicsJoint* GetJoint(uint32_t index) const;
  void DestroyJointAt(uint32_t index);
  int32_t IndexOfBody(const PhysicsBody* body) const;

  // Brings the object's and its bodies' memberships in the world's work
  // lists up to date.
  void RefreshWorldLists();

  // Contact state of the tracked bodies (indices into the bodies), kept
  // while enabled and the object has a dynamic body in its world.
  void SetContactStateEnabled(bool on);
  void SetVelocityChangeThreshold(float v) { mf_VelocityChangeThreshold = v; }
  void SetMovingThreshold(float v) { mf_MovingThreshold = v; }
  void SetMovingHysteresis(float v) { mf_MovingHysteresis = v; }
  void SetContactHoldTime(float seconds) { mf_ContactHoldTime = seconds; }
  void SetTrackedBodies(const uint32_t* indices, uint32_t count);
  // Once per frame after the world's steps.
  void UpdateContactState(float dt);
  void ResetContactState();
  uint32_t GetContactState() const { return mu32_ContactState; }
  bool IsMoving() const { return mb_Moving; }
  // The contact the tracked bodies had this frame (kept for the hold time
  // after it ends; empty without one) and the last one they had.
  const ContactRecord& GetRememberedContact() const { return m_RememberedContact; }
  const ContactRecord& GetCurrentContact() const { return m_CurrentContact; }
  // Drops contact records that name the body (it is going away).
  void ForgetBody(const PhysicsBody* body);

  // Contact sounds: an impact when contact begins or the velocity changes
  // sharply, a loop while in contact and moving; none within 20 physics
  // steps of the activation step (the component's step count when the
  // object was made, or as set). Keys of 0 play nothing; the sounds are
  // played on the world object. Sounds need contact state as well.
  static constexpr uint32_t kSoundQuietSteps = 20;
  void SetSoundsEnabled(bool on);
  bool AreSoundsEnabled() const { return mb_SoundsEnabled; }
  void SetWaitForImpactSound(bool on) { mb_WaitForImpactSound = on; }
  void SetContactSoundKeys(uint32_t impactKey, uint32_t loopKey);
  void SetSoundWorldObject(Gao* object) { mp_WorldObject = object; }
  void SetActivationStep(uint32_t step) { mu32_ActivationStep = step; }
  uint32_t GetActivationStep() const { return mu32_ActivationStep; }
  // Once per frame after UpdateContactState.
  void UpdateContactSounds();
  uint32_t GetImpactSound() const { return mu32_ImpactSound; }
  uint32_t GetLoopSound() const { return mu32_LoopSound; }

  // Seconds between limb checks; a negative period checks nothing and takes
  // the object out of its world's unstick list.
  void SetUnstickPeriod(float seconds);
  float GetUnstickPeriod() const { return mf_UnstickPeriod; }
  // Once per frame after the world's steps: every period, limbs that got
  // through world geometry are put back on the root body (two-way test,
  // no pull towards the hit). Nothing without bodies or when the root
  // ignores impulses.
  void UnstickTick(float dt);
  // The same check at once, one-way, each limb tested half-way towards its
  // own surface.
  void UnstickNow();
  // Walks the body tree from body `index` through its descriptor's
  // children. With check set, a child (neither static nor kinematic) whose
  // line to its parent's centre crosses geometry of world 0's layer 1 is
  // blocked and moves, with its whole subtree, to the reference point (the
  // centre of the first body checked); the others stay. Without check the
  // whole subtree moves there.
  void Unstick(uint32_t index, bool check, const float reference[3], float strength, bool twoWay,
               uint32_t depth = 0);

  // Called by the bodies.
  void AddBody(PhysicsBody* body);
  void RemoveBody(PhysicsBody* body);
  // Plays the loaded sound of the key on the object's world object, its
  // variant chosen by the surface; the playing handle, or 0.
  uint32_t PlayContactSound(uint32_t key, uint32_t surface);

 private:
  PhysicsObject(Component& component, motion::PhysicsWorld* engineObject, uint32_t worldIndex);
  ~PhysicsObject() = default;
  void UpdateObjectLists(bool removeAll);
  void StopSounds();

  Component* mp_Component;
  motion::PhysicsWorld* mp_EngineObject;
  Modifier* mp_Owner = nullptr;
  uint32_t mu32_WorldIndex;
  uint32_t mu32_Flags = 0;
  std::vector<PhysicsBody*> m_Bodies;
  bool mb_ContactStateEnabled = false;
  int32_t mi32_LastAppliedAction = -1;
  uint32_t mu32_AppliedActionCount = 0;
  std::vector<uint32_t> m_TrackedBodies;
  float mf_PreviousVelocity[3] = {};
  float mf_AverageVelocity[3] = {};
  float mf_VelocityChangeThreshold = 1.0f;
  float mf_MovingThreshold = 0.3f;
  float mf_MovingHysteresis = 0.2f;
  bool mb_Moving = false;
  float mf_ContactHoldTime = 0.5f;
  float mf_HoldTimer = 0.0f;
  uint32_t mu32_ContactState = kNoContact | kAtRest;
  float mf_UnstickPeriod = -1.0f;
  float mf_UnstickTimer = 0.0f;
  ContactRecord m_CurrentContact;
  ContactRecord m_RememberedContact;
  uint32_t mu32_ActivationStep = 0;
  bool mb_SoundsEnabled = false;
  bool mb_WaitForImpactSound = false;
  uint32_t mu32_ImpactKey = 0;
  uint32_t mu32_LoopKey = 0;
  Gao* mp_WorldObject = nullptr;
  uint32_t mu32_ImpactSound = 0;
  uint32_t mu32_LoopSound = 0;
};

}  // namespace physics
