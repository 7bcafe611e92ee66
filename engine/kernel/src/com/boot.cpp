// The boot binders. Components of the kernel are made directly; the others
// live in libraries above the kernel and are found by name in the registry
// list, made by their factory and bound to their interface name.
#include "kernel/com/boot.h"

#include <cstring>

#include "kernel/app/options.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/com/classmanager.h"
#include "kernel/com/registry.h"
#include "kernel/game/datamanager.h"
#include "kernel/game/gamedescriptor.h"
#include "kernel/hooks/localuser.h"
#include "kernel/hooks/usermanager.h"
#include "kernel/math/tables.h"
#include "kernel/mem/new.h"
#include "kernel/services/qelservices.h"
#include "kernel/platform/steamplatform.h"
#include "kernel/services/storage.h"
#include "kernel/services/world/lifecycle.h"
#include "kernel/services/world/settings.h"
#include "kernel/task/task.h"

task::Scheduler* g_pTaskScheduler = nullptr;

namespace {

// The binding's typed slots of the file system and the preloader: binding
// by name fills them with the instance as its interface (null when the
// registered class is not one), which start-up copies into the plain
// pointers the loaders read.
com::InterfacePointer<big::Interface> g_BoundFileSystem("big::Interface");
com::InterfacePointer<loa::Interface> g_BoundPreloader("loa::Interface");

const com::BootBinding kCoreBindings[] = {
    {"io::Implementation", "io::Interface"},
    {"error::Implementation", "error::Interface"},
    {"NOT::Notifier", "NOT::NotifierInterface"},
    {"ai::Engine", "ai::EngineInterface"},
    {"savegame::SaveImplementation", "savegame::SaveInterface"},
    {"tarskutils::CommandLineImplementation", "tarskutils::CommandLineInterface"},
};

// Kernel components appear by name too; the binder makes them directly.
const com::BootBinding kEngineBindings[] = {
    {"mth::RandomSeedImplementation", "mth::RandomSeedInterface"},
    {"StringTools::Implementation", "Drive::StringTools::Interface"},
    {"tarskutils::DisplayImplementation", "tarskutils::DisplayInterface"},
    {"blackboard::UtilsImplementation", "blackboard::UtilsInterface"},
    {"TarskUserManagerImplementation", "TarskUserManagerInterface"},
    {"cfg::Implementation", "cfg::Interface"},
    {"Plyx::Plyx_Implementation", "Plyx::Plyx_Interface"},
    {"ZoRNs::DialogSDK_Implementation", "ZoRNs::DialogSDK_Interface"},
    {"platform::PlayerImplementation", "platform::PlayerInterface"},
    {"award::Manager", "award::ManagerInterface"},
    {"user::Manager", "user::ManagerInterface"},
    {"presence::Manager", "presence::ManagerInterface"},
    {"bootEnvironment::Implementation", "bootEnvironment::Interface"},
    // (region, languages, reflection services)
    {"SCR2CPP", "aidll::EngineInterface"},
    {"slib::EngineImplementation", "slib::EngineInterface"},
    {"slib::ai_Implementation", "slib::ai"},
    {"snk::Implementation", "snk::Interface"},
    {"snf::Implementation", "snf::Interface"},
    {"snl::Implementation", "snl::Interface"},
    {"bink::BinkPlayer", "bink::BinkPlayerInterface"},
    {"Zev_TextureProjectorManager", "Interface"},
    {"Zev_TextProjectorManager", "textProjector::Interface"},
    {"session::Implementation", "session::Interface"},
    {"leaderboard::Implementation", "leaderboard::Interface"},
    {"trystel::Implementation", "trystel::Interface"},
    {"trystel::UserStorageImplementation", "trystel::UserStorageInterface"},
    {"trystel::TitleStorageImplementation", "trystel::TitleStorageInterface"},
    {"trystel::TrackingImplementation", "trystel::TrackingInterface"},
    {"trystel::MessageStoreImplementation", "trystel::MessageStoreInterface"},
    {"trystel::LeaderboardImplementation", "trystel::LeaderboardInterface"},
    {"trystel::FriendImplementation", "trystel::FriendInterface"},
    {"trystel::UserContentStoreImplementation", "trystel::UserContentStoreInterface"},
    {"trystel::NotificationImplementation", "trystel::NotificationInterface"},
    {"trystel::CorVixImplementation", "trystel::CorVixInterface"},
    {"trystel::ProfileImplementation", "trystel::ProfileInterface"},
    {"gamenet::Implementation", "gamenet::Interface"},
    {"gamenet::PrivateImplementation", "gamenet::Private"},
    // (online services worker)
    {"Implementation", "physics::Interface"},
    {"navigation::Implementation", "navigation::Interface"},
    {"navigation::EditorImplementation", "navigation::EditorInterface"},
    {"CameraTracker::Implementation", "CameraTracker::Interface"},
    {"loading::wogLoader", "loading::Interface"},
    {"worldquery::objCounter", "worldquery::WorldQueryInterface"},
    {"expo::DataManager", "expo::DataManagerInterface"},
    {"vip::Manager", "vip::ManagerInterface"},
    // Made and bound by the video manager of the step before, which it
    // works; the step binds nothing more.
    {"vip::BootDisplay", "bootEnvironment::DisplayInterface"},
    {"velmora::EngineImplementation", "velmora::Interface"},
};

// The kernel's own components: their descriptors are named here, so their
// registration units are always linked.
void BindDirect(com::ClassDescriptor& descriptor, const char* interfaceName) {
  com::Bind(descriptor, descriptor.m_Factory(nullptr), interfaceName);
}

// Kernel components are made directly; the rest by name.
void BindEngineStep(const com::BootBinding& b) {
  if (std::strcmp(b.m_ImplementationName, "TarskUserManagerImplementation") == 0)
    BindDirect(g_TarskUserManagerDescriptor, b.m_InterfaceName);
  else if (std::strcmp(b.m_ImplementationName, "user::Manager") == 0)
    BindDirect(user::g_ManagerDescriptor, b.m_InterfaceName);
  else if (std::strcmp(b.m_ImplementationName, "expo::DataManager") == 0)
    BindDirect(expo::g_DataManagerDescriptor, b.m_InterfaceName);
  else
    com::BindByName(b.m_ImplementationName, b.m_InterfaceName);
}

void BindSteps(const com::BootBinding* begin, const com::BootBinding* end) {
  for (const com::BootBinding* b = begin; b != end; ++b) BindEngineStep(*b);
}

const com::BootBinding* FindStep(const com::BootBinding* begin, const com::BootBinding* end, const char* name) {
  for (const com::BootBinding* b = begin; b != end; ++b)
    if (std::strcmp(b->m_ImplementationName, name) == 0) return b;
  return end;
}

}  // namespace

namespace com {

const BootBinding* GetCoreBindings(uint32_t* count) {
  *count = sizeof(kCoreBindings) / sizeof(kCoreBindings[0]);
  return kCoreBindings;
}

const BootBinding* GetEngineBindings(uint32_t* count) {
  *count = sizeof(kEngineBindings) / sizeof(kEngineBindings[0]);
  return kEngineBindings;
}

}  // namespace com

void APP_BootCoreComponents() {
  mth::InitTables();
  // The class manager first, then the module table that registers the
  // classes of dynamic libraries with it.
  com::BindByName("com::ClassManager", "com::ClassManagerInterface");
  com::BindByName("com::ModuleTable", "com::ModuleTableInterface");
  if (!g_pGameDescriptorList) g_pGameDescriptorList = mem::New<GameDescriptorList>();
  if (!g_pSteamPlatform) g_pSteamPlatform = mem::New<SteamPlatform>();
  // io, error, notifier, script engine.
  for (uint32_t i = 0; i < 4; ++i) com::BindByName(kCoreBindings[i].m_ImplementationName, kCoreBindings[i].m_InterfaceName);
  if (!g_pTaskScheduler) g_pTaskScheduler = mem::New<task::Scheduler>();
  com::BindByName(kCoreBindings[4].m_ImplementationName, kCoreBindings[4].m_InterfaceName);
  if (savegame::SaveInterface* save = savegame::g_pSaveInterface.Get())
    save->SetDefaultStrings("Morvane", u"Morvane", u"Game 1", u"Here you was", big::InvalidKey, 0);
  // Its construction reads the display settings from the saved profile.
  com::BindByName(kCoreBindings[5].m_ImplementationName, kCoreBindings[5].m_InterfaceName);
}

void APP_BindFileSystem() {
  // Bound by name: a registered class that is not the interface binds
  // nothing to the typed pointer.
  big::g_pInterface = com::BindByName("big::ImplementationLinFSZ", "big::Interface") ? g_BoundFileSystem.Get() : nullptr;
  loa::g_pInterface = com::BindByName("loa::Implementation", "loa::Interface") ? g_BoundPreloader.Get() : nullptr;
  if (world::LifecycleInterface* w = world::g_pLifecycle.Get()) w->SetPlatformKind(world::kPlatformKindLinFSZ);
}

int APP_BootEngineComponents() {
  world::SettingsInterface* w = world::g_pSettings.Get();
  const com::BootBinding* begin = kEngineBindings;
  const com::BootBinding* end = kEngineBindings + sizeof(kEngineBindings) / sizeof(kEngineBindings[0]);

  // Up to the boot environment, then the region and the languages.
  const com::BootBinding* afterBoot = FindStep(begin, end, "bootEnvironment::Implementation") + 1;
  BindSteps(begin, afterBoot);
  if (app::g_Options.m_Region != -1 && g_pSteamPlatform) g_pSteamPlatform->SetRegion(app::g_Options.m_Region);
  if (w) w->SetLanguages();
  com::BindThroughClassManager("reflx::ClassRegistrator", "reflx::ClassRegistratorInterface");
  com::BindThroughClassManager("reflx::IdentifiableServices", "reflx::IdentifiableServicesInterface");

  // Script engine to the online components, then the online worker.
  const com::BootBinding* physics = FindStep(begin, end, "Implementation");
  BindSteps(afterBoot, physics);
  if (tarskutils::QelServicesInterface* qel = tarskutils::g_pQelServices.Get()) {
    int32_t language = tarskutils::kUnknownLanguage;
    if (w)
      language = w->GetTextLanguage();
    else if (g_pSteamPlatform)
      language = g_pSteamPlatform->GetLanguage();
    qel->CreateLauncher();
    qel->Start(language);
  }
  BindSteps(physics, end);
  return 1;
}
