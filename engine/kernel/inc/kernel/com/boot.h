#pragma once
// The three boot binders. They create and bind the engine's components in
// a fixed order; a component whose library is not linked into the program
// is not registered, stays unbound, and its interface pointer stays null.
// Main thread only.
#include <cstdint>

namespace task {
class Scheduler;
}

// The core components: maths tables, class manager, dynamic-library
// service, game descriptors, Steam platform object, io, error, notifier,
// script engine, task scheduler, save games and command line.
void APP_BootCoreComponents();
// big::Interface and loa::Interface (called by the option parser).
void APP_BindFileSystem();
// Every other component (called by engine creation); returns 1.
int APP_BootEngineComponents();

// The task scheduler object made by the core boot (its thread starts
// later); null before.
extern task::Scheduler* g_pTaskScheduler;

namespace com {

// One binding step of the boot tables.
struct BootBinding {
  const char* m_ImplementationName;
  const char* m_InterfaceName;
};

// The binders' tables, in boot order (the reflection services, bound
// through the class manager, are not in them).
const BootBinding* GetCoreBindings(uint32_t* count);
const BootBinding* GetEngineBindings(uint32_t* count);

}  // namespace com
