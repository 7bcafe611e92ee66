#pragma once
// The pools of the small objects of the scene queries, made when the
// component starts and cleared when it stops. Contact records and contact
// pairs are held by value in arrays and have no pool.
#include <new>

#include "enginephysics/queryrecords.h"
#include "enginephysics/queryresult.h"
#include "kernel/mem/ptrpool.h"

namespace physics {

struct PhysicsPools {
  static constexpr uint32_t kBlocksPerChunk = 32;
  // Results and their records come and go by the thousand in a batch:
  // larger chunks take fewer trips to the engine allocator.
  static constexpr uint32_t kResultBlocksPerChunk = 1024;
  static constexpr uint32_t kRecordBlocksPerChunk = 256;
  mem::PtrPool<QueryResult> results{kResultBlocksPerChunk};
  mem::PtrPool<QueryHit> hits{kRecordBlocksPerChunk};
  mem::PtrPool<QueryOverlap> overlaps{kRecordBlocksPerChunk};
  mem::PtrPool<RayQuery> rays{kBlocksPerChunk};
  mem::PtrPool<SphereSweepQuery> sphereSweeps{kBlocksPerChunk};
  mem::PtrPool<CapsuleSweepQuery> capsuleSweeps{kBlocksPerChunk};
  mem::PtrPool<BoxSweepQuery> boxSweeps{kBlocksPerChunk};
  mem::PtrPool<SphereOverlapQuery> sphereOverlaps{kBlocksPerChunk};
  mem::PtrPool<CapsuleOverlapQuery> capsuleOverlaps{kBlocksPerChunk};
  mem::PtrPool<BoxOverlapQuery> boxOverlaps{kBlocksPerChunk};
  mem::PtrPool<QueryFilter> filters{kBlocksPerChunk};

  template <class T, class... Args>
  static T* New(mem::PtrPool<T>& pool, Args&&... args) {
    void* block = pool.Allocate();
    return block ? new (block) T(static_cast<Args&&>(args)...) : nullptr;
  }
  template <class T>
  static void Delete(mem::PtrPool<T>& pool, T* object) {
    if (!object) return;
    object->~T();
    pool.Release(object);
  }
};

}  // namespace physics
