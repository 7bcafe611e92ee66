// The bounding-volume pools under concurrent takes and returns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/bounds/boundingvolume.h"
#include "kernel/mem/allocatorinterface.h"

namespace {

// A locked C-heap allocator bound for the test, so that the pools are
// checked without starting the engine's memory (and the core library).
class HeapAllocator : public mem::AllocatorInterface {
 public:
  // The binding in place before is read into m_pBound first, since the body then overwrites the
  // instance pointer. While this object lives, allocations that go through the bound allocator
  // arrive here.
  HeapAllocator() : m_pBound(mem::GetAllocatorIfBound()) { mem::g_AllocatorClassDescriptor.m_Instance = this; }
  // Puts back whatever was bound, which may be null. Memory obtained here has to be returned
  // before this runs, or it would go to a different allocator.
  ~HeapAllocator() override { mem::g_AllocatorClassDescriptor.m_Instance = m_pBound; }

  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &mem::g_AllocatorClassDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<mem::AllocatorInterface>(this, id); }
  using AllocatorInterface::Alloc;
  using AllocatorInterface::AllocAligned;
  using AllocatorInterface::AllocTemp;
  using AllocatorInterface::Realloc;
  using AllocatorInterface::ReallocAligned;
  void* Alloc(size_t size, const char*, uint32_t, uintptr_t) override { return std::malloc(size); }
  void* Realloc(void* b, size_t size, const char*, uint32_t, uintptr_t) override { return std::realloc(b, size); }
  void Free(void* b) override { std::free(b); }
  void* AllocAligned(size_t size, size_t a, const char*, uint32_t, uintptr_t) override {
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes at alignment 16 become 115 / 16 * 16 = 112.
    return std::aligned_alloc(a, (size + a - 1) / a * a);
  }
  void* ReallocAligned(void*, size_t, size_t, const char*, uint32_t, uintptr_t) override { return nullptr; }
  void FreeAligned(void* b) override { std::free(b); }
  void* AllocTemp(size_t size, const char*, uint32_t, uintptr_t) override { return std::malloc(size); }
  void FreeTemp(void* b) override { std::free(b); }
  bool CheckHeap() override { return true; }
  void ClearStateFlag() override {}
  bool GetStateFlag() const override { return true; }
  uint64_t GetUsedBytes() override { return 0; }
  uint64_t GetPeakBytes() override { return 0; }
  uint64_t GetTotalBytes() override { return 0; }
  uint64_t GetAvailableBytes() override { return 0; }
  // Recursive, so a thread that already holds the lock may take it again. The allocation methods
  // don't take it themselves, as the C heap does its own locking.
  void Lock() override { m_Lock.lock(); }
  void Unlock() override { m_Lock.unlock(); }

 private:
  mem::AllocatorInterface* const m_pBound;  // the allocator bound before, bound again after
  std::recursive_mutex m_Lock;
};

TEST(BoundingVolumePoolThreads, ConcurrentClonesAndReleases) {
  HeapAllocator allocator;
  BoundingVolumePool* spheres = BoundingVolumePool::ForKind(BoundingVolume::kSphere);
  BoundingVolumePool* boxes = BoundingVolumePool::ForKind(BoundingVolume::kOOBox);
  spheres->Lock();
  // Baseline, read under the pool's lock: blocks may already be in use before this test, so the
  // end compares with this count and not with zero.
  const uint32_t sphereBlocks = spheres->GetBlockCount();
  spheres->Unlock();
  boxes->Lock();
  const uint32_t boxBlocks = boxes->GetBlockCount();
  boxes->Unlock();

  const Sphere sphere(mth::Vector3(1, 2, 3), 4.0f);
  const OOBox box(mth::Vector3(0, 0, 0), mth::Vector3(1, 1, 1));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<BoundingVolume*> held;
      for (int i = 0; i < 300; ++i) {
        // At the same i, even and odd threads clone opposite kinds, and each thread alternates, so
        // both pools see takes and returns from all four threads.
        BoundingVolume* v = (i + t) % 2 ? sphere.Clone() : box.Clone();
        // A failed ASSERT returns from this lambda only; the other threads carry on.
        ASSERT_NE(v, nullptr);
        held.push_back(v);
        if (held.size() > 20) {  // return some out of order
          // With 21 held, i = 20 picks index 20, i = 21 picks index 0 and i = 22 picks index 1, so
          // the index walks through the list. The size is unchanged until the erase, so both lines
          // name the same element.
          held[i % held.size()]->Release();
          held.erase(held.begin() + static_cast<long>(i % held.size()));
        }
      }
      // Each thread still holds 20 of its 300 clones here. Reading them before their release shows
      // that the other threads' traffic left them usable.
      for (BoundingVolume* v : held) {
        mth::Vector3 center;
        float radius;
        v->GetCenterRadius(center, radius);
        EXPECT_GT(radius, 0.0f);
        v->Release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  spheres->Lock();
  EXPECT_EQ(spheres->GetBlockCount(), sphereBlocks);  // every block emptied and freed
  spheres->Unlock();
  boxes->Lock();
  EXPECT_EQ(boxes->GetBlockCount(), boxBlocks);
  boxes->Unlock();
  // The pools' block arrays came from this test's allocator: they go back
  // to it before it is unbound.
  for (BoundingVolumePool* pool : {spheres, boxes}) {
    pool->Lock();
    // The release is asked for, and must succeed, only when the pool has no blocks; if blocks from
    // before the test remain, the first half is true and the call is skipped.
    EXPECT_TRUE(pool->GetBlockCount() != 0 || pool->ReleaseUnusedMemory());
    pool->Unlock();
  }
}

}  // namespace
