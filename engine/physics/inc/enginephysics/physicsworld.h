#pragma once
// physics::PhysicsWorld: the engine-side companion of one collision world
// of the physics library. It cuts a frame's time into sub-steps by its step
// mode, keeps the per-step work lists its objects and bodies register in,
// and remembers the body pairs it was told to keep apart.
#include <cstdint>
#include <vector>

class Modifier;

namespace motion {
class CollisionWorld;
}

namespace physics {

class PhysicsObject;
class PhysicsBody;
class BodyDescriptor;
class Modifier_PHY;
class PhysicsAction;
class Component;

class PhysicsWorld {
 public:
  enum StepMode : uint32_t { kFixedCount = 0, kAccumulated = 1, kVariable = 2, kFixedWithRemainder = 3 };
  static constexpr uint32_t kEnabled = 0x1;

  // Creates the library's collision world with that name (gravity
  // (0, 0, -20)) for the component that owns it; null when the library
  // refuses it.
  static PhysicsWorld* Create(Component& owner, const char* name);
  // Destroys the objects still in the world, then the collision world.
  virtual ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  motion::CollisionWorld* GetEngineWorld() const { return mp_EngineWorld; }
  // The component that made the world (null for one made directly).
  Component* GetComponent() const { return mp_Component; }

  // The physics objects in the world (their library physics worlds), in
  // the collision world's order.
  uint32_t GetObjectCount() const;
  PhysicsObject* GetObject(uint32_t index) const;
  uint32_t GetJointCount() const;
  // Every object made for this world, placed in it or not; the world
  // destroys those left when it goes.
  void AddOwnedObject(PhysicsObject* object);
  void RemoveOwnedObject(PhysicsObject* object);
  // The first object made for this world whose owner is that modifier.
  PhysicsObject* FindObjectOwnedBy(const Modifier* owner) const;

  void SetGravity(const float gravity[3]);
  void GetGravity(float out[3]) const;
  void SetSolverIterations(uint16_t count);

  // Pairs kept apart. IgnorePair needs both bodies simulated with a
  // colliding shape and both objects in a world; remember keeps the pair
  // (once, in either order) until the post-step finds it separated.
  void IgnoreObjectPairs(PhysicsObject* a, PhysicsObject* b, bool remember);
  void IgnoreBodyObjectPairs(PhysicsBody* body, PhysicsObject* object, bool remember);
  void IgnorePair(PhysicsBody* a, PhysicsBody* b, bool remember);
  bool RestorePair(PhysicsBody* a, PhysicsBody* b, bool forget);
  bool IsPairIgnored(PhysicsBody* a, PhysicsBody* b) const;
  bool RemovePairsOf(PhysicsBody* body);
  // Every object of the world drops its contact records naming the body.
  void ForgetBody(const PhysicsBody* body);
  uint32_t GetRememberedPairCount() const { return static_cast<uint32_t>(m_IgnoredPairs.size()); }

  // Steps the world by dt (see the step modes); nothing when disabled or dt
  // is 0.
  void Step(float dt);

  uint32_t GetFlags() const { return mu32_Flags; }
  void SetEnabled(bool on) { mu32_Flags = on ? (mu32_Flags | kEnabled) : (mu32_Flags & ~kEnabled); }
  uint32_t GetStepMode() const { return mu32_StepMode; }
  void SetStepMode(uint32_t mode) { mu32_StepMode = mode; }
  float GetFixedStep() const { return mf_FixedStep; }
  void SetFixedStep(float step) { mf_FixedStep = step; }
  uint32_t GetMaxSubSteps() const { return mu32_MaxSubSteps; }
  void SetMaxSubSteps(uint32_t n) { mu32_MaxSubSteps = n; }
  float GetAccumulator() const { return mf_Accumulator; }
  float GetSubStep() const { return mf_SubStep; }
  uint32_t GetLastSubStepCount() const { return mu32_LastSubStepCount; }

  // The work lists. A pointer is in a list at most once; removal moves the
  // last entry into the gap.
  enum ObjectList : uint32_t { kPreStep, kPostStep, kContactState, kContactSound, kUnstick, kObjectListCount };
  enum BodyList : uint32_t {
    kContactRecord,
    kContactList,
    kInteraction,
    kRotationInteraction,
    kVolume,
    kImmersed,
    kBodyListCount
  };
  // Body descriptors whose drive runs; each is stepped before the frame's
  // steps with the frame's time.
  void SetDriven(BodyDescriptor* descriptor, bool driven);
  bool IsDriven(const BodyDescriptor* descriptor) const;
  void SetInList(ObjectList list, PhysicsObject* object, bool member);
  // Physics actions waiting for their timer or a disturbed body, stepped
  // last to first with every sub-step.
  bool AddRunningAction(PhysicsAction* action);
  void RemoveRunningAction(PhysicsAction* action);
  void RemoveRunningActionsOf(const Modifier_PHY* owner);
  bool IsRunningAction(const PhysicsAction* action) const;
  uint32_t GetRunningActionCount() const { return static_cast<uint32_t>(m_DynamicsItems.size()); }
  void SetInList(BodyList list, PhysicsBody* body, bool member);
  bool IsInList(ObjectList list, const PhysicsObject* object) const;
  bool IsInList(BodyList list, const PhysicsBody* body) const;
  uint32_t GetListSize(ObjectList list) const { return static_cast<uint32_t>(m_ObjectLists[list].size()); }
  uint32_t GetListSize(BodyList list) const { return static_cast<uint32_t>(m_BodyLists[list].size()); }

 protected:
  explicit PhysicsWorld(motion::CollisionWorld* engineWorld);
  // One sub-step of the library world.
  virtual void StepEngine(float dt);

 private:
  void PreStepPass(float dt);
  void PostStepPass(float dt);
  void SubStep(float dt);

  motion::CollisionWorld* mp_EngineWorld;
  Component* mp_Component = nullptr;
  uint32_t mu32_Flags = 0;
  std::vector<PhysicsObject*> m_OwnedObjects;
  std::vector<PhysicsObject*> m_ObjectLists[kObjectListCount];
  std::vector<PhysicsBody*> m_BodyLists[kBodyListCount];
  std::vector<BodyDescriptor*> m_DescriptorItems;
  std::vector<PhysicsAction*> m_DynamicsItems;
  struct BodyPair {
    PhysicsBody* a;
    PhysicsBody* b;
  };
  std::vector<BodyPair> m_IgnoredPairs;
  uint32_t mu32_StepMode = kVariable;
  float mf_FixedStep = 0.02f;
  float mf_SubStep = 0.0f;
  float mf_Accumulator = 0.0f;
  uint32_t mu32_MaxSubSteps = 3;
  uint32_t mu32_LastSubStepCount = 0;
};

}  // namespace physics
