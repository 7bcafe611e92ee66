/*
 * Gives the library's shared pointers, worker settings and pool tables their storage; everything
 * starts from constants, so code elsewhere can read a defined null or unset value before any
 * module has started.
 */
#include "runtime/motionglobals.h"

namespace motion {

PhysicsAllocator* g_hostAllocator = nullptr;
bool g_builtInAllocatorInUse = false;
PhysicsLockedAllocator* g_libraryAllocator = nullptr;

uint32_t g_configuredParticipants = kUnconfigured;
ProcessorTable g_processorTable = {};
uint32_t g_processorCount = kUnconfigured;

PhysicsSingletonList* g_singletonList = nullptr;
MotionRoot* g_root = nullptr;
MemoryManager* g_memoryManager = nullptr;
ThreadManager* g_threadManager = nullptr;
MotionObjectRegistry* g_objectRegistry = nullptr;
GpuSingleton* g_gpuSingleton = nullptr;
HostCallbacks* g_hostCallbacks = nullptr;
JointDescriptorDefaults* g_jointDefaults = nullptr;

PhysicsPool* g_pools[kPoolCount] = {};
win32::CRITICAL_SECTION* g_poolLocks[kPoolCount] = {};

volatile win32::LONG g_objectSerial = 0;

// InterlockedIncrement returns the value after the increment, so the first serial is 1 and
// concurrent callers get different ones.
uint32_t NextObjectSerial() { return static_cast<uint32_t>(win32::InterlockedIncrement(&g_objectSerial)); }

}  // namespace motion
