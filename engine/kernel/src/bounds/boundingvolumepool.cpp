#include "kernel/bounds/boundingvolumepool.h"

#include "kernel/bounds/boundingvolume.h"
#include "kernel/mem/allocatorinterface.h"
#include "win32/sync.h"

BoundingVolumePool::BoundingVolumePool(uint32_t slotSize, uint32_t alignment, uint32_t blockCapacity)
    : m_Pool(slotSize, alignment, blockCapacity) {
  m_Mutex = win32::CreateMutexA(nullptr, 0, nullptr);
}

BoundingVolumePool::~BoundingVolumePool() {
  // The pools live until the process exits; their blocks stay with the
  // allocator's teardown.
  m_Pool.Abandon();
  if (m_Mutex != win32::INVALID_HANDLE_VALUE && m_Mutex != nullptr) {
    win32::ReleaseMutex(m_Mutex);
    win32::CloseHandle(m_Mutex);
  }
  m_Mutex = win32::INVALID_HANDLE_VALUE;
}

void BoundingVolumePool::Lock() { win32::WaitForSingleObject(m_Mutex, win32::INFINITE); }

void BoundingVolumePool::Unlock() { win32::ReleaseMutex(m_Mutex); }

BoundingVolumePool* BoundingVolumePool::ForKind(uint32_t kind) {
  // Created before the program starts; each with its own mutex.
  static BoundingVolumePool s_Spheres(sizeof(Sphere), alignof(Sphere), 8);
  static BoundingVolumePool s_OOBoxes(sizeof(OOBox), 16, 32);
  static BoundingVolumePool s_AABoxes(sizeof(AABox), alignof(AABox), 32);
  static BoundingVolumePool s_Infinites(sizeof(Infinite), alignof(Infinite), 8);
  static BoundingVolumePool s_Spots(sizeof(Spot), alignof(Spot), 8);
  switch (kind) {
    case BoundingVolume::kSphere: return &s_Spheres;
    case BoundingVolume::kOOBox: return &s_OOBoxes;
    case BoundingVolume::kAABox: return &s_AABoxes;
    case BoundingVolume::kInfinite: return &s_Infinites;
    case BoundingVolume::kSpot: return &s_Spots;
    default: return nullptr;
  }
}

namespace {
// The pools and their mutexes exist from program start.
[[maybe_unused]] const bool g_PoolsCreated = BoundingVolumePool::ForKind(BoundingVolume::kSphere) != nullptr;
}  // namespace
