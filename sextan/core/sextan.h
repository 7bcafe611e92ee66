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
struct SextanThreadParameters;

inline constexpr const char* Version = "3.18.01";

// The process-wide globals, read by library code.
extern TollixMemInterface* g_MemInterface;
extern NavMeshManager* g_NavMeshManager;
extern ActorManager* g_ActorManager;
extern Pathfinder* g_Pathfinder;
extern GlobalNavLinksManager* g_GlobalNavLinksManager;
extern SextanThreadPool* g_ThreadPool;

// Creates the memory hook and the five services in this order: mesh
// manager, actor manager, pathfinder, navlink store, thread pool; each is
// published in its global. A service whose allocation fails stays null and
// start-up goes on; every caller treats a null service as absent. The
// reserved words have no meaning; flagByte, parameters (null or one record
// per worker), count and value go to the thread pool, which gets count
// workers (the engine passes 0: none). The host then initialises the mesh
// manager with the world's origin and size.
void Startup(uint32_t reserved1, uint32_t reserved2, uint8_t flagByte, SextanThreadParameters* parameters,
             uint32_t count, int32_t value);
// Destroys the services in the order of their creation, then the memory
// hook, and sets every global to null. Without a start-up it does nothing.
// The host calls the mesh manager's Shutdown first.
void Shutdown();

// Null when the library is not started (or the service could not be made).
NavMeshManager* GetNavMeshManager();
ActorManager* GetActorManager();
Pathfinder* GetPathfinder();

}  // namespace Sextan
