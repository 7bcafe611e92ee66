// The shutdown sequence: every worker thread stops before the components
// it uses are deleted, then the components go in a fixed order, then the
// screen.
#include "kernel/app/mainloop.h"

#include "kernel/anim/animplayer.h"
#include "kernel/app/entry.h"
#include "kernel/app/services.h"
#include "kernel/app/startup.h"
#include "kernel/app/window.h"
#include "kernel/big/interface.h"
#include "kernel/com/boot.h"
#include "kernel/com/classmanager.h"
#include "kernel/config/configtext.h"
#include "kernel/facades/velmora.h"
#include "kernel/game/gamedescriptor.h"
#include "kernel/hooks/localuser.h"
#include "kernel/hooks/usermanager.h"
#include "kernel/input/engineinput.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/new.h"
#include "kernel/platform/steamplatform.h"
#include "kernel/services/graphics.h"
#include "kernel/services/materials.h"
#include "kernel/services/physics.h"
#include "kernel/services/renderer/setup.h"
#include "kernel/services/script.h"
#include "kernel/services/sound.h"
#include "kernel/services/storage.h"
#include "kernel/services/world/lifecycle.h"
#include "kernel/services/world/ownedobjects.h"
#include "kernel/spatial/spatialregistry.h"
#include "kernel/task/task.h"
#include "win32/thread.h"
#include "win32/window.h"
#include "win32/windowsystem.h"

namespace {

const char* const kFirstDeletions[] = {
    "velmora::EngineImplementation",
    "vip::BootDisplay",
    "vip::Manager",
    "expo::DataManager",
    "worldquery::objCounter",
    "loading::wogLoader",
    "io::Implementation",
    "CameraTracker::Implementation",
    "navigation::EditorImplementation",
    "navigation::Implementation",
    "Implementation",
    "tarskutils::QelServicesImplementation",
    "gamenet::PrivateImplementation",
    "gamenet::Implementation",
    "trystel::FriendImplementation",
    "trystel::LeaderboardImplementation",
    "trystel::TrackingImplementation",
    "trystel::MessageStoreImplementation",
    "trystel::TitleStorageImplementation",
    "trystel::UserStorageImplementation",
    "trystel::Implementation",
    "trystel::UserContentStoreImplementation",
    "trystel::NotificationImplementation",
    "trystel::CorVixImplementation",
    "trystel::ProfileImplementation",
    "leaderboard::Implementation",
    "session::Implementation",
    "savegame::SaveImplementation",
    "snl::Implementation",
    "snk::Implementation",
    "snf::Implementation",
    "slib::ai_Implementation",
    "slib::EngineImplementation",
    "SCR2CPP",
    "ai::Engine",
    "user::Manager",
    "award::Manager",
    "bootEnvironment::Implementation",
    "presence::Manager",
    "platform::PlayerImplementation",
};

const char* const kSecondDeletions[] = {
    "Plyx::Plyx_Implementation", "ZoRNs::DialogSDK_Implementation", "bink::BinkPlayer",
    "Zev_TextureProjectorManager", "Zev_TextProjectorManager", "cfg::Implementation",
};

const char* const kThirdDeletions[] = {
    "TarskUserManagerImplementation", "blackboard::UtilsImplementation", "tarskutils::DisplayImplementation",
    "tarskutils::CommandLineImplementation", "StringTools::Implementation", "mth::RandomSeedImplementation",
};

// The whole order, for the callers that check it.
const char* const kShutdownOrder[] = {
    "velmora::EngineImplementation", "vip::BootDisplay", "vip::Manager", "expo::DataManager",
    "worldquery::objCounter", "loading::wogLoader", "io::Implementation", "CameraTracker::Implementation",
    "navigation::EditorImplementation", "navigation::Implementation", "Implementation", "tarskutils::QelServicesImplementation",
    "gamenet::PrivateImplementation", "gamenet::Implementation", "trystel::FriendImplementation",
    "trystel::LeaderboardImplementation", "trystel::TrackingImplementation", "trystel::MessageStoreImplementation",
    "trystel::TitleStorageImplementation", "trystel::UserStorageImplementation", "trystel::Implementation",
    "trystel::UserContentStoreImplementation", "trystel::NotificationImplementation", "trystel::CorVixImplementation",
    "trystel::ProfileImplementation", "leaderboard::Implementation", "session::Implementation",
    "savegame::SaveImplementation", "snl::Implementation", "snk::Implementation", "snf::Implementation",
    "slib::ai_Implementation", "slib::EngineImplementation", "SCR2CPP", "ai::Engine", "user::Manager",
    "award::Manager", "bootEnvironment::Implementation", "presence::Manager", "platform::PlayerImplementation",
    "NOT::Notifier", "reflx::ClassRegistrator", "reflx::IdentifiableServices", "Plyx::Plyx_Implementation",
    "ZoRNs::DialogSDK_Implementation", "bink::BinkPlayer", "Zev_TextureProjectorManager", "Zev_TextProjectorManager",
    "cfg::Implementation", "TarskUserManagerImplementation", "blackboard::UtilsImplementation",
    "tarskutils::DisplayImplementation", "tarskutils::CommandLineImplementation", "StringTools::Implementation",
    "mth::RandomSeedImplementation", "error::Implementation", "com::ModuleTable", "com::ClassManager",
};

// Deleting destructor when bound, then the descriptor's instance and
// interface name and the interface's global pointer are cleared.
void DeleteComponent(const char* implementationName) {
  com::ClassDescriptor* d = com::FindDescriptor(implementationName);
  if (d && d->m_Instance) com::Unbind(*d);
}

template <size_t N>
void DeleteComponents(const char* const (&names)[N]) {
  for (const char* name : names) DeleteComponent(name);
}

// Found by interface name through the class manager.
void DeleteByInterfaceName(const char* interfaceName) {
  com::ClassManagerInterface* manager = com::g_pClassManager.Get();
  com::ClassEntry* entry = manager ? manager->FindByInterfaceName(interfaceName) : nullptr;
  if (entry && entry->m_pDescriptor->m_Instance) com::Unbind(*entry->m_pDescriptor);
}

// The texture loader's finished tasks are deleted until none is left; the
// scheduler's thread runs the others meanwhile.
void DrainTextureTasks(materials::ServicesInterface* m) {
  if (!m || !m->HasTextureTaskList()) return;
  if (renderer::SetupInterface* r = renderer::g_pSetup.Get()) r->FlushRegistry();
  while (m->GetTextureTaskCount() != 0) {
    for (uint32_t i = m->GetTextureTaskCount(); i-- > 0;) {
      task::Task* t = m->GetTextureTask(i);
      if (t && t->GetState() != task::Task::STATE_DONE) continue;
      m->RemoveTextureTask(i);
      mem::Delete(t);
    }
    if (m->GetTextureTaskCount() == 0) break;
    // Nothing finishes without the scheduler's thread.
    if (!g_pTaskScheduler || g_pTaskScheduler->GetState() != EngineThread::STATE_RUNNING) break;
    win32::Sleep(1);
  }
}

}  // namespace

const char* const* APP_GetShutdownOrder(unsigned* count) {
  *count = sizeof(kShutdownOrder) / sizeof(kShutdownOrder[0]);
  return kShutdownOrder;
}

void APP_Shutdown() {
  TarskUserManagerImplementation* users = g_pTarskUserManager.Get();
  world::LifecycleInterface* w = world::g_pLifecycle.Get();
  world::OwnedObjectsInterface* objects = world::g_pOwnedObjects.Get();
  script::ServicesInterface* scripts = script::g_pServices.Get();

  // Users told, world stopped, videos, texture tasks.
  if (users) users->BroadcastShutdownStart();
  if (w) w->Stop();
  if (renderer::SetupInterface* r = renderer::g_pSetup.Get()) r->UpdateVideoManager();
  DrainTextureTasks(materials::g_pServices.Get());

  // VazIzir, scripts, project, configuration, sound.
  if (big::g_pInterface) big::g_pInterface->Close();
  if (scripts) {
    scripts->FreeInstances();
    scripts->ReleaseModels();
    scripts->ReleaseUniverse();
    scripts->UnloadLibraries(2);
  }
  if (w) w->DeselectProject();
  CFG_Free(0);
  if (sound::ServicesInterface* s = sound::g_pServices.Get()) {
    // The occlusion hooks go before the engine they are installed in.
    s->DestroyNetworkStates();
    s->Shutdown();
  }

  // The world's threads and tables, physics, animation, input.
  if (users) users->BroadcastShutdownAfterSound();
  if (w) {
    w->StopLoadingThread();
    w->Stop();
  }
  if (scripts) scripts->DeleteManager();
  if (objects) {
    objects->FreeThreeWordBuffer();
    objects->FreeModifierKinds();
  }
  if (materials::ServicesInterface* m = materials::g_pServices.Get()) {
    m->FreeUVModifierNames();
    m->ShutdownVertexModifierKinds();
  }
  if (scripts) scripts->FreeInternalTables();
  if (physics::Interface* p = physics::g_pInterface.Get()) p->Stop();
  anim::AnimEval::FreeContext();
  APP_DestroyAnimComponent();
  EngineInput::Shutdown();
  if (scripts) scripts->FreeEngineData();
  if (objects) objects->FreeObjectRuntime();
  if (w) {
    w->FreeGlobalCallbacks();
    w->FreeHandleBlocks();
  }

  // Steam, local user, task scheduler's thread.
  if (g_pSteamPlatform) g_pSteamPlatform->Shutdown();
  if (user::Manager* local = user::g_pManager.Get()) local->DeleteState();
  if (g_pTaskScheduler) g_pTaskScheduler->Shutdown();

  // World buffers, spatial registry, logic graphs, environment, renderer,
  // loader contexts, job scheduler, pools.
  if (objects) objects->FreeListBuffers();
  SpatialRegistry_Shutdown();
  velmora::DestroyRuntime();
  if (objects) objects->DestroyEnvironmentSettings();
  if (renderer::SetupInterface* r = renderer::g_pSetup.Get()) r->Shutdown();
  // The shader manager and the graphics device that start-up made go with
  // the renderer that used them, not with the process.
  if (graphics::ServicesInterface* g = graphics::g_pServices.Get()) g->ShutdownShaders();
  if (objects) objects->DeleteScreenPass();
  if (storage::ServicesInterface* s = storage::g_pServices.Get()) s->FreeLoaderThreadContexts();
  if (JobScheduler::GetInstance()) JobScheduler::Shutdown();
  if (objects) objects->DestroyObjectPool();

  // The components, in their fixed order.
  DeleteComponents(kFirstDeletions);
  mem::Delete(g_pSteamPlatform);
  g_pSteamPlatform = nullptr;
  DeleteComponent("NOT::Notifier");
  mem::Delete(g_pTaskScheduler);
  g_pTaskScheduler = nullptr;
  DeleteByInterfaceName("reflx::ClassRegistratorInterface");
  DeleteByInterfaceName("reflx::IdentifiableServicesInterface");
  DeleteComponents(kSecondDeletions);
  if (w) w->PlatformTeardown();
  DeleteComponents(kThirdDeletions);
  DeleteComponent("error::Implementation");
  mem::Delete(g_pGameDescriptorList);
  g_pGameDescriptorList = nullptr;
  DeleteComponent("com::ModuleTable");
  DeleteComponent("com::ClassManager");

  // The neighbour services go after everything that may call them.
  APP_UnbindNeighbourServices();
  APP_WithdrawWindow();

  // Last, the screen: every thread that drew into the window or used the
  // device on it (render, loader, job and sound threads) has ended above,
  // so the window's screen side and the video may go now. A start-up that
  // failed never closed its window: it goes here, and with it the slot it
  // holds in the screen-window table other processes read.
  if (win32::IsWindow(APP_GetWindow())) win32::DestroyWindow(APP_GetWindow());
  win32::CloseWindowSystem();
}
