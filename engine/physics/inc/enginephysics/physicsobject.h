#pragma once
// physics::PhysicsObject: the engine-side owner of one physics world of the
// physics library (motion::PhysicsWorld, a set of bodies and joints placed
// in a collision world) and of the physics::PhysicsBody wrappers of its
// bodies; it keeps itself in its world's object work lists while its flags
// ask for them.
#include <cstdint>
#include <vector>

namespace motion {
class PhysicsWorld;
}

namespace physics {

class PhysicsBody;
class PhysicsWorld;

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

  // A new object in the component's world of that index (not yet placed in
  // it); null when the world does not exist or the library refuses.
  static PhysicsObject* Create(const char* name, uint32_t worldIndex);
  // Destroys the bodies, leaves the world and destroys the library object.
  static void Destroy(PhysicsObject* object);

  motion::PhysicsWorld* GetEngineObject() const { return mp_EngineObject; }
  uint32_t GetWorldIndex() const { return mu32_WorldIndex; }
  // The world of the object's index, or null.
  PhysicsWorld* GetWorld() const;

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
  void SetTrackedBodies(const uint32_t* indices, uint32_t count);
  // Once per frame after the world's steps.
  void UpdateContactState(float dt);
  void ResetContactState();
  uint32_t GetContactState() const { return mu32_ContactState; }
  bool IsMoving() const { return mb_Moving; }
  // Seconds between limb checks; a negative period checks nothing and takes
  // the object out of its world's unstick list.
  void SetUnstickPeriod(float seconds);

  // Called by the bodies.
  void AddBody(PhysicsBody* body);
  void RemoveBody(PhysicsBody* body);

 private:
  PhysicsObject(motion::PhysicsWorld* engineObject, uint32_t worldIndex);
  ~PhysicsObject() = default;
  void UpdateObjectLists(bool removeAll);

  motion::PhysicsWorld* mp_EngineObject;
  uint32_t mu32_WorldIndex;
  uint32_t mu32_Flags = 0;
  std::vector<PhysicsBody*> m_Bodies;
  bool mb_ContactStateEnabled = false;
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
};

}  // namespace physics
