#pragma once
// Start-up and shutdown of the core library. The library keeps its
// process-wide services as singletons inside one initializer object built in
// static storage; StartUp and Shutdown are reference counted and run on the
// main thread (static initialisation and destruction of the engine).
#include <cstdint>

#include "tollix/core/basenotifier.h"

namespace Tollix {

// Lifecycle events (GetLifecycleNotifier).
enum LifecycleEvent : uint32_t { LIFECYCLE_STARTED = 0, LIFECYCLE_SHUTDOWN = 1 };

// The first call builds every singleton, in order, then notifies
// LIFECYCLE_STARTED; later calls only count.
void StartUp();
// The last call notifies LIFECYCLE_SHUTDOWN and destroys every singleton in
// the shutdown order; their accessors then report use after shutdown.
void Shutdown();
bool IsStarted();
// 12985 while started, 0 otherwise.
uint32_t GetStartedMagic();
// The page marker's total system memory measured at the end of start-up
// (0 while stopped).
uint32_t GetStartUpMemory();

// Two events (LIFECYCLE_STARTED, LIFECYCLE_SHUTDOWN) of at most 8 sinks;
// created on first call, lives until process exit. Sinks get no data.
BaseNotifier<8>& GetLifecycleNotifier();

}  // namespace Tollix
