/*
 * Holds the pointers to the library's services; null is a constant initialiser, so even static
 * constructors in other files read null before start-up.
 */
#include "sextan/core/sextan.h"

namespace Sextan {

TollixMemInterface* g_MemInterface = nullptr;
NavMeshManager* g_NavMeshManager = nullptr;
ActorManager* g_ActorManager = nullptr;
Pathfinder* g_Pathfinder = nullptr;
GlobalNavLinksManager* g_GlobalNavLinksManager = nullptr;
SextanThreadPool* g_ThreadPool = nullptr;

NavMeshManager* GetNavMeshManager() { return g_NavMeshManager; }
ActorManager* GetActorManager() { return g_ActorManager; }
Pathfinder* GetPathfinder() { return g_Pathfinder; }

}  // namespace Sextan
