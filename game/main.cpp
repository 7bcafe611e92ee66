// Morvan: the process entry. Everything else lives in the libraries.
#include <cstdlib>

#include "kernel/app/entry.h"
#include "win32/process.h"

namespace {

// The first of the program's own static initialisers (the early start
// routine of the engine allocator runs before it): the single-instance
// guard, released at exit. MORVAN_INSTANCE_PREFIX, when set, goes before
// the guard's machine-wide names, so that a test run has names of its own
// and neither sees nor disturbs a running game.
struct InstanceGuardStart {
  InstanceGuardStart() {
    APP_SetInstanceNamePrefix(std::getenv("MORVAN_INSTANCE_PREFIX"));
    APP_CreateInstanceGuard(kInstanceMutexName);
  }
};
__attribute__((init_priority(102))) InstanceGuardStart g_InstanceGuardStart;

}  // namespace

int main() {
  // The command line is not read: the game runs on its fixed option text.
  char commandLine[] = "";
  return WinMain(win32::GetModuleHandleA(nullptr), nullptr, commandLine, 10);
}
