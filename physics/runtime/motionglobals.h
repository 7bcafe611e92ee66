#pragma once
// Library-wide state of the physics library. Each singleton is reached
// through one published pointer, null before its module starts and after it
// stops.
#include <cstdint>

#include "win32/sync.h"

namespace motion {

class PhysicsAllocator;
class PhysicsAlignedAllocator;
class PhysicsLockedAllocator;
class PhysicsSingletonList;
class MotionRoot;
class MemoryManager;
class ThreadManager;
class MotionObjectRegistry;
class PhysicsPool;
class HostCallbacks;
class JointDescriptorDefaults;
class GpuSingleton;

inline constexpr uint32_t kUnconfigured = 0xFFFF;
inline constexpr uint32_t kMaxParticipants = 16;
inline constexpr uint32_t kPoolCount = 16;

struct ProcessorTable {
  uint32_t entries[kMaxParticipants];
  uint32_t count;  // 0 = not set
};

// Allocators.
extern PhysicsAllocator* g_hostAllocator;
extern bool g_builtInAllocatorInUse;
extern PhysicsLockedAllocator* g_libraryAllocator;

// Worker configuration.
extern uint32_t g_configuredParticipants;  // kUnconfigured until set
extern ProcessorTable g_processorTable;
extern uint32_t g_processorCount;          // kUnconfigured until read from the system

// Long-lived objects.
extern PhysicsSingletonList* g_singletonList;
extern MotionRoot* g_root;
extern MemoryManager* g_memoryManager;
extern ThreadManager* g_threadManager;
extern MotionObjectRegistry* g_objectRegistry;
extern GpuSingleton* g_gpuSingleton;
extern HostCallbacks* g_hostCallbacks;
extern JointDescriptorDefaults* g_jointDefaults;

// The registry's pools and the critical section guarding each, published so
// that object code reaches its pool directly.
extern PhysicsPool* g_pools[kPoolCount];
extern win32::CRITICAL_SECTION* g_poolLocks[kPoolCount];

// Serial numbers for objects that need one (root module, contact pairs ...).
extern volatile win32::LONG g_objectSerial;
uint32_t NextObjectSerial();

// Atomic read and publication of a published pointer (a volatile word
// access on Windows): workers read the pointers while the host's thread
// publishes them.
template <typename T>
T* LoadPublished(T* const& p) {
  return __atomic_load_n(&p, __ATOMIC_ACQUIRE);
}
template <typename T>
void Publish(T*& p, T* value) {
  __atomic_store_n(&p, value, __ATOMIC_RELEASE);
}

}  // namespace motion
