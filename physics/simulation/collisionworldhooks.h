#pragma once
// The calls bodies make into the collision world that holds their physics
// world. Each is a no-op while the body's physics world is in no collision
// world, or while the simulation has not installed the operation.
#include <cstdint>

namespace motion {

class Collidable;
class CollisionWorld;
class MoveCommand;

struct CollisionWorldHooks {
  // Wakes the body's island and the body, under the world's lock.
  void (*wakeBody)(CollisionWorld* world, Collidable* body) = nullptr;
  // Takes the command over for the next steps; false when refused.
  bool (*queueCommand)(CollisionWorld* world, MoveCommand* command) = nullptr;
};

extern CollisionWorldHooks g_collisionWorldHooks;

// The collision world of the body's physics world, or null.
CollisionWorld* CollisionWorldOf(const Collidable* body);
void WakeBodyThroughWorld(Collidable* body);
// False when the body is in no collision world or the world refused the
// command; the caller then still owns it.
bool QueueMoveCommand(Collidable* body, MoveCommand* command);

}  // namespace motion
