// The program's early start routine. It runs before every other static
// initialiser of the program (priority 101): it registers the memory
// teardown to run at exit, starts the core library, then boots the engine
// allocator, so any later initialiser may allocate. At exit the memory
// teardown runs after every other at-exit routine, then the core library
// stops.
#include <cstdlib>

#include "boot/bootorder.h"
#include "kernel/mem/allocator.h"
#include "tollix/core/initializer.h"

namespace {

BootStep g_Steps[4] = {};
unsigned g_StepCount = 0;

void Note(BootStep step) {
  if (g_StepCount < 4) g_Steps[g_StepCount++] = step;
}

void TearDownAtExit() {
  APP_ShutdownMemory();
  Tollix::Shutdown();
}

struct EarlyStart {
  EarlyStart() {
    std::atexit(&TearDownAtExit);
    Note(BootStep::TeardownRegistered);
    Tollix::StartUp();
    Note(Tollix::IsStarted() ? BootStep::CoreStarted : BootStep::Failed);
    // The allocator needs the core library: it comes second.
    const bool allocatorExisted = mem::GetAllocatorIfBound() != nullptr;
    APP_BootMemory();
    Note(!allocatorExisted && mem::GetAllocatorIfBound() ? BootStep::MemoryBooted : BootStep::Failed);
  }
};

__attribute__((init_priority(101))) EarlyStart g_EarlyStart;

}  // namespace

const BootStep* GetBootSteps(unsigned* count) {
  *count = g_StepCount;
  return g_Steps;
}
