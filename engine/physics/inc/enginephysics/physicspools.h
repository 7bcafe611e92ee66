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
  mem::PtrPool<QueryResult> results{kBlocksPerChunk};
  mem::PtrPool<QueryHit> hits{kBlocksPerChunk};
  mem::PtrPool<QueryOverlap> overlaps{kBlocksPerChunk};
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
