#pragma once
// The unit the physics engine steps: a broad phase that reports which body
// boxes overlap, a narrow phase that keeps contact manifolds for them, an
// island manager that groups, integrates and puts bodies to sleep, and a
// registry of the physics worlds, joints, body sets and drivers it holds.
// A step is the collide phase followed by the solve phase. Bodies and
// physics worlds reach the world through CollisionWorldInterface; the
// world's lock (re-entrant) serialises the requests that may come from
// other threads while a step runs.
#include <cstdint>

#include "runtime/bodylink.h"
#include "runtime/collisionworldinterface.h"
#include "runtime/motionobject.h"
#include "runtime/physicsarray.h"
#include "simulation/bodydriverset.h"
#include "win32/sync.h"

namespace motion {

class BroadPhase;
class ContactPair;
class IslandManager;
class MotionDataReader;
class NarrowPhase;
class WorldRegistry;
class WorldSettings;

class CollisionWorld final : public MotionObjectBase, public CollisionWorldInterface, public DriverStepListener {
 public:
  enum State : uint32_t { kIdle = 0, kColliding = 1, kCollided = 2, kSolving = 3 };

  // Takes ownership of the three stages; settings are copied (defaults
  // without). Registers the world with the root module.
  CollisionWorld(BroadPhase* broadPhase, NarrowPhase* narrowPhase, IslandManager* islands,
                 const WorldSettings* settings = nullptr);
  // A world of the three stages, or null (the stages deleted) when any of
  // them or the world could not be made.
  static CollisionWorld* CreateWithStages(BroadPhase* broadPhase, NarrowPhase* narrowPhase, IslandManager* islands);
  // Tells the host (world event 1), unregisters, deletes the narrow phase,
  // the island manager, the broad phase, then the registry.
  ~CollisionWorld() override;

  // Registers the world as CollisionWorldInterface (so stored references
  // of physics worlds resolve to it), then the registry, the islands, the
  // pair tree and the broad phase's exclusions.
  virtual void Load(MotionDataReader& reader);
  // After the references are resolved: every object learns its world; the
  // broad phase gets every enabled body unless kept; islands renumbered.
  virtual void ResolveAfterLoad(bool keepBroadPhase);

  // Copies the sleep switch and the still limits into the island manager.
  void ApplySettings();
  const WorldSettings& Settings() const;
  void SetSettings(const WorldSettings& settings);

  bool CollidePhase();
  void SolvePhase(float dt);
  // Lets the host fill the rows of every callback joint (world joints,
  // then those that came with a physics world) with 1/dt.
  void PrepareCallbackJoints(float dt);

  // Membership.
  int AddObject(PhysicsWorld* object, bool asleep);
  void RemoveObject(PhysicsWorld* object);
  void AddJoint(Joint* joint);
  void RemoveJoint(Joint* joint);
  bool AddBodyDriver(MoveCommand* driver);
  void OnCollidableEvent(Collidable* body, uint32_t event);

  // CollisionWorldInterface.
  void WakeBody(Collidable* body) override;
  bool QueueCommand(MoveCommand* command) override { return AddBodyDriver(command); }
  void OnObjectBodyChanged(PhysicsWorld* world, Collidable* body, uint32_t event) override;
  void OnObjectJointChanged(PhysicsWorld* world, Joint* joint, uint32_t event) override;
  void OnBodyEvent(Collidable* body, uint32_t event) override { OnCollidableEvent(body, event); }
  // DriverStepListener.
  void OnDriverStepped(Collidable* body) override;

  uint32_t State() const { return m_state; }
  uint32_t StepCounter() const { return m_stepCounter; }
  BroadPhase* GetBroadPhase() const { return m_broadPhase; }
  BroadPhase* QueryBroadPhase() override { return m_broadPhase; }
  const WorldSettings* QuerySettings() override { return &Settings(); }
  NarrowPhase* GetNarrowPhase() const { return m_narrowPhase; }
  IslandManager* GetIslandManager() const { return m_islands; }
  WorldRegistry* GetRegistry() const { return m_registry; }

 private:
  void AttachBody(Collidable* body);
  void DetachBody(Collidable* body);
  void EnableBody(Collidable* body);
  void DisableBody(Collidable* body);
  void OnKinematicSet(Collidable* body);
  void OnKinematicCleared(Collidable* body);
  void ReevaluateBodyPairs(Collidable* body);
  // Re-checks the body's still-kinematic state, wakes its island and the
  // body; the caller holds the lock.
  void WakeLocked(Collidable* body);
  // Deletes the cross-object joints of the body's ring (taken out of the
  // registry and the islands first).
  void DeleteCrossObjectJoints(Collidable* body);

  BroadPhase* m_broadPhase;
  NarrowPhase* m_narrowPhase;
  IslandManager* m_islands;
  WorldRegistry* m_registry = nullptr;
  uint32_t m_state = kIdle;
  uint32_t m_stepCounter = 1;
  win32::CRITICAL_SECTION m_lock;
  // Reused step after step, so a settled world's step allocates nothing.
  PhysicsArray<ContactPair*> m_removedPairs;
  PhysicsArray<BroadPhasePair> m_headers;
  PhysicsArray<Joint*> m_joints;
};

// The collidable listener through which bodies' events reach their world;
// the world module adds it to the listener list while it runs.
void CollisionWorldBodyListener(Collidable* body, uint32_t event);

}  // namespace motion
