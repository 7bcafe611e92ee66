/*
 * Maps actor ids to actor pointers and passes arrivals and departures on to the navmesh manager.
 * Registering fills the map before anyone is told; unregistering tells the manager first and
 * erases the entry afterwards. The actor's own callback comes last in both.
 */
#include "sextan/pathfinding/actormanager.h"

#include "sextan/core/log.h"
#include "sextan/core/sextan.h"
#include "sextan/core/spinrwlock.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/manager/organizer.h"

namespace Sextan {

Actor* ActorManagerImplementation::GetActor(uint32_t id) const {
  Actor* const* actor = m_Actors.Find(id);
  return actor ? *actor : nullptr;
}

bool ActorManagerImplementation::RegisterActor(Actor& actor) {
  const uint32_t id = actor.GetId();
  if (m_Actors.Find(id)) {
    Log(ActorAlreadyRegisteredCode, "%s", FormatTemp("Actor already registered : %d", static_cast<int32_t>(id)));
    return false;
  }
  // A map that cannot grow leaves the actor unregistered.
  if (!m_Actors.Insert(id, &actor)) return false;
  if (NavMeshManager* manager = GetNavMeshManager()) {
    // The guard's scope ends before OnRegistered, so the actor's callback runs without this lock.
    WriteLockGuard lock(&manager->GetLock());
    if (NavMeshOrganizer* organizer = manager->GetOrganizer()) organizer->OnActorRegistered(static_cast<int32_t>(id));
  }
  actor.OnRegistered();
  return true;
}

int32_t ActorManagerImplementation::UnregisterActor(Actor& actor, bool destroyMeshes) {
  const uint32_t id = actor.GetId();
  if (NavMeshManager* manager = GetNavMeshManager()) {
    // GetActor still finds the actor during this call.
    manager->OnActorUnregistered(static_cast<int32_t>(id), actor.GetTransform(), destroyMeshes);
  }
  m_Actors.Erase(id);
  return actor.OnUnregistered();
}

}  // namespace Sextan
