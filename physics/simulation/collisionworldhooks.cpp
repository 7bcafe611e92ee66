/*
 * Routes a body's wake and move-command requests to its collision world through a table of
 * function pointers, so the world is only ever handled here as a pointer.
 */
#include "simulation/collisionworldhooks.h"

#include "runtime/collidable.h"
#include "runtime/physicsworld.h"

namespace motion {

CollisionWorldHooks g_collisionWorldHooks;

CollisionWorld* CollisionWorldOf(const Collidable* body) {
  const PhysicsWorld* world = body->World();
  return world != nullptr ? world->m_collisionWorld : nullptr;
}

void WakeBodyThroughWorld(Collidable* body) {
  CollisionWorld* world = CollisionWorldOf(body);
  // A wake that finds no world or no hook is dropped, not kept for later.
  if (world != nullptr && g_collisionWorldHooks.wakeBody != nullptr) g_collisionWorldHooks.wakeBody(world, body);
}

bool QueueMoveCommand(Collidable* body, MoveCommand* command) {
  CollisionWorld* world = CollisionWorldOf(body);
  // The command is untouched here, and the caller cannot tell this false from the hook's own
  // refusal.
  if (world == nullptr || g_collisionWorldHooks.queueCommand == nullptr) return false;
  return g_collisionWorldHooks.queueCommand(world, command);
}

}  // namespace motion
