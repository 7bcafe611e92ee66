// Binding of the services above the kernel for the application shell.
#include "kernel/app/services.h"

#include "kernel/com/registry.h"

namespace {

// Each row pairs an implementation name with the interface name it is bound under. Both are plain
// strings resolved at run time, so a misspelt implementation name is not caught by the compiler:
// its lookup finds no descriptor and the row is passed over. Row order matters, because binding
// and unbinding both walk the table from top to bottom.
const com::BootBinding kServiceBindings[] = {
    {"storage::Services", "storage::ServicesInterface"},   {"WorldManager", "WorldManagerInterface"},
    {"script::Services", "script::ServicesInterface"},     {"graphics::Services", "graphics::ServicesInterface"},
    {"renderer::Services", "renderer::ServicesInterface"}, {"materials::Services", "materials::ServicesInterface"},
    // "renderer::Environment", "renderer::Lights" and "renderer::Particles"
    // are not here: the renderer makes and binds those services with itself
    // when it starts.
    {"sound::Services", "sound::ServicesInterface"},       {"plyx::Services", "plyx::ServicesInterface"},
    {"dialog::Services", "dialog::ServicesInterface"},     {"app::WindowServices", "app::WindowInterface"},
    {"anim::Library", "anim::LibraryInterface"},     {"world::PlatformFrame", "world::PlatformFrameInterface"},
    {"anim::Services", "anim::ServicesInterface"},
    {"modifiers::ActionGraphs", "anim::ActionGraphInterface"},
    {"modifiers::Zones", "world::ZoneInterface"},
    {"world::LogicGraphEngine", "world::LogicFrameInterface"},
    {"world::LogicGraphRuntime", "velmora::RuntimeServices"},
    {"world::InputFrame", "world::InputFrameInterface"},
    // Made and bound by the game, with the script it plays, only when a
    // test hands it an input script; deleted here with the others.
    {"morvan::InputScript", "EngineInput::FrameSourceInterface"},
    // The game's own frame step, when the game links one.
    {"morvan::NavigationWalker", "world::GameFrameInterface"},
    {"events::TextDisplay", "events::TextDisplayInterface"},
    {"script::CoreLibrary", "script::CoreLibraryInterface"},
    {"script::WorldLink", "script::WorldLinkInterface"},
    {"script::FrameService", "world::ScriptFrameInterface"},
    {"script::LogicScripts", "world::LogicScriptInterface"},
    {"script::ObjectTable", "world::ObjectTableInterface"},
    {"script::ScriptHost", "world::ScriptHostInterface"},
    {"sound::TextSounds", "world::TextSoundInterface"},
    {"dialog::TextResources", "world::TextResourceInterface"},
    {"sound::FrameService", "world::SoundFrameInterface"},
    {"physics::FrameService", "world::PhysicsFrameInterface"},
    {"physics::MeshService", "zev::PhysicsMeshInterface"},
    {"physics::ColmapScripts", "physics::ColmapScriptInterface"},
    {"physics::DynScripts", "physics::DynScriptInterface"},
    {"physics::MotionScripts", "physics::MotionScriptInterface"},
    {"physics::TableServices", "script::TableServicesInterface"},
    {"script::RayLibrary", "scriptlib::RayLibraryInterface"},
    {"anim::FrameService", "world::AnimationFrameInterface"},
    {"navigation::FrameService", "world::NavigationFrameInterface"},
    {"navigation::NavEdgeTest", "navigation::EdgeTestInterface"},
    {"sound::PropagationPhysics", "slib::PropagationPhysicsInterface"},
    {"sound::PropagationNavigation", "slib::PropagationNavigationInterface"},
    {"renderer::GeometryQuery", "slib::SnfGeometryInterface"},
    {"sound::SnfGlobalUpdate", "slib::SnfGlobalUpdater"},
    {"sound::WorldObjects", "slib::WorldObjectsInterface"},
    {"renderer::VisualResources", "zev::VisualResourceInterface"},
    {"renderer::ParticleInteractors", "zev::ParticleFieldQuery"},
    {"renderer::OceanContent", "zev::OceanContentInterface"},
    {"renderer::TextProjectorManager", "textProjector::Interface"},
};

}  // namespace

namespace app {

// The count is written unconditionally, so the pointer must not be null. It is derived from the
// array's size, so a new row is included without any other edit.
const com::BootBinding* GetServiceBindings(uint32_t* count) {
  *count = sizeof(kServiceBindings) / sizeof(kServiceBindings[0]);
  // The table has static storage: the pointer stays valid after the return, and the caller must
  // not free it.
  return kServiceBindings;
}

}  // namespace app

// Can run after some services were bound elsewhere, since a row is bound only while its descriptor
// holds no instance. Results of the single bindings are not reported to the caller.
void APP_BindNeighbourServices() {
  for (const com::BootBinding& b : kServiceBindings) {
    com::ClassDescriptor* d = com::FindDescriptor(b.m_ImplementationName);
    // The null test lets a program leave out a service's class and keep its row. The instance test
    // keeps an existing object in place, so pointers already handed out to it are not left behind
    // by a second binding.
    if (d && !d->m_Instance) com::BindByName(b.m_ImplementationName, b.m_InterfaceName);
  }
}

// Goes by the instance alone, not by who bound it, so a listed service that was bound outside the
// function above is unbound here too. The walk is in table order, not reversed: storage::Services
// comes first and renderer::TextProjectorManager last, so a service must not count on an earlier
// row while it is being unbound.
void APP_UnbindNeighbourServices() {
  for (const com::BootBinding& b : kServiceBindings)
    if (com::ClassDescriptor* d = com::FindDescriptor(b.m_ImplementationName))
      if (d->m_Instance) com::Unbind(*d);
}
