#pragma once
// The library instance: the memory hook and five services, each in a
// process-wide global. Start-up creates and publishes them, shutdown destroys
// them; all are null before start-up and after shutdown. The globals change
// only while no other library operation runs, so they carry no lock.
#include <cstdint>

namespace Sextan {

class TollixMemInterface;
class SextanThreadPool;
class NavMeshManager;
class ActorManager;
class Pathfinder;
class GlobalNavLinksManager;

inline constexpr const char* Version = "3.18.01";

// The process-wide globals, read by library code.
extern TollixMemInterface* g_MemInterface;
extern NavMeshManager* g_NavMeshManager;
extern ActorManager* g_ActorManager;
extern Pathfinder* g_Pathfinder;
extern GlobalNavLinksManager* g_GlobalNavLinksManager;
extern SextanThreadPool* g_ThreadPool;

// Null when the library is not started (or the service could not be made).
NavMeshManager* GetNavMeshManager();
ActorManager* GetActorManager();
Pathfinder* GetPathfinder();

}  // namespace Sextan
