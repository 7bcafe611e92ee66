#pragma once
// The neighbour services of the subsystems above the kernel, bound for the
// application shell. A subsystem implements its service interface
// (kernel/services/, or a lower library's own interface header) and
// registers the implementation under the name below in a registration unit
// linked whole into the game; the shell binds every
// registered one before the first start-up step and deletes them after the
// last shutdown step. A service that is not registered stays null: absent.
//
//   storage::Services   -> storage::ServicesInterface
//   WorldManager        -> WorldManagerInterface
//   script::Services    -> script::ServicesInterface
//   graphics::Services  -> graphics::ServicesInterface
//   renderer::Services  -> renderer::ServicesInterface
//   materials::Services -> materials::ServicesInterface
//   sound::Services     -> sound::ServicesInterface
//   plyx::Services      -> plyx::ServicesInterface
//   dialog::Services    -> dialog::ServicesInterface
//   app::WindowServices -> app::WindowInterface (the shell's own window)
//   anim::Library       -> anim::LibraryInterface
//   world::PlatformFrame -> world::PlatformFrameInterface (the engine
//                          frame's step over the platform components)
//   morvan::InputScript -> EngineInput::FrameSourceInterface (made and
//                          bound by the game, with its script, only for a
//                          test's input script; deleted here)
//   sound::TextSounds   -> world::TextSoundInterface (the sounds of
//                          localised text entries)
//   sound::PropagationPhysics    -> slib::PropagationPhysicsInterface
//   sound::PropagationNavigation -> slib::PropagationNavigationInterface
//                          (ray queries and paths of sound propagation)
//   sound::WorldObjects -> slib::WorldObjectsInterface (the flags, global
//                          matrices and bones of the objects micros and
//                          sounds follow)
//   renderer::GeometryQuery      -> slib::SnfGeometryInterface (the sound
//                          networks' floor geometry: loading by key, the
//                          downward probe and the triangles' area ids)
//
// The kernel calls a service only through its interface pointer, and skips
// the step when the pointer is null (docs/developer-notes.md). Main thread
// only.
#include <cstdint>

#include "kernel/com/boot.h"

namespace app {
const com::BootBinding* GetServiceBindings(uint32_t* count);
}

// Binds every registered neighbour service that is not bound yet.
void APP_BindNeighbourServices();
// Deletes the bound neighbour services.
void APP_UnbindNeighbourServices();
