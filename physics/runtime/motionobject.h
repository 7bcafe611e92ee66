#pragma once
// Reference-counted header of the physics objects the host shares with the
// library (triangle meshes, materials). Counts change only through
// interlocked operations.
#include <cstdint>

#include "runtime/physicsallocator.h"
#include "win32/sync.h"

namespace motion {

class MotionDataReader;

// The part every object the host holds a handle to shares (worlds, physics
// worlds, joints, shared objects): a deleting destructor, the position in
// the root module's registry and the host's word. The host stores the
// address of its own wrapper in that word, so it is pointer-sized.
class MotionObjectBase : public PhysicsHeapObject {
 public:
  MotionObjectBase() = default;
  MotionObjectBase(const MotionObjectBase&) = delete;
  MotionObjectBase& operator=(const MotionObjectBase&) = delete;
  virtual ~MotionObjectBase() = default;

  int32_t m_registryIndex = -1;
  uintptr_t m_hostUserData = 0;
};

class MotionObject : public MotionObjectBase {
 public:
  // The counts start at 0. They are set atomically: the default material
  // is rebuilt in the same block while other threads may still test its
  // count without a lock.
  MotionObject() {
    win32::InterlockedExchange(&m_referenceCount, 0);
    win32::InterlockedExchange(&m_hostUserCount, 0);
  }

  // Subtracts one reference; the object is destroyed (deleting destructor)
  // when that was the last one. Returns the new count.
  virtual int32_t Release();
  // Concrete classes read their own chunks; they start with ReadHeader.
  virtual void Read(MotionDataReader& reader);

  // One more library reference; returns the previous count.
  int32_t AddRef() { return win32::InterlockedExchangeAdd(&m_referenceCount, 1); }
  // Destroys the object whatever references remain (used at shutdown).
  void ForceRelease();
  // The largest stored host count a read accepts. It leaves the reference
  // count room for every reference a blob below 4 GB can add (at most one
  // per 8 bytes), so no count can wrap.
  static constexpr uint32_t kMaxHostCount = 0x3FFFFFFF;

  // The optional host user data (0x0301) and host count (0x0501) chunks;
  // the counts are then brought to the stored host count. A host count
  // beyond kMaxHostCount, or one that would take the reference count past
  // it, sets the reader's error flag and changes no count.
  void ReadHeader(MotionDataReader& reader);

  int32_t ReferenceCount() const { return win32::InterlockedCompareExchange(&m_referenceCount, 0, 0); }
  int32_t HostUserCount() const { return win32::InterlockedCompareExchange(&m_hostUserCount, 0, 0); }

 protected:
  // Adds delta to the reference count; returns the new count.
  int32_t ChangeReferenceCount(int32_t delta) { return win32::InterlockedExchangeAdd(&m_referenceCount, delta) + delta; }
  // One more reference, but only while the count stays above floor;
  // false (nothing changed) otherwise.
  bool AddRefAbove(int32_t floor) {
    int32_t count = ReferenceCount();
    while (count > floor) {
      const int32_t seen = win32::InterlockedCompareExchange(&m_referenceCount, count + 1, count);
      if (seen == count) return true;
      count = seen;
    }
    return false;
  }

 private:
  friend int32_t AddHostReference(MotionObject* object);
  friend void ReleaseHostReference(MotionObject* object);

  mutable volatile win32::LONG m_referenceCount;
  mutable volatile win32::LONG m_hostUserCount;
};

// Host user count, then reference count, each by one; the previous reference
// count is returned.
int32_t AddHostReference(MotionObject* object);
void ReleaseHostReference(MotionObject* object);

}  // namespace motion
