#pragma once
// What bodies and physics worlds ask of the collision world they are in.
// The simulation's collision world implements this; a physics world holds
// the interface of the collision world it is attached to, or null while it
// is in none, and every request is then skipped.
#include <cstdint>

namespace motion {

class Collidable;
class Joint;
class MoveCommand;
class PhysicsWorld;
class BroadPhase;
class WorldSettings;

class CollisionWorldInterface {
 public:
  // Wakes the body's island and the body, under the world's lock.
  virtual void WakeBody(Collidable* body) = 0;
  // Takes the command over for the next steps; false when refused, and the
  // caller then still owns it.
  virtual bool QueueCommand(MoveCommand* command) = 0;
  // A body entered (PhysicsWorld::kBodyAdded) or left (kBodyRemoved) a
  // physics world of this collision world.
  virtual void OnObjectBodyChanged(PhysicsWorld* world, Collidable* body, uint32_t event) = 0;
  // A joint of such a physics world joins (kJointAdded) or leaves
  // (kJointRemoved) the simulation.
  virtual void OnObjectJointChanged(PhysicsWorld* world, Joint* joint, uint32_t event) = 0;
  // A body of this world raised a body event (BodyEvent); the world's
  // listener on the collidable listener list forwards it here.
  virtual void OnBodyEvent(Collidable*, uint32_t) {}
  // What scene queries against the listed physics worlds draw from; null
  // when the world offers no broad phase.
  virtual BroadPhase* QueryBroadPhase() { return nullptr; }
  virtual const WorldSettings* QuerySettings() { return nullptr; }

 protected:
  // Never deleted through the interface: the collision world's owner
  // destroys it.
  ~CollisionWorldInterface() = default;
};

// The collision world of the body's physics world, or null.
CollisionWorldInterface* CollisionWorldOf(const Collidable* body);

}  // namespace motion
