// Morvan: the process entry. Everything else lives in the libraries.
#include <cstdio>
#include <cstdlib>

#include "kernel/app/entry.h"
#include "kernel/app/log.h"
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

// The engine log goes nowhere unless MORVAN_LOG is set (to anything but
// empty): then each line goes to standard error, so that a run shows how
// far start-up came.
void LogToStandardError(const char* text) { std::fprintf(stderr, "log: %s\n", text); }

}  // namespace

int main() {
  const char* log = std::getenv("MORVAN_LOG");
  if (log && log[0]) APP_SetLogSink(&LogToStandardError);
  // The command line is not read: the game runs on its fixed option text.
  char commandLine[] = "";
  return WinMain(win32::GetModuleHandleA(nullptr), nullptr, commandLine, 10);
}
