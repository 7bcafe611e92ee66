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

  // Subtracts one reference; the object is destroyed (deleting destructor)
  // when that was the last one. Returns the new count.
  virtual int32_t Release();
  // Concrete classes read their own chunks; they start with ReadHeader.
  virtual void Read(MotionDataReader& reader);

  // One more library reference; returns the previous count.
  int32_t AddRef() { return win32::InterlockedExchangeAdd(&m_referenceCount, 1); }
  // Destroys the object whatever references remain (used at shutdown).
  void ForceRelease();
  // The optional host user data (0x0301) and host count (0x0501) chunks;
  // the counts are then brought to the stored host count.
  void ReadHeader(MotionDataReader& reader);

  int32_t ReferenceCount() const { return win32::InterlockedCompareExchange(&m_referenceCount, 0, 0); }
  int32_t HostUserCount() const { return win32::InterlockedCompareExchange(&m_hostUserCount, 0, 0); }

 private:
  friend int32_t AddHostReference(MotionObject* object);
  friend void ReleaseHostReference(MotionObject* object);

  mutable volatile win32::LONG m_referenceCount = 0;
  mutable volatile win32::LONG m_hostUserCount = 0;
};

// Host user count, then reference count, each by one; the previous reference
// count is returned.
int32_t AddHostReference(MotionObject* object);
void ReleaseHostReference(MotionObject* object);

}  // namespace motion
