#pragma once
// Flat entry points that configure, start and stop the physics library and
// manage the host's references to shared physics objects.
#include <cstdint>

#include "runtime/motionobject.h"
#include "runtime/physicsallocator.h"

// Worker configuration: count workers (at most 15) beside the calling
// thread; processors, when given, lists the processor each worker prefers
// (the calling thread keeps processor 0). Call before MotionInit.
int MotionSetWorkerProcessors(int count, const uint32_t* processors);
// The host's allocator; without one MotionInit uses the built-in aligned one.
int MotionSetAllocator(motion::PhysicsAllocator* allocator);
// Starts the library. The two words the host passes are not read.
int MotionInit(uint32_t reserved0 = 0, uint32_t reserved1 = 0);
// Destroys what the host left and stops the library.
int MotionShutdown();
// Gives the blocks the library keeps for reuse back to the allocator: empty
// pool blocks and scratch chunks, the storage of idle query contexts (whose
// last results become unreadable). Only between steps, while no query
// context executes.
void MotionReleaseUnusedMemory();

// One more host reference; returns the previous reference count.
int32_t MotionObjectAddRef(motion::MotionObject* object);
void MotionObjectRelease(motion::MotionObject* object);
// The host's references, and the library's own (all references less the
// host's).
int32_t MotionObjectGetHostCount(const motion::MotionObject* object);
int32_t MotionObjectGetInternalCount(const motion::MotionObject* object);
motion::MotionObject* MotionObjectSetUserData(motion::MotionObject* object, uintptr_t value);
