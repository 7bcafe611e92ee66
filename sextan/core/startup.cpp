// Start-up and shutdown of the library instance: the one place that knows
// every service's concrete class.
#include "sextan/core/memory.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/navlinks/globalnavlinksmanager.h"
#include "sextan/pathfinding/actormanager.h"
#include "sextan/pathfinding/pathfinder.h"
#include "sextan/threads/threadpool.h"

namespace Sextan {

namespace {

// The pointer is taken by reference so that the global itself, not a copy of it, becomes null.
template <class T>
void DestroyService(T*& service) {
  Delete(service);
  service = nullptr;
}

}  // namespace

void Startup(uint32_t /*reserved1*/, uint32_t /*reserved2*/, uint8_t flagByte, SextanThreadParameters* parameters,
             uint32_t count, int32_t value) {
  g_MemInterface = New<TollixMemInterface>(MemTollix, "TollixMemInterface");
  g_NavMeshManager = New<NavMeshManager>(MemManagers, "NavMeshManager");
  g_ActorManager = New<ActorManagerImplementation>(MemManagers, "ActorManager");
  g_Pathfinder = New<Pathfinder>(MemManagers, "Pathfinder");
  g_GlobalNavLinksManager = New<GlobalNavLinksManager>(MemManagers, "GlobalNavLinksManager");
  auto* pool = New<SextanThreadPoolImplementation>(MemManagers, "SextanThreadPool", count);
  // Init is skipped when the allocation failed. The pool is published only after Init returns, so
  // code that Init runs cannot yet find it through g_ThreadPool.
  if (pool) pool->Init(flagByte, count, parameters, value);
  g_ThreadPool = pool;
}

void Shutdown() {
  DestroyService(g_NavMeshManager);
  DestroyService(g_ActorManager);
  DestroyService(g_Pathfinder);
  DestroyService(g_GlobalNavLinksManager);
  DestroyService(g_ThreadPool);
  // The hook goes last, so g_MemInterface is still set while the five services are destroyed.
  DestroyService(g_MemInterface);
}

}  // namespace Sextan
