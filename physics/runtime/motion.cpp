/*
 * Runs the library's start and stop sequence over shared globals and passes host reference calls
 * on to the objects. Start settles the host allocator first, then creates the library allocator,
 * the singleton list and the root. Shutdown takes them down in the opposite order and clears the
 * globals, so a later start begins anew. Worker and allocator settings are writes to globals made
 * before the start.
 */
#include "runtime/motion.h"

#include <cstring>
#include <new>

#include "runtime/motionglobals.h"
#include "runtime/motionmodule.h"
#include "runtime/physicssingleton.h"
#include "runtime/tempbuffer.h"

namespace {

using namespace motion;

// Storage of the built-in allocator, constructed only when the host sets none.
alignas(PhysicsAlignedAllocator) unsigned char s_builtInStorage[sizeof(PhysicsAlignedAllocator)];

// The object is placement-constructed in a byte array, hence the launder. Use the result only
// while g_builtInAllocatorInUse is set.
PhysicsAlignedAllocator* BuiltInAllocator() {
  return std::launder(reinterpret_cast<PhysicsAlignedAllocator*>(s_builtInStorage));
}

}  // namespace

int MotionSetWorkerProcessors(int count, const uint32_t* processors) {
  // The processor table has room for the calling thread and 15 workers.
  if (count < 0) count = 0;
  if (count > static_cast<int>(kMaxParticipants) - 1) count = static_cast<int>(kMaxParticipants) - 1;
  // The calling thread counts as a participant: 3 workers give 4, and a negative count, clamped to
  // 0, gives 1.
  g_configuredParticipants = static_cast<uint32_t>(count) + 1;
  if (processors != nullptr) {
    const uint32_t length = static_cast<uint32_t>(count) + 1;
    PhysicsTempBuffer buffer(length * sizeof(uint32_t));
    auto* list = static_cast<uint32_t*>(buffer.Data());
    if (list != nullptr) {
      // Entry 0 is the calling thread's, so processors {2, 4} become {0, 2, 4} with length 3.
      list[0] = 0;
      std::memcpy(list + 1, processors, sizeof(uint32_t) * static_cast<uint32_t>(count));
      std::memcpy(g_processorTable.entries, list, sizeof(uint32_t) * length);
      g_processorTable.count = length;
    }
  }
  return 0;
}

int MotionSetAllocator(PhysicsAllocator* allocator) {
  g_hostAllocator = allocator;
  return 0;
}

int MotionInit(uint32_t, uint32_t) {
  if (g_hostAllocator == nullptr) {
    g_hostAllocator = new (s_builtInStorage) PhysicsAlignedAllocator();
    g_builtInAllocatorInUse = true;
  }
  g_libraryAllocator = PhysicsLockedAllocator::Create();
  if (g_libraryAllocator == nullptr) return 0;
  g_singletonList = PhysicsSingletonList::Create();
  auto* root = new MotionRoot();
  g_root = root;
  if (root != nullptr) {
    root->OnCreate();
    root->PostStart();
  }
  return 0;
}

void MotionReleaseUnusedMemory() {
  PhysicsSingletonList* list = LoadPublished(g_singletonList);
  if (list == nullptr) return;
  for (uint32_t i = 0; i < list->Count(); ++i) list->At(i)->ReleaseUnusedMemory();
}

int MotionShutdown() {
  if (g_root != nullptr) {
    delete g_root;
    g_root = nullptr;
  }
  PhysicsSingletonList::Destroy(g_singletonList);
  g_singletonList = nullptr;
  PhysicsLockedAllocator::Destroy(g_libraryAllocator);
  g_libraryAllocator = nullptr;
  if (g_builtInAllocatorInUse) {
    BuiltInAllocator()->~PhysicsAlignedAllocator();
    g_builtInAllocatorInUse = false;
  }
  // A host's own allocator is forgotten too: set it again before the next MotionInit, or the
  // built-in one takes over.
  g_hostAllocator = nullptr;
  return 0;
}

int32_t MotionObjectAddRef(MotionObject* object) { return AddHostReference(object); }

void MotionObjectRelease(MotionObject* object) { ReleaseHostReference(object); }

int32_t MotionObjectGetHostCount(const MotionObject* object) { return object->HostUserCount(); }

int32_t MotionObjectGetInternalCount(const MotionObject* object) {
  // With 5 references of which the host holds 2, the library holds 3.
  return object->ReferenceCount() - object->HostUserCount();
}

MotionObject* MotionObjectSetUserData(MotionObject* object, uintptr_t value) {
  object->m_hostUserData = value;
  return object;
}
