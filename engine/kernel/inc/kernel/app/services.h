#pragma once
// The neighbour services of the subsystems above the kernel, bound for the
// application shell. A subsystem implements its service interface
// (kernel/services/) and registers the implementation under the name below
// in a registration unit linked whole into the game; the shell binds every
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
//
// Main thread only.
#include <cstdint>

#include "kernel/com/boot.h"

namespace app {
const com::BootBinding* GetServiceBindings(uint32_t* count);
}

// Binds every registered neighbour service, then fills the entries of
// app::g_Neighbours that are still null with calls into the services and
// the shell (each checks its service when called).
void APP_BindNeighbourServices();
// Deletes the bound neighbour services.
void APP_UnbindNeighbourServices();
