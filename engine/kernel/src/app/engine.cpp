// Engine creation: the remaining components, the engine's pools,
// schedulers, renderer library, physics, loader, script engine and world.
#include "kernel/anim/animplayer.h"
#include "kernel/app/log.h"
#include "kernel/app/options.h"
#include "kernel/app/startup.h"
#include "kernel/com/boot.h"
#include "kernel/facades/velmora.h"
#include "kernel/hooks/usermanager.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/services/materials.h"
#include "kernel/services/physics.h"
#include "kernel/services/renderer/setup.h"
#include "kernel/services/script.h"
#include "kernel/services/storage.h"
#include "kernel/services/world/lifecycle.h"
#include "kernel/services/world/ownedobjects.h"
#include "kernel/task/task.h"
#include "kernel/thread/threadwrapper.h"

namespace {

anim::AnimComponent* g_pAnimComponent = nullptr;

// The processor count the job scheduler sizes its workers by.
constexpr uint32_t kProcessorLimit = 8;

}  // namespace

anim::AnimComponent* APP_GetAnimComponent() { return g_pAnimComponent; }

void APP_DestroyAnimComponent() {
  anim::AnimComponent::Destroy(g_pAnimComponent);
  g_pAnimComponent = nullptr;
}

int WorldManager_Create() {
  world::LifecycleInterface* w = world::g_pLifecycle.Get();
  world::OwnedObjectsInterface* objects = world::g_pOwnedObjects.Get();
  script::ServicesInterface* scripts = script::g_pServices.Get();

  // Components and the pool lists (the bounding-volume pools exist
  // from program start; the object pool is the world's).
  APP_BootEngineComponents();
  if (objects) objects->CreateObjectPool(200);

  // Processors, job scheduler, renderer library, logic-graph runtime.
  OS_SetProcessorCount(kProcessorLimit);
  if (!JobScheduler::GetInstance()) JobScheduler::Create();
  if (renderer::SetupInterface* r = renderer::g_pSetup.Get()) r->Startup();
  velmora::CreateRuntime();

  // Shared animation component, physics, environment and views.
  if (!g_pAnimComponent) g_pAnimComponent = anim::AnimComponent::Create();
  if (physics::Interface* p = physics::g_pInterface.Get()) p->Start();
  if (objects) objects->CreateEnvironmentSettings();
  if (w) {
    if (!w->Create()) {
      APP_Log("Engine creation: the engine world could not be created.");
      return 0;
    }
  }

  // Loader and script value types; an absent service cannot start. The log
  // names the service that stopped engine creation.
  storage::ServicesInterface* loader = storage::g_pServices.Get();
  if (!loader || !loader->InitLoader()) {
    APP_Log(loader ? "Engine creation: the loader did not start." : "Engine creation: no storage services.");
    return 0;
  }
  if (!scripts || !scripts->RegisterValueTypes()) {
    APP_Log(scripts ? "Engine creation: the script value types were not registered."
                    : "Engine creation: no script engine services.");
    return 0;
  }

  // Ray casts, then the registrations with the function registry sorted
  // once at the end; the task scheduler's thread starts meanwhile.
  if (w) w->InitReaperCastParams();
  scripts->SetDeferredSort(true);
  if (objects) objects->RegisterModifierKinds();
  if (materials::ServicesInterface* m = materials::g_pServices.Get()) {
    m->RegisterUVModifierNames();
    if (!m->InitVertexModifierKinds()) APP_Log("Engine creation: the vertex-modifier kinds could not be set up.");
  }
  scripts->RegisterInternalTables();
  scripts->RegisterFunctionLibraries();
  if (g_pTaskScheduler) g_pTaskScheduler->Start();
  scripts->SetDeferredSort(false);

  // Object runtime, world start; engine-created hooks.
  if (objects) objects->InitObjectRuntime();
  if (w) w->Start();
  if (TarskUserManagerImplementation* users = g_pTarskUserManager.Get()) users->BroadcastEngineCreated();

  // Script library manager.
  if (!scripts->CreateManager()) {
    APP_Log("Engine creation: the script library manager did not start.");
    return 0;
  }
  return 1;
}
