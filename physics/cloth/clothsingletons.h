#pragma once
// Process-wide cloth singletons the cloth module creates at start and
// destroys at stop (besides the command pool and the GPU resources): the
// scratch slots, the locked array and the pool of edge sets tearing uses.
#include <atomic>
#include <cstdint>

#include "cloth/clothsubrecords.h"
#include "runtime/motionobject.h"
#include "runtime/physicsarray.h"
#include "runtime/physicssingleton.h"
#include "win32/sync.h"

namespace motion {

// Two rows of 16 object slots under an id from the runtime's object serial.
// Objects of the first row are deleted, those of the second released when
// the slots are destroyed.
class ClothScratchSlots : public PhysicsHeapObject {
 public:
  static constexpr uint32_t kSlots = 16;
  ClothScratchSlots();
  ~ClothScratchSlots();
  ClothScratchSlots(const ClothScratchSlots&) = delete;
  ClothScratchSlots& operator=(const ClothScratchSlots&) = delete;
  void OnCreate() {}

  uint32_t id = 0;
  MotionObjectBase* owned[kSlots] = {};
  MotionObject* shared[kSlots] = {};
};

// One element of the locked array.
struct ClothLockedEntry {
  void* object;
  uint64_t key;
  uint64_t value;
};

// An array readers share and writers grow under the exclusive side of a
// slim reader-writer lock.
class ClothLockedArray final : public PhysicsSingleton {
 public:
  ClothLockedArray() { win32::InitializeSRWLock(&m_lock); }
  ~ClothLockedArray() override { m_items.SetCapacity(0); }

  // False when the array could not grow.
  bool Append(const ClothLockedEntry& entry);
  uint32_t Count();
  // False when i is not an element.
  bool Get(uint32_t i, ClothLockedEntry& out);
  void ReleaseUnusedMemory() override;

 private:
  win32::SRWLOCK m_lock;
  PhysicsArray<ClothLockedEntry> m_items;
};

// Sixteen edge sets handed out by compare-exchange on a busy flag. A user
// gives its set back with Release (a plain store of 0 to the flag).
class EdgeHashSetPool : public PhysicsHeapObject {
 public:
  static constexpr uint32_t kSlots = 16;
  static constexpr uint32_t kInitialEntries = 256;

  EdgeHashSetPool() = default;
  // Frees every set; no set may be in use any more.
  ~EdgeHashSetPool();
  EdgeHashSetPool(const EdgeHashSetPool&) = delete;
  EdgeHashSetPool& operator=(const EdgeHashSetPool&) = delete;
  void OnCreate() {}

  // A set reserved for the caller; waits (yielding the processor) while all
  // sixteen are taken. Null only when a new set cannot be allocated (the
  // slot is then free again).
  EdgeHashSet* Acquire();
  // Gives a set of this pool back; a set of no slot is ignored.
  void Release(EdgeHashSet* set);
  uint32_t BusyCount() const;

 private:
  struct Slot {
    std::atomic<uint32_t> busy{0};
    // Written by the slot's holder when it creates the set; read by any
    // thread that looks for the slot of a set it gives back.
    std::atomic<EdgeHashSet*> set{nullptr};
  };
  Slot m_slots[kSlots];
};

// Set between the cloth module's start and stop, null otherwise.
extern ClothScratchSlots* g_clothScratchSlots;
extern ClothLockedArray* g_clothLockedArray;
extern EdgeHashSetPool* g_edgeHashSetPool;

// The "ShapeFactory" module's singleton: two arrays and an array of owned
// arrays of the same form, freed with it.
struct ShapeFactoryArray {
  void* data;
  uint32_t count;
  uint32_t capacity;
};

class ShapeFactorySingleton : public PhysicsHeapObject {
 public:
  ShapeFactorySingleton() = default;
  virtual ~ShapeFactorySingleton();
  ShapeFactorySingleton(const ShapeFactorySingleton&) = delete;
  ShapeFactorySingleton& operator=(const ShapeFactorySingleton&) = delete;
  virtual void OnCreate() {}

  PhysicsArray4<ShapeFactoryArray> first;
  PhysicsArray4<ShapeFactoryArray> second;
  PhysicsArray4<ShapeFactoryArray*> owned;
};

extern ShapeFactorySingleton* g_shapeFactorySingleton;

}  // namespace motion
